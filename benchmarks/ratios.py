#!/usr/bin/env python3
"""Prints the figures of one benchmark run and the ratio of each pair in it.

    ratios.py BENCHMARKS.json [STARTUP.json] [PROBE.json] [--markdown]

BENCHMARKS.json is orvane_benchmarks' --benchmark_out (JSON, with repetitions
and aggregates); STARTUP.json is what benchmarks/startup.sh writes; PROBE.json
holds tick_probe's lines. Every figure is a median over the repetitions; its
spread is the coefficient of variation (standard deviation / mean). A ratio is
the first side's median wall time over the second's, both from the same run;
a pair's ratio ("Pair/...") is the median of the ratios its repetitions
measured in turns on the process's CPU clock. A figure whose spread exceeds 10 % is marked unsteady, and a
goal whose limit lies within the spread of its ratio is marked on the line.
"""

import json
import math
import statistics
import sys

UNIT_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
SIZES = ["320x240", "640x480", "1280x720", "1920x1080", "3840x2160"]
STEADY = 0.10  # spreads above this are reported


def plain_name(name):
    for suffix in ("/process_time", "/real_time"):
        name = name.replace(suffix, "")
    return name


def load_benchmarks(path):
    """name -> {"median": {...}, "cv": {...}}, times in microseconds."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    figures = {}
    for run in data.get("benchmarks", []):
        if run.get("run_type") != "aggregate":
            continue
        name = plain_name(run["run_name"])
        agg = run["aggregate_name"]
        entry = figures.setdefault(name, {})
        if agg == "cv":
            # Coefficients of variation are plain fractions, whatever the unit says.
            entry["cv"] = {"real": run["real_time"], "cpu": run["cpu_time"]}
        else:
            scale = UNIT_TO_US[run.get("time_unit", "ns")]
            entry[agg] = {"real": run["real_time"] * scale, "cpu": run["cpu_time"] * scale}
            if agg == "median":
                for counter in ("frames_per_iteration", "first_frames_ms", "last_frames_ms"):
                    if counter in run:
                        entry[counter] = run[counter]
        if "ratio" in run and agg in ("median", "cv"):
            entry.setdefault("pair", {})[agg] = run["ratio"]
        if agg == "median" and "first_us" in run:
            entry["first_us"] = run["first_us"]
    return data.get("context", {}), figures


def load_startup(path, figures):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    for item in data.get("startup", []):
        samples = [s * 1e3 for s in item["samples_ms"]]  # to microseconds
        if not samples:
            continue
        mean = statistics.mean(samples)
        cv = statistics.stdev(samples) / mean if len(samples) > 1 and mean else 0.0
        median = statistics.median(samples)
        figures[item["name"]] = {
            "median": {"real": median, "cpu": math.nan},
            "cv": {"real": cv, "cpu": math.nan},
            "samples": len(samples),
        }


def fmt_time(us):
    if us is None or math.isnan(us):
        return "-"
    if us >= 1e4:
        return f"{us / 1e3:.1f} ms"
    if us >= 1e3:
        return f"{us / 1e3:.2f} ms"
    if us >= 100:
        return f"{us:.0f} us"
    return f"{us:.1f} us"


def median(figures, name, kind="real"):
    entry = figures.get(name)
    return entry["median"][kind] if entry and "median" in entry else None


def spread(figures, names):
    """Combined coefficient of variation of a ratio or sum of figures."""
    total = 0.0
    for name in names:
        entry = figures.get(name)
        if not entry or "cv" not in entry:
            return None
        total += entry["cv"]["real"] ** 2
    return math.sqrt(total)


def pairs():
    """(group, label, first names, second names, goal test, goal text).

    The ratio is sum(first) / sum(second) of median wall times."""
    out = []
    le = lambda limit: (lambda r: r <= limit)
    for scope, size in (("hot", "640x480"), ("cold", "1920x1080")):
        cut = f"Cut/{scope}/{size}"
        out.append(("1", f"cut / long double reference, {scope} {size}", [cut], [f"CutReference/{scope}/{size}"],
                    le(0.1), "<= 0.10 (>= 10x faster)"))
        out.append(("2", f"cut / grey conversion + threshold (1 thread), {scope} {size}", [cut],
                    [f"OpenCvGreyThreshold/{scope}/{size}"], le(0.8), "<= 0.80 (>= 1.25x faster)"))
        out.append(("3", f"cut / memcpy of the frame, {scope} {size}", [cut], [f"Memcpy/{scope}/{size}"],
                    le(4.0 if scope == "hot" else 1.5), "<= 4" if scope == "hot" else "<= 1.5"))
        out.append(("4", f"portable cut / long double reference, {scope} {size}", [f"CutPortable/{scope}/{size}"],
                    [f"CutReference/{scope}/{size}"], le(0.5), "<= 0.50 (>= 2x faster)"))
    for size in SIZES:
        out.append(("5", f"whole tick / (bitmap load + cut), {size}", [f"WholeTick/{size}"],
                    [f"BitmapLoad/{size}", f"Cut/hot/{size}"], le(1.3), "<= 1.3"))
    for size in SIZES:
        out.append(("6", f"frame save / plain write to a new file, {size}", [f"FrameSave/{size}"], [f"PlainWrite/{size}"],
                    le(1.5), "<= 1.5"))
    for size in SIZES:
        out.append(("6*", f"frame save / plain write + rename over the last, {size}", [f"FrameSave/{size}"],
                    [f"PlainWriteRename/{size}"], None, "(explains 6)"))
    for size in SIZES:
        out.append(("7", f"bitmap load / plain read, {size}", [f"BitmapLoad/{size}"], [f"PlainRead/{size}"], le(3.0), "<= 3"))
    out.append(("8", "CapJpgPic / libjpeg encode alone, 640x480", ["CapJpgPic/640x480"], ["JpegEncode/640x480"], le(1.5),
                "<= 1.5"))
    out.append(("8*", "CapJpgPic / (panel grab + JPEG save of a ready bitmap)", ["CapJpgPic/640x480"],
                ["PanelGrab/640x480", "JpegSave/640x480"], None, "(explains 8)"))
    out.append(("8*", "JPEG save of a ready bitmap / libjpeg encode alone", ["JpegSave/640x480"], ["JpegEncode/640x480"],
                None, "(explains 8)"))
    for codec in ("raw", "mjpeg"):
        for size in ("640x480", "1280x720"):
            out.append(("10", f"recording / muxing alone, {codec} {size}", [f"Record/{codec}/{size}"],
                        [f"MuxOnly/{codec}/{size}"], le(1.2) if codec == "raw" else None,
                        "<= 1.2" if codec == "raw" else "(no goal)"))
    out.append(("11", "start-up to a mapped window: program / bare Qt window", ["Startup/Orvane"], ["Startup/BareWindow"],
                le(1.2), "<= 1.2"))
    out.append(("11*", "start-up: program / bare window with libv4l2 and the JPEG libraries loaded", ["Startup/Orvane"],
                ["Startup/BareWindowWithVideoLibraries"], None, "(explains 11)"))
    out.append(("11*", "start-up: program / bare window with one line of text", ["Startup/Orvane"],
                ["Startup/BareWindowWithText"], None, "(explains 11)"))
    return out


def derived(figures):
    """Figures with a goal of their own: (group, label, value text, goal text, met)."""
    rows = []
    name = "PreviewFrame/640x480"
    cpu = median(figures, name, "cpu")
    wall = median(figures, name, "real")
    if cpu is not None:
        share = cpu * 30 / 1e6
        rows.append(("9", "preview 640x480 at 30 frames/s: CPU share of one core (process CPU per frame x 30)",
                     f"{share * 100:.2f} % ({fmt_time(cpu)} CPU, {fmt_time(wall)} wall a frame)", "<= 5 %", share <= 0.05))
    for size in ("640x480", "1280x720"):
        rec = f"Record/mjpeg/{size}"
        entry = figures.get(rec)
        if not entry:
            continue
        frames = entry.get("frames_per_iteration", 30)
        per_frame = max(entry["median"]["real"], entry["median"]["cpu"]) / frames
        fps = 1e6 / per_frame
        met = fps >= 60 if size == "1280x720" else None
        rows.append(("10", f"Motion JPEG recording {size}: frames/s on one core (slower of wall and CPU)",
                     f"{fps:.0f} fps ({fmt_time(per_frame)} a frame, {fps / 30:.1f}x the 30 fps needed)",
                     ">= 60 fps (30 fps, 2x headroom)" if size == "1280x720" else "(no goal)", met))
    entry = figures.get("RecordLongOnTmpfs/raw/1920x1080")
    if entry and entry.get("first_frames_ms"):
        first, last = entry["first_frames_ms"], entry["last_frames_ms"]
        growth = last / first
        rows.append(("10", "uncompressed 1920x1080 on tmpfs, 400 frames: time a frame, last 50 / first 50",
                     f"{growth:.2f} ({last:.1f} ms against {first:.1f} ms)", "<= 1.5 (flat as the file grows)", growth <= 1.5))
    return rows


def load_probe(path):
    """tick_probe's JSON lines -> list of dicts."""
    runs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                runs.append(json.loads(line))
    return runs


def held(value, spread_value, limit):
    """How far a figure can be trusted against its goal."""
    if spread_value is None:
        return "one run"
    notes = []
    if spread_value > STEADY:
        notes.append(f"unsteady ({spread_value * 100:.0f} %)")
    if limit is not None and abs(value - limit) <= spread_value * value:
        notes.append("on the line")
    return ", ".join(notes) if notes else "held"


def turn_goals(figures, probes):
    """(goal, label, ratio, spread, limit) for the goals paired in turns or probed."""
    rows = []

    def pair(goal, label, name, limit):
        entry = figures.get(name, {}).get("pair")
        if entry and "median" in entry:
            rows.append((goal, label, entry["median"], entry.get("cv"), limit))
        else:
            rows.append((goal, label, None, None, limit))

    for scope in ("hot/640x480", "cold/1920x1080"):
        pair("cut", f"cut / grey conversion + threshold (1 thread), {scope}", f"Pair/CutVsOpenCv/{scope}", 0.6)
    pair("cut", "cut / in-place read-and-write pass, cold/1920x1080", "Pair/CutVsReadWrite/cold/1920x1080", 1.5)
    for scope in ("hot/640x480", "cold/1920x1080"):
        pair("cut", f"portable cut / long double reference, {scope}", f"Pair/PortableVsReference/{scope}", 0.5)
    for scope in ("hot/640x480", "cold/1920x1080"):
        pair("cut", f"cut / long double reference, {scope}", f"Pair/CutVsReference/{scope}", 0.1)
    for size in ("1920x1080", "3840x2160"):
        pair("preview", f"preview conversion / memcpy of the 32-bit frame, {size}",
             f"Pair/PreviewConversionVsMemcpy32/{size}", 2.0)
    # The whole frame in view, and the program's own panel showing its corner.
    for benchmark, where in (("PreviewFrame", ""), ("PreviewInPanel", " in the main form's panel")):
        for size, limit in (("1920x1080", 0.02), ("3840x2160", 0.08)):
            name = f"{benchmark}/{size}"
            cpu = median(figures, name, "cpu")
            if cpu is not None:
                rows.append(("preview", f"preview at 30 frames/s, {size}{where}: share of a core (convert + paint)",
                             cpu * 30 / 1e6, figures[name]["cv"]["cpu"], limit))
    for scope in ("hot/640x480", "cold/1920x1080"):
        if f"Pair/Avx512VsAvx2/{scope}" in figures:
            pair("cut", f"AVX-512 cut / AVX2 cut, {scope} (no goal)", f"Pair/Avx512VsAvx2/{scope}", None)
    for size in SIZES:
        pair("tick", f"whole tick / (bitmap load + cut), {size}", f"Pair/WholeTickVsLoadAndCut/{size}", 1.3)
    for size in ("640x480", "1920x1080"):
        pair("jpeg", f"CapJpgPic / libjpeg encode alone, {size}", f"Pair/CapJpgPicVsEncode/{size}", 1.5)
    # Motion JPEG on camera-like frames: the panel's corner decoded against the
    # whole frame, and the recorder's compressor against the earlier encoder.
    for quality in (80, 85):
        name = f"Pair/PreviewTopLeftVsWholeDecode/camera-like-q{quality}/1920x1080"
        pair("mjpeg", f"preview path, top-left decode / whole decode, camera-like q{quality} 1920x1080", name, 0.3)
        first = figures.get(name, {}).get("first_us")
        if first is not None:
            rows.append(("mjpeg", f"Motion JPEG preview at 30 frames/s, camera-like q{quality} 1920x1080: share of a core "
                         "(top-left decode + conversion)", first * 30 / 1e6, None, 0.06))
    for size in ("1920x1080", "3840x2160"):
        for quality in (75, 90):
            pair("mjpeg", f"Motion JPEG compression / earlier FFmpeg encoder, camera-like {size} q{quality}",
                 f"Pair/MjpegEncodeVsFfmpegReference/{size}/q{quality}", 1 / 3)
    for probe in probes:
        where = f"{probe['size']}, {probe['ticks']} ticks in {probe['seconds']} s after {probe['warm_up_ticks']} warm-up ticks, {probe['memory']} memory"
        rows.append(("tick", f"running program's tick p95 / median, wall: {where} (median {probe['median_ms']:.1f} ms, "
                     f"p95 {probe['p95_ms']:.1f} ms, slowest {probe['max_ms']:.1f} ms)", probe["p95_over_median"], None, 1.5))
        rows.append(("tick", f"running program's tick p95 / median, process CPU: {where} (median {probe['cpu_median_ms']:.1f} ms, "
                     f"p95 {probe['cpu_p95_ms']:.1f} ms, slowest {probe['cpu_max_ms']:.1f} ms, {probe['faults_median']} page faults a tick)",
                     probe["cpu_p95_over_median"], None, 1.5))
    return rows


def main(argv):
    markdown = "--markdown" in argv
    args = [a for a in argv if a != "--markdown"]
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, figures = load_benchmarks(args[0])
    if len(args) > 1:
        try:
            load_startup(args[1], figures)
        except FileNotFoundError:
            pass
    probes = []
    if len(args) > 2:
        try:
            probes = load_probe(args[2])
        except FileNotFoundError:
            pass

    def row(cells):
        return "| " + " | ".join(cells) + " |" if markdown else "  ".join(cells)

    def header(cells, widths):
        if markdown:
            print(row(cells))
            print("|" + "|".join("---" for _ in cells) + "|")
        else:
            print("  ".join(c.ljust(w) for c, w in zip(cells, widths)))

    if not markdown:
        print(f"load average at start: {context.get('load_avg', '?')}")
    print()
    print("Figures (median of the repetitions; spread = coefficient of variation of the wall time)")
    print()
    widths = [44, 10, 8, 12]
    header(["benchmark", "wall", "spread", "process CPU"], widths)
    for name in sorted(figures):
        e = figures[name]
        cv = e["cv"]["real"]
        cells = [name, fmt_time(e["median"]["real"]), f"{cv * 100:.1f} %" + (" (unsteady)" if cv > STEADY else ""),
                 fmt_time(e["median"]["cpu"])]
        print(row(cells) if markdown else "  ".join(c.ljust(w) for c, w in zip(cells, widths)))

    print()
    print("Pairs (ratio = first / second, median wall times of the same run)")
    print()
    widths = [3, 62, 8, 8, 26, 6]
    header(["#", "pair", "ratio", "spread", "goal", "met"], widths)
    for group, label, first, second, test, goal in pairs():
        a = [median(figures, n) for n in first]
        b = [median(figures, n) for n in second]
        if None in a or None in b:
            cells = [group, label, "-", "-", goal, "not measured"]
        else:
            ratio = sum(a) / sum(b)
            s = spread(figures, first + second)
            met = "-" if test is None else ("yes" if test(ratio) else "NO")
            cells = [group, label, f"{ratio:.2f}", f"{s * 100:.0f} %" if s is not None else "-", goal, met]
        print(row(cells) if markdown else "  ".join(c.ljust(w) for c, w in zip(cells, widths)))
    for group, label, value, goal, met in derived(figures):
        cells = [group, label, value, "", goal, "-" if met is None else ("yes" if met else "NO")]
        print(row(cells) if markdown else "  ".join(c.ljust(w) for c, w in zip(cells, widths)))

    print()
    print("Goals measured in turns or probed (a pair's ratio: the two sides timed one after the other, on the process's CPU clock)")
    print()
    widths = [8, 86, 8, 8, 6, 6, 24]
    header(["goal", "pair", "ratio", "spread", "limit", "met", "held"], widths)
    for goal, label, value, spread_value, limit in turn_goals(figures, probes):
        if value is None:
            cells = [goal, label, "-", "-", "-" if limit is None else f"{limit:g}", "not measured", ""]
        elif limit is None:
            cells = [goal, label, f"{value:.2f}", f"{spread_value * 100:.0f} %" if spread_value is not None else "-", "-", "-", ""]
        else:
            percent = label.find("share of a core") >= 0
            shown = f"{value * 100:.2f} %" if percent else f"{value:.2f}"
            cells = [goal, label, shown, f"{spread_value * 100:.0f} %" if spread_value is not None else "-",
                     f"{limit * 100:g} %" if percent else f"{limit:g}", "yes" if value <= limit else "NO",
                     held(value, spread_value, limit)]
        print(row(cells) if markdown else "  ".join(c.ljust(w) for c, w in zip(cells, widths)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
