"""rasfilter.read and rasfilter.info on every variant, against rasconv."""
import io
import json
import os
import tarfile
import threading
import warnings
import zipfile
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import rasfilter
from conftest import decoded, rasconv_info, raster, run_rasconv, variant_files
from rasterfile import byte_runs


def test_every_variant_reads_as_rasconv_decodes_it(variants, tmp_path):
    for name, path in variants:
        pixels = rasfilter.read(path)
        assert pixels.dtype == numpy.uint8, name
        # .pnm is rasconv's natural type: PBM and PGM give H x W, PPM H x W x 3.
        numpy.testing.assert_array_equal(pixels, decoded(path, tmp_path), err_msg=name)


def test_info_is_what_rasconv_info_prints(variants):
    for name, path in variants:
        assert rasfilter.info(path) == rasconv_info(path), name


def test_black_and_white_is_0_black_255_white(tmp_path):
    path = tmp_path / "bw.ras"
    path.write_bytes(raster(3, 1, 1, b"\xA0\x00"))
    numpy.testing.assert_array_equal(rasfilter.read(path), [[0, 255, 0]])


def test_palette_indices_and_colours_make_the_image(variants, tmp_path):
    for name, path in variants:
        depth = rasfilter.info(path)["bitsPerPixel"]
        if depth > 8:
            continue
        indices, palette = rasfilter.read(path, palette=True)
        assert indices.dtype == palette.dtype == numpy.uint8, name
        assert palette.ndim == 2 and palette.shape[1] == 3 and indices.max() < len(palette), name
        numpy.testing.assert_array_equal(palette[indices], decoded(path, tmp_path, "ppm"), err_msg=name)


@pytest.mark.parametrize("name, data, entries", [
    # The file's map as it is; a grey ramp, white first at 1 bit, without one.
    ("map of 2", raster(2, 1, 8, b"\x00\x01", map_type=1, colour_map=bytes(range(6))), [[0, 2, 4], [1, 3, 5]]),
    ("1 bit, no map", raster(2, 1, 1, b"\x40\x00"), [[255] * 3, [0] * 3]),
    ("4 bits, no map", raster(2, 1, 4, b"\x0F\x00"), [[17 * i] * 3 for i in range(16)]),
    ("8 bits, no map", raster(2, 1, 8, b"\x00\xFF"), [[i] * 3 for i in range(256)]),
    # An index past the map reaches an entry added as black.
    ("short map", raster(2, 1, 8, b"\x00\x03", map_type=1, colour_map=b"\x07\x08\x09"),
     [[7, 8, 9], [0, 0, 0], [0, 0, 0], [0, 0, 0]]),
])
def test_palette_entries(tmp_path, name, data, entries):
    path = tmp_path / "p.ras"
    path.write_bytes(data)
    _, palette = rasfilter.read(path, palette=True)
    numpy.testing.assert_array_equal(palette, entries)


@pytest.mark.parametrize("depth", [24, 32])
def test_palette_of_a_direct_colour_file_is_refused(tmp_path, depth):
    path = tmp_path / "c.ras"
    path.write_bytes(raster(1, 1, depth, bytes(depth // 8) + b"\0" * (depth == 24)))
    with pytest.raises(rasfilter.RasterError, match="%d-bit file holds colours" % depth):
        rasfilter.read(path, palette=True)


def test_paths_bytes_and_file_objects(tmp_path):
    data = raster(1, 1, 8, b"\x2A\x00")
    name = "gr\u00fcn \u00e9t\u00e9.ras"
    (tmp_path / name).write_bytes(data)
    archive = tmp_path / "a.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("in/x.ras", data)
    tarred = tmp_path / "a.tar"
    with tarfile.open(tarred, "w") as t:
        member = tarfile.TarInfo("x.ras")
        member.size = len(data)
        t.addfile(member, io.BytesIO(data))
    with open(tmp_path / name, "rb") as opened, zipfile.ZipFile(archive) as z, tarfile.open(tarred) as t:
        sources = [tmp_path / name, str(tmp_path / name), data, bytearray(data), memoryview(data),
                   memoryview(b"xx" + data)[2:], io.BytesIO(data), opened, z.open("in/x.ras"), t.extractfile("x.ras")]
        for source in sources:
            assert rasfilter.read(source).tolist() == [[42]], source
    # A file object is read from where it stands.
    stream = io.BytesIO(b"ahead" + data)
    stream.seek(5)
    assert rasfilter.read(stream).tolist() == [[42]]
    assert rasfilter.info(data)["width"] == rasfilter.info(io.BytesIO(data))["width"] == 1
    assert rasfilter.check(data)["sound"] and rasfilter.check(io.BytesIO(data))["sound"]


@pytest.mark.parametrize("source, shown", [
    (b"GIF89a not a raster", "<bytes>"),
    (io.BytesIO(b"GIF89a not a raster"), "<stream>"),
    (io.BytesIO(b""), "<stream>"),
])
def test_bytes_and_streams_are_named_in_messages(source, shown):
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.read(source)
    assert str(caught.value).startswith(shown + ": ") and caught.value.code in ("not-raster", "truncated-header")


def test_text_streams_are_refused(tmp_path):
    with pytest.raises(TypeError, match="binary file objects"):
        rasfilter.read(io.StringIO("text"))


def test_limits_can_be_raised_and_lowered(tmp_path):
    path = tmp_path / "g.ras"
    path.write_bytes(raster(4, 2, 8, bytes(8)))
    with pytest.raises(rasfilter.RasterError, match="over the limit of 7 pixels"):
        rasfilter.read(path, max_pixels=7)
    with pytest.raises(rasfilter.RasterError, match="limit"):
        rasfilter.read(path, max_bytes=7)
    assert rasfilter.read(path, max_pixels=8).shape == (2, 4)


def test_threads_share_the_library(variants):
    # ctypes lets go of the interpreter lock for each call: the reads overlap.
    paths = [path for _, path in variants] * 4
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(rasfilter.read, paths))
    for path, pixels in zip(paths, together):
        numpy.testing.assert_array_equal(pixels, rasfilter.read(path), err_msg=str(path))


# ---- Truncated files, whole or partial -------------------------------------

ROWS = bytes(range(1, 9)) + bytes(range(11, 19)) + bytes(range(21, 29))  # 3 rows of 8


@pytest.mark.parametrize("name, data, kept", [
    # Standard rows cut in the second row: the first row and a half.
    ("standard", raster(8, 3, 8, ROWS[:12], length=24), 12),
    # Byte runs that stop after the first row.
    ("byte runs", raster(8, 3, 8, byte_runs(ROWS[:8]), raster_type=2, length=24), 8),
])
def test_partial_reads_what_a_truncated_file_holds(tmp_path, name, data, kept):
    path = tmp_path / "cut.ras"
    path.write_bytes(data)
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.read(path)
    assert caught.value.code == "truncated-rows", name
    for source in (path, data):
        with pytest.warns(rasfilter.RasterWarning, match=r"file is truncated") as warned:
            pixels = rasfilter.read(source, partial=True)
        assert len(warned) == 1
        # The rows it held, then zeros (of a row the filter reads whole, all of it).
        flat = pixels.reshape(-1)
        assert flat[:8].tolist() == list(ROWS[:8]), name
        assert not flat[max(kept, 16):].any(), name
    # A whole file reads without a word.
    path.write_bytes(raster(8, 3, 8, ROWS))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert rasfilter.read(path, partial=True).tobytes() == ROWS


def test_a_fifo_is_read_once(tmp_path):
    # The probe and the load used to open it in turn: the second open waited
    # for a writer that had gone.
    data = raster(8, 3, 8, ROWS)
    fifo = tmp_path / "in.fifo"
    for expected, extra, limit in ((ROWS, b"", None), (None, bytes(1 << 16), 10)):
        os.mkfifo(fifo)
        writer = threading.Thread(target=lambda: fifo.write_bytes(data + extra))
        writer.start()
        try:
            if expected is not None:
                assert rasfilter.read(fifo).tobytes() == expected
            else:
                with pytest.raises(rasfilter.RasterError) as caught:
                    rasfilter.read(fifo, max_pixels=limit)
                assert caught.value.code == "over-pixel-limit"
                assert str(caught.value).endswith("(raise it with max_pixels=)")
        finally:
            # A writer still blocked (nothing read) gets its reader here.  The
            # open must not wait: the writer may end between the look and it,
            # and a blocking open of a FIFO nobody writes waits for ever.
            if writer.is_alive():
                drain = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    os.set_blocking(drain, True)
                    while os.read(drain, 1 << 16):
                        pass
                finally:
                    os.close(drain)
            writer.join()
            fifo.unlink()


# ---- check ------------------------------------------------------------------

def test_check_finds_what_rasconv_check_finds(variants, tmp_path):
    cut = tmp_path / "cut.ras"
    cut.write_bytes(raster(8, 3, 8, ROWS[:12], length=24))
    for name, path in variants + [("cut", cut)]:
        theirs = run_rasconv("check", "--json", path)
        expected = json.loads(theirs.stdout)
        expected.pop("readers")
        assert rasfilter.check(path) == expected, name
    found = rasfilter.check(cut)
    assert found["damaged"] and [f["code"] for f in found["findings"] if f["damage"]] == ["truncated-rows"]


class Endless(io.RawIOBase):
    """A stream that never ends: the given bytes, then zeros."""

    def __init__(self, head):
        self.head, self.taken = head, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        given = self.head[self.taken:self.taken + len(buffer)]
        buffer[:len(given)] = given
        buffer[len(given):] = bytes(len(buffer) - len(given))
        self.taken += len(buffer)
        return len(buffer)


def test_an_endless_stream_is_read_as_far_as_its_header_reaches():
    stream = Endless(raster(3, 2, 8, b""))
    assert rasfilter.read(stream).tolist() == [[0, 0, 0], [0, 0, 0]]
    assert stream.taken < 1 << 20
