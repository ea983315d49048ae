"""rasfilter.write: the files rasconv encode makes of the same pixels, from
arrays of any layout, with rasconv's messages for what it refuses."""
import subprocess

import numpy
import pytest
from PIL import Image

import rasfilter
from conftest import encoded, rasconv_message, read_pnm, run_rasconv, sources, write_pnm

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
    (numpy.zeros((2, 2, 4), numpy.uint8), ValueError, r"have alpha; pass alpha=True .* or array\[\.\.\., :3\]"),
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
    # rasconv names its input where the cause is the image; we name the
    # output, and word the hint with the package's arguments.
    ours = str(caught.value).split(": ", 1)[1]
    assert ours == expected.split(": ", 1)[1].replace(
        "(use --quantize to reduce, or a deeper --depth)", "(pass quantize=True to reduce them, or a deeper depth=)")
    assert "--" not in ours
    assert caught.value.code == ("too-many-colours" if options else "too-large")
    assert out.read_bytes() == b"kept"


@pytest.mark.parametrize("depth", [-1, 2, 16, 2 ** 32 + 8, 2 ** 40])
def test_unsupported_depths(tmp_path, depth):
    with pytest.raises(rasfilter.RasterError, match="unsupported depth %d" % depth):
        rasfilter.write(tmp_path / "x.ras", SRC["grey"], depth=depth)


def test_cannot_create_names_the_file_and_the_folder(tmp_path):
    target = tmp_path / "missing" / "x.ras"
    with pytest.raises(rasfilter.RasterError) as caught:
        rasfilter.write(target, SRC["grey"])
    assert caught.value.code == "cannot-write" and caught.value.filename == target
    assert str(caught.value).startswith("%s: cannot create" % target)
    assert str(caught.value).endswith("%s: No such file or directory" % target.parent)


# ---- Indices and their map, as they are ------------------------------------

def test_palette_round_trip_is_byte_exact(variants, tmp_path):
    # Every standard file of 1, 4 or 8 bits that rasconv writes, and a 4-bit
    # file without a map; 1- and 4-bit files with a map need their depth
    # asked, 8-bit ones and those without a map come back as they were.
    kept = [(name, path) for name, path in variants
            if name.endswith(("-d1", "-d4", "-d8")) or name in ("d4-nomap", "d1-map")]
    assert len(kept) >= 8
    out = tmp_path / "back.ras"
    for rle in (False, True):
        for name, path in kept:
            original = path if not rle else tmp_path / "rle.ras"
            if rle:
                indices, colours = rasfilter.read(path, palette=True)
                rasfilter.write(original, indices, palette=colours, rle=True,
                                depth=rasfilter.info(path)["bitsPerPixel"])
            info = rasfilter.info(original)
            indices, colours = rasfilter.read(original, palette=True)
            rasfilter.write(out, indices, palette=colours, rle=rle, depth=info["bitsPerPixel"])
            assert out.read_bytes() == original.read_bytes(), (name, rle)
            mapped = original.read_bytes()[28:32] != bytes(4)
            if info["bitsPerPixel"] == 8 or not mapped:
                rasfilter.write(out, indices, palette=colours, rle=rle)
                assert out.read_bytes() == original.read_bytes(), (name, rle, "natural depth")


PALETTE = numpy.array([(250, 0, 0), (0, 0, 0), (9, 8, 7), (0, 200, 100), (255, 255, 255)], numpy.uint8)
INDICES = numpy.array([[4, 0, 2, 2, 0], [0, 4, 4, 2, 0]], numpy.uint8)  # entries 1 and 3 unused


@pytest.mark.parametrize("indices, palette, depth, bits", [
    (INDICES, PALETTE, None, 8),
    (INDICES, PALETTE, 4, 4),
    (INDICES.astype(numpy.int64), PALETTE[::-1], 8, 8),
    (INDICES[:, ::2], PALETTE.tolist(), None, 8),
    (INDICES % 2, PALETTE[:2], 1, 1),
    (numpy.zeros((2, 3), numpy.uint8), PALETTE[3:4], 1, 1),
])
def test_palette_writes_every_entry_in_order(tmp_path, indices, palette, depth, bits):
    path = tmp_path / "p.ras"
    rasfilter.write(path, indices, palette=palette, depth=depth)
    assert rasfilter.info(path)["bitsPerPixel"] == bits
    back, colours = rasfilter.read(path, palette=True)
    numpy.testing.assert_array_equal(back, indices)
    expected = numpy.asarray(palette, numpy.uint8)
    if bits == 1 and len(expected) == 1:
        # A 1-bit map of one entry is refused by netpbm: black completes it.
        expected = numpy.vstack([expected, [(0, 0, 0)]])
    numpy.testing.assert_array_equal(colours, expected)


@pytest.mark.parametrize("palette, depth, bits, has_map", [
    # A depth's own fixed palette is no map at all, as such files are.
    ([(255,) * 3, (0,) * 3], None, 1, False),
    ([(17 * i,) * 3 for i in range(16)], None, 4, False),
    ([(i,) * 3 for i in range(256)], None, 8, False),
    ([(0,) * 3, (255,) * 3], None, 8, True),
    ([(255,) * 3, (0,) * 3], 8, 8, True),
])
def test_fixed_palettes_write_no_map(tmp_path, palette, depth, bits, has_map):
    path = tmp_path / "f.ras"
    indices = numpy.array([[0, 1, 1, 0]], numpy.uint8)
    rasfilter.write(path, indices, palette=palette, depth=depth)
    info = rasfilter.info(path)
    assert info["bitsPerPixel"] == bits
    assert (path.read_bytes()[28:32] != bytes(4)) == has_map
    colours = numpy.asarray(palette, numpy.uint8)
    numpy.testing.assert_array_equal(rasfilter.read(path, palette=True)[0], indices)
    numpy.testing.assert_array_equal(rasfilter.read(path) if bits > 1 else None,
                                     colours[indices][..., 0] if bits > 1 else None)


@pytest.mark.parametrize("indices, palette, options, error, match", [
    (INDICES, PALETTE, {"depth": 1}, rasfilter.RasterError, "5 entries, more than depth 1 can index"),
    (INDICES, numpy.zeros((17, 3), numpy.uint8), {"depth": 4}, rasfilter.RasterError, "more than depth 4"),
    (INDICES, PALETTE[:3], {}, rasfilter.RasterError, "index 4 is past the colour map's 3 entries"),
    (INDICES, PALETTE, {"depth": 24}, rasfilter.RasterError, "depth 24 holds no palette indices"),
    (INDICES, numpy.zeros((257, 3), numpy.uint8), {}, ValueError, "1 to 256 entries"),
    (INDICES, PALETTE[:, :2], {}, ValueError, r"not shape \(5, 2\)"),
    (INDICES, PALETTE * 1.0, {}, ValueError, "colours of 0 to 255"),
    (INDICES.astype(int) * 100, PALETTE, {}, ValueError, "indices run from 0 to 255, not 0 to 400"),
    (INDICES.astype(float), PALETTE, {}, TypeError, "integer indices, not float64"),
    (INDICES[..., None], PALETTE, {}, ValueError, r"H x W indices, not shape \(2, 5, 1\)"),
    (INDICES, PALETTE, {"quantize": True}, ValueError, "palette= writes the indices as they are"),
])
def test_palette_refusals(tmp_path, indices, palette, options, error, match):
    path = tmp_path / "x.ras"
    with pytest.raises(error, match=match):
        rasfilter.write(path, indices, palette=palette, **options)
    assert not path.exists()


def peer_pixels(command, tmp_path):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode == 0, (command, result.stderr)
    out = tmp_path / "peer.pnm"
    out.write_bytes(result.stdout)
    pixels = read_pnm(out)
    return pixels if pixels.ndim == 3 else numpy.dstack([pixels] * 3)


@pytest.mark.parametrize("depth", [1, 8])
def test_peers_read_the_written_map(tmp_path, depth):
    # A 1-entry map at 1 bit too: netpbm refuses a map of fewer than 2.
    for palette, indices in ((PALETTE, INDICES), (PALETTE[3:5], INDICES % 2), (PALETTE[2:3], INDICES * 0)):
        if depth == 1 and len(palette) > 2:
            continue
        path = tmp_path / "m.ras"
        rasfilter.write(path, indices, palette=palette, depth=depth)
        expected = numpy.asarray(palette)[indices]
        numpy.testing.assert_array_equal(peer_pixels(["rasttopnm", str(path)], tmp_path), expected)
        if depth == 8:
            # ImageMagick inverts every 1-bit file with a map (docs/interop.md).
            numpy.testing.assert_array_equal(
                peer_pixels(["/usr/bin/convert", str(path), "-depth", "8", "ppm:-"], tmp_path), expected)


# ---- Alpha in the 32-bit pad byte -----------------------------------------

RGBA = numpy.random.default_rng(8).integers(0, 256, (5, 7, 4), dtype=numpy.uint8)


def imagemagick_rgba(path):
    result = subprocess.run(["/usr/bin/convert", str(path), "-depth", "8", "rgba:-"], stdout=subprocess.PIPE,
                            check=True)
    return numpy.frombuffer(result.stdout, numpy.uint8).reshape(-1, 4)


@pytest.mark.parametrize("rle", [False, True])
def test_alpha_written_in_the_pad_byte_as_imagemagick_reads_it(tmp_path, rle):
    path = tmp_path / "a.ras"
    rasfilter.write(path, RGBA, alpha=True, rle=rle)
    assert rasfilter.info(path)["bitsPerPixel"] == 32
    numpy.testing.assert_array_equal(rasfilter.read(path, alpha=True), RGBA)
    numpy.testing.assert_array_equal(rasfilter.read(path), RGBA[..., :3])
    if not rle:
        # ImageMagick takes 32-bit byte runs as R G B (docs/interop.md).
        numpy.testing.assert_array_equal(imagemagick_rgba(path), RGBA.reshape(-1, 4))


def test_alpha_read_from_what_imagemagick_writes(tmp_path):
    png = tmp_path / "a.png"
    Image.fromarray(RGBA, "RGBA").save(png)
    ras = tmp_path / "a.ras"
    subprocess.run(["/usr/bin/convert", str(png), str(ras)], check=True)
    assert rasfilter.info(ras)["bitsPerPixel"] == 32
    numpy.testing.assert_array_equal(rasfilter.read(ras, alpha=True), RGBA)


@pytest.mark.parametrize("kind", ["colour", "grey", "palette", "bw"])
def test_alpha_of_a_file_without_a_pad_byte_is_opaque(tmp_path, kind):
    path = tmp_path / "o.ras"
    rasfilter.write(path, IMAGES[kind])
    colours = rasfilter.read(path)
    if colours.ndim == 2:
        colours = numpy.dstack([colours] * 3)
    with_alpha = rasfilter.read(path, alpha=True)
    numpy.testing.assert_array_equal(with_alpha[..., :3], colours)
    assert (with_alpha[..., 3] == 255).all()


@pytest.mark.parametrize("array, options, error, match", [
    (RGBA[..., :3], {"alpha": True}, ValueError, r"alpha=True takes H x W x 4 pixels .* not shape \(5, 7, 3\)"),
    (RGBA, {"alpha": True, "depth": 24}, rasfilter.RasterError, "alpha is kept only at 32 bits"),
    (RGBA, {"alpha": True, "quantize": True}, rasfilter.RasterError, "quantize and dither do not apply"),
])
def test_alpha_refusals(tmp_path, array, options, error, match):
    with pytest.raises(error, match=match):
        rasfilter.write(tmp_path / "x.ras", array, **options)
    assert not (tmp_path / "x.ras").exists()
