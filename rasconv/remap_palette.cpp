#include "remap_palette.h"

#include "encode.h"
#include "encode_prepare.h"
#include "raster_host.h"
#include "raster_read.h"

namespace rasconv {
using namespace rashost;

bool readRemapPalette(const FilterLibrary& filter, const std::string& path, const ImageLimits& limits,
                      QuantPalette* palette, std::string* error) {
    RasterProbe probe;
    std::string notRaster;
    Image image;
    if (probeRaster(filter, path, &probe, &notRaster)) {
        BitmapDesc bitmap{};
        if (!peekColours(filter, path, probe, &bitmap, error)) return false;
        if (bitmap.coloursUsed > 0) {
            // The map as it stands, entries the pixels never use included.
            palette->count = std::min(bitmap.coloursUsed, 256);
            for (int32_t i = 0; i < palette->count; ++i) {
                palette->rgb[i][0] = bitmap.palette[i].red;
                palette->rgb[i][1] = bitmap.palette[i].green;
                palette->rgb[i][2] = bitmap.palette[i].blue;
            }
            return true;
        }
        if (!readRasterImage(filter, path, limits, &image, error)) return false;
    } else if (!loadImage(path, limits, &image, error)) {
        return false;
    }
    if (listColours(image, palette) > 256) {
        *error = "has more than 256 colours, and a palette holds at most 256 (give a raster file with a colour "
                 "map, a PNG palette image, or pnmcolormap's output)";
        return false;
    }
    return true;
}

}  // namespace rasconv
