// Saves that write what the caller holds as it is: palette indices with their
// colour map, every entry in its order, and colours with alpha in the 32-bit
// pad byte, where ImageMagick keeps it.
#ifndef RASHOST_SAVE_AS_GIVEN_H
#define RASHOST_SAVE_AS_GIVEN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "filter_library.h"

#include "image.h"

namespace rashost {

// An image of the caller's rows: those bytes themselves when the rows lie
// side by side (stride is the row), else a copy without the padding, as the
// encoder reads rows.
void takeRows(int32_t width, int32_t height, int32_t channels, const uint8_t* pixels, size_t stride, Image* image);

struct IndexedPixels {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* indices = nullptr;  // one byte a pixel
    size_t stride = 0;                 // bytes from one row to the next
    const uint8_t* mapRgb = nullptr;   // entries red, green, blue triples
    int32_t entries = 0;               // 1 to 256
};

// The depth indices and their map are written at: requestedDepth (1, 4 or 8)
// when given, else 8, or the depth whose fixed palette the map is exactly
// (white then black: 1; the 16 or 256 grey levels: 4 or 8), which is then
// written without a map (*withMap false), as such files are.  Fails when
// the depth holds no indices (unsupported-depth), the map has more entries
// than it indexes (too-many-colours) or an index is past the map's last entry
// (bad-argument).
bool indexedDepth(const IndexedPixels& image, int32_t requestedDepth, int32_t* depth, bool* withMap,
                  Failure* failure);

// Writes the indices and their map at indexedDepth's depth as a raster file
// at path; a failure to write is cannot-write, its words naming path.
bool saveIndexed(const FilterLibrary& filter, const std::string& path, const IndexedPixels& image,
                 int32_t requestedDepth, bool byteRuns, Failure* failure);

// Writes width x height pixels of red, green, blue and alpha (4 bytes each,
// rows stride bytes apart) at 32 bits, the alpha in each pixel's pad byte.
bool saveWithAlpha(const FilterLibrary& filter, const std::string& path, int32_t width, int32_t height,
                   const uint8_t* pixels, size_t stride, bool byteRuns, Failure* failure);

}  // namespace rashost

#endif  // RASHOST_SAVE_AS_GIVEN_H
