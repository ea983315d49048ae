#include "pixel_expand.h"

#include <cstring>

#include "colour_swaps.h"

namespace rashost {

namespace {


// rgbWord is filled by bytes, not by shifts, so storing it puts red, green, blue, 0 in memory on
// any byte order. Grey 127 counts as black and 128 as white.
void setEntry(ColourTable* table, int index, uint8_t red, uint8_t green, uint8_t blue) {
    table->rgb[index][0] = red;
    table->rgb[index][1] = green;
    table->rgb[index][2] = blue;
    const uint8_t bytes[4] = {red, green, blue, 0};
    std::memcpy(&table->rgbWord[index], bytes, sizeof bytes);
    table->grey[index] = lumaOf(red, green, blue);
    table->black[index] = table->grey[index] < 128 ? 1 : 0;
}

int indexCount(int32_t depth) { return depth == 1 ? 2 : depth == 4 ? 16 : 256; }

// Direct colour rows to red, green, blue.  Plain loops over fixed offsets:
// compilers turn them into shuffles.
void directToRgb(const RasterRows& rows, const uint8_t* in, uint8_t* out) {
    const auto width = static_cast<size_t>(rows.width);
    if (rows.depth == 32) {
        dropPadToRgb(in, out, width, rows.colourOrder != ORDER_RGB);
    } else if (rows.colourOrder == ORDER_RGB) {
        std::memcpy(out, in, 3 * width);
    } else {
        swapFirstAndThird(in, out, width);
    }
}

// The palette index of pixel x in a row of 1, 4 or 8 bits.
inline uint8_t indexAt(const uint8_t* in, int32_t depth, size_t x) {
    if (depth == 8) return in[x];
    if (depth == 4) return static_cast<uint8_t>((x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4);
    return static_cast<uint8_t>((in[x >> 3] >> (7 - (x & 7))) & 1);
}

// dark must hold only 0 or 1, as each value is shifted into place unmasked: 1, 0, 1 gives 0xA0.
void packBits(const uint8_t* dark, size_t width, uint8_t* out) {
    const size_t bytes = (width + 7) / 8;
    std::memset(out, 0, bytes);
    for (size_t x = 0; x < width; ++x) out[x >> 3] |= static_cast<uint8_t>(dark[x] << (7 - (x & 7)));
}

// Clears the bits past the last pixel, so output bytes do not depend on what
// the file held there.
void maskTail(uint8_t* out, size_t width) {
    // For width 10 the mask is 0xC0 on byte 1. A multiple of 8 has no tail, and out[width / 8]
    // would lie past the row.
    if (width % 8 != 0) out[width / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
}

void indexedRow(const RasterRows& rows, const ColourTable& table, const uint8_t* in, PixelKind kind,
                uint8_t* out) {
    const auto width = static_cast<size_t>(rows.width);
    const int32_t depth = rows.depth;
    // Two entries leave four cases, so whole bytes do: copy when only index 1 is black, invert
    // when only index 0 is, and fill when both fall on the same side.
    if (kind == PixelKind::Bits && depth == 1) {
        const size_t bytes = (width + 7) / 8;
        if (table.black[0] == 0 && table.black[1] == 1) {
            std::memcpy(out, in, bytes);
        } else if (table.black[0] == 1 && table.black[1] == 0) {
            for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
        } else {
            std::memset(out, table.black[0] ? 0xFF : 0x00, bytes);
        }
        if (bytes > 0) maskTail(out, width);
        return;
    }
    switch (kind) {
    case PixelKind::Rgb:
        // At depth 8 out needs 3 * width + 1 bytes: for width 5 the last store covers bytes 12 to
        // 15.
        if (depth == 8) {
            // Four-byte stores a pixel apart by three: each overwrites only
            // the byte the next one writes, and the last spills into the slack.
            for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, &table.rgbWord[in[x]], 4);
        } else {
            for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, table.rgb[indexAt(in, depth, x)], 3);
        }
        break;
    case PixelKind::Grey:
        // A plain copy works only at depth 8, where the input already has one byte per pixel.
        if (depth == 8 && table.greyIsIndex) {
            std::memcpy(out, in, width);
        } else if (depth == 8) {
            for (size_t x = 0; x < width; ++x) out[x] = table.grey[in[x]];
        } else {
            for (size_t x = 0; x < width; ++x) out[x] = table.grey[indexAt(in, depth, x)];
        }
        break;
    case PixelKind::Bits: {
        const size_t bytes = (width + 7) / 8;
        std::memset(out, 0, bytes);
        for (size_t x = 0; x < width; ++x) {
            out[x >> 3] |= static_cast<uint8_t>(table.black[indexAt(in, depth, x)] << (7 - (x & 7)));
        }
        break;
    }
    }
}

}  // namespace

namespace {

void fillTable(int32_t depth, const PaletteEntry* palette, int32_t count, ColourTable* table) {
    // Indices the palette does not cover stay black, so a row that uses them still reads defined
    // entries. The 1-bit default relies on this too: it sets only index 0, to white.
    for (int i = 0; i < 256; ++i) setEntry(table, i, 0, 0, 0);
    if (count <= 0 || palette == nullptr) {
        if (depth == 1) {
            setEntry(table, 0, 255, 255, 255);
        } else if (depth == 4) {
            for (int i = 0; i < 16; ++i) {
                // Spreads 16 levels over the whole range: 0, 17, 34, up to 17 * 15 = 255.
                const auto level = static_cast<uint8_t>(17 * i);
                setEntry(table, i, level, level, level);
            }
        } else {
            for (int i = 0; i < 256; ++i) {
                const auto level = static_cast<uint8_t>(i);
                setEntry(table, i, level, level, level);
            }
        }
        return;
    }
    const int used = count < 256 ? count : 256;
    for (int i = 0; i < used; ++i) setEntry(table, i, palette[i].red, palette[i].green, palette[i].blue);
}

}  // namespace

void buildColourTable(int32_t depth, const PaletteEntry* palette, int32_t count, ColourTable* table) {
    fillTable(depth, palette, count, table);
    table->greyIsIndex = true;
    // All 256 entries must match, since an 8-bit row may hold any index, even one beyond the
    // palette's count.
    for (int i = 0; i < 256; ++i) table->greyIsIndex = table->greyIsIndex && table->grey[i] == i;
}

// Judges every index the depth can express, used by the image or not. Black and white alone give
// Bits, one grey of 17 makes it Grey, and one coloured entry makes it Rgb.
PixelKind naturalKind(int32_t depth, const ColourTable& table) {
    if (depth != 1 && depth != 4 && depth != 8) return PixelKind::Rgb;
    bool bilevel = true;
    bool grey = true;
    for (int i = 0; i < indexCount(depth); ++i) {
        const uint8_t* c = table.rgb[i];
        const bool isGrey = c[0] == c[1] && c[1] == c[2];
        grey = grey && isGrey;
        bilevel = bilevel && isGrey && (c[0] == 0 || c[0] == 255);
    }
    return bilevel ? PixelKind::Bits : grey ? PixelKind::Grey : PixelKind::Rgb;
}

// Counted in 64 bits so that 3 * w cannot overflow; width must not be negative. Width 10 gives 2,
// 10 or 30 bytes, without the spill byte of 8-bit Rgb rows.
uint64_t pixelRowBytes(PixelKind kind, int32_t width) {
    const auto w = static_cast<uint64_t>(width);
    switch (kind) {
    case PixelKind::Bits: return (w + 7) / 8;
    case PixelKind::Grey: return w;
    case PixelKind::Rgb: return 3 * w;
    }
    return 3 * w;
}

// scratch is touched only when a 24- or 32-bit row becomes Grey or Bits, and must then hold at
// least 3 * width bytes.
void expandRow(const RasterRows& rows, const ColourTable& table, const uint8_t* in, PixelKind kind,
               uint8_t* out, uint8_t* scratch) {
    if (rows.depth != 24 && rows.depth != 32) {
        indexedRow(rows, table, in, kind, out);
        return;
    }
    if (kind == PixelKind::Rgb) {
        directToRgb(rows, in, out);
        return;
    }
    directToRgb(rows, in, scratch);
    const auto width = static_cast<size_t>(rows.width);
    uint8_t* grey = kind == PixelKind::Grey ? out : scratch;
    // In place is safe: grey byte x is written after its three samples are read.
    for (size_t x = 0; x < width; ++x) grey[x] = lumaOf(scratch[3 * x], scratch[3 * x + 1], scratch[3 * x + 2]);
    if (kind == PixelKind::Bits) {
        // The same threshold as in setEntry, so direct and indexed colours of equal grey turn
        // black alike.
        for (size_t x = 0; x < width; ++x) scratch[x] = scratch[x] < 128 ? 1 : 0;
        packBits(scratch, width, out);
    }
}

}  // namespace rashost
