// A raster file read whole into an image, through the filter: what encode
// takes when its input is itself a raster file.
#ifndef RASCONV_RASTER_READ_H
#define RASCONV_RASTER_READ_H

#include <cstdint>
#include <string>

#include "filter_library.h"
#include "image.h"
#include "raster_source.h"

namespace rasconv {
using namespace rashost;

// Whether the bytes begin with the raster magic number.
bool looksLikeRaster(const uint8_t* data, size_t size);

// Reads the raster file at path (a file the filter can open) into image:
// black and white as packed bits, grey, or red, green and blue.  error: the
// cause, without the file name.
bool readRasterImage(const FilterLibrary& filter, const std::string& path, const ImageLimits& limits, Image* image,
                     std::string* error);
// The same from a raster source opened by the caller.
bool readRasterSource(RasterSource& source, Image* image, std::string* error);

}  // namespace rasconv

#endif  // RASCONV_RASTER_READ_H
