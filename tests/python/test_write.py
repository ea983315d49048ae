"""rasfilter.write: the files rasconv encode makes of the same pixels, from
arrays of any layout, with rasconv's messages for what it refuses."""
import numpy
import pytest

import rasfilter
from conftest import encoded, rasconv_message, run_rasconv, sources, write_pnm

SRC = sources()
MANY = numpy.random.default_rng(3).integers(0, 256, (20, 20, 3), dtype=numpy.uint8)
GREY_BW = numpy.where(SRC["bw"], 255, 0).astype(numpy.uint8)

# (source, options as rasconv takes them): natural depth first, then each depth asked for.
CASES = [(kind, []) for kind in ("bw", "grey", "palette", "colour", "two")] + [
    ("many", []), ("grey-bw", []), ("grey-as-rgb", []),
    ("bw", ["--depth", "4"]), ("bw", ["--depth", "32"]), ("palette", ["--depth", "4"]),
    ("grey", ["--depth", "24"]), ("many", ["--depth", "32"]), ("two", ["--depth", "8"]),
    ("many", ["--depth", "8", "--quantize"]), ("many", ["--depth", "4", "--quantize"]),
    ("grey", ["--depth", "4", "--quantize"]), ("many", ["--depth", "1", "--quantize"]),
    ("many", ["--depth", "8", "--quantize", "--dither"]), ("colour", ["--depth", "4", "--quantize", "--dither"]),
    ("many", ["--depth", "1", "--quantize", "--dither"]),
]


IMAGES = dict(SRC, many=MANY, **{"grey-bw": GREY_BW, "grey-as-rgb": numpy.dstack([SRC["grey"]] * 3)})


def write_options(options):
    kw = {"depth": None, "quantize": "--quantize" in options, "dither": "--dither" in options}
    if "--depth" in options:
        kw["depth"] = int(options[options.index("--depth") + 1])
    return kw


@pytest.mark.parametrize("rle", [False, True])
@pytest.mark.parametrize("kind, options", CASES)
def test_same_file_as_rasconv_encode(tmp_path, kind, options, rle):
    pixels = IMAGES[kind]
    reference = encoded(tmp_path, "ref", pixels, *options, *(["--rle"] if rle else []))
    ours = tmp_path / "ours.ras"
    rasfilter.write(ours, pixels, rle=rle, **write_options(options))
    assert ours.read_bytes() == reference.read_bytes()


def views():
    """Arrays whose pixels are not one contiguous block, and the image each holds."""
    big = numpy.random.default_rng(5).integers(0, 256, (9, 12, 4), dtype=numpy.uint8)
    grey = big[..., 0]
    return [
        ("crop", big[1:7, 2:9, :3]),
        ("every other column", big[:, ::2, :3]),
        ("flipped rows", big[::-1, :, :3]),
        ("channels reversed", big[..., 2::-1]),
        ("transposed", numpy.transpose(big[..., :3], (1, 0, 2))),
        ("grey plane of RGBA", grey),
        ("grey, flipped columns", grey[:, ::-1]),
        ("H x W x 1", big[..., 1:2]),
        ("one row of a crop", big[4:5, 3:8, :3]),
        ("Fortran order", numpy.asfortranarray(big[..., :3])),
    ]


@pytest.mark.parametrize("rle", [False, True])
def test_any_layout_writes_the_pixels_it_shows(tmp_path, rle):
    for name, view in views():
        out = tmp_path / "v.ras"
        rasfilter.write(out, view, rle=rle)
        expected = numpy.ascontiguousarray(view)
        if expected.ndim == 3 and expected.shape[2] == 1:
            expected = expected[..., 0]
        numpy.testing.assert_array_equal(rasfilter.read(out), expected, err_msg=name)


def test_bool_is_black_and_white(tmp_path):
    rasfilter.write(tmp_path / "b.ras", SRC["bw"])
    assert rasfilter.info(tmp_path / "b.ras")["bitsPerPixel"] == 1
    numpy.testing.assert_array_equal(rasfilter.read(tmp_path / "b.ras"), GREY_BW)


@pytest.mark.parametrize("array, error, match", [
    (numpy.zeros((2, 2, 4), numpy.uint8), ValueError, r"no alpha channel; pass array\[\.\.\., :3\]"),
    (numpy.zeros((2, 2, 2), numpy.uint8), ValueError, r"not shape \(2, 2, 2\)"),
    (numpy.zeros(4, numpy.uint8), ValueError, r"not shape \(4,\)"),
    (numpy.zeros((2, 2)), TypeError, "uint8 or bool pixels, not float64"),
    (numpy.zeros((2, 2), numpy.uint16), TypeError, "not uint16"),
])
def test_arrays_that_are_not_images_are_refused(tmp_path, array, error, match):
    with pytest.raises(error, match=match):
        rasfilter.write(tmp_path / "x.ras", array)
    assert not (tmp_path / "x.ras").exists()


@pytest.mark.parametrize("pixels, options", [
    (MANY, ["--depth", "8"]),
    (MANY, ["--depth", "4"]),
    (SRC["palette"], ["--depth", "1"]),
    (numpy.zeros((1, 65536), numpy.uint8), []),
])
def test_refusals_say_what_rasconv_says(tmp_path, pixels, options):
    source = write_pnm(tmp_path / "in.pnm", pixels)
    expected = rasconv_message(run_rasconv("encode", source, tmp_path / "r.ras", *options))
    out = tmp_path / "ours.ras"
    out.write_bytes(b"kept")
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.write(out, pixels, **write_options(options))
    # rasconv names its input where the cause is the image; we name the output.
    assert str(caught.value).split(": ", 1)[1] == expected.split(": ", 1)[1]
    assert out.read_bytes() == b"kept"


@pytest.mark.parametrize("depth", [-1, 2, 16, 2 ** 32 + 8, 2 ** 40])
def test_unsupported_depths(tmp_path, depth):
    with pytest.raises(rasfilter.RasterError, match="unsupported depth %d" % depth):
        rasfilter.write(tmp_path / "x.ras", SRC["grey"], depth=depth)


def test_cannot_create_is_rasconv_message(tmp_path):
    target = tmp_path / "missing" / "x.ras"
    expected = rasconv_message(run_rasconv("encode", write_pnm(tmp_path / "g.pgm", SRC["grey"]), target))
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.write(target, SRC["grey"])
    assert str(caught.value) == expected
