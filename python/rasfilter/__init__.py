"""Sun raster (.ras) files as numpy arrays, through the rasfilter host library.

    >>> import rasfilter
    >>> pixels = rasfilter.read("photo.ras")          # H x W x 3 uint8, or H x W
    >>> rasfilter.write("copy.ras", pixels, rle=True)
    >>> rasfilter.info("photo.ras")["bitsPerPixel"]

Grey and black-and-white images are H x W arrays of grey levels: black is 0
and white 255, also for 1-bit files.  Colour images are H x W x 3 in red,
green, blue order whatever order the file stores.  read, info and check take
a path, the bytes of a file or a binary file object.  Errors are RasterError
with the message rasconv gives for the same file and the host library's code
for it (.code); a missing file is FileNotFoundError.  ``import
rasfilter.pillow`` lets Pillow open and save raster files through this
package.
"""
import ctypes
import operator
import os
import warnings

import numpy

from . import _native
from ._failures import RasterError, RasterWarning, failure as _failure
from ._source import Source, limits as _limits, path_bytes as _path_bytes

__all__ = ["RasterError", "RasterWarning", "check", "info", "read", "write", "__version__"]

__version__ = _native.lib.rasHostVersion().decode("ascii")


def info(source, *, max_pixels=None, max_bytes=None):
    """The fields ``rasconv info --json`` prints for the file, as a dict:
    file, formatCode, width, height, bitsPerPixel, imageSize, compression,
    deepColour.  source is a path, bytes or a binary file object, as for
    read()."""
    with Source(source, _limits(max_pixels, max_bytes)) as opened:
        return opened.json(_native.lib.rasSourceInfoJson)


def check(source, *, max_pixels=None, max_bytes=None):
    """What ``rasconv check --json`` finds in the file, reading every byte as
    a reader would: a dict of file, sound (nothing found), damaged (the image
    cannot be read whole as its writer meant it) and findings, each a dict of
    code (a word that stays the same from release to release, such as
    'truncated-rows'), damage, place and text.  A file that cannot be checked
    at all (not a raster file, over the limits) raises RasterError."""
    with Source(source, _limits(max_pixels, max_bytes)) as opened:
        return opened.json(_native.lib.rasSourceCheckJson)


def read(source, palette=False, *, alpha=False, partial=False, max_pixels=None, max_bytes=None):
    """The image in source: a path (str, bytes or path object), the bytes of
    a file (bytes, bytearray, memoryview) or a binary file object (an open
    file, io.BytesIO, a zip or tar member), read from where it stands.

    Returns an H x W x 3 uint8 array for colour images and an H x W uint8
    array of grey levels for grey and black-and-white ones (black 0, white
    255).  Files with a colour map come back expanded: the pixels' colours.

    With palette=True, returns (indices, palette) instead: indices an H x W
    uint8 array, palette an N x 3 uint8 array of red, green, blue, so that
    palette[indices] is the image.  That works for every file of 1, 4 or 8
    bits: the file's colour map, or the grey ramp of a file without one
    (white and black at 1 bit).  palette holds the map's entries, and more
    when pixels index past the map (those entries black, as read() gives
    them).  A 24- or 32-bit file has no indices: RasterError.

    With alpha=True, returns H x W x 4 red, green, blue and alpha: a 32-bit
    file's pad bytes are its alpha, as ImageMagick writes and reads them;
    every other file is opaque (255).

    A file whose pixel data ends early is refused (RasterError, code
    'truncated-rows'); with partial=True it is read as far as it goes, the
    rows past its end zero, with a RasterWarning saying how far.

    The size guard refuses files whose header claims more than max_pixels
    pixels or max_bytes bytes of decoded rows (by default rasconv's limits:
    268435456 pixels, 1 GiB) before anything is allocated.  A missing file
    raises FileNotFoundError (any file that cannot be opened, the OSError
    Python's open gives); other failures RasterError.
    """
    if palette and alpha:
        raise ValueError("rasfilter.read: palette=True gives indices, which have no alpha: ask for one of them")
    with Source(source, _limits(max_pixels, max_bytes)) as opened:
        probed = opened.probe(allow_truncated=partial)
        if alpha:
            kind, channels = _native.PIXELS_RGBA, 4
        elif palette:
            if probed.depth > 8:
                raise opened.refuse("a %d-bit file holds colours, not palette indices: read it without palette=True"
                                    % probed.depth)
            kind, channels = _native.PIXELS_INDEX, 1
        else:
            kind, channels = _native.PIXELS_NATURAL, probed.channels
        shape = (probed.height, probed.width) if channels == 1 else (probed.height, probed.width, channels)
        pixels = numpy.empty(shape, dtype=numpy.uint8)
        table, entries, rows, warning = opened.load(kind, pixels, probed.width * channels, partial)
        if rows < probed.height:
            warnings.warn(RasterWarning("%s: %s" % (opened.shown, warning.message.decode("utf-8", "replace"))),
                          stacklevel=2)
    if not palette:
        return pixels
    # The load sets all 2**depth entries for index pixels, so the table can
    # be cut to what the pixels reach without reading anything unset.
    count = entries
    if pixels.size:
        count = max(count, int(pixels.max()) + 1)
    colours = numpy.frombuffer(bytes(table), dtype=numpy.uint8).reshape(256, 3)[:count].copy()
    return pixels, colours


_INT32_MAX = 2 ** 31 - 1


def _side_by_side(pixels, channels):
    """pixels, copied only when its pixels do not lie side by side within a
    row: rows may be apart (a crop), but not overlapping or backwards (a
    flipped view), so the host library walks them with one stride."""
    height, width = pixels.shape[:2]
    if height > _INT32_MAX or width > _INT32_MAX:
        raise ValueError("rasfilter.write: an image of %d x %d pixels is beyond any raster file" % (width, height))
    inner = (1,) if channels == 1 else (channels, 1)
    if tuple(pixels.strides[1:]) != inner or (height > 1 and pixels.strides[0] < width * channels):
        pixels = numpy.ascontiguousarray(pixels)
    return pixels


def _pixel_rows(array, alpha):
    """(pixels, channels): uint8 rows of 1, 3 or (with alpha) 4 bytes a pixel."""
    pixels = numpy.asarray(array)
    if pixels.dtype == numpy.bool_:
        # Black and white: True is white, as in Pillow's mode "1".
        pixels = pixels.astype(numpy.uint8) * numpy.uint8(255)
    elif pixels.dtype != numpy.uint8:
        raise TypeError("rasfilter.write takes uint8 or bool pixels, not %s" % pixels.dtype)
    if pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = pixels[:, :, 0]
    if alpha:
        if pixels.ndim != 3 or pixels.shape[2] != 4:
            raise ValueError("rasfilter.write: alpha=True takes H x W x 4 pixels (red, green, blue, alpha), "
                             "not shape %s" % (pixels.shape,))
        channels = 4
    elif pixels.ndim == 2:
        channels = 1
    elif pixels.ndim == 3 and pixels.shape[2] == 3:
        channels = 3
    elif pixels.ndim == 3 and pixels.shape[2] == 4:
        # Dropping alpha unasked would lose data the caller may not know is there.
        raise ValueError("rasfilter.write: H x W x 4 pixels have alpha; pass alpha=True to keep it in the 32-bit "
                         "pad byte, or array[..., :3] to drop it")
    else:
        raise ValueError("rasfilter.write takes H x W or H x W x 3 pixels, not shape %s" % (pixels.shape,))
    return _side_by_side(pixels, channels), channels


def _indices_and_map(indices, palette):
    """(indices, map): H x W uint8 indices and the colour map as packed red,
    green, blue triples."""
    rows = numpy.asarray(indices)
    if rows.dtype == numpy.bool_ or not numpy.issubdtype(rows.dtype, numpy.integer):
        raise TypeError("rasfilter.write with palette= takes integer indices, not %s" % rows.dtype)
    if rows.ndim != 2:
        raise ValueError("rasfilter.write with palette= takes H x W indices, not shape %s" % (rows.shape,))
    if rows.dtype != numpy.uint8:
        # Any integer type, as long as every index is one a map can have.
        if rows.size and (rows.min() < 0 or rows.max() > 255):
            raise ValueError("rasfilter.write: palette indices run from 0 to 255, not %d to %d"
                             % (rows.min(), rows.max()))
        rows = rows.astype(numpy.uint8)
    colours = numpy.asarray(palette)
    if colours.ndim != 2 or colours.shape[1] != 3 or not 1 <= len(colours) <= 256:
        raise ValueError("rasfilter.write: palette= takes N x 3 red, green, blue for 1 to 256 entries, "
                         "not shape %s" % (colours.shape,))
    if colours.dtype != numpy.uint8:
        if not numpy.issubdtype(colours.dtype, numpy.integer) or colours.min() < 0 or colours.max() > 255:
            raise ValueError("rasfilter.write: palette= takes colours of 0 to 255 (uint8)")
        colours = colours.astype(numpy.uint8)
    return _side_by_side(rows, 1), numpy.ascontiguousarray(colours)


def write(path, array, rle=False, depth=None, *, quantize=False, dither=False, palette=None, alpha=False):
    """Writes array as a raster file at path, replacing the file only once
    the new one is complete.

    array: H x W uint8 grey levels (bool: True white, False black), or
    H x W x 3 uint8 red, green, blue; any strides.

    Without depth, the depth is the image's natural one, as rasconv encode
    picks it: 1 for black and white only, 8 for grey, 8 with a colour map for
    up to 256 colours, 24 above.  depth=1, 4, 8, 24 or 32 asks for that depth;
    an image with more colours than it holds is refused unless quantize=True,
    which chooses a palette for it; dither=True (with quantize) spreads the
    error of each pixel over its neighbours (Floyd-Steinberg), as rasconv's
    --dither does.  rle=True writes byte-run encoded pixel data.

    With palette=, array is H x W indices into palette (N x 3 red, green,
    blue, 1 to 256 entries), written as they are: the map has every entry in
    its order, the pixels those indices.  The depth is 8, or depth=1, 4 or 8
    when asked (refused when the map or an index does not fit); a palette
    that is a depth's own fixed one (white then black, the 16 or 256 grey
    levels) is written at that depth without a map, as such files are.
    read(path, palette=True) and back writes the same file.

    With alpha=True, array is H x W x 4 red, green, blue and alpha, written
    at 32 bits with the alpha in each pixel's pad byte, where ImageMagick
    reads it.  An H x W x 4 array without alpha=True is refused rather than
    its alpha dropped unseen.
    """
    name = _path_bytes(path)
    if palette is not None:
        if alpha or quantize or dither:
            raise ValueError("rasfilter.write: palette= writes the indices as they are, without alpha=, "
                             "quantize= or dither=")
        pixels, colours = _indices_and_map(array, palette)
        channels = 1
    else:
        pixels, channels = _pixel_rows(array, alpha)
    height, width = pixels.shape[:2]
    if depth is not None and not 0 <= operator.index(depth) <= _INT32_MAX:
        # ctypes would cut it to 32 bits, and a cut depth may be a valid one.
        raise RasterError("%s: unsupported depth %d (use 1, 4, 8, 24 or 32)" % (os.fsdecode(path), depth),
                          "unsupported-depth", None, path)
    options = _native.RasSaveOptions(depth=depth or 0, byteRuns=1 if rle else 0, quantize=1 if quantize else 0,
                                     dither=1 if dither else 0)
    stride = pixels.strides[0] if height > 1 else width * channels
    rows = pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    error = _native.RasError()
    if palette is not None:
        table = colours.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        failed = _native.lib.rasSaveIndexed(_native.host, name, width, height, rows, stride, table, len(colours),
                                            ctypes.byref(options), ctypes.byref(error))
    elif alpha:
        failed = _native.lib.rasSaveRgba(_native.host, name, width, height, rows, stride, ctypes.byref(options),
                                         ctypes.byref(error))
    else:
        failed = _native.lib.rasSaveEx(_native.host, name, width, height, channels, rows, stride,
                                       ctypes.byref(options), ctypes.byref(error))
    if failed:
        raise _failure(error, os.fsdecode(os.fspath(path)), path)
