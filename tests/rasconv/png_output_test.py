#!/usr/bin/env python3
"""PNG files rasconv writes decode to the pixels they were made from.

rasconv compresses a large image's rows in segments on several threads and
joins them into one zlib stream (rasconv/png_deflate.cpp).  Each image here
goes PNM -> raster -> PNG, and the PNG is read three ways: its IDAT stream
inflated by zlib (which checks the stream's structure and its checksum),
its pixels by Pillow, and by libpng through netpbm's pngtopnm when installed.
The images cross segment boundaries (about 1 MiB of rows each) in each kind
of row: grey, colour, 1-bit, rows wider than the 32 KiB dictionary and rows
so short that the dictionary spans thousands of them.  Their rows repeat
in groups, so that deflate matches reach back across the boundaries: a
dictionary that was not the data before would give other pixels.

Usage: png_output_test.py RASCONV WORKDIR
Exit status: 0 passed, 1 failed, 77 Pillow missing (skipped).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

SKIP = 77


def rows_of(width_bytes, height, seed):
    """Rows that repeat in groups of seven, with noise between the groups."""
    rnd = random.Random(seed)
    base = [rnd.randbytes(width_bytes) for _ in range(5)]
    out = bytearray()
    for y in range(height):
        if (y // 7) % 3 == 2:
            out += rnd.randbytes(width_bytes)
        else:
            out += base[(y // 7) % 5]
    return bytes(out)


def pnm(kind, width, height, seed):
    if kind == "grey":
        return b"P5\n%d %d\n255\n" % (width, height) + rows_of(width, height, seed)
    if kind == "rgb":
        return b"P6\n%d %d\n255\n" % (width, height) + rows_of(3 * width, height, seed)
    # 1-bit rows: the padding bits of each row's last byte are zero.
    row_bytes = (width + 7) // 8
    data = bytearray(rows_of(row_bytes, height, seed))
    spare = 8 * row_bytes - width
    if spare:
        mask = (0xFF << spare) & 0xFF
        for y in range(height):
            data[y * row_bytes + row_bytes - 1] &= mask
    return b"P4\n%d %d\n" % (width, height) + bytes(data)


def idat_stream(png):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, stream, chunks = 8, b"", []
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC on %r" % kind
        chunks.append(kind)
        if kind == b"IDAT":
            stream += body
        pos += 12 + length
    assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND", chunks
    return stream


def pixels_of(path, mode):
    """The file's own mode and size, and its pixels in mode, by Pillow."""
    from PIL import Image
    with Image.open(path) as image:
        image.load()
        return image.mode, image.size, image.convert(mode).tobytes()


def main():
    rasconv, work = sys.argv[1], sys.argv[2]
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("Pillow is not installed: skipped")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # kind, width, height: rows of (width bytes + 1) filtered, segments of
    # about 1 MiB of those.
    cases = [
        ("grey", 64, 48),          # one segment
        ("grey", 1024, 3070),      # three segments and one row
        ("rgb", 40000, 30),        # rows wider than the dictionary: 8 a segment
        ("bits", 20000, 1300),     # 1-bit, unfiltered, four segments
        ("grey", 16, 65535),       # short rows: a dictionary of 1928 rows
    ]
    failures = 0
    pngtopnm = shutil.which("pngtopnm")
    for seed, (kind, width, height) in enumerate(cases):
        name = "%s-%dx%d" % (kind, width, height)
        source = os.path.join(work, name + ".pnm")
        raster = os.path.join(work, name + ".ras")
        out = os.path.join(work, name + ".png")
        with open(source, "wb") as f:
            f.write(pnm(kind, width, height, seed))
        for args in (["encode", source, raster], ["decode", raster, out]):
            result = subprocess.run([rasconv] + args, capture_output=True)
            if result.returncode != 0:
                print("%s: rasconv %s failed: %s" % (name, args[0], result.stderr.decode(errors="replace")))
                failures += 1
                break
        else:
            png = open(out, "rb").read()
            try:
                zlib.decompress(idat_stream(png))
            except (AssertionError, zlib.error) as e:
                print("%s: the PNG's structure or zlib stream is broken: %s" % (name, e))
                failures += 1
                continue
            # Black and white may be written as 1-bit grey or as a
            # two-colour palette.
            expected_modes = {"grey": ["L"], "rgb": ["RGB"], "bits": ["1", "P"]}[kind]
            as_mode = "RGB" if kind == "rgb" else "L"
            mode, size, pixels = pixels_of(out, as_mode)
            _, _, expected = pixels_of(source, as_mode)
            if mode not in expected_modes or size != (width, height) or pixels != expected:
                print("%s: Pillow reads %s %s, other pixels than the source" % (name, mode, size))
                failures += 1
            if pngtopnm:
                back = os.path.join(work, name + "-libpng.pnm")
                with open(back, "wb") as f:
                    read = subprocess.run([pngtopnm, out], stdout=f, stderr=subprocess.DEVNULL)
                if read.returncode != 0 or pixels_of(back, as_mode)[2] != expected:
                    print("%s: libpng (pngtopnm) reads other pixels than the source" % name)
                    failures += 1
        print("%s: checked" % name)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
