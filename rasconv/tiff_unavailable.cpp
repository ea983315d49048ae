// The TIFF functions of a build without libtiff.
#include "tiff_io.h"

namespace rasconv {
using namespace rashost;

namespace {
// The same words as the TIFF message in outputFormatBuilt; keep the two alike.
constexpr const char* kNotBuilt = "TIFF support not built (this rasconv was built without libtiff)";
}

// Empty, because startTiff below never makes one; the type is completed only so the header's
// declaration has a definition.
struct TiffWriter {};

bool tiffSupported() { return false; }

bool parseTiff(const uint8_t*, size_t, const ImageLimits&, Image*, std::vector<std::string>*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

TiffWriter* startTiff(OutputFile*, int32_t, int32_t, PixelKind, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

TiffWriter* startRgbaTiff(OutputFile*, int32_t, int32_t, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

TiffWriter* startIndexedTiff(OutputFile*, int32_t, int32_t, int32_t, const PaletteEntry*, int32_t, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

bool writeTiffRow(TiffWriter*, const uint8_t*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

bool finishTiff(TiffWriter*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

// Nothing to free, but LibraryWriter still needs the function to link.
void destroyTiff(TiffWriter*) {}

}  // namespace rasconv
