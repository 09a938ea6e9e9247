#!/usr/bin/env python3
"""Keeps the plugin service and the real tray under load for MINUTES under
Wine, with the agent core stand-in, and watches their memory.

- 100 users poll once a second each (brivel-poll, outside Wine);
- every few seconds a message goes out through the pipes: most expire within
  seconds (a new popup for the tray each time, gone at its expiry), some ask
  for an answer, which the poll client gives in one user's name, some are
  withdrawn, and now and then every popup is closed;
- every SAMPLE_S seconds the resident memory, threads and open host files
  of the service's and the tray's processes are sampled.

Fails when a request failed (a poll unanswered or badly answered, a pipe
request not answered 200), an answer acknowledged by its poll never reached
the agent core stand-in, the tray or the service ended, or a figure kept
growing after warm-up: after the warm-up (a fifth of the run, at least
WARM_UP_MIN_S), the median of the last third of the samples exceeds the
median of the first third by more than the figure's tolerance. With fewer
than MIN_JUDGED samples after warm-up (runs under about two minutes)
growth is reported but not judged.

Wine keeps Windows handles and GDI objects in its server and reports none
to the program (GetGuiResources and the handle count read 0): those are not
counted. The open host files are what the Wine process holds on the Linux
side (files, sockets, some pipes): a leak of files or sockets shows there,
a leak of events, windows or GDI objects does not.

    soak.py --win-build DIR --poll PROGRAM --wine scripts/wine --prefix P --work DIR [--minutes M]
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import threading
import time

from rig import Rig, end_with_this_test, open_files, process_status, read, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from tray_program import Tray  # noqa: E402
from tray_popups import TIMER_EXTENSION_SETTING, start_display, windows_arch  # noqa: E402

USERS = 100
POLL_RATE = 100  # a second: each user once a second, as trays poll
SAMPLE_S = 10
MESSAGE_EVERY_S = 4
WARM_UP_MIN_S = 60
MIN_JUDGED = 6
# How much a figure may rise between the first and the last third after
# warm-up before it counts as growing: (absolute, share of the first third).
TOLERANCE = {"rss_kb": (2048, 0.05), "threads": (2, 0), "files": (4, 0)}


def judge(samples, duration_s):
    """{(process, figure): (first, last, verdict)} over the samples taken
    after warm-up; verdict "ok", "GROWING" or "not judged"."""
    warm_up = max(WARM_UP_MIN_S, duration_s / 5)
    out = {}
    for name in ("plugin", "tray"):
        series = [s for s in samples if s["t"] >= warm_up and s[name] is not None]
        for figure in TOLERANCE:
            values = [s[name][figure] for s in series]
            if len(values) < MIN_JUDGED:
                out[(name, figure)] = (None, None, "not judged")
                continue
            third = len(values) // 3
            first, last = statistics.median(values[:third]), statistics.median(values[-third:])
            absolute, share = TOLERANCE[figure]
            growing = last - first > max(absolute, share * first)
            out[(name, figure)] = (first, last, "GROWING" if growing else "ok")
    return out


class Traffic:
    """The messages sent through the pipes and the answers given by polls."""

    def __init__(self, rig):
        self.rig = rig
        self.lock = threading.Lock()  # guards the figures below
        self.requests = 0
        self.failed = []
        self.answers = set()  # (message, user) the poll replied to
        self.popups = 0

    def request(self, *args):
        status, _ = self.rig.send(*args, timeout_s=30)
        with self.lock:
            self.requests += 1
            if status != 200:
                self.failed.append("%s: %s" % (" ".join(args[:3]), status or "no answer"))
        return status == 200

    def run(self, stop):
        n = 0
        withdraw = []
        while not stop.wait(MESSAGE_EVERY_S):
            n += 1
            message_id = "soak-%d" % n
            kind = n % 4
            if kind in (0, 1):  # a popup that goes at its expiry
                self.request("message", "--title", "Soak %d" % n, "--text", "Popup %d" % n, "--id", message_id,
                             "--expire", "+%ds" % random.randint(3, 6))
            elif kind == 2:  # asks for an answer; a user gives it
                if self.request("message", "--title", "Question %d" % n, "--text", "Answer please", "--id",
                                message_id, "--requires-reply", "--reply-options", "Yes", "No", "--expire", "+30s"):
                    user = "SOAK\\user%d" % random.randrange(USERS)
                    if self.rig.poll(user, answers=[message_id + "=Yes"]) is not None:
                        with self.lock:
                            self.answers.add((message_id, user))
                    else:
                        with self.lock:
                            self.failed.append("answer poll for %s: no reply" % message_id)
            else:  # withdrawn a while later
                if self.request("message", "--title", "Withdrawn %d" % n, "--text", "Soon gone", "--id", message_id,
                                "--expire", "+1h"):
                    withdraw.append(message_id)
            if len(withdraw) > 2:
                self.request("delete", "--id", withdraw.pop(0))
            if n % 15 == 0:
                self.request("close")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win-build", required=True)
    parser.add_argument("--poll", required=True, help="the native brivel-poll")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()
    duration_s = args.minutes * 60

    os.environ[TIMER_EXTENSION_SETTING] = "0"
    rig = Rig(args.win_build, args.poll, args.wine, args.prefix, args.work)
    display = tray = load = None
    samples = []
    traffic = Traffic(rig)
    stop = threading.Event()
    driver = threading.Thread(target=traffic.run, args=(stop,))
    problems = []
    try:
        if not os.environ.get("DISPLAY"):
            display, os.environ["DISPLAY"] = start_display()
        tray = Tray(argparse.Namespace(wine=args.wine, prefix=rig.prefix, bin_dir=rig.win_build,
                                       work=os.path.join(rig.work, "tray")))
        # Made after the display is there: the first program of a prefix binds
        # its desktop to the display it finds.
        subprocess.run([rig.wine, "--prefix", rig.prefix, "--init", windows_arch(rig.plugin)], check=True, timeout=600,
                       stdout=subprocess.DEVNULL, preexec_fn=end_with_this_test)
        tray.forget_log()
        rig.start_agent()
        rig.start_plugin()
        tray.configure('{"IconTooltip": "Brivel", "QAMode": false, "HiddenMode": false}')
        tray_process = tray.start()
        tray.wait_ready(1)
        load_report = os.path.join(rig.work, "poll-load.txt")
        load = subprocess.Popen([rig.poll_program, "--user", "SOAK\\user", "--user-count", str(USERS), "--count",
                                 str(int(duration_s * POLL_RATE)), "--rate", str(POLL_RATE)],
                                stdout=open(load_report, "w"), stderr=subprocess.STDOUT)
        started = time.monotonic()
        driver.start()
        samples_file = open(os.path.join(rig.work, "samples.tsv"), "w")
        samples_file.write("seconds\tplugin_rss_kb\tplugin_threads\tplugin_files\ttray_rss_kb\ttray_threads\t"
                           "tray_files\n")
        while True:
            elapsed = time.monotonic() - started
            sample = {"t": elapsed}
            for name, process in (("plugin", rig.plugin_process), ("tray", tray_process)):
                status = process_status(process.pid) if process.poll() is None else None
                sample[name] = None if status is None else {"rss_kb": status[0], "threads": status[1],
                                                            "files": open_files(process.pid)}
            samples.append(sample)
            samples_file.write("%d\t%s\t%s\n" % (elapsed, *[
                "\t".join(str(sample[n][f]) if sample[n] else "-" for f in TOLERANCE) for n in ("plugin", "tray")]))
            samples_file.flush()
            if elapsed >= duration_s:
                break
            time.sleep(max(0, min(SAMPLE_S, duration_s - elapsed) - (time.monotonic() - started - elapsed)))
        stop.set()
        driver.join()
        try:
            load.wait(timeout=60)
        except subprocess.TimeoutExpired:
            load.kill()
            problems.append("the poll load did not end")
        # Answers reach the stand-in through the service's event queue.
        wait_for(lambda: traffic.answers <= recorded_answers(rig), 30, "the answers to reach the agent core")
    except Exception as error:
        problems.append(str(error))
    finally:
        stop.set()
        if driver.is_alive():
            driver.join()
        for process, name in ((rig.plugin_process, "the plugin service"), (tray and tray.started and tray.started[0],
                                                                           "the tray")):
            if process and process.poll() is not None:
                problems.append("%s ended during the run" % name)
        if load and load.poll() is None:
            load.kill()
        tray_log = tray.log() if tray else ""
        if tray:
            tray.end()
        rig.end()
        if display:
            display.kill()
            display.wait()

    report = read(os.path.join(rig.work, "poll-load.txt"))
    polls = parse_polls(report)
    if polls is None:
        problems.append("no poll load report")
    elif polls["answered"] != polls["sent"] or polls["bad"] or polls["failed"] or polls["timed out"]:
        problems.append("polls: " + report.splitlines()[0])
    if traffic.failed:
        problems.append("%d requests failed: %s" % (len(traffic.failed), "; ".join(traffic.failed[:5])))
    lost = traffic.answers - recorded_answers(rig)
    if lost:
        problems.append("%d answers never reached the agent core: %s" % (len(lost), sorted(lost)[:5]))
    verdicts = judge(samples, duration_s)
    for (name, figure), (first, last, verdict) in sorted(verdicts.items()):
        if verdict == "GROWING":
            problems.append("%s %s kept growing after warm-up: %s -> %s" % (name, figure, first, last))

    def peak(name, figure):
        values = [s[name][figure] for s in samples if s.get(name)]
        return max(values) if values else "-"

    popups = tray_log.count("messageHandler event")
    growth = ", ".join("%s %s %s" % (n, f, v[2]) for (n, f), v in sorted(verdicts.items()))
    print("soak %.1f min: polls %s sent, %s answered; pipe requests %d, %d failed; answers %d, %d lost; "
          "tray popups %d; samples %d; peak memory: service %s kB, tray %s kB; peak threads: service %s, tray %s; "
          "peak open files: service %s, tray %s; growth after warm-up: %s; handles and GDI objects: not counted "
          "(Wine reports none)" %
          (args.minutes, polls and polls["sent"], polls and polls["answered"], traffic.requests, len(traffic.failed),
           len(traffic.answers), len(lost), popups, len(samples), peak("plugin", "rss_kb"), peak("tray", "rss_kb"),
           peak("plugin", "threads"), peak("tray", "threads"), peak("plugin", "files"), peak("tray", "files"),
           growth))
    for problem in problems:
        print("soak: " + problem, file=sys.stderr)
    return 1 if problems else 0


def recorded_answers(rig):
    return {((e.get("Parameters") or {}).get("MessageId"), (e.get("Parameters") or {}).get("UserName"))
            for e in rig.recorded_events("MessageRC")}


def parse_polls(report):
    """The figures of brivel-poll's first report line, or None."""
    for line in report.splitlines():
        if line.startswith("polls: "):
            figures = {}
            for part in line[len("polls: "):].split(", "):
                number, _, name = part.partition(" ")
                figures[name] = int(number)
            return {"sent": figures.get("sent", 0), "answered": figures.get("answered", 0),
                    "timed out": figures.get("timed out", 0), "failed": figures.get("failed", 0),
                    "bad": figures.get("bad replies", 0)}
    return None


if __name__ == "__main__":
    sys.exit(main())
