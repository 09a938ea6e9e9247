#!/usr/bin/env python3
"""Whole-program test of the tray by keyboard and screen reader, under Wine.

The real plugin service, the agent core stand-in and the real tray program
run in a Wine prefix and on a virtual display of this test's own, as in
tray_popups.py. Here no part is clicked: the windows are driven by keys
alone (as keyboard input, from brivel-desktop), and every step is checked
by reading the windows' parts back through Active Accessibility from
brivel-desktop, another process, as a screen reader reads them: their
names, roles, and which one has the keyboard. The answers are checked
where they end up, at the stand-in.

    tray_keyboard.py --bin-dir BUILD --wine scripts/wine --prefix PREFIX --work DIR [--shots DIR]
"""

import sys
import time

from e2e import START_LIMIT_S, agent_events, check, wait_for
from tray_popups import ANSWER_LIMIT_S, MESSAGE_POPUP, POPUP_LIMIT_S, READ_MARK, Desktop, Messages, run

MAIN_WINDOW = "BrivelWindowClass"
TICKET_WINDOW = "BrivelTicketWindowClass"
TYPED_TEXT = ("Did the printer on the second floor work again after this morning's update? Please tell us either "
              "way, so that we can close the request.")
# Tab reaches every part of a window within this many presses.
MAX_TABS = 12


class Part:
    """One line of `brivel-desktop parts`."""

    def __init__(self, line):
        fields = (line.split("\t") + [""] * 7)[:7]
        self.id = int(fields[0])
        self.role, states, self.name, self.value, self.description, self.action = fields[1:]
        self.states = set(filter(None, states.split(",")))

    @property
    def focused(self):
        return "focused" in self.states

    def __repr__(self):
        return "%d %s %r%s" % (self.id, self.role, self.name, " (focused)" if self.focused else "")


class Keyboard(Desktop):
    """brivel-desktop's keys and its screen reader's view of a window."""

    def parts(self, cls):
        """The window's parts, the window itself (id 0) first."""
        result = self.run("parts", cls)
        check(result.returncode == 0, "reading the parts of %s: %s" % (cls, result.stderr.strip()))
        return [Part(line) for line in result.stdout.replace("\r", "").splitlines() if line]

    def focused(self, cls):
        found = [p for p in self.parts(cls)[1:] if p.focused]
        return found[0] if found else None

    def keys(self, *names):
        result = self.run("keys", *names)
        check(result.returncode == 0, "keys %s: %s" % (" ".join(names), result.stderr.strip()))

    def activate(self, cls):
        result = self.run("activate", cls)
        check(result.returncode == 0, "activating %s: %s" % (cls, result.stderr.strip()))

    def tab_to(self, cls, name, role=None):
        """Presses Tab until the part called `name` has the keyboard."""
        for _ in range(MAX_TABS):
            part = self.focused(cls)
            if part is not None and part.name == name and (role is None or part.role == role):
                return part
            self.keys("tab")
        check(False, "Tab never reached %r in %s: %s" % (name, cls, self.parts(cls)))


def scenario(s, tray, keyboard):
    messages = Messages(s)
    send_message, wait_answer = messages.send, messages.wait_answer

    send_message("kb-chips", "Maintenance", "Restart tonight?", "--icon", "message", "--requires-reply",
                 "--reply-options", "Later", "Now")
    send_message("kb-typed", "Help desk", TYPED_TEXT, "--icon", "message", "--requires-reply")
    # QAMode opens the history at start; the menu offers the ticket form.
    tray.configure('{"IconTooltip": "Brivel", "QAMode": true, "HiddenMode": false,'
                   ' "Menu": [{"Title": "Create Ticket", "Action": "Ticket"}]}')
    tray.start()

    # The popup, as a screen reader finds it: its title and text, "Reply"
    # and the close box, with their roles.
    keyboard.window(MESSAGE_POPUP, START_LIMIT_S + POPUP_LIMIT_S)
    parts = keyboard.parts(MESSAGE_POPUP)
    named = {p.name: p for p in parts[1:]}
    check("Maintenance" in named and named["Maintenance"].value == "Restart tonight?",
          "the popup's title and text: %s" % parts)
    check(named.get("Reply") is not None and named["Reply"].role == "link", "\"Reply\" as a link: %s" % parts)
    check(named.get("Close") is not None and named["Close"].role == "push button",
          "the close box as a button: %s" % parts)

    # By keyboard alone: the popup takes the keyboard as with Alt+Tab, Tab
    # goes to "Reply", Enter opens the chips, Tab to "Now", Enter answers.
    keyboard.activate(MESSAGE_POPUP)
    keyboard.tab_to(MESSAGE_POPUP, "Reply", "link")
    keyboard.keys("enter")
    wait_for(lambda: "Now" in [p.name for p in keyboard.parts(MESSAGE_POPUP)], 5, "the chips to be offered")
    # Under Wine on a display without a window manager, a window that
    # changes size loses the keyboard (a bare SetWindowPos does it too);
    # Alt+Tab gives it back.
    keyboard.activate(MESSAGE_POPUP)
    keyboard.tab_to(MESSAGE_POPUP, "Now", "push button")
    keyboard.keys("enter")
    wait_answer("kb-chips", "Now")
    # Esc closes it: the slot goes to the next message, nothing more is sent.
    keyboard.keys("esc")
    keyboard.gone(MESSAGE_POPUP, 5)

    # The second message's popup is closed by Esc: the read mark goes out.
    keyboard.window(MESSAGE_POPUP, POPUP_LIMIT_S)
    keyboard.activate(MESSAGE_POPUP)
    keyboard.keys("esc")
    keyboard.gone(MESSAGE_POPUP, 5)
    wait_answer("kb-typed", READ_MARK)

    # The history: the menu and close buttons, then the messages as list
    # items with their dates; the answered one says so.
    keyboard.window(MAIN_WINDOW, 5)
    parts = keyboard.parts(MAIN_WINDOW)
    check([(p.name, p.role) for p in parts[1:3]] == [("Menu", "push button"), ("Close", "push button")],
          "the header's buttons: %s" % parts)
    rows = [p for p in parts if p.role == "list item"]
    check(sorted(p.name for p in rows) == [TYPED_TEXT, "Restart tonight?"],
          "the history's messages: %s" % parts)
    check(all(p.description for p in rows), "every message has its date: %s" % rows)

    # To the unanswered message by Tab and the arrows, "Reply Now", a typed
    # answer, Enter.
    keyboard.activate(MAIN_WINDOW)
    keyboard.tab_to(MAIN_WINDOW, "Close")
    keyboard.keys("tab")
    for _ in range(len(rows)):
        row = keyboard.focused(MAIN_WINDOW)
        check(row is not None and row.role == "list item", "Tab after Close reaches a message: %s" % row)
        if row.name == TYPED_TEXT:
            break
        keyboard.keys("down")
    # Enter goes into the row, to "Show More"; Enter there opens the text.
    keyboard.keys("enter")
    part = keyboard.focused(MAIN_WINDOW)
    check(part is not None and (part.name, part.role) == ("Show More", "link"), "Enter into the row: %s" % part)
    keyboard.keys("enter")
    wait_for(lambda: "Show Less" in [p.name for p in keyboard.parts(MAIN_WINDOW)], 5, "the message to open")
    keyboard.tab_to(MAIN_WINDOW, "Reply Now", "link")
    keyboard.keys("enter")
    # The reply box that opens takes the keyboard: typing starts at once.
    wait_for(lambda: "Send" in [p.name for p in keyboard.parts(MAIN_WINDOW)], 5, "the reply box")
    box = keyboard.focused(MAIN_WINDOW)
    check(box is not None and (box.name, box.role) == ("Reply", "text"), "the reply box has the keyboard: %s" % box)
    keyboard.type("Typed by keyboard")
    keyboard.keys("enter")
    wait_answer("kb-typed", "Typed by keyboard")
    wait_for(lambda: "Reply Sent" in [p.name for p in keyboard.parts(MAIN_WINDOW)], 5, "\"Reply Sent\" in the row")

    # A ticket: the menu button, Enter, the menu's first entry; in the form
    # each box by Tab and typing, then Send.
    keyboard.tab_to(MAIN_WINDOW, "Menu")
    keyboard.keys("enter")
    time.sleep(0.5)  # the menu opens once the key is handled
    keyboard.keys("down", "enter")
    keyboard.window(TICKET_WINDOW, 10)
    keyboard.activate(TICKET_WINDOW)
    parts = keyboard.parts(TICKET_WINDOW)
    check([p.name for p in parts[1:]][:8] == ["Create a Ticket", "Name", "Phone country code", "Phone number", "Email",
                                              "Ticket Subject", "Description", "Send"], "the ticket form: %s" % parts)
    # The country code keeps the "+1" it starts with.
    fields = [("Name", "Jane Doe"), ("Phone number", "555 0100"), ("Email", "jane@example.com"),
              ("Ticket Subject", "Printer on floor 2"), ("Description", "It jams on every second page.")]
    for name, text in fields:
        keyboard.tab_to(TICKET_WINDOW, name, "text")
        keyboard.type(text)
    typed = {p.name: p.value for p in keyboard.parts(TICKET_WINDOW)}
    check(all(typed.get(name) == text for name, text in fields + [("Phone country code", "+1")]),
          "the boxes as typed: %s" % typed)
    keyboard.tab_to(TICKET_WINDOW, "Send", "push button")
    keyboard.keys("enter")
    keyboard.gone(TICKET_WINDOW, 5)
    tickets = lambda: agent_events(s, "Ticket")
    wait_for(lambda: tickets(), ANSWER_LIMIT_S, "the ticket at the stand-in")
    ticket = tickets()[0]["Parameters"]
    check(ticket.get("Title") == "Printer on floor 2" and "It jams on every second page." in ticket.get("Description", ""),
          "the ticket's subject and description: %s" % ticket)

    # Esc hides the history.
    keyboard.activate(MAIN_WINDOW)
    keyboard.keys("esc")
    keyboard.gone(MAIN_WINDOW, 5)

    messages.stop(tray, keyboard)


if __name__ == "__main__":
    sys.exit(run("tray by keyboard and screen reader", scenario, Keyboard, __doc__))
