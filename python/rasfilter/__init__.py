"""Sun raster (.ras) files as numpy arrays, through the rasfilter host library.

    >>> import rasfilter
    >>> pixels = rasfilter.read("photo.ras")          # H x W x 3 uint8, or H x W
    >>> rasfilter.write("copy.ras", pixels, rle=True)
    >>> rasfilter.info("photo.ras")["bitsPerPixel"]

Grey and black-and-white images are H x W arrays of grey levels: black is 0
and white 255, also for 1-bit files.  Colour images are H x W x 3 in red,
green, blue order whatever order the file stores.  Errors are RasterError
with the message rasconv gives for the same file.  ``import rasfilter.pillow``
lets Pillow open and save raster files through this package.
"""
import ctypes
import json
import operator
import os
import sys

import numpy

from . import _native

__all__ = ["RasterError", "info", "read", "write", "__version__"]

__version__ = _native.lib.rasHostVersion().decode("ascii")


class RasterError(OSError):
    """A raster file could not be read or written; str() is rasconv's message, naming the file."""


def _path_bytes(path):
    """The path as the host library takes it: the file system's own bytes on
    POSIX (any name the system allows), UTF-8 on Windows."""
    path = os.fspath(path)
    if sys.platform == "win32":
        return os.fsdecode(path).encode("utf-8")
    return os.fsencode(path)


def _limits(max_pixels, max_bytes):
    limits = _native.RasLimits()
    _native.lib.rasDefaultLimits(ctypes.byref(limits))
    if max_pixels is not None:
        limits.maxPixels = max_pixels
    if max_bytes is not None:
        limits.maxBytes = max_bytes
    return limits


def info(path):
    """The fields ``rasconv info --json`` prints for the file, as a dict:
    file, formatCode, width, height, bitsPerPixel, imageSize, compression,
    deepColour."""
    name = _path_bytes(path)
    size = 1024
    while True:
        text = ctypes.create_string_buffer(size)
        error = _native.error_buffer()
        length = _native.lib.rasInfoJson(_native.host, name, text, size, error, _native.ERROR_SIZE)
        if length < 0:
            raise RasterError(_native.message(error))
        if length < size:
            return json.loads(text.value.decode("utf-8", "replace"))
        size = length + 1


_NO_LIMIT = 2 ** 64 - 1


def _probe(name, limits):
    probed = _native.RasImageInfo()
    error = _native.error_buffer()
    if _native.lib.rasProbe(_native.host, name, ctypes.byref(limits), ctypes.byref(probed), error,
                            _native.ERROR_SIZE):
        text = _native.message(error)
        raise RasterError(text + _limit_hint(name, limits, text))
    return probed


def _probe_message(name, max_pixels, max_bytes):
    error = _native.error_buffer()
    limits = _native.RasLimits(max_pixels, max_bytes)
    if _native.lib.rasProbe(_native.host, name, ctypes.byref(limits), ctypes.byref(_native.RasImageInfo()), error,
                            _native.ERROR_SIZE):
        return _native.message(error)
    return None


def _limit_hint(name, limits, message):
    """How to raise the limit when the size guard refused the file, as
    rasconv names its options.  The limits change nothing but the guard, so
    the guard refused it when lifting a limit changes the outcome."""
    if _probe_message(name, _NO_LIMIT, _NO_LIMIT) == message:
        return ""
    if _probe_message(name, limits.maxPixels, _NO_LIMIT) == message:
        return " (raise it with max_pixels=)"
    return " (raise it with max_bytes=)"


def _pointer(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))


def read(path, palette=False, *, max_pixels=None, max_bytes=None):
    """The image in the file at path.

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

    The size guard refuses files whose header claims more than max_pixels
    pixels or max_bytes bytes of decoded rows (by default rasconv's limits:
    268435456 pixels, 1 GiB) before anything is allocated.
    """
    name = _path_bytes(path)
    limits = _limits(max_pixels, max_bytes)
    probed = _probe(name, limits)
    if palette:
        if probed.depth > 8:
            raise RasterError("%s: a %d-bit file holds colours, not palette indices: read it without palette=True"
                              % (os.fsdecode(path), probed.depth))
        kind, channels = _native.PIXELS_INDEX, 1
    else:
        kind, channels = _native.PIXELS_NATURAL, probed.channels
    shape = (probed.height, probed.width) if channels == 1 else (probed.height, probed.width, channels)
    pixels = numpy.empty(shape, dtype=numpy.uint8)
    table = (ctypes.c_uint8 * 768)()
    entries = ctypes.c_int32(0)
    error = _native.error_buffer()
    if _native.lib.rasLoad(_native.host, name, ctypes.byref(limits), ctypes.byref(probed), kind, _pointer(pixels),
                           probed.width * channels, table, ctypes.byref(entries), error, _native.ERROR_SIZE):
        raise RasterError(_native.message(error))
    if not palette:
        return pixels
    # rasLoad sets all 2**depth entries for index pixels, so the table can
    # be cut to what the pixels reach without reading anything unset.
    count = entries.value
    if pixels.size:
        count = max(count, int(pixels.max()) + 1)
    colours = numpy.frombuffer(bytes(table), dtype=numpy.uint8).reshape(256, 3)[:count].copy()
    return pixels, colours


_INT32_MAX = 2 ** 31 - 1


def _pixel_rows(array):
    """(pixels, channels): uint8 rows the host library can walk with one stride."""
    pixels = numpy.asarray(array)
    if pixels.dtype == numpy.bool_:
        # Black and white: True is white, as in Pillow's mode "1".
        pixels = pixels.astype(numpy.uint8) * numpy.uint8(255)
    elif pixels.dtype != numpy.uint8:
        raise TypeError("rasfilter.write takes uint8 or bool pixels, not %s" % pixels.dtype)
    if pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = pixels[:, :, 0]
    if pixels.ndim == 2:
        channels = 1
    elif pixels.ndim == 3 and pixels.shape[2] == 3:
        channels = 3
    elif pixels.ndim == 3 and pixels.shape[2] == 4:
        # Raster files have no alpha; dropping it silently would lose data
        # the caller may not know is there.
        raise ValueError("rasfilter.write: raster files hold no alpha channel; pass array[..., :3] to drop it")
    else:
        raise ValueError("rasfilter.write takes H x W or H x W x 3 pixels, not shape %s" % (pixels.shape,))
    height, width = pixels.shape[:2]
    if height > _INT32_MAX or width > _INT32_MAX:
        raise ValueError("rasfilter.write: an image of %d x %d pixels is beyond any raster file" % (width, height))
    # Pixels must lie side by side within a row; rows may be apart (a crop),
    # but not overlapping or backwards (a flipped view).
    inner = (1,) if channels == 1 else (3, 1)
    row_bytes = width * channels
    if tuple(pixels.strides[1:]) != inner or (height > 1 and pixels.strides[0] < row_bytes):
        pixels = numpy.ascontiguousarray(pixels)
    return pixels, channels


def write(path, array, rle=False, depth=None, *, quantize=False, dither=False):
    """Writes array as a raster file at path, replacing the file only once
    the new one is complete.

    array: H x W uint8 grey levels (bool: True white, False black), or
    H x W x 3 uint8 red, green, blue; any strides.  An H x W x 4 array is
    refused: raster files hold no alpha.

    Without depth, the depth is the image's natural one, as rasconv encode
    picks it: 1 for black and white only, 8 for grey, 8 with a colour map for
    up to 256 colours, 24 above.  depth=1, 4, 8, 24 or 32 asks for that depth;
    an image with more colours than it holds is refused unless quantize=True,
    which chooses a palette for it; dither=True (with quantize) spreads the
    error of each pixel over its neighbours (Floyd-Steinberg), as rasconv's
    --dither does.  rle=True writes byte-run encoded pixel data.
    """
    name = _path_bytes(path)
    pixels, channels = _pixel_rows(array)
    height, width = pixels.shape[:2]
    if depth is not None and not 0 <= operator.index(depth) <= _INT32_MAX:
        # ctypes would cut it to 32 bits, and a cut depth may be a valid one.
        raise RasterError("%s: unsupported depth %d (use 1, 4, 8, 24 or 32)" % (os.fsdecode(path), depth))
    options = _native.RasSaveOptions(depth=depth or 0, byteRuns=1 if rle else 0, quantize=1 if quantize else 0,
                                     dither=1 if dither else 0)
    stride = pixels.strides[0] if height > 1 else width * channels
    error = _native.error_buffer()
    if _native.lib.rasSave(_native.host, name, width, height, channels, _pointer(pixels), stride,
                           ctypes.byref(options), error, _native.ERROR_SIZE):
        raise RasterError(_native.message(error))
