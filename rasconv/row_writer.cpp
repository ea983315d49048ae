#include "row_writer.h"

#include "png_io.h"
#include "tiff_io.h"

namespace rasconv {
using namespace rashost;

namespace {

// One library's start, row, finish and destroy functions as a RowWriter.
template <typename Writer, bool (*WriteRow)(Writer*, const uint8_t*, std::string*),
          bool (*Finish)(Writer*, std::string*), void (*Destroy)(Writer*)>
class LibraryWriter final : public RowWriter {
public:
    explicit LibraryWriter(Writer* writer) : writer_(writer) {}
    // Runs whether or not finish was called or succeeded, so each Destroy function must cope with
    // both states.
    ~LibraryWriter() override { Destroy(writer_); }
    // The writer is owned through a raw pointer: a copy would destroy it twice.
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;
    bool writeRow(const uint8_t* row, std::string* error) override { return WriteRow(writer_, row, error); }
    bool finish(std::string* error) override { return Finish(writer_, error); }

private:
    Writer* writer_;
};

using PngRows = LibraryWriter<PngWriter, writePngRow, finishPng, destroyPng>;
using JpegRows = LibraryWriter<JpegWriter, writeJpegRow, finishJpeg, destroyJpeg>;
using TiffRows = LibraryWriter<TiffWriter, writeTiffRow, finishTiff, destroyTiff>;

template <typename Rows, typename Writer>
std::unique_ptr<RowWriter> wrap(Writer* writer) {
    // Null means the start function failed; it stays null here, so no LibraryWriter ever holds a
    // null writer.
    if (writer == nullptr) return nullptr;
    return std::make_unique<Rows>(writer);
}

}  // namespace

bool writtenThroughLibrary(OutputFormat format) {
    return format == OutputFormat::Png || format == OutputFormat::Jpeg || format == OutputFormat::Tiff;
}

bool outputFormatBuilt(OutputFormat format, std::string* why) {
    const char* missing = nullptr;
    if (format == OutputFormat::Png && !pngSupported()) missing = "PNG support not built (this rasconv was built without libpng)";
    if (format == OutputFormat::Jpeg && !jpegSupported()) missing = "JPEG support not built (this rasconv was built without libjpeg)";
    if (format == OutputFormat::Tiff && !tiffSupported()) missing = "TIFF support not built (this rasconv was built without libtiff)";
    // A format outside these three also ends here, as built, with why left untouched.
    if (missing == nullptr) return true;
    *why = missing;
    return false;
}

std::unique_ptr<RowWriter> startRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                          PixelKind kind, const WriteSettings& settings, std::string* error) {
    switch (format) {
    case OutputFormat::Png: return wrap<PngRows>(startPng(out, width, height, kind, error));
    case OutputFormat::Jpeg: return wrap<JpegRows>(startJpeg(out, width, height, kind, settings.jpegQuality, error));
    case OutputFormat::Tiff: return wrap<TiffRows>(startTiff(out, width, height, kind, error));
    default: break;
    }
    *error = "not a format written through a library";
    return nullptr;
}

std::unique_ptr<RowWriter> startIndexedRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                                 int32_t depth, const PaletteEntry* map, int32_t count,
                                                 std::string* error) {
    switch (format) {
    case OutputFormat::Png: return wrap<PngRows>(startIndexedPng(out, width, height, depth, map, count, error));
    case OutputFormat::Tiff: return wrap<TiffRows>(startIndexedTiff(out, width, height, depth, map, count, error));
    default: break;
    }
    *error = "not a format that holds a colour map";
    return nullptr;
}

std::unique_ptr<RowWriter> startRgbaRowWriter(OutputFormat format, OutputFile* out, int32_t width, int32_t height,
                                              std::string* error) {
    switch (format) {
    case OutputFormat::Png: return wrap<PngRows>(startRgbaPng(out, width, height, error));
    case OutputFormat::Tiff: return wrap<TiffRows>(startRgbaTiff(out, width, height, error));
    default: break;
    }
    *error = "not a format written through a library that holds alpha";
    return nullptr;
}

}  // namespace rasconv
