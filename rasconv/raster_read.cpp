#include "raster_read.h"

#include <algorithm>
#include <vector>

#include "file_kind.h"
#include "pixel_expand.h"
#include "raster_host.h"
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
};

bool takeRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    (void)error;
    auto* s = static_cast<ReadState*>(context);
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
    // A rewrite would keep the zeros a truncated file loads with as if they
    // were the image.
    RasterProbe probe;
    if (!probeWholeRaster(filter, path, limits, &probe, error)) return false;
    *image = Image{};
    image->width = probe.info.width;
    image->height = probe.info.height;
    ReadState state{image, RasterRows{}, ColourTable{}, PixelKind::Rgb, false, {}, {}};
    return loadRaster(filter, path, probe, takeRow, &state, error);
}

}  // namespace rasconv
