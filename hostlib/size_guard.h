// The size guard: what a decode of a probed file would take, checked against
// the limits from the header alone, before anything is allocated.
#ifndef RASHOST_SIZE_GUARD_H
#define RASHOST_SIZE_GUARD_H

#include <string>

#include "failure.h"
#include "image.h"
#include "raster_host.h"

namespace rashost {

// Checks what a decode of the probed file would take against the limits, and
// that the file holds all its rows; error names the cause (not the file).
// exceeded, when given, is set to the limit that refused the image.
bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, std::string* error,
                    GuardLimit* exceeded = nullptr);
// The same with the failure's code: unsupported-depth, empty-image,
// over-pixel-limit, over-byte-limit, truncated-rows.
bool checkDecodable(const RasterProbe& probe, const ImageLimits& limits, Failure* failure);

// The size guard alone, for a decode that takes what a truncated file holds.
bool checkDecodableSize(const RasterProbe& probe, const ImageLimits& limits, std::string* error,
                        GuardLimit* exceeded = nullptr);
bool checkDecodableSize(const RasterProbe& probe, const ImageLimits& limits, Failure* failure);

// The limit behind an over-pixel-limit or over-byte-limit failure.
GuardLimit guardLimitOf(FailureCode code);

// Whether the file's size allows the whole image its header claims: false,
// with truncated-map or truncated-rows, for a file cut inside its colour map,
// short of its standard rows, or with fewer bytes than byte runs could make
// the image from.  Reads nothing but the probe.
bool sizeShowsWhole(const RasterProbe& probe, Failure* failure);

// "file is truncated inside its colour map: 100 of 768 bytes", or empty when
// the file holds its whole map: the one sentence every command says of it.
std::string cutMapWords(const RasterProbe& probe);

// "file is truncated: 499 of 1000 rows" and how much data there is.
std::string truncationWords(const RasterProbe& probe, int32_t endRow);

}  // namespace rashost

#endif  // RASHOST_SIZE_GUARD_H
