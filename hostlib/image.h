// An image held by the host: 8-bit samples, grey or red-green-blue, rows top
// first with no padding; or, for a raw PBM, the file's own packed rows.
#ifndef RASHOST_IMAGE_H
#define RASHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ras_contract.h"

namespace rashost {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;  // 1 grey, 3 red-green-blue, 4 with alpha (keepAlpha)
    std::vector<uint8_t> samples;
    // When set, the rows are these bytes rather than samples: the input file's
    // own, mapped or read, kept alive by owner, so they are not copied.
    const uint8_t* borrowed = nullptr;
    std::shared_ptr<const void> owner;
    // Rows of (width + 7) / 8 bytes, 1 = black, first pixel in the high bit,
    // the bits past the last pixel undefined; channels is 1.
    bool packedBits = false;
    // Asked of a reader by a caller that keeps palette images as they are
    // (hostlib/colour_map.h): a reader that can, sets indexDepth.
    bool keepMap = false;
    // When indexDepth is set (1, 2, 4 or 8, the bits a pixel of the file),
    // samples are palette indices, one byte a pixel, channels 1, and map is
    // the file's colour map in its order: empty when the file had none and
    // the depth's fixed palette applies.
    int32_t indexDepth = 0;
    std::vector<PaletteEntry> map;
    // Asked of a reader by a caller that keeps alpha: a reader that can,
    // gives four channels, red, green, blue and alpha, where there is alpha.
    bool keepAlpha = false;

    const uint8_t* data() const { return borrowed != nullptr ? borrowed : samples.data(); }
    size_t rowBytes() const {
        const auto w = static_cast<size_t>(width);
        return packedBits ? (w + 7) / 8 : w * static_cast<size_t>(channels);
    }
    size_t byteCount() const { return rowBytes() * static_cast<size_t>(height); }
    const uint8_t* row(int32_t y) const { return data() + static_cast<size_t>(y) * rowBytes(); }

    // For a reader that decodes rows as its file yields them: room for every
    // row is asked for at once, but the rows are made (and their memory
    // touched) only as they arrive, so a file that claims a large image and
    // ends early is refused having used memory for the rows it held, and a
    // whole file is read into one block of the exact size, never copied.
    void reserveRows() {
        samples.clear();
        samples.reserve(byteCount());
    }
    // After a failed read: the room reserved goes too, not only the rows.
    void dropRows() { std::vector<uint8_t>().swap(samples); }
    // Row y, made when it is not yet.
    uint8_t* rowToFill(int32_t y) {
        const size_t end = (static_cast<size_t>(y) + 1) * rowBytes();
        if (samples.size() < end) samples.resize(end);
        return samples.data() + static_cast<size_t>(y) * rowBytes();
    }
};

// How large a decoded image may be before the host refuses to make it: a few
// header bytes can claim gigabytes.
struct ImageLimits {
    uint64_t maxPixels = 1ULL << 28;  // 16384 x 16384
    uint64_t maxBytes = 1ULL << 30;   // 1 GiB of decoded samples
};

// Which limit refused an image, so that a front end can say how to raise it.
enum class GuardLimit { None, Pixels, Bytes };

// The one size test of every reader and of the memory budget: an image of
// pixels pixels whose decoded samples take bytes bytes.  why, when given, is
// set to the limit that refused it (None when admitted).
inline bool admitsSize(const ImageLimits& limits, uint64_t pixels, uint64_t bytes, GuardLimit* why = nullptr) {
    const GuardLimit refused = pixels > limits.maxPixels ? GuardLimit::Pixels
                               : bytes > limits.maxBytes ? GuardLimit::Bytes
                                                         : GuardLimit::None;
    if (why != nullptr) *why = refused;
    return refused == GuardLimit::None;
}

// The same for width x height pixels of channels bytes each (any values: the
// products saturate rather than wrap).
inline bool admits(const ImageLimits& limits, uint64_t width, uint64_t height, uint64_t channels,
                   GuardLimit* why = nullptr) {
    const auto times = [](uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; };
    const uint64_t pixels = times(width, height);
    return admitsSize(limits, pixels, times(pixels, channels), why);
}

// The pixel rows the host writes out: packed bits (1 = black, first pixel in
// the high bit), one grey byte per pixel, or three bytes red, green, blue.
enum class PixelKind { Bits, Grey, Rgb };

}  // namespace rashost

#endif  // RASHOST_IMAGE_H
