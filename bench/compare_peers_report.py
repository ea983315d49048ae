"""Turns bench/compare-peers' measurements into the comparison section of
docs/performance.md and the chart docs/performance-compare.png.

usage: compare_peers_report.py RESULTS.tsv BATCH.tsv DOCS_DIR COMMAND CORES RASCONV COLD.tsv PNG.tsv

Only the text between the comparison markers of performance.md is replaced;
the rest of the file (the Google Benchmark figures, the analysis) is left as
it is.
"""

import csv
import datetime
import os
import subprocess
import sys

from doc_section import replace_section

BEGIN = "<!-- bench/compare-peers: begin -->"
END = "<!-- bench/compare-peers: end -->"
CHART = "performance-compare.png"
PEERS = ["netpbm", "imagemagick", "pillow"]
TOOLS = ["cat", "floor", "rasconv"] + PEERS
NAMES = {"cat": "cat", "floor": "bare host", "rasconv": "rasconv", "netpbm": "netpbm", "imagemagick": "ImageMagick",
         "pillow": "Pillow", "xargs": "xargs -P N rasttopnm"}
MIB = 1024 * 1024

# The targets, as ratios measured in one run.
DECODE_CAT, ENCODE_CAT, PEER_MARGIN, SMALL_MARGIN = 2.5, 2.0, 10.0, 1.5
# Byte-run decodes against the bare host (bench/floor_host), small decodes
# against netpbm, the batch against xargs, PNG output against PGM output.
FLOOR_RATIO, FLOOR_CASES, FLOOR_SIDES = 1.15, ("photo8-rle", "photo24-rle", "photo32-rle"), (2048, 8192)
SMALL_DECODE_MARGIN, SMALL_DECODE_CASES = 1.2, ("photo8-rle", "photo24-rle", "mono1")
BATCH_MARGIN = 3.5
PNG_TIME_RATIO, PNG_SIZE_RATIO = 4.0, 1.05
STANDARD_DECODE_MIB, RLE_DECODE_RATIO, RLE_ENCODE_RATIO = 32, 1.3, 3.2
# Below this size of image a process's own code and libraries (about 4 MiB),
# not the image, set its peak memory, so ratios to the image say nothing there.
MEMORY_FROM_MIB = 64


def load(path):
    rows, order = {}, []
    with open(path, newline="") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            key = (r["case"], int(r["size"]), r["direction"])
            if key not in rows:
                rows[key] = {"description": r["description"], "image_bytes": int(r["image_bytes"]),
                             "file_bytes": int(r["file_bytes"]), "tools": {}, "failed": []}
                order.append(key)
            if r["median_s"] == "failed":
                rows[key]["failed"].append(r["tool"])
                continue
            rows[key]["tools"][r["tool"]] = {"median": float(r["median_s"]),
                                             "peak": int(r["peak_kib"] or 0) * 1024}
    return order, rows


def load_batch(path):
    found = {}
    if not os.path.exists(path):
        return found
    with open(path, newline="") as f:
        for r in csv.DictReader(f, delimiter="\t"):
            found[(r["tool"], int(r["jobs"]))] = {"median": float(r["median_s"]),
                                                  "peak": int(r["peak_kib"] or 0) * 1024,
                                                  "files": int(r["files"])}
    return found


def verdict(ok):
    return "met" if ok else "**missed**"


def seconds(row, tool):
    if tool in row["failed"]:
        return "refused"
    t = row["tools"].get(tool)
    if not t:
        return "–"
    return f"{t['median'] * 1000:.1f} ms" if t["median"] < 0.1 else f"{t['median']:.3f}"


def fastest_peer(tools):
    peers = [(tools[p]["median"], p) for p in PEERS if p in tools]
    return min(peers) if peers else None


def time_target(key, row):
    """(text, met) for the case's time target, or None where none applies."""
    name, size, direction = key
    tools = row["tools"]
    ours = tools.get("rasconv")
    if not ours:
        return None
    if size <= 512:
        if "netpbm" not in tools:
            return None
        margin = tools["netpbm"]["median"] / ours["median"]
        if direction == "decode":
            if name not in SMALL_DECODE_CASES:
                return None
            return f"{margin:.2f} × faster than netpbm (≥ {SMALL_DECODE_MARGIN})", margin >= SMALL_DECODE_MARGIN
        return f"{margin:.2f} × faster than netpbm (≥ {SMALL_MARGIN})", margin >= SMALL_MARGIN
    if size < 2048:
        return None
    floor = DECODE_CAT if direction == "decode" else ENCODE_CAT
    vs_cat = ours["median"] / tools["cat"]["median"]
    best = fastest_peer(tools)
    margin = best[0] / ours["median"] if best else 0.0
    met = vs_cat <= floor or margin >= PEER_MARGIN
    return f"{vs_cat:.2f} × cat (≤ {floor}) or {margin:.1f} × the fastest peer (≥ {PEER_MARGIN:.0f})", met


def floor_target(key, row):
    """(text, met) against the bare host, for the byte-run decodes it names."""
    name, size, direction = key
    tools = row["tools"]
    if direction != "decode" or name not in FLOOR_CASES or size not in FLOOR_SIDES:
        return None
    if "rasconv" not in tools or "floor" not in tools:
        return None
    ratio = tools["rasconv"]["median"] / tools["floor"]["median"]
    return f"{ratio:.2f} × the bare host (≤ {FLOOR_RATIO})", ratio <= FLOOR_RATIO


def timing_table(order, rows, direction):
    tools_shown = TOOLS if direction == "decode" else [t for t in TOOLS if t != "floor"]
    lines = [
        "| case | side | MB in | " + " | ".join(NAMES[t] for t in tools_shown) +
        (" | ours ÷ bare host" if direction == "decode" else "") +
        " | ours ÷ cat | fastest peer ÷ ours | target | |",
        "|---|---:|---:|" + "---:|" * len(tools_shown) + ("---:|" if direction == "decode" else "") +
        "---:|---:|---|---|",
    ]
    for key in order:
        if key[2] != direction:
            continue
        row = rows[key]
        tools = row["tools"]
        ours = tools.get("rasconv")
        best = fastest_peer(tools)
        vs_cat = f"{ours['median'] / tools['cat']['median']:.2f}" if ours and "cat" in tools else "–"
        vs_peer = f"{best[0] / ours['median']:.1f} ({NAMES[best[1]]})" if ours and best else "–"
        vs_floor = ""
        if direction == "decode":
            vs_floor = f"{ours['median'] / tools['floor']['median']:.2f} | " if ours and "floor" in tools else "– | "
        target = floor_target(key, row) or time_target(key, row)
        text, mark = (target[0], verdict(target[1])) if target else ("", "")
        lines.append(f"| {row['description']} | {key[1]} | {row['file_bytes'] / 1e6:.1f} | " +
                     " | ".join(seconds(row, t) for t in tools_shown) +
                     f" | {vs_floor}{vs_cat} | {vs_peer} | {text} | {mark} |")
    return lines


def memory_target(key, row):
    name, size, direction = key
    ours = row["tools"].get("rasconv")
    if not ours:
        return None
    ratio = ours["peak"] / row["image_bytes"]
    if direction == "decode" and not name.endswith("-rle"):
        return f"{ours['peak'] / MIB:.1f} MiB (< {STANDARD_DECODE_MIB} MiB)", ours["peak"] < STANDARD_DECODE_MIB * MIB
    if row["image_bytes"] < MEMORY_FROM_MIB * MIB:
        return None
    if direction == "decode":
        return f"{ratio:.2f} × the image (≤ {RLE_DECODE_RATIO})", ratio <= RLE_DECODE_RATIO
    if name.endswith("-rle"):
        return f"{ratio:.2f} × the image (≤ {RLE_ENCODE_RATIO})", ratio <= RLE_ENCODE_RATIO
    return None


def memory_table(order, rows):
    shown = [t for t in TOOLS if t != "floor"]
    lines = [
        "| case | side | direction | image MiB | " + " | ".join(NAMES[t] for t in shown) +
        " | ours ÷ image | target | |",
        "|---|---:|---|---:|" + "---:|" * len(shown) + "---:|---|---|",
    ]
    for key in order:
        row = rows[key]
        tools = row["tools"]
        cells = [f"{tools[t]['peak'] / MIB:.1f}" if t in tools else seconds(row, t) for t in shown]
        ours = tools.get("rasconv")
        ratio = f"{ours['peak'] / row['image_bytes']:.2f}" if ours else "–"
        target = memory_target(key, row)
        text, mark = (target[0], verdict(target[1])) if target else ("", "")
        lines.append(f"| {row['description']} | {key[1]} | {key[2]} | {row['image_bytes'] / MIB:.1f} | " +
                     " | ".join(cells) + f" | {ratio} | {text} | {mark} |")
    return lines


def batch_table(batch):
    levels = sorted({jobs for _, jobs in batch})
    if not levels:
        return ["The batch curve was not measured in this run."]
    lines = ["| jobs | rasconv -j N | peak MiB | xargs -P N rasttopnm | peak MiB of one process "
             "| write floor | xargs ÷ rasconv | rasconv ÷ write floor |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for jobs in levels:
        ours, theirs, floor = batch.get(("rasconv", jobs)), batch.get(("xargs", jobs)), batch.get(("write-floor", jobs))
        cells = [str(jobs)]
        for b in (ours, theirs):
            cells += [f"{b['median']:.3f} s", f"{b['peak'] / MIB:.1f}"] if b else ["–", "–"]
        cells.append(f"{floor['median']:.3f} s" if floor else "–")
        cells.append(f"{theirs['median'] / ours['median']:.1f}" if ours and theirs else "–")
        cells.append(f"{ours['median'] / floor['median']:.2f}" if ours and floor else "–")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def batch_targets(batch):
    top = max((jobs for _, jobs in batch), default=None)
    ours, theirs = batch.get(("rasconv", top)), batch.get(("xargs", top))
    lines = []
    if ours and theirs:
        margin = theirs["median"] / ours["median"]
        lines.append(f"- Batch, -j {top} at least {BATCH_MARGIN} × faster than xargs -P {top} rasttopnm: "
                     f"{margin:.1f} × — {verdict(margin >= BATCH_MARGIN)}.")
    return lines


def load_cold(path):
    found = {}
    if path and os.path.exists(path):
        with open(path, newline="") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                found.setdefault((r["case"], int(r["size"]), r["tool"]), []).append(float(r["run_s"]))
    return found


def cold_table(cold, rows):
    if not cold:
        return ["Cold conversions were not measured in this run."]
    lines = ["| case | side | tool | warm (median) | cold (median) | cold ÷ warm |",
             "|---|---:|---|---:|---:|---:|"]
    for (name, size, tool), runs in sorted(cold.items()):
        runs = sorted(runs)
        median = runs[len(runs) // 2]
        warm = rows.get((name, size, "decode"), {"tools": {}})["tools"].get(tool)
        description = rows.get((name, size, "decode"), {"description": name})["description"]
        lines.append(f"| {description} | {size} | {NAMES[tool]} | " +
                     (f"{warm['median'] * 1000:.1f} ms" if warm else "–") + f" | {median * 1000:.1f} ms | " +
                     (f"{median / warm['median']:.2f}" if warm else "–") + " |")
    return lines


def load_png(path):
    found = {}
    if path and os.path.exists(path):
        with open(path, newline="") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                found[r["tool"]] = {"size": int(r["size"]), "median": float(r["median_s"]),
                                    "bytes": int(r["file_bytes"])}
    return found


def png_lines(png):
    if not {"rasconv-pgm", "rasconv-png", "pnmtopng"} <= png.keys():
        return ["PNG output was not measured in this run."], []
    pgm, ours, netpbm = png["rasconv-pgm"], png["rasconv-png"], png["pnmtopng"]
    time_ratio = ours["median"] / pgm["median"]
    size_ratio = ours["bytes"] / netpbm["bytes"]
    table = ["| side | rasconv decode to PGM | rasconv decode to PNG | PNG ÷ PGM | pnmtopng of the PGM "
             "| PNG bytes | pnmtopng's bytes | ours ÷ pnmtopng's |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|",
             f"| {ours['size']} | {pgm['median']:.3f} s | {ours['median']:.3f} s | {time_ratio:.2f} | "
             f"{netpbm['median']:.3f} s | {ours['bytes']} | {netpbm['bytes']} | {size_ratio:.3f} |"]
    target = [f"- Decode to PNG of the {ours['size']}² grey photograph within {PNG_TIME_RATIO:.0f} × its decode "
              f"to PGM, files within {PNG_SIZE_RATIO} × pnmtopng's: {time_ratio:.2f} × and {size_ratio:.3f} × — "
              f"{verdict(time_ratio <= PNG_TIME_RATIO and size_ratio <= PNG_SIZE_RATIO)}."]
    return table, target


def target_lines(order, rows, batch, png_target):
    if not any("rasconv" in rows[k]["tools"] for k in order):
        return ["rasconv was not built when this ran: the targets, which are ratios of its times "
                "and memory, were not measured."]
    lines = []
    families = [
        (f"Byte-run decodes at 8, 24 and 32 bits, 2048² and 8192², within {FLOOR_RATIO} × the bare host",
         lambda k: True, floor_target),
        ("Decode at 2048² and up within 2.5 × cat, or at least 10 × faster than the fastest peer",
         lambda k: k[2] == "decode" and k[1] >= 2048, time_target),
        ("Encode at 2048² and up within 2 × cat, or at least 10 × faster than the fastest peer",
         lambda k: k[2] == "encode" and k[1] >= 2048, time_target),
        (f"At 512², byte-run decodes at 8 and 24 bits and the 1-bit standard decode at least "
         f"{SMALL_DECODE_MARGIN} × faster than netpbm", lambda k: k[2] == "decode" and k[1] <= 512, time_target),
        ("At 512², encode at least 1.5 × faster than netpbm", lambda k: k[2] == "encode" and k[1] <= 512,
         time_target),
        ("Peak memory of an uncompressed decode under 32 MiB",
         lambda k: k[2] == "decode" and not k[0].endswith("-rle"), memory_target),
        (f"Peak memory of a byte-run decode at most 1.3 × the image (images of {MEMORY_FROM_MIB} MiB and more)",
         lambda k: k[2] == "decode" and k[0].endswith("-rle"), memory_target),
        (f"Peak memory of a byte-run encode at most 3.2 × the image (images of {MEMORY_FROM_MIB} MiB and more)",
         lambda k: k[2] == "encode" and k[0].endswith("-rle"), memory_target),
    ]
    for title, wanted, judge in families:
        judged = [(k, judge(k, rows[k])) for k in order if wanted(k)]
        judged = [(k, j) for k, j in judged if j is not None]
        if not judged:
            continue
        missed = [(k, j) for k, j in judged if not j[1]]
        line = f"- {title}: {len(judged) - len(missed)} of {len(judged)} cases met"
        if missed:
            line += "; **missed**: " + "; ".join(f"{rows[k]['description']} {k[1]}² ({j[0]})" for k, j in missed)
        lines.append(line + ".")
    return lines + batch_targets(batch) + png_target


def chart(order, rows, batch, docs, work):
    curve = os.path.join(work, "size-curve.dat")
    curve_sizes = sorted({k[1] for k in order if k[0] == "photo8-rle"})
    with open(curve, "w") as f:
        f.write("side decode_rasconv decode_netpbm encode_rasconv encode_netpbm\n")
        for size in curve_sizes:
            cells = []
            for direction in ("decode", "encode"):
                r = rows.get(("photo8-rle", size, direction), {"tools": {}})["tools"]
                for tool in ("rasconv", "netpbm"):
                    ok = tool in r and "cat" in r
                    cells.append(f"{r[tool]['median'] / r['cat']['median']:.4f}" if ok else "NaN")
            f.write(f"{size} " + " ".join(cells) + "\n")
    scaling = os.path.join(work, "batch-curve.dat")
    with open(scaling, "w") as f:
        f.write("jobs rasconv xargs\n")
        for jobs in sorted({j for _, j in batch}):
            cells = []
            for tool in ("rasconv", "xargs"):
                b, floor = batch.get((tool, jobs)), batch.get(("write-floor", jobs))
                cells.append(f"{b['median'] / floor['median']:.3f}" if b and floor else "NaN")
            f.write(f"{jobs} " + " ".join(cells) + "\n")
    bars = os.path.join(work, "bars.dat")
    big = max((k[1] for k in order if k[1] <= 8192), default=0)
    with open(bars, "w") as f:
        for key in order:
            if key[1] != big:
                continue
            r = rows[key]["tools"]
            best = fastest_peer(r)
            ours = f"{r['rasconv']['median'] / r['cat']['median']:.4f}" if "rasconv" in r else "NaN"
            peer = f"{best[0] / r['cat']['median']:.4f}" if best else "NaN"
            f.write(f"\"{key[0]} {key[2]}\" {ours} {peer}\n")
    size_panel = f"""
set title '8-bit byte-run photograph: time ÷ cat by image side (lower is faster)'
set xlabel 'side (pixels)'
set ylabel 'time ÷ cat'
plot '{curve}' using 1:2 with linespoints lw 2 title 'rasconv decode', \\
     '' using 1:3 with linespoints lw 2 title 'netpbm decode', \\
     '' using 1:4 with linespoints lw 2 dt 2 title 'rasconv encode', \\
     '' using 1:5 with linespoints lw 2 dt 2 title 'netpbm encode'
""" if len(curve_sizes) > 1 else ""
    batch_panel = f"""
set origin 0.5,0.5
set title 'Batch of 1024² files: time ÷ the tmpfs write floor at N jobs (lower is faster)'
set xlabel 'jobs'
set ylabel 'time ÷ write floor'
unset logscale x
set xrange [0:16]
plot '{scaling}' using 1:2 with linespoints lw 2 title 'rasconv -j N', \\
     '' using 1:3 with linespoints lw 2 title 'xargs -P N rasttopnm'
""" if batch else ""
    script = f"""
set terminal pngcairo size 1500,1000 noenhanced font ',11'
set output '{os.path.join(docs, CHART)}'
set multiplot
set grid
set key top left
set logscale x 2
set logscale y
set size 0.5,0.5
set origin 0,0.5
{size_panel}
{batch_panel}
unset logscale x
set logscale y
set autoscale x
set xrange [-0.6:*]
set autoscale y
set size 1,0.5
set origin 0,0
set title 'At {big}²: time ÷ cat of the same file, rasconv and the fastest peer (log scale)'
set xlabel ''
set ylabel 'time ÷ cat'
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set xtics rotate by -30 nomirror
set rmargin 8
set key outside top center horizontal
set yrange [0.5:*]
plot '{bars}' using 2:xtic(1) title 'rasconv', '' using 3 title 'fastest peer'
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    if len(sys.argv) != 9:
        sys.exit(__doc__)
    results, batch_path, docs, command, cores, rasconv, cold_path, png_path = sys.argv[1:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rasconv_shown = os.path.relpath(rasconv, root) if rasconv.startswith(root) else rasconv
    order, rows = load(results)
    batch = load_batch(batch_path)
    cold = load_cold(cold_path)
    png_table, png_target = png_lines(load_png(png_path))
    os.makedirs(docs, exist_ok=True)
    chart(order, rows, batch, docs, os.path.dirname(os.path.abspath(results)))

    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    files = next(iter(batch.values()))["files"] if batch else 0
    section = [
        BEGIN,
        "## Whole programs against the peers",
        "",
        f"Measured {when} by `{command}` (rasconv: `{rasconv_shown}`) on a {cores}-core machine "
        "shared with other builds and tests running at the same time: read the ratios, which were "
        "taken in one run, rather than the seconds. Medians of hyperfine runs after one warm-up "
        "(30 runs for 512² inputs, 3 for 16384² ones); inputs and outputs on tmpfs; decoders write "
        "PNM to /dev/null, encoders read the PNM and write one raster file on tmpfs. `cat` of the "
        "same input is one floor; the bare host (`bench/floor_host`: a C program of about 200 lines that "
        "loads the filter, probes, loads and writes the rows as PNM, its output checked byte for byte "
        "against rasconv's) is the other, what the filter's own work costs a whole process. The peers do less in some cases: ImageMagick never writes byte "
        "runs, netpbm writes 24-bit files standard even when asked for byte runs, and neither writes "
        "32 bits (both write 24 from the same PPM). \"refused\" marks a program that exits with an "
        "error on the input: ImageMagick's default resource policy (/etc/ImageMagick-6/policy.xml: "
        "256 MiB of memory, 512 MiB of map, 16K pixels a side) refuses the larger images, and it "
        "cannot read 1-bit byte-run files; Pillow has no writer. The photographs are mosaics of "
        "Debian's scikit-image photographs and the text page a scanned page, cut to each side from "
        "the top left, or tiled up past the mosaic's own size.",
        "",
        "### Decode",
        "",
        *timing_table(order, rows, "decode"),
        "",
        "### Encode",
        "",
        *timing_table(order, rows, "encode"),
        "",
        "### Peak memory, MiB (maximum resident set, /usr/bin/time -v)",
        "",
        f"For images under {MEMORY_FROM_MIB} MiB the process's own code and libraries (about 4 MiB) "
        "are most of its peak, so the byte-run ratios are judged from there up.",
        "",
        *memory_table(order, rows),
        "",
        "### Warm and cold single conversions",
        "",
        "This virtual machine hands memory a process freed back to its host after a few seconds idle "
        "(free page reporting), and the next process to touch it waits while the host backs it again. "
        "The figures above are warm (hyperfine runs back to back after a warm-up); these are single "
        "conversions, each after ten idle seconds, as a user converting one file meets them.",
        "",
        *cold_table(cold, rows),
        "",
        "### Decode to PNG",
        "",
        "The 8-bit photograph decoded to a PNG file and to a PGM file on tmpfs (rasconv compresses "
        "PNG image data in segments on every core), beside netpbm's `pnmtopng` of the same PGM.",
        "",
        *png_table,
        "",
        f"### Batch: {files} files of 1024² (24-bit byte-run photographs) to PPM files",
        "",
        "`rasconv decode -j N -o DIR --to ppm FILE...` against `xargs -P N` running `rasttopnm` "
        "once per file (through `sh -c`, which writes its output to the file), the output folder "
        "emptied before every run, beside the write floor: N threads writing the same number of "
        "new files of the same size to the same folder (`bench/write_floor`), nothing else done.",
        "",
        *batch_table(batch),
        "",
        "### Targets",
        "",
        *target_lines(order, rows, batch, png_target),
        "",
        f"![size curve, batch curve and time ÷ cat per case]({CHART})",
        END,
    ]
    path = os.path.join(docs, "performance.md")
    replace_section(path, BEGIN, END, section)


if __name__ == "__main__":
    main()
