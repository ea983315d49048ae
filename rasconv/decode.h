// Raster file to PNM, PAM or PNG, one row at a time as the loader delivers it.
#ifndef REFHOST_DECODE_H
#define REFHOST_DECODE_H

#include <string>

#include "filter_library.h"
#include "image.h"
#include "pnm_write.h"
#include "raster_host.h"

namespace refhost {

// Decodes input to output ("-": standard output) in format.  error is a
// whole message naming the file concerned: input by inputShown when given
// (the name of a spooled input).
bool decodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                OutputFormat format, const ImageLimits& limits, std::string* error,
                const std::string& inputShown = std::string());

}  // namespace refhost

#endif  // REFHOST_DECODE_H
