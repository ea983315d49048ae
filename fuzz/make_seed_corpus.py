#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: OUT/load, OUT/save and OUT/codec.

Load seeds are raster files of every depth, raster type and map type, and the
hostile files of the classes other readers have fallen to, each followed by
the eight option bytes of the load target.  Save seeds are option records for
the save target; codec seeds are byte-run streams with their options.
Usage: make_seed_corpus.py OUT
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from rasterfile import MAGIC_BYTES as MAGIC, byte_runs, header  # noqa: E402  (the shared raster file builder)
DEPTH_INDEX = {1: 0, 4: 1, 8: 2, 16: 3, 24: 4, 32: 5, 0: 6, 2: 7, 7: 8, 33: 9}


def row_size(depth, width):
    return {1: (width + 7) // 8, 4: (width + 1) // 2, 8: width, 24: 3 * width, 32: 4 * width}.get(depth, width)


def load_options(buffer_size=64, height_mode=0, depth=8, info_move=0, stop=0, fail_call=0, saturated=False):
    return struct.pack("<HBBBBH", buffer_size - 1, height_mode, DEPTH_INDEX.get(depth, 2),
                       info_move & 0xFF, stop, fail_call | (0x8000 if saturated else 0))


def pixels(rng, count, kind):
    if kind == "runs":
        out = bytearray()
        while len(out) < count:
            out += bytes([rng.choice([0x00, 0x41, 0x80, 0xFF])]) * rng.randint(1, 300)
        return bytes(out[:count])
    return bytes(rng.randrange(256) for _ in range(count))


def raster(rng, width, height, depth, raster_type, map_type, colours, padded=True, kind="noise"):
    stride = row_size(depth, width)
    if padded:
        stride += stride % 2
    image = pixels(rng, stride * height, kind)
    body = byte_runs(image) if raster_type == 2 else image
    colour_map = bytes(rng.randrange(256) for _ in range(3 * colours)) if map_type == 1 else b""
    map_length = len(colour_map) if map_type == 1 else (3 * colours if map_type == 2 else 0)
    raw = bytes(rng.randrange(256) for _ in range(map_length)) if map_type == 2 else b""
    return header(width, height, depth, len(body), raster_type, map_type, map_length) + colour_map + raw + body


def load_seeds(rng):
    seeds = {}
    # Valid files: every depth, raster type and map type, odd and even rows.
    for depth in (1, 4, 8, 24, 32):
        for raster_type in (0, 1, 2, 3, 4, 5):
            for map_type, colours in ((0, 0), (1, 2), (1, 256 if depth == 8 else 16), (2, 4)):
                if depth > 8 and map_type == 1 and colours > 2:
                    continue
                for width, height in ((3, 2), (17, 3)):
                    name = f"valid-d{depth}-t{raster_type}-m{map_type}-c{colours}-w{width}"
                    kind = "runs" if raster_type == 2 else "noise"
                    data = raster(rng, width, height, depth, raster_type, map_type, colours, kind=kind)
                    seeds[name] = data + load_options(depth=depth)
        seeds[f"valid-d{depth}-unpadded"] = (raster(rng, 5, 3, depth, 1, 0, 0, padded=False)
                                              + load_options(depth=depth))
    base = raster(rng, 3, 2, 8, 1, 1, 2)
    rle = raster(rng, 9, 4, 8, 2, 0, 0, kind="runs")
    seeds["buffer-1"] = base + load_options(buffer_size=1)
    seeds["buffer-2-rle"] = rle + load_options(buffer_size=2)
    seeds["buffer-64k-rle"] = rle + load_options(buffer_size=65536)

    # Dimensions 0 and 65535 against a tiny file.
    for raster_type in (1, 2):
        seeds[f"width-0-t{raster_type}"] = header(0, 5, 8, 0, raster_type, 0, 0) + b"\x41" * 4 + load_options()
        seeds[f"height-0-t{raster_type}"] = header(5, 0, 8, 0, raster_type, 0, 0) + b"\x41" * 4 + load_options()
        seeds[f"huge-t{raster_type}"] = (header(65535, 65535, 32, 0, raster_type, 0, 0) + b"\x80\xff\x41" * 3
                                         + load_options(depth=32))
        seeds[f"huge-1bit-t{raster_type}"] = (header(65535, 65535, 1, 0, raster_type, 0, 0) + b"\x00" * 9
                                              + load_options(depth=1))

    # Colour maps longer than the file, than the table, and odd lengths.
    for length in (2, 9, 10, 767, 768, 769, 3072, 0xFFF0, 0xFFFF):
        body = bytes(rng.randrange(256) for _ in range(min(length, 4000)))
        seeds[f"map-length-{length}"] = header(3, 2, 8, 6, 1, 1, length) + body + b"\x41" * 8 + load_options()
    seeds["map-on-24bit"] = header(2, 2, 24, 12, 1, 1, 6) + bytes(range(6)) + bytes(12) + load_options(depth=24)
    seeds["map-type-3"] = header(3, 2, 8, 8, 1, 3, 6) + bytes(14) + load_options()
    seeds["map-raw-1bit"] = header(9, 2, 1, 4, 1, 2, 6) + bytes(10) + load_options(depth=1)
    seeds["index-past-palette"] = header(4, 2, 8, 8, 1, 1, 6) + bytes(6) + b"\xff" * 8 + load_options()

    # Depths the loader has no row layout for.
    for depth in (0, 2, 7, 16, 33, 65535):
        seeds[f"depth-{depth}"] = header(3, 2, depth, 12, 1, 0, 0) + bytes(12) + load_options(depth=depth)
    seeds["bitmap-depth-2"] = base + load_options(depth=2)
    seeds["bitmap-16-file-8"] = base + load_options(depth=16)

    # Byte-run streams that overrun the image, or end inside a token.
    seeds["rle-overrun"] = header(3, 2, 8, 0, 2, 0, 0) + b"\x80\xff\x41" * 40 + load_options()
    seeds["rle-overrun-last-row"] = header(4, 2, 8, 0, 2, 0, 0) + b"\x41" * 7 + b"\x80\xff\x42" + load_options()
    seeds["rle-lone-escape"] = header(3, 2, 8, 0, 2, 0, 0) + b"\x41\x42\x80" + load_options()
    seeds["rle-escape-count"] = header(3, 2, 8, 0, 2, 0, 0) + b"\x41\x80\x05" + load_options()
    seeds["rle-short"] = header(16, 8, 8, 0, 2, 0, 0) + b"\x80\x03\x41" + load_options()
    seeds["rle-empty"] = header(3, 2, 8, 0, 2, 0, 0) + load_options()

    # Truncation anywhere: header, map, a row.
    full = raster(rng, 5, 4, 8, 1, 1, 4)
    for cut in (0, 4, 29, 30, 31, 32, 40, 44, len(full) - 3):
        seeds[f"truncated-{cut}"] = full[:cut] + load_options()
    seeds["magic-reversed"] = bytes(reversed(MAGIC)) + full[4:] + load_options()
    seeds["high-bytes-set"] = MAGIC + b"\xff\xff\x00\x03\xff\xff\x00\x02" + full[12:] + load_options()

    # Heights that disagree between the file, FileInfo and the bitmap.
    for mode, label in ((1, "smaller"), (2, "larger"), (3, "zero"), (4, "negative"), (254, "most-negative"),
                        (252, "largest")):
        seeds[f"bitmap-height-{label}"] = rle + load_options(height_mode=mode)
        seeds[f"bitmap-height-{label}-t1"] = base + load_options(height_mode=mode)
    for move, label in ((5, "taller"), (-1, "shorter"), (127, "int-max"), (-128, "int-min")):
        seeds[f"info-height-{label}"] = rle + load_options(info_move=move)
        seeds[f"info-height-{label}-t1"] = base + load_options(info_move=move)

    # A back end that reports 0x7FFFFFFF for the end of the file.
    seeds["saturated-size"] = base + load_options(saturated=True)
    seeds["saturated-size-rle"] = rle + load_options(saturated=True, buffer_size=3)
    seeds["saturated-size-fault"] = base + load_options(saturated=True, fail_call=4)

    # Files the probe refuses, loaded with a FileInfo from an earlier probe.
    for stale in range(12):
        seeds[f"changed-since-probe-{stale}"] = b"\x41" * (stale * 5) + load_options(info_move=stale)
    seeds["changed-since-probe-rle"] = bytes(22) + b"\x00\x02" + bytes(8) + b"\x80\x05\x41" + load_options(info_move=1)

    # A host that stops the load, and core calls that fail.
    seeds["sink-stops-row-1"] = base + load_options(stop=2)
    seeds["sink-returns-error"] = rle + load_options(stop=49)
    for call in (1, 3, 5, 8, 11, 14, 17, 20):
        seeds[f"fault-{call}"] = base + load_options(fail_call=call)
        seeds[f"fault-{call}-rle"] = rle + load_options(fail_call=call)
    return seeds


def save_options(depth=8, fmt=0, order=0, height=2, width=3, prepared_height=0, colours=2, source_bpl=4,
                 prepared_bpl=4, prepare=0, stop=0, fail_call=0, flags=0):
    depths = {1: 0, 4: 1, 8: 2, 24: 3, 32: 4, 16: 5, 0: 6, 2: 7}
    return struct.pack("<BBBBHBhhhBBBI", depths[depth], fmt, order, height, width, prepared_height,
                       colours, source_bpl, prepared_bpl, prepare, stop, fail_call, flags)


def save_seeds(rng):
    seeds = {}
    data = bytes(rng.randrange(256) for _ in range(2048))
    runs = b"".join(bytes([rng.choice([0, 0x41, 0x80])]) * rng.randint(1, 300) for _ in range(20))
    for depth in (1, 4, 8, 24, 32):
        for fmt, label in ((0, "standard"), (1, "byte-run")):
            for width in (0, 1, 3, 9, 17, 100):
                bpl = (row_size(depth, width) + 3) // 4 * 4
                seeds[f"d{depth}-{label}-w{width}"] = save_options(depth, fmt, width=width, source_bpl=bpl,
                                                                   prepared_bpl=bpl) + data
            seeds[f"d{depth}-{label}-bottom-up"] = save_options(depth, fmt, order=1, height=5) + runs
            seeds[f"d{depth}-{label}-multi-block"] = (save_options(depth, fmt, height=200, width=200, source_bpl=1)
                                                      + runs)
    for colours in (-5, 0, 1, 255, 256, 257, 300, 32767):
        seeds[f"colours-{colours}"] = save_options(colours=colours) + data
    for special in range(8):
        seeds[f"width-special-{special}"] = save_options(width=0xFFF8 + special, height=2) + data
    for mode in range(8):
        seeds[f"prepared-height-{mode}"] = save_options(prepared_height=mode, fmt=mode % 2) + data
    for prepare in (1, 2, 3, 4, 5, 6, 0x88, 0x98, 0xA8, 0x40):
        seeds[f"prepare-{prepare:#x}"] = save_options(prepare=prepare, fmt=prepare % 2) + data
    for stop in (1, 2, 33, 65, 97):
        seeds[f"fetch-stop-{stop}"] = save_options(stop=stop, height=4) + data
        seeds[f"fetch-stop-{stop}-byte-run"] = save_options(stop=stop, height=4, fmt=1) + data
    for depth in (16, 0, 2):
        seeds[f"depth-{depth}"] = save_options(depth=depth) + data
    for height in (250, 251, 0):
        seeds[f"source-height-{height}"] = save_options(height=height, fmt=1) + data
    seeds["bytes-per-line-negative"] = save_options(fmt=1, source_bpl=-4, prepared_bpl=-1) + data
    seeds["bytes-per-line-small"] = save_options(fmt=1, width=100, source_bpl=1, prepared_bpl=0) + data
    seeds["deep-flags"] = save_options(depth=24, flags=0xFFFFFFFF) + data
    for call in range(1, 14):
        seeds[f"fault-{call}"] = save_options(fail_call=call, height=3) + data
        seeds[f"fault-{call}-byte-run"] = save_options(fail_call=call, height=3, fmt=1) + data
    return seeds


def codec_options(area=64, buffer_size=16, count_mode=0):
    return struct.pack("<HBB", area, buffer_size - 1, count_mode)


def codec_seeds(rng):
    seeds = {}
    streams = {
        "literals": bytes(range(0x41, 0x61)),
        "runs": b"\x80\x04\x42\x41\x80\xff\x43\x80\x00",
        "escapes": b"\x80\x00" * 20,
        "lone-escape": b"\x41\x42\x80",
        "escape-count": b"\x41\x80\x05",
        "overrun": b"\x80\xff\x41" * 30,
        "mixed": bytes(rng.randrange(256) for _ in range(600)),
        "run-data": b"".join(bytes([rng.choice([0, 0x41, 0x80])]) * rng.randint(1, 600) for _ in range(10)),
    }
    for name, stream in streams.items():
        for area, buffer_size, mode in ((64, 16, 0), (0, 1, 0), (5, 2, 1), (4096, 256, 2), (64, 3, 3),
                                        (65535, 7, 0)):
            seeds[f"{name}-a{area}-b{buffer_size}-m{mode}"] = codec_options(area, buffer_size, mode) + stream
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rng = random.Random(1987)
    for target, seeds in (("load", load_seeds(rng)), ("save", save_seeds(rng)), ("codec", codec_seeds(rng))):
        folder = os.path.join(sys.argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name + ".bin"), "wb") as out:
                out.write(data)
        print(f"{folder}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
