#!/usr/bin/python3
"""Sums up tools/bench.sh --clock: MIDI clock and notes at a JACK receiver, in frames.

Usage: bench_clock_report.py WORKDIR OUT_JSON OUT_TABLE PLOT_DATA_DIR MACHINE_TEXT

WORKDIR holds, per run, run-<bpm>-<case>.json (timing_bench; "clock": true for the runs with
"Send MIDI Clock" on), recv-<bpm>-<case>.txt (the stamping receiver's lines: frame, usecs, wake
usecs, late, status, data 1, data 2), xruns-<bpm>-<case>.txt and load-<bpm>-<case>.txt. Every
pulse's frame is measured against its ideal frame from Start: the first Timing Clock's frame plus
k x interval / 6 of frames, rounded once; every Note On's against the first Note On's frame plus
k intervals. The same within each stretch without a late cycle at the receiver (a cycle the
server began late may carry its messages late), against the stretch's own line.
"""
import glob
import json
import os
import statistics
import sys

RATE = 48000


def line_frames(k, interval_ms, parts):
    numerator = k * interval_ms * RATE
    denominator = 1000 * parts
    return (numerator + denominator // 2) // denominator


def deviations(frames, lates, interval_ms, parts):
    """Each frame off the line from the first; and off its stretch's own line, the stretches
    split where a message came in a cycle the server began late."""
    if not frames:
        return [], []
    # Each message's place on the line: the nearest one (a tick that dropped a deadline it
    # missed plays no step there, and the clock sends no pulses for it).
    spacing = interval_ms * RATE / (1000.0 * parts)
    places = [round((f - frames[0]) / spacing) for f in frames]
    ideal = [frames[0] + line_frames(k, interval_ms, parts) for k in places]
    from_start = [f - i for f, i in zip(frames, ideal)]
    per_stretch = []
    stretch = []
    for d, late in zip(from_start, lates):
        if late and stretch:
            per_stretch += close(stretch)
            stretch = []
        stretch.append(d)
    per_stretch += close(stretch)
    return from_start, per_stretch


def close(stretch):
    if not stretch:
        return []
    middle = statistics.median_low(stretch)
    return [d - middle for d in stretch]


def largest(values):
    return max((abs(v) for v in values), default=float("nan"))


def analyse(run_path):
    with open(run_path) as f:
        run = json.load(f)
    folder, name = os.path.split(run_path)
    case = name[len("run-"):-len(".json")]
    messages = []
    with open(os.path.join(folder, f"recv-{case}.txt")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 7:
                messages.append(tuple(int(p) for p in parts))
    def read(kind, default):
        path = os.path.join(folder, f"{kind}-{case}.txt")
        return open(path).read().strip() if os.path.exists(path) else default

    interval = int(run["interval_ms"])
    status = [m[4] for m in messages]
    fa = [i for i, s in enumerate(status) if s == 0xFA]
    f8 = [i for i, s in enumerate(status) if s == 0xF8]
    fc = [i for i, s in enumerate(status) if s == 0xFC]
    ons = [i for i, m in enumerate(messages) if (m[4] & 0xF0) == 0x90 and m[6] > 0]
    result = {
        "bpm": run["bpm"],
        "interval_ms": interval,
        "clock": run.get("clock", False),
        "seconds_played": (messages[ons[-1]][0] - messages[ons[0]][0]) / RATE if ons else 0,
        "note_ons": len(ons),
        "cpu_playing_percent": run["cpu_playing_percent"],
        "xruns": int(read("xruns", "0") or 0),
        "late_cycles": sum(1 for m in messages if m[3]),
        "load": read("load", ""),
    }
    series = {"pulses": [], "notes": []}
    note_frames = [messages[i][0] for i in ons]
    note_from_start, note_stretch = deviations(
        note_frames, [messages[i][3] for i in ons], interval, 1)
    result["notes_off_line_from_start_max_frames"] = largest(note_from_start)
    if ons:
        step_frames = interval * RATE / 1000.0
        result["steps_without_note"] = round(
            (note_frames[-1] - note_frames[0]) / step_frames) + 1 - len(ons)
    result["notes_off_line_in_stretch_max_frames"] = largest(note_stretch)
    if ons:
        series["notes"] = [((f - note_frames[0]) / RATE, d)
                           for f, d in zip(note_frames, note_from_start)]
    if result["clock"]:
        pulse_frames = [messages[i][0] for i in f8]
        from_start, stretch = deviations(pulse_frames, [messages[i][3] for i in f8], interval, 6)
        # Pulses between one Note On and the next (every step plays): the step's 5 after its
        # note and the next step's own, which comes before that step's note; six for each step
        # between them (a step the GUI thread missed plays no note, yet its pulses are sent).
        step_frames = interval * RATE / 1000.0
        gaps = [sum(1 for i in f8 if a < i < b) for a, b in zip(ons, ons[1:])]
        spans = [max(1, round((messages[b][0] - messages[a][0]) / step_frames))
                 for a, b in zip(ons, ons[1:])]
        result.update({
            "pulses": len(f8),
            "pulses_missing": (round((messages[f8[-1]][0] - messages[f8[0]][0]) * 6000.0 /
                                     (interval * RATE)) + 1 - len(f8)) if f8 else 0,
            "pulses_off_line_from_start_max_frames": largest(from_start),
            "pulses_off_line_in_stretch_max_frames": largest(stretch),
            "steps_with_six_pulses": sum(n for g, n in zip(gaps, spans) if g == 6 * n),
            "steps_counted": sum(spans),
            "pulses_per_beat": 4 * sum(gaps) / sum(spans) if gaps else float("nan"),
            "start_before_first_pulse": len(fa) == 1 and bool(f8) and fa[0] < f8[0],
            "stop_last": len(fc) == 1 and fc[0] == len(messages) - 1,
            "first_pulse_on_first_note": bool(f8) and bool(ons)
            and messages[f8[0]][0] == messages[ons[0]][0],
            "first_pulse_minus_first_note_frames": (messages[f8[0]][0] - messages[ons[0]][0])
            if f8 and ons else None,
        })
        if f8:
            series["pulses"] = [((f - pulse_frames[0]) / RATE, d)
                                for f, d in zip(pulse_frames, from_start)]
    return result, series


def fmt(value, digits=0):
    if isinstance(value, float) and value != value:
        return "–"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return f"{value:.{digits}f}"
    return str(value)


def main():
    workdir, out_json, out_table, plot_dir, machine = sys.argv[1:6]
    results = []
    os.makedirs(plot_dir, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(workdir, "run-*.json"))):
        result, series = analyse(path)
        results.append(result)
        if result["clock"]:
            for name, points in series.items():
                with open(os.path.join(plot_dir, f"{name}-{int(result['bpm'])}.dat"), "w") as f:
                    for x, y in points:
                        f.write(f"{x:.4f} {y}\n")
    results.sort(key=lambda r: (not r["clock"], r["bpm"]))
    with open(out_json, "w") as f:
        json.dump({"machine": machine, "sample_rate": RATE, "runs": results}, f, indent=1)

    lines = [
        f"Machine: {machine}", "",
        "MIDI clock at the JACK receiver, in frames at 48 kHz. Off the line: each pulse against "
        "the first pulse's frame + k x interval / 6, each Note On against the first Note On's "
        "frame + k intervals (rounded once; k the nearest place: a step the GUI thread missed "
        "plays nothing, and is counted as missing); in a stretch: against the stretch's own line, "
        "the stretches split at cycles the server began late.", "",
        "| BPM | interval ms | pulses (missing) | steps of 6 pulses (24 a beat) | FA before the first F8 "
        "| FC last | first F8 on the first note's frame | pulses off the line from Start, max "
        "| in a stretch, max | Note Ons (steps without) | Note Ons off the line, max "
        "| in a stretch, max "
        "| xruns | late cycles | CPU playing % | load |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for r in results:
        if not r["clock"]:
            continue
        lines.append(
            f"| {fmt(r['bpm'])} | {r['interval_ms']} | {r['pulses']} ({r['pulses_missing']}) "
            f"| {r['steps_with_six_pulses']} of {r['steps_counted']} ({fmt(r['pulses_per_beat'], 2)}) "
            f"| {fmt(r['start_before_first_pulse'])} | {fmt(r['stop_last'])} "
            f"| {fmt(r['first_pulse_on_first_note'])} "
            f"| {fmt(r['pulses_off_line_from_start_max_frames'])} "
            f"| {fmt(r['pulses_off_line_in_stretch_max_frames'])} | {r['note_ons']} "
            f"({r.get('steps_without_note', 0)}) "
            f"| {fmt(r['notes_off_line_from_start_max_frames'])} "
            f"| {fmt(r['notes_off_line_in_stretch_max_frames'])} | {r['xruns']} "
            f"| {r['late_cycles']} | {fmt(r['cpu_playing_percent'], 2)} | {r['load']} |")
    clocked = {r["bpm"]: r for r in results if r["clock"]}
    for r in results:
        if r["clock"]:
            continue
        with_clock = clocked.get(r["bpm"])
        lines += ["", f"Without clock at {fmt(r['bpm'])} BPM: CPU playing "
                  f"{fmt(r['cpu_playing_percent'], 2)} %"
                  + (f" (with clock {fmt(with_clock['cpu_playing_percent'], 2)} %)"
                     if with_clock else "")
                  + f"; {r['note_ons']} Note Ons, off the line from the first at most "
                  f"{fmt(r['notes_off_line_from_start_max_frames'])} frames, in a stretch "
                  f"{fmt(r['notes_off_line_in_stretch_max_frames'])}; {r['xruns']} xruns, "
                  f"{r['late_cycles']} late cycles, load {r['load']}."]
    with open(out_table, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
