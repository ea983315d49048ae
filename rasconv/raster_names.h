// The file names of raster files: encode refuses to write a raster file under
// a name that says it is something else.
#ifndef RASCONV_RASTER_NAMES_H
#define RASCONV_RASTER_NAMES_H

#include <string>

namespace rasconv {

// "ras", "SUN", ...: one of the extensions raster files go by, any case,
// with or without its dot.
bool isRasterExtension(const std::string& extension);

// Whether path ends in a raster extension.
bool hasRasterExtension(const std::string& path);

// ".ras, .sun, .rs, .im1, .im8, .im24 or .im32", for messages.
std::string rasterExtensionList();

}  // namespace rasconv

#endif  // RASCONV_RASTER_NAMES_H
