// The palette of encode --remap: the colours every input is reduced to, so
// that a set of images (the frames of one archive) shares one map.
#ifndef RASCONV_REMAP_PALETTE_H
#define RASCONV_REMAP_PALETTE_H

#include <string>

#include "filter_library.h"
#include "image.h"
#include "quantize.h"

namespace rasconv {
using namespace rashost;

// The colours of path: the colour map of a raster file that has one, else
// the distinct colours of its pixels (a PNG palette image, the output of
// pnmcolormap, a raster file without a map), at most 256.  error: the cause,
// without the file name.
bool readRemapPalette(const FilterLibrary& filter, const std::string& path, const ImageLimits& limits,
                      QuantPalette* palette, std::string* error);

}  // namespace rasconv

#endif  // RASCONV_REMAP_PALETTE_H
