#!/usr/bin/env bash
# The program as a screen reader user meets it, through the desktop's accessibility bus (AT-SPI)
# on an Xvfb, a D-Bus session and an accessibility bus of the test's own: every control has a
# name, the named ones as listed, and with no mouse a user ticks a step, chooses the MIDI device,
# presses Play and Stop, and a JACK receiver (jack_midi_dump on a JACK server of the test's own)
# hears the notes. Anything missing (a bus, JACK, pyatspi) fails the test.
# Usage: accessibility_test.sh PROGRAM WINDOW_CLASS [TREE_FILE]
#   TREE_FILE: where to keep the window's tree as the bus shows it.
set -euo pipefail
x11_program="$1"
class="$2"
tree="${3-}"
here="$(dirname "${BASH_SOURCE[0]}")"
work="$(mktemp -d)"
# pyatspi is the system's; a python3 earlier on PATH would not have it.
python=/usr/bin/python3

receiver=""
jack_server=""
bus_launcher=""
# A process's children and theirs: the accessibility bus and its registry, which the launcher
# started and which outlive it.
descendants() { # pid
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null || true); do
        echo "$child"
        descendants "$child"
    done
}
cleanup() {
    x11_stop
    local launched=""
    if [[ -n $bus_launcher ]]; then
        launched="$(descendants "$bus_launcher")"
    fi
    # shellcheck disable=SC2086 # one process id a word
    for pid in "$receiver" "$jack_server" "$bus_launcher" $launched; do
        if [[ -n $pid ]]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [[ -n ${DBUS_SESSION_BUS_PID-} ]]; then
        kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/x11.sh"

# Waits until the command succeeds, at most 30 s.
until_ok() { # what command...
    local what="$1" tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        if ((++tries > 600)); then
            echo "FAILED: $what" >&2
            return 1
        fi
        sleep 0.05
    done
}

for tool in dbus-launch jackd jack_lsp jack_midi_dump; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed" >&2; exit 1; }
done
[[ -x /usr/libexec/at-spi-bus-launcher ]] ||
    { echo "FAILED: /usr/libexec/at-spi-bus-launcher is missing (at-spi2-core)" >&2; exit 1; }
"$python" -c 'import pyatspi' || { echo "FAILED: no pyatspi (python3-pyatspi)" >&2; exit 1; }

x11_start
# A session bus and, on it, the accessibility bus, as a desktop session has them.
eval "$(dbus-launch --sh-syntax)"
# Its socket goes into the runtime folder, so that it is the test's own.
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" /usr/libexec/at-spi-bus-launcher --launch-immediately \
    >"$work/at-spi.log" 2>&1 &
bus_launcher=$!
until_ok "the accessibility bus did not start: $(cat "$work/at-spi.log")" \
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress

# JACK servers of the tests take turns (tests/support/JackTestServer.cpp), under one name.
exec 9>/tmp/miditronkel-jack-test.lock
flock -w 300 9 || { echo "FAILED: another test's JACK server stayed up" >&2; exit 1; }
JACK_DEFAULT_SERVER="miditronkel-test-$(id -u)"
export JACK_DEFAULT_SERVER JACK_NO_START_SERVER=1
jackd -r -p 64 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jack_server=$!
until_ok "jackd did not start: $(cat "$work/jackd.log")" jack_lsp
jack_midi_dump midi-receiver >"$work/notes.txt" 2>&1 &
receiver=$!
until_ok "the receiver's port did not come" bash -c 'jack_lsp | grep -qx "midi-receiver:input"'

x11_run_program QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "JACK_DEFAULT_SERVER=$JACK_DEFAULT_SERVER" --
window="$(x11_window "$class")"
# The keyboard goes to the window, as a desktop's window manager gives it to a new window.
xdotool windowfocus --sync "$window"
if [[ -n $tree ]]; then
    "$python" "$here/accessibility.py" "$x11_pid" dump >"$tree"
fi
"$python" "$here/accessibility.py" "$x11_pid" names || x11_fail "controls without their names"
"$python" "$here/accessibility.py" "$x11_pid" play "$work/notes.txt" ||
    x11_fail "played through the accessibility bus: the receiver heard $(cat "$work/notes.txt")"
x11_end_program

if ((x11_failures > 0)); then
    echo "the program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
