// The byte swaps between the raster file's colour orders and red, green,
// blue: the inner loops of most decodes and encodes.  Each uses byte shuffles
// where the processor has them (the three-byte swap 32-byte ones with AVX2),
// with portable loops for the rest of a row and for other processors.
#ifndef RASHOST_COLOUR_SWAPS_H
#define RASHOST_COLOUR_SWAPS_H

#include <cstddef>
#include <cstdint>

namespace rashost {

// Three-byte pixels with their first and third bytes exchanged: B G R to
// R G B and back.  Writes exactly 3 x pixels bytes; in may be out.
void swapFirstAndThird(const uint8_t* in, uint8_t* out, size_t pixels);

// Four-byte pixels, a pad byte first, to R G B: X B G R when bgr, else
// X R G B.  May write up to 4 bytes past 3 x pixels.
void dropPadToRgb(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr);

// R G B to X B G R with X = 0xFF.  Writes exactly 4 x pixels bytes.
void rgbToPaddedBgr(const uint8_t* in, uint8_t* out, size_t pixels);

// The portable loops alone, so the fast ones can be checked against them.
void swapFirstAndThirdPortable(const uint8_t* in, uint8_t* out, size_t pixels);
void dropPadToRgbPortable(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr);
void rgbToPaddedBgrPortable(const uint8_t* in, uint8_t* out, size_t pixels);

}  // namespace rashost

#endif  // RASHOST_COLOUR_SWAPS_H
