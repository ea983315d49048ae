"""Broken and hostile files: read() and info() raise RasterError with
rasconv's message, or give rasconv's pixels, and never crash; so does the
Pillow plugin."""
import errno
import os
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


@pytest.mark.parametrize("name, data, code", [
    ("empty", b"", "truncated-header"),
    # Text: rasconv names image formats it recognises (a PNM: "use encode"), the
    # package does not.
    ("not a raster", b"plain text, not an image\n" + bytes(40), "not-raster"),
    ("short header", raster(1, 1, 8, b"\0\0")[:20], "truncated-header"),
    ("rows missing", raster(4, 4, 8, bytes(10), length=16), "truncated-rows"),
    ("depth 16", raster(1, 1, 16, b"\0\0"), "unsupported-depth"),
    ("depth 0", raster(1, 1, 0, b"\0\0"), "unsupported-depth"),
    ("zero width", raster(0, 1, 8, b""), "empty-image"),
    ("zero height", raster(1, 0, 8, b""), "empty-image"),
    # No data at all for an image over the limit: what the file lacks is said first.
    ("65535 x 65535 at 32 bits", raster(65535, 65535, 32, b""), "truncated-rows"),
    # The filter takes the low 16 bits: 65535 x 1, with no rows.
    ("width of 2^32 - 1", raster(HUGE, 1, 1, b""), "truncated-rows"),
    # A load counts the rows the file lacks; check says where it ends.
    ("map longer than the file", raster(1, 1, 8, b"\0\0", map_type=1, colour_map=bytes(768))[:60],
     ("truncated-map", "truncated-rows")),
    ("map of 2^32 - 1 bytes", raster(1, 1, 8, b"\0\0", map_type=1)[:28] + struct.pack(">I", HUGE) + b"\0\0",
     ("truncated-map", "truncated-rows")),
])
def test_refused_with_rasconv_message_and_a_code(tmp_path, name, data, code):
    path = tmp_path / "bad.ras"
    path.write_bytes(data)
    expected = python_words(rasconv_message(run_rasconv("decode", path, tmp_path / "out.pnm")))
    for call in (rasfilter.read, lambda p: rasfilter.read(p, palette=True)):
        with pytest.raises(rasfilter.RasterError) as caught:
            call(path)
        assert str(caught.value) == expected, name
        assert caught.value.code in ((code,) if isinstance(code, str) else code), name
    # The same from the bytes, named as bytes.
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.read(data)
    assert str(caught.value) == "<bytes>: " + expected.split(": ", 1)[1], name


@pytest.mark.parametrize("limits, code, hint", [
    ({"max_pixels": 15}, "over-pixel-limit", "(raise it with max_pixels=)"),
    ({"max_bytes": 15}, "over-byte-limit", "(raise it with max_bytes=)"),
])
def test_limits_refuse_with_the_keyword_that_raises_them(tmp_path, limits, code, hint):
    path = tmp_path / "g.ras"
    path.write_bytes(raster(4, 4, 8, bytes(16)))
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.read(path, **limits)
    assert caught.value.code == code and str(caught.value).endswith(hint)
    assert "--" not in str(caught.value)


def test_missing_file_and_folder_are_the_errors_open_gives(tmp_path):
    missing = tmp_path / "missing.ras"
    for call in (rasfilter.read, rasfilter.info):
        for path, error, code in ((missing, FileNotFoundError, errno.ENOENT), (tmp_path, IsADirectoryError, errno.EISDIR),
                                  (str(missing), FileNotFoundError, errno.ENOENT)):
            with pytest.raises(error) as caught:
                call(path)
            assert caught.value.errno == code and os.fspath(caught.value.filename) == os.fspath(path)


NAMED = raster(1, 1, 8, b"\x07\x00")


@pytest.mark.parametrize("call, error, match", [
    # The library takes C strings: a NUL would name another file.
    (lambda d: rasfilter.read(str(d / "x.ras\0.png")), ValueError, "embedded null byte"),
    (lambda d: rasfilter.write(bytes(d / "out.ras") + b"\0.png", numpy.zeros((1, 1), numpy.uint8)), ValueError,
     "embedded null byte"),
    (lambda d: rasfilter.info(str(d / "x.ras\0")), ValueError, "embedded null byte"),
    (lambda d: rasfilter.write(str(d / "out.ras\0.png"), numpy.zeros((1, 1), numpy.uint8)), ValueError,
     "embedded null byte"),
    # A limit that does not fit 64 bits is refused, not wrapped to another.
    (lambda d: rasfilter.read(d / "x.ras", max_pixels=-1), ValueError, "max_pixels= must be 0 or more, not -1"),
    (lambda d: rasfilter.read(d / "x.ras", max_bytes=-5), ValueError, "max_bytes= must be 0 or more"),
    (lambda d: rasfilter.read(d / "x.ras", max_bytes=2 ** 64), OverflowError, "max_bytes= must be below 2\\*\\*64"),
    (lambda d: rasfilter.read(d / "x.ras", max_pixels=2.0), TypeError, "'float' object cannot be interpreted"),
])
def test_arguments_python_refuses(tmp_path, call, error, match):
    (tmp_path / "x.ras").write_bytes(NAMED)
    with pytest.raises(error, match=match):
        call(tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.ras"]


def test_limits_at_the_edges_of_64_bits(tmp_path):
    path = tmp_path / "x.ras"
    path.write_bytes(NAMED)
    assert rasfilter.read(path, max_pixels=2 ** 64 - 1, max_bytes=2 ** 64 - 1).tolist() == [[7]]
    with pytest.raises(rasfilter.RasterError, match="over the limit of 0 pixels"):
        rasfilter.read(path, max_pixels=0)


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
                expected = python_words(rasconv_message(result))
                if str(caught.value) != expected:
                    # A byte-run file that ends inside its colour map: rasconv
                    # decode counts the rows it lacks, the package names the
                    # map, as check does.
                    assert caught.value.code == "truncated-map" and "is truncated" in expected, expected
                    assert "truncated-map" in [f["code"] for f in rasfilter.check(path)["findings"]]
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
