"""The Pillow plugin: every variant opens as rasconv decodes it, Pillow
images round-trip, and what it saves every peer reads."""
import gc
import io
import os
import subprocess
import sys
import tempfile
import warnings

import numpy
import pytest
from PIL import Image, ImageFile

import rasfilter
import rasfilter.pillow
from conftest import PRELOAD, decoded, encoded, has_program, raster, rasconv_info, read_pnm


def rgb(im):
    return numpy.asarray(im.convert("RGB"))


def test_it_replaces_pillows_reader_and_survives_init():
    Image.init()
    assert Image.OPEN["SUN"][0] is rasfilter.pillow.SunRasterImageFile
    assert Image.SAVE["SUN"] is rasfilter.pillow._save
    assert Image.EXTENSION[".ras"] == "SUN"


def test_every_variant_opens_as_rasconv_decodes_it(variants, tmp_path):
    for name, path in variants:
        for source in (path, io.BytesIO(path.read_bytes())):
            with Image.open(source) as im:
                assert im.format == "SUN", name
                numpy.testing.assert_array_equal(rgb(im), decoded(path, tmp_path, "ppm"), err_msg=name)


@pytest.mark.parametrize("data, mode", [
    (raster(3, 1, 1, b"\xA0\x00"), "1"),
    (raster(3, 1, 4, b"\x0F\x80"), "L"),
    (raster(3, 1, 8, b"\x01\x02\x03\x00"), "L"),
    (raster(3, 1, 8, b"\x00\x01\x00\x00", map_type=1, colour_map=bytes(range(6))), "P"),
    (raster(3, 1, 1, b"\xA0\x00", map_type=1, colour_map=bytes((255, 0, 255, 0, 255, 0))), "P"),
    (raster(1, 1, 8, b"\x07\x00", map_type=2, colour_map=bytes(3)), "P"),
    (raster(1, 1, 24, b"\x01\x02\x03\x00"), "RGB"),
    (raster(1, 1, 32, b"\xFF\x01\x02\x03", raster_type=3), "RGB"),
])
def test_modes(tmp_path, data, mode):
    path = tmp_path / "m.ras"
    path.write_bytes(data)
    with Image.open(path) as im:
        assert im.mode == mode
        numpy.testing.assert_array_equal(rgb(im), decoded(path, tmp_path, "ppm"))


def pillow_image(mode, width=17, height=20):
    rnd = numpy.random.default_rng(len(mode) * 7 + width)
    if mode == "1":
        return Image.fromarray(rnd.random((height, width)) < 0.5)
    if mode == "L":
        return Image.fromarray(rnd.integers(0, 256, (height, width), dtype=numpy.uint8))
    colour = Image.fromarray(rnd.integers(0, 256, (height, width, 3), dtype=numpy.uint8))
    if mode == "RGB":
        return colour
    return colour.quantize(6)


# mode saved -> mode it opens as: the natural depth keeps each kind.
REOPENED = {"1": "1", "L": "L", "RGB": "RGB", "P": "P"}


@pytest.mark.parametrize("mode", ["1", "L", "RGB", "P"])
@pytest.mark.parametrize("options, code, bits", [
    ({}, 55, None),
    ({"rle": True}, 288, None),
    ({"compression": "rle"}, 288, None),
    ({"depth": 32}, 55, 32),
    ({"depth": 24, "rle": True}, 288, 24),
])
def test_round_trips(tmp_path, mode, options, code, bits):
    src = pillow_image(mode)
    path = tmp_path / "y.ras"
    src.save(path, **options)
    stream = io.BytesIO()
    src.save(stream, "SUN", **options)
    assert stream.getvalue() == path.read_bytes()
    info = rasconv_info(path)
    assert info["formatCode"] == code and info["bitsPerPixel"] == (bits or info["bitsPerPixel"])
    for source in (path, io.BytesIO(stream.getvalue())):
        with Image.open(source) as back:
            assert back.mode == (REOPENED[mode] if bits is None else "RGB")
            numpy.testing.assert_array_equal(rgb(back), rgb(src))


@pytest.mark.parametrize("entries, options, bits", [(256, {}, 8), (7, {}, 8), (7, {"rle": True}, 8),
                                                   (7, {"depth": 4}, 4), (2, {"depth": 1}, 1)])
def test_mode_p_saves_its_indices_and_whole_palette_in_order(tmp_path, entries, options, bits):
    # Unsorted entries, some unused (the last ones, and index 1).
    rnd = numpy.random.default_rng(entries)
    colours = rnd.integers(0, 256, (entries, 3), dtype=numpy.uint8)
    indices = rnd.choice(numpy.delete(numpy.arange(max(1, entries - 2)), 1 if entries > 2 else []), (6, 9))
    src = Image.fromarray(indices.astype(numpy.uint8), "P")
    src.putpalette(colours.tobytes())
    path = tmp_path / "p.ras"
    src.save(path, **options)
    assert rasconv_info(path)["bitsPerPixel"] == bits
    back, palette = rasfilter.read(path, palette=True)
    numpy.testing.assert_array_equal(back, indices)
    numpy.testing.assert_array_equal(palette, colours)
    with Image.open(path) as reopened:
        assert reopened.mode == "P"
        numpy.testing.assert_array_equal(numpy.asarray(reopened), indices)
        assert reopened.getpalette()[:3 * entries] == list(colours.tobytes())


def test_quantize_and_depth_options(tmp_path):
    path = tmp_path / "q.ras"
    pillow_image("RGB").save(path, depth=4, quantize=True)
    assert rasconv_info(path)["bitsPerPixel"] == 4
    with Image.open(path) as im:
        assert im.mode == "P" and len(set(im.getdata())) <= 16
    # dither=True reaches the save: the file is rasconv's dithered one.
    dithered = tmp_path / "d.ras"
    pillow_image("RGB").save(dithered, depth=4, quantize=True, dither=True)
    assert dithered.read_bytes() != path.read_bytes()
    assert dithered.read_bytes() == encoded(tmp_path, "ref", numpy.asarray(pillow_image("RGB")), "--depth", "4",
                                            "--quantize", "--dither").read_bytes()


@pytest.mark.parametrize("mode, options, error, match", [
    ("RGBA", {}, OSError, "cannot write mode RGBA as SUN"),
    ("I", {}, OSError, "cannot write mode I as SUN"),
    ("RGB", {"compression": "zip"}, ValueError, "compression must be 'rle' or 'none'"),
    ("RGB", {"depth": 4}, rasfilter.RasterError, r"y\.ras: image has more than 256 colours, depth 4 holds 16"),
])
def test_save_refusals(tmp_path, mode, options, error, match):
    path = tmp_path / "y.ras"
    with pytest.raises(error, match=match):
        pillow_image("RGB", 20, 20).convert(mode).save(path, **options)


# ---- Peers read what the plugin saves -------------------------------------

STOCK_PILLOW_READER = """
import sys
from PIL import Image, ImageFile
for p in sys.argv[1:]:
    try:
        im = Image.open(p); d = im.convert("RGB").tobytes()
        sys.stdout.buffer.write(b"%d %d %d\\n" % (im.width, im.height, len(d)) + d)
    except Exception:
        sys.stdout.buffer.write(b"0 0 0\\n")
"""


def stock_pillow(paths):
    """What Pillow's own plugin reads, in an interpreter that never imported ours."""
    out = subprocess.run([sys.executable, "-c", STOCK_PILLOW_READER, *map(str, paths)], stdout=subprocess.PIPE,
                         check=True).stdout
    images, pos = [], 0
    for _ in paths:
        end = out.index(b"\n", pos)
        w, h, n = map(int, out[pos:end].split())
        images.append(numpy.frombuffer(out[end + 1:end + 1 + n], numpy.uint8).reshape(h, w, 3) if n else None)
        pos = end + 1 + n
    return images


def peer_read(command, tmp_path):
    out = tmp_path / "peer.ppm"
    with open(out, "wb") as f:
        result = subprocess.run(command, stdout=f, stderr=subprocess.DEVNULL)
    return read_pnm(out) if result.returncode == 0 and out.stat().st_size else None


PEERS = {
    "netpbm": ("rasttopnm", lambda path: ["rasttopnm", str(path)]),
    "ImageMagick": ("convert", lambda path: ["/usr/bin/convert", str(path), "-depth", "8", "ppm:-"]),
}


def test_every_peer_reads_what_the_plugin_saves(tmp_path):
    saved = []
    # Width 16 leaves no row padding at any depth; 17 pads every row.
    for mode in ("1", "L", "RGB", "P"):
        for width, rle in ((17, False), (16, False), (16, True)):
            src = pillow_image(mode, width)
            path = tmp_path / ("y-%s-%d%s.ras" % (mode, width, "-rle" if rle else ""))
            src.save(path, rle=rle)
            saved.append((path, rgb(src), rle, rasconv_info(path)["bitsPerPixel"]))
    for (path, expected, _, _), theirs in zip(saved, stock_pillow([s[0] for s in saved])):
        assert theirs is not None, "Pillow's own reader cannot read %s" % path.name
        numpy.testing.assert_array_equal(theirs, expected, err_msg="Pillow's own reader: %s" % path.name)
    for peer, (program, command) in PEERS.items():
        assert has_program(program), "%s is not installed (scripts/setup installs it)" % peer
        for path, expected, rle, depth in saved:
            # ImageMagick takes 24-bit byte runs as R G B and refuses 1-bit
            # byte runs (docs/interop.md): those files are left to the others.
            if peer == "ImageMagick" and rle and depth in (1, 24):
                continue
            theirs = peer_read(command(path), tmp_path)
            assert theirs is not None, "%s cannot read %s" % (peer, path.name)
            if theirs.ndim == 2:
                theirs = numpy.dstack([theirs] * 3)
            numpy.testing.assert_array_equal(theirs, expected, err_msg="%s: %s" % (peer, path.name))


# ---- Opening lazily, errors, file handles ---------------------------------

def test_open_reads_only_the_header(tmp_path):
    path = tmp_path / "h.ras"
    # Decoding would find no rows; Pillow's own size check comes first.
    path.write_bytes(raster(60000, 60000, 8, b""))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    path.write_bytes(raster(4, 4, 8, bytes(6), length=16))
    with Image.open(path) as im:
        assert im.size == (4, 4)
        with pytest.raises(rasfilter.RasterError, match=r"h\.ras: file is truncated"):
            im.load()
        # The failed load let go of the file.
        with pytest.raises(ValueError, match="closed image"):
            im.load()


def test_image_file_parser(variants, tmp_path):
    for name, path in variants:
        parser = ImageFile.Parser()
        data = path.read_bytes()
        for start in range(0, len(data), 7):
            parser.feed(data[start:start + 7])
        with parser.close() as im:
            numpy.testing.assert_array_equal(rgb(im), decoded(path, tmp_path, "ppm"), err_msg=name)


def test_a_file_replaced_after_opening_loads_as_opened(tmp_path):
    path = tmp_path / "r.ras"
    first, second = pillow_image("RGB"), pillow_image("L")
    first.save(path)
    with Image.open(path) as im:
        second.save(tmp_path / "new.ras")
        (tmp_path / "new.ras").replace(path)
        numpy.testing.assert_array_equal(rgb(im), rgb(first))


def test_errors_name_the_stream_not_a_temporary_file(tmp_path):
    path = tmp_path / "t.ras"
    path.write_bytes(raster(4, 4, 8, bytes(6), length=16))
    with Image.open(io.BytesIO(path.read_bytes())) as im:
        with pytest.raises(rasfilter.RasterError, match=r"^<stream>: file is truncated"):
            im.load()
    with open(path, "rb") as f, Image.open(f) as im:
        with pytest.raises(rasfilter.RasterError, match="^%s: file is truncated" % str(path).replace(".", r"\.")):
            im.load()


def test_no_file_handles_or_temporary_files_left(tmp_path, monkeypatch):
    spool = tmp_path / "spool"
    spool.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(spool))
    good = tmp_path / "good.ras"
    pillow_image("RGB").save(good)
    bad = tmp_path / "bad.ras"
    bad.write_bytes(good.read_bytes()[:-40])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for path in (good, bad):
            for source in (path, str(path), io.BytesIO(path.read_bytes())):
                im = Image.open(source)
                try:
                    im.load()
                except rasfilter.RasterError:
                    assert path == bad
                del im
            Image.open(path).close()
            # A caller's file object stays the caller's.
            with open(path, "rb") as f:
                try:
                    Image.open(f).load()
                except rasfilter.RasterError:
                    pass
                assert not f.closed
        gc.collect()
    assert [str(w.message) for w in caught if issubclass(w.category, ResourceWarning)] == []
    assert list(spool.iterdir()) == []


KILLED_MID_LOAD = """
import io, os, sys
from PIL import Image
import rasfilter, rasfilter.pillow
from rasfilter import _source
def killed(source, allow_truncated=False):
    # The stream is open in the host library, which copied it aside; the copy
    # is already without a name.
    os._exit(0 if not os.listdir(sys.argv[2]) else 3)
_source.Source.probe = killed
Image.open(io.BytesIO(open(sys.argv[1], "rb").read())).load()
"""


def test_a_process_killed_mid_load_leaves_no_spool(tmp_path):
    spool = tmp_path / "spool"
    spool.mkdir()
    pillow_image("RGB").save(tmp_path / "k.ras")
    env = dict(os.environ, TMPDIR=str(spool), PYTHONPATH=os.pathsep.join(sys.path), **PRELOAD)
    result = subprocess.run([sys.executable, "-c", KILLED_MID_LOAD, str(tmp_path / "k.ras"), str(spool)], env=env)
    assert result.returncode == 0
    assert list(spool.iterdir()) == []
