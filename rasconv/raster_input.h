// The raster input a command names, opened as the host library's raster
// source: a file, or standard input for "-" (read once into a private copy).
#ifndef RASCONV_RASTER_INPUT_H
#define RASCONV_RASTER_INPUT_H

#include <string>

#include "raster_source.h"

namespace rasconv {
using namespace rashost;

// Opens name into source.  error: the cause, without the name, with the hint
// rasconv's options give.
bool openRasterInput(RasterSource* source, const std::string& name, std::string* error);

// How messages name an input: "standard input" for "-", else the name.
std::string inputName(const std::string& name);

}  // namespace rasconv

#endif  // RASCONV_RASTER_INPUT_H
