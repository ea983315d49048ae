// What a raster file holds, from its header and its size: where the pixel
// data starts, how its rows are laid out, its map, and the names people use
// for them.  `rasconv info` prints these facts, the C API hands them out as
// JSON, and the check of a whole file starts from them.
#ifndef RASHOST_RASTER_FACTS_H
#define RASHOST_RASTER_FACTS_H

#include <cstdint>
#include <string>

#include "failure.h"
#include "raster_host.h"

namespace rashost {

struct RasterFacts {
    bool hasLayout = false;   // the depth is one the loader lays out in rows
    int64_t dataStart = 32;   // the offset where the pixel data begins
    int64_t storedBytes = 0;  // bytes from there to the end of the file
    int64_t rowBytes = 0;     // one row without its pad byte
    int64_t stride = 0;       // one row as the loader reads it
    bool readUnpadded = false;  // rows of an odd number of bytes read without pad, by the file's size
    int64_t imageBytes = 0;   // stride x height: the pixel data a whole image needs (decoded, for byte runs)
    int32_t mapColours = 0;   // entries of a colour map (map type 1), 0 without one
    bool byteRuns = false;    // raster type 2
    bool rgbOrder = false;    // raster type 3: colour bytes red first
};

RasterFacts rasterFacts(const RasterProbe& probe);

// The header's fields from the first available bytes of a file of fileSize
// bytes, read by the filter's own rules without asking it: width, height and
// depth in info (formatCode too), the type and map fields, the length field
// and the size.  not-raster when 4 bytes are there and are not the magic
// number; truncated-header below 32 bytes.
bool headerFromBytes(const uint8_t* data, size_t available, int64_t fileSize, RasterProbe* probe, Failure* failure);

// "standard", "byte-run encoded", "RGB order", "TIFF", "IFF", "old", "experimental" or "unknown".
std::string rasterTypeName(int32_t type);
// "none", "RGB colour map", "raw colour map" or "unknown".
std::string mapTypeName(int32_t type);
// "24-bit colour", "1-bit black and white", "8-bit colour map index", "16 bits", ...
std::string depthWords(const RasterProbe& probe, const RasterFacts& facts);

// A JSON string literal of text, which should be UTF-8: a byte that is not
// part of valid UTF-8 is written as \udcXX (XX its value), the escape that
// Python's os.fsencode turns back into the byte, so no raw byte is emitted.
std::string jsonText(const std::string& text);

// One JSON object on one line, the fields of `rasconv info --json`.
std::string rasterInfoJson(const std::string& path, const RasterProbe& probe);

// The object of a file that cannot be described: {"file": ..., "error": ...}.
std::string errorJson(const std::string& path, const std::string& error);

}  // namespace rashost

#endif  // RASHOST_RASTER_FACTS_H
