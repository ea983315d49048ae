#!/usr/bin/env python3
"""Every example command of README.md and docs/rasconv.md, run from a fresh folder.

An example is a line of a fenced block that starts with "$ "; the lines after
it, up to the next example or the end of the block, are what it prints
(standard output and standard error together), and must come out exactly.
An example passes when it exits with the status a trailing "# exit status N"
names, else with 0, or, when what it prints has a "rasconv: " line (a
refusal shown), with any status.  Each document's
examples run in order in one fresh folder that holds the files they name,
with the rasconv under test first on PATH.

Exit status: 0 passed, 1 failed, 77 a program the examples use is missing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77


def examples(path):
    """[(line number, command, expected output lines)] of a Markdown file."""
    found = []
    block = False
    current = None
    for number, line in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
        if line.startswith("```"):
            block = not block
            current = None
            continue
        if not block:
            continue
        if line.startswith("$ "):
            current = (number, line[2:], [])
            found.append(current)
        elif current is not None:
            current[2].append(line)
    return found


def png(path, w, h, rgb):
    rows = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def photo(w, h):
    """A smooth colourful picture of many colours."""
    return bytes(v for y in range(h) for x in range(w)
                 for v in ((x * 255) // (w - 1), (y * 255) // (h - 1), ((x + y) * 97) % 256))


def scan(w, h):
    """Black and white: a frame and a diagonal."""
    return bytes(0 if x in (0, w - 1) or y in (0, h - 1) or abs(x - 2 * y) < 2 else 255
                 for y in range(h) for x in range(w))


def fixtures(folder, rasconv):
    """The files the examples name."""
    w, h = 64, 48
    rgb = photo(w, h)
    png(os.path.join(folder, "photo.png"), w, h, rgb)
    png(os.path.join(folder, "in.png"), w, h, rgb)
    with open(os.path.join(folder, "photo.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
    bits = scan(40, 20)
    with open(os.path.join(folder, "scan.pbm"), "wb") as f:
        f.write(b"P1\n40 20\n" + b"\n".join(b" ".join(b"1" if v == 0 else b"0" for v in bits[y * 40:(y + 1) * 40])
                                            for y in range(20)) + b"\n")
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not a picture\n")
    os.makedirs(os.path.join(folder, "scans"))
    os.makedirs(os.path.join(folder, "photos"))
    for name in ("a", "b"):
        shutil.copy(os.path.join(folder, "photo.ppm"), os.path.join(folder, "photos", name + ".ppm"))
    setup = [[rasconv, "encode", "scan.pbm", "scan.ras"], [rasconv, "encode", "scan.pbm", "scans/page1.ras"],
             [rasconv, "encode", "--rle", "photo.ppm", "scans/page2.ras"], [rasconv, "encode", "photo.ppm", "old.ras"],
             ["convert", "photo.ppm", "logo.gif"]]
    for command in setup:
        subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    # A file cut short, and one written by a peer, for check.
    with open(os.path.join(folder, "old.ras"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "cut.ras"), "wb") as f:
        f.write(whole[:len(whole) // 2])


def run_document(path, rasconv, failures):
    folder = tempfile.mkdtemp(prefix="rasconv-examples-")
    try:
        fixtures(folder, rasconv)
        env = dict(os.environ, PATH=os.path.dirname(rasconv) + os.pathsep + os.environ["PATH"], LC_ALL="C")
        for number, command, expected in examples(path):
            r = subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=folder, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = r.stdout.decode(errors="replace").rstrip("\n")
            want = "\n".join(expected).rstrip("\n")
            where = "%s:%d: %s" % (os.path.basename(path), number, command)
            if expected and out != want:
                failures.append("%s\n  printed:\n%s\n  the text says:\n%s" % (where, out, want))
            named = re.search(r"# exit status (\d+)\s*$", command)
            if named:
                if r.returncode != int(named.group(1)):
                    failures.append("%s\n  exit status %d, not %s:\n%s" % (where, r.returncode, named.group(1), out))
            elif r.returncode != 0 and not any(line.startswith("rasconv: ") for line in expected):
                failures.append("%s\n  exit status %d:\n%s" % (where, r.returncode, out))
            print("ran %s" % where)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    rasconv = os.path.abspath(sys.argv[1])
    documents = sys.argv[2:]
    for program in ("convert", "pnmscale", "pngtopnm"):
        if not shutil.which(program):
            print("skipped: %s is not installed" % program)
            return SKIP
    failures = []
    for document in documents:
        run_document(document, rasconv, failures)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
