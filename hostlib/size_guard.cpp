#include "size_guard.h"

#include <algorithm>

#include "raster_facts.h"
#include "row_layout.h"

namespace rashost {

namespace {

std::string sizeWords(const FileInfo& info) {
    return std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels at " +
           std::to_string(info.bitsPerPixel) + " bits";
}

}  // namespace

GuardLimit guardLimitOf(FailureCode code) {
    return code == FailureCode::OverPixelLimit ? GuardLimit::Pixels
           : code == FailureCode::OverByteLimit ? GuardLimit::Bytes
                                                : GuardLimit::None;
}

bool checkDecodableSize(const RasterProbe& probe, const ImageLimits& limits, Failure* failure) {
    const FileInfo& info = probe.info;
    if (!hasRowLayout(info.bitsPerPixel)) {
        return fail(failure, FailureCode::UnsupportedDepth, "unsupported depth " + std::to_string(info.bitsPerPixel));
    }
    if (info.width <= 0 || info.height <= 0) {
        return fail(failure, FailureCode::EmptyImage,
                    "image has no pixels (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")");
    }
    // Checked from the header alone, before anything is allocated: a byte-run
    // file is decoded whole, and a short file of huge claimed size would
    // otherwise make rows of nothing for gigabytes.  Width and height are
    // below 2^31 and a row below 2^34 bytes, so none of these products wraps.
    const uint64_t pixels = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height);
    const auto rowBytes = static_cast<uint64_t>(evenRowBytes(info.bitsPerPixel, info.width));
    const uint64_t decodedBytes = std::max<uint64_t>(rowBytes, 3 * static_cast<uint64_t>(info.width)) *
                                  static_cast<uint64_t>(info.height);
    GuardLimit refused = GuardLimit::None;
    if (admitsSize(limits, pixels, decodedBytes, &refused)) return true;
    if (refused == GuardLimit::Pixels) {
        return fail(failure, FailureCode::OverPixelLimit,
                    "image of " + sizeWords(info) + " is over the limit of " + std::to_string(limits.maxPixels) +
                        " pixels");
    }
    return fail(failure, FailureCode::OverByteLimit,
                "image of " + sizeWords(info) + " decodes to " + std::to_string(decodedBytes) +
                    " bytes, over the limit of " + std::to_string(limits.maxBytes));
}

bool checkDecodableSize(const RasterProbe& probe, const ImageLimits& limits, std::string* error,
                        GuardLimit* exceeded) {
    Failure failure;
    if (checkDecodableSize(probe, limits, &failure)) return true;
    if (exceeded != nullptr) *exceeded = guardLimitOf(failure.code);
    return failWords(error, failure);
}

bool sizeShowsWhole(const RasterProbe& probe, Failure* failure) {
    if (const std::string cut = cutMapWords(probe); !cut.empty()) {
        return fail(failure, FailureCode::TruncatedMap, cut);
    }
    const RasterFacts facts = rasterFacts(probe);
    if (!facts.hasLayout || facts.stride <= 0) return true;
    // Standard rows are all there when the file is as long as the loader's
    // rows need: counted with their pad bytes, since that is how it reads
    // them, unless the file is exactly the size of unpadded rows.
    if (!facts.byteRuns && facts.storedBytes < facts.imageBytes) {
        return fail(failure, FailureCode::TruncatedRows,
                    truncationWords(probe, static_cast<int32_t>(facts.storedBytes / facts.stride)));
    }
    // Byte runs make at most 256 bytes of every 3 stored.
    const int64_t mostDecoded = facts.storedBytes / 3 * 256 + facts.storedBytes % 3;
    if (facts.byteRuns && mostDecoded < facts.imageBytes) {
        return fail(failure, FailureCode::TruncatedRows,
                    "file is truncated: its " + std::to_string(facts.storedBytes) +
                        " bytes of byte-run data make at most " + std::to_string(mostDecoded / facts.stride) +
                        " of " + std::to_string(probe.info.height) + " rows");
    }
    return true;
}

bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, Failure* failure) {
    if (const std::string cut = cutMapWords(probe); !cut.empty()) {
        return fail(failure, FailureCode::TruncatedMap, cut);
    }
    const bool sized = checkDecodableSize(probe, limits, failure);
    if (!sized && guardLimitOf(failure->code) == GuardLimit::None) return false;
    // Over a limit, a file shorter than its header needs is said to be
    // truncated instead: raising the limit would not help it, and the file's
    // size alone tells.  Within the limits, byte-run data itself says where
    // it ends, to the row, when the filter has decoded it (RasterSource::load).
    if (Failure truncated; !sizeShowsWhole(probe, &truncated) && (!sized || !rasterFacts(probe).byteRuns)) {
        *failure = truncated;
        return false;
    }
    return sized;
}

std::string cutMapWords(const RasterProbe& probe) {
    if (probe.mapType != 1 || probe.mapLength <= 0 || probe.fileSize >= 32 + int64_t{probe.mapLength}) {
        return std::string();
    }
    return "file is truncated inside its colour map: " + std::to_string(std::max<int64_t>(probe.fileSize - 32, 0)) +
           " of " + std::to_string(probe.mapLength) + " bytes";
}

bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, std::string* error, GuardLimit* exceeded) {
    Failure failure;
    if (checkDecodable(probe, limits, &failure)) return true;
    if (exceeded != nullptr) *exceeded = guardLimitOf(failure.code);
    return failWords(error, failure);
}

std::string truncationWords(const RasterProbe& probe, int32_t endRow) {
    const RasterFacts facts = rasterFacts(probe);
    std::string words = "file is truncated: " + std::to_string(endRow) + " of " + std::to_string(probe.info.height) +
                        " rows";
    if (facts.byteRuns) return words + " (the byte-run data ends in row " + std::to_string(endRow) + ")";
    return words + " (" + std::to_string(facts.storedBytes) + " of " + std::to_string(facts.imageBytes) +
           " bytes of pixel data)";
}

}  // namespace rashost
