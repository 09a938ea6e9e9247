#!/usr/bin/env python3
"""Whole-program tests of the tray program under Wine.

The tray starts as the plugin service installs it (bin\\ beside Resources\\)
and as the account this test runs under: one copy per account, the younger
of two copies quitting, the platform's stop event ending it, a missing
configuration ending start-up after its log line, and another program
holding the exchange port in the plugin service's place getting nothing
from the tray and showing nothing through it.

    tray_program.py --bin-dir BUILD --wine scripts/wine --prefix PREFIX --work DIR
"""

import glob
import os
import shutil
import subprocess
import sys
import time

from e2e import (EXIT_LIMIT_S, START_LIMIT_S, Failure, check, end_with_this_test, parse_arguments, read, wait_for,
                 windows_path)

STOP_EVENT = "Global\\TessivarStopping"
POPUP_CLASS = "BrivelMessageWindowClass"
# How long the impostor's message is given to pop up: several polls.
IMPOSTOR_WATCH_S = 6
# A second copy waits this long before it decides, and then needs its exit.
SECOND_COPY_LIMIT_S = 3 + EXIT_LIMIT_S


class Tray:
    def __init__(self, args):
        self.wine = os.path.abspath(args.wine)
        self.prefix = os.path.abspath(args.prefix)
        build = os.path.abspath(args.bin_dir)
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.bin = os.path.join(self.work, "Brivel", "bin")
        self.resources = os.path.join(self.work, "Brivel", "Resources")
        os.makedirs(self.bin)
        program_dir = os.path.join(build, "brivel-tray", "main")
        for name in os.listdir(program_dir):
            if name.endswith((".exe", ".dll")) and not name.endswith("_test.exe"):
                shutil.copy(os.path.join(program_dir, name), self.bin)
        shutil.copytree(os.path.join(build, "resources", "Resources"), self.resources)
        self.desktop = os.path.join(build, "tools", "desktop", "brivel-desktop.exe")
        self.impostor = os.path.join(build, "tests", "e2e", "exchange-impostor.exe")
        check(os.path.isfile(os.path.join(self.bin, "platform-brivel-tray.exe")), "no tray program in " + program_dir)
        self.started = []

    def log(self):
        found = glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local", "Tessivar", "log",
                                       "platform_brivel_tray_*.log"))
        return "".join(read(path) for path in found)

    def forget_log(self):
        for path in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Local", "Tessivar",
                                           "log", "platform_brivel_tray_*")):
            os.remove(path)

    def configure(self, text):
        path = os.path.join(self.resources, "configuration.json")
        if text is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(text)

    def start(self):
        process = subprocess.Popen([self.wine, "--prefix", self.prefix, os.path.join(self.bin, "platform-brivel-tray.exe")],
                                   cwd=self.bin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=end_with_this_test)
        self.started.append(process)
        return process

    def wait_ready(self, count):
        """Until `count` copies in all have passed their one-copy check."""
        wait_for(lambda: self.log().count("applying brivel icon") >= count, START_LIMIT_S, "a tray to come up")

    def desktop_run(self, *args, timeout=START_LIMIT_S):
        return subprocess.run([self.wine, "--prefix", self.prefix, self.desktop, *args], timeout=timeout,
                              capture_output=True, text=True, preexec_fn=end_with_this_test)

    def stop_all(self):
        subprocess.run([self.wine, "--prefix", self.prefix, self.desktop, "signal", STOP_EVENT], timeout=START_LIMIT_S,
                       capture_output=True, preexec_fn=end_with_this_test)

    def end(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()


def exited(process):
    return lambda: process.poll() is not None


def scenario(tray):
    tray.forget_log()
    # Without its configuration the tray says why and ends.
    tray.configure(None)
    bare = tray.start()
    wait_for(exited(bare), START_LIMIT_S, "the tray without a configuration to end")
    check(bare.returncode == 0, "exit status %s without a configuration" % bare.returncode)
    check("error in loading brivel tray configuration" in tray.log(), "no log line about the configuration")

    tray.configure('{"IconTooltip": "Brivel", "QAMode": false, "HiddenMode": false}')
    first = tray.start()
    tray.wait_ready(1)
    second = tray.start()
    wait_for(exited(second), START_LIMIT_S + SECOND_COPY_LIMIT_S, "the second copy to end")
    check("Another copy of brivel tray is running" in tray.log(), "the second copy did not say why it ended")
    time.sleep(1)
    check(first.poll() is None, "the first copy ended too")

    # The platform stops: every tray ends, and one started afterwards resets
    # the still signalled event and keeps running.
    tray.stop_all()
    wait_for(exited(first), EXIT_LIMIT_S, "the stop event to end the tray")
    check("Brivel tray is stopping after receiving Global Named Event" in tray.log(), "no stop line")
    later = tray.start()
    tray.wait_ready(2)
    time.sleep(3)
    check(later.poll() is None, "a tray started after the stop signal ended")
    tray.stop_all()
    wait_for(exited(later), EXIT_LIMIT_S, "the stop event to end the later tray")

    # Two copies started together: exactly one stays.
    pair = [tray.start(), tray.start()]
    wait_for(lambda: sum(p.poll() is not None for p in pair) >= 1, START_LIMIT_S + SECOND_COPY_LIMIT_S,
             "one of two copies started together to end")
    time.sleep(3)
    check(sum(p.poll() is None for p in pair) == 1, "not exactly one of two copies started together runs")
    tray.stop_all()
    for process in pair:
        wait_for(exited(process), EXIT_LIMIT_S, "the stop event to end the remaining copy")


def impostor_scenario(tray):
    """Another program holds 127.0.0.1:49151 and answers with a message: the
    tray sends it nothing, shows no popup, and logs who holds the port."""
    tray.forget_log()
    ready = os.path.join(tray.work, "impostor-ready")
    count = os.path.join(tray.work, "impostor-requests")
    impostor = subprocess.Popen([tray.wine, "--prefix", tray.prefix, tray.impostor, windows_path(ready),
                                 windows_path(count)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=end_with_this_test)
    tray.started.append(impostor)
    wait_for(lambda: os.path.exists(ready) or impostor.poll() is not None, START_LIMIT_S, "the impostor")
    check(impostor.poll() is None, "the impostor could not hold the port")
    tray.configure('{"IconTooltip": "Brivel", "QAMode": false, "HiddenMode": false}')
    process = tray.start()
    tray.wait_ready(1)
    wait_for(lambda: "ExchangePeerNotTrusted" in tray.log(), START_LIMIT_S, "the tray's line about the port")
    # Polls would come once a second: a few seconds without a popup or a
    # request tell.
    shown = tray.desktop_run("window", POPUP_CLASS, str(IMPOSTOR_WATCH_S), timeout=START_LIMIT_S + IMPOSTOR_WATCH_S)
    check(shown.returncode != 0, "the impostor's message popped up")
    check(read(count).strip() == "0", "the tray sent the impostor %s requests" % read(count).strip())
    check("is held by exchange-impostor.exe" in tray.log(), "the log does not name the program:\n" + tray.log())
    check(tray.log().count("ExchangePeerNotTrusted") == 1, "the line is not paced")
    tray.stop_all()
    wait_for(exited(process), EXIT_LIMIT_S, "the stop event to end the tray")
    impostor.kill()
    impostor.wait()


def main():
    args = parse_arguments(__doc__)
    tray = Tray(args)
    started = time.monotonic()
    try:
        scenario(tray)
        impostor_scenario(tray)
        print("PASS tray program (%.1f s)" % (time.monotonic() - started), flush=True)
        return 0
    except Failure as e:
        print("FAIL tray program: %s" % e, flush=True)
        print("---- tray log (last 40 lines) ----\n" + "\n".join(tray.log().splitlines()[-40:]))
        return 1
    finally:
        tray.end()


if __name__ == "__main__":
    sys.exit(main())
