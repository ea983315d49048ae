// Writing PNG, JPEG and TIFF through the Windows Imaging Component: rows in,
// a file out, in the same pixels the Linux build's libraries write.
#ifndef RASCONV_WIC_WRITE_H
#define RASCONV_WIC_WRITE_H

#include <cstdint>
#include <string>

#include <windows.h>

#include "image.h"
#include "output_file.h"
#include "ras_contract.h"

namespace rasconv {
using namespace rashost;

struct WicWriteSettings {
    GUID container;      // GUID_ContainerFormatPng, ...
    const char* name;    // "PNG", for messages
    int32_t quality;     // JPEG: 1 to 100; 0 for the other formats
    bool deflate;        // TIFF: deflate compressed
    bool palette;        // palette rows written as a palette (else as colours)
};

struct WicWriter;

// Starts a file of the kind's rows (bits as black and white, grey as 8-bit
// grey, colour as 24-bit colour) on out; rows follow one at a time and are
// handed to the encoder in bands.
WicWriter* startWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height, PixelKind kind,
                    std::string* error);
// The same for rows of red, green, blue and unassociated alpha.
WicWriter* startRgbaWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height,
                        std::string* error);
// The same for rows of palette indices of depth 1, 2, 4 or 8 bits, first
// pixel in the high bits, and map's first count entries as the palette;
// without settings.palette the file holds the colours they stand for.
WicWriter* startIndexedWic(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height,
                           int32_t depth, const PaletteEntry* map, int32_t count, std::string* error);
bool writeWicRow(WicWriter* writer, const uint8_t* row, std::string* error);
bool finishWic(WicWriter* writer, std::string* error);
void destroyWic(WicWriter* writer);

}  // namespace rasconv

#endif  // RASCONV_WIC_WRITE_H
