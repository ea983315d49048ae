#include "png_size_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_order.h"

namespace rasconv {
using namespace rashost;

namespace {

// Deflate makes at most 258 bytes of two codes of a bit each: no zlib
// stream inflates more than 1032 times its size, whatever follows it.
constexpr uint64_t kMostInflation = 1032;

// Whether the IDAT chunks, as far as the file holds them, could inflate to
// the samples of pixels: interlaced rows are made all at once, before
// libpng could find the data short, so a file that cannot hold its image
// is refused before then.  Filter bytes and padding are not counted, so
// the test errs on the side of reading the file.
bool idatCanHold(const uint8_t* data, size_t size, uint64_t pixels) {
    const uint32_t depth = data[24];
    const uint8_t colourType = data[25];
    const uint32_t samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t least = pixels * samples * depth / 8;
    uint64_t compressed = 0;
    for (size_t at = 8; at + 8 <= size;) {
        const uint64_t length = big32(data + at);
        const uint64_t held = std::min<uint64_t>(length, size - at - 8);
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) compressed += held;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
        at += static_cast<size_t>(held) + 12;
    }
    return least <= compressed * kMostInflation + (64u << 10);
}

}  // namespace

// The size in the IHDR chunk, checked before libpng is given the file: it
// allocates and touches row buffers, and inflates the data, for the size the
// header claims, before anything of ours could look at it.  A file whose
// first chunk is not IHDR is left to libpng to refuse.
bool checkPngSize(const uint8_t* data, size_t size, const ImageLimits& limits, std::string* error) {
    if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return true;
    const uint32_t width = big32(data + 16);
    const uint32_t height = big32(data + 20);
    const uint8_t colourType = data[25];
    // Grey and grey with alpha give one sample a pixel, the rest three.
    const uint64_t channels = colourType == 0 || colourType == 4 ? 1 : 3;
    const uint64_t pixels = uint64_t{width} * height;
    char text[256];
    if (width > 0xFFFF || height > 0xFFFF) {
        std::snprintf(text, sizeof text,
                      "image of %u x %u pixels is too large for a Sun raster file (at most 65535 x 65535)",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else if (!admits(limits, width, height, channels)) {
        std::snprintf(text, sizeof text,
                      "image of %u x %u pixels is over the size limit (see --max-pixels, --max-bytes)",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else if (!idatCanHold(data, size, pixels)) {
        std::snprintf(text, sizeof text, "file is truncated: its image data cannot hold the %u x %u pixels it claims",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
    } else {
        return true;
    }
    *error = text;
    return false;
}

uint64_t storedPaletteEntries(const uint8_t* data, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = big32(data + at);
        if (std::memcmp(data + at + 4, "PLTE", 4) == 0) return length / 3;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) return 0;
        if (length > size - at - 8) return 0;
        at += 12 + size_t{length};
    }
    return 0;
}

}  // namespace rasconv
