#!/usr/bin/env python3
"""The figures of set_bench's run from the stamping receiver's lines: the pattern switch (the
first step of the pattern picked against the line of the steps before it, the measure it starts
on, every step's Note On there, every note's length) and the chain (every measure's pattern,
every Note On with its Note Off, every step on its line). Prints them as JSON.

    set_report.py set.json receiver.txt
"""
import json
import sys

RATE = 48000
NOTE_OF_SLOT = [60, 62, 64, 65, 67, 69, 71, 72]


def lines(path):
    out = []
    for line in open(path):
        parts = line.split()
        if len(parts) == 7:
            frame, usecs, _wake, late, status, d1, _d2 = (int(p) for p in parts)
            out.append((frame, usecs, late, status, d1))
    return out


def frame_at(received, usecs):
    """The frame of a time on JACK's clock, by the nearest message received."""
    near = min(received, key=lambda r: abs(r[1] - usecs))
    return near[0] + (usecs - near[1]) * RATE / 1e6


def notes(received, start_us, end_us):
    part = [r for r in received if start_us <= r[1] <= end_us]
    ons = [(r[0], r[4]) for r in part if r[3] & 0xF0 == 0x90]
    offs = [(r[0], r[4]) for r in part if r[3] & 0xF0 == 0x80]
    return part, ons, offs


def pair(ons, offs):
    """Each Note On with the first Note Off of its pitch at or after it; what is left over."""
    left = sorted(offs)
    lengths, unended = [], 0
    for frame, note in sorted(ons):
        match = next((o for o in left if o[1] == note and o[0] >= frame), None)
        if match is None:
            unended += 1
            continue
        left.remove(match)
        lengths.append((frame, note, match[0] - frame))
    return lengths, unended, len(left)


def on_line(ons, spacing):
    first = ons[0][0]
    steps = [((f - first) / spacing, f, n) for f, n in ons]
    placed = [(round(k), f - (first + round(k) * spacing), n) for k, f, n in steps]
    return first, placed


def main():
    run = json.load(open(sys.argv[1]))
    received = lines(sys.argv[2])
    spacing = run["interval_ms"] * RATE / 1000
    # A note of 50 ms sounds until the first tick after its duration has passed.
    longest = (50 // run["interval_ms"] + 1) * spacing + 1
    report = {"bpm": run["bpm"], "step_frames": spacing, "xrun_cycles": sum(r[2] for r in received)}

    _, ons, offs = notes(received, run["switch_play_us"], run["switch_stop_us"] + 500_000)
    first, placed = on_line(sorted(ons), spacing)
    latency = first - frame_at(received, run["switch_play_us"])
    click_step = (frame_at(received, run["click_us"]) - latency - first) / spacing
    expected = (int(click_step) // 16 + 1) * 16
    switched = next(p for p in placed if p[2] == NOTE_OF_SLOT[1])
    indices = [p[0] for p in placed]
    lengths, unended, stray = pair(ons, offs)
    old = [length for frame, note, length in lengths if note == NOTE_OF_SLOT[0]]
    report["switch"] = {
        "click_at_step": round(click_step, 2),
        "first_step_of_pattern_2": switched[0],
        "expected_step": expected,
        "off_its_line_frames": switched[1],
        "max_off_line_frames": max(abs(p[1]) for p in placed),
        "steps_missing": sorted(set(range(indices[-1] + 1)) - set(indices)),
        "pattern_1_after_switch": sum(1 for p in placed if p[0] >= switched[0] and p[2] == NOTE_OF_SLOT[0]),
        "pattern_2_before_switch": sum(1 for p in placed if p[0] < switched[0] and p[2] == NOTE_OF_SLOT[1]),
        "last_old_note_frames": old[-1] if old else None,
        "longest_note_frames": max(length for _, _, length in lengths),
        "allowed_note_frames": longest,
        "note_ons": len(ons),
        "unended": unended,
        "offs_without_on": stray,
    }

    _, ons, offs = notes(received, run["chain_play_us"], run["chain_stop_us"] + 500_000)
    first, placed = on_line(sorted(ons), spacing)
    chain = [slot - 1 for slot in run["chain"]]
    wrong = [p for p in placed if p[2] != NOTE_OF_SLOT[chain[(p[0] // 16) % len(chain)]]]
    indices = [p[0] for p in placed]
    lengths, unended, stray = pair(ons, offs)
    report["chain"] = {
        "chain": run["chain"],
        "measures": indices[-1] // 16 + 1,
        "note_ons": len(ons),
        "note_offs": len(offs),
        "wrong_pattern_notes": len(wrong),
        "steps_missing": len(set(range(indices[-1] + 1)) - set(indices)),
        "max_off_line_frames": max(abs(p[1]) for p in placed),
        "unended": unended,
        "offs_without_on": stray,
        "longest_note_frames": max(length for _, _, length in lengths),
        "allowed_note_frames": longest,
    }
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
