#!/usr/bin/env python3
"""Whole-program tests of the plugin service under Wine.

The real programs run as the agent core and a tray would meet them: the
plugin service and the agent core stand-in (agentcore-sim) over real named
pipes, and brivel-poll and the tray's core (tray-probe) over real UDP on
127.0.0.1:49151. Each scenario runs
in a scratch folder of its own with pipe names of its own; the scenarios run
one after the other because the exchange port is fixed.

    e2e.py --bin-dir BUILD --wine scripts/wine --prefix PREFIX --work DIR [--only NAME]
"""

import argparse
import base64
import ctypes
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback
import zipfile

# Long enough for Wine's slowest process start on a busy machine.
START_LIMIT_S = 90
EXIT_LIMIT_S = 30
# Under Wine the plugin service runs as the one account every program runs
# as, never as LocalSystem: with this setting for test set-ups a tray trusts
# a service of its own account (it still checks the service's program).
TRUST_SETTING = "BRIVEL_TRAY_TRUST_SERVICE_OF_OWN_ACCOUNT"


class Failure(Exception):
    pass


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def end_with_this_test():
    """Runs in each child before its program starts: the kernel kills the
    child when this test ends in any way, SIGKILL from CTest's time-out
    included, when no clean-up code of ours runs. scripts/wine ends in exec,
    so the child is the Windows program itself."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def end_on_signal(signum, _frame):
    # Unwinds through the scenario's clean-up, which ends its programs.
    raise SystemExit(128 + signum)


def check(condition, message):
    if not condition:
        raise Failure(message)


class Programs:
    def __init__(self, args):
        self.wine = os.path.abspath(args.wine)
        self.prefix = os.path.abspath(args.prefix)
        bin_dir = os.path.abspath(args.bin_dir)
        self.plugin = os.path.join(bin_dir, "brivel-plugin", "platform-brivel-plugin.exe")
        self.sim = os.path.join(bin_dir, "tools", "agentcore-sim", "agentcore-sim.exe")
        self.poll = os.path.join(bin_dir, "tools", "poll", "brivel-poll.exe")
        self.probe = os.path.join(bin_dir, "tests", "e2e", "tray-probe.exe")
        for program in (self.plugin, self.sim, self.poll, self.probe):
            check(os.path.isfile(program), "missing program " + program)

    def command(self, program, *args):
        return [self.wine, "--prefix", self.prefix, program, *args]

    def run(self, program, *args, cwd=None, timeout=120):
        return subprocess.run(self.command(program, *args), cwd=cwd, capture_output=True, text=True,
                              timeout=timeout, errors="replace", preexec_fn=end_with_this_test)

    def start(self, program, *args, cwd=None, log=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        return subprocess.Popen(self.command(program, *args), cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=end_with_this_test)

    def wine_registry(self, *args):
        """Runs Wine's reg.exe in the test prefix."""
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        # A prefix with a 64-bit half takes the 64-bit loader; a 32-bit one
        # (the win32 build's, on hosts that run 32-bit code) refuses it.
        wow64 = os.path.isdir(os.path.join(self.prefix, "drive_c", "windows", "syswow64"))
        loader = "/usr/lib/wine/wine64" if wow64 else "/usr/lib/wine/wine"
        return subprocess.run([loader, "reg", *args], env=env, capture_output=True, text=True, timeout=120,
                              preexec_fn=end_with_this_test)


def wait_for(done, limit_s, what):
    until = time.monotonic() + limit_s
    while time.monotonic() < until:
        if done():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def parse_response(text):
    """The stand-in prints the status line, the headers, an empty line and the body."""
    head, _, body = text.partition("\n\n")
    lines = head.splitlines()
    status = 0
    headers = {}
    for i, line in enumerate(lines):
        if i == 0 and line.startswith("HTTP/"):
            status = int(line.split()[1])
        elif ":" in line:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    return status, headers, body.rstrip("\n")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Scenario:
    """A scratch folder with a copy of the plugin service, its configuration
    and pipe names of its own."""

    def __init__(self, programs, work, name, config_edit=None):
        self.p = programs
        self.name = name
        self.dir = os.path.join(work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.plugin_dir = os.path.join(self.dir, "agent", "plugins", "brivel")
        os.makedirs(self.plugin_dir)
        source_dir = os.path.dirname(programs.plugin)
        for entry in os.listdir(source_dir):
            if entry.endswith(".exe") or entry.endswith(".dll"):
                shutil.copy(os.path.join(source_dir, entry), self.plugin_dir)
        self.plugin = os.path.join(self.plugin_dir, "platform-brivel-plugin.exe")
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "brivel-plugin", "sample_config.json")) as f:
            self.config = json.load(f)
        self.config["logLevel"] = "debug"
        if config_edit:
            config_edit(self.config)
        self.config_path = os.path.join(self.plugin_dir, "brivel_plugin_cfg.json")
        self.write_config(self.config)
        tag = "e2e-%s-%d" % (name, os.getpid())
        self.agent_to_plugin = "\\\\.\\pipe\\%s-a2p" % tag
        self.plugin_to_agent = "\\\\.\\pipe\\%s-p2a" % tag
        self.logger_pipe = "\\\\.\\pipe\\%s-log" % tag
        self.record = os.path.join(self.dir, "agent-record.jsonl")
        self.log = os.path.join(self.plugin_dir, "plugin.log")
        self.processes = []

    def write_config(self, config):
        with open(os.path.join(self.plugin_dir, "brivel_plugin_cfg.json"), "w") as f:
            json.dump(config, f, indent=2)

    def start_agent(self, logger=True, agent_pipe=None):
        ready = os.path.join(self.dir, "agent-ready-%d" % len(self.processes))
        args = ["serve", "--agent-pipe", agent_pipe or self.plugin_to_agent, "--record", self.record,
                "--ready-file", ready, "-q"]
        args += ["--logger-pipe", self.logger_pipe] if logger else ["--no-logger-pipe"]
        process = self.p.start(self.p.sim, *args, cwd=self.dir,
                               log=os.path.join(self.dir, "agent-%d.out" % len(self.processes)))
        self.processes.append(process)
        wait_for(lambda: os.path.exists(ready) or process.poll() is not None, START_LIMIT_S, "the stand-in")
        check(process.poll() is None, "the stand-in ended at start")
        return process

    def start_plugin(self):
        self.plugin_process = self.p.start(
            self.plugin, self.config_path, self.log, self.agent_to_plugin, self.plugin_to_agent, self.logger_pipe,
            cwd=self.plugin_dir, log=os.path.join(self.dir, "plugin.out"))
        self.processes.append(self.plugin_process)
        return self.plugin_process

    def wait_serving(self):
        # The accept loop starts once the start-up tray check is done.
        wait_for(lambda: "checking brivel tray installation status" in read(self.log)
                 or self.plugin_process.poll() is not None, START_LIMIT_S, "the plugin service to serve")
        check(self.plugin_process.poll() is None, "the plugin service ended at start:\n" + read(self.log))

    def send(self, *args, config=True):
        # The stand-in takes the route paths from the plugin's configuration,
        # unless the test has broken that file on purpose.
        route = ["--config", self.config_path] if config else []
        result = self.p.run(self.p.sim, "send", *args, "--pipe", self.agent_to_plugin, *route, "--timeout", "60s",
                            cwd=self.dir)
        check(result.returncode == 0, "send %s: no answer (%d): %s %s" % (args, result.returncode, result.stdout,
                                                                          result.stderr))
        return parse_response(result.stdout)

    def poll(self, body="[]", new_only=False, answers=()):
        """Polls as the account the programs run as; each of `answers`
        ("ID=TEXT") goes in that account's name."""
        args = ["--as-me", "--body", body, "--timeout-ms", "10000"]
        if new_only:
            args.append("--new-only")
        for answer in answers:
            args += ["--answer", answer]
        result = self.p.run(self.p.poll, *args, cwd=self.dir)
        check(result.returncode == 0, "poll: no reply: %s %s" % (result.stdout, result.stderr))
        return json.loads(result.stdout)

    def recorded(self):
        return [json.loads(line) for line in read(self.record).splitlines() if line.strip()]

    def wait_exit(self, limit_s=EXIT_LIMIT_S):
        try:
            return self.plugin_process.wait(limit_s)
        except subprocess.TimeoutExpired:
            raise Failure("the plugin service did not end within %d s" % limit_s)

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()


def agent_events(s, name):
    """The events called `name` that reached the stand-in, in arrival order."""
    out = []
    for record in s.recorded():
        try:
            events = json.loads(record["body"])
        except ValueError:
            continue
        out += [e for e in events or [] if isinstance(e, dict) and e.get("Name") == name]
    return out


def message_rcs(s):
    """The "MessageRC" events that reached the stand-in, in arrival order."""
    return agent_events(s, "MessageRC")


def parse_arguments(description, prefix_help="the Wine prefix to run in", extra=None):
    """The whole-program tests' command line (the build, the Wine runner, the
    prefix, a scratch folder, and what `extra` adds to the parser), with
    SIGTERM and SIGHUP set to end the test and what it started."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin-dir", required=True, help="the Windows build folder")
    parser.add_argument("--wine", required=True, help="scripts/wine")
    parser.add_argument("--prefix", required=True, help=prefix_help)
    parser.add_argument("--work", required=True, help="scratch folder")
    if extra:
        extra(parser)
    args = parser.parse_args()
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, end_on_signal)
    os.environ[TRUST_SETTING] = "1"
    return args


def message_events(reply):
    return [e for e in (reply.get("Events") or []) if e["Name"] == "message"]


def scenario_requests(s):
    """The four routes, the failures the request server answers, replies from
    a poll reaching the agent core, and the shutdown."""
    s.start_agent()
    s.start_plugin()
    s.wait_serving()

    # A connection closed before its first byte gets nothing; the next is served.
    s.p.run(s.p.sim, "send", "hangup", "--pipe", s.agent_to_plugin, cwd=s.dir)
    status, headers, body = s.send("message", "--title", "Maintenance", "--text", "Restart <tonight> & save",
                                   "--id", "msg-1", "--reply-options", "Now", "Later", "--requires-reply",
                                   "--request-id", "req-1")
    check((status, body) == (200, "SENT"), "message: %s %s" % (status, body))
    check(headers.get("x-request-id") == "req-1", "message: request ID not echoed: %s" % headers)
    check("dravelin-plugin-broker-path" not in headers, "message: broker path on a message answer")

    status, _, body = s.send("message", "--title", "Notice", "--text", "No reply wanted")
    check((status, body) == (200, "SENT"), "message without ID: %s %s" % (status, body))

    reply = s.poll()
    messages = message_events(reply)
    check(len(messages) == 2, "poll: want 2 messages, got %s" % reply)
    first = messages[0]["Parameters"]
    check(first.get("id") == "msg-1" and first.get("replyOptions2") == "Now~Later"
          and first.get("requiresReply") == "true" and first.get("text") == "Restart <tonight> & save",
          "poll: parameters of the first message: %s" % first)
    check(set(messages[1]["Parameters"]) == {"text", "title", "icon", "ValidTo"},
          "poll: a message without ID carries only what is shown: %s" % messages[1]["Parameters"])
    check(all(m["IsNew"] for m in messages), "poll: first poll marks all new")
    again = s.poll()
    check(not any(m["IsNew"] for m in message_events(again)), "poll: second poll marks none new")

    # A poll that names another account than the one it comes from is dropped.
    other = s.p.run(s.p.poll, "--user", "NOBODY\\nobody", "--timeout-ms", "2000", cwd=s.dir)
    check(other.returncode == 1, "a poll naming another account was answered: %s" % other.stdout)
    check("dropped a request from port" in read(s.log), "no WARN line for the foreign poll")

    # An answer in another account's name: the poll is answered, but none of
    # its events is recorded or forwarded.
    foreign = json.dumps([{"Name": "MessageRC", "Date": 1, "IsNew": False, "Replies": None,
                           "Parameters": {"MessageId": "msg-1", "RC": "Now", "UserName": "NOBODY\\nobody"}},
                          {"Name": "Ticket", "Parameters": {"Title": "Printer", "AssignTo": "MSP"}}],
                         separators=(",", ":"))
    check(message_events(s.poll(foreign)), "a poll carrying another account's answer was not answered")
    # The account's own answer, as its tray sends it: recorded in the queue,
    # forwarded unchanged. It goes after the other, so once it has arrived
    # the other would have too.
    s.poll(answers=["msg-1=Later"])
    wait_for(lambda: message_rcs(s), 30, "the answer to reach the stand-in")
    forwarded = [r for r in s.recorded() if "MessageRC" in r["body"]]
    check(len(forwarded) == 1, "answers forwarded: %s" % forwarded)
    check("NOBODY" not in forwarded[0]["body"] and "Printer" not in read(s.record),
          "the other account's request reached the stand-in: %s" % read(s.record))
    answer = message_rcs(s)[0]["Parameters"]
    check(answer["RC"] == "Later" and "\\" in answer["UserName"], "the answer at the stand-in: %s" % answer)
    h = forwarded[0]["headers"]
    check(forwarded[0]["path"] == "/agent/data" and forwarded[0]["method"] == "POST", "reply request: %s" %
          forwarded[0])
    check(h.get("User-Agent") == ["longRunningPlugin"] and h.get("Dravelin-Plugin-Broker-Path") == ["/brivel"]
          and h.get("Dravelin-Plugin-Persist-Data") == ["true"] and len(h.get("X-Request-Id", [""])[0]) == 36,
          "reply headers: %s" % h)
    queue_file = os.path.join(s.plugin_dir, "brivelMq.json")
    wait_for(lambda: '": "Later"' in read(queue_file), 10, "the reply in the queue file")
    check("NOBODY" not in read(queue_file) and '"Now"' not in read(queue_file),
          "the other account's answer is in the queue file")
    check("an answer in it names the user NOBODY" in read(s.log), "no WARN line for the foreign answer")
    # Served its own answer only.
    mine = [m for m in message_events(s.poll()) if m["Parameters"].get("id") == "msg-1"]
    check(mine and mine[0]["Replies"] == {answer["UserName"]: "Later"}, "the poll's replies: %s" % mine)

    status, _, body = s.send("delete", "--id", "msg-1")
    check((status, body) == (200, "SENT"), "delete: %s %s" % (status, body))
    check(not any(m["Parameters"].get("id") == "msg-1" for m in message_events(s.poll())), "delete: still listed")

    status, headers, body = s.send("close", "--request-id", "close-1")
    check((status, body) == (200, "SENT"), "close: %s %s" % (status, body))
    check(headers.get("dravelin-plugin-broker-path") == "/brivel/errors"
          and headers.get("dravelin-plugin-persist-data") == "false", "close: headers %s" % headers)
    check(any(e["Name"] == "close" for e in (s.poll().get("Events") or [])), "close: no close event polled")

    starts_before = read(s.log).count("startBrivelTray:: starting brivel tray")
    status, headers, body = s.send("raw", "--path", "/nowhere")
    check(status == 404 and headers.get("dravelin-plugin-error-code") == "ErrInvalidPluginPath"
          and body == "ErrInvalidPluginPath", "unknown path: %s %s %s" % (status, headers, body))
    check(read(s.log).count("startBrivelTray:: starting brivel tray") == starts_before,
          "unknown path ran the tray check")

    status, headers, body = s.send("raw", "--path", "/brivel/sendMessage")
    check(status == 500 and headers.get("content-type") == "text/json" and body,
          "empty body: %s %s %s" % (status, headers, body))

    status, _, body = s.send("reload")
    check((status, body) == (200, "RELOADED"), "reload: %s %s" % (status, body))
    with open(s.config_path, "w") as f:
        f.write('{"agentPath": ')
    status, headers, body = s.send("reload", "--path", "/brivel/refreshConfig", config=False)
    check(status == 500 and headers.get("content-type") == "text/plain"
          and headers.get("dravelin-plugin-error-code"), "broken reload: %s %s" % (status, headers))
    s.write_config(s.config)
    check(s.send("close")[0] == 200, "serving after a broken reload")

    started = time.monotonic()
    status, _, body = s.send("shutdown", "--reason", "Agent-Restart")
    check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
    check(s.wait_exit() == 0, "shutdown: exit status")
    check(time.monotonic() - started < 15, "shutdown took %.1f s" % (time.monotonic() - started))


def register_agent_core(s):
    """Enters a stand-in agent core program under `machine/Tessivar/core` of
    the scenario's folder as the Tessivar service, so that the plugin
    service installs the tray beside it; returns the machine folder."""
    root = os.path.join(s.dir, "machine")
    core = os.path.join(root, "Tessivar", "core", "tessivar.exe")
    os.makedirs(os.path.dirname(core))
    result = s.p.wine_registry("add", "HKLM\\SYSTEM\\CurrentControlSet\\services\\Tessivar", "/v", "ImagePath",
                               "/t", "REG_EXPAND_SZ", "/d", '"%s" -run' % windows_path(core), "/f")
    check(result.returncode == 0, "reg add: %s %s" % (result.stdout, result.stderr))
    return root


def unregister_agent_core(s):
    s.p.wine_registry("delete", "HKLM\\SYSTEM\\CurrentControlSet\\services\\Tessivar", "/f")


def scenario_uninstall(s):
    """Shutdown with the uninstall reason removes the installed tray first."""
    root = register_agent_core(s)
    try:
        with zipfile.ZipFile(os.path.join(s.plugin_dir, s.config["brivelTray"]["zipFileName"]), "w") as z:
            z.writestr("version", "e2e-1")
            z.writestr("bin/platform-brivel-tray.exe", "not a real program")
            z.writestr("Resources/readme.txt", "resources")
        install_dir = os.path.join(root, "Tessivar", s.config["brivelTray"]["WindowsDstPath"])
        s.start_agent()
        s.start_plugin()
        s.wait_serving()
        check(read(os.path.join(install_dir, "version")) == "e2e-1", "the tray was not installed:\n" + read(s.log))
        status, _, body = s.send("shutdown", "--reason", "Agent-Uninstall")
        check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
        check(not os.path.exists(install_dir), "the install folder is still there")
        check(s.wait_exit() == 0, "shutdown: exit status")
    finally:
        unregister_agent_core(s)


def write_release(path, version, program, damaged=False):
    """A tray archive whose program is `program`'s bytes; `damaged` spoils
    its third entry, so that unpacking fails part-way."""
    with open(program, "rb") as f:
        program_bytes = f.read()
    marker = b"resource bytes that the test spoils"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("version", version)
        z.writestr("bin/platform-brivel-tray.exe", program_bytes)
        z.writestr("Resources/picture.bmp", marker)
        z.writestr("bin/helper.dll", "helper " + version)
    if damaged:
        with open(path, "r+b") as f:
            data = f.read()
            at = data.index(marker)
            f.seek(at)
            f.write(b"X")


def restart_plugin(s):
    status, _, body = s.send("shutdown", "--reason", "Agent-Restart")
    check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
    check(s.wait_exit() == 0, "shutdown: exit status")
    checks = read(s.log).count("checking brivel tray installation status")
    s.start_plugin()
    # The log goes on from the last run: serving means one more check line.
    wait_for(lambda: read(s.log).count("checking brivel tray installation status") > checks
             or s.plugin_process.poll() is not None, START_LIMIT_S, "the plugin service to serve again")
    check(s.plugin_process.poll() is None, "the plugin service ended at start:\n" + read(s.log))


def scenario_update_safety(s):
    """An update whose archive breaks part-way leaves the previous tray whole
    and runnable; a link planted in the install folder is never followed;
    the queue file and the log are the service's alone."""
    root = register_agent_core(s)
    try:
        install_dir = os.path.join(root, "Tessivar", s.config["brivelTray"]["WindowsDstPath"])
        program = os.path.join(install_dir, "bin", "platform-brivel-tray.exe")
        archive = os.path.join(s.plugin_dir, s.config["brivelTray"]["zipFileName"])
        # A real program stands in for the tray, so that "runnable" can be tried.
        write_release(archive, "e2e-1", s.p.poll)
        s.start_agent()
        s.start_plugin()
        s.wait_serving()
        check(read(os.path.join(install_dir, "version")) == "e2e-1", "the tray was not installed:\n" + read(s.log))
        with open(program, "rb") as f:
            v1 = f.read()

        write_release(archive, "e2e-2", s.p.sim, damaged=True)
        restart_plugin(s)
        check("exe replace - file copy: full install - file copy: " in read(s.log),
              "no failed update in the log:\n" + read(s.log))
        check(read(os.path.join(install_dir, "version")) == "e2e-1", "the version file changed")
        with open(program, "rb") as f:
            check(f.read() == v1, "the program changed")
        check(read(os.path.join(install_dir, "bin", "helper.dll")) == "helper e2e-1", "a file of the new version stayed")
        left = [n for _, _, names in os.walk(install_dir) for n in names if n.endswith(".bak")]
        check(not left, "backups left: %s" % left)
        check(not os.path.exists(install_dir + ".staging"), "the staging folder is still there")
        ran = s.p.run(program, "--help", cwd=s.dir)
        check(ran.returncode == 0, "the previous program does not run: %d %s" % (ran.returncode, ran.stderr[-500:]))

        # Wine shows a Linux link to a folder as a reparse point, as Windows
        # shows a junction. The service must not go through it; Wine cannot
        # remove such a link as itself, so there the update is refused.
        outside = os.path.join(s.dir, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "precious.txt"), "w") as f:
            f.write("keep")
        link = os.path.join(install_dir, "Resources", "planted")
        os.symlink(outside, link)
        write_release(archive, "e2e-3", s.p.poll)
        restart_plugin(s)
        check(read(os.path.join(outside, "precious.txt")) == "keep" and os.listdir(outside) == ["precious.txt"],
              "the link's target was touched: %s" % os.listdir(outside))
        updated = read(os.path.join(install_dir, "version")) == "e2e-3"
        check(updated != os.path.islink(link), "the link is still there after an update, or gone without one")
        check(updated or "InstallFolderRefused" in read(s.log), "the refusal was not logged:\n" + read(s.log))

        # The service's own files give other accounts nothing; Wine turns the
        # access list they were created with into Unix mode bits.
        for private in (os.path.join(s.plugin_dir, "brivelMq.json"), s.log):
            check(os.path.exists(private), "missing " + private)
            check(os.stat(private).st_mode & 0o007 == 0, "%s is open to others: %o" % (private,
                                                                                     os.stat(private).st_mode))
        check(os.path.exists(os.path.join(install_dir, "Resources", "configuration.json")),
              "the tray's configuration was not written")

        status, _, body = s.send("shutdown", "--reason", "Agent-Uninstall")
        check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
        check(s.wait_exit() == 0, "shutdown: exit status")
        check(read(os.path.join(outside, "precious.txt")) == "keep", "the uninstall went through the link")
        check(not os.path.exists(program), "the uninstall left the program")
    finally:
        unregister_agent_core(s)


def scenario_refused_setting(s):
    """A folder setting that is not a plain name refuses the deployment and
    nothing else: the service serves messages."""
    root = register_agent_core(s)
    try:
        write_release(os.path.join(s.plugin_dir, s.config["brivelTray"]["zipFileName"]), "e2e-1", s.p.poll)
        s.start_agent()
        s.start_plugin()
        s.wait_serving()
        check("the setting brivelTray.WindowsDstPath is refused" in read(s.log), "no refusal:\n" + read(s.log))
        check(sorted(os.listdir(root)) == ["Tessivar"] and sorted(os.listdir(os.path.join(root, "Tessivar"))) ==
              ["core"], "something was installed: %s" % list(os.walk(root)))
        status, _, body = s.send("message", "--title", "Still here", "--text", "serving", "--id", "m-1")
        check((status, body) == (200, "SENT"), "message: %s %s" % (status, body))
        check([m["Parameters"]["id"] for m in message_events(s.poll())] == ["m-1"], "the message was not polled")
        status, _, body = s.send("shutdown", "--reason", "Agent-Uninstall")
        check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
        check(s.wait_exit() == 0, "shutdown: exit status")
        check(os.path.isdir(os.path.join(root, "Tessivar", "core")), "the uninstall removed the agent core")
    finally:
        unregister_agent_core(s)


def scenario_no_logger_pipe(s):
    s.start_agent(logger=False)
    s.start_plugin()
    check(s.wait_exit(START_LIMIT_S) == 0, "exit status without the logger pipe")
    check("AppInitFailed" in read(s.log), "no AppInitFailed line:\n" + read(s.log))


def scenario_bad_config(s):
    with open(s.config_path, "w") as f:
        f.write("{ not json")
    s.start_agent()
    s.start_plugin()
    check(s.wait_exit(START_LIMIT_S) == 1, "exit status with a broken configuration")
    check("ConfigLoadFailed" in read(s.log), "no ConfigLoadFailed line")


def scenario_pipe_taken(s):
    s.start_agent()
    # Another process already serves the name the plugin service must listen on.
    s.start_agent(logger=False, agent_pipe=s.agent_to_plugin)
    s.start_plugin()
    check(s.wait_exit(START_LIMIT_S) == 2, "exit status with the pipe name taken")
    wait_for(lambda: any(r["headers"].get("Dravelin-Plugin-Broker-Path") == ["/errors"] for r in s.recorded()),
             10, "the error report on /errors")


def scenario_tray_core(s):
    """The tray's core against the real plugin service: queued messages pop up
    as new events, and the answers reach the agent core as "MessageRC"."""
    s.start_agent()
    s.start_plugin()
    s.wait_serving()
    for message_id, text in (("msg-7", "Please restart tonight"), ("msg-8", "Second notice")):
        status, _, body = s.send("message", "--title", "Maintenance", "--text", text, "--id", message_id,
                                 "--icon", "message", "--reply-options", "Now", "Later", "--requires-reply")
        check((status, body) == (200, "SENT"), "message: %s %s" % (status, body))

    tray_dir = os.path.join(s.dir, "tray")
    os.makedirs(tray_dir)
    result = s.p.run(s.p.probe, "--resources", windows_path(tray_dir), "--reply", "Later", "--answers", "2",
                     "--limit-s", "60", cwd=s.dir, timeout=180)
    check(result.returncode == 0, "tray-probe ended with %d:\n%s\n%s" % (result.returncode, result.stdout,
                                                                          result.stderr[-3000:]))
    lines = result.stdout.splitlines()
    shown = [line for line in lines if line.startswith("shown ")]
    check(shown == ["shown msg-7 message Maintenance", "shown msg-8 message Maintenance"],
          "popups, one after the other: %s" % lines)
    check("list 2" in lines, "the history of both messages: %s" % lines)

    def replies():
        return message_rcs(s)

    wait_for(lambda: len(replies()) >= 2, 30, "the answers to reach the stand-in")
    got = sorted((e["Parameters"]["MessageId"], e["Parameters"]["RC"]) for e in replies())
    check(got == [("msg-7", "Later"), ("msg-8", "Later")], "answers at the stand-in: %s" % got)
    check(all("\\" in e["Parameters"]["UserName"] for e in replies()), "answers name the account: %s" % replies())
    queue_file = os.path.join(s.plugin_dir, "brivelMq.json")
    wait_for(lambda: read(queue_file).count('": "Later"') == 2, 10, "both answers in the queue file")

    status, _, body = s.send("shutdown", "--reason", "Agent-Restart")
    check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
    check(s.wait_exit() == 0, "shutdown: exit status")


def with_tray_configuration(config):
    config["brivelTray"]["configSource"] = base64.b64encode(gzip.compress(b'{"MenuItems": []}')).decode()


def with_climbing_install_folder(config):
    config["brivelTray"]["WindowsDstPath"] = "..\\.."


CONFIG_EDITS = {
    "update-safety": with_tray_configuration,
    "refused-setting": with_climbing_install_folder,
}

SCENARIOS = {
    "requests": scenario_requests,
    "uninstall": scenario_uninstall,
    "update-safety": scenario_update_safety,
    "refused-setting": scenario_refused_setting,
    "no-logger-pipe": scenario_no_logger_pipe,
    "bad-config": scenario_bad_config,
    "pipe-taken": scenario_pipe_taken,
    "tray-core": scenario_tray_core,
}


def main():
    args = parse_arguments(__doc__, extra=lambda parser: parser.add_argument(
        "--only", action="append", choices=sorted(SCENARIOS), help="run only these"))
    programs = Programs(args)
    failed = []
    for name, run in SCENARIOS.items():
        if args.only and name not in args.only:
            continue
        scenario = Scenario(programs, os.path.abspath(args.work), name, CONFIG_EDITS.get(name))
        started = time.monotonic()
        try:
            run(scenario)
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next scenario runs
            failed.append(name)
            print("FAIL %s: %s" % (name, e), flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
            print("---- plugin log (last 40 lines) ----\n" + "\n".join(read(scenario.log).splitlines()[-40:]))
        finally:
            scenario.stop()
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
