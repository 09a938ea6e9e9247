#!/usr/bin/env python3
"""Kills the plugin service hard (SIGKILL of its process) at a random moment
while messages are being queued, answered and withdrawn, ROUNDS times, and
after each kill checks the queue file the next start reads:

- every message whose sendMessage was answered 200 is there, unless a
  withdrawal of it was sent (loss);
- no message whose withdrawal was answered 200 is there (return);
- the file reads as JSON (unreadable), and the restarted service reads it
  without complaint;
- every answer that reached the agent core stand-in is kept with its
  message (answer loss): the service records an answer before it passes
  it on. An answer whose poll was replied to but that had not reached the
  stand-in when the service died was still in the service's memory, on
  its way: it is counted, not taken as lost.

    crash_queue.py --win-build DIR --poll PROGRAM --wine scripts/wine --prefix P --work DIR [--rounds N]
"""

import argparse
import json
import os
import random
import signal
import sys
import threading
import time

from rig import Rig, read

SENDERS = 2
# The moment of the kill, after the service serves again.
KILL_AFTER_S = (0.5, 5.0)
USERS = ["CRASH\\user%d" % i for i in range(8)]
QUEUE_ERRORS = ("MessageQueueLoad Unmarshal error", "MessageQueueLoad untrusted file")


class Ledger:
    """What the service was told and what it acknowledged, for the whole run."""

    def __init__(self):
        self.lock = threading.Lock()  # guards everything below
        self.next_id = 0
        self.acked = set()            # sendMessage answered 200
        self.withdrawing = set()      # a withdrawal was sent
        self.withdrawn = set()        # withdrawal answered 200
        self.answered = {}            # (id, user) -> text, the poll replied
        self.sent_messages = 0

    def new_id(self):
        with self.lock:
            self.next_id += 1
            self.sent_messages += 1
            return "crash-%d" % self.next_id

    def pick(self, exclude):
        with self.lock:
            live = sorted(self.acked - self.withdrawing - exclude)
            return random.choice(live) if live else None


def sender(rig, ledger, stop):
    while not stop.is_set():
        message_id = ledger.new_id()
        status, _ = rig.send("message", "--title", "Crash test", "--text", "Message " + message_id, "--id",
                             message_id, "--requires-reply", "--reply-options", "Yes", "No", timeout_s=20)
        if status == 200:
            with ledger.lock:
                ledger.acked.add(message_id)


def withdrawer(rig, ledger, stop):
    while not stop.is_set():
        # Keep most messages: the queue must hold some for answers.
        with ledger.lock:
            live = len(ledger.acked - ledger.withdrawing)
        message_id = ledger.pick(set()) if live > 5 else None
        if message_id is None:
            time.sleep(0.2)
            continue
        with ledger.lock:
            ledger.withdrawing.add(message_id)
        status, _ = rig.send("delete", "--id", message_id, timeout_s=20)
        if status == 200:
            with ledger.lock:
                ledger.withdrawn.add(message_id)


def answerer(rig, ledger, stop):
    while not stop.is_set():
        message_id = ledger.pick(set())
        if message_id is None:
            time.sleep(0.1)
            continue
        user = random.choice(USERS)
        with ledger.lock:
            if (message_id, user) in ledger.answered:
                continue
        text = random.choice(["Yes", "No"])
        if rig.poll(user, answers=["%s=%s" % (message_id, text)], timeout_ms=2000) is not None:
            with ledger.lock:
                ledger.answered[(message_id, user)] = text


def queue_contents(path):
    """The message IDs in the queue file and their answers, or None when it
    does not read."""
    if not os.path.exists(path):
        return {}
    try:
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
        messages = {}
        stored = list((state.get("MessageMap") or {}).values()) + list(state.get("FutureMessages") or [])
        for entry in stored:
            event = entry["Event"]
            message_id = (event.get("Parameters") or {}).get("id")
            if message_id:
                messages[message_id] = event.get("Replies") or {}
        return messages
    except (ValueError, KeyError, TypeError, AttributeError):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win-build", required=True)
    parser.add_argument("--poll", required=True, help="the native brivel-poll")
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    rig = Rig(args.win_build, args.poll, args.wine, args.prefix, args.work)
    ledger = Ledger()
    kills = unreadable = 0
    lost, came_back, answers_lost = set(), set(), set()
    failure = None
    try:
        rig.start_agent()
        rig.start_plugin()
        for round_number in range(1, args.rounds + 1):
            stop = threading.Event()
            workers = [threading.Thread(target=sender, args=(rig, ledger, stop)) for _ in range(SENDERS)]
            workers += [threading.Thread(target=withdrawer, args=(rig, ledger, stop)),
                        threading.Thread(target=answerer, args=(rig, ledger, stop))]
            for worker in workers:
                worker.start()
            time.sleep(random.uniform(*KILL_AFTER_S))
            os.kill(rig.plugin_process.pid, signal.SIGKILL)
            rig.plugin_process.wait()
            kills += 1
            stop.set()
            for worker in workers:
                worker.join()

            contents = queue_contents(rig.queue_file)
            if contents is None:
                unreadable += 1
                os.replace(rig.queue_file, "%s.unreadable-%d" % (rig.queue_file, round_number))
                contents = {}
            with ledger.lock:
                missing = (ledger.acked - ledger.withdrawing) - contents.keys()
                back = ledger.withdrawn & contents.keys()
            if missing - lost or back - came_back:
                print("round %d: lost %s, came back %s" % (round_number, sorted(missing - lost),
                                                           sorted(back - came_back)))
            lost |= missing
            came_back |= back
            # Answers that reached the agent core were recorded first.
            for event in rig.recorded_events("MessageRC"):
                parameters = event.get("Parameters") or {}
                pair = (parameters.get("MessageId"), parameters.get("UserName"))
                replies = contents.get(pair[0])
                if replies is not None and pair[1] not in replies and pair not in answers_lost:
                    answers_lost.add(pair)
                    print("round %d: the answer of %s to %s reached the agent core but is not kept" %
                          (round_number, pair[1], pair[0]))

            log_before = len(read(rig.log))
            rig.start_plugin()
            if any(e in read(rig.log)[log_before:] for e in QUEUE_ERRORS):
                unreadable += 1
                print("round %d: the restarted service could not read the queue file" % round_number)
    except Exception as error:  # a failure to start is reported with the figures
        failure = error
    finally:
        rig.end()

    recorded = {((e.get("Parameters") or {}).get("MessageId"), (e.get("Parameters") or {}).get("UserName"))
                for e in rig.recorded_events("MessageRC")}
    in_flight = sum(1 for pair in ledger.answered if pair not in recorded)
    losses, returns, answer_losses = len(lost), len(came_back), len(answers_lost)
    print("kills %d, acknowledged messages %d of %d sent, withdrawn %d, answers acknowledged %d "
          "(%d still on their way to the agent core at a kill, not counted), losses %d, answer losses %d, "
          "returns %d, unreadable files %d" %
          (kills, len(ledger.acked), ledger.sent_messages, len(ledger.withdrawn), len(ledger.answered), in_flight,
           losses, answer_losses, returns, unreadable))
    if failure is not None:
        print("crash-queue: %s" % failure, file=sys.stderr)
        return 1
    return 0 if losses == returns == unreadable == answer_losses == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
