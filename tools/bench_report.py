#!/usr/bin/python3
"""Sums up the runs of tools/bench.sh: a Markdown table, a JSON file and the data of the plot.

Usage: bench_report.py WORKDIR OUT_JSON OUT_TABLE PLOT_DATA_DIR MACHINE_TEXT [SYNTH]

WORKDIR holds, per run, run-<bpm>-<n>.json (written by timing_bench), recv-<bpm>-<n>.txt (the
stamping receiver's lines) and xruns-<bpm>-<n>.txt (xruns the server logged during the run); and
once per benchmark rtmidi.json (rtmidi_sender: what RtMidi's JACK client costs) and open.json
(jack_open_times: how long a new connection takes to go live). OUT_JSON gets the figures of every
run; each note's deviation goes to PLOT_DATA_DIR only.
"""
import glob
import json
import os
import re
import statistics
import sys

SAMPLE_RATE = 48000.0


def pct(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    index = max(0, min(len(ordered) - 1, int(-(-p * len(ordered) // 1)) - 1))
    return ordered[index]


def spread(values):
    return {"p50": pct(values, 0.50), "p99": pct(values, 0.99), "max": max(values) if values else float("nan")}


def analyse(run_path, synth=False):
    with open(run_path) as f:
        run = json.load(f)
    folder, name = os.path.split(run_path)
    case = name[len("run-"):-len(".json")]
    recv_path = os.path.join(folder, f"recv-{case}.txt")
    xrun_path = os.path.join(folder, f"xruns-{case}.txt")
    interval = float(run["interval_ms"])

    # In-process: each Note On against the grid click + (k + 1) x interval (the first playing
    # tick comes one interval after Play).
    click = run["click_ns"]
    sends = run["note_on_ns"]
    # With only every n-th step ticked, the k-th note belongs to tick n x k.
    every = run.get("step_every", 1)
    send_late = [(t - (click + (every * k + 1) * interval * 1e6)) / 1e6
                 for k, t in enumerate(sends)]
    probe_late = [v / 1e6 for v in run["probe_late_ns"]]

    # At the receiver: Note Ons only, in arrival order.
    arrivals = []
    if os.path.exists(recv_path):
        with open(recv_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 7 and (int(parts[4]) & 0xF0) == 0x90:
                    arrivals.append((int(parts[0]), int(parts[1]), int(parts[3])))
    rtmidi_path = os.path.join(folder, f"rtmidi-{case}.json")
    rtmidi_idle = float("nan")
    if os.path.exists(rtmidi_path):
        with open(rtmidi_path) as f:
            rtmidi_idle = json.load(f)["cpu_idle_open_percent"]
    load_path = os.path.join(folder, f"load-{case}.txt")
    load = ""
    if os.path.exists(load_path):
        with open(load_path) as f:
            load = f.read().strip()
    xruns = 0
    if os.path.exists(xrun_path):
        with open(xrun_path) as f:
            xruns = int(f.read().strip() or 0)

    result = {
        "bpm": run["bpm"],
        "interval_ms": interval,
        "sent": len(sends),
        "received": len(arrivals),
        "send_late_ms": spread(send_late),
        "probe_late_ms": spread(probe_late),
        "first_send_late_ms": send_late[0] if send_late else float("nan"),
        "open_ms": [v / 1e6 for v in run["open_ns"]],
        "cpu_playing_percent": run["cpu_playing_percent"],
        "cpu_idle_percent": run["cpu_idle_percent"],
        "cpu_idle_open_percent": run["cpu_idle_open_percent"],
        # The last seconds of each idle stretch, once what pauses by itself has paused.
        "cpu_idle_settled_percent": run.get("cpu_idle_settled_percent", float("nan")),
        "cpu_idle_open_settled_percent": run.get("cpu_idle_open_settled_percent", float("nan")),
        "rtmidi_cpu_idle_open_percent": rtmidi_idle,
        "peak_rss_mb": run["peak_rss_kb"] / 1024.0,
        "start_to_window_ms": run["start_to_window_ms"],
        "start_cpu_ms": run.get("start_cpu_ms", float("nan")),
        "start_gui_thread_cpu_ms": run.get("start_gui_thread_cpu_ms", float("nan")),
        "cpu_playing_percent_by_thread": run.get("cpu_playing_percent_by_thread", {}),
        "xruns": xruns,
        "load": load,
        "device": run.get("device", ""),
    }
    pr = result["probe_late_ms"]["p99"]
    result["send_probe_p99_ratio"] = result["send_late_ms"]["p99"] / pr if pr > 0 else float("nan")

    series = {"send": [(every * k * interval / 1000.0, v) for k, v in enumerate(send_late)],
              "probe": [((k + 1) * interval / 1000.0, v) for k, v in enumerate(probe_late)],
              "jack": []}
    click_jack = run["click_jack_us"] / 1000.0
    steps = list(range(len(arrivals)))
    if synth and arrivals:
        # Onsets heard at the synthesizer's output: each belongs to the nearest grid step (its
        # latency, and how far the server's clock strays from the sender's, stay well below half
        # an interval at the tempos this is run at); a second onset of one step is dropped.
        kept, steps, seen = [], [], set()
        # A recorded monitor's clock stops while its sink has nothing to play (the synthesizer's
        # stream stands still while idle), so its times are only good relative to each other:
        # the first onset is the first note, at step 0, and the others count from it.
        recorded = os.path.exists(os.path.join(folder, f"recorded-{case}.txt"))
        if recorded:
            click_jack = arrivals[0][1] / 1000.0 - interval
        # Only ticked steps sound: with every n-th step ticked an onset may lie up to n/2
        # intervals off before it is given to the wrong step, so the latency (a PulseAudio
        # monitor's recording adds its own) cannot shift a note onto its neighbour at fast tempos.
        for a in arrivals:
            k = every * round(((a[1] / 1000.0 - click_jack) / interval - 1) / every)
            if k >= 0 and k not in seen:
                seen.add(k)
                kept.append(a)
                steps.append(k)
        arrivals = kept
        result["received"] = len(arrivals)
    if arrivals:
        frame0 = arrivals[0][0]
        k0 = steps[0]
        # The true frames, counted by the server, would be the time base if its frame clock kept
        # time; the dummy driver's lags behind whenever its cycles run late (hundreds of ms over a
        # run on a busy machine), so each frame is taken at the time the server's own cycle times
        # give it: the time base the output places by. The frames' drift is reported apart.
        true_frame_ms = [(a[0] - frame0) * 1000.0 / SAMPLE_RATE for a in arrivals]
        frame_ms = [(a[1] - arrivals[0][1]) / 1000.0 for a in arrivals]
        rel = [k - k0 for k in steps]
        offset = statistics.median(t - k * interval for k, t in zip(rel, frame_ms))
        deviation = [t - k * interval - offset for k, t in zip(rel, frame_ms)]
        absolute = [abs(d) for d in deviation]
        on_time = [abs(d) for d, a in zip(deviation, arrivals) if not a[2]]
        # Drift: the least-squares slope against the grid's, over the whole run.
        n = len(frame_ms)
        if n > 2:
            mean_k = sum(rel) / n
            mean_t = sum(frame_ms) / n
            slope = sum((k - mean_k) * (t - mean_t) for k, t in zip(rel, frame_ms)) / sum(
                (k - mean_k) ** 2 for k in rel)
            drift = (slope - interval) * (rel[-1] - rel[0])
        else:
            drift = float("nan")
        # Lateness on JACK's clock: arrival against click + (k + 1) x interval; not known from a
        # recording, whose times count from its first onset.
        late = [a[1] / 1000.0 - (click_jack + (k + 1) * interval) for k, a in zip(steps, arrivals)]
        if synth and recorded:
            late = [float("nan") for _ in late]
        # The notes sent while the device was still opening (joining the server's cycle and the
        # connection going live) wait and go together once it is live; after them, the steady
        # state. A note waited when its due time (send + the output's latency, taken as the
        # median lateness) lies before the first arrival.
        click_ns = run["click_ns"]
        send_jack = {every * i: click_jack + (t - click_ns) / 1e6 for i, t in enumerate(sends)}
        matched = [a[1] / 1000.0 - send_jack[k] for k, a in zip(steps, arrivals) if k in send_jack]
        latency = statistics.median(matched) if matched else float("nan")
        first_arrival = arrivals[0][1] / 1000.0
        waited = sum(1 for k in steps if k in send_jack and send_jack[k] + latency < first_arrival - 0.5)
        if synth and recorded:
            waited = 0
        steady_ms = [t for i, t in enumerate(frame_ms) if i >= waited]
        steady_k = [k for i, k in enumerate(rel) if i >= waited]
        steady_dev, steady_drift = [], float("nan")
        if len(steady_ms) > 2:
            off = statistics.median(t - k * interval for k, t in zip(steady_k, steady_ms))
            steady_dev = [abs(t - k * interval - off) for k, t in zip(steady_k, steady_ms)]
            mk = sum(steady_k) / len(steady_k)
            mt = sum(steady_ms) / len(steady_ms)
            sl = sum((k - mk) * (t - mt) for k, t in zip(steady_k, steady_ms)) / sum(
                (k - mk) ** 2 for k in steady_k)
            steady_drift = (sl - interval) * (steady_k[-1] - steady_k[0])
        frame_drift = float("nan")
        if n > 2:
            mean_f = sum(true_frame_ms) / n
            slope_f = sum((k - mean_k) * (t - mean_f) for k, t in zip(rel, true_frame_ms)) / sum(
                (k - mean_k) ** 2 for k in rel)
            frame_drift = (slope_f - interval) * (rel[-1] - rel[0])
        result.update({
            "jack_frame_clock_drift_ms": frame_drift,
            "jack_notes_waiting_for_open": waited,
            "jack_output_latency_ms": latency,
            "jack_steady_deviation_ms": spread(steady_dev),
            "jack_steady_drift_ms": steady_drift,
            "jack_deviation_ms": spread(absolute),
            "jack_deviation_on_time_ms": spread(on_time),
            "jack_first_note_deviation_ms": deviation[0],
            "jack_drift_ms": drift,
            "jack_lateness_ms": spread(late),
            "jack_first_note_lateness_ms": late[0],
            "jack_notes_in_late_cycles": sum(a[2] for a in arrivals),
        })
        series["jack"] = [(k * interval / 1000.0, d) for k, d in zip(steps, deviation)]
        if synth and n > 3:
            # The grid line fitted to every note but the first (the output's clock may run at a
            # rate of its own: a recorded monitor's), and each note's deviation from it; the
            # first note's tells how late it came after Play.
            ks, ts = rel[1:], frame_ms[1:]
            mk, mt = sum(ks) / len(ks), sum(ts) / len(ts)
            slope = sum((k - mk) * (t - mt) for k, t in zip(ks, ts)) / sum((k - mk) ** 2 for k in ks)
            line = [mt + slope * (k - mk) for k in rel]
            residual = [t - l for t, l in zip(frame_ms, line)]
            result.update({
                "fit_deviation_ms": spread([abs(d) for d in residual[1:]]),
                "fit_first_note_ms": residual[0],
                "fit_deviation_all_ms": spread([abs(d) for d in residual]),
            })
    return result, series


def targets(runs, extras, synth):
    """The targets at 512 BPM (the fastest tempo measured), each against the median and the worst
    run: pass when both meet it."""
    if synth or not runs:
        return []
    bpm = max(runs)
    results = [r for r, _ in runs[bpm]]
    key = (lambda r: r.get("jack_deviation_ms", {}).get("p99", r["send_late_ms"]["p99"]))
    ordered = sorted(results, key=key)
    median, worst = ordered[len(ordered) // 2], ordered[-1]
    nan = float("nan")
    rtmidi = extras.get("rtmidi", {}).get("cpu_idle_open_percent", nan)

    def jack(r, name, field):
        return r.get(name, {}).get(field, nan) if isinstance(r.get(name), dict) else r.get(name, nan)

    def probe_quiet(r):
        return r["probe_late_ms"]["max"] < 1.0

    rows = [
        ("send p99 ≤ 1.5 × probe p99", lambda r: f"{fmt(r['send_late_ms']['p99'])} / "
         f"{fmt(r['probe_late_ms']['p99'])} ms = {fmt(r['send_probe_p99_ratio'])}",
         lambda r: r["send_probe_p99_ratio"] <= 1.5),
        ("send max ≤ 2 ms, probe max < 1 ms", lambda r: f"{fmt(r['send_late_ms']['max'])} ms, "
         f"probe {fmt(r['probe_late_ms']['max'])} ms",
         lambda r: (r["send_late_ms"]["max"] <= 2.0) if probe_quiet(r) else None),
        # Judged on the notes of cycles the server began on time; a note in a cycle it began
        # late lands late whatever the sender does (its count and all notes' figure shown).
        ("JACK deviation p99 ≤ 1 ms", lambda r: f"{fmt(jack(r, 'jack_deviation_on_time_ms', 'p99'))} "
         f"ms (all notes {fmt(jack(r, 'jack_deviation_ms', 'p99'))} ms)",
         lambda r: jack(r, "jack_deviation_on_time_ms", "p99") <= 1.0),
        ("JACK deviation max ≤ 2 ms, first note included",
         lambda r: f"{fmt(jack(r, 'jack_deviation_on_time_ms', 'max'))} ms, first "
         f"{fmt(r.get('jack_first_note_deviation_ms', nan))} ms (all notes "
         f"{fmt(jack(r, 'jack_deviation_ms', 'max'))} ms, {r.get('jack_notes_in_late_cycles', 0)} "
         "in cycles the server began late)",
         lambda r: jack(r, "jack_deviation_on_time_ms", "max") <= 2.0
         and abs(r.get("jack_first_note_deviation_ms", nan)) <= 2.0),
        ("drift over the run ≤ 1 ms", lambda r: f"{fmt(r.get('jack_drift_ms', nan))} ms",
         lambda r: abs(r.get("jack_drift_ms", nan)) <= 1.0),
        ("no message lost", lambda r: f"{r['sent']} / {r['received']}",
         lambda r: r["sent"] == r["received"]),
        ("CPU playing < 2 %", lambda r: f"{fmt(r['cpu_playing_percent'])} %",
         lambda r: r["cpu_playing_percent"] < 2.0),
        ("CPU idle, no device open, < 0.5 %", lambda r: f"{fmt(r['cpu_idle_percent'])} %",
         lambda r: r["cpu_idle_percent"] < 0.5),
        ("CPU idle, JACK device open, ≤ idle without a device + RtMidi's JACK client",
         lambda r: f"{fmt(r['cpu_idle_open_percent'])} % ≤ {fmt(r['cpu_idle_percent'])} + "
         f"{fmt(rtmidi_of(r))} %",
         lambda r: r["cpu_idle_open_percent"] <= r["cpu_idle_percent"] + rtmidi_of(r)),
        ("start to window < 300 ms", lambda r: f"{fmt(r['start_to_window_ms'], 0)} ms",
         lambda r: r["start_to_window_ms"] < 300),
    ]

    def rtmidi_of(r):
        # RtMidi's client measured right after the run, else once for the whole benchmark.
        value = r.get("rtmidi_cpu_idle_open_percent", nan)
        return rtmidi if value != value else value

    def verdict(value):
        return "–" if value is None else ("pass" if value else "miss")

    out = ["", f"Targets at {int(bpm)} BPM, median run and worst run (pass: both meet it; "
           "–: not judged, the machine itself was late by more than the target allows):", "",
           "| target | median run | worst run | result |", "|---|---|---|---|"]
    for name, show, check in rows:
        checks = [check(median), check(worst)]
        if any(c is None for c in checks):
            result = "–"
        else:
            result = "pass" if all(checks) else ("miss" if not any(checks) else
                                                 "median passes, worst misses")
        out.append(f"| {name} | {show(median)} ({verdict(checks[0])}) | {show(worst)} "
                   f"({verdict(checks[1])}) | {result} |")
    if "open" in extras:
        live = spread(extras["open"]["live_ms"])
        out += ["", f"A new JACK connection went live after p50 {fmt(live['p50'])} / p99 "
                f"{fmt(live['p99'])} / max {fmt(live['max'])} ms "
                f"({len(extras['open']['live_ms'])} opens); the output's fixed latency "
                f"was {fmt(median.get('jack_output_latency_ms', nan))} ms."]
    threads = median.get("cpu_playing_percent_by_thread", {})
    if threads:
        shown = ", ".join(f"{name} {fmt(v)} %" for name, v in sorted(threads.items(),
                                                                        key=lambda t: -t[1]) if v > 0)
        out += ["", f"CPU while playing by thread (median run, the probe included): {shown}; "
                f"RtMidi's JACK client sending the same notes from a bare loop: "
                f"{fmt(extras.get('rtmidi', {}).get('cpu_playing_percent', nan))} %."]
    return out


def synth_targets(runs):
    """The synthesizer's targets at every tempo, each against the median and the worst run (by
    the deviation's p99): onsets off the fitted grid p99 <= 1 ms and max <= 2 ms with the first
    note included, drift <= 1 ms over the run, and every note heard."""
    if not runs:
        return []
    nan = float("nan")
    lines = ["", "Targets (deviation from the grid line fitted to the onsets, first note included; "
             "drift against the engine's interval over the run; first note: its distance from the "
             "line of the others, positive = late):", "",
             "| BPM | run | p99 ≤ 1 ms | max ≤ 2 ms | drift ≤ 1 ms | first note ms | sent / heard "
             "| CPU playing / idle settled % | load | verdict |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for bpm in sorted(runs):
        results = [r for r, _ in runs[bpm]]
        key = (lambda r: r.get("fit_deviation_all_ms", {}).get("p99", nan))
        ordered = sorted(results, key=key)
        for label, r in (("median", ordered[len(ordered) // 2]), ("worst", ordered[-1])):
            fit = r.get("fit_deviation_all_ms", {})
            p99, worst = fit.get("p99", nan), fit.get("max", nan)
            drift = r.get("jack_drift_ms", nan)
            ok = p99 <= 1.0 and worst <= 2.0 and abs(drift) <= 1.0 and r["received"] == r["sent"]
            lines.append(
                f"| {int(bpm)} | {label} | {fmt(p99)} | {fmt(worst)} | {fmt(drift)} "
                f"| {fmt(r.get('fit_first_note_ms', nan))} | {r['sent']} / {r['received']} "
                f"| {fmt(r['cpu_playing_percent'])} / {fmt(r['cpu_idle_settled_percent'])} "
                f"| {r.get('load', '')} | {'pass' if ok else 'MISS'} |")
    return lines


def fmt(value, digits=2):
    if isinstance(value, float) and value != value:
        return "–"
    return f"{value:.{digits}f}"


def main():
    workdir, out_json, out_table, plot_dir, machine = sys.argv[1:6]
    synth = len(sys.argv) > 6 and sys.argv[6] == "1"
    runs = {}
    for path in sorted(glob.glob(os.path.join(workdir, "run-*.json"))):
        result, series = analyse(path, synth)
        runs.setdefault(result["bpm"], []).append((result, series))

    summary = {"machine": machine, "tempos": []}
    rows = []
    os.makedirs(plot_dir, exist_ok=True)
    for bpm in sorted(runs):
        results = runs[bpm]
        key = (lambda r: r[0].get("jack_deviation_ms", {}).get("p99", r[0]["send_late_ms"]["p99"]))
        ordered = sorted(results, key=key)
        median_result, median_series = ordered[len(ordered) // 2]
        worst_result = ordered[-1][0]
        summary["tempos"].append({
            "bpm": bpm,
            "runs": [r for r, _ in results],
            "median_run": median_result,
            "worst_run": worst_result,
        })
        for name, points in median_series.items():
            with open(os.path.join(plot_dir, f"{name}-{int(bpm)}.dat"), "w") as f:
                for x, y in points:
                    f.write(f"{x:.4f} {y:.4f}\n")
        for label, r in (("median", median_result), ("worst", worst_result)):
            rows.append((bpm, label, r))

    extras = {}
    for name in ("rtmidi", "open"):
        path = os.path.join(workdir, f"{name}.json")
        if os.path.exists(path):
            with open(path) as f:
                extras[name] = json.load(f)
    if "open" in extras:
        live = extras["open"]["live_ms"]
        summary["jack_connection_live_ms"] = {"count": len(live), **spread(live)}
    if "rtmidi" in extras:
        summary["rtmidi_jack_client"] = extras["rtmidi"]

    with open(out_json, "w") as f:
        json.dump(summary, f, indent=1)

    lines = [
        f"Machine: {machine}",
        "",
        "| BPM | run | send late p50 / p99 / max ms | probe p50 / p99 / max ms | p99 ratio "
        "| JACK deviation p50 / p99 / max ms | first note ms | drift ms | lateness p99 ms "
        "| notes waiting for the open | after the open: deviation p50 / p99 / max ms, drift ms "
        "| sent / received | notes in late cycles | xruns | server's frame clock drift ms "
        "| CPU playing / idle / idle JACK open % "
        "| CPU idle settled / idle open settled % "
        "| fitted line: deviation p50 / p99 / max ms, first note ms "
        "| peak RSS MB | start to window ms |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for bpm, label, r in rows:
        jd = r.get("jack_deviation_ms")
        jack = f"{fmt(jd['p50'])} / {fmt(jd['p99'])} / {fmt(jd['max'])}" if jd else "–"
        sd = r.get("jack_steady_deviation_ms")
        steady = (f"{fmt(sd['p50'])} / {fmt(sd['p99'])} / {fmt(sd['max'])}, "
                  f"{fmt(r.get('jack_steady_drift_ms', float('nan')))}") if sd else "–"
        fd = r.get("fit_deviation_ms")
        fit = (f"{fmt(fd['p50'])} / {fmt(fd['p99'])} / {fmt(fd['max'])}, "
               f"{fmt(r.get('fit_first_note_ms', float('nan')))}") if fd else "–"
        lines.append(
            f"| {int(bpm)} | {label} "
            f"| {fmt(r['send_late_ms']['p50'])} / {fmt(r['send_late_ms']['p99'])} / "
            f"{fmt(r['send_late_ms']['max'])} "
            f"| {fmt(r['probe_late_ms']['p50'])} / {fmt(r['probe_late_ms']['p99'])} / "
            f"{fmt(r['probe_late_ms']['max'])} "
            f"| {fmt(r['send_probe_p99_ratio'])} | {jack} "
            f"| {fmt(r.get('jack_first_note_deviation_ms', float('nan')))} "
            f"| {fmt(r.get('jack_drift_ms', float('nan')))} "
            f"| {fmt(r.get('jack_lateness_ms', {}).get('p99', float('nan')))} "
            f"| {r.get('jack_notes_waiting_for_open', '–')} "
            f"| {steady} "
            f"| {r['sent']} / {r['received']} | {r.get('jack_notes_in_late_cycles', 0)} "
            f"| {r['xruns']} | {fmt(r.get('jack_frame_clock_drift_ms', float('nan')))} "
            f"| {fmt(r['cpu_playing_percent'])} / {fmt(r['cpu_idle_percent'])} / "
            f"{fmt(r['cpu_idle_open_percent'])} "
            f"| {fmt(r['cpu_idle_settled_percent'])} / {fmt(r['cpu_idle_open_settled_percent'])} "
            f"| {fit} "
            f"| {fmt(r['peak_rss_mb'], 1)} | {fmt(r['start_to_window_ms'], 0)} |")
    lines += targets(runs, extras, synth)
    if synth:
        lines += synth_targets(runs)
    with open(out_table, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
