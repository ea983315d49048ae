#include "raster_read.h"

#include <algorithm>
#include <vector>

#include "colour_map.h"
#include "file_kind.h"
#include "pixel_expand.h"
#include "raster_host.h"
#include "raster_source.h"
#include "size_guard.h"

namespace rasconv {
using namespace rashost;

namespace {

struct ReadState {
    Image* image;
    RasterRows rows;
    ColourTable table;
    PixelKind kind;
    bool started;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> scratch;
    bool fileHasMap;  // what the filter's palette is: the file's map, or the depth's fixed one
};

// The file's indices and map, as encode keeps them.
void startKept(ReadState* s, const BitmapDesc& bitmap) {
    Image& image = *s->image;
    image.indexDepth = bitmap.bitsPerPixel;
    image.channels = 1;
    image.map.clear();
    if (s->fileHasMap && bitmap.coloursUsed > 0) {
        image.map.assign(bitmap.palette, bitmap.palette + std::min(bitmap.coloursUsed, 256));
    }
    image.samples.assign(image.byteCount(), 0);
}

bool takeRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    (void)error;
    auto* s = static_cast<ReadState*>(context);
    const int32_t depth = bitmap.bitsPerPixel;
    if (s->image->keepMap && (depth == 1 || depth == 4 || depth == 8)) {
        if (!s->started) startKept(s, bitmap);
        s->started = true;
        Image& image = *s->image;
        unpackIndices(row, depth, image.width, image.samples.data() + static_cast<size_t>(index) * image.rowBytes());
        return true;
    }
    if (!s->started) {
        s->rows = RasterRows{bitmap.width, bitmap.bitsPerPixel, bitmap.colourOrder};
        buildColourTable(bitmap.bitsPerPixel, bitmap.palette, bitmap.coloursUsed, &s->table);
        s->kind = naturalKind(bitmap.bitsPerPixel, s->table);
        Image& image = *s->image;
        image.packedBits = s->kind == PixelKind::Bits;
        image.channels = s->kind == PixelKind::Rgb ? 3 : 1;
        image.samples.assign(image.byteCount(), 0);
        s->pixels.assign(pixelRowBytes(s->kind, bitmap.width) + kExpandSlack, 0);
        s->scratch.assign(3 * static_cast<size_t>(bitmap.width) + kExpandSlack, 0);
        s->started = true;
    }
    expandRow(s->rows, s->table, row, s->kind, s->pixels.data(), s->scratch.data());
    Image& image = *s->image;
    std::copy_n(s->pixels.data(), image.rowBytes(),
                image.samples.data() + static_cast<size_t>(index) * image.rowBytes());
    return true;
}

}  // namespace

bool looksLikeRaster(const uint8_t* data, size_t size) { return sniffFileKind(data, size) == FileKind::SunRaster; }

bool readRasterImage(const FilterLibrary& filter, const std::string& path, const ImageLimits& limits, Image* image,
                     std::string* error) {
    RasterSource source(filter, limits);
    Failure failure;
    return (source.openPath(path, &failure) && readRasterSource(source, image, error)) ||
           (failure.code != FailureCode::None && failWords(error, failure));
}

bool readRasterSource(RasterSource& source, Image* image, std::string* error) {
    // A rewrite would keep the zeros a truncated file loads with as if they
    // were the image: the load refuses it.
    Failure failure;
    if (!source.guard(false, &failure)) return failWords(error, failure);
    const RasterProbe& probe = source.header();
    const bool keepMap = image->keepMap;
    *image = Image{};
    image->keepMap = keepMap;
    image->width = probe.info.width;
    image->height = probe.info.height;
    // A raw map's stand-in colours are what the filter reads it as, and so
    // what a rewrite keeps; no map, or one of no entries, gives the fixed ones.
    const bool fileHasMap = (probe.mapType == 1 && probe.mapLength / 3 > 0) || probe.mapType == 2;
    ReadState state{image, RasterRows{}, ColourTable{}, PixelKind::Rgb, false, {}, {}, fileHasMap};
    return source.load(takeRow, &state, false, nullptr, &failure) || failWords(error, failure);
}

}  // namespace rasconv
