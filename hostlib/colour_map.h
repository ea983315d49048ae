// Palette images kept as their files hold them: the map in its order, the
// indices, the depth.  For false-colour data, palettised artwork and icons
// the indices and the map are the data, so a conversion that can carry them
// carries them instead of the colours they stand for.
#ifndef RASHOST_COLOUR_MAP_H
#define RASHOST_COLOUR_MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "encode_prepare.h"
#include "image.h"
#include "ras_contract.h"

namespace rashost {

// The colours of a raster row of depth 1, 4 or 8 when its file has no map:
// white then black at 1 bit, 16 grey levels at 4, 256 at 8.
std::vector<PaletteEntry> fixedPalette(int32_t depth);

// The index of pixel x in a packed row of 1, 2, 4 or 8 bits, first pixel in
// the high bits.
inline uint8_t packedIndexAt(const uint8_t* row, int32_t depth, size_t x) {
    if (depth == 8) return row[x];
    const size_t perByte = 8 / static_cast<size_t>(depth);
    const auto shift = static_cast<unsigned>(8 - depth * static_cast<int32_t>(x % perByte + 1));
    return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1u << depth) - 1));
}

// One byte an index from a packed row.
void unpackIndices(const uint8_t* row, int32_t depth, int32_t width, uint8_t* out);

// Packs one byte an index into (width x depth + 7) / 8 bytes, first pixel in
// the high bits and every bit past the last pixel zero.  Indices must fit.
void packIndices(const uint8_t* indices, int32_t depth, int32_t width, uint8_t* out);

// The highest index of an image kept with its map (image.indexDepth set).
uint8_t highestIndex(const Image& image);

// The raster depth (1, 4 or 8) a kept image and its map fit: requestedDepth
// when given, else the smallest at or above the depth the image came at.
// False with why when the map has more entries than that depth indexes, or an
// index reaches past it: writing the map as it is cannot be done there.
bool keptMapDepth(const Image& image, int32_t requestedDepth, int32_t* depth, std::string* why);

// The map a kept image is written with at depth: its own, except that at 1
// bit a single entry is followed by black, so every reader finds the two
// colours a 1-bit map must have (a 1-entry map is refused by netpbm and shows
// index 1 as black here anyway).
std::vector<PaletteEntry> mapToWrite(const Image& image, int32_t depth);

// A plan that writes a kept image's indices and map as they are (RowMode::
// Kept), at keptMapDepth's depth; false with why when that cannot be done.
bool planKeptMap(const Image& image, int32_t requestedDepth, EncodePlan* plan, std::string* why);

// Turns a kept image into colours, for a conversion that cannot keep the
// map: grey when every entry an index uses is grey, else red, green, blue.
// An index past the map is black, as a decode shows it.
void expandKeptImage(Image* image);

}  // namespace rashost

#endif  // RASHOST_COLOUR_MAP_H
