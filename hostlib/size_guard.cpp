#include "size_guard.h"

#include <algorithm>

#include "row_layout.h"

namespace refhost {

namespace {

std::string sizeWords(const FileInfo& info) {
    return std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels at " +
           std::to_string(info.bitsPerPixel) + " bits";
}

}  // namespace

bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, std::string* error, GuardLimit* exceeded) {
    const FileInfo& info = probe.info;
    if (!hasRowLayout(info.bitsPerPixel)) {
        *error = "unsupported depth " + std::to_string(info.bitsPerPixel);
        return false;
    }
    if (info.width <= 0 || info.height <= 0) {
        *error = "image has no pixels (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
        return false;
    }
    // Checked from the header alone, before anything is allocated: a byte-run
    // file is decoded whole, and a short file of huge claimed size would
    // otherwise make rows of nothing for gigabytes.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const auto rowBytes = static_cast<uint64_t>(evenRowBytes(info.bitsPerPixel, info.width));
    const uint64_t decodedBytes = std::max<uint64_t>(rowBytes, 3 * static_cast<uint64_t>(info.width)) *
                                  static_cast<uint64_t>(info.height);
    if (pixels > limits.maxPixels) {
        *error = "image of " + sizeWords(info) + " is over the limit of " + std::to_string(limits.maxPixels) +
                 " pixels";
        if (exceeded != nullptr) *exceeded = GuardLimit::Pixels;
        return false;
    }
    if (decodedBytes > limits.maxBytes) {
        *error = "image of " + sizeWords(info) + " decodes to " + std::to_string(decodedBytes) +
                 " bytes, over the limit of " + std::to_string(limits.maxBytes);
        if (exceeded != nullptr) *exceeded = GuardLimit::Bytes;
        return false;
    }
    if (info.formatCode != FORMAT_RAS_RLE) {
        const int64_t dataStart = 32 + (probe.mapType == 1 ? probe.mapLength : 0);
        const int64_t needed = unpaddedRowBytes(info.bitsPerPixel, info.width) * info.height;
        const int64_t present = probe.fileSize - dataStart;
        if (present < needed) {
            *error = "file is truncated (" + std::to_string(std::max<int64_t>(present, 0)) + " of " +
                     std::to_string(needed) + " bytes of pixel data)";
            return false;
        }
    }
    return true;
}

}  // namespace refhost
