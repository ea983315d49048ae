#!/usr/bin/env python3
"""How close rasconv's colour reduction comes to the photographs, against
netpbm's pnmquant, and how long each takes.

    bench/quantize_quality.py [--rasconv PATH] [--photos DIR] [--runs N]
                              [--only NAME] [--check]

Each photograph is first made a PPM by netpbm (pngtopnm, jpegtopnm), and both
programs reduce that same PPM: `rasconv encode --depth D --quantize
[--dither]` then `rasconv decode` back to PPM, against `pnmquant [-floyd] N`
with N = 2^D.  The quality is ImageMagick's `compare -metric PSNR` of the
result against the PPM (higher is better).  The time is the whole command,
best of --runs (default 3), rasconv's encode alone against pnmquant, as a
ratio measured in the same run.

Prints a Markdown table.  --check exits 1 unless, on every photograph
measured, rasconv is within 1 dB of pnmquant at depth 8 and above it at
depth 4 (both without dithering, and both with); the test command runs it on
one photograph (--only astronaut --runs 1).  PSNR figures are deterministic:
both programs' results depend on the pixels alone.

Needs netpbm and ImageMagick (scripts/setup) and the photographs of
scripts/bench-data.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHOTOS = ["astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png", "ihc.png"]
SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def psnr(reference, other):
    # compare prints the figure on standard error and exits 1 when the images differ.
    result = subprocess.run(["compare", "-metric", "PSNR", reference, other, "null:"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    text = result.stderr.strip().split()[0]
    return float("inf") if text == "inf" else float(text)


def best_time(command, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        command()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rasconv", default=os.path.join(ROOT, "build", "default", "bin", "rasconv"))
    parser.add_argument("--photos", default=None)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", action="append", default=None, help="a photograph's name, without extension")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    for tool in ["pnmquant", "pngtopnm", "jpegtopnm", "compare"]:
        if shutil.which(tool) is None:
            print(f"quantize_quality: {tool} is missing (scripts/setup installs it)", file=sys.stderr)
            return SKIP if args.check else 1
    photos = args.photos
    if photos is None:
        data = os.environ.get("RAS_BENCH_DATA", os.path.join(ROOT, "build", "bench-data"))
        photos = os.path.join(data, "skimage", "usr", "lib", "python3", "dist-packages", "skimage", "data")
    names = [p for p in PHOTOS if args.only is None or os.path.splitext(p)[0] in args.only]
    if not all(os.path.exists(os.path.join(photos, p)) for p in names):
        print(f"quantize_quality: photographs missing in {photos} (run scripts/bench-data)", file=sys.stderr)
        return SKIP if args.check else 1

    rows = []
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for photo in names:
            name = os.path.splitext(photo)[0]
            ppm = os.path.join(work, name + ".ppm")
            to_pnm = "jpegtopnm" if photo.endswith(".jpg") else "pngtopnm"
            with open(ppm, "wb") as out:
                subprocess.run([to_pnm, os.path.join(photos, photo)], check=True, stdout=out,
                               stderr=subprocess.DEVNULL)
            for depth in (8, 4):
                for dither in (False, True):
                    ras = os.path.join(work, "ours.ras")
                    ours = os.path.join(work, "ours.ppm")
                    theirs = os.path.join(work, "theirs.ppm")
                    encode = [args.rasconv, "encode", "--depth", str(depth), "--quantize"] + \
                             (["--dither"] if dither else []) + [ppm, ras]
                    ours_time = best_time(lambda: run(encode), args.runs)
                    run([args.rasconv, "decode", ras, ours])
                    quant = ["pnmquant"] + (["-floyd"] if dither else []) + [str(1 << depth), ppm]

                    def reduce_theirs():
                        with open(theirs, "wb") as out:
                            subprocess.run(quant, check=True, stdout=out, stderr=subprocess.DEVNULL)

                    theirs_time = best_time(reduce_theirs, args.runs)
                    ours_db, theirs_db = psnr(ppm, ours), psnr(ppm, theirs)
                    rows.append((name, depth, dither, ours_db, theirs_db, ours_time, theirs_time))
                    good = ours_db > theirs_db - 1.0 if depth == 8 else ours_db > theirs_db
                    if not good:
                        failures.append(f"{name} depth {depth}{' dithered' if dither else ''}: "
                                        f"{ours_db:.2f} dB against pnmquant's {theirs_db:.2f} dB")

    print("| photograph | depth | dither | rasconv PSNR | pnmquant PSNR | difference | time, rasconv / pnmquant |")
    print("|---|---|---|---|---|---|---|")
    for name, depth, dither, ours_db, theirs_db, ours_time, theirs_time in rows:
        print(f"| {name} | {depth} | {'yes' if dither else 'no'} | {ours_db:.2f} dB | {theirs_db:.2f} dB | "
              f"{ours_db - theirs_db:+.2f} dB | {ours_time * 1000:.0f} ms / {theirs_time * 1000:.0f} ms = "
              f"{ours_time / theirs_time:.2f} |")
    for failure in failures:
        print("quantize_quality: " + failure, file=sys.stderr)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
