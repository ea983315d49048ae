"""Finds and loads the host library and declares its C API for ctypes.

The package is plain Python: every decode and encode runs in librashost
(rashost.dll on Windows), which loads the filter from its own folder.  The
search order is:

1. RASFILTER_LIBRARY_PATH, when set: that folder (or that file) and no other,
   so a wrong setting fails loudly instead of picking up another build;
2. the package's own _libs folder, where a wheel carries the libraries;
3. the library folder of the prefix this package was installed into by
   ``cmake --install`` (PREFIX/lib beside PREFIX/lib/python3/dist-packages);
4. the build folders of the source tree this package sits in
   (build/<preset>/bin, "default" first);
5. the system's own library search (LD_LIBRARY_PATH, ld.so.cache), which is
   how a distribution's package finds them in its library folder.
"""
import ctypes
import os
import sys

ENV_VARIABLE = "RASFILTER_LIBRARY_PATH"

if sys.platform == "win32":
    LIBRARY_NAMES = ("rashost.dll",)
elif sys.platform == "darwin":
    LIBRARY_NAMES = ("librashost.1.dylib", "librashost.dylib")
else:
    # The versioned name first: it is the ABI this module was written for.
    LIBRARY_NAMES = ("librashost.so.1", "librashost.so")

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class RasHost(ctypes.Structure):
    """Opaque: only pointers to it are passed."""


class RasLimits(ctypes.Structure):
    _fields_ = [("maxPixels", ctypes.c_uint64), ("maxBytes", ctypes.c_uint64)]


class RasImageInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32)
                for name in ("width", "height", "depth", "channels", "paletteSize", "byteRuns")]


class RasSaveOptions(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("depth", "byteRuns", "quantize", "dither")]


class RasError(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("systemError", ctypes.c_int32), ("message", ctypes.c_char * 504)]


class RasHeader(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("width", "height", "depth", "rasterType", "mapType",
                                                      "mapLength", "byteRuns", "mapColours")] + [
        ("lengthField", ctypes.c_uint32), ("reserved", ctypes.c_int32), ("dataOffset", ctypes.c_int64),
        ("fileSize", ctypes.c_int64)]


class RasSource(ctypes.Structure):
    """Opaque: only pointers to it are passed."""


PIXELS_NATURAL = 0
PIXELS_RGB = 1
PIXELS_INDEX = 2
PIXELS_RGBA = 3

LOAD_PARTIAL = 1

# The failure codes of rashost.h that the package words its own way.
FAILURE_CANNOT_OPEN = 1
FAILURE_NOT_RASTER = 3
FAILURE_TRUNCATED_ROWS = 6
FAILURE_OVER_PIXEL_LIMIT = 10
FAILURE_OVER_BYTE_LIMIT = 11
FAILURE_TOO_MANY_COLOURS = 13

_host_p = ctypes.POINTER(RasHost)
_source_p = ctypes.POINTER(RasSource)
_error_p = ctypes.POINTER(RasError)
_bytes_p = ctypes.POINTER(ctypes.c_uint8)
_char_p = ctypes.c_char_p
_size_t = ctypes.c_size_t

# name: (restype, argtypes), as declared in hostlib/rashost.h.
_PROTOTYPES = {
    "rasHostOpen": (_host_p, [_char_p, ctypes.c_char_p, _size_t]),
    "rasHostClose": (None, [_host_p]),
    "rasDefaultLimits": (None, [ctypes.POINTER(RasLimits)]),
    "rasHostVersion": (ctypes.c_char_p, []),
    "rasFailureWord": (ctypes.c_char_p, [ctypes.c_int32]),
    "rasSaveEx": (ctypes.c_int, [_host_p, _char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, _bytes_p,
                                 _size_t, ctypes.POINTER(RasSaveOptions), _error_p]),
    "rasReadHeaderBytes": (ctypes.c_int, [ctypes.c_void_p, _size_t, ctypes.POINTER(RasHeader), _error_p]),
    "rasOpenPath": (_source_p, [_host_p, _char_p, ctypes.POINTER(RasLimits), _error_p]),
    "rasOpenBytes": (_source_p, [_host_p, ctypes.c_void_p, _size_t, ctypes.POINTER(RasLimits), _error_p]),
    "rasCloseSource": (None, [_source_p]),
    "rasSourceHeader": (ctypes.c_int, [_source_p, ctypes.POINTER(RasHeader), _error_p]),
    "rasSourceProbe": (ctypes.c_int, [_source_p, ctypes.c_int, ctypes.POINTER(RasImageInfo), _error_p]),
    "rasSourceLoad": (ctypes.c_int, [_source_p, ctypes.c_int, _bytes_p, _size_t, _bytes_p,
                                     ctypes.POINTER(ctypes.c_int32), ctypes.c_int, ctypes.POINTER(ctypes.c_int32),
                                     _error_p]),
    "rasSourceInfoJson": (ctypes.c_long, [_source_p, _char_p, ctypes.c_char_p, _size_t, _error_p]),
    "rasSourceCheckJson": (ctypes.c_long, [_source_p, _char_p, ctypes.c_char_p, _size_t, _error_p]),
    "rasSaveIndexed": (ctypes.c_int, [_host_p, _char_p, ctypes.c_int32, ctypes.c_int32, _bytes_p, _size_t, _bytes_p,
                                      ctypes.c_int32, ctypes.POINTER(RasSaveOptions), _error_p]),
    "rasSaveRgba": (ctypes.c_int, [_host_p, _char_p, ctypes.c_int32, ctypes.c_int32, _bytes_p, _size_t,
                                   ctypes.POINTER(RasSaveOptions), _error_p]),
}


def _installed_library_dir():
    """PREFIX/lib as seen from PREFIX/lib/python3/dist-packages/rasfilter.

    The install writes _installed.py with the relative path it used; a copy
    that was not installed by CMake (the source tree, pip) has none."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed.LIBRARY_DIR_FROM_PACKAGE))


def _build_dirs():
    build = os.path.join(os.path.dirname(_PACKAGE_DIR), os.pardir, "build")
    build = os.path.normpath(build)
    try:
        presets = sorted(os.listdir(build), key=lambda name: (name != "default", name))
    except OSError:
        return []
    return [os.path.join(build, preset, "bin") for preset in presets]


def _candidates():
    """(description of the place, list of files to try) in search order."""
    override = os.environ.get(ENV_VARIABLE)
    if override:
        if os.path.isdir(override):
            return [("%s=%s" % (ENV_VARIABLE, override), [os.path.join(override, n) for n in LIBRARY_NAMES])]
        return [("%s=%s" % (ENV_VARIABLE, override), [override])]
    places = []
    bundled = os.path.join(_PACKAGE_DIR, "_libs")
    if os.path.isdir(bundled):
        places.append((bundled, [os.path.join(bundled, n) for n in LIBRARY_NAMES]))
    installed = _installed_library_dir()
    if installed:
        places.append((installed, [os.path.join(installed, n) for n in LIBRARY_NAMES]))
    for folder in _build_dirs():
        places.append((folder, [os.path.join(folder, n) for n in LIBRARY_NAMES]))
    places.append(("the system library path", list(LIBRARY_NAMES)))
    return places


def _declare(lib):
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def load_library():
    """The host library, loaded and declared, or ImportError naming every place tried."""
    tried = []
    for place, files in _candidates():
        reasons = []
        for path in files:
            if os.path.isabs(path) and not os.path.exists(path):
                continue
            try:
                return _declare(ctypes.CDLL(path))
            except (OSError, AttributeError) as e:
                # A build that cannot load here (a sanitizer build, another
                # architecture) or an older library without every symbol.
                reasons.append(str(e))
        # The system loader's own "cannot open" says nothing new.
        searched_by_name = not os.path.isabs(files[0])
        tried.append(place if searched_by_name or not reasons else "%s (%s)" % (place, "; ".join(reasons)))
    raise ImportError("rasfilter: cannot load the host library %s; looked in: %s. Set %s to the folder "
                      "that holds it (the lib folder of the install, or build/<preset>/bin)"
                      % (LIBRARY_NAMES[0], "; ".join(tried), ENV_VARIABLE))


ERROR_SIZE = 1024


def error_buffer():
    return ctypes.create_string_buffer(ERROR_SIZE)


def message(buffer):
    return buffer.value.decode("utf-8", "replace")


lib = load_library()


def _open_host():
    error = error_buffer()
    host = lib.rasHostOpen(None, error, ERROR_SIZE)
    if not host:
        raise ImportError("rasfilter: " + message(error))
    return host


host = _open_host()
