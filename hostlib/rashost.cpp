// The C API over the host library's C++ one.  Nothing may leave through it as
// a C++ exception: every entry point catches and reports in words.
#include "rashost.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "encode_prepare.h"
#include "filter_library.h"
#include "image.h"
#include "map_palette.h"
#include "pixel_expand.h"
#include "raster_facts.h"
#include "raster_host.h"
#include "size_guard.h"

#ifndef RASHOST_VERSION
#define RASHOST_VERSION "unknown"
#endif

struct RasHost {
    rashost::FilterLibrary filter;
};

namespace {

using namespace rashost;

void report(char* error, size_t errorSize, const std::string& message) {
    if (error == nullptr || errorSize == 0) return;
    const size_t length = std::min(message.size(), errorSize - 1);
    std::memcpy(error, message.data(), length);
    error[length] = '\0';
}

// Runs body, turning an exception into a failure with a message about path.
template <typename Body>
int guarded(const char* path, char* error, size_t errorSize, Body body) {
    std::string message;
    try {
        if (body(&message)) return 0;
    } catch (const std::bad_alloc&) {
        message = std::string(path != nullptr ? path : "") + ": out of memory";
    } catch (const std::exception& e) {
        message = std::string(path != nullptr ? path : "") + ": " + e.what();
    }
    report(error, errorSize, message);
    return 1;
}

ImageLimits limitsFrom(const RasLimits* limits) {
    ImageLimits chosen;
    if (limits != nullptr) {
        chosen.maxPixels = limits->maxPixels;
        chosen.maxBytes = limits->maxBytes;
    }
    return chosen;
}

// What a load's palette makes of its pixels: the colours of every index, the
// natural kind and the entries rasLoad reports.
struct Colours {
    ColourTable table;
    int32_t channels = 3;
    int32_t paletteSize = 0;
};

// From a palette as the filter sets it: count entries, or none (the depth's
// ramp stands in).
void settleColours(int32_t depth, const PaletteEntry* palette, int32_t count, Colours* colours) {
    buildColourTable(depth, palette, count, &colours->table);
    colours->channels = naturalKind(depth, colours->table) == PixelKind::Rgb ? 3 : 1;
    colours->paletteSize = depth > 8 ? 0 : count > 0 ? count : 1 << depth;
}

// The header's facts checked against the limits and the data for
// truncation, as rasLoad checks them again before it writes anything.
bool probeChecked(const RasHost& host, const std::string& path, const RasLimits* limits, RasterProbe* probe,
                  std::string* error) {
    // A truncated file is refused here as rasconv refuses it.
    std::string why;
    if (!probeWholeRaster(host.filter, path, limitsFrom(limits), probe, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return true;
}

// What a load of the file will give, at the least cost that still lets the
// filter have the say on its palette.
bool probeFile(const RasHost& host, const std::string& path, const RasLimits* limits, RasImageInfo* info,
               std::string* error) {
    RasterProbe probe;
    if (!probeChecked(host, path, limits, &probe, error)) return false;
    const FileInfo& file = probe.info;
    *info = RasImageInfo{};
    info->width = file.width;
    info->height = file.height;
    info->depth = file.bitsPerPixel;
    info->byteRuns = file.formatCode == FORMAT_RAS_RLE ? 1 : 0;
    // Colour pixels have no palette to look at.
    if (file.bitsPerPixel > 8) {
        info->channels = 3;
        info->paletteSize = 0;
        return true;
    }
    // A load stopped at its first row reads little of standard rows, which
    // are streamed, so the filter is asked.  Byte-run data it scans whole
    // before that row: there the host reads the map, for the kinds of map
    // it reads exactly as the filter does (rasLoad checks the outcome
    // against the filter's palette all the same).
    MapPalette palette;
    Colours colours;
    if (info->byteRuns != 0 && readMapPalette(path, probe, &palette)) {
        settleColours(file.bitsPerPixel, palette.entries, palette.count, &colours);
    } else {
        BitmapDesc bitmap{};
        std::string why;
        if (!peekColours(host.filter, path, probe, &bitmap, &why)) {
            *error = path + ": " + why;
            return false;
        }
        settleColours(file.bitsPerPixel, bitmap.palette, bitmap.coloursUsed, &colours);
    }
    info->channels = colours.channels;
    info->paletteSize = colours.paletteSize;
    return true;
}

// ---- Load -------------------------------------------------------------

struct LoadTarget {
    RasterRows rows;
    Colours colours;
    bool started;
    int32_t expectedChannels;  // of natural pixels: the caller's rows were sized for them
    int pixelKind;
    PixelKind expandKind;
    uint8_t* pixels;
    size_t stride;
    size_t rowBytes;
    int32_t height;
    int32_t delivered;
    std::vector<uint8_t> expanded;
    std::vector<uint8_t> scratch;
};

// Palette indices one byte each, first pixel in the high bits.
void unpackIndices(const uint8_t* in, int32_t depth, int32_t width, uint8_t* out) {
    if (depth == 8) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    const int perByte = 8 / depth;
    const auto mask = static_cast<uint8_t>((1 << depth) - 1);
    for (int32_t x = 0; x < width; ++x) {
        const int shift = 8 - depth * (1 + x % perByte);
        out[x] = static_cast<uint8_t>((in[x / perByte] >> shift) & mask);
    }
}

// The filter has set the palette and the colour order by the first row.
bool startRows(LoadTarget* target, const BitmapDesc& bitmap, std::string* error) {
    settleColours(target->rows.depth, bitmap.palette, bitmap.coloursUsed, &target->colours);
    if (target->pixelKind == RAS_PIXELS_NATURAL && target->colours.channels != target->expectedChannels) {
        *error = "the file changed since it was probed";
        return false;
    }
    target->rows.colourOrder = bitmap.colourOrder;
    target->started = true;
    return true;
}

bool storeRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    auto* target = static_cast<LoadTarget*>(context);
    if (!target->started && !startRows(target, bitmap, error)) return false;
    if (index < 0 || index >= target->height) {
        *error = "row " + std::to_string(index) + " is outside the image";
        return false;
    }
    uint8_t* out = target->pixels + static_cast<size_t>(index) * target->stride;
    if (target->pixelKind == RAS_PIXELS_INDEX) {
        unpackIndices(row, target->rows.depth, target->rows.width, out);
    } else {
        // expandRow may write past the row: it works in a buffer of its own.
        expandRow(target->rows, target->colours.table, row, target->expandKind, target->expanded.data(),
                  target->scratch.data());
        std::memcpy(out, target->expanded.data(), target->rowBytes);
    }
    ++target->delivered;
    return true;
}

bool loadFile(const RasHost& host, const std::string& path, const RasLimits* limits, const RasImageInfo& expected,
              int pixelKind, uint8_t* pixels, size_t stride, uint8_t* paletteRgb, int32_t* paletteSize,
              std::string* error) {
    if (pixelKind != RAS_PIXELS_NATURAL && pixelKind != RAS_PIXELS_RGB && pixelKind != RAS_PIXELS_INDEX) {
        *error = path + ": unknown pixel kind " + std::to_string(pixelKind);
        return false;
    }
    // The header again, not the palette: that comes with the first row.
    RasterProbe probe;
    if (!probeChecked(host, path, limits, &probe, error)) return false;
    const FileInfo& now = probe.info;
    // The caller sized pixels from what it probed: a file that changed since
    // must not be written into a buffer made for another.
    if (now.width != expected.width || now.height != expected.height || now.bitsPerPixel != expected.depth) {
        *error = path + ": the file changed since it was probed";
        return false;
    }
    if (pixelKind == RAS_PIXELS_INDEX && now.bitsPerPixel > 8) {
        *error = path + ": a " + std::to_string(now.bitsPerPixel) + "-bit image has no palette indices";
        return false;
    }
    // Natural pixels of any other size than a probe gives cannot be what the
    // file holds now.
    const int32_t channels =
        pixelKind == RAS_PIXELS_INDEX ? 1 : pixelKind == RAS_PIXELS_RGB ? 3 : expected.channels;
    if (channels != 1 && channels != 3) {
        *error = path + ": the file changed since it was probed";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(now.width) * static_cast<size_t>(channels);
    if (pixels == nullptr || stride < rowBytes) {
        *error = path + ": rows of " + std::to_string(stride) + " bytes cannot hold " + std::to_string(now.width) +
                 " pixels of " + std::to_string(channels) + " bytes";
        return false;
    }

    LoadTarget target{};
    target.rows = RasterRows{now.width, now.bitsPerPixel, ORDER_BGR};
    target.started = false;
    target.expectedChannels = expected.channels;
    target.pixelKind = pixelKind;
    target.expandKind = channels == 3 ? PixelKind::Rgb : PixelKind::Grey;
    target.pixels = pixels;
    target.stride = stride;
    target.rowBytes = rowBytes;
    target.height = now.height;
    target.expanded.assign(rowBytes + kExpandSlack, 0);
    target.scratch.assign(3 * static_cast<size_t>(now.width) + kExpandSlack, 0);
    std::string why;
    if (!loadRaster(host.filter, path, probe, storeRow, &target, &why)) {
        *error = path + ": " + why;
        return false;
    }
    if (target.delivered != now.height) {
        *error = path + ": the filter delivered " + std::to_string(target.delivered) + " of " +
                 std::to_string(now.height) + " rows";
        return false;
    }

    const int32_t entries = target.colours.paletteSize;
    if (paletteRgb != nullptr) {
        // For indices, every entry a pixel may name; else the palette's own.
        const int32_t filled = pixelKind == RAS_PIXELS_INDEX ? 1 << now.bitsPerPixel : entries;
        std::memset(paletteRgb, 0, 768);
        for (int32_t i = 0; i < filled; ++i) std::memcpy(paletteRgb + 3 * i, target.colours.table.rgb[i], 3);
    }
    if (paletteSize != nullptr) *paletteSize = entries;
    return true;
}

// ---- Save -------------------------------------------------------------

bool saveFile(const RasHost& host, const std::string& path, int32_t width, int32_t height, int32_t channels,
              const uint8_t* pixels, size_t stride, const RasSaveOptions& options, std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = path + ": image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    if (channels != 1 && channels != 3) {
        *error = path + ": pixels of " + std::to_string(channels) + " bytes (use 1 for grey, 3 for colour)";
        return false;
    }
    const int32_t depth = options.depth;
    if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
        *error = path + ": unsupported depth " + std::to_string(depth) + " (use 1, 4, 8, 24 or 32)";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (pixels == nullptr || stride < rowBytes) {
        *error = path + ": rows of " + std::to_string(stride) + " bytes cannot hold " + std::to_string(width) +
                 " pixels of " + std::to_string(channels) + " bytes";
        return false;
    }
    if (width > 0xFFFF || height > 0xFFFF) {
        *error = path + ": image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is too large for a Sun raster file (at most 65535 x 65535)";
        return false;
    }
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    if (stride == rowBytes) {
        image.borrowed = pixels;
    } else {
        // The encoder reads rows without padding.
        image.samples.resize(rowBytes * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(image.samples.data() + static_cast<size_t>(y) * rowBytes,
                        pixels + static_cast<size_t>(y) * stride, rowBytes);
        }
    }
    EncodePlan plan;
    std::string why;
    if (!planEncoding(image, depth, ColourReduction{options.quantize != 0, options.dither != 0}, &plan, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return saveImage(host.filter, path, image, plan, options.byteRuns != 0, error);
}

const char* nameOrEmpty(const char* path) { return path != nullptr ? path : ""; }

bool checkArguments(const RasHost* host, const char* path, std::string* error) {
    if (host == nullptr || path == nullptr) {
        *error = std::string(nameOrEmpty(path)) + ": no host or no path given";
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

RasHost* rasHostOpen(const char* filterPathUtf8, char* error, size_t errorSize) {
    RasHost* opened = nullptr;
    guarded(filterPathUtf8, error, errorSize, [&](std::string* message) {
        auto* host = new RasHost;
        const bool ok = filterPathUtf8 == nullptr ? openDefaultFilterLibrary(&host->filter, message)
                                                  : openFilterLibrary(filterPathUtf8, &host->filter, message);
        if (!ok) {
            delete host;
            return false;
        }
        opened = host;
        return true;
    });
    return opened;
}

void rasHostClose(RasHost* host) {
    if (host == nullptr) return;
    closeFilterLibrary(&host->filter);
    delete host;
}

void rasDefaultLimits(RasLimits* limits) {
    if (limits == nullptr) return;
    const ImageLimits defaults;
    limits->maxPixels = defaults.maxPixels;
    limits->maxBytes = defaults.maxBytes;
}

int rasProbe(RasHost* host, const char* path, const RasLimits* limits, RasImageInfo* info, char* error,
             size_t errorSize) {
    return guarded(path, error, errorSize, [&](std::string* message) {
        if (!checkArguments(host, path, message)) return false;
        RasImageInfo probed;
        if (!probeFile(*host, path, limits, &probed, message)) return false;
        if (info != nullptr) *info = probed;
        return true;
    });
}

long rasInfoJson(RasHost* host, const char* path, char* json, size_t jsonSize, char* error, size_t errorSize) {
    long length = -1;
    guarded(path, error, errorSize, [&](std::string* message) {
        if (!checkArguments(host, path, message)) return false;
        RasterProbe probe;
        std::string why;
        if (!probeRaster(host->filter, path, &probe, &why)) {
            *message = std::string(path) + ": " + why;
            return false;
        }
        const std::string text = rasterInfoJson(path, probe);
        report(json, jsonSize, text);
        length = static_cast<long>(text.size());
        return true;
    });
    return length;
}

int rasLoad(RasHost* host, const char* path, const RasLimits* limits, const RasImageInfo* probed, int pixelKind,
            uint8_t* pixels, size_t stride, uint8_t paletteRgb[768], int32_t* paletteSize, char* error,
            size_t errorSize) {
    return guarded(path, error, errorSize, [&](std::string* message) {
        if (!checkArguments(host, path, message)) return false;
        if (probed == nullptr) {
            *message = std::string(path) + ": no probed image information given";
            return false;
        }
        return loadFile(*host, path, limits, *probed, pixelKind, pixels, stride, paletteRgb, paletteSize, message);
    });
}

int rasSave(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels, const uint8_t* pixels,
            size_t stride, const RasSaveOptions* options, char* error, size_t errorSize) {
    return guarded(path, error, errorSize, [&](std::string* message) {
        if (!checkArguments(host, path, message)) return false;
        const RasSaveOptions chosen = options != nullptr ? *options : RasSaveOptions{};
        return saveFile(*host, path, width, height, channels, pixels, stride, chosen, message);
    });
}

const char* rasHostVersion(void) { return RASHOST_VERSION; }

}  // extern "C"
