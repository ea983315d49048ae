// Writing the netpbm formats, and the choice of output format by file name.
#ifndef RASCONV_PNM_WRITE_H
#define RASCONV_PNM_WRITE_H

#include <cstdint>
#include <string>

#include "image.h"

namespace rasconv {
using namespace rashost;

// Pnm: the natural one of PBM, PGM and PPM for the image.
enum class OutputFormat { Pbm, Pgm, Ppm, Pnm, Pam, Png, Jpeg, Tiff };

// By extension, case-insensitively: .pbm .pgm .ppm .pnm .pam .png .jpg
// .jpeg .tif .tiff; "-" is PNM on standard output.  False for any other name.
bool outputFormatForPath(const std::string& path, OutputFormat* format);
// By a bare extension with or without its dot, as --to takes it.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format);
const char* extensionOf(OutputFormat format);

// The pixel kind the format stores, given the image's natural kind: JPEG has
// no black and white, so bits become grey there.
PixelKind kindForFormat(OutputFormat format, PixelKind natural);

// The header of a PNM or PAM file of this kind.
std::string pnmHeader(OutputFormat format, PixelKind kind, int32_t width, int32_t height);

// PAM stores black-and-white as one byte per pixel, 1 for white: bits rows
// (1 = black) are turned into that.  Every other format takes the rows as
// they are.
bool pamNeedsByteRows(OutputFormat format, PixelKind kind);
void bitsToPamRow(const uint8_t* bits, int32_t width, uint8_t* out);

}  // namespace rasconv

#endif  // RASCONV_PNM_WRITE_H
