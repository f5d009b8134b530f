#!/usr/bin/env bash
# The timing benchmark: the program as a musician hears it. Builds the release binaries, starts a
# headless screen (Xvfb), a JACK server on the dummy driver (48 kHz, 256 frames) and, for every
# run, a receiver that stamps each message with its true frame; plays all sixteen steps at each
# tempo; measures once how long a new JACK connection takes to go live and what RtMidi's JACK
# client costs; prints a table with every target against its figure and writes
# docs/bench/timing.json (the figures of every run), docs/bench/table.md and docs/timing.png, and
# puts the table into docs/benchmark.md. The raw runs (each note) stay in
# build/release/bench-raw.
#
#   tools/bench.sh                 # 90, 240 and 512 BPM, 20 s each, 3 runs each
#   tools/bench.sh --quick         # 512 BPM, 5 s, one run: for trying out a change
#   tools/bench.sh --seconds 30 --runs 5 --bpm "512"
#   tools/bench.sh --no-build --no-publish   # the binaries as built, results only printed
#   tools/bench.sh --synth         # the built-in synthesizer instead: its notes' onsets at its
#                                  # JACK output, and at a PulseAudio null sink's monitor recorded
#                                  # with parec (50 ms notes on every fourth step, played by the
#                                  # benchmark on GM's woodblock, dry, so that each onset stands out
#                                  # of the last one's ringing even at 512 BPM: the program's piano
#                                  # rings into the next note there); and once per output a run
#                                  # whose idle stretches outlast the stream's idling threshold
#                                  # and tail: what idling costs then, and the first note after Play
#                                  # when the stream has stood still; into docs/bench/synth/
#   tools/bench.sh --synth --outputs "jack"   # only these of the synthesizer's outputs
#   tools/bench.sh --clock         # "Send MIDI Clock" on: every pulse's and every note's frame
#                                  # against its line from Start, at 10, 90, 240 and 512 BPM,
#                                  # 60 s each, one run each, and once more at the fastest tempo
#                                  # without clock for its CPU; writes docs/bench/clock.json,
#                                  # docs/bench/clock.md and docs/clock.png
#   tools/bench.sh --clock --seconds 10 --bpm "90 512"   # shorter
#   tools/bench.sh --groove        # the groove beside the straight pattern: at 120 and 512 BPM,
#                                  # 20 s each, the straight pattern, swing 66 %, then swing 66 %
#                                  # with every step a ratchet of 2 (chosen in the window's menus);
#                                  # every Note
#                                  # On's frame against its line from the first, and the CPU while
#                                  # playing of both; docs/bench/groove.json and groove.md
#   tools/bench.sh --binaries DIR  # timing_bench and stamping_receiver from DIR (another build)
#   tools/bench.sh --out DIR       # results (JSON, table, picture) into DIR, docs/ untouched
#   tools/bench.sh --transport     # the program following JACK's transport instead: jack_transport
#                                  # leads at tempo 90, then 120, then another client relocates;
#                                  # each Note On's frame against its sixteenth's, into
#                                  # docs/bench/transport.json (--seconds per stretch, default 20)
#   tools/bench.sh --follow-clock  # the program following jack_midi_clock ("Follow MIDI Clock"),
#                                  # at 97 and 300 BPM, 60 s each: each Note On's frame against
#                                  # its sixth pulse's, the tempo shown, Start and Stop, into
#                                  # docs/bench/follow.json and docs/bench/follow.md
#   tools/bench.sh --follow-clock --seconds 10 --bpm "120"   # shorter
#   tools/bench.sh --wine-ticks    # the tick timer alone (bench/tick_bench, the window on the
#                                  # screen) as the Linux program and as the Windows program
#                                  # under Wine, in turn on the same Xvfb, each with the system's
#                                  # wake-up and with Qt's precise timer: each tick's lateness
#                                  # against its grid, at 512 and 90 BPM, 10 s each, 3 runs each;
#                                  # into docs/bench/wine-ticks.md (needs Qt for Windows,
#                                  # tools/windows-qt.sh)
#   tools/bench.sh --memory        # resident memory and idle CPU beside a peer's, one sitting:
#                                  # the peer (qmidiarp, a Qt JACK MIDI arpeggiator) started on
#                                  # the same screen and server; then the program at start and
#                                  # idle without the synthesizer, with the synthesizer chosen
#                                  # (playing into JACK), and through a run at 512 BPM into a
#                                  # JACK receiver with "Send MIDI Clock" on (--seconds, default
#                                  # 600); its idle CPU with and without the JACK device open
#                                  # beside RtMidi's bare client; into docs/bench/memory.json and
#                                  # docs/bench/memory.md
#   tools/bench.sh --link          # the program in an Ableton Link session with LinkHut, inside a
#                                  # network namespace of its own (unshare -n, only loopback up):
#                                  # each beat of ours against LinkHut's click, 60 s at 120 BPM in
#                                  # 4/4 and 3/4, and in 4/4 into a receiver reporting 10 ms
#                                  # of playback latency; docs/bench/link.json and docs/link.png
#   tools/bench.sh --set           # the set of patterns at 512 BPM into the stamping receiver:
#                                  # pattern 2 clicked in the middle of a measure of pattern 1
#                                  # (its first step against the line of the steps before it, no
#                                  # step lost, every note's length), then the chain 1 1 2 3 for
#                                  # 60 s (every measure's pattern, every Note On with its Note
#                                  # Off); into docs/bench/set.json
#   tools/bench.sh --realtime      # the server (and the clients' JACK threads) scheduled in real
#                                  # time, where allowed: a busy machine then disturbs the
#                                  # server's cycle less than the program under test
#
# The machine is shared: figures of one run compare with each other (the probe beside the
# program), not with another day's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Link sends to every network interface that is up: with --link the whole benchmark (its screen,
# its JACK server, the program and LinkHut) runs in a network namespace of its own with only
# loopback, never in the machine's.
if [[ " $* " == *" --link "* && -z "${MIDITRONKEL_LINK_NAMESPACE:-}" ]]; then
    # As a user, a user namespace of its own holds the network namespace (no sudo needed).
    namespace=(-n)
    [[ $(id -u) == 0 ]] || namespace=(-r -n)
    exec unshare "${namespace[@]}" env MIDITRONKEL_LINK_NAMESPACE=1 \
        sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

seconds=20
runs=3
tempos="90 240 512"
idle=5
idle_given=0
publish=1
build_first=1
server_mode=-r
synth=0
clock=0
transport=0
follow=0
wine_ticks=0
memory=0
link=0
groove=0
set_run=0
binaries=""
out_dir=""
outputs="jack pulseaudio"
# Longer than the synthesizer's tail (3 s) and idling threshold (2 s) together, with the last four
# seconds (the settled part) on top, and long enough for a first note after a long silence.
paused_idle=20
# The first Play after start-up: this long after the window showed.
fresh_idle=3
# The synthesizer's left audio port on JACK (a build of another day may name it otherwise:
# MIDITRONKEL_SYNTH_PORT).
synth_port="${MIDITRONKEL_SYNTH_PORT:-MidiTronkel:left}"
# The GM program the benchmark plays the synthesizer with: the woodblock, short and dry.
synth_program=115
while (($#)); do
    case "$1" in
        --quick) seconds=5; runs=1; tempos="512"; idle=3; publish=0 ;;
        --seconds) seconds="$2"; shift ;;
        --runs) runs="$2"; shift ;;
        --bpm) tempos="$2"; shift ;;
        --idle) idle="$2"; idle_given=1; shift ;;
        --no-publish) publish=0 ;;
        --no-build) build_first=0 ;;
        --realtime) server_mode=-R ;;
        --synth) synth=1 ;;
        --outputs) outputs="$2"; shift ;;
        --clock) clock=1; seconds=60; runs=1; tempos="10 90 240 512" ;;
        --transport) transport=1 ;;
        --follow-clock) follow=1; seconds=60; runs=1; tempos="97 300" ;;
        --wine-ticks) wine_ticks=1; seconds=10; tempos="512 90" ;;
        --memory) memory=1; seconds=600; tempos="512" ;;
        --link) link=1; seconds=60; tempos="120" ;;
        --groove) groove=1; seconds=20; runs=1; tempos="120 512" ;;
        --set) set_run=1; seconds=60; tempos="512" ;;
        --binaries) binaries="$2"; build_first=0; shift ;;
        --out) out_dir="$2"; publish=0; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

build="$root/build/release"
bin="$build/bench"
[[ -n "$binaries" ]] && bin="$binaries"
windows_build="$root/build/windows-qt"
if ((build_first && wine_ticks)); then
    "$root/tools/deps.sh"
    if ! qt="$("$root/tools/windows-qt.sh" --installed)"; then
        echo "No Qt for Windows yet: tools/windows-qt.sh makes it" >&2
        exit 1
    fi
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIDITRONKEL_TESTS=OFF \
        >/dev/null
    cmake --build "$build" --target tick_bench
    # The Windows program's own build folder (tools/windows-program.sh), with the benchmark on.
    cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DMIDITRONKEL_BENCH=ON -DMIDITRONKEL_WERROR=ON >/dev/null
    cmake --build "$windows_build" --target tick_bench
elif ((build_first)); then
    "$root/tools/deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIDITRONKEL_TESTS=OFF \
        >/dev/null
    cmake --build "$build" --target timing_bench stamping_receiver rtmidi_sender jack_open_times \
        transport_bench follow_bench link_bench set_bench
fi
((synth)) || outputs="midi"
# The synthesizer's stream stands still a few seconds after its last sound has rung out: the
# settled part of each idle stretch (its last four seconds) should begin after that.
((synth && !idle_given)) && idle=8

work="$(mktemp -d /tmp/miditronkel-bench-XXXXXX)"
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

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A screen of our own; Xvfb picks a free display number and tells it through a file descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.05
done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

if ((wine_ticks)); then
    # A Wine prefix of the run's own, with one wineserver for all of its programs.
    export WINEPREFIX="$work/wine"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv=d"
    mkdir -p "$WINEPREFIX"
    wineserver -p30
    wineboot -i >/dev/null 2>&1
    load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
    : >"$work/ticks.md"
    for run in $(seq "$runs"); do
        for timer in wakeup qtimer; do
            option=()
            [[ $timer == qtimer ]] && option=(--qtimer)
            "$build/bench/tick_bench" --seconds "$seconds" --bpm "$tempos" "${option[@]}" \
                --label "Linux $run" | grep '^| Linux' >>"$work/ticks.md"
            WINEQT_QPA_PLATFORM=windows "$windows_build/wine-run.sh" \
                "$windows_build/bench/tick_bench.exe" --seconds "$seconds" --bpm "$tempos" \
                "${option[@]}" --label "Wine $run" | tr -d '\r' | grep '^| Wine' >>"$work/ticks.md"
        done
    done
    wineserver -k || true
    out="$root/docs/bench"
    ((publish)) || out="${out_dir:-$work/out}"
    mkdir -p "$out"
    {
        echo "# The tick timer as the Linux program and under Wine"
        echo
        echo "\`tools/bench.sh --wine-ticks\`, $(date -u +%F), $(wine --version), Xvfb, the window"
        echo "shown and repainted every tick; $(nproc) cores, load $load_start at the start and"
        echo "$(cut -d' ' -f1-3 /proc/loadavg) at the end; ${seconds} s a tempo, the programs in"
        echo "turn. Lateness: each tick against its deadline on the grid (the system's wake-up names"
        echo "it; for Qt's timer the start plus whole intervals, the nearest, so a negative figure is"
        echo "a tick that came early). Wine's timers are Linux's: this bounds the Windows program's"
        echo "own overhead under Wine, not the timing on Windows, which is untried."
        echo
        echo "| run | BPM | timer | ms | ticks | mean ms | sd ms | p99 ms | worst ms | late p50 ms | late p99 ms | late max ms | engine us | max us | sent |"
        echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
        sort -t'|' -k3,3nr -k4,4 -k2,2 "$work/ticks.md"
    } >"$out/wine-ticks.md"
    cat "$out/wine-ticks.md"
    echo "Wrote $out/wine-ticks.md"
    exit 0
fi

# The JACK server, under a name of its own so that no other server is disturbed.
export JACK_DEFAULT_SERVER="miditronkel-bench-$$"
export JACK_NO_START_SERVER=1
jackd "$server_mode" -p 64 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 \
    >"$work/jackd.log" 2>&1 &
pids+=($!)
until jack_lsp >/dev/null 2>&1; do sleep 0.05; done

xruns() { grep -ciE 'xrun|was not finished' "$work/jackd.log" || true; }

if ((set_run)); then
    before=$(xruns)
    "$bin/stamping_receiver" bench-receiver >"$work/recv-set.txt" 2>"$work/recv-set.log" &
    receiver=$!
    until jack_lsp 2>/dev/null | grep -q '^bench-receiver:in$'; do sleep 0.05; done
    mkdir -m 700 "$work/set-config"
    XDG_CONFIG_HOME="$work/set-config" "$bin/set_bench" --bpm "${tempos%% *}" \
        --seconds "$seconds" --chain "1 1 2 3" --out "$work/set.json"
    kill -INT "$receiver"
    wait "$receiver" || true
    out="$root/docs/bench"
    ((publish)) || out="${out_dir:-$work/out}"
    mkdir -p "$out"
    /usr/bin/python3 "$root/bench/set_report.py" "$work/set.json" "$work/recv-set.txt" \
        >"$work/set-report.json"
    /usr/bin/python3 - "$work/set-report.json" "$out/set.json" "$(($(xruns) - before))" \
        "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end" <<'PY'
import json, sys, datetime
report = json.load(open(sys.argv[1]))
report["server_xruns"] = int(sys.argv[3])
report["machine"] = sys.argv[4]
report["date"] = datetime.date.today().isoformat()
json.dump(report, open(sys.argv[2], "w"), indent=2)
print(json.dumps(report, indent=2))
PY
    echo "Wrote $out/set.json"
    exit 0
fi

if ((follow)); then
    before=$(xruns)
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    QT_QPA_PLATFORM=offscreen "$bin/follow_bench" --seconds "$seconds" --bpm "$tempos" \
        --machine "$(nproc) cores, load $load at the start" --out "$work/follow.json"
    out="$root/docs/bench"
    ((publish)) || out="${out_dir:-$work/out}"
    mkdir -p "$out"
    /usr/bin/python3 - "$work/follow.json" "$out" "$(($(xruns) - before))" \
        "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys, datetime
figures = json.load(open(sys.argv[1]))
figures["xruns"] = int(sys.argv[3])
figures["load_at_end"] = sys.argv[4]
figures["date"] = datetime.date.today().isoformat()
figures["server"] = "jackd dummy 48 kHz/256"
json.dump(figures, open(sys.argv[2] + "/follow.json", "w"), indent=2)
lines = [
    "# Following jack_midi_clock",
    "",
    "`tools/bench.sh --follow-clock`, %s, %s; %s; server overruns in the whole run: %d; load at "
    "the end %s." % (figures["date"], figures["server"], figures["machine"], figures["xruns"],
                     figures["load_at_end"]),
    "",
    "Each Note On's frame at the receiver against the frame of its sixth pulse (pulse 6k after "
    "Start for note k); the output latency is the expected offset. Start: the first note against "
    "the first pulse plus the latency; Stop: the last Note Off against Stop's frame plus the "
    "latency; both in pulses.",
    "",
    "| BPM | s | pulses | notes (owed) | latency | offset min..max | spread | notes off it (near "
    "an overrun) | spread away from overruns | tempo shown, max error | start | stop "
    "| Note Ons after Stop | overruns | CPU |",
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
]
for r in figures["runs"]:
    if r["failure"]:
        lines.append("| %g | %d | %s |" % (r["bpm"], r["seconds"], r["failure"]))
        continue
    lines.append("| %g | %d | %d | %d (%d) | %d | %d..%d | %d | %d (%d) | %d | %.2f BPM | %+.3f "
                 "| %+.3f | %d | %d | %.2f %% |" % (
                     r["bpm"], r["seconds"], r["pulses"], r["notes"], r["steps_owed"],
                     r["latency_frames"], r["offset_min"], r["offset_max"], r["spread"],
                     r["notes_off_latency"], r["notes_off_latency_near_overrun"],
                     r["offset_max_away_from_overruns"] - r["offset_min_away_from_overruns"],
                     r["tempo_shown_max_error"], r["start_pulses"], r["stop_pulses"],
                     r["notes_after_stop"], r["overruns"], r["cpu_percent"]))
open(sys.argv[2] + "/follow.md", "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
    echo "Wrote $out/follow.json and $out/follow.md"
    exit 0
fi

if ((link)); then
    [[ "$(ip -o link show | cut -d: -f2 | tr -d ' \n')" == lo ]] ||
        { echo "Link only in a network namespace of its own" >&2; exit 2; }
    before=$(xruns)
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    QT_QPA_PLATFORM=offscreen "$bin/link_bench" --seconds "$seconds" --bpm "${tempos%% *}" \
        --out "$work/link.json"
    out="$root/docs/bench"
    png="$root/docs/link.png"
    if ((!publish)); then
        out="${out_dir:-$work/out}"
        png="$out/link.png"
    fi
    mkdir -p "$out"
    /usr/bin/python3 - "$work/link.json" "$out/link.json" "$(($(xruns) - before))" "$load" \
        "$(nproc)" "$work/link" <<'PY'
import json, sys, datetime
figures = json.load(open(sys.argv[1]))
figures["xruns"] = int(sys.argv[3])
figures["load_at_start"] = sys.argv[4]
figures["machine"] = sys.argv[5] + " cores"
figures["date"] = datetime.date.today().isoformat()
figures["server"] = "jackd dummy 48 kHz/256, LinkHut (ableton-link-utils 3.0.6) on the same server"
figures["offset"] = ("our Note On's frame at a JACK receiver minus LinkHut's nearest click onset "
                     "on its audio port, for every step on a beat; the sounds' offset adds our "
                     "port's playback latency (the receiver's, 0 or 10 ms) and takes LinkHut's")
json.dump(figures, open(sys.argv[2], "w"), indent=2)
for n, r in enumerate(figures["runs"]):
    with open("%s-%d.dat" % (sys.argv[6], n), "w") as f:
        for t, o in zip(r["times_s"], r["offsets_ms"]):
            f.write("%f %f\n" % (t, o))
    print("%d/4 at %g BPM, %d s: %d beats, offset %.3f .. %.3f ms (mean %.3f), spread %.3f ms; "
          "playback latency ours %.3f ms, LinkHut's %.3f ms: sounds %.3f ms apart"
          % (r["measure"], r["bpm"], r["seconds"], r["beats"], r["offset_min_ms"],
             r["offset_max_ms"], r["offset_mean_ms"], r["spread_ms"],
             r["our_playback_latency_ms"], r["hut_playback_latency_ms"],
             r["sound_offset_mean_ms"]))
PY
    {
        echo "set terminal pngcairo size 1000,400 font 'DejaVu Sans,10'"
        echo "set output '$png'"
        echo "set title \"Our beats against LinkHut's clicks, 120 BPM (JACK dummy 48 kHz/256)\""
        echo "set xlabel 'seconds'; set ylabel 'offset (ms)'; set grid; set key outside below"
        echo "plot '$work/link-0.dat' with points pt 7 ps 0.5 title '4/4', \\"
        echo "     '$work/link-1.dat' with points pt 6 ps 0.5 title '3/4', \\"
        echo "     '$work/link-2.dat' with points pt 5 ps 0.5 title '4/4 into 10 ms playback latency'"
    } >"$work/link.gp"
    gnuplot "$work/link.gp"
    echo "jackd: $(xruns) xrun lines in the log; wrote $out/link.json and $png"
    exit 0
fi

if ((transport)); then
    before=$(xruns)
    QT_QPA_PLATFORM=offscreen "$bin/transport_bench" --seconds "$seconds" \
        --out "$work/transport.json"
    out="$root/docs/bench"
    ((publish)) || out="${out_dir:-$work/out}"
    mkdir -p "$out"
    # The machine and the server's overruns beside the figures.
    /usr/bin/python3 - "$work/transport.json" "$out/transport.json" "$(($(xruns) - before))" \
        "$(cut -d' ' -f1-3 /proc/loadavg)" "$server_mode" <<'PY'
import json, sys, datetime
figures = json.load(open(sys.argv[1]))
figures["xruns"] = int(sys.argv[3])
figures["load"] = sys.argv[4]
figures["date"] = datetime.date.today().isoformat()
figures["server"] = "jackd " + sys.argv[5] + " dummy 48 kHz/256"
json.dump(figures, open(sys.argv[2], "w"), indent=2)
PY
    echo "Wrote $out/transport.json"
    exit 0
fi

# A PulseAudio server of the benchmark's own with a null sink, for the synthesizer's PulseAudio
# runs: no sound card needed, and parec records what the sink plays from its monitor.
pulse_dir="$work/pulse"
start_pulse() {
    mkdir -p "$pulse_dir"
    HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir" PULSE_RUNTIME_PATH="$pulse_dir/run" \
        XDG_CONFIG_HOME="$pulse_dir" XDG_STATE_HOME="$pulse_dir" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
        -L "module-null-sink sink_name=bench rate=48000 channels=2" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native" \
        >"$work/pulseaudio.log" 2>&1 &
    pids+=($!)
    until pactl -s "unix:$pulse_dir/native" info >/dev/null 2>&1; do sleep 0.05; done
}
monotonic_raw_us() {
    /usr/bin/python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000)'
}

# One run: the program plays `seconds` at `bpm` into the output under test; its figures and
# what the output received go to the folder `dir`.
bench_run() { # output, bpm, case name, idle seconds, folder[, 1 for "Send MIDI Clock" on[, more
    #           options for timing_bench]]
    local output="$1" bpm="$2" case_name="$3" idle_s="$4" dir="$5" clock_on="${6:-0}"
    local -a more=("${@:7}")
    local receiver="" recorder=""
    local receiver_args device_args raw="$dir/rec-$case_name.raw" rec_start=0
    mkdir -p "$dir"
    case "$output" in
        midi)
            receiver_args=(bench-receiver)
            device_args=(--device bench-receiver) ;;
        jack)
            receiver_args=(bench-receiver --audio "$synth_port")
            device_args=(--device "Built-in GM synth" --duration-item 1 --step-every 4
                --program "$synth_program") ;;
        pulseaudio)
            device_args=(--device "Built-in GM synth" --duration-item 1 --step-every 4
                --program "$synth_program") ;;
    esac
    if [[ "$output" == pulseaudio ]]; then
        export PULSE_SERVER="unix:$pulse_dir/native"
        rec_start=$(monotonic_raw_us)
        parec -s "$PULSE_SERVER" -d bench.monitor --format=float32le --rate=48000 --channels=1 \
            --raw --latency-msec=20 >"$raw" 2>"$dir/parec-$case_name.log" &
        recorder=$!
    else
        # No PulseAudio here: the synthesizer's output is JACK's.
        export PULSE_SERVER="unix:$work/no-pulseaudio"
        "$bin/stamping_receiver" "${receiver_args[@]}" >"$dir/recv-$case_name.txt" \
            2>"$dir/recv-$case_name.log" &
        receiver=$!
        until grep -q ready "$dir/recv-$case_name.log" 2>/dev/null; do sleep 0.02; done
    fi
    local before
    before=$(xruns)
    # A settings folder of the run's own; the launch time for start-to-window.
    export XDG_CONFIG_HOME="$work/config-$output-$case_name"
    local launched
    launched=$(date +%s%N)
    "$bin/timing_bench" --bpm "$bpm" --seconds "$seconds" --idle "$idle_s" \
        "${device_args[@]}" --clock "$clock_on" "${more[@]}" --out "$dir/run-$case_name.json" \
        --launched-ns "$launched" \
        >"$dir/bench-$case_name.log" 2>&1 || { cat "$dir/bench-$case_name.log"; exit 1; }
    sleep 0.2
    # What RtMidi's JACK client costs idle, in the same minute, into the same receiver (it
    # sends one Note Off at its end, which the summing up ignores).
    if [[ -x "$bin/rtmidi_sender" && $output == midi && $clock == 0 ]]; then
        "$bin/rtmidi_sender" --device bench-receiver --idle "$idle_s" --seconds 0 \
            --out "$dir/rtmidi-$case_name.json"
    fi
    if [[ -n "$receiver" ]]; then
        kill -TERM "$receiver"
        wait "$receiver" || true
    fi
    if [[ -n "$recorder" ]]; then
        kill -TERM "$recorder"
        wait "$recorder" || true
        "$bin/stamping_receiver" --from-file "$raw" "$rec_start" >"$dir/recv-$case_name.txt"
        # Its times count from the first onset (see bench_report.py).
        echo monitor >"$dir/recorded-$case_name.txt"
        rm -f "$raw"
    fi
    unset PULSE_SERVER
    echo $(($(xruns) - before)) >"$dir/xruns-$case_name.txt"
    cut -d' ' -f1-3 /proc/loadavg >"$dir/load-$case_name.txt"
    echo "run $output $case_name done (load: $(cut -d' ' -f1-3 /proc/loadavg))"
}

# With the clock: each tempo with "Send MIDI Clock" on into the JACK receiver, then the fastest
# once more without it, for what the clock costs.
# Resident memory of a process, in kB, every quarter second while it runs: "seconds-since kB".
sample_rss() { # pid, file
    local start
    start=$(date +%s.%N)
    while [[ -r "/proc/$1/status" ]]; do
        echo "$(echo "$(date +%s.%N) - $start" | bc) $(awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null)" \
            >>"$2" 2>/dev/null || true
        sleep 0.25
    done
}
# One run of the program, as bench_run, with its resident memory sampled throughout.
memory_run() { # output, bpm, case name, idle seconds, folder, clock on
    mkdir -p "$5"
    bench_run "$@" &
    local run=$! pid=""
    for _ in $(seq 400); do
        pid=$(pgrep -n -f "$bin/timing_bench .*--out $5/run-$3.json" || true)
        [[ -n "$pid" ]] && break
        sleep 0.025
    done
    [[ -n "$pid" ]] && sample_rss "$pid" "$5/rss-$3.txt"
    wait "$run"
}

if ((memory)); then
    out="$root/docs/bench"
    ((publish)) || out="${out_dir:-$work/out}"
    mkdir -p "$out" "$work/memory"
    # The peer, settled for ten seconds on the same screen and server.
    qmidiarp -j >"$work/peer.log" 2>&1 &
    peer=$!
    pids+=("$peer")
    sleep 10
    sample_rss "$peer" "$work/memory/rss-peer.txt" &
    sampler=$!
    sleep 5
    kill "$peer"
    wait "$peer" || true
    wait "$sampler" || true
    # The program: at start and idle without the synthesizer (the first idle stretch of a run
    # into a JACK receiver), with the synthesizer chosen, and through a long run with the clock.
    long_run=$seconds
    # A first short run stores the receiver as the chosen device (at its shutdown, as a user's
    # choice is stored), so that the measured start never loads the synthesizer, which a fresh
    # settings folder would choose.
    seconds=1
    bench_run midi 512 start 1 "$work/memory-choice" 0
    seconds=10
    memory_run midi 512 start 10 "$work/memory" 0
    memory_run jack 240 synth 10 "$work/memory" 0
    seconds=$long_run
    memory_run midi 512 clock 5 "$work/memory" 1
    /usr/bin/python3 - "$work/memory" "$out" "$seconds" "$(cut -d' ' -f1-3 /proc/loadavg)" \
        "$(nproc)" <<'PY'
import json, sys, datetime
folder, out, seconds, load, cores = sys.argv[1:6]
def samples(name):
    rows = []
    for line in open(f"{folder}/rss-{name}.txt"):
        parts = line.split()
        if len(parts) == 2 and parts[1].isdigit():
            rows.append((float(parts[0]), int(parts[1]) / 1024.0))
    return rows
def peak(rows, until=None):
    return max(mb for t, mb in rows if until is None or t <= until)
run = lambda name: json.load(open(f"{folder}/run-{name}.json"))
rtmidi = json.load(open(f"{folder}/rtmidi-start.json"))["cpu_idle_open_percent"]
peer = peak(samples("peer"))
start = run("start")
figures = {
    "date": datetime.date.today().isoformat(), "machine": f"{cores} cores, load {load}",
    "server": "jackd dummy 48 kHz/256", "peer": "qmidiarp -j", "peer_rss_mb": peer,
    # The first idle stretch ends ten seconds after the window first showed.
    "start_rss_mb": peak(samples("start"), until=start["start_to_window_ms"] / 1000.0 + 10),
    "synth_rss_mb": peak(samples("synth")),
    "clock_run_seconds": int(seconds), "clock_run_rss_mb": peak(samples("clock")),
    "cpu_idle_percent": start["cpu_idle_percent"],
    "cpu_idle_open_percent": start["cpu_idle_open_percent"],
    "rtmidi_cpu_idle_open_percent": rtmidi,
    "cpu_playing_percent_512_clock": run("clock")["cpu_playing_percent"],
}
json.dump(figures, open(out + "/memory.json", "w"), indent=2)
rows = [("at start, idle, without the synthesizer", figures["start_rss_mb"]),
        ("with the synthesizer chosen, playing into JACK", figures["synth_rss_mb"]),
        (f"through {seconds} s at 512 BPM into a JACK receiver, clock on",
         figures["clock_run_rss_mb"])]
lines = ["# Memory and idle CPU beside a peer", "",
         f"`tools/bench.sh --memory`, {figures['date']}, {figures['machine']}, "
         f"{figures['server']}; the peer: {figures['peer']}, {peer:.1f} MB resident once settled.",
         "", "| case | resident MB (peak) | × the peer's | target ≤ 0.6 |", "|---|---|---|---|"]
for name, mb in rows:
    ratio = mb / peer
    lines.append(f"| {name} | {mb:.1f} | {ratio:.2f} | {'pass' if ratio <= 0.6 else 'miss'} |")
idle, opened = figures["cpu_idle_percent"], figures["cpu_idle_open_percent"]
lines += ["", "| CPU idle, no device | idle, JACK device open | RtMidi's bare JACK client idle | "
          "target: open ≤ none + RtMidi |", "|---|---|---|---|",
          f"| {idle:.2f} % | {opened:.2f} % | {rtmidi:.2f} % | "
          f"{'pass' if opened <= idle + rtmidi else 'miss'} |", "",
          f"CPU while playing at 512 BPM with the clock on: "
          f"{figures['cpu_playing_percent_512_clock']:.2f} %."]
open(out + "/memory.md", "w").write("\n".join(lines) + "\n")
print("\n".join(lines))
PY
    echo "Wrote $out/memory.json and $out/memory.md"
    exit 0
fi

if ((groove)); then
    for bpm in $tempos; do
        bench_run midi "$bpm" "$bpm-straight" "$idle" "$work/midi" 0
        bench_run midi "$bpm" "$bpm-swing" "$idle" "$work/midi" 0 --swing 4
        bench_run midi "$bpm" "$bpm-groove" "$idle" "$work/midi" 0 --swing 4 --ratchet 2
    done
    out="$root/docs/bench"
    if [[ -n "$out_dir" ]]; then
        out="$out_dir"
    elif ((!publish)); then
        out="$work/out"
    fi
    mkdir -p "$out"
    machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), \
$(date -u +%Y-%m-%d), $seconds s per case, Xvfb, jackd $server_mode dummy 48 kHz/256"
    /usr/bin/python3 "$root/tools/bench_groove_report.py" "$work/midi" "$out/groove.json" \
        "$out/groove.md" "$machine"
    echo "jackd: $(xruns) xrun lines in the log; wrote $out/groove.json and $out/groove.md"
    exit 0
fi

if ((clock)); then
    for bpm in $tempos; do
        bench_run midi "$bpm" "$bpm-1" "$idle" "$work/midi" 1
    done
    fastest=$(echo "$tempos" | tr ' ' '\n' | sort -n | tail -n1)
    bench_run midi "$fastest" "$fastest-noclock" "$idle" "$work/midi" 0
    machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), \
$(date -u +%Y-%m-%d), $seconds s per tempo, Xvfb, jackd $server_mode dummy 48 kHz/256"
    out="$root/docs/bench"
    png="$root/docs/clock.png"
    if [[ -n "$out_dir" ]]; then
        out="$out_dir"
        png="$out_dir/clock.png"
    elif ((!publish)); then
        out="$work/out"
        png="$out/clock.png"
    fi
    mkdir -p "$out"
    rm -rf "$build/bench-raw-clock"
    mkdir -p "$build/bench-raw-clock"
    cp "$work"/midi/run-*.json "$work"/midi/recv-*.txt "$work"/midi/xruns-*.txt "$work"/midi/load-*.txt \
        "$build/bench-raw-clock/"
    /usr/bin/python3 "$root/tools/bench_clock_report.py" "$work/midi" "$out/clock.json" \
        "$out/clock.md" "$work/midi/plot" "$machine"
    panels=$(echo "$tempos" | wc -w)
    {
        echo "set terminal pngcairo size 1000,$((220 * panels)) font 'DejaVu Sans,10'"
        echo "set output '$png'"
        echo "set multiplot layout $panels,1"
        echo "set grid; set key top right; set xlabel 'seconds after Start'; set ylabel 'frames'"
        echo "set yrange [-3:3]"
        for bpm in $tempos; do
            echo "set title '$bpm BPM: each pulse and each Note On at the JACK receiver, frames off the line from Start (48 kHz)'"
            echo "plot '$work/midi/plot/pulses-$bpm.dat' using 1:2 with points pt 7 ps 0.3 title 'F8', '$work/midi/plot/notes-$bpm.dat' using 1:2 with points pt 6 ps 0.6 title 'Note On'"
        done
        echo "unset multiplot"
    } >"$work/clock.gp"
    gnuplot "$work/clock.gp"
    echo "jackd: $(xruns) xrun lines in the log; wrote $out/clock.json, $out/clock.md and $png"
    exit 0
fi

for output in $outputs; do
    [[ "$output" == pulseaudio ]] && start_pulse
    for bpm in $tempos; do
        for run in $(seq "$runs"); do
            bench_run "$output" "$bpm" "$bpm-$run" "$idle" "$work/$output"
        done
    done
    if ((synth)); then
        # Idle long enough for the stream to stand still; Play then lets it play on.
        bench_run "$output" 240 "240-1" "$paused_idle" "$work/$output-after-idle"
        # The first Play after start-up, as a user gives it: the program fresh, Play a few
        # seconds after the window showed, its first note without any before it.
        for run in $(seq "$runs"); do
            bench_run "$output" 240 "240-$run" "$fresh_idle" "$work/$output-fresh"
        done
    fi
done

if ((!synth)); then
    # Once per benchmark: how long a new connection takes to go live on this server (what the
    # output's fixed latency has to cover), and what RtMidi's JACK client costs, idle and sending
    # the fastest tempo's notes, into a receiver of its own.
    if [[ -x "$bin/jack_open_times" && -x "$bin/rtmidi_sender" ]]; then
        "$bin/stamping_receiver" bench-receiver >/dev/null 2>"$work/recv-extra.log" &
        receiver=$!
        until grep -q ready "$work/recv-extra.log" 2>/dev/null; do sleep 0.02; done
        "$bin/jack_open_times" --device bench-receiver:in --times 30 --out "$work/midi/open.json" \
            >"$work/open.log"
        fastest=$(echo "$tempos" | tr ' ' '\n' | sort -n | tail -n1)
        "$bin/rtmidi_sender" --device bench-receiver --bpm "$fastest" --seconds "$seconds" \
            --idle "$idle" --out "$work/midi/rtmidi.json"
        kill -TERM "$receiver"
        wait "$receiver" || true
        echo "connection times and RtMidi's client done"
    fi
fi

machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), \
$(. /etc/os-release && echo "$PRETTY_NAME"), load $(cut -d' ' -f1-3 /proc/loadavg), \
$(date -u +%Y-%m-%d), $seconds s per run, $runs run(s) per tempo, Xvfb, \
jackd $server_mode dummy 48 kHz/256"
if ((publish && synth)); then
    out="$root/docs/bench/synth"
    # The outputs' folders of the latest benchmark only, none left from an older layout.
    rm -rf "$out"
elif ((publish)); then
    out="$root/docs/bench"
elif [[ -n "$out_dir" ]]; then
    out="$out_dir"
else
    out="$work/out"
fi
# The raw runs of the latest benchmark stay in the build folder, to be summed up again.
rm -rf "$build/bench-raw"
mkdir -p "$build/bench-raw"

# One report per output (the synthesizer's: per audio output, and its paused run apart): the
# JSON, the table and one panel per tempo of each note's deviation over the run.
report() { # folder under $work, output folder, tempos, title of the output
    local name="$1" dest="$2" report_tempos="$3" title="$4"
    local dir="$work/$name"
    mkdir -p "$dest" "$build/bench-raw/$name"
    cp "$dir"/run-*.json "$dir"/recv-*.txt "$dir"/xruns-*.txt "$build/bench-raw/$name/"
    cp "$dir"/open.json "$dir"/rtmidi*.json "$build/bench-raw/$name/" 2>/dev/null || true
    cp "$dir"/recorded-*.txt "$dir"/load-*.txt "$build/bench-raw/$name/" 2>/dev/null || true
    /usr/bin/python3 "$root/tools/bench_report.py" "$dir" "$dest/timing.json" "$dest/table.md" \
        "$dir/plot" "$machine, $title" "$synth"
    cp -r "$dir/plot" "$build/bench-raw/$name/"
    local panels png="$dest/timing.png" heard="at the JACK receiver (true frame, from the grid line)"
    panels=$(echo "$report_tempos" | wc -w)
    [[ $publish == 1 && $synth == 0 ]] && png="$root/docs/timing.png"
    ((synth)) && heard="onsets at the synthesizer output (from the grid line)"
    {
        echo "set terminal pngcairo size 1000,$((260 * panels)) font 'DejaVu Sans,10'"
        echo "set output '$png'"
        echo "set multiplot layout $panels,1"
        echo "set grid; set key top right; set xlabel 'seconds after Play'; set ylabel 'ms'"
        for bpm in $report_tempos; do
            echo "set title '$title, $bpm BPM: each Note On against the grid'"
            plots="'$dir/plot/send-$bpm.dat' using 1:2 with points pt 7 ps 0.3 title 'program: sent (in-process)'"
            plots+=", '$dir/plot/probe-$bpm.dat' using 1:2 with points pt 7 ps 0.3 title 'bare probe: woke'"
            if [[ -s "$dir/plot/jack-$bpm.dat" ]]; then
                plots+=", '$dir/plot/jack-$bpm.dat' using 1:2 with points pt 7 ps 0.3 title '$heard'"
            fi
            echo "plot $plots"
        done
        echo "unset multiplot"
    } >"$dir/plot.gp"
    gnuplot "$dir/plot.gp"
}
for output in $outputs; do
    case "$output" in
        midi)
            report midi "$out" "$tempos" "JACK MIDI output" ;;
        jack)
            report jack "$out/jack" "$tempos" "synthesizer through JACK"
            report jack-after-idle "$out/jack-after-idle" 240 \
                "synthesizer through JACK, Play after $paused_idle s idle"
            report jack-fresh "$out/jack-fresh" 240 \
                "synthesizer through JACK, the first Play $fresh_idle s after start-up" ;;
        pulseaudio)
            report pulseaudio "$out/pulseaudio" "$tempos" \
                "synthesizer through PulseAudio (null sink, parec)"
            report pulseaudio-after-idle "$out/pulseaudio-after-idle" 240 \
                "synthesizer through PulseAudio, Play after $paused_idle s idle (the stream corked)"
            report pulseaudio-fresh "$out/pulseaudio-fresh" 240 \
                "synthesizer through PulseAudio, the first Play $fresh_idle s after start-up" ;;
    esac
done
echo "jackd: $(xruns) xrun lines in the log"

if ((publish && !synth)); then
    # The benchmark's page shows the latest table.
    /usr/bin/python3 - "$root/docs/benchmark.md" "$out/table.md" <<'EOF'
import sys
page, table = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read()
begin, end = "<!-- bench-table:begin -->", "<!-- bench-table:end -->"
if begin in text and end in text:
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    open(page, "w").write(head + begin + "\n" + table + end + tail)
EOF
    echo "Wrote docs/bench/timing.json, docs/bench/table.md, docs/timing.png and the table in docs/benchmark.md."
fi
