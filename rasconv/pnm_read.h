// Reading the netpbm formats: PBM, PGM, PPM (plain and raw) and PAM.
#ifndef RASCONV_PNM_READ_H
#define RASCONV_PNM_READ_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace rasconv {
using namespace rashost;

// The longest header, comments included, read from a file or a stream.
inline constexpr size_t kMostPnmHeaderBytes = 16u << 20;

// True when data starts like a netpbm file (P1 to P7).
bool looksLikePnm(const uint8_t* data, size_t size);

// Parses the first image of data into 8-bit samples.  Maxvals other than 255
// are scaled; PBM's 1 (black) becomes 0; an alpha plane is dropped.  On
// failure error names the cause ("file is truncated", "bad maxval 0").
// A PAM's alpha channel that is not opaque everywhere adds a warning.
bool parsePnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings = nullptr);

// The size in a PNM header at the start of data, and the channels the image
// read from it has (1 or 3); false when data holds no whole header.
bool pnmImageSize(const uint8_t* data, size_t size, uint64_t* width, uint64_t* height, uint64_t* channels);

// The most bytes a PNM whose header data begins with can take, header
// included: exact for raw rasters, generous for plain ones, the header alone
// for an image over the limits; false when data
// does not hold a whole PNM header.  Reading stops there, so that endless
// input cannot grow a buffer without bound.
bool pnmInputBound(const uint8_t* data, size_t size, const ImageLimits& limits, uint64_t* bound);

// The same, for bytes that owner keeps alive: where the file's raster already
// is the image (raw 8-bit samples at maxval 255, raw PBM rows, which stay
// packed) the image borrows it instead of copying.
bool parsePnmShared(const uint8_t* data, size_t size, std::shared_ptr<const void> owner, const ImageLimits& limits,
                    Image* image, std::string* error, std::vector<std::string>* warnings = nullptr);

}  // namespace rasconv

#endif  // RASCONV_PNM_READ_H
