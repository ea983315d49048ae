// The PNG functions of a build without libpng.
#include "png_io.h"

namespace rasconv {
using namespace rashost;

namespace {
constexpr const char* kNotBuilt = "PNG support not built (this rasconv was built without libpng)";
}

// Completes the type that png_io.h declares; no function here makes one.
struct PngWriter {};

bool pngSupported() { return false; }

// Needs no libpng, so this build still recognises a PNG file. The size test comes first because
// the loop reads eight bytes.
bool looksLikePng(const uint8_t* data, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8) return false;
    for (int i = 0; i < 8; ++i) {
        if (data[i] != signature[i]) return false;
    }
    return true;
}

// Fails for every input and leaves image and warnings as they were; only error is written, so it
// must not be null.
bool parsePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings) {
    (void)data;
    (void)size;
    (void)limits;
    (void)warnings;
    (void)image;
    *error = kNotBuilt;
    return false;
}

PngWriter* startPng(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    (void)out;
    (void)width;
    (void)height;
    (void)kind;
    *error = kNotBuilt;
    return nullptr;
}

PngWriter* startRgbaPng(OutputFile*, int32_t, int32_t, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

PngWriter* startIndexedPng(OutputFile*, int32_t, int32_t, int32_t, const PaletteEntry*, int32_t, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

bool writePngRow(PngWriter* writer, const uint8_t* row, std::string* error) {
    (void)writer;
    (void)row;
    *error = kNotBuilt;
    return false;
}

bool finishPng(PngWriter* writer, std::string* error) {
    (void)writer;
    *error = kNotBuilt;
    return false;
}

// There is nothing to release, since startPng returns only null.
void destroyPng(PngWriter* writer) { (void)writer; }

}  // namespace rasconv
