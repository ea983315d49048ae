// The C API over the host library's C++ one.  Nothing may leave through it as
// a C++ exception: every entry point catches and reports in words.
#include "rashost.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "encode_prepare.h"
#include "filter_library.h"
#include "image.h"
#include "map_palette.h"
#include "pad_alpha.h"
#include "pixel_expand.h"
#include "platform.h"
#include "raster_format.h"
#include "raster_facts.h"
#include "raster_host.h"
#include "raster_source.h"
#include "result_messages.h"
#include "save_as_given.h"
#include "size_guard.h"

#ifndef RASHOST_VERSION
#define RASHOST_VERSION "unknown"
#endif

struct RasHost {
    rashost::FilterLibrary filter;
};

struct RasSource {
    RasSource(const RasHost& host, const rashost::ImageLimits& limits) : source(host.filter, limits) {}
    rashost::RasterSource source;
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

// What a load of the source will give, from its header and colour map: no
// pass over the pixel data, nothing asked of the filter.
bool probeSource(RasterSource& source, bool allowTruncated, RasImageInfo* info, Failure* failure) {
    if (!source.probe(failure)) return false;
    // A file that ends inside its map is cut there, whatever its rows.
    const RasterProbe& probe = source.header();
    if (const std::string cut = cutMapWords(probe); !cut.empty()) return fail(failure, FailureCode::TruncatedMap, cut);
    if (!source.guard(allowTruncated, failure)) return false;
    const FileInfo& file = source.header().info;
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
    // The palette by the filter's own rule from the map (rasLoad checks the
    // outcome against the filter's palette all the same).
    MapPalette palette;
    if (!source.mapPalette(&palette)) {
        return fail(failure, FailureCode::TruncatedMap, describeResult(HostStep::Load, ERR_READ));
    }
    Colours colours;
    settleColours(file.bitsPerPixel, palette.entries, palette.count, &colours);
    info->channels = colours.channels;
    info->paletteSize = colours.paletteSize;
    return true;
}

// The file named path opened as a source; a failure's words name it.
bool openNamed(RasterSource* source, const std::string& path, std::string* error) {
    Failure failure;
    if (source->openPath(path, &failure)) return true;
    *error = path + ": " + failure.words;
    return false;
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
    FailureCode stopCode;  // why storeRow stopped the load
    RasRowFunc onRow;      // rows handed on instead of stored
    void* rowContext;
    std::vector<uint8_t> withAlphaRow;  // an RGBA row handed on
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

// Red, green, blue and alpha: a 32-bit row's pad bytes (where ImageMagick
// keeps alpha), else the row's colours, opaque.
void withAlpha(LoadTarget* target, const uint8_t* row, uint8_t* out) {
    const RasterRows& rows = target->rows;
    const auto width = static_cast<size_t>(rows.width);
    if (rows.depth == 32) {
        padToRgba(row, out, width, rows.colourOrder != ORDER_RGB);
        return;
    }
    expandRow(rows, target->colours.table, row, PixelKind::Rgb, target->expanded.data(), target->scratch.data());
    const uint8_t* rgb = target->expanded.data();
    for (size_t x = 0; x < width; ++x, rgb += 3, out += 4) {
        std::memcpy(out, rgb, 3);
        out[3] = 0xFF;
    }
}

// The filter has set the palette and the colour order by the first row.
bool startRows(LoadTarget* target, const BitmapDesc& bitmap, std::string* error) {
    settleColours(target->rows.depth, bitmap.palette, bitmap.coloursUsed, &target->colours);
    if (target->pixelKind == RAS_PIXELS_NATURAL && target->colours.channels != target->expectedChannels) {
        target->stopCode = FailureCode::InputChanged;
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
        target->stopCode = FailureCode::FilterFailed;
        *error = "row " + std::to_string(index) + " is outside the image";
        return false;
    }
    if (target->onRow != nullptr) {
        const uint8_t* made = target->expanded.data();
        if (target->pixelKind == RAS_PIXELS_INDEX) {
            unpackIndices(row, target->rows.depth, target->rows.width, target->expanded.data());
        } else if (target->pixelKind == RAS_PIXELS_RGBA) {
            withAlpha(target, row, target->withAlphaRow.data());
            made = target->withAlphaRow.data();
        } else {
            expandRow(target->rows, target->colours.table, row, target->expandKind, target->expanded.data(),
                      target->scratch.data());
        }
        ++target->delivered;
        if (target->onRow(target->rowContext, index, made) == 0) return true;
        target->stopCode = FailureCode::Stopped;
        *error = "the load was stopped at row " + std::to_string(index);
        return false;
    }
    uint8_t* out = target->pixels + static_cast<size_t>(index) * target->stride;
    if (target->pixelKind == RAS_PIXELS_INDEX) {
        unpackIndices(row, target->rows.depth, target->rows.width, out);
    } else if (target->pixelKind == RAS_PIXELS_RGBA) {
        withAlpha(target, row, out);
    } else {
        // expandRow may write past the row: it works in a buffer of its own.
        expandRow(target->rows, target->colours.table, row, target->expandKind, target->expanded.data(),
                  target->scratch.data());
        std::memcpy(out, target->expanded.data(), target->rowBytes);
    }
    ++target->delivered;
    return true;
}

// Whether height rows of stride bytes, the last of rowBytes, fit in size_t.
bool rowsAddressable(size_t stride, size_t rowBytes, int32_t height) {
    const auto before = static_cast<size_t>(height > 0 ? height - 1 : 0);
    return before == 0 || (stride <= (SIZE_MAX - rowBytes) / before);
}

// onRow set: each row goes to it, and pixels and stride are not used.
bool loadSource(RasterSource& source, const RasImageInfo& expected, int pixelKind, uint8_t* pixels, size_t stride,
                uint8_t* paletteRgb, int32_t* paletteSize, bool partial, int32_t* rowsRead, Failure* failure,
                RasRowFunc onRow = nullptr, void* rowContext = nullptr) {
    if (pixelKind != RAS_PIXELS_NATURAL && pixelKind != RAS_PIXELS_RGB && pixelKind != RAS_PIXELS_INDEX &&
        pixelKind != RAS_PIXELS_RGBA) {
        return fail(failure, FailureCode::BadArgument, "unknown pixel kind " + std::to_string(pixelKind));
    }
    // The header again, not the palette: that comes with the first row.
    if (!source.guard(partial, failure)) return false;
    const FileInfo& now = source.header().info;
    // The caller sized pixels from what it probed: a file that changed since
    // must not be written into a buffer made for another.
    if (now.width != expected.width || now.height != expected.height || now.bitsPerPixel != expected.depth) {
        return fail(failure, FailureCode::InputChanged, "the file changed since it was probed");
    }
    if (pixelKind == RAS_PIXELS_INDEX && now.bitsPerPixel > 8) {
        return fail(failure, FailureCode::BadArgument,
                    "a " + std::to_string(now.bitsPerPixel) + "-bit image has no palette indices");
    }
    // Natural pixels of any other size than a probe gives cannot be what the
    // file holds now.
    const int32_t channels = pixelKind == RAS_PIXELS_INDEX  ? 1
                             : pixelKind == RAS_PIXELS_RGB  ? 3
                             : pixelKind == RAS_PIXELS_RGBA ? 4
                                                            : expected.channels;
    if (channels != 1 && channels != 3 && channels != 4) {
        return fail(failure, FailureCode::InputChanged, "the file changed since it was probed");
    }
    const size_t rowBytes = static_cast<size_t>(now.width) * static_cast<size_t>(channels);
    if (onRow != nullptr) {
        stride = rowBytes;
    } else if (pixels == nullptr || stride < rowBytes) {
        return fail(failure, FailureCode::BadArgument,
                    "rows of " + std::to_string(stride) + " bytes cannot hold " + std::to_string(now.width) +
                        " pixels of " + std::to_string(channels) + " bytes");
    }
    if (!rowsAddressable(stride, rowBytes, now.height)) {
        return fail(failure, FailureCode::BadArgument,
                    std::to_string(now.height) + " rows of " + std::to_string(stride) +
                        " bytes are more than memory can address");
    }

    LoadTarget target{};
    target.rows = RasterRows{now.width, now.bitsPerPixel, ORDER_BGR};
    target.started = false;
    target.expectedChannels = expected.channels;
    target.pixelKind = pixelKind;
    target.expandKind = channels == 1 ? PixelKind::Grey : PixelKind::Rgb;
    target.pixels = pixels;
    target.stride = stride;
    target.rowBytes = rowBytes;
    target.height = now.height;
    target.expanded.assign(static_cast<size_t>(pixelRowBytes(PixelKind::Rgb, now.width)) + kExpandSlack, 0);
    target.scratch.assign(3 * static_cast<size_t>(now.width) + kExpandSlack, 0);
    target.stopCode = FailureCode::None;
    target.onRow = onRow;
    target.rowContext = rowContext;
    if (onRow != nullptr && pixelKind == RAS_PIXELS_RGBA) target.withAlphaRow.assign(rowBytes, 0);
    int32_t endRow = now.height;
    if (!source.load(storeRow, &target, partial, &endRow, failure)) {
        if (failure->code == FailureCode::None) failure->code = target.stopCode;
        return false;
    }
    if (target.delivered != now.height) {
        return fail(failure, FailureCode::FilterFailed,
                    "the filter delivered " + std::to_string(target.delivered) + " of " +
                        std::to_string(now.height) + " rows");
    }

    const int32_t entries = target.colours.paletteSize;
    if (paletteRgb != nullptr) {
        // For indices, every entry a pixel may name; else the palette's own.
        const int32_t filled = pixelKind == RAS_PIXELS_INDEX ? 1 << now.bitsPerPixel : entries;
        std::memset(paletteRgb, 0, 768);
        for (int32_t i = 0; i < filled; ++i) std::memcpy(paletteRgb + 3 * i, target.colours.table.rgb[i], 3);
    }
    if (paletteSize != nullptr) *paletteSize = entries;
    if (rowsRead != nullptr) *rowsRead = endRow;
    if (endRow < now.height) {
        // A partial load's warning.
        failure->code = FailureCode::TruncatedRows;
        failure->words = truncationWords(source.header(), endRow);
    }
    return true;
}

// ---- Save -------------------------------------------------------------

// The rows a save is given: some pixels, each row within its stride, the
// last row's end addressable, and no more than a raster file holds.  The
// words do not name the file.
bool saveRowsGiven(int32_t width, int32_t height, int32_t channels, const uint8_t* pixels, size_t stride,
                   Failure* failure) {
    if (width <= 0 || height <= 0) {
        return fail(failure, FailureCode::BadArgument,
                    "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (pixels == nullptr || stride < rowBytes || !rowsAddressable(stride, rowBytes, height)) {
        return fail(failure, FailureCode::BadArgument,
                    "rows of " + std::to_string(stride) + " bytes cannot hold " + std::to_string(width) +
                        " pixels of " + std::to_string(channels) + " bytes");
    }
    if (width > rasformat::kMaxDimension || height > rasformat::kMaxDimension) {
        return fail(failure, FailureCode::TooLarge,
                    "image of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large for a Sun raster file (at most 65535 x 65535)");
    }
    return true;
}

// The failure's words name path, as rasconv's do: the message of the calls
// that take a char buffer.
bool saveFile(const RasHost& host, const std::string& path, int32_t width, int32_t height, int32_t channels,
              const uint8_t* pixels, size_t stride, const RasSaveOptions& options, Failure* failure) {
    if (channels != 1 && channels != 3) {
        return fail(failure, FailureCode::BadArgument,
                    path + ": pixels of " + std::to_string(channels) + " bytes (use 1 for grey, 3 for colour)");
    }
    const int32_t depth = options.depth;
    if (depth != 0 && depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
        return fail(failure, FailureCode::UnsupportedDepth,
                    path + ": unsupported depth " + std::to_string(depth) + " (use 1, 4, 8, 24 or 32)");
    }
    if (!saveRowsGiven(width, height, channels, pixels, stride, failure)) {
        failure->words = path + ": " + failure->words;
        return false;
    }
    Image image;
    takeRows(width, height, channels, pixels, stride, &image);
    EncodePlan plan;
    if (!planEncoding(image, depth, ColourReduction{options.quantize != 0, options.dither != 0}, &plan, failure)) {
        failure->words = path + ": " + failure->words;
        return false;
    }
    std::string why;
    if (!saveImage(host.filter, path, image, plan, options.byteRuns != 0, &why)) {
        return fail(failure, FailureCode::CannotWrite, why);
    }
    return true;
}

const char* nameOrEmpty(const char* path) { return path != nullptr ? path : ""; }

bool checkArguments(const RasHost* host, const char* path, std::string* error) {
    if (host == nullptr || path == nullptr) {
        *error = std::string(nameOrEmpty(path)) + ": no host or no path given";
        return false;
    }
    return true;
}

// ---- Coded failures ---------------------------------------------------

void clearError(RasError* error) {
    if (error == nullptr) return;
    error->code = RAS_FAILURE_NONE;
    error->systemError = 0;
    error->message[0] = '\0';
}

void reportFailure(RasError* error, const Failure& failure) {
    if (error == nullptr) return;
    error->code = static_cast<int32_t>(failure.code);
    error->systemError = failure.systemError;
    report(error->message, sizeof error->message, failure.words);
}

// Runs body, which reports through a Failure; an exception is a failure too.
// The error is cleared first, so a success leaves only a warning in it.
template <typename Body>
int coded(RasError* error, Body body) {
    clearError(error);
    Failure failure;
    try {
        if (body(&failure)) {
            if (failure.code != FailureCode::None) reportFailure(error, failure);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        fail(&failure, FailureCode::OutOfMemory, "out of memory");
    } catch (const std::exception& e) {
        fail(&failure, FailureCode::FilterFailed, e.what());
    }
    if (failure.code == FailureCode::None) failure.code = FailureCode::FilterFailed;
    reportFailure(error, failure);
    return 1;
}

// Every mention of path in words said as "the file": messages of the coded
// calls leave naming the file to the front end.
std::string withoutName(std::string words, const std::string& path) {
    if (path.empty()) return words;
    if (words.compare(0, path.size() + 2, path + ": ") == 0) words.erase(0, path.size() + 2);
    for (size_t at = words.find(path); at != std::string::npos; at = words.find(path, at)) {
        words.replace(at, path.size(), "the file");
        at += 8;
    }
    return words;
}

void headerOf(const RasterProbe& probe, RasHeader* header) {
    const RasterFacts facts = rasterFacts(probe);
    *header = RasHeader{};
    header->width = probe.info.width;
    header->height = probe.info.height;
    header->depth = probe.info.bitsPerPixel;
    header->rasterType = probe.rasterType;
    header->mapType = probe.mapType;
    header->mapLength = probe.mapLength;
    header->byteRuns = facts.byteRuns ? 1 : 0;
    header->mapColours = facts.mapColours;
    header->lengthField = probe.lengthField;
    header->dataOffset = facts.dataStart;
    header->fileSize = probe.fileSize;
}

bool writeJson(const std::string& text, char* json, size_t jsonSize, long* length) {
    report(json, jsonSize, text);
    *length = static_cast<long>(text.size());
    return true;
}

std::string findingsJson(const std::string& name, const std::vector<Finding>& findings) {
    bool damaged = false;
    std::string list;
    for (const Finding& f : findings) {
        damaged = damaged || f.damage;
        list += std::string(list.empty() ? "" : ",") + "{\"code\":" + jsonText(f.code) +
                ",\"damage\":" + (f.damage ? "true" : "false") + ",\"place\":" + jsonText(f.place) +
                ",\"text\":" + jsonText(f.words) + "}";
    }
    return "{\"file\":" + jsonText(name) + ",\"sound\":" + (findings.empty() ? "true" : "false") +
           ",\"damaged\":" + (damaged ? "true" : "false") + ",\"findings\":[" + list + "]}";
}

bool sourceGiven(const RasSource* source, Failure* failure) {
    return source != nullptr || fail(failure, FailureCode::BadArgument, "no source given");
}

}  // namespace

extern "C" {

const char* rasFailureWord(int32_t code) {
    if (code < 0 || code >= RAS_FAILURE_COUNT) return "unknown";
    return failureWord(static_cast<FailureCode>(code));
}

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

RasHost* rasHostOpenEx(const char* filterPathUtf8, RasError* error) {
    RasHost* opened = nullptr;
    coded(error, [&](Failure* failure) {
        auto* host = new RasHost;
        std::string why;
        const bool ok = filterPathUtf8 == nullptr ? openDefaultFilterLibrary(&host->filter, &why)
                                                  : openFilterLibrary(filterPathUtf8, &host->filter, &why);
        if (!ok) {
            delete host;
            return fail(failure, FailureCode::FilterNotFound, why);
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
        RasterSource source(host->filter, limitsFrom(limits));
        if (!openNamed(&source, path, message)) return false;
        Failure failure;
        RasImageInfo probed;
        // A truncated file is refused here as rasconv refuses it, before its
        // map is looked at.
        int32_t endRow = 0;
        if (!source.guard(false, &failure) || !source.dataEnd(&endRow, &failure)) {
            *message = std::string(path) + ": " + failure.words;
            return false;
        }
        if (endRow < source.header().info.height) {
            *message = std::string(path) + ": " + truncationWords(source.header(), endRow);
            return false;
        }
        if (!probeSource(source, false, &probed, &failure)) {
            *message = std::string(path) + ": " + failure.words;
            return false;
        }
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
        return writeJson(rasterInfoJson(path, probe), json, jsonSize, &length);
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
        RasterSource source(host->filter, limitsFrom(limits));
        if (!openNamed(&source, path, message)) return false;
        Failure failure;
        if (!loadSource(source, *probed, pixelKind, pixels, stride, paletteRgb, paletteSize, false, nullptr,
                        &failure)) {
            *message = std::string(path) + ": " + failure.words;
            return false;
        }
        return true;
    });
}

int rasSave(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels, const uint8_t* pixels,
            size_t stride, const RasSaveOptions* options, char* error, size_t errorSize) {
    return guarded(path, error, errorSize, [&](std::string* message) {
        if (!checkArguments(host, path, message)) return false;
        const RasSaveOptions chosen = options != nullptr ? *options : RasSaveOptions{};
        Failure failure;
        if (saveFile(*host, path, width, height, channels, pixels, stride, chosen, &failure)) return true;
        // This call's messages are rasconv's, hints in its words included.
        if (failure.code == FailureCode::TooManyColours) failure.words += " (use --quantize to reduce, or a deeper --depth)";
        return failWords(message, failure);
    });
}

int rasSaveEx(RasHost* host, const char* path, int32_t width, int32_t height, int32_t channels, const uint8_t* pixels,
              size_t stride, const RasSaveOptions* options, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (host == nullptr || path == nullptr) return fail(failure, FailureCode::BadArgument, "no host or no path given");
        const RasSaveOptions chosen = options != nullptr ? *options : RasSaveOptions{};
        if (saveFile(*host, path, width, height, channels, pixels, stride, chosen, failure)) return true;
        failure->words = withoutName(failure->words, path);
        return false;
    });
}

int rasReadHeader(RasHost* host, const char* path, RasHeader* header, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (host == nullptr || path == nullptr || header == nullptr) {
            return fail(failure, FailureCode::BadArgument, "no host, path or header given");
        }
        std::error_code ignored;
        if (std::filesystem::is_directory(fsPath(path), ignored)) return openFailure(path, failure);
        std::FILE* file = openFile(path, "rb");
        if (file == nullptr) return openFailure(path, failure);
        uint8_t bytes[rasformat::kHeaderSize] = {};
        const size_t got = std::fread(bytes, 1, sizeof bytes, file);
        const bool sized = std::fseek(file, 0, SEEK_END) == 0;
        const long size = sized ? std::ftell(file) : -1;
        std::fclose(file);
        RasterProbe probe;
        if (!headerFromBytes(bytes, got, size >= 0 ? size : static_cast<int64_t>(got), &probe, failure)) return false;
        headerOf(probe, header);
        return true;
    });
}

int rasReadHeaderBytes(const void* data, size_t size, RasHeader* header, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if ((data == nullptr && size > 0) || header == nullptr) {
            return fail(failure, FailureCode::BadArgument, "no data or header given");
        }
        RasterProbe probe;
        if (!headerFromBytes(static_cast<const uint8_t*>(data), size, static_cast<int64_t>(size), &probe, failure)) {
            return false;
        }
        headerOf(probe, header);
        return true;
    });
}

int rasHeaderAdmitted(const RasHeader* header, const RasLimits* limits, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (header == nullptr) return fail(failure, FailureCode::BadArgument, "no header given");
        RasterProbe probe;
        probe.info.width = header->width;
        probe.info.height = header->height;
        probe.info.bitsPerPixel = header->depth;
        probe.rasterType = header->rasterType;
        probe.mapType = header->mapType;
        probe.mapLength = header->mapLength;
        probe.fileSize = header->fileSize;
        return checkDecodableSize(probe, limitsFrom(limits), failure);
    });
}

RasSource* rasOpenPath(RasHost* host, const char* path, const RasLimits* limits, RasError* error) {
    RasSource* opened = nullptr;
    coded(error, [&](Failure* failure) {
        if (host == nullptr || path == nullptr) return fail(failure, FailureCode::BadArgument, "no host or no path given");
        auto source = std::make_unique<RasSource>(*host, limitsFrom(limits));
        if (!source->source.openPath(path, failure)) return false;
        opened = source.release();
        return true;
    });
    return opened;
}

RasSource* rasOpenBytes(RasHost* host, const void* data, size_t size, const RasLimits* limits, RasError* error) {
    RasSource* opened = nullptr;
    coded(error, [&](Failure* failure) {
        if (host == nullptr || (data == nullptr && size > 0)) {
            return fail(failure, FailureCode::BadArgument, "no host or no data given");
        }
        auto source = std::make_unique<RasSource>(*host, limitsFrom(limits));
        if (!source->source.openBytes(data, size, failure)) return false;
        opened = source.release();
        return true;
    });
    return opened;
}

void rasCloseSource(RasSource* source) { delete source; }

RasSource* rasOpenAppendable(RasHost* host, const RasLimits* limits, RasError* error) {
    RasSource* opened = nullptr;
    coded(error, [&](Failure* failure) {
        if (host == nullptr) return fail(failure, FailureCode::BadArgument, "no host given");
        auto source = std::make_unique<RasSource>(*host, limitsFrom(limits));
        if (!source->source.openAppendable(failure)) return false;
        opened = source.release();
        return true;
    });
    return opened;
}

int rasSourceAppend(RasSource* source, const void* data, size_t size, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        if (data == nullptr && size > 0) return fail(failure, FailureCode::BadArgument, "no data given");
        return source->source.append(data, size, failure);
    });
}

int rasSourceHeader(RasSource* source, RasHeader* header, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        if (header == nullptr) return fail(failure, FailureCode::BadArgument, "no header given");
        if (!source->source.probe(failure)) return false;
        headerOf(source->source.header(), header);
        return true;
    });
}

int rasSourceProbe(RasSource* source, int allowTruncated, RasImageInfo* info, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        RasImageInfo probed;
        if (!probeSource(source->source, allowTruncated != 0, &probed, failure)) return false;
        if (info != nullptr) *info = probed;
        return true;
    });
}

int rasSourceLoad(RasSource* source, int pixelKind, uint8_t* pixels, size_t stride, uint8_t paletteRgb[768],
                  int32_t* paletteSize, int flags, int32_t* rowsRead, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        const bool partial = (flags & RAS_LOAD_PARTIAL) != 0;
        RasImageInfo expected;
        if (!probeSource(source->source, partial, &expected, failure)) return false;
        return loadSource(source->source, expected, pixelKind, pixels, stride, paletteRgb, paletteSize, partial,
                          rowsRead, failure);
    });
}

int rasSourceLoadRows(RasSource* source, int pixelKind, RasRowFunc onRow, void* context, uint8_t paletteRgb[768],
                      int32_t* paletteSize, int flags, int32_t* rowsRead, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        if (onRow == nullptr) return fail(failure, FailureCode::BadArgument, "no row function");
        const bool partial = (flags & RAS_LOAD_PARTIAL) != 0;
        RasImageInfo expected;
        if (!probeSource(source->source, partial, &expected, failure)) return false;
        return loadSource(source->source, expected, pixelKind, nullptr, 0, paletteRgb, paletteSize, partial, rowsRead,
                          failure, onRow, context);
    });
}

long rasSourceInfoJson(RasSource* source, const char* name, char* json, size_t jsonSize, RasError* error) {
    long length = -1;
    coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure) || !source->source.probe(failure)) return false;
        return writeJson(rasterInfoJson(nameOrEmpty(name), source->source.header()), json, jsonSize, &length);
    });
    return length;
}

long rasSourceCheckJson(RasSource* source, const char* name, char* json, size_t jsonSize, RasError* error) {
    long length = -1;
    coded(error, [&](Failure* failure) {
        if (!sourceGiven(source, failure)) return false;
        std::vector<Finding> findings;
        CheckFacts facts;
        if (!source->source.check(&findings, &facts, failure)) return false;
        return writeJson(findingsJson(nameOrEmpty(name), findings), json, jsonSize, &length);
    });
    return length;
}

// ---- Saving what the caller holds, as it is --------------------------------

int rasSaveIndexed(RasHost* host, const char* path, int32_t width, int32_t height, const uint8_t* indices,
                   size_t stride, const uint8_t* paletteRgb, int32_t paletteSize, const RasSaveOptions* options,
                   RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (host == nullptr || path == nullptr) return fail(failure, FailureCode::BadArgument, "no host or no path given");
        const RasSaveOptions chosen = options != nullptr ? *options : RasSaveOptions{};
        if (!saveRowsGiven(width, height, 1, indices, stride, failure)) return false;
        if (paletteRgb == nullptr || paletteSize < 1 || paletteSize > 256) {
            return fail(failure, FailureCode::BadArgument,
                        "a colour map of " + std::to_string(paletteSize) + " entries (give 1 to 256)");
        }
        if (chosen.quantize != 0 || chosen.dither != 0) {
            return fail(failure, FailureCode::BadArgument,
                        "indices are written as they are: quantize and dither do not apply");
        }
        const IndexedPixels image{width, height, indices, stride, paletteRgb, paletteSize};
        if (saveIndexed(host->filter, path, image, chosen.depth, chosen.byteRuns != 0, failure)) return true;
        failure->words = withoutName(failure->words, path);
        return false;
    });
}

int rasSaveRgba(RasHost* host, const char* path, int32_t width, int32_t height, const uint8_t* pixels,
                size_t stride, const RasSaveOptions* options, RasError* error) {
    return coded(error, [&](Failure* failure) {
        if (host == nullptr || path == nullptr) return fail(failure, FailureCode::BadArgument, "no host or no path given");
        const RasSaveOptions chosen = options != nullptr ? *options : RasSaveOptions{};
        if (!saveRowsGiven(width, height, 4, pixels, stride, failure)) return false;
        if (chosen.depth != 0 && chosen.depth != 32) {
            return fail(failure, FailureCode::UnsupportedDepth,
                        "alpha is kept only at 32 bits, in the pad byte, not at depth " + std::to_string(chosen.depth));
        }
        if (chosen.quantize != 0 || chosen.dither != 0) {
            return fail(failure, FailureCode::BadArgument, "32 bits hold every colour: quantize and dither do not apply");
        }
        if (saveWithAlpha(host->filter, path, width, height, pixels, stride, chosen.byteRuns != 0, failure)) return true;
        failure->words = withoutName(failure->words, path);
        return false;
    });
}

const char* rasHostVersion(void) { return RASHOST_VERSION; }

}  // extern "C"
