"""A Pillow plugin that opens and saves Sun raster files through rasfilter.

    >>> from PIL import Image
    >>> import rasfilter.pillow
    >>> Image.open("photo.ras").save("copy.ras", rle=True)

Importing this module replaces Pillow's own Sun raster reader under the same
format name, "SUN", and adds a writer Pillow lacks.  Images open as mode "1"
(1-bit files without a colour map), "L" (4- and 8-bit without a map), "P"
(1, 4 and 8 bits with a map) or "RGB" (24 and 32 bits).  Opening reads only
the 32-byte header, so Pillow's decompression-bomb check sees the size
before any pixel is decoded; load() decodes through the filter, with the
messages rasconv gives for broken files (as RasterError, an OSError).

Saving takes modes "1", "L", "RGB" and "P" (its indices and its whole
palette in its order, at 8 bits unless depth=1 or 4 asks for fewer) and the
options rle=True (or compression="rle") and depth=1, 4, 8, 24 or 32, with
quantize=True to reduce the colours to fit that depth (and dither=True to
dither them).
"""
import os
import shutil
import tempfile

import numpy
# Pillow's own plugin registers "SUN" when it is first imported, also from a
# later Image.init(); importing it before registering ours means that
# registration has already happened and cannot replace this one.
from PIL import Image, ImageFile, ImagePalette, SunImagePlugin  # noqa: F401

import rasfilter
from rasfilter import _native, _source

HEADER_SIZE = 32


def _accept(prefix):
    # Only the magic number is looked at when fewer bytes are given.
    header, error = _source.header_of(prefix[:HEADER_SIZE])
    return header is not None or error.code != _native.FAILURE_NOT_RASTER


def _mode(depth, map_type, map_length):
    """The Pillow mode of a file, from its header alone."""
    if depth in (1, 4, 8) and (map_type or map_length):
        return "P"
    return {1: "1", 4: "L", 8: "L", 24: "RGB", 32: "RGB"}.get(depth)


# How the arrays rasfilter.read returns go into each mode; 0 and 255 make
# "1" pixels, so the 1-bit files' grey levels fit as they are.
_RAWMODE = {"1": "1;8", "L": "L", "P": "P", "RGB": "RGB"}


def _same_file(fp, filename):
    """Whether filename still names the file fp reads, so the filter may open
    it by name instead of a copy."""
    try:
        opened = os.fstat(fp.fileno())
        named = os.stat(filename)
    except (AttributeError, OSError, ValueError):
        return False
    return (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)


_stream_name = _source.stream_name


def _renamed(error, temporary, name):
    """The error with the temporary file's name replaced by the one the caller knows."""
    return rasfilter.RasterError(str(error).replace(temporary, name))


def _set_mode(image, mode):
    # Pillow 9 keeps the mode in a plain attribute; later releases make it a
    # read-only property over _mode.
    if isinstance(getattr(Image.Image, "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class SunRasterImageFile(ImageFile.ImageFile):
    format = "SUN"
    format_description = "Sun Raster (rasfilter)"

    def _open(self):
        self._start = self.fp.tell()
        header, _ = _source.header_of(self.fp.read(HEADER_SIZE))
        if header is None:
            raise SyntaxError("not a Sun raster file")
        width, height = header.width, header.height
        mode = _mode(header.depth, header.mapType, header.mapLength)
        if mode is None:
            raise SyntaxError("unsupported depth %d" % header.depth)
        _set_mode(self, mode)
        self._size = (width, height)
        self.info["compression"] = "rle" if header.byteRuns else "none"
        # Nothing is decoded here; the tile only marks the image unloaded.
        self.tile = [("rasfilter", (0, 0, width, height), 0, None)]

    def _decode(self):
        palette = self.mode == "P"
        if self.filename and _same_file(self.fp, self.filename):
            return rasfilter.read(self.filename, palette=palette)
        # The stream from where the image began: the package reads it once,
        # within the size guard, and names it as the stream is named.
        self.fp.seek(self._start)
        return rasfilter.read(self.fp, palette=palette)

    def load(self):
        if self.tile:
            if self.fp is None:
                # Closed, or a load that failed, which lets go of the file too.
                raise ValueError("Operation on closed image")
            try:
                decoded = self._decode()
            finally:
                self._release_fp()
            pixels, colours = decoded if self.mode == "P" else (decoded, None)
            if pixels.shape[1::-1] != self.size or (pixels.ndim == 3) != (self.mode == "RGB"):
                raise rasfilter.RasterError("%s: changed since it was opened" % (self.filename or "<stream>"))
            self.im = Image.core.new(self.mode, self.size)
            self.frombytes(pixels, "raw", _RAWMODE[self.mode])
            if colours is not None:
                self.palette = ImagePalette.raw("RGB", colours.tobytes())
            self.tile = []
            self.readonly = 0
        return Image.Image.load(self)

    def load_read(self, size):
        # Never called by load() above; its presence tells ImageFile.Parser
        # that this format has load code of its own, so the Parser keeps
        # the data it is fed and loads the whole file at close() instead of
        # looking for a decoder by the tile's name.
        return self.fp.read(size)

    def _release_fp(self):
        # As ImageFile.load does: a file Pillow opened itself is closed once
        # the pixels are in; a caller's file object is left to the caller.
        if self._exclusive_fp and self._close_exclusive_fp_after_loading:
            self.fp.close()
        self.fp = None


def _save_options(encoderinfo):
    compression = encoderinfo.get("compression")
    if compression not in (None, "none", "rle"):
        raise ValueError("compression must be 'rle' or 'none', not %r" % (compression,))
    rle = bool(encoderinfo.get("rle", False)) or compression == "rle"
    return (rle, encoderinfo.get("depth"), bool(encoderinfo.get("quantize", False)),
            bool(encoderinfo.get("dither", False)))


def _save(im, fp, filename):
    rle, depth, quantize, dither = _save_options(im.encoderinfo)
    palette = None
    if im.mode == "P" and depth in (None, 1, 4, 8) and not quantize:
        # The indices and the whole palette, in its order: what the image is.
        palette = numpy.array(im.getpalette("RGB"), dtype=numpy.uint8).reshape(-1, 3)
    elif im.mode == "P":
        # Colours asked for, or a palette chosen anew.
        im = im.convert("RGB")
    elif im.mode not in ("1", "L", "RGB"):
        raise OSError("cannot write mode %s as SUN" % im.mode)
    # numpy gives mode "1" as bool, which rasfilter.write takes as black and white.
    pixels = numpy.asarray(im)
    # Pillow has already opened fp (truncating a named file), so the file is
    # made aside and copied in; rasfilter.write replaces a path only whole.
    with tempfile.TemporaryDirectory(prefix="rasfilter-") as folder:
        path = os.path.join(folder, "image.ras")
        try:
            if palette is not None:
                rasfilter.write(path, pixels, rle=rle, depth=depth, palette=palette)
            else:
                rasfilter.write(path, pixels, rle=rle, depth=depth, quantize=quantize, dither=dither)
        except rasfilter.RasterError as e:
            raise _renamed(e, path, os.fsdecode(filename) if filename else _stream_name(fp)) from None
        with open(path, "rb") as made:
            shutil.copyfileobj(made, fp)


Image.register_open(SunRasterImageFile.format, SunRasterImageFile, _accept)
Image.register_save(SunRasterImageFile.format, _save)
Image.register_extension(SunRasterImageFile.format, ".ras")
Image.register_mime(SunRasterImageFile.format, "image/x-sun-raster")
