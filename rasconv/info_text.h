// What `rasconv info` prints about a probed file, in words.
#ifndef RASCONV_INFO_TEXT_H
#define RASCONV_INFO_TEXT_H

#include <string>

#include "raster_host.h"

namespace rasconv {
using namespace rashost;

// A few aligned lines a file, headed by its name.
std::string infoText(const std::string& path, const RasterProbe& probe);

// One line a file, as identify prints it: name, type, size, depth, compression.
std::string infoLine(const std::string& path, const RasterProbe& probe);

}  // namespace rasconv

#endif  // RASCONV_INFO_TEXT_H
