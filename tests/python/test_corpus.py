"""The whole interoperability corpus: every raster file the interoperability
tests make (netpbm's and ImageMagick's in every variant they write, rasconv's
at every depth, a photograph when scripts/bench-data has fetched it) reads
through the package and the Pillow plugin as rasconv decodes it."""
import numpy
import pytest
from PIL import Image

import interop_test
import rasfilter
import rasfilter.pillow  # noqa: F401
from conftest import RASCONV, ROOT, decoded

PHOTO = ROOT / "build/bench-data/skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    work = tmp_path_factory.mktemp("corpus")
    run = interop_test.Run(RASCONV, str(work))
    sources = interop_test.synthetic_sources((1, 3, 7, 16, 17, 37, 38)) + interop_test.photo_sources(str(PHOTO))
    # The peers' own checks are the interoperability tests' business; here
    # they only write the files.
    for writer in (interop_test.netpbm, interop_test.imagemagick):
        assert writer(run, sources) == 0, "%s is not installed (scripts/setup installs it)" % writer.__name__
    files = sorted(work.glob("*.ras"))
    assert any(f.name.startswith("netpbm") for f in files) and any(f.name.startswith("im-") for f in files)
    return files


def test_read_gives_rasconv_pixels(corpus, tmp_path):
    for path in corpus:
        numpy.testing.assert_array_equal(rasfilter.read(path), decoded(path, tmp_path), err_msg=path.name)


def test_palette_reads_give_rasconv_colours(corpus, tmp_path):
    for path in corpus:
        if rasfilter.info(path)["bitsPerPixel"] <= 8:
            indices, palette = rasfilter.read(path, palette=True)
            numpy.testing.assert_array_equal(palette[indices], decoded(path, tmp_path, "ppm"), err_msg=path.name)


def test_pillow_plugin_gives_rasconv_pixels(corpus, tmp_path):
    for path in corpus:
        with Image.open(path) as im:
            numpy.testing.assert_array_equal(numpy.asarray(im.convert("RGB")), decoded(path, tmp_path, "ppm"),
                                             err_msg=path.name)
