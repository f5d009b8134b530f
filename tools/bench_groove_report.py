#!/usr/bin/python3
"""Sums up tools/bench.sh --groove: the straight pattern and the groove at a JACK receiver.

Usage: bench_groove_report.py WORKDIR OUT_JSON OUT_TABLE MACHINE_TEXT

WORKDIR holds, per run, run-<bpm>-<case>.json (timing_bench, with "swing_percent" and
"ratchet"), recv-<bpm>-<case>.txt (the stamping receiver's lines: frame, usecs, wake usecs, late,
status, data 1, data 2), xruns-<bpm>-<case>.txt and load-<bpm>-<case>.txt. Every Note On's frame
is measured against its line from the first Note On (step 0's): step n at n intervals, the
second sixteenth of each pair the swing's share of the pair later, ratchet k of r at k/r of the
step as it is swung, each rounded once to the frame, as the program computes them. Also counted:
a Note On while its pitch still sounded (a ratchet's Note Off must come before the next Note On).
"""
import glob
import json
import os
import sys

RATE = 48000


def line_ns(n, k, interval_ns, swing, ratchet):
    second = n % 2 == 1
    delay = (2 * swing - 100) * interval_ns // 100 if second else 0
    span = (200 - 2 * swing if second else 2 * swing) * interval_ns // 100
    return n * interval_ns + delay + k * span // ratchet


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

    interval_ns = int(run["interval_ms"]) * 1_000_000
    swing = int(run.get("swing_percent", 50))
    ratchet = int(run.get("ratchet", 1))
    ons = [m for m in messages if (m[4] & 0xF0) == 0x90 and m[6] > 0]
    deviations = []
    if ons:
        f0 = ons[0][0]
        for m in ons:
            since_ns = (m[0] - f0) * 1_000_000_000 / RATE
            n0 = int(since_ns // interval_ns)
            best = None
            for n in (n0 - 1, n0, n0 + 1):
                if n < 0:
                    continue
                for k in range(ratchet):
                    ideal = round(line_ns(n, k, interval_ns, swing, ratchet) * RATE / 1e9)
                    d = m[0] - f0 - ideal
                    if best is None or abs(d) < abs(best):
                        best = d
            deviations.append(best)
    sounding = {}
    on_while_sounding = 0
    for m in messages:
        kind, note = m[4] & 0xF0, (m[4] & 0x0F, m[5])
        if kind == 0x90 and m[6] > 0:
            if sounding.get(note):
                on_while_sounding += 1
            sounding[note] = True
        elif kind == 0x80 or kind == 0x90:
            sounding[note] = False
    return {
        "bpm": run["bpm"],
        "interval_ms": run["interval_ms"],
        "swing_percent": swing,
        "ratchet": ratchet,
        "note_ons": len(ons),
        "note_ons_off_line_max_frames": max((abs(d) for d in deviations), default=None),
        "note_ons_beyond_1_frame": sum(1 for d in deviations if abs(d) > 1),
        "note_on_while_its_pitch_sounded": on_while_sounding,
        "cpu_playing_percent": run["cpu_playing_percent"],
        "xruns": int(read("xruns", "0") or 0),
        "late_cycles": sum(1 for m in messages if m[3]),
        "load": read("load", ""),
        "case": case,
    }


def main():
    work, out_json, out_table, machine = sys.argv[1:5]
    runs = [analyse(p) for p in sorted(glob.glob(os.path.join(work, "run-*.json")))]
    runs.sort(key=lambda r: (r["bpm"], r["ratchet"], r["swing_percent"]))
    with open(out_json, "w") as f:
        json.dump({"machine": machine, "runs": runs}, f, indent=2)
    lines = [f"`tools/bench.sh --groove`, {machine}.", "",
             "| BPM | pattern | Note Ons | off their line, max frames | beyond 1 frame | "
             "Note On while its pitch sounded | CPU playing | CPU per 1000 Note Ons | "
             "late cycles | load |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for r in runs:
        pattern = ("straight" if r["ratchet"] == 1 and r["swing_percent"] == 50 else
                   f"swing {r['swing_percent']} %, ratchet {r['ratchet']}")
        lines.append(f"| {r['bpm']:g} | {pattern} | {r['note_ons']} | "
                     f"{r['note_ons_off_line_max_frames']} | {r['note_ons_beyond_1_frame']} | "
                     f"{r['note_on_while_its_pitch_sounded']} | {r['cpu_playing_percent']:.2f} % | "
                     f"{1000 * r['cpu_playing_percent'] / max(r['note_ons'], 1):.2f} % | "
                     f"{r['late_cycles']} | {r['load']} |")
    with open(out_table, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


main()
