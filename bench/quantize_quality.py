#!/usr/bin/env python3
"""How close rasconv's colour reduction comes to the photographs, against
netpbm's pnmquant, ImageMagick and pngquant side by side, what dithering
costs, whether it takes the bands out of a gradient, and how long each takes.

    bench/quantize_quality.py [--rasconv PATH] [--photos DIR] [--runs N]
                              [--only NAME] [--check]

Each photograph is first made a PPM by netpbm (pngtopnm, jpegtopnm), and every
program reduces that same image to N = 256 and N = 16 colours, without and
with dithering: `rasconv encode --colors N [--dither]` then `rasconv decode`
back to PPM, `pnmquant [-floyd] N`, ImageMagick's `convert -colors N` with
`+dither` or `-dither FloydSteinberg`, and `pngquant [--nofs] N` (of the same
image as PNG).  The quality is ImageMagick's `compare -metric PSNR` of the
result against the PPM (higher is better).  The time is the whole command,
best of --runs (default 3), rasconv's encode alone against pnmquant, as a
ratio measured in the same run.

Banding: a gradient with a little noise, reduced to 16 colours, compared
with the original after both are blurred (`-blur 0x3`, what the eye does at
a distance): a banded result keeps its steps through the blur and scores
low; a dithered one whose local mean follows the gradient scores high.

Prints Markdown tables.  --check exits 1 unless, on every photograph
measured, rasconv is within 1 dB of pnmquant at 256 colours and above it at
16 (both without dithering, and both with), dithering costs rasconv at most
1 dB at 256 colours, and dithering raises the blurred gradient's PSNR by
2 dB or more; pngquant is compared only when installed.  The test command
runs it on one photograph (--only astronaut --runs 1).  PSNR figures are
deterministic: every program's result depends on the pixels alone.

Needs netpbm and ImageMagick (scripts/setup), pngquant for its column, and
the photographs of scripts/bench-data.
"""
import argparse
import os
import random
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

    for tool in ["pnmquant", "pngtopnm", "pnmtopng", "jpegtopnm", "compare", "convert"]:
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

    have_pngquant = shutil.which("pngquant") is not None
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
            plain_db = {}
            for colours in (256, 16):
                for dither in (False, True):
                    ours_time, ours_db = reduce_ours(args, work, ppm, colours, dither, args.runs)
                    theirs_time, theirs_db = reduce_pnmquant(work, ppm, colours, dither, args.runs)
                    magick_db = reduce_magick(work, ppm, colours, dither)
                    pngquant_db = reduce_pngquant(work, ppm, colours, dither) if have_pngquant else None
                    rows.append((name, colours, dither, ours_db, theirs_db, magick_db, pngquant_db, ours_time,
                                 theirs_time))
                    good = ours_db > theirs_db - 1.0 if colours == 256 else ours_db > theirs_db
                    if not good:
                        failures.append(f"{name} {colours} colours{' dithered' if dither else ''}: "
                                        f"{ours_db:.2f} dB against pnmquant's {theirs_db:.2f} dB")
                    if not dither:
                        plain_db[colours] = ours_db
                    elif colours == 256 and ours_db < plain_db[256] - 1.0:
                        failures.append(f"{name}: dithering costs {plain_db[256] - ours_db:.2f} dB at 256 colours")
        gradient_rows = banding(args, work, have_pngquant)
        ours_plain, ours_dithered = gradient_rows[0][1], gradient_rows[1][1]
        if ours_dithered < ours_plain + 2.0:
            failures.append(f"gradient: dithering gives {ours_dithered:.2f} dB blurred against "
                            f"{ours_plain:.2f} dB without: the bands stay")

    def cell(db):
        return "—" if db is None else f"{db:.2f} dB"

    print("| photograph | colours | dither | rasconv | pnmquant | ImageMagick | pngquant | "
          "time, rasconv / pnmquant |")
    print("|---|---|---|---|---|---|---|---|")
    for name, colours, dither, ours_db, theirs_db, magick_db, pngquant_db, ours_time, theirs_time in rows:
        print(f"| {name} | {colours} | {'yes' if dither else 'no'} | {cell(ours_db)} | {cell(theirs_db)} | "
              f"{cell(magick_db)} | {cell(pngquant_db)} | {ours_time * 1000:.0f} ms / "
              f"{theirs_time * 1000:.0f} ms = {ours_time / theirs_time:.2f} |")
    print()
    print("| gradient, 16 colours, blurred PSNR | dither | rasconv | pnmquant | ImageMagick | pngquant |")
    print("|---|---|---|---|---|---|")
    for dither, ours_db, theirs_db, magick_db, pngquant_db in gradient_rows:
        print(f"| | {'yes' if dither else 'no'} | {cell(ours_db)} | {cell(theirs_db)} | {cell(magick_db)} | "
              f"{cell(pngquant_db)} |")
    for failure in failures:
        print("quantize_quality: " + failure, file=sys.stderr)
    return 1 if args.check and failures else 0


def reduce_ours(args, work, ppm, colours, dither, runs, blur=False):
    ras = os.path.join(work, "ours.ras")
    ours = os.path.join(work, "ours.ppm")
    encode = [args.rasconv, "encode", "--colors", str(colours)] + (["--dither"] if dither else []) + [ppm, ras]
    elapsed = best_time(lambda: run(encode), runs)
    run([args.rasconv, "decode", ras, ours])
    return elapsed, score(ppm, ours, blur)


def reduce_pnmquant(work, ppm, colours, dither, runs, blur=False):
    theirs = os.path.join(work, "pnmquant.ppm")
    quant = ["pnmquant"] + (["-floyd"] if dither else []) + [str(colours), ppm]

    def reduce():
        with open(theirs, "wb") as out:
            subprocess.run(quant, check=True, stdout=out, stderr=subprocess.DEVNULL)

    elapsed = best_time(reduce, runs)
    return elapsed, score(ppm, theirs, blur)


def reduce_magick(work, ppm, colours, dither, blur=False):
    theirs = os.path.join(work, "magick.ppm")
    run(["convert", ppm] + (["-dither", "FloydSteinberg"] if dither else ["+dither"]) +
        ["-colors", str(colours), theirs])
    return score(ppm, theirs, blur)


def reduce_pngquant(work, ppm, colours, dither, blur=False):
    png = os.path.join(work, "pngquant-in.png")
    out = os.path.join(work, "pngquant-out.png")
    theirs = os.path.join(work, "pngquant.ppm")
    with open(png, "wb") as f:
        subprocess.run(["pnmtopng", ppm], check=True, stdout=f, stderr=subprocess.DEVNULL)
    run(["pngquant", "--force", "--output", out] + ([] if dither else ["--nofs"]) + [str(colours), png])
    with open(theirs, "wb") as f:
        subprocess.run(["pngtopnm", out], check=True, stdout=f, stderr=subprocess.DEVNULL)
    return score(ppm, theirs, blur)


def score(reference, other, blur):
    """PSNR of other against reference, after blurring both when blur is set."""
    if not blur:
        return psnr(reference, other)
    blurred = []
    for path in (reference, other):
        target = path + ".blurred.ppm"
        run(["convert", path, "-blur", "0x3", target])
        blurred.append(target)
    return psnr(*blurred)


def banding(args, work, have_pngquant):
    """[(dither, rasconv, pnmquant, ImageMagick, pngquant)] blurred PSNR of a 16-colour gradient."""
    w, h = 512, 128
    noise = random.Random(1)
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            shade = (x * 255 // (w - 1), 64 + x * 128 // (w - 1), 200 - y * 100 // (h - 1))
            pixels += bytes(max(0, min(255, v + noise.randint(-1, 1))) for v in shade)
    ppm = os.path.join(work, "gradient.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(pixels))
    rows = []
    for dither in (False, True):
        rows.append((dither, reduce_ours(args, work, ppm, 16, dither, 1, blur=True)[1],
                     reduce_pnmquant(work, ppm, 16, dither, 1, blur=True)[1],
                     reduce_magick(work, ppm, 16, dither, blur=True),
                     reduce_pngquant(work, ppm, 16, dither, blur=True) if have_pngquant else None))
    return rows


if __name__ == "__main__":
    sys.exit(main())
