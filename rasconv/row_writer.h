// The output formats written through a library (PNG, JPEG, TIFF) behind one
// face, so a decode hands each row over as the load delivers it, whichever
// the format.
#ifndef RASCONV_ROW_WRITER_H
#define RASCONV_ROW_WRITER_H

#include <cstdint>
#include <memory>
#include <string>

#include "image.h"
#include "jpeg_io.h"
#include "output_file.h"
#include "pnm_write.h"

namespace rasconv {
using namespace rashost;

struct MemoryBudget;

struct WriteSettings {
    int32_t jpegQuality = kDefaultJpegQuality;
    // Decode what a truncated file holds, the missing rows zero, with a
    // warning, instead of refusing it.
    bool partial = false;
    // Write colours where a palette PNG or TIFF would keep the file's map
    // and indices.
    bool truecolour = false;
    // Keep the pad bytes of 32-bit pixels as alpha (PNG, TIFF, PAM).
    bool alpha = false;
    // The run's memory budget a decode holds its part of; none when null.
    MemoryBudget* budget = nullptr;
    // Make OUT's folders, when missing, once the image is ready to be written.
    bool makeOutputFolders = false;
};

class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual bool writeRow(const uint8_t* row, std::string* error) = 0;
    virtual bool finish(std::string* error) = 0;
};

// Whether the format is written through a library rather than by rasconv.
bool writtenThroughLibrary(OutputFormat format);

// Whether this build can write the format; when not, why says which library
// it was built without ("JPEG support not built (...)").
bool outputFormatBuilt(OutputFormat format, std::string* why);

// Starts the file's header on out; null with error set when that fails.
std::unique_ptr<RowWriter> startRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                          PixelKind kind, const WriteSettings& settings, std::string* error);

// Starts a palette PNG or TIFF whose rows are packed indices of depth bits
// (PNG: 1, 2, 4 or 8; TIFF: 1, 4 or 8) and whose map is map's count entries
// in order; null with error set when the format holds no palette or the
// start fails.
std::unique_ptr<RowWriter> startIndexedRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                                 int32_t depth, const PaletteEntry* map, int32_t count,
                                                 std::string* error);

// Starts a PNG or TIFF of red, green, blue and alpha rows; null with error
// set when the format holds no alpha or the start fails.
std::unique_ptr<RowWriter> startRgbaRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                              std::string* error);

}  // namespace rasconv

#endif  // RASCONV_ROW_WRITER_H
