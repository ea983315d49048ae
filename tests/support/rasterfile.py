"""Raster files built byte by byte, for the Python tests and the fuzzers' seed
corpus: the one Python statement of the header and the byte-run tokens, written
from the format and nothing of the filter's.
"""
import struct

MAGIC = 0x59A66A95
MAGIC_BYTES = struct.pack(">I", MAGIC)


def header(width, height, depth, length, raster_type, map_type, map_length):
    """The 32-byte header with every field as given."""
    return struct.pack(">8I", MAGIC, width, height, depth, length, raster_type, map_type, map_length)


def raster(width, height, depth, rows, raster_type=1, map_type=0, colour_map=b"", length=None, tail=b""):
    """A raster file: the header, the map and the stored rows as given, then tail."""
    data = bytes(rows)
    if length is None:
        length = len(data)
    return header(width, height, depth, length, raster_type, map_type, len(colour_map)) + bytes(colour_map) + data + tail


def byte_runs(data):
    """Byte-run encoding: runs of three or more (and escape pairs) as 0x80 n v for
    n + 1 copies of v, a lone escape as 0x80 0, every other byte as it is."""
    out = bytearray()
    i = 0
    while i < len(data):
        v = data[i]
        n = 1
        while i + n < len(data) and data[i + n] == v and n < 256:
            n += 1
        if n >= 3 or v == 0x80:
            out += bytes((0x80, n - 1, v)) if n > 1 else b"\x80\x00"
        else:
            out += bytes((v,)) * n
        i += n
    return bytes(out)
