"""rasfilter.read and rasfilter.info on every variant, against rasconv."""
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import rasfilter
from conftest import decoded, rasconv_info, raster, variant_files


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


def test_paths_of_every_kind(tmp_path):
    data = raster(1, 1, 8, b"\x2A\x00")
    name = "gr\u00fcn \u00e9t\u00e9.ras"
    (tmp_path / name).write_bytes(data)
    for path in (tmp_path / name, str(tmp_path / name), bytes(tmp_path / name)):
        assert rasfilter.read(path).tolist() == [[42]]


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
