// The functions of png_io.h, jpeg_io.h and tiff_io.h in rasconv itself: each
// loads librasconv_formats.so on first use (from the folders the filter is
// searched in) and calls on into it.  Without the module, every format it
// holds is "not built".
#include <dlfcn.h>

#include <string>

#include "filter_library.h"
#include "format_table.h"
#include "platform.h"

namespace rasconv {
using namespace rashost;

namespace {

// Puts functions with the codec interfaces' own names in front of a table of function pointers
// held by a shared module. Each call goes through table(), whose first use searches the filter
// folders and whose result, found or not, is kept for the life of the process. Support queries,
// parse and start functions cope with a null table; the row and finish functions rely on a writer
// that a start function returned.
constexpr const char* kModuleName = "librasconv_formats.so";
constexpr const char* kMissing = "support not available (librasconv_formats.so was not found beside rasconv)";

// Tries the folders in order and takes the first module that loads and has the entry symbol; null
// when none does.
const FormatTable* loadTable() {
    for (const std::string& folder : filterSearchFolders()) {
        const std::string path = utf8Path(fsPath(folder) / kModuleName);
        // RTLD_NOW resolves the module's functions here, so one whose own libraries are missing
        // fails to load and is passed over, rather than failing in the middle of a conversion.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) continue;
        using Entry = const FormatTable* (*)();
        // The handle is left open on success: the table and the functions it points to live inside
        // the module, and closing it would leave them dangling.
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, kFormatModuleEntry)); entry != nullptr) return entry();
        dlclose(module);
    }
    return nullptr;
}

// Loaded once, by whichever thread asks first; never unloaded.
const FormatTable* table() {
    // Initialising a local static is thread-safe, and a null result is kept too, so a failed
    // search is not repeated.
    static const FormatTable* const loaded = loadTable();
    return loaded;
}

// Gives false so that a parse function can return the call itself; error must not be null.
bool missing(const char* format, std::string* error) {
    *error = std::string(format) + " " + kMissing;
    return false;
}

}  // namespace

bool pngSupported() { return table() != nullptr && table()->pngSupported(); }

// Without the module this is false even for real PNG data.
bool looksLikePng(const uint8_t* data, size_t size) {
    return table() != nullptr && table()->looksLikePng(data, size);
}

bool parsePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings) {
    if (table() == nullptr) return missing("PNG", error);
    return table()->parsePng(data, size, limits, image, error, warnings);
}

PngWriter* startPng(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    // The comma drops the false from missing() and returns a null writer, with error already set.
    if (table() == nullptr) return missing("PNG", error), nullptr;
    return table()->startPng(out, width, height, kind, error);
}

PngWriter* startRgbaPng(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    if (table() == nullptr) return missing("PNG", error), nullptr;
    return table()->startRgbaPng(out, width, height, error);
}

PngWriter* startIndexedPng(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                           int32_t count, std::string* error) {
    if (table() == nullptr) return missing("PNG", error), nullptr;
    return table()->startIndexedPng(out, width, height, depth, map, count, error);
}

// No null check on the table: a writer exists only if startPng found one, and the table never
// changes afterwards.
bool writePngRow(PngWriter* writer, const uint8_t* row, std::string* error) {
    return table()->writePngRow(writer, row, error);
}

bool finishPng(PngWriter* writer, std::string* error) { return table()->finishPng(writer, error); }

// A null writer is accepted, which also covers the case where no module was loaded.
void destroyPng(PngWriter* writer) {
    if (writer != nullptr) table()->destroyPng(writer);
}

bool jpegSupported() { return table() != nullptr && table()->jpegSupported(); }

bool parseJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    if (table() == nullptr) return missing("JPEG", error);
    return table()->parseJpeg(data, size, limits, image, warnings, error);
}

JpegWriter* startJpeg(OutputFile* out, int32_t width, int32_t height, PixelKind kind, int32_t quality,
                      std::string* error) {
    if (table() == nullptr) return missing("JPEG", error), nullptr;
    return table()->startJpeg(out, width, height, kind, quality, error);
}

bool writeJpegRow(JpegWriter* writer, const uint8_t* row, std::string* error) {
    return table()->writeJpegRow(writer, row, error);
}

bool finishJpeg(JpegWriter* writer, std::string* error) { return table()->finishJpeg(writer, error); }

void destroyJpeg(JpegWriter* writer) {
    if (writer != nullptr) table()->destroyJpeg(writer);
}

bool tiffSupported() { return table() != nullptr && table()->tiffSupported(); }

bool parseTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    if (table() == nullptr) return missing("TIFF", error);
    return table()->parseTiff(data, size, limits, image, warnings, error);
}

TiffWriter* startTiff(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    if (table() == nullptr) return missing("TIFF", error), nullptr;
    return table()->startTiff(out, width, height, kind, error);
}

TiffWriter* startRgbaTiff(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    if (table() == nullptr) return missing("TIFF", error), nullptr;
    return table()->startRgbaTiff(out, width, height, error);
}

TiffWriter* startIndexedTiff(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                             int32_t count, std::string* error) {
    if (table() == nullptr) return missing("TIFF", error), nullptr;
    return table()->startIndexedTiff(out, width, height, depth, map, count, error);
}

bool writeTiffRow(TiffWriter* writer, const uint8_t* row, std::string* error) {
    return table()->writeTiffRow(writer, row, error);
}

bool finishTiff(TiffWriter* writer, std::string* error) { return table()->finishTiff(writer, error); }

void destroyTiff(TiffWriter* writer) {
    if (writer != nullptr) table()->destroyTiff(writer);
}

}  // namespace rasconv
