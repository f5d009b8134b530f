#!/usr/bin/env bash
# What the BPM box shows while the program follows a jittery MIDI clock: the release program on
# a screen (Xvfb) and a dummy JACK server of its own, "Follow MIDI Clock" on with
# `jack_midi_clock -b BPM -J JITTER` as its input, the box read through the accessibility bus
# every 50 ms for SECONDS, and the clock's pulses recorded beside it. Prints the box's range over
# 30-s windows and how far the pulses wandered from a straight line; with --publish, appends
# that to docs/bench/follow-jitter.md.
#
#   bench/follow_jitter.sh                       # 120 BPM, -J 10, 90 s
#   bench/follow_jitter.sh --bpm 97 --jitter 20 --seconds 120
#
# Needs the release program (tools/run.sh builds it; or --program PATH) and the packages of
# tools/packages.txt (jackd2, jack-midi-clock, xvfb, dbus-x11, at-spi2-core, python3-pyatspi).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$root/build/release/app/miditronkel"
bpm=120
jitter=10
seconds=90
publish=0
while (($#)); do
    case "$1" in
    --bpm) bpm="$2"; shift 2 ;;
    --jitter) jitter="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --publish) publish=1; shift ;;
    *) echo "usage: $0 [--bpm N] [--jitter PERCENT] [--seconds N] [--program PATH] [--publish]" >&2; exit 2 ;;
    esac
done
[[ -x $program ]] || { echo "follow_jitter: no program at $program (tools/run.sh builds it)" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if [[ -n ${DBUS_SESSION_BUS_PID-} ]]; then
        kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
until_ok() { # what command...
    local what="$1" tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        if ((++tries > 600)); then
            echo "follow_jitter: $what" >&2
            exit 1
        fi
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_ok "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
eval "$(dbus-launch --sh-syntax)"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
export JACK_DEFAULT_SERVER="miditronkel-jitter-$$" JACK_NO_START_SERVER=1
jackd -r -p 64 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
until_ok "jackd did not start: $(cat "$work/jackd.log")" jack_lsp
jack_midi_clock -b "$bpm" -J "$jitter" >"$work/clock.log" 2>&1 &
pids+=($!)
until_ok "jack_midi_clock's port did not come" bash -c 'jack_lsp | grep -qx jack_midi_clock:mclk_out'
jack_midi_dump -a pulses >"$work/pulses.txt" 2>&1 &
pids+=($!)
until_ok "the pulse recorder's port did not come" bash -c 'jack_lsp | grep -qx pulses:input'
jack_connect jack_midi_clock:mclk_out pulses:input

# The program's settings: following the clock, whose port is its MIDI input.
mkdir -p "$work/config/MidiTronkel" "$work/runtime"
chmod 700 "$work/runtime"
printf '%s\r\n' "Windows Registry Editor Version 5.00" "" \
    '[HKEY_LOCAL_MACHINE\Software\Ferrowick\MidiTronkel\1.0\Settings]' \
    '"FollowMidiClock"=dword:00000001' '"MidiInput"="jack_midi_clock:mclk_out"' "" \
    >"$work/config/MidiTronkel/HKEY_LOCAL_MACHINE.reg"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
until_ok "the program did not connect to the clock" \
    bash -c 'jack_lsp -c jack_midi_clock:mclk_out | grep -q "^ *MidiTronkel:"'

echo play | jack_transport >/dev/null
/usr/bin/python3 - "$root/tests/app" "$program_pid" "$seconds" "$work/box.txt" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[1])
import accessibility
top = accessibility.window(accessibility.application(int(sys.argv[2])))
box = accessibility.find(top, "text", "Tempo (BPM)").queryText()
seconds = float(sys.argv[3])
with open(sys.argv[4], "w") as out:
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        out.write("%.3f %s\n" % (time.monotonic() - start, box.getText(0, -1)))
        time.sleep(0.05)
PY
echo stop | jack_transport >/dev/null

/usr/bin/python3 - "$work/box.txt" "$work/pulses.txt" "$bpm" "$jitter" "$seconds" "$publish" \
    "$root/docs/bench/follow-jitter.md" <<'PY'
import sys, time
box_file, pulse_file, bpm, jitter, seconds, publish, doc = sys.argv[1:]
bpm = float(bpm)
rows = [(float(t), float(v)) for t, v in (l.split() for l in open(box_file)) if v]
pulses = [int(l.split(":")[0]) for l in open(pulse_file) if l.strip().endswith("f8")]
line = 48000 * 60 / (bpm * 24)
wander = [(f - pulses[0] - i * line) / 48 for i, f in enumerate(pulses)]
end = rows[-1][0]
lines = ["`bench/follow_jitter.sh --bpm %g --jitter %s --seconds %s`, %s: %d readings of the box, "
         "%d pulses; the pulses wandered %+.1f .. %+.1f ms from a straight line." % (
             bpm, jitter, seconds, time.strftime("%Y-%m-%d %H:%M", time.gmtime()), len(rows),
             len(pulses), min(wander), max(wander)), ""]
lines += ["| s after Start | box shows | off the clock's tempo |", "|---|---|---|"]
for lo in range(0, int(end) - 29, 15):
    values = [v for t, v in rows if lo <= t < lo + 30]
    lines.append("| %d-%d | %.1f .. %.1f | %+.1f .. %+.1f |" % (
        lo, lo + 30, min(values), max(values), min(values) - bpm, max(values) - bpm))
print("\n".join(lines))
if publish == "1":
    with open(doc, "a") as out:
        out.write("\n" + "\n".join(lines) + "\n")
PY
