// Turning the rows the filter delivers (file bytes, unconverted) into the
// pixel rows the host writes: palette indices through the palette the filter
// set, colour bytes in the colour order it set.
#ifndef RASHOST_PIXEL_EXPAND_H
#define RASHOST_PIXEL_EXPAND_H

#include <cstdint>

#include "image.h"
#include "ras_contract.h"

namespace rashost {

// Every index a row of depth 1, 4 or 8 can hold, with its colour: the first
// count entries from the palette, every index past them black, so no pixel
// reads past the palette.  Without a palette the depth's standard ramp stands
// in: white and black at 1 bit, 16 grey levels at 4, 256 at 8.
struct ColourTable {
    uint8_t rgb[256][3];
    uint32_t rgbWord[256];  // the same three bytes, then a zero, for word stores
    uint8_t grey[256];      // luma of the entry
    uint8_t black[256];     // 1 where the entry is dark (luma below 128)
    bool greyIsIndex;       // grey[i] == i for every i: 8-bit rows are their own grey
};

void buildColourTable(int32_t depth, const PaletteEntry* palette, int32_t count, ColourTable* table);

// Luma of an 8-bit colour, exact for greys.
inline uint8_t lumaOf(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint8_t>((77 * red + 150 * green + 29 * blue + 128) >> 8);
}

// The kind a row of this depth is written as when the output format leaves
// the choice: bits when every index is black or white, grey when every index
// is grey, else colour.  24 and 32 bits are always colour.
PixelKind naturalKind(int32_t depth, const ColourTable& table);

struct RasterRows {
    int32_t width;
    int32_t depth;        // 1, 4, 8, 24 or 32
    int32_t colourOrder;  // ORDER_BGR or ORDER_RGB, as the filter set it
};

inline constexpr size_t kExpandSlack = 4;

// Bytes of one output row of the kind.
uint64_t pixelRowBytes(PixelKind kind, int32_t width);

// Converts one raster row.  out holds pixelRowBytes(kind) bytes plus
// kExpandSlack, which may be overwritten; scratch holds 3 x width bytes plus
// kExpandSlack (used for 24- and 32-bit rows to grey or bits).
void expandRow(const RasterRows& rows, const ColourTable& table, const uint8_t* in, PixelKind kind,
               uint8_t* out, uint8_t* scratch);

}  // namespace rashost

#endif  // RASHOST_PIXEL_EXPAND_H
