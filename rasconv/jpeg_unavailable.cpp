// The JPEG functions of a build without libjpeg.
#include "jpeg_io.h"

namespace rasconv {
using namespace rashost;

namespace {
// Shared by every function here that can fail.
constexpr const char* kNotBuilt = "JPEG support not built (this rasconv was built without libjpeg)";
}

// Completes the type the header only declares; startJpeg never makes one, so destroyJpeg has
// nothing to free.
struct JpegWriter {};

bool jpegSupported() { return false; }

// Fails whatever the data holds, leaving image and warnings as they were.
bool parseJpeg(const uint8_t*, size_t, const ImageLimits&, Image*, std::vector<std::string>*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

JpegWriter* startJpeg(OutputFile*, int32_t, int32_t, PixelKind, int32_t, std::string* error) {
    *error = kNotBuilt;
    return nullptr;
}

bool writeJpegRow(JpegWriter*, const uint8_t*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

bool finishJpeg(JpegWriter*, std::string* error) {
    *error = kNotBuilt;
    return false;
}

void destroyJpeg(JpegWriter*) {}

}  // namespace rasconv
