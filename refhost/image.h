// An image held by the host: 8-bit samples, grey or red-green-blue, rows top
// first with no padding.
#ifndef REFHOST_IMAGE_H
#define REFHOST_IMAGE_H

#include <cstdint>
#include <vector>

namespace refhost {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 3 red-green-blue
    std::vector<uint8_t> samples;
};

// How large a decoded image may be before the host refuses to make it: a few
// header bytes can claim gigabytes.
struct ImageLimits {
    uint64_t maxPixels = 1ULL << 28;  // 16384 x 16384
    uint64_t maxBytes = 1ULL << 30;   // 1 GiB of decoded samples
};

// The pixel rows the host writes out: packed bits (1 = black, first pixel in
// the high bit), one grey byte per pixel, or three bytes red, green, blue.
enum class PixelKind { Bits, Grey, Rgb };

}  // namespace refhost

#endif  // REFHOST_IMAGE_H
