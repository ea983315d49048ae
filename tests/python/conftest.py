"""What the rasfilter package's tests share: rasconv as the reference, PNM
files to talk to it, and raster files built byte by byte for the variants
rasconv does not write.

Run by CTest with RASCONV naming the built rasconv and RASFILTER_LIBRARY_PATH
its folder; run by hand, they default to build/default/bin.
"""
import json
import os
import pathlib
import struct
import subprocess
import sys

import numpy
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_BIN = ROOT / "build" / "default" / "bin"
os.environ.setdefault("RASFILTER_LIBRARY_PATH", str(BUILD_BIN))
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "interop"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

from rasterfile import MAGIC, raster  # noqa: E402  (the shared raster file builder)

RASCONV = os.environ.get("RASCONV", str(BUILD_BIN / "rasconv"))
# A sanitizer's runtime preloaded into this interpreter (for a sanitized host
# library) must not reach rasconv, which carries its own, nor the peers: only
# interpreters that import the package get it back (PRELOAD).
PRELOAD = {k: os.environ.pop(k) for k in ("LD_PRELOAD", "ASAN_OPTIONS") if k in os.environ}


def run_rasconv(*args):
    return subprocess.run([RASCONV, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def rasconv_message(result):
    """rasconv's message for a failure, as the package gives it (without the program's name)."""
    assert result.returncode == 1, result
    text = result.stderr.decode().strip()
    assert text.startswith("rasconv: "), text
    return text[len("rasconv: "):]


# ---- PNM ------------------------------------------------------------------

def write_pnm(path, pixels):
    """bool -> PBM (True white), H x W -> PGM, H x W x 3 -> PPM."""
    pixels = numpy.asarray(pixels)
    height, width = pixels.shape[:2]
    if pixels.dtype == numpy.bool_:
        body = numpy.packbits(~pixels, axis=1).tobytes()
        head = b"P4\n%d %d\n" % (width, height)
    else:
        head = b"P%d\n%d %d\n255\n" % (5 if pixels.ndim == 2 else 6, width, height)
        body = numpy.ascontiguousarray(pixels, dtype=numpy.uint8).tobytes()
    pathlib.Path(path).write_bytes(head + body)
    return path


def read_pnm(path):
    """A P4, P5 or P6 file as rasfilter.read gives images: PBM as grey 0 and 255."""
    data = pathlib.Path(path).read_bytes()
    fields, pos = [], 2
    wanted = 2 if data[:2] == b"P4" else 3
    while len(fields) < wanted:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    width, height = fields[:2]
    if data[:2] == b"P4":
        rows = numpy.frombuffer(data, numpy.uint8, height * ((width + 7) // 8), pos).reshape(height, -1)
        bits = numpy.unpackbits(rows, axis=1)[:, :width]
        return numpy.where(bits == 1, 0, 255).astype(numpy.uint8)
    channels = 1 if data[:2] == b"P5" else 3
    pixels = numpy.frombuffer(data, numpy.uint8, width * height * channels, pos)
    return pixels.reshape((height, width) if channels == 1 else (height, width, 3))


def decoded(path, tmp_path, ext="pnm"):
    """rasconv decode's pixels for path: its natural type (.pnm) or forced colour (.ppm)."""
    out = tmp_path / ("rasconv-decoded." + ext)
    result = run_rasconv("decode", path, out)
    assert result.returncode == 0, result.stderr
    return read_pnm(out)


def rasconv_info(path):
    result = run_rasconv("info", "--json", path)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def encoded(tmp_path, name, pixels, *options):
    """The raster file rasconv encode makes of pixels with options."""
    source = write_pnm(tmp_path / (name + ".pnm"), pixels)
    out = tmp_path / (name + ".ras")
    result = run_rasconv("encode", source, out, *options)
    assert result.returncode == 0, result.stderr
    return out


# ---- Raster files by hand: raster() from tests/support/rasterfile.py -------

def pad_rows(rows):
    """Rows of bytes, each padded to an even length as files store them."""
    return b"".join(r + b"\0" * (len(r) % 2) for r in rows)


def planes(colours):
    """A 3-plane colour map: every red, then every green, then every blue."""
    return bytes(c[0] for c in colours) + bytes(c[1] for c in colours) + bytes(c[2] for c in colours)


# ---- Source images ---------------------------------------------------------

def sources():
    """Small images of odd widths with runs of 0x80 (the byte-run escape)."""
    rnd = numpy.random.default_rng(15)
    bw = rnd.random((5, 11)) < 0.5
    bw[1] = True
    grey = rnd.choice(numpy.array([0x80, 0x80, 3, 200, 255, 0x7F], numpy.uint8), (5, 7))
    grey[2] = 0x80
    few = numpy.array([(0x80, 0x80, 0x80), (255, 0, 0), (0, 0x80, 255), (9, 9, 9), (128, 128, 0)], numpy.uint8)
    palette = few[rnd.integers(0, len(few), (4, 9))]
    palette[0] = few[0]
    colour = rnd.integers(0, 256, (17, 19, 3), dtype=numpy.uint8)
    colour[3] = 0x80
    return {"bw": bw, "grey": grey, "palette": palette, "colour": colour,
            "two": numpy.array([[(255, 0, 0), (0, 0, 255), (255, 0, 0)]], numpy.uint8)}


def variant_files(tmp_path):
    """(name, path) of raster files of every variant the filter reads."""
    src = sources()
    made = []

    def add(name, path):
        made.append((name, path))

    by_rasconv = [("bw", d) for d in (1, 4, 8, 24, 32)] + [("two", 1), ("grey", 8), ("grey", 24), ("grey", 32),
                                                           ("palette", 4), ("palette", 8), ("colour", 24),
                                                           ("colour", 32)]
    for kind, depth in by_rasconv:
        for rle in (False, True):
            name = "%s-d%d%s" % (kind, depth, "-rle" if rle else "")
            add(name, encoded(tmp_path, name, src[kind], "--depth", depth, *(["--rle"] if rle else [])))

    def by_hand(name, data):
        path = tmp_path / (name + ".ras")
        path.write_bytes(data)
        add(name, path)

    # 4 bits without a map: 16 grey levels, two pixels a byte, high nibble first.
    by_hand("d4-nomap", raster(5, 2, 4, pad_rows([bytes((0x01, 0x23, 0x40)), bytes((0xFE, 0xDC, 0xB0))])))
    # 1 bit with a 3-plane map of two colours, and of black and white.
    by_hand("d1-map", raster(10, 2, 1, pad_rows([b"\xA5\xC0", b"\x0F\x40"]), map_type=1,
                             colour_map=planes([(10, 200, 30), (250, 5, 90)])))
    by_hand("d1-map-bw", raster(10, 1, 1, b"\xA5\xC0", map_type=1, colour_map=planes([(255,) * 3, (0,) * 3])))
    # Raw maps (map type 2): the filter's stand-ins, whatever the bytes say.
    by_hand("d1-rawmap", raster(9, 1, 1, b"\x5A\x80", map_type=2, colour_map=bytes(range(6))))
    by_hand("d8-rawmap", raster(3, 2, 8, pad_rows([b"\x00\x05\x0F", b"\x10\x80\xFF"]), map_type=2,
                                colour_map=bytes(range(48))))
    # Indices past the end of the map: black.
    by_hand("d8-shortmap", raster(4, 1, 8, b"\x00\x01\x02\xFF", map_type=1,
                                  colour_map=planes([(1, 2, 3), (40, 50, 60)])))
    # Type 3: R G B order, at 24 and 32 bits; a map on a 24-bit file is ignored.
    by_hand("d24-type3", raster(3, 1, 24, bytes(range(9)) + b"\0", raster_type=3))
    by_hand("d32-type3", raster(2, 2, 32, bytes(range(16)), raster_type=3))
    by_hand("d24-map", raster(2, 1, 24, bytes(range(6)), map_type=1, colour_map=planes([(9, 9, 9)])))
    # Types 4 and 5 are read as standard rows; bytes after the rows are ignored.
    by_hand("d8-type4", raster(3, 1, 8, b"\x01\x02\x03\x00", raster_type=4))
    by_hand("d8-tail", raster(3, 1, 8, b"\x01\x02\x03\x00", tail=b"trailing bytes"))
    # A byte-run stream by hand: a run of 0x80, a literal 0x80, a long run.
    by_hand("d8-rle-hand", raster(6, 2, 8, b"\x80\x02\x80" + b"\x80\x00" + b"\x07" + b"\x80\x06\x11",
                                  raster_type=2))
    return made


@pytest.fixture(scope="session")
def variants(tmp_path_factory):
    return variant_files(tmp_path_factory.mktemp("variants"))


def has_program(name):
    return any(os.access(os.path.join(d, name), os.X_OK) for d in os.environ.get("PATH", "").split(os.pathsep))
