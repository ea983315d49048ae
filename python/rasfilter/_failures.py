"""The package's exceptions and warnings, made from the host library's coded
failures: its words, the file named once by the package, and the hints worded
with this package's arguments."""
import os

from . import _native


class RasterError(OSError):
    """A raster file could not be read or written.

    str() is the message rasconv gives for the same failure, naming the file;
    code is the host library's word for it, the same from release to release
    (for example 'truncated-rows', 'over-pixel-limit', 'not-raster'), or None
    for a refusal of the package's own; errno is set where the system refused
    (a file that cannot be written)."""

    def __init__(self, message, code=None, errno=None, filename=None):
        super().__init__(message)
        self.code = code
        self.errno = errno
        self.filename = filename

    def __str__(self):
        # OSError would show "[Errno ...] ...: filename" once those are set.
        return self.args[0]


class RasterWarning(UserWarning):
    """A file was read, but not all of it was there (read(..., partial=True))."""


# How to raise the limit that refused a file, in the package's own arguments.
_HINTS = {
    _native.FAILURE_OVER_PIXEL_LIMIT: " (raise it with max_pixels=)",
    _native.FAILURE_OVER_BYTE_LIMIT: " (raise it with max_bytes=)",
    _native.FAILURE_TOO_MANY_COLOURS: " (pass quantize=True to reduce them, or a deeper depth=)",
}


def code_word(code):
    return _native.lib.rasFailureWord(code).decode("ascii")


def words(error):
    return error.message.decode("utf-8", "replace")


def failure(error, shown, path=None):
    """The exception for a RasError: for a file that cannot be opened, the
    OSError Python's open gives (FileNotFoundError, PermissionError,
    IsADirectoryError, ...) with its errno and the path as given; else a
    RasterError naming the file as shown."""
    code = error.code
    if code == _native.FAILURE_CANNOT_OPEN and error.systemError and path is not None:
        return OSError(error.systemError, os.strerror(error.systemError), path)
    return RasterError("%s: %s%s" % (shown, words(error), _HINTS.get(code, "")), code_word(code),
                       error.systemError or None, path)
