// TIFF reading and writing through libtiff.  A build without it keeps the
// same functions, which answer that TIFF support is not built.
#ifndef RASCONV_TIFF_IO_H
#define RASCONV_TIFF_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "ras_contract.h"
#include "output_file.h"

namespace rasconv {
using namespace rashost;

bool tiffSupported();

// Reads the first image of the file: 1-bit black and white as packed bits,
// 8-bit grey and RGB strips row by row, anything else libtiff reads (other
// depths, palettes, tiles, YCbCr, CMYK, separate planes) through its RGBA
// reader.  The size guard is checked from the header, before any pixel is
// decoded.  A dropped alpha channel and further pages are lines in warnings.
bool parseTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error);

struct TiffWriter;

// Starts a TIFF of the kind's rows: bits as 1-bit black and white (1 =
// black), grey as 8-bit grey, colour as 8-bit RGB; deflate compressed, with
// the horizontal predictor for 8-bit samples.  Rows follow one at a time.
// TIFF places its directory after the data and points at it from the
// header, so a file OUT is written in place and standard output through a
// temporary file.
TiffWriter* startTiff(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error);
// The same for 8-bit red, green, blue and unassociated alpha rows.
TiffWriter* startRgbaTiff(OutputFile* out, int32_t width, int32_t height, std::string* error);
// The same for a palette TIFF of depth 1, 4 or 8 bits: map's first count
// entries in order, black for the rest; rows are packed indices, first pixel
// in the high bits.
TiffWriter* startIndexedTiff(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                             int32_t count, std::string* error);
bool writeTiffRow(TiffWriter* writer, const uint8_t* row, std::string* error);
bool finishTiff(TiffWriter* writer, std::string* error);
void destroyTiff(TiffWriter* writer);

}  // namespace rasconv

#endif  // RASCONV_TIFF_IO_H
