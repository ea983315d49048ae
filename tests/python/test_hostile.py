"""Broken and hostile files: read() and info() raise RasterError with
rasconv's message, or give rasconv's pixels, and never crash; so does the
Pillow plugin."""
import struct

import warnings

import numpy
import pytest
from PIL import Image

import rasfilter
import rasfilter.pillow  # noqa: F401
from conftest import encoded, raster, rasconv_message, run_rasconv, read_pnm, sources

HUGE = 0xFFFFFFFF


def python_words(message):
    """rasconv's message with its limit options named as read() takes them."""
    return message.replace("--max-pixels", "max_pixels=").replace("--max-bytes", "max_bytes=")


@pytest.mark.parametrize("name, data", [
    ("empty", b""),
    # Text: rasconv names image formats it recognises (a PNM: "use encode"), the
    # package does not.
    ("not a raster", b"plain text, not an image\n" + bytes(40)),
    ("short header", raster(1, 1, 8, b"\0\0")[:20]),
    ("rows missing", raster(4, 4, 8, bytes(10), length=16)),
    ("depth 16", raster(1, 1, 16, b"\0\0")),
    ("depth 0", raster(1, 1, 0, b"\0\0")),
    ("zero width", raster(0, 1, 8, b"")),
    ("zero height", raster(1, 0, 8, b"")),
    ("65535 x 65535 at 32 bits", raster(65535, 65535, 32, b"")),
    ("width of 2^32 - 1", raster(HUGE, 1, 1, b"")),
    ("map longer than the file", raster(1, 1, 8, b"\0\0", map_type=1, colour_map=bytes(768))[:60]),
    ("map of 2^32 - 1 bytes", raster(1, 1, 8, b"\0\0", map_type=1)[:28] + struct.pack(">I", HUGE) + b"\0\0"),
])
def test_refused_with_rasconv_message(tmp_path, name, data):
    path = tmp_path / "bad.ras"
    path.write_bytes(data)
    expected = python_words(rasconv_message(run_rasconv("decode", path, tmp_path / "out.pnm")))
    for call in (rasfilter.read, lambda p: rasfilter.read(p, palette=True)):
        with pytest.raises(rasfilter.RasterError) as caught:
            call(path)
        assert str(caught.value) == expected, name


def test_missing_file_and_folder(tmp_path):
    for path in (tmp_path / "missing.ras", tmp_path):
        expected = rasconv_message(run_rasconv("decode", path, tmp_path / "out.pnm"))
        with pytest.raises(rasfilter.RasterError) as caught:
            rasfilter.read(path)
        assert str(caught.value) == expected
        with pytest.raises(rasfilter.RasterError):
            rasfilter.info(path)


def mutations(data, rnd):
    """Truncations, hostile header fields and random byte changes of one file."""
    for end in range(0, len(data), max(1, len(data) // 24)):
        yield data[:end]
    for field in range(1, 8):
        for value in (0, 1, 2, 3, 16, 255, 0x8000, 0xFFFF, 0x7FFFFFFF, HUGE):
            yield data[:4 * field] + struct.pack(">I", value) + data[4 * field + 4:]
    for _ in range(40):
        mutated = bytearray(data)
        for pos in rnd.integers(32, len(data), rnd.integers(1, 4)):
            mutated[pos] = rnd.integers(0, 256)
        yield bytes(mutated)


def test_mutated_files_behave_as_rasconv(tmp_path):
    src = sources()
    rnd = numpy.random.default_rng(9)
    bases = [encoded(tmp_path, "base-%d" % i, src[kind], "--depth", depth, *rle)
             for i, (kind, depth, rle) in enumerate([("palette", 8, ["--rle"]), ("colour", 24, ["--rle"]),
                                                     ("bw", 1, []), ("palette", 4, ["--rle"]),
                                                     ("colour", 32, [])])]
    path, out = tmp_path / "m.ras", tmp_path / "m.pnm"
    checked = 0
    warnings.simplefilter("ignore", Image.DecompressionBombWarning)
    for base in bases:
        for data in mutations(base.read_bytes(), rnd):
            path.write_bytes(data)
            result = run_rasconv("decode", path, out)
            if result.returncode == 0:
                expected = read_pnm(out)
                numpy.testing.assert_array_equal(rasfilter.read(path), expected)
                with Image.open(path) as im:
                    colours = expected if expected.ndim == 3 else numpy.dstack([expected] * 3)
                    numpy.testing.assert_array_equal(numpy.asarray(im.convert("RGB")), colours)
            else:
                with pytest.raises(rasfilter.RasterError) as caught:
                    rasfilter.read(path)
                assert str(caught.value) == python_words(rasconv_message(result))
                # Pillow refuses at open what it cannot identify or finds too big.
                with pytest.raises((OSError, Image.DecompressionBombError)):
                    with Image.open(path) as im:
                        im.load()
            try:
                rasfilter.read(path, palette=True)
                rasfilter.info(path)
            except rasfilter.RasterError:
                pass
            checked += 1
    assert checked > 400
