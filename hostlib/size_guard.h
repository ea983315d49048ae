// The size guard: what a decode of a probed file would take, checked against
// the limits from the header alone, before anything is allocated.
#ifndef REFHOST_SIZE_GUARD_H
#define REFHOST_SIZE_GUARD_H

#include <string>

#include "image.h"
#include "raster_host.h"

namespace refhost {

// Which limit refused an image, so that a front end can say how to raise it.
enum class GuardLimit { None, Pixels, Bytes };

// Checks what a decode of the probed file would take against the limits, and
// that the file holds all its rows; error names the cause (not the file).
// exceeded, when given, is set to the limit that refused the image.
bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, std::string* error,
                    GuardLimit* exceeded = nullptr);

}  // namespace refhost

#endif  // REFHOST_SIZE_GUARD_H
