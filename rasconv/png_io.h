// PNG reading and writing through libpng.  A build without libpng keeps the
// same functions, which answer that PNG support is not built.
#ifndef RASCONV_PNG_IO_H
#define RASCONV_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "ras_contract.h"
#include "output_file.h"

namespace rasconv {
using namespace rashost;

bool pngSupported();
bool looksLikePng(const uint8_t* data, size_t size);

// Reads the whole image as 8-bit grey or red-green-blue: palettes expanded,
// 16-bit samples reduced, alpha dropped.
bool parsePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings = nullptr);

struct PngWriter;

// Writes the PNG header to out; rows follow one at a time, as the loader
// delivers them.  Bits rows become 1-bit grey, grey rows 8-bit grey, colour
// rows 8-bit RGB.
PngWriter* startPng(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error);
// The same for an 8-bit PNG of red, green, blue and alpha rows.
PngWriter* startRgbaPng(OutputFile* out, int32_t width, int32_t height, std::string* error);
// The same for a palette PNG of depth 1, 2, 4 or 8 bits and count (1 to
// 256) colours, map's first count entries in order; rows are packed indices,
// first pixel in the high bits.
PngWriter* startIndexedPng(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                           int32_t count, std::string* error);
bool writePngRow(PngWriter* writer, const uint8_t* row, std::string* error);
bool finishPng(PngWriter* writer, std::string* error);
void destroyPng(PngWriter* writer);

}  // namespace rasconv

#endif  // RASCONV_PNG_IO_H
