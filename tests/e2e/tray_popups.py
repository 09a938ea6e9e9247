#!/usr/bin/env python3
"""Whole-program test of the tray's popups under Wine, driven as a user would.

The real plugin service, the agent core stand-in and the real tray program
(laid out as the plugin service installs it) run in a Wine prefix of this
test's own, on a virtual display of its own, so that no other test's window
covers a popup and the prefix's Wine server can be ended with everything in
it. Messages go in through the stand-in; the popups are driven from outside
with brivel-desktop (clicks and typing as input), their parts found on
screenshots by colour; the answers are checked where they end up, at the
stand-in.

    tray_popups.py --bin-dir BUILD --wine scripts/wine --prefix PREFIX --work DIR [--shots DIR]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

from e2e import (EXIT_LIMIT_S, START_LIMIT_S, Failure, Programs, Scenario, check, end_with_this_test, message_rcs,
                 parse_arguments, read, wait_for)
from tray_program import SECOND_COPY_LIMIT_S, STOP_EVENT, Tray

MESSAGE_POPUP = "BrivelMessageWindowClass"
REBOOT_POPUP = "BrivelRebootWindowClass"
# The notification area's balloons are tooltips.
BALLOON = "tooltips_class32"
READ_MARK = "_READ_"
# The tray's expiry timer adds ten minutes to a message's validity; this
# setting takes them away, so that an expiry is seen within seconds.
TIMER_EXTENSION_SETTING = "BRIVEL_TRAY_TIMER_EXTENSION_S"
# From the message's arrival at the plugin service: a poll (1 s), the tray's
# pause per new event (1 s) and the popup's start; slow machines take longer.
POPUP_LIMIT_S = 30
# An answer goes out with the next poll, then on to the stand-in.
ANSWER_LIMIT_S = 15
# How far ahead the expiring message's validity ends: room for its popup to
# come up first, even on a slow machine.
EXPIRY_S = 10
SCREEN = "1920x1200x24"

# Colours as the screenshot shows them (red, green, blue): the link colour
# of "Reply", the chips and the send button, and the close box's glyph. The
# message bitmap has a blue of its own; it sits in the top left corner,
# where no link is (they are right of it or below it).
BITMAP_CORNER = (58, 58)
CLOSE_GLYPH = (0x33, 0x33, 0x33)


def is_link_blue(r, g, b):
    return b >= 190 and r <= 160 and b - r >= 70


class Picture:
    """A screenshot as rows of RGB bytes."""

    def __init__(self, path):
        ppm = subprocess.run(["convert", path, "ppm:-"], capture_output=True, check=True, timeout=30).stdout
        magic, size, _depth, pixels = ppm.split(b"\n", 3)
        check(magic == b"P6", "not a binary PPM: %r" % magic)
        self.width, self.height = map(int, size.split())
        self.pixels = pixels

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def patches(self, match, left=0, top=0, right=None, bottom=None, skip=(0, 0), gap=3):
        """LEFT TOP RIGHT BOTTOM of each patch of matching pixels, from the top
        then the left, leaving out the `skip` corner (its right and bottom);
        pixels up to `gap` apart belong to one patch, and a patch inside
        another (a chip's text in its frame) is part of that one."""
        right = self.width if right is None else right
        bottom = self.height if bottom is None else bottom
        found = {(x, y) for y in range(top, bottom) for x in range(left, right)
                 if (x >= skip[0] or y >= skip[1]) and match(*self.at(x, y))}
        boxes, seen = [], set()
        for start in sorted(found, key=lambda p: (p[1], p[0])):
            if start in seen:
                continue
            seen.add(start)
            todo, box = [start], [start[0], start[1], start[0], start[1]]
            while todo:
                x, y = todo.pop()
                box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
                for dx in range(-gap, gap + 1):
                    for dy in range(-gap, gap + 1):
                        near = (x + dx, y + dy)
                        if near in found and near not in seen:
                            seen.add(near)
                            todo.append(near)
            boxes.append(tuple(box))
        inside = lambda a, b: a != b and b[0] <= a[0] and b[1] <= a[1] and a[2] <= b[2] and a[3] <= b[3]
        boxes = [a for a in boxes if not any(inside(a, b) for b in boxes)]
        return sorted(boxes, key=lambda b: (b[1], b[0]))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


class Desktop:
    """brivel-desktop in the test's prefix, and screenshots of its display."""

    def __init__(self, wine, prefix, program, shots):
        self.command = [wine, "--prefix", prefix, program]
        self.shots = shots
        self.count = 0

    def run(self, *args, timeout=START_LIMIT_S):
        return subprocess.run(self.command + list(args), capture_output=True, text=True, timeout=timeout,
                              preexec_fn=end_with_this_test)

    def window(self, cls, seconds):
        """The shown popup's screen rectangle, waiting up to `seconds`."""
        result = self.run("window", cls, str(seconds), timeout=START_LIMIT_S + seconds)
        check(result.returncode == 0, "no shown %s within %d s: %s" % (cls, seconds, result.stderr.strip()))
        return tuple(map(int, result.stdout.split()))

    def shown(self, cls):
        return self.run("window", cls, "0").returncode == 0

    def gone(self, cls, seconds):
        result = self.run("gone", cls, str(seconds), timeout=START_LIMIT_S + seconds)
        check(result.returncode == 0, "%s still shown after %d s" % (cls, seconds))

    def click(self, x, y):
        result = self.run("click", str(x), str(y))
        check(result.returncode == 0, "click at %d,%d: %s" % (x, y, result.stderr.strip()))

    def type(self, text):
        result = self.run("type", text)
        check(result.returncode == 0, "typing %r: %s" % (text, result.stderr.strip()))

    def signal(self, name):
        self.run("signal", name)

    def shoot(self, rect, name):
        """Saves what covers `rect` on the screen as <shots>/<n>-<name>.png."""
        self.count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.count, name))
        left, top, right, bottom = rect
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", path], check=True, timeout=30, capture_output=True)
        return path, Picture(path)


class Popup:
    """The popup of one class on the screen: its place, and its parts as the
    last screenshot showed them."""

    def __init__(self, desktop, cls):
        self.d = desktop
        self.cls = cls

    def wait(self, seconds=POPUP_LIMIT_S):
        self.rect = self.d.window(self.cls, seconds)
        return self

    def shoot(self, name):
        # The popup paints after it shows; a moment later it is whole.
        time.sleep(0.5)
        self.rect = self.d.window(self.cls, 5)
        self.path, self.picture = self.d.shoot(self.rect, name)
        return self.picture

    def links(self):
        """The patches of link colour: "Reply", the chips, the send button."""
        return self.picture.patches(is_link_blue, skip=BITMAP_CORNER)

    def close_box(self):
        p = self.picture
        glyph = p.patches(lambda r, g, b: (r, g, b) == CLOSE_GLYPH, left=p.width - 60, bottom=45)
        check(len(glyph) == 1, "the close box in %s: %s" % (self.path, glyph))
        return glyph[0]

    def click(self, box, dx=0, dy=0):
        x, y = centre(box)
        self.d.click(self.rect[0] + x + dx, self.rect[1] + y + dy)

    def grown(self, before, seconds=5):
        """Waits until the popup is taller than `before` (it grows as it opens)."""
        def taller():
            rect = self.d.window(self.cls, 1)
            return rect[3] - rect[1] > before[3] - before[1]
        wait_for(taller, seconds, "the popup to grow")


class Messages:
    """The stand-in's side of a tray test: the agent core stand-in and the
    plugin service started, messages sent in, answers read where they
    arrive."""

    def __init__(self, s):
        self.s = s
        s.start_agent()
        s.start_plugin()
        s.wait_serving()

    def send(self, message_id, title, text, *extra):
        status, _, body = self.s.send("message", "--title", title, "--text", text, "--id", message_id, *extra)
        check((status, body) == (200, "SENT"), "message %s: %s %s" % (message_id, status, body))

    def answers(self):
        """(message id, answer) of every MessageRC at the stand-in, in order."""
        return [(e["Parameters"].get("MessageId"), e["Parameters"].get("RC")) for e in message_rcs(self.s)]

    def wait_answer(self, message_id, text):
        wait_for(lambda: (message_id, text) in self.answers(), ANSWER_LIMIT_S,
                 "%r for %s at the stand-in (so far %s)" % (text, message_id, self.answers()))

    def stop(self, tray, desktop):
        """The platform stops: the stop event ends the tray, then "shutdown"
        the plugin service, which must end with status 0."""
        process = tray.started[-1]
        desktop.signal(STOP_EVENT)
        wait_for(lambda: process.poll() is not None, EXIT_LIMIT_S, "the stop event to end the tray")
        status, _, body = self.s.send("shutdown", "--reason", "Agent-Restart")
        check((status, body) == (200, "STOP NOW"), "shutdown: %s %s" % (status, body))
        check(self.s.wait_exit() == 0, "shutdown: exit status")


def scenario(s, tray, desktop):
    messages = Messages(s)
    send_message, answers, wait_answer = messages.send, messages.answers, messages.wait_answer

    def wait_closed(message_id):
        # The tray's popover task has the read mark: the popup is gone, and
        # the next may come.
        wait_for(lambda: "MessageID:%s ReplyText:%s " % (message_id, READ_MARK) in tray.log(), ANSWER_LIMIT_S,
                 "the read mark of %s in the tray" % message_id)

    # Three messages queued before the tray polls: its first poll brings all
    # three as new, and they must come up one at a time, in order.
    send_message("msg-chips", "Maintenance", "Restart tonight?", "--icon", "message", "--requires-reply",
                 "--reply-options", "Later", "Now")
    send_message("msg-typed", "Help desk", "Did the printer work again?", "--icon", "message", "--requires-reply")
    send_message("msg-read", "Notice", "The office closes at six.", "--icon", "message")

    tray.configure('{"IconTooltip": "Brivel", "QAMode": false, "HiddenMode": false}')
    tray.start()
    message = Popup(desktop, MESSAGE_POPUP).wait(START_LIMIT_S + POPUP_LIMIT_S)
    # The two others are handed to the tray's popup task meanwhile, and wait
    # there for the popup slot.
    wait_for(lambda: tray.log().count("processEvent event") >= 3, POPUP_LIMIT_S,
             "the tray to take all three messages")

    # First: the chips. "Reply" opens them, the first one answers.
    message.shoot("message-popup")
    links = message.links()
    check(len(links) == 1, "one link, \"Reply\", on the first popup: %s (%s)" % (links, message.path))
    message.click(links[0])
    message.grown(message.rect)
    message.shoot("message-popup-chips")
    chips = [box for box in message.links() if box[1] >= links[0][1] - 3]
    check(len(chips) == 2, "two chips on the first popup: %s (%s)" % (chips, message.path))
    message.click(chips[0])
    wait_answer("msg-chips", "Later")
    check(desktop.shown(MESSAGE_POPUP), "a chip answer closed the popup")
    message.shoot("message-popup-chip-sent")
    # Closed after its answer: the read mark frees the popup slot, but goes
    # no further, as the answer was sent already.
    message.click(message.close_box())
    wait_closed("msg-chips")

    # Second: a typed answer. "Reply" opens the box; a click into it clears
    # the placeholder, the typed text goes with the send button.
    message.wait()
    message.shoot("message-popup-second")
    links = message.links()
    check(len(links) == 1, "one link, \"Reply\", on the second popup: %s (%s)" % (links, message.path))
    before = message.rect
    message.click(links[0])
    message.grown(before)
    message.shoot("message-popup-reply-box")
    buttons = message.links()
    check(len(buttons) == 1, "one send button beside the reply box: %s (%s)" % (buttons, message.path))
    send_button = buttons[0]
    # The box spans the popup's width left of the button, on its line.
    message.click(send_button, dx=-(send_button[0] // 2), dy=2)
    desktop.type("Yes, it prints again")
    message.shoot("message-popup-typed")
    message.click(send_button)
    wait_answer("msg-typed", "Yes, it prints again")
    message.shoot("message-popup-reply-sent")
    message.click(message.close_box())
    wait_closed("msg-typed")

    # Third: asks for nothing; the close box sends the read mark.
    message.wait()
    message.shoot("message-popup-third")
    check(message.links() == [], "no link on a message that asks for nothing (%s)" % message.path)
    message.click(message.close_box())
    wait_answer("msg-read", READ_MARK)
    check(answers() == [("msg-chips", "Later"), ("msg-typed", "Yes, it prints again"), ("msg-read", READ_MARK)],
          "answers at the stand-in, in order: %s" % answers())
    # Each popup came up only once the one before it was closed.
    log = tray.log()
    for earlier, later in (("msg-chips", "msg-typed"), ("msg-typed", "msg-read")):
        closed_at = log.find("MessageID:%s ReplyText:%s " % (earlier, READ_MARK))
        shown_at = log.find("MessageBoxShow to for message with id: %s " % later)
        check(0 <= closed_at < shown_at, "%s showed before %s was closed" % (later, earlier))
    check(all("\\" in e["Parameters"].get("UserName", "") for e in message_rcs(s)),
          "answers name the account: %s" % message_rcs(s))

    # A reboot notice: its choice hides it at once, and goes out.
    send_message("reboot-1", "Restart needed", "Updates are waiting.", "--icon", "warning", "--requires-reply",
                 "--reply-options", "Restart now", "Tonight")
    reboot = Popup(desktop, REBOOT_POPUP).wait()
    reboot.shoot("reboot-popup")
    chips = reboot.links()
    check(len(chips) == 2, "two chips on the reboot notice: %s (%s)" % (chips, reboot.path))
    reboot.click(chips[0])
    # Hidden by the click itself, not by a later poll.
    desktop.gone(REBOOT_POPUP, 2)
    wait_answer("reboot-1", "Restart now")

    # The plugin's close request hides what is shown, and sends nothing.
    send_message("msg-closed", "Survey", "How was your week?", "--icon", "message", "--requires-reply")
    message.wait()
    status, _, body = s.send("close")
    check((status, body) == (200, "SENT"), "close: %s %s" % (status, body))
    desktop.gone(MESSAGE_POPUP, POPUP_LIMIT_S)

    # An expiring message: its popup goes when the validity ends. It also
    # shows that the close request freed the popup slot.
    send_message("msg-expiring", "Short notice", "Gone in a few seconds.", "--icon", "message", "--expire",
                 "+%ds" % EXPIRY_S)
    sent_at = time.monotonic()
    message.wait(EXPIRY_S)
    desktop.gone(MESSAGE_POPUP, EXPIRY_S + POPUP_LIMIT_S)
    check(time.monotonic() - sent_at >= EXPIRY_S / 2, "the expiring popup went too early")
    check("Timer expired, calling callback function" in tray.log(), "the popup went, but not by its timer")
    time.sleep(1.5)  # a poll in which a wrongly sent answer would arrive
    check(not any(m in ("msg-closed", "msg-expiring") for m, _ in answers()),
          "a closed or expired popup sent an answer: %s" % answers())

    # A second copy for the same account says so in a balloon from an icon
    # of its own, with its image, and ends once the balloon has gone; the
    # first copy stays.
    first = tray.started[-1]
    second = tray.start()
    balloon = desktop.window(BALLOON, START_LIMIT_S + SECOND_COPY_LIMIT_S)
    time.sleep(0.5)  # painted
    left, top, right, bottom = balloon
    desktop.shoot((max(0, left - 40), max(0, top - 40), right + 40, bottom + 40), "another-copy-balloon")
    wait_for(lambda: second.poll() is not None, SECOND_COPY_LIMIT_S, "the second copy to end after its balloon")
    check(second.returncode == 0, "the second copy's exit status: %s" % second.returncode)
    check(tray.log().count("Another copy of brivel tray is running") == 1, "the second copy did not say why it ended")
    check(first.poll() is None, "the first copy ended too")
    tray.started.remove(second)

    messages.stop(tray, desktop)


def start_display():
    """A virtual display of the test's own: (Xvfb process, its DISPLAY)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=end_with_this_test)
    os.close(write_end)
    with os.fdopen(read_end) as ready:
        number = ready.readline().strip()
    check(number.isdigit(), "Xvfb did not start")
    return server, ":" + number


def windows_arch(program):
    """win32 or win64, as the program's PE header says."""
    with open(program, "rb") as f:
        header = f.read(4096)
    machine = int.from_bytes(header[int.from_bytes(header[60:64], "little") + 4:][:2], "little")
    return "win64" if machine == 0x8664 else "win32"


def prefix_processes(prefix):
    """The processes whose environment names `prefix` as their Wine prefix."""
    wanted = b"WINEPREFIX=" + prefix.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_prefix(prefix):
    """Ends the prefix's Wine server, which takes along every program in it."""
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    # A program under an emulator has been seen to outlive its server.
    for pid in prefix_processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def run(title, scenario, desktop_class, description):
    """Parses the command line, runs `scenario(s, tray, desktop)` with
    everything started in the test's own prefix and display, reports, and
    ends everything it started; the exit status."""
    args = parse_arguments(description, "a Wine prefix for this test alone", extra=lambda parser: parser.add_argument(
        "--shots", help="where the screenshots go (default: the scratch folder)"))
    args.prefix = os.path.realpath(args.prefix)
    work = os.path.abspath(args.work)
    shots = os.path.abspath(args.shots or os.path.join(work, "shots"))
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    os.environ[TIMER_EXTENSION_SETTING] = "0"

    s = tray = display = None
    try:
        display, os.environ["DISPLAY"] = start_display()
        tray = Tray(argparse.Namespace(wine=args.wine, prefix=args.prefix, bin_dir=args.bin_dir,
                                       work=os.path.join(work, "tray")))
        # Made once (a first run takes its time here), not counted below.
        subprocess.run([args.wine, "--prefix", args.prefix, "--init",
                        windows_arch(os.path.join(tray.bin, "platform-brivel-tray.exe"))],
                       check=True, timeout=600, stdout=subprocess.DEVNULL, preexec_fn=end_with_this_test)
        tray.forget_log()
        s = Scenario(Programs(args), work, os.path.basename(work))
        desktop = desktop_class(tray.wine, args.prefix, tray.desktop, shots)
        started = time.monotonic()
        scenario(s, tray, desktop)
        print("PASS %s (%.1f s)" % (title, time.monotonic() - started), flush=True)
        return 0
    except Failure as e:
        print("FAIL %s: %s" % (title, e), flush=True)
        print("screenshots: " + shots)
        if tray:
            print("---- tray log (last 40 lines) ----\n" + "\n".join(tray.log().splitlines()[-40:]))
        if s:
            print("---- plugin log (last 20 lines) ----\n" + "\n".join(read(s.log).splitlines()[-20:]))
        return 1
    finally:
        if tray:
            tray.end()
        if s:
            s.stop()
        end_prefix(args.prefix)
        if display:
            display.kill()
            display.wait()


if __name__ == "__main__":
    sys.exit(run("tray popups", scenario, Desktop, __doc__))
