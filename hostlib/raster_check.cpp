#include "raster_check.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_run_extent.h"
#include "orlancore.h"
#include "pad_alpha.h"
#include "platform.h"
#include "row_layout.h"
#include "size_guard.h"

namespace rashost {

namespace {

std::string count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void add(std::vector<Finding>* findings, const char* code, bool damage, std::string place, std::string words) {
    findings->push_back(Finding{code, damage, std::move(place), std::move(words)});
}

struct PixelCount {
    int32_t width;
    int32_t depth;
    int32_t mapColours;  // indices at or past this are past the map; 0: not counted
    uint64_t pastMap;
    int32_t firstRowPastMap;
    PadBytes pad;
};

bool countPixels(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    (void)bitmap;
    (void)error;
    auto* c = static_cast<PixelCount*>(context);
    if (c->depth == 32) notePadBytes(row, static_cast<size_t>(c->width), &c->pad);
    if (c->mapColours > 0) {
        uint64_t past = 0;
        for (int32_t x = 0; x < c->width; ++x) {
            int32_t value;
            if (c->depth == 1) value = (row[x >> 3] >> (7 - (x & 7))) & 1;
            else if (c->depth == 4) value = (x & 1) != 0 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            else value = row[x];
            past += value >= c->mapColours ? 1 : 0;
        }
        if (past != 0 && c->pastMap == 0) c->firstRowPastMap = index;
        c->pastMap += past;
    }
    return true;
}

}  // namespace

bool checkRasterAt(const FilterLibrary& filter, const std::string& path, int64_t handle, const RasterProbe& probe,
                   const ImageLimits& limits, std::vector<Finding>* findings, CheckFacts* out, Failure* failure) {
    *out = CheckFacts{};
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    const int32_t depth = info.bitsPerPixel;
    if (!facts.hasLayout) {
        add(findings, "unsupported-depth", true, "header",
            "depth " + std::to_string(depth) + ": no reader lays out rows of " +
                count(static_cast<uint64_t>(depth), "bit", "bits") + " per pixel");
        return true;
    }
    if (info.width <= 0 || info.height <= 0) {
        add(findings, "empty-image", true, "header",
            "the image has no pixels (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")");
        return true;
    }
    std::string why;
    if (Failure guard; !checkDecodable(probe, limits, &guard) && guardLimitOf(guard.code) != GuardLimit::None) {
        *failure = guard;
        return false;
    }

    // The header's own fields.
    const int32_t type = probe.rasterType;
    if (type == 0) {
        add(findings, "old-type", false, "header", "raster type 0 (old): read as standard rows");
    } else if (type > 3) {
        add(findings, "type-read-as-rows", false, "header",
            "raster type " + std::to_string(type) + " (" + rasterTypeName(type) + "): read as standard rows");
    }
    bool mapWhole = true;
    if (probe.mapType == 1) {
        if (probe.mapLength % 3 != 0) {
            add(findings, "map-length", false, "colour map",
                "map length " + std::to_string(probe.mapLength) + " is not a multiple of 3: the last " +
                    count(static_cast<uint64_t>(probe.mapLength % 3), "byte belongs", "bytes belong") +
                    " to no entry");
        }
        if (probe.fileSize < 32 + probe.mapLength) {
            mapWhole = false;
            add(findings, "truncated-map", true, "colour map", cutMapWords(probe));
        }
    } else if (probe.mapType == 2) {
        add(findings, "raw-map", false, "colour map",
            "raw colour map (map type 2): its bytes are not colours; fixed stand-in colours are used" +
                std::string(probe.mapLength > 0 ? ", and reads its " + count(static_cast<uint64_t>(probe.mapLength),
                                                                            "byte", "bytes") +
                                                      " as pixel data"
                                                : ""));
    } else if (probe.mapType != 0) {
        add(findings, "unknown-map-type", false, "header",
            "map type " + std::to_string(probe.mapType) + " is unknown: read as no map");
    } else if (probe.mapLength > 0) {
        add(findings, "map-length-without-map", false, "header",
            "map length " + std::to_string(probe.mapLength) + " without a map (map type 0): ignored");
    }
    if (!mapWhole) return true;

    // The pixel data.
    const uint64_t imageBytes = static_cast<uint64_t>(facts.imageBytes);
    bool whole = true;
    uint64_t stored = static_cast<uint64_t>(facts.storedBytes);
    if (facts.byteRuns) {
        ByteRunExtent extent;
        if (!measureByteRunsAt(handle, facts.dataStart, imageBytes, &extent, failure)) return false;
        out->byteRunBytes = extent.usedBytes;
        if (extent.decodedBytes < imageBytes) {
            whole = false;
            const uint64_t row = extent.decodedBytes / static_cast<uint64_t>(facts.stride);
            add(findings, "byte-runs-end-early", true, "row " + std::to_string(row),
                "byte-run data ends in row " + std::to_string(row) + " of " + std::to_string(info.height) +
                    ": it decodes to " + std::to_string(extent.decodedBytes) + " of " +
                    std::to_string(imageBytes) + " bytes");
            if (extent.cutShort) {
                add(findings, "token-cut-short", true, "offset " + std::to_string(probe.fileSize),
                    "the last byte-run token is cut short by the end of the file");
            }
        } else if (extent.usedBytes < extent.inputBytes) {
            add(findings, "trailing-bytes", false,
                "offset " + std::to_string(static_cast<uint64_t>(facts.dataStart) + extent.usedBytes),
                count(extent.inputBytes - extent.usedBytes, "byte", "bytes") +
                    " of byte-run data after the end of the image, ignored");
        }
    } else {
        if (stored < imageBytes) {
            whole = false;
            const uint64_t row = stored / static_cast<uint64_t>(facts.stride);
            add(findings, "truncated-rows", true, "row " + std::to_string(row),
                "pixel data ends in row " + std::to_string(row) + " of " + std::to_string(info.height) + ": " +
                    std::to_string(stored) + " of " + std::to_string(imageBytes) + " bytes");
        } else if (stored > imageBytes) {
            add(findings, "trailing-bytes", false,
                "offset " + std::to_string(static_cast<uint64_t>(facts.dataStart) + imageBytes),
                count(stored - imageBytes, "byte", "bytes") + " after the end of the image, ignored");
        }
        if (facts.readUnpadded) {
            add(findings, "unpadded-rows", false, "pixel data",
                "rows of " + count(static_cast<uint64_t>(facts.rowBytes), "byte", "bytes") +
                    " are stored without their pad byte: the file is exactly that long, so they are read so");
        }
    }
    if (probe.lengthField != stored) {
        add(findings, "length-field", false, "header",
            "the header's length field says " + std::to_string(probe.lengthField) + " bytes of pixel data; " +
                std::to_string(stored) + " are stored");
    }
    if (!whole) return true;

    PixelCount pixels{info.width, depth, 0, 0, -1, PadBytes{}};
    if (probe.mapType == 1 && depth <= 8 && facts.mapColours > 0 && facts.mapColours < (1 << depth)) {
        pixels.mapColours = facts.mapColours;
    }
    if (!loadRaster(filter, path, probe, countPixels, &pixels, &why)) {
        add(findings, "unreadable", true, "pixel data", why);
        return true;
    }
    out->pixelsRead = true;
    out->indicesPastMap = pixels.pastMap;
    out->padAlpha = pixels.pad.vary();
    if (pixels.pad.vary()) {
        add(findings, "pad-alpha", false, "pixel data",
            "the pad bytes of the 32-bit pixels vary (" + std::to_string(pixels.pad.lowest) + " to " +
                std::to_string(pixels.pad.highest) + "): they hold alpha, as ImageMagick writes and reads it");
    }
    if (pixels.pastMap > 0) {
        add(findings, "indices-past-map", true, "row " + std::to_string(pixels.firstRowPastMap),
            count(pixels.pastMap, "pixel has a colour map index", "pixels have colour map indices") +
                " past the map's " + count(static_cast<uint64_t>(facts.mapColours), "entry", "entries") +
                " (first in row " + std::to_string(pixels.firstRowPastMap) + "); they are shown black");
    }
    return true;
}

bool checkRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                 const ImageLimits& limits, std::vector<Finding>* findings, CheckFacts* facts, std::string* error) {
    const HostString name = hostPath(path);
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    Failure failure;
    if (handle == -1) return openFailure(path, &failure) || failWords(error, failure);
    const bool checked = checkRasterAt(filter, path, handle, probe, limits, findings, facts, &failure);
    coreClose(handle);
    return checked || failWords(error, failure);
}

}  // namespace rashost
