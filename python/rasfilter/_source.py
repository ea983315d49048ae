"""One input to read: a path, bytes in memory or a binary file object, opened
once as a source of the host library, which reads it once whatever is asked
of it (its header, a probe, a load, a check)."""
import ctypes
import json
import operator
import os
import sys

import numpy

from . import _native
from ._failures import RasterError, failure

_UINT64_MAX = 2 ** 64 - 1
_MEMORY = (bytes, bytearray, memoryview)
_HEADER_BYTES = 32
_CHUNK = 1 << 20


def path_bytes(path):
    """The path as the host library takes it: the file system's own bytes on
    POSIX (any name the system allows), UTF-8 on Windows."""
    path = os.fspath(path)
    # The library takes a C string: a NUL would cut the name short and name
    # another file, where Python's own open refuses it.
    if (b"\0" if isinstance(path, bytes) else "\0") in path:
        raise ValueError("embedded null byte in the path %r" % (path,))
    if sys.platform == "win32":
        return os.fsdecode(path).encode("utf-8")
    return os.fsencode(path)


def _limit(value, keyword, default):
    if value is None:
        return default
    value = operator.index(value)
    # ctypes would wrap a negative or too large value to some other limit.
    if value < 0:
        raise ValueError("%s= must be 0 or more, not %d" % (keyword, value))
    if value > _UINT64_MAX:
        raise OverflowError("%s= must be below 2**64, not %d" % (keyword, value))
    return value


def limits(max_pixels, max_bytes):
    chosen = _native.RasLimits()
    _native.lib.rasDefaultLimits(ctypes.byref(chosen))
    chosen.maxPixels = _limit(max_pixels, "max_pixels", chosen.maxPixels)
    chosen.maxBytes = _limit(max_bytes, "max_bytes", chosen.maxBytes)
    return chosen


def stream_name(stream):
    name = getattr(stream, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else "<stream>"


def header_of(data):
    """The header fields of a file beginning with data (32 bytes are enough),
    or None with the RasError of why not."""
    header, error = _native.RasHeader(), _native.RasError()
    if _native.lib.rasReadHeaderBytes(data, len(data), ctypes.byref(header), ctypes.byref(error)):
        return None, error
    return header, error


def _stream_bytes(stream):
    """What a binary file object holds from where it stands, read no further
    than a raster file its header describes can reach: an endless stream
    that begins as a small image is not read without end."""
    first = stream.read(_HEADER_BYTES)
    if not isinstance(first, bytes):
        raise TypeError("rasfilter reads binary file objects (opened with 'rb'), not %s" % type(stream).__name__)
    header, _ = header_of(first)
    if header is None:
        # Not a raster file: the source says so from what there is.
        return first
    # A generous bound: twice the rows at four bytes a pixel and a row end
    # (byte runs at most double the data), the size guard having its say on
    # the image itself when the source is probed.
    reach = header.dataOffset + 2 * (4 * header.width + 4) * header.height
    parts, held = [first], len(first)
    while held < reach:
        part = stream.read(min(_CHUNK, reach - held))
        if not part:
            break
        parts.append(part)
        held += len(part)
    return b"".join(parts)


class Source:
    """An opened input; use as a context manager.  shown is its name in
    messages: the path, the file object's name, "<stream>" or "<bytes>"."""

    def __init__(self, given, chosen_limits):
        self.limits = chosen_limits
        self.path = None
        error = _native.RasError()
        if isinstance(given, _MEMORY):
            self.shown = "<bytes>"
            self._open_memory(given, error)
        elif hasattr(given, "read"):
            self.shown = stream_name(given)
            self._open_memory(_stream_bytes(given), error)
        else:
            name = path_bytes(given)
            self.path = given
            self.shown = os.fsdecode(os.fspath(given))
            self.name = name
            self.handle = _native.lib.rasOpenPath(_native.host, name, ctypes.byref(chosen_limits),
                                                  ctypes.byref(error))
        if not self.handle:
            raise failure(error, self.shown, self.path)

    def _open_memory(self, data, error):
        if isinstance(data, memoryview) and not data.contiguous:
            data = data.tobytes()
        view = numpy.frombuffer(data, dtype=numpy.uint8)
        self.name = self.shown.encode("utf-8", "surrogateescape")
        # The library copies the bytes: the caller's buffer may change after.
        self.handle = _native.lib.rasOpenBytes(_native.host, ctypes.c_void_p(view.ctypes.data), view.size,
                                               ctypes.byref(self.limits), ctypes.byref(error))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _native.lib.rasCloseSource(self.handle)
        self.handle = None

    def fail(self, error):
        return failure(error, self.shown, self.path)

    def refuse(self, words, code=None):
        return RasterError("%s: %s" % (self.shown, words), code, None, self.path)

    def probe(self, allow_truncated=False):
        info, error = _native.RasImageInfo(), _native.RasError()
        if _native.lib.rasSourceProbe(self.handle, 1 if allow_truncated else 0, ctypes.byref(info),
                                      ctypes.byref(error)):
            raise self.fail(error)
        return info

    def load(self, kind, pixels, stride, partial=False):
        """(palette table, entries, rows read, the RasError a partial load warns with)."""
        table = (ctypes.c_uint8 * 768)()
        entries, rows, error = ctypes.c_int32(0), ctypes.c_int32(0), _native.RasError()
        pointer = pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        if _native.lib.rasSourceLoad(self.handle, kind, pointer, stride, table, ctypes.byref(entries),
                                     _native.LOAD_PARTIAL if partial else 0, ctypes.byref(rows),
                                     ctypes.byref(error)):
            raise self.fail(error)
        return table, entries.value, rows.value, error

    def json(self, call):
        """A JSON answer of the source (rasSourceInfoJson, rasSourceCheckJson) as a dict."""
        size = 1024
        while True:
            text, error = ctypes.create_string_buffer(size), _native.RasError()
            length = call(self.handle, self.name, text, size, ctypes.byref(error))
            if length < 0:
                raise self.fail(error)
            if length < size:
                return json.loads(text.value.decode("utf-8", "replace"))
            size = length + 1
