// Reading a PNG, JPEG or TIFF held in memory through the Windows Imaging
// Component, into the same image the Linux build's libraries give.
#ifndef RASCONV_WIC_READ_H
#define RASCONV_WIC_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "image.h"

namespace rasconv {
using namespace rashost;

// What a format's own look at the bytes, before the decoder has them, found:
// a copy to decode in their place (a JPEG given the end marker it lacks),
// and warnings that hold once the image is read.
struct BeforeDecoding {
    int orientation = 1;  // TIFF's: 1 top row first, left to right
    uint64_t paletteEntries = 0;  // PNG's, as stored
    std::vector<uint8_t> patched;
    std::vector<std::string> warnings;
};

// The decoders of Wine decode a PNG or JPEG whole when they open it, and pad
// a JPEG whose data runs out: each format's check refuses what would be
// over the limits or short of data from the header and the bytes first.
using ByteCheck = bool (*)(const uint8_t* data, size_t size, const ImageLimits& limits, BeforeDecoding* found,
                           std::string* error);

// How one format's files are read where the formats differ on Linux.
struct WicReadRules {
    GUID container;              // GUID_ContainerFormatPng, ...
    const char* name;            // "PNG", for messages
    uint32_t maxSide;            // wider or taller is refused before the limits
    bool bitsPacked;             // 1-bit images as packed bits (else grey)
    bool warnOnAnyAlpha;         // an alpha channel is reported even when opaque
    bool greyByPngHeader;        // grey when the IHDR colour type says so (grey with alpha)
    // Alpha kept when the image asks (Image::keepAlpha): any (PNG), or
    // only 8-bit unassociated alpha stored top row first (TIFF).
    enum class KeptAlpha { None, Any, Stored8Bit } keepsAlpha;
    ByteCheck check;             // or null
};

// Refuses an image past maxSide or the limits, in the words every reader uses.
bool withinLimits(uint64_t width, uint64_t height, uint64_t channels, uint32_t maxSide, const ImageLimits& limits,
                  std::string* error);

// Reads the first image: grey or red-green-blue, alpha dropped with a
// warning, further images counted in a warning.  The size guard is checked
// from the frame's size before any row is made; rows are copied in bands.
bool readThroughWic(const uint8_t* data, size_t size, const WicReadRules& rules, const ImageLimits& limits,
                    Image* image, std::vector<std::string>* warnings, std::string* error);

}  // namespace rasconv

#endif  // RASCONV_WIC_READ_H
