// Raster file to PNM, PAM, PNG, JPEG or TIFF, one row at a time as the loader
// delivers it.
#ifndef RASCONV_DECODE_H
#define RASCONV_DECODE_H

#include <string>

#include "filter_library.h"
#include "image.h"
#include "pnm_write.h"
#include "raster_host.h"
#include "raster_source.h"
#include "row_writer.h"

namespace rasconv {
using namespace rashost;

// Decodes input to output ("-": standard output) in format.  error is a
// whole message naming the file concerned: input by inputShown when given
// (the name of a spooled input).
bool decodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                OutputFormat format, const ImageLimits& limits, std::string* error,
                const std::string& inputShown = std::string());
// The same with the settings of the library-written formats (JPEG quality).
bool decodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                OutputFormat format, const ImageLimits& limits, const WriteSettings& settings, std::string* error,
                const std::string& inputShown = std::string());

// The same from a raster source, opened by the caller; shown names it in
// messages.  Its data is read once, by the filter's load.
bool decodeSource(RasterSource& source, const std::string& output, OutputFormat format,
                  const WriteSettings& settings, std::string* error, const std::string& shown);

}  // namespace rasconv

#endif  // RASCONV_DECODE_H
