// A whole raster file read as a reader would, every byte: what is wrong with
// it or unusual about it, each finding with a stable code word and its place.
// The byte-run measure is also what tells a decode that its encoded data
// ended before the image did, which the filter itself does not report.
#ifndef RASHOST_RASTER_CHECK_H
#define RASHOST_RASTER_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "filter_library.h"
#include "image.h"
#include "raster_facts.h"
#include "raster_host.h"

namespace rashost {

struct Finding {
    std::string code;   // a stable word: "truncated-rows", "byte-runs-end-early", ...
    bool damage;        // the image cannot be read whole as its writer meant it
    std::string place;  // "row 12", "offset 4128", "header", "colour map"
    std::string words;  // what it is, in words
};

// How far byte-run data reaches.  inputBytes are the encoded bytes stored;
// decodedBytes what they decode to, counted up to the image's size;
// usedBytes the encoded bytes taken by the time the image was complete (all
// of them when it never was); cutShort is set when the data ends inside a
// token.
struct ByteRunExtent {
    uint64_t inputBytes = 0;
    uint64_t decodedBytes = 0;
    uint64_t usedBytes = 0;
    bool cutShort = false;
};

// Decodes, without keeping, the byte-run data of path from offset start to
// the end of the file, until imageBytes are decoded.  error: the cause.
bool measureByteRuns(const std::string& path, int64_t start, uint64_t imageBytes, ByteRunExtent* extent,
                     std::string* error);

// What a check found beside the findings, for what readers make of the file.
struct CheckFacts {
    uint64_t indicesPastMap = 0;  // pixels whose colour map index is past the map's last entry
    bool pixelsRead = false;      // the rows were read (not when the file is cut short or unreadable)
};

// Checks the probed file at path.  Returns false only when the file cannot
// be checked at all (it cannot be opened, or is over the limits), with the
// cause in error; damage is reported as findings.
bool checkRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                 const ImageLimits& limits, std::vector<Finding>* findings, CheckFacts* facts, std::string* error);

}  // namespace rashost

#endif  // RASHOST_RASTER_CHECK_H
