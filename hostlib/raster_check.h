// A whole raster file read as a reader would, every byte: what is wrong with
// it or unusual about it, each finding with a stable code word and its place.
// The byte-run measure is also what tells a decode that its encoded data
// ended before the image did, which the filter itself does not report.
#ifndef RASHOST_RASTER_CHECK_H
#define RASHOST_RASTER_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "byte_run_extent.h"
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

// What a check found beside the findings, for what readers make of the file.
struct CheckFacts {
    uint64_t indicesPastMap = 0;  // pixels whose colour map index is past the map's last entry
    bool pixelsRead = false;      // the rows were read (not when the file is cut short or unreadable)
    bool padAlpha = false;        // 32-bit pixels whose pad bytes vary: alpha, as ImageMagick writes it
    uint64_t byteRunBytes = 0;    // the bytes of byte-run data the image takes (all stored, when it ends early)
};

// Checks the probed file at path.  Returns false only when the file cannot
// be checked at all (it cannot be opened, or is over the limits), with the
// cause in error; damage is reported as findings.
bool checkRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                 const ImageLimits& limits, std::vector<Finding>* findings, CheckFacts* facts, std::string* error);

// The same through a file already open as handle (a core library handle,
// its position left anywhere); path is what the filter's load opens.
bool checkRasterAt(const FilterLibrary& filter, const std::string& path, int64_t handle, const RasterProbe& probe,
                   const ImageLimits& limits, std::vector<Finding>* findings, CheckFacts* facts, Failure* failure);

}  // namespace rashost

#endif  // RASHOST_RASTER_CHECK_H
