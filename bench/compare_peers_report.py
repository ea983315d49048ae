"""Turns bench/compare-peers' measurements into the comparison section of
docs/performance.md and the chart docs/performance-compare.png.

usage: compare_peers_report.py RESULTS.tsv DOCS_DIR COMMAND CORES RASCONV

Only the text between the comparison markers of performance.md is replaced;
the rest of the file (the Google Benchmark figures) is left as it is.
"""

import csv
import datetime
import os
import subprocess
import sys

BEGIN = "<!-- bench/compare-peers: begin -->"
END = "<!-- bench/compare-peers: end -->"
CHART = "performance-compare.png"
PEERS = ["netpbm", "imagemagick", "pillow"]
TOOLS = ["cat", "rasconv"] + PEERS
NAMES = {"cat": "cat", "rasconv": "rasconv", "netpbm": "netpbm", "imagemagick": "ImageMagick",
         "pillow": "Pillow"}
MIB = 1024 * 1024


def load(path):
    rows = {}
    order = []
    with open(path, newline="") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            key = (r["case"], r["direction"])
            if key not in rows:
                rows[key] = {"description": r["description"], "image_bytes": int(r["image_bytes"]),
                             "file_bytes": int(r["file_bytes"]), "tools": {}, "failed": []}
                order.append(key)
            if r["median_s"] == "failed":
                rows[key]["failed"].append(r["tool"])
                continue
            rows[key]["tools"][r["tool"]] = {"median": float(r["median_s"]),
                                             "stddev": float(r["stddev_s"]),
                                             "peak": int(r["peak_kib"] or 0) * 1024}
    return order, rows


def verdict(ok):
    return "met" if ok else "**missed**"


def seconds(row, tool):
    if tool in row["failed"]:
        return "refused"
    t = row["tools"].get(tool)
    return f"{t['median']:.3f}" if t else "–"


def fastest_peer(tools):
    peers = [(tools[p]["median"], p) for p in PEERS if p in tools]
    return min(peers) if peers else None


def timing_table(order, rows, direction):
    lines = [
        "| case | MB in | " + " | ".join(NAMES[t] for t in TOOLS) +
        " | ours ÷ fastest peer | ours ÷ cat | ≥ 4 × faster than the fastest peer |",
        "|---|---:|" + "---:|" * len(TOOLS) + "---:|---:|---|",
    ]
    for key in order:
        if key[1] != direction:
            continue
        row = rows[key]
        tools = row["tools"]
        cells = [seconds(row, t) for t in TOOLS]
        ours = tools.get("rasconv")
        best = fastest_peer(tools)
        if ours and best:
            vs_peer = ours["median"] / best[0]
            vs_peer_text = f"{vs_peer:.3f} ({NAMES[best[1]]})"
            goal = f"{verdict(vs_peer <= 0.25)} ({1 / vs_peer:.1f} ×)"
        else:
            vs_peer_text, goal = "–", "not measured"
        vs_cat = f"{ours['median'] / tools['cat']['median']:.2f}" if ours and "cat" in tools else "–"
        lines.append(f"| {row['description']} | {row['file_bytes'] / 1e6:.1f} | " + " | ".join(cells) +
                     f" | {vs_peer_text} | {vs_cat} | {goal} |")
    return lines


def memory_table(order, rows):
    lines = [
        "| case | direction | image MiB | " + " | ".join(NAMES[t] for t in TOOLS) + " | ours ÷ image |",
        "|---|---|---:|" + "---:|" * len(TOOLS) + "---:|",
    ]
    for key in order:
        row = rows[key]
        tools = row["tools"]
        cells = [f"{tools[t]['peak'] / MIB:.1f}" if t in tools else seconds(row, t) for t in TOOLS]
        ours = tools.get("rasconv")
        ratio = f"{ours['peak'] / row['image_bytes']:.2f}" if ours else "–"
        lines.append(f"| {row['description']} | {key[1]} | {row['image_bytes'] / MIB:.1f} | " +
                     " | ".join(cells) + f" | {ratio} |")
    return lines


def target_lines(order, rows):
    lines = []
    have_ours = any("rasconv" in rows[k]["tools"] for k in order)
    if not have_ours:
        return ["rasconv was not built when this ran: the targets, which are ratios of its times "
                "and memory, were not measured. The peers' figures above stand on their own."]
    faster = []
    for key in order:
        tools = rows[key]["tools"]
        best = fastest_peer(tools)
        if "rasconv" in tools and best:
            faster.append((key, best[0] / tools["rasconv"]["median"]))
    worst = min(faster, key=lambda x: x[1]) if faster else None
    if worst:
        lines.append(f"- Every case at least 4 × faster than the fastest peer: "
                     f"{verdict(all(s >= 4 for _, s in faster))}; the smallest margin is "
                     f"{worst[1]:.1f} × ({rows[worst[0]]['description']}, {worst[0][1]}).")
    for key in order:
        row = rows[key]
        tools = row["tools"]
        ours = tools.get("rasconv")
        if not ours:
            continue
        name, direction = key
        if direction == "decode" and not name.endswith("-rle"):
            ratio = ours["median"] / tools["cat"]["median"]
            lines.append(f"- Uncompressed decode within 3 × of cat, {row['description']}: "
                         f"{ratio:.2f} × — {verdict(ratio <= 3)}.")
            lines.append(f"- Peak memory of an uncompressed decode under 32 MiB, {row['description']}: "
                         f"{ours['peak'] / MIB:.1f} MiB — {verdict(ours['peak'] < 32 * MIB)}.")
        if direction == "encode" and name.endswith("-rle"):
            ratio = ours["peak"] / row["image_bytes"]
            lines.append(f"- Peak memory of a byte-run encode at most 4.5 × the image, "
                         f"{row['description']}: {ratio:.2f} × — {verdict(ratio <= 4.5)}.")
        if direction == "decode" and name.endswith("-rle"):
            ratio = ours["peak"] / row["image_bytes"]
            lines.append(f"- Peak memory of a byte-run decode at most 1.3 × the image, "
                         f"{row['description']}: {ratio:.2f} × — {verdict(ratio <= 1.3)}.")
    return lines


def chart(order, rows, docs, work):
    data = os.path.join(work, "chart.dat")
    tools = [t for t in TOOLS[1:] if any(t in rows[k]["tools"] for k in order)]
    with open(data, "w") as f:
        f.write("case " + " ".join(tools) + "\n")
        for key in order:
            r = rows[key]["tools"]
            floor = r["cat"]["median"]
            label = f"{key[0]}\\n{key[1]}"
            f.write(f"\"{label}\" " + " ".join(f"{r[t]['median'] / floor:.4f}" if t in r else "NaN"
                                              for t in tools) + "\n")
    script = f"""
set terminal pngcairo size 1400,640 noenhanced font ',11'
set output '{os.path.join(docs, CHART)}'
set title 'Whole-program time ÷ cat of the same file (lower is faster; log scale)'
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set yrange [0.5:*]
set grid ytics
set key top left
set ylabel 'time ÷ cat'
set xtics nomirror
set bmargin 5
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb '#555555'
set label 'cat' at graph 1, first 1 offset 1, 0
plot for [c=2:{len(tools) + 1}] '{data}' using c:xtic(1) title columnheader
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    results, docs, command, cores, rasconv = sys.argv[1:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rasconv_shown = os.path.relpath(rasconv, root) if rasconv.startswith(root) else rasconv
    order, rows = load(results)
    os.makedirs(docs, exist_ok=True)
    chart(order, rows, docs, os.path.dirname(os.path.abspath(results)))

    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    section = [
        BEGIN,
        "## Whole programs against the peers",
        "",
        f"Measured {when} by `{command}` (rasconv: `{rasconv_shown}`) on a {cores}-core machine "
        "shared with other "
        "builds, tests and fuzzers running at the same time: read the ratios, which were taken in "
        "one run, rather than the seconds. Medians of hyperfine runs after one warm-up; inputs and "
        "outputs on tmpfs; decoders write PNM to /dev/null, encoders read the PNM mosaic and write one "
        "raster file. `cat` of the same input is the floor. ImageMagick never writes byte runs and "
        "netpbm writes 24-bit files standard even when asked for byte runs, so in those cases they "
        "do less work than we do. \"refused\" marks a program that exits with an error on the input: "
        "ImageMagick's default resource policy (/etc/ImageMagick-6/policy.xml: 256 MiB of memory, "
        "512 MiB of map, 16K pixels a side) refuses the 8192 × 8192 and larger images, and it "
        "cannot read a 1-bit byte-run file at all; Pillow has no writer.",
        "",
        "### Decode, seconds (median)",
        "",
        *timing_table(order, rows, "decode"),
        "",
        "### Encode, seconds (median)",
        "",
        *timing_table(order, rows, "encode"),
        "",
        "### Peak memory, MiB (maximum resident set, /usr/bin/time -v)",
        "",
        *memory_table(order, rows),
        "",
        "### Targets",
        "",
        *target_lines(order, rows),
        "",
        f"![time ÷ cat per case and program]({CHART})",
        END,
    ]
    path = os.path.join(docs, "performance.md")
    text = open(path).read() if os.path.exists(path) else "# Performance\n"
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        text = head + "\n".join(section) + tail
    else:
        text = text.rstrip("\n") + "\n\n" + "\n".join(section) + "\n"
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
