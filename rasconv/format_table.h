// The image formats that need libraries of their own (PNG, JPEG, TIFF) live
// in a module, librasconv_formats.so, that rasconv loads the first time it
// reads or writes one of them: a conversion between raster and PNM files then
// loads, relocates and initialises none of those libraries and theirs, which
// took longer than converting a small file.  The module gives its functions
// as one table; format_loader.cpp puts the functions of png_io.h, jpeg_io.h
// and tiff_io.h in front of it.
#ifndef RASCONV_FORMAT_TABLE_H
#define RASCONV_FORMAT_TABLE_H

#include "jpeg_io.h"
#include "png_io.h"
#include "tiff_io.h"

namespace rasconv {
using namespace rashost;

inline constexpr const char* kFormatModuleEntry = "rasconvFormatTable";

struct FormatTable {
    bool (*pngSupported)();
    bool (*looksLikePng)(const uint8_t*, size_t);
    bool (*parsePng)(const uint8_t*, size_t, const ImageLimits&, Image*, std::string*, std::vector<std::string>*);
    PngWriter* (*startPng)(OutputFile*, int32_t, int32_t, PixelKind, std::string*);
    bool (*writePngRow)(PngWriter*, const uint8_t*, std::string*);
    bool (*finishPng)(PngWriter*, std::string*);
    void (*destroyPng)(PngWriter*);
    bool (*jpegSupported)();
    bool (*parseJpeg)(const uint8_t*, size_t, const ImageLimits&, Image*, std::vector<std::string>*, std::string*);
    JpegWriter* (*startJpeg)(OutputFile*, int32_t, int32_t, PixelKind, int32_t, std::string*);
    bool (*writeJpegRow)(JpegWriter*, const uint8_t*, std::string*);
    bool (*finishJpeg)(JpegWriter*, std::string*);
    void (*destroyJpeg)(JpegWriter*);
    bool (*tiffSupported)();
    bool (*parseTiff)(const uint8_t*, size_t, const ImageLimits&, Image*, std::vector<std::string>*, std::string*);
    TiffWriter* (*startTiff)(OutputFile*, int32_t, int32_t, PixelKind, std::string*);
    bool (*writeTiffRow)(TiffWriter*, const uint8_t*, std::string*);
    bool (*finishTiff)(TiffWriter*, std::string*);
    void (*destroyTiff)(TiffWriter*);
    PngWriter* (*startIndexedPng)(OutputFile*, int32_t, int32_t, int32_t, const PaletteEntry*, int32_t, std::string*);
    TiffWriter* (*startIndexedTiff)(OutputFile*, int32_t, int32_t, int32_t, const PaletteEntry*, int32_t,
                                    std::string*);
    PngWriter* (*startRgbaPng)(OutputFile*, int32_t, int32_t, std::string*);
    TiffWriter* (*startRgbaTiff)(OutputFile*, int32_t, int32_t, std::string*);
};

}  // namespace rasconv

#endif  // RASCONV_FORMAT_TABLE_H
