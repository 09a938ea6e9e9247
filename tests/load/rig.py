"""What the long-running checks share: the plugin service and the agent
core stand-in under Wine in a Wine prefix of the run's own, the native poll
client, and an end that leaves nothing running (the started programs, then
the prefix's Wine server with whatever they started in turn)."""

import json
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e import (START_LIMIT_S, TRUST_SETTING, Failure, check, end_with_this_test, parse_response,  # noqa: E402,F401
                 read, wait_for)

SERVING_LINE = "checking brivel tray installation status"


class Rig:
    def __init__(self, win_build, poll, wine, prefix, work):
        self.wine = os.path.abspath(wine)
        self.prefix = os.path.abspath(prefix)
        self.win_build = os.path.abspath(win_build)
        self.poll_program = os.path.abspath(poll)
        self.work = os.path.abspath(work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.plugin_dir = os.path.join(self.work, "agent", "plugins", "brivel")
        os.makedirs(self.plugin_dir)
        source = os.path.join(self.win_build, "brivel-plugin")
        for entry in os.listdir(source):
            if entry.endswith((".exe", ".dll")):
                shutil.copy(os.path.join(source, entry), self.plugin_dir)
        self.plugin = os.path.join(self.plugin_dir, "platform-brivel-plugin.exe")
        self.sim = os.path.join(self.win_build, "tools", "agentcore-sim", "agentcore-sim.exe")
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "brivel-plugin", "sample_config.json")) as f:
            self.config = json.load(f)
        # The poll client runs outside Wine, where the owner table names no
        # process: the setting for test set-ups serves it under any user name.
        self.config["allowUnidentifiedTraySenders"] = True
        self.config_path = os.path.join(self.plugin_dir, "brivel_plugin_cfg.json")
        self.write_config()
        tag = "load-%d" % os.getpid()
        self.agent_to_plugin = "\\\\.\\pipe\\%s-a2p" % tag
        self.plugin_to_agent = "\\\\.\\pipe\\%s-p2a" % tag
        self.logger_pipe = "\\\\.\\pipe\\%s-log" % tag
        self.record = os.path.join(self.work, "agent-record.jsonl")
        self.log = os.path.join(self.plugin_dir, "plugin.log")
        self.queue_file = os.path.join(self.plugin_dir, "brivelMq.json")
        self.processes = []
        self.plugin_process = None
        os.environ[TRUST_SETTING] = "1"
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(signum, lambda s, _f: sys.exit(128 + s))

    def write_config(self):
        with open(self.config_path, "w") as f:
            json.dump(self.config, f, indent=2)

    def command(self, program, *args):
        return [self.wine, "--prefix", self.prefix, program, *args]

    def start(self, command, cwd=None, log=None, env=None):
        out = open(log, "a") if log else subprocess.DEVNULL
        process = subprocess.Popen(command, cwd=cwd or self.work, stdout=out, stderr=subprocess.STDOUT, env=env,
                                   preexec_fn=end_with_this_test)
        self.processes.append(process)
        return process

    def start_agent(self):
        ready = os.path.join(self.work, "agent-ready")
        process = self.start(self.command(self.sim, "serve", "--agent-pipe", self.plugin_to_agent, "--record",
                                          self.record, "--ready-file", ready, "--logger-pipe", self.logger_pipe,
                                          "-q"), log=os.path.join(self.work, "agent.out"))
        wait_for(lambda: os.path.exists(ready) or process.poll() is not None, START_LIMIT_S, "the stand-in")
        check(process.poll() is None, "the stand-in ended at start")

    def start_plugin(self):
        """Starts the service and waits until it serves (one more start-up
        line in its log than before)."""
        before = read(self.log).count(SERVING_LINE)
        self.plugin_process = self.start(
            self.command(self.plugin, self.config_path, self.log, self.agent_to_plugin, self.plugin_to_agent,
                         self.logger_pipe), cwd=self.plugin_dir, log=os.path.join(self.work, "plugin.out"))
        process = self.plugin_process
        wait_for(lambda: read(self.log).count(SERVING_LINE) > before or process.poll() is not None, START_LIMIT_S,
                 "the plugin service to serve")
        check(process.poll() is None, "the plugin service ended at start")

    def send(self, *args, timeout_s=60):
        """One request of the stand-in's `send`: (status, body), status 0
        when the service gave no answer."""
        try:
            result = subprocess.run(self.command(self.sim, "send", *args, "--pipe", self.agent_to_plugin, "--config",
                                                 self.config_path, "--timeout", "%ds" % timeout_s),
                                    cwd=self.work, capture_output=True, text=True, errors="replace",
                                    timeout=timeout_s + START_LIMIT_S, preexec_fn=end_with_this_test)
        except subprocess.TimeoutExpired:
            return 0, ""
        if result.returncode != 0:
            return 0, ""
        status, _, body = parse_response(result.stdout)
        return status, body

    def poll(self, user, answers=(), timeout_ms=3000):
        """One poll as `user`, each of `answers` ("ID=TEXT") in that user's
        name: the reply, or None."""
        args = [self.poll_program, "--user", user, "--timeout-ms", str(timeout_ms)]
        for answer in answers:
            args += ["--answer", answer]
        try:
            result = subprocess.run(args, capture_output=True, text=True, timeout=timeout_ms / 1000 + 30,
                                    errors="replace")
        except subprocess.TimeoutExpired:
            return None
        if result.returncode != 0:
            return None
        try:
            return json.loads(result.stdout)
        except ValueError:
            return None

    def recorded_events(self, name):
        """The events called `name` that reached the stand-in, in order."""
        out = []
        for line in read(self.record).splitlines():
            try:
                events = json.loads(json.loads(line)["body"])
            except (ValueError, KeyError, TypeError):
                continue
            out += [e for e in events or [] if isinstance(e, dict) and e.get("Name") == name]
        return out

    def end(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.processes = []
        env = dict(os.environ, WINEPREFIX=self.prefix)
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def process_status(pid):
    """VmRSS in kB and the thread count of a process, from /proc, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["Threads"])
    except (OSError, KeyError, ValueError):
        return None


def open_files(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None
