"""Turns the Google Benchmark results of bench/run into the benchmark section
of docs/performance.md: throughput beside memcpy or memset measured in the
same run, the ratio, and each target with whether it was met.

usage: benchmark_report.py RESULTS_DIR PERFORMANCE_MD COMMAND

Only the text between the benchmark markers is replaced.
"""

import datetime
import json
import os
import sys

from doc_section import replace_section

BEGIN = "<!-- bench/run: begin -->"
END = "<!-- bench/run: end -->"
GIB = 1024 ** 3

# (benchmark name, what it is, the reference counter, target ratio or None)
CODEC = [
    ("encode/random", "encode, random bytes", "memcpy", None),
    ("encode/photo24", "encode, 24-bit photograph rows", "memcpy", 0.3),
    ("encode/photo8", "encode, 8-bit photograph rows", "memcpy", 0.3),
    ("encode/long_runs", "encode, long runs", "memcpy", 0.5),
    ("encode/dense_0x80", "encode, half the bytes 0x80", "memcpy", None),
    ("decode/random", "decode, random bytes", "memcpy", None),
    ("decode/photo24", "decode, 24-bit photograph rows", "memcpy", 0.5),
    ("decode/photo8", "decode, 8-bit photograph rows", "memcpy", 0.5),
    ("decode/long_runs", "decode, long runs", "memcpy", None),
    ("decode/long_runs/beside_memset", "decode, long runs", "memset", 0.5),
    ("decode/dense_0x80", "decode, half the bytes 0x80", "memcpy", None),
]
LOAD = [
    ("load/24bit_standard", "24-bit standard, 4096 × 4096, file size", "memcpy", 0.4),
    ("load/8bit_byte_run", "8-bit byte-run, 8192 × 8192, decoded size", "memcpy", 0.3),
]
SAVE = [
    ("save/8bit_standard/to_shm", "8-bit standard to tmpfs", "memcpy", 0.4),
    ("save/24bit_standard/to_shm", "24-bit standard to tmpfs", "memcpy", 0.4),
    ("save/8bit_byte_run/to_shm", "8-bit byte-run to tmpfs", "memcpy", 0.25),
    ("save/24bit_byte_run/to_shm", "24-bit byte-run to tmpfs", "memcpy", 0.25),
    ("save/8bit_standard/to_dev_null", "8-bit standard to /dev/null", "memcpy", None),
    ("save/24bit_standard/to_dev_null", "24-bit standard to /dev/null", "memcpy", None),
    ("save/8bit_byte_run/to_dev_null", "8-bit byte-run to /dev/null", "memcpy", None),
    ("save/24bit_byte_run/to_dev_null", "24-bit byte-run to /dev/null", "memcpy", None),
    ("floor/write_new_tmpfs_file/8bit", "floor: the 8-bit image's bytes written to a new tmpfs file",
     "memcpy", None),
    ("floor/write_new_tmpfs_file/24bit", "floor: the 24-bit image's bytes written to a new tmpfs file",
     "memcpy", None),
]

FILL_RUNS = (1, 2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 48, 64, 100, 128, 200, 256, 300)
CORE_FILL = [(f"fill/{n}", f"coreFill, runs of {n} byte{'s' if n > 1 else ''}", "memset", None)
             for n in FILL_RUNS] + [
    (f"fill/mixed/{n}", f"coreFill, runs of 1 to {n} bytes in no predictable order", "memset", None)
    for n in (8, 16, 64)]
SWAPS = [(f"swap/{kind}/{where}", f"{what}, {place}", "memcpy", None)
         for kind, what in (("bgr_to_rgb", "B G R to R G B (24-bit files)"),
                            ("xbgr_to_rgb", "X B G R to R G B (32-bit files)"),
                            ("rgb_to_xbgr", "R G B to X B G R (32-bit encodes)"))
         for where, place in (("hot", "one 8192-pixel row in the caches"),
                              ("image", "8192 rows of 8192 pixels from memory"))]
BLOCK_MIB = (1, 2, 4, 8, 16, 32, 64, 128, 256)
CORE_BLOCKS = [row for m in BLOCK_MIB for row in (
    (f"alloc_touch/fresh/{m}", f"{m} MiB, fresh pages", "memset", None),
    (f"alloc_touch/reused/{m}", f"{m} MiB, the thread's freed block again", "memset", None))]


def medians(results_dir):
    """The median aggregate of each benchmark, with the lowest and highest
    ratio of its single repetitions added as "<counter>_range"."""
    found = {}
    ranges = {}
    context = None
    for program in ("bench_codec", "bench_core", "bench_load", "bench_save", "bench_swaps"):
        path = os.path.join(results_dir, program + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context")
        for b in data["benchmarks"]:
            name = b["run_name"].removesuffix("/manual_time")
            if b.get("run_type") == "iteration":
                for key, value in b.items():
                    if key.startswith("x_"):
                        ranges.setdefault((name, key), []).append(value)
            elif b.get("aggregate_name") == "median":
                found[name] = b
    for (name, key), values in ranges.items():
        if name in found:
            found[name][key + "_range"] = (min(values), max(values))
    return found, context


def table(rows, found, heading):
    lines = [f"| {heading} | GiB/s | reference GiB/s | ratio (median) | lowest – highest | target | |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for name, what, reference, target in rows:
        b = found.get(name)
        if b is None:
            lines.append(f"| {what} | – | – | – | – | {target or ''} | not run |")
            continue
        ratio = b[f"x_{reference}"]
        verdict = ""
        if target is not None:
            verdict = "met" if ratio >= target else "**missed**"
        low, high = b.get(f"x_{reference}_range", (ratio, ratio))
        lines.append(
            f"| {what} | {b['bytes_per_second'] / GIB:.2f} | {reference} {b[f'{reference}_bytes_per_second'] / GIB:.2f}"
            f" | {ratio:.3f} × {reference} | {low:.3f} – {high:.3f} | {f'≥ {target}' if target else ''} | {verdict} |")
    return lines


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    results_dir, path, command = sys.argv[1:]
    found, context = medians(results_dir)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    cpus = context.get("num_cpus", "?") if context else "?"
    section = [
        BEGIN,
        "## Google Benchmark: the filter beside memcpy and memset",
        "",
        f"Measured {when} by `{command}` on a {cpus}-CPU machine shared with other builds, tests "
        "and fuzzers running at the same time. Each figure is the median of the repetitions; each "
        "ratio is the work's throughput over that of memcpy (or memset) of the same size, timed "
        "alternately with it inside every iteration, so both saw the same load. Read the ratios: "
        "the GiB/s of both move together by tens of percent from run to run on this machine. "
        "Throughput counts decoded bytes both ways (the encoder's input, the decoder's output); "
        "for standard loads, the file's bytes. The codec's inputs fit the 32 MiB L3 cache, and how "
        "much of it other processes leave to us decides whether memcpy runs at L3 or at memory "
        "speed, while the codec, bound by its own work, slows far less: its ratios are lowest when "
        "the machine is quiet. The lowest – highest column gives the spread over the repetitions.",
        "",
        "### Codec (`bench_codec`, in memory, 4 to 6 MiB inputs)",
        "",
        *table(CODEC, found, "case"),
        "",
        "### Core library (`bench_core`): coreFill per run, coreAlloc and first touch",
        "",
        "coreFill is called once per run over a 256 KiB area, through the GOT as the filter calls "
        "it, beside a call of the C library's memset per run (what coreFill was before its short "
        "paths): a ratio above 1 is faster than that. Runs of one length again and again are "
        "predicted perfectly; the mixed runs, of lengths drawn at random, show what a branch on the "
        "length costs, as a decoder's runs meet it.",
        "",
        *table(CORE_FILL, found, "fill"),
        "",
        "coreAlloc of a block, every byte of it written, coreFree; beside memset of a block of "
        "the same size already written, so the ratio is the share of the time left once the pages "
        "are there. Fresh: the thread's kept blocks are given back after each round, as in a "
        "process that converts one file. Reused: the freed block is kept for the thread, as for "
        "each file after the first in a batch.",
        "",
        *table(CORE_BLOCKS, found, "block"),
        "",
        "### Load (`bench_load`: fltLoad from /dev/shm, 1 MiB read buffer, the row sink touches each row)",
        "",
        *table(LOAD, found, "file"),
        "",
        "### Save (`bench_save`: fltSave, FetchRow copies a prepared row)",
        "",
        *table(SAVE, found, "image"),
        "",
        "### Colour swaps (`bench_swaps`: the host library's rows to and from the file's orders)",
        "",
        *table(SWAPS, found, "swap"),
        END,
    ]
    replace_section(path, BEGIN, END, section)


if __name__ == "__main__":
    main()
