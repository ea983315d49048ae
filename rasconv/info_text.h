// What `rasconv info` prints about a probed file, in words.
#ifndef RASCONV_INFO_TEXT_H
#define RASCONV_INFO_TEXT_H

#include <string>

#include "raster_host.h"

namespace rasconv {
using namespace rashost;

// A few aligned lines a file, headed by its name, in a user's words: type,
// size, depth, map, compression, what is stored against what the image
// needs, and the damage the file's size shows.  verbose adds the header's
// fields and the filter's own figures (format code, probe size).
std::string infoText(const std::string& path, const RasterProbe& probe, bool verbose = false);

// One line a file, as identify prints it: name, type, size, depth, compression.
std::string infoLine(const std::string& path, const RasterProbe& probe);

}  // namespace rasconv

#endif  // RASCONV_INFO_TEXT_H
