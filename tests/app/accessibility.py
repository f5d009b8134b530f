#!/usr/bin/python3
"""The program's window as a screen reader sees it: through the desktop's accessibility bus
(AT-SPI, read with pyatspi), never through the program's own code.

Usage (from accessibility_test.sh, with DBUS_SESSION_BUS_ADDRESS of a bus with the
accessibility bus launcher on it):
  accessibility.py PID dump            the window's tree, one object a line
  accessibility.py PID names           every control named, the named ones as the table says
  accessibility.py PID play DUMP_FILE  tick step 1, choose the receiver, press Play, hear notes in
                                       DUMP_FILE (jack_midi_dump's output), press Stop
Exits 1 with the failures on standard error.
"""

import re
import sys
import time

import pyatspi
from gi.repository import GLib

# Bounds how long a failing run waits for a condition; a passing one waits only for it.
LIMIT_S = 20.0

failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message, file=sys.stderr)


def wait_for(condition, what, limit=LIMIT_S):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SystemExit("FAILED: gave up waiting for " + what)
        time.sleep(0.05)


def application(pid):
    def found():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except Exception:  # an application leaving the bus while it is read
                continue
        return None

    return wait_for(found, "process %d on the accessibility bus" % pid)


def window(app):
    return wait_for(
        lambda: next((w for w in app if w is not None and w.name == "MidiTronkel"), None),
        "the window MidiTronkel")


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def walk(obj, depth=0):
    """Every object below obj, depth first, with its depth; a combo box's list is not entered
    (its rows are the box's items, named by their text)."""
    for child in obj:
        if child is None:
            continue
        yield child, depth
        if child.getRoleName() != "combo box":
            yield from walk(child, depth + 1)


def actions(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def spoken_name(obj):
    """What a screen reader says the object is: the label it is labelled by, or its name (a combo
    box's name is its chosen item)."""
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
            return relation.getTarget(0).name
    return obj.name


def describe(obj):
    states = obj.getState()
    marks = [s for s, state in (("focusable", pyatspi.STATE_FOCUSABLE),
                                ("focused", pyatspi.STATE_FOCUSED),
                                ("checked", pyatspi.STATE_CHECKED))
             if states.contains(state)]
    line = "%s %r" % (obj.getRoleName(), obj.name)
    label = spoken_name(obj)
    if label != obj.name:
        line += " label=%r" % label
    if obj.description:
        line += " description=%r" % obj.description
    names = actions(obj)
    if names:
        line += " actions=" + ",".join(names)
    if marks:
        line += " [" + ",".join(marks) + "]"
    return line


def dump(top):
    print(describe(top))
    for obj, depth in walk(top):
        if showing(obj):
            print("  " * (depth + 1) + describe(obj))


def find(top, role, name):
    matches = [o for o, _ in walk(top) if o.getRoleName() == role and spoken_name(o) == name]
    if len(matches) != 1:
        raise SystemExit("FAILED: %d objects are a %s named %r" % (len(matches), role, name))
    return matches[0]


# What a screen reader user hears each control called, by role.
STEP_BOXES = ("note", "octave", "accidental", "velocity", "duration")
NAMED = [("push button", "Play"), ("push button", "Stop"), ("push button", "Close"),
         ("push button", "Help"), ("push button", "Donate"), ("push button", "Tap tempo"),
         ("spin button", "Tempo (BPM)"), ("text", "Tempo (BPM)"), ("combo box", "Measure"),
         ("combo box", "MIDI device"), ("image", "MidiTronkel")]
# The pattern buttons on the title bar, the first one selected.
NAMED.append(("push button", "Pattern 1, selected"))
NAMED.extend(("push button", "Pattern %d" % slot) for slot in range(2, 9))
for step in range(1, 17):
    NAMED.append(("check box", "Step %d" % step))
    NAMED.append(("image", "Step %d light" % step))
    NAMED.extend(("combo box", "Step %d %s" % (step, box)) for box in STEP_BOXES)
# Containers that group controls and are named by them.
CONTAINERS = {"filler", "panel"}


def check_names(top):
    seen = {}
    unnamed = []
    for obj, _ in walk(top):
        if not showing(obj):
            continue
        role = obj.getRoleName()
        spoken = spoken_name(obj)
        seen[(role, spoken)] = seen.get((role, spoken), 0) + 1
        if not spoken and role not in CONTAINERS:
            unnamed.append(describe(obj))
        if role in CONTAINERS and (obj.getState().contains(pyatspi.STATE_FOCUSABLE) or
                                   actions(obj)):
            fail("a control is an anonymous %s: %s" % (role, describe(obj)))
    for line in unnamed:
        fail("a control without a name: " + line)
    for role, name in NAMED:
        if seen.get((role, name), 0) != 1:
            fail("%d objects are a %s named %r" % (seen.get((role, name), 0), role, name))
    for name in ("Play", "Stop", "Close", "Help", "Donate", "Tap tempo", "Pattern 2"):
        if "Press" not in actions(find(top, "push button", name)):
            fail("%s has no press action: %s" % (name, actions(find(top, "push button", name))))
    if "Toggle" not in actions(find(top, "check box", "Step 1")):
        fail("Step 1 has no toggle action")
    print("names: %d named controls as listed, %d unnamed" % (len(NAMED), len(unnamed)))


def do(obj, name):
    action = obj.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            if not action.doAction(i):
                raise SystemExit("FAILED: %s refused %s" % (obj.name, name))
            return
    raise SystemExit("FAILED: %s has no action %s: %s" % (obj.name, name, actions(obj)))


def messages(dump_file, status):
    """The channel messages of one status (0x90, 0x80) jack_midi_dump has printed so far."""
    with open(dump_file, encoding="utf-8", errors="replace") as text:
        return [line for line in text if re.search(r"\b%x\b" % status, line.lower())]


def playing_steps(boxes):
    """The steps whose check box says it is playing, read afresh: the description changes with
    no event (34 a second at 512 BPM would be a stream), so a cached one may be old."""
    playing = []
    for box in boxes:
        box.clearCache()
        if box.description == "playing":
            playing.append(box.name)
    return playing


def selected(combo):
    """The combo box's chosen item: its name, as screen readers read it."""
    return combo.name


def run_until(condition, what, limit=LIMIT_S):
    """Runs the bus's event loop (so listeners hear what comes) until condition holds."""
    deadline = time.monotonic() + limit
    result = {}

    def poll():
        value = condition()
        if value or time.monotonic() > deadline:
            result["value"] = value
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(50, poll)
    pyatspi.Registry.start()
    if not result.get("value"):
        raise SystemExit("FAILED: gave up waiting for " + what)
    return result["value"]


def press_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def play(top, dump_file):
    focused = []  # the names of the objects announced as taking the focus, in order

    def heard(event):
        if event.type.startswith("object:state-changed:focused") and event.detail1 == 1:
            focused.append(spoken_name(event.source))

    # What a screen reader listens for besides: a combo box's new choice comes as a change of
    # its name, which the program sends only when someone listens for changed values.
    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused",
                                           "object:property-change:accessible-name",
                                           "object:property-change:accessible-value")

    step1 = find(top, "check box", "Step 1")
    do(step1, "Toggle")
    run_until(lambda: step1.getState().contains(pyatspi.STATE_CHECKED), "Step 1 checked")

    # The receiver's port, chosen from the keyboard as a screen reader user does: the box takes
    # the focus, and Down moves its choice one port at a time until it is the receiver.
    device = find(top, "combo box", "MIDI device")
    device.queryComponent().grabFocus()
    run_until(lambda: "MIDI device" in focused, "the device box announced as focused")
    ports = [row.name for row in device[0]] if device.childCount else []
    if "midi-receiver:input" not in ports:
        raise SystemExit("FAILED: the receiver's port is not in the device box: %s" % ports)
    for _ in ports:
        before = selected(device)
        if before == "midi-receiver:input":
            break
        press_key(0xFF54)  # Down
        run_until(lambda: selected(device) != before, "Down to move the device box's choice")
    if selected(device) != "midi-receiver:input":
        raise SystemExit("FAILED: Down never chose the receiver: %s" % selected(device))

    boxes = [find(top, "check box", "Step %d" % step) for step in range(1, 17)]
    if playing_steps(boxes):
        fail("before Play a step says it is playing: %s" % playing_steps(boxes))
    announced = len(focused)
    do(find(top, "push button", "Play"), "Press")
    run_until(lambda: messages(dump_file, 0x90), "a Note On at the receiver")
    run_until(lambda: messages(dump_file, 0x80), "a Note Off at the receiver")

    # Eight steps played: one at a time said "playing", and none was announced as focused.
    played = []

    def eight_steps():
        now = playing_steps(boxes)
        if len(now) > 1:
            # The boxes are read one after another, so the chase may have moved on between two
            # of them: two steps lit for real are still both lit when read again.
            again = playing_steps(boxes)
            if again == now:
                fail("more than one step said it was playing: %s" % now)
            now = again if len(again) <= 1 else []
        if now and (not played or played[-1] != now[0]):
            played.append(now[0])
        return len(played) >= 8

    run_until(eight_steps, "eight steps described as playing in turn")
    chased = [name for name in focused[announced:] if name.startswith("Step ")]
    if chased:
        fail("the chase's focus moves were announced: %s" % chased[:10])

    do(find(top, "push button", "Stop"), "Press")
    run_until(lambda: not playing_steps(boxes), "no step playing after Stop")
    # Where the chase left the keyboard is announced once, so the screen reader knows.
    run_until(lambda: len(focused) > announced, "the focus announced after Stop")
    print("play: Note On %d, Note Off %d at the receiver; steps played in turn %s; focus "
          "announced %s" % (len(messages(dump_file, 0x90)), len(messages(dump_file, 0x80)),
                            played, focused))


def main():
    pid = int(sys.argv[1])
    command = sys.argv[2]
    top = window(application(pid))
    if command == "dump":
        dump(top)
    elif command == "names":
        check_names(top)
    elif command == "play":
        play(top, sys.argv[3])
    else:
        raise SystemExit("unknown command " + command)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
