// Reading the netpbm formats: PBM, PGM, PPM (plain and raw) and PAM.
#ifndef REFHOST_PNM_READ_H
#define REFHOST_PNM_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace refhost {

// True when data starts like a netpbm file (P1 to P7).
bool looksLikePnm(const uint8_t* data, size_t size);

// Parses the first image of data into 8-bit samples.  Maxvals other than 255
// are scaled; PBM's 1 (black) becomes 0; an alpha plane is dropped.  On
// failure error names the cause ("file is truncated", "bad maxval 0").
bool parsePnm(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error);

// The same, taking over the file's bytes: raw 8-bit files whose samples are
// already the image's keep their block, with the header moved out of it.
bool parsePnmInPlace(std::vector<uint8_t>&& bytes, const ImageLimits& limits, Image* image, std::string* error);

}  // namespace refhost

#endif  // REFHOST_PNM_READ_H
