// JPEG reading and writing through libjpeg (Debian's libjpeg-turbo).  A
// build without it keeps the same functions, which answer that JPEG support
// is not built.
#ifndef RASCONV_JPEG_IO_H
#define RASCONV_JPEG_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "output_file.h"

namespace rasconv {
using namespace rashost;

bool jpegSupported();

// Reads the whole image as 8-bit grey (one component) or red-green-blue
// (colour and CMYK files).  The size guard is checked from the header,
// before anything is decoded.  Damage libjpeg can read past becomes a line
// in warnings; data that ends before the last row is an error.
bool parseJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error);

inline constexpr int32_t kDefaultJpegQuality = 90;

struct JpegWriter;

// Starts a baseline JPEG of grey or RGB rows (bits rows are not taken: the
// caller makes them grey) at quality 1 to 100; rows follow one at a time.
JpegWriter* startJpeg(OutputFile* out, int32_t width, int32_t height, PixelKind kind, int32_t quality,
                      std::string* error);
bool writeJpegRow(JpegWriter* writer, const uint8_t* row, std::string* error);
bool finishJpeg(JpegWriter* writer, std::string* error);
void destroyJpeg(JpegWriter* writer);

}  // namespace rasconv

#endif  // RASCONV_JPEG_IO_H
