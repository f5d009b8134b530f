#!/usr/bin/env bash
# The built-in synthesizer of the Windows program heard under Wine: Wine's audio goes to a
# PulseAudio server of the test's own with a null sink, whose monitor the test records, while
# synth_play_probe plays claves through the default Windows drivers (WASAPI first, which Wine
# serves through PulseAudio) as the program plays a pattern. Every note sounds, each as its own:
# found by its onset, spaced as sent within what Wine's audio path adds (its stream runs dry now
# and then on a busy machine, which shifts what follows). How exact they are on Windows is
# untried.
# Usage: synth_audio_test.sh SYNTH_PLAY_PROBE.exe
set -euo pipefail
probe="$1"
notes=12
spacing_ms=200
work="$(mktemp -d)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $log" >&2
        tail -n 20 "$log" >&2
    done
    exit 1
}

# -n: none of the system's default modules (no sound card, no session bus), only the sink and a
# socket of its own.
socket="$work/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    -L "module-null-sink sink_name=wine_sink rate=48000 channels=2" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" >"$work/pulseaudio.log" 2>&1 &
pids+=($!)
tries=0
until pactl -s "unix:$socket" info >/dev/null 2>&1; do
    ((++tries < 200)) || fail "the PulseAudio server did not start"
    sleep 0.05
done
parec -s "unix:$socket" -d wine_sink.monitor --format=float32le --rate=48000 --channels=1 \
    --raw --latency-msec=20 >"$work/recorded.raw" 2>"$work/parec.log" &
pids+=($!)

# Wine's PulseAudio driver on (the other tests keep Wine's sound drivers off), to this server.
# A prefix of the caller's (tools/test.sh makes one for the run) or of the test's own.
if [[ -z ${WINEPREFIX-} ]]; then
    export WINEPREFIX="$work/prefix"
    mkdir -p "$WINEPREFIX"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv=d"
export PULSE_SERVER="unix:$socket"
wine "$probe" "$notes" "$spacing_ms" >"$work/probe.out" 2>"$work/probe.log" ||
    fail "the probe did not play"
driver="$(tr -d '\r' <"$work/probe.out" | awk '$1 == "driver" { print $2 }')"
[[ $driver == wasapi ]] || fail "played through \"$driver\", not WASAPI"
# The last note's ring and the way out of the server's buffers.
sleep 0.5
kill "${pids[1]}" 2>/dev/null || true
wait "${pids[1]}" 2>/dev/null || true

/usr/bin/python3 - "$work/recorded.raw" "$notes" "$spacing_ms" <<'PY' || fail "the recording"
import array, sys
samples = array.array("f")
samples.frombytes(open(sys.argv[1], "rb").read())
notes, spacing = int(sys.argv[2]), float(sys.argv[3])
rate, threshold, quiet = 48000, 0.1, 48000 * 60 // 1000
# Where notes begin: the signal above the threshold after at least 60 ms below it, taken back to
# where it first rose above a tenth of it (as the Linux tests' FindOnsets).
onsets, last = [], None
for i, value in enumerate(samples):
    if abs(value) <= threshold:
        continue
    if last is None or i - last > quiet:
        start = i
        while start > 0 and i - start < quiet and abs(samples[start - 1]) > threshold / 10:
            start -= 1
        onsets.append(start)
    last = i
gaps = [1000.0 * (b - a) / rate for a, b in zip(onsets, onsets[1:])]
print("recorded %.1f s, %d onsets, spacings %s ms" % (
    len(samples) / rate, len(onsets), " ".join("%.1f" % g for g in gaps)))
if len(onsets) != notes:
    sys.exit("%d notes sent, %d heard" % (notes, len(onsets)))
# Each note as its own: a lost note doubles a spacing, a doubled one halves it.
bad = [g for g in gaps if not 0.6 * spacing < g < 1.4 * spacing]
if bad:
    sys.exit("spacings off: %s" % bad)
PY
echo "synthesizer under Wine: $notes claves through WASAPI to a PulseAudio null sink, each heard"
