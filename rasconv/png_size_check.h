// A PNG's header against the size limits and against what its data can
// hold, checked before a decoder is given the file: decoders make and touch
// the rows, and inflate the data, for the size the header claims before
// anything of ours could look at the pixels.
#ifndef RASCONV_PNG_SIZE_CHECK_H
#define RASCONV_PNG_SIZE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image.h"

namespace rasconv {
using namespace rashost;

// False, with error set, for a file past the limits or whose IDAT chunks
// cannot inflate to its pixels; a file whose first chunk is not IHDR is
// left to the decoder to refuse.
bool checkPngSize(const uint8_t* data, size_t size, const ImageLimits& limits, std::string* error);

// The entries of the PLTE chunk as stored (0 when there is none before the
// image data): decoders refuse more than 256 in words that do not say so, and
// quietly keep no more than the bit depth indexes.
uint64_t storedPaletteEntries(const uint8_t* data, size_t size);

}  // namespace rasconv

#endif  // RASCONV_PNG_SIZE_CHECK_H
