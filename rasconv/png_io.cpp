#include "png_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

#include <png.h>

#include "png_deflate.h"

#include "byte_order.h"
#include "png_size_check.h"

namespace rasconv {
using namespace rashost;

// libpng reports errors by longjmp: every function here that calls into it
// sets its own jump point and keeps only plain values live across it.

namespace {

struct ErrorText {
    char text[256];
};

void onError(png_structp png, png_const_charp message) {
    auto* error = static_cast<ErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message != nullptr ? message : "PNG error");
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
    (void)png;
    (void)message;
}

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void readFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->size - reader->at < count) png_error(png, "file is truncated");
    std::memcpy(out, reader->data + reader->at, count);
    reader->at += count;
}

}  // namespace

bool pngSupported() { return true; }

bool looksLikePng(const uint8_t* data, size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

namespace {

struct ReadState {
    png_structp png;
    png_infop info;
    ErrorText error;
    MemoryReader reader;
    bool alpha;     // rows come with an alpha sample, dropped after the read
    int passes;     // of interlacing, 1 for none
    uint32_t rowsRead;
    bool rowsDone;  // every row was read: only what follows them failed
    bool keepMap;   // asked for: a palette's indices and map, not its colours
    bool keepAlpha;  // asked for: alpha kept as a fourth channel
    bool indexed;   // rows are indices, one a byte
    int indexBits;  // the bits of an index as stored
};

// The palette of an indexed read, in its order.
void keepPalette(const ReadState& s, Image* image) {
    png_colorp colours = nullptr;
    int count = 0;
    image->map.clear();
    if (png_get_PLTE(s.png, s.info, &colours, &count) != 0) {
        for (int i = 0; i < count; ++i) image->map.push_back(PaletteEntry{colours[i].blue, colours[i].green, colours[i].red, 0});
    }
    image->indexDepth = s.indexBits;
}

// Reads the header; returns 0 on success, else 1 with the error text set.
int readPngHeader(ReadState* s, png_uint_32* width, png_uint_32* height, int* channels) {
    if (setjmp(png_jmpbuf(s->png))) return 1;
    png_set_read_fn(s->png, &s->reader, readFromMemory);
    png_read_info(s->png, s->info);
    // Alpha is read, so that dropping it can be told; opaque alpha is no loss.
    s->alpha = (png_get_color_type(s->png, s->info) & PNG_COLOR_MASK_ALPHA) != 0 ||
               png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
    // A palette kept is read as one index a byte; with transparency it is
    // read as colours, so that dropping the alpha is told as ever.
    s->indexed = s->keepMap && png_get_color_type(s->png, s->info) == PNG_COLOR_TYPE_PALETTE && !s->alpha;
    if (s->indexed) {
        s->indexBits = png_get_bit_depth(s->png, s->info);
        png_set_packing(s->png);
    } else {
        png_set_expand(s->png);
    }
    // Alpha kept comes as red, green, blue and alpha, whatever the type.
    if (s->keepAlpha && s->alpha) png_set_gray_to_rgb(s->png);
    png_set_strip_16(s->png);
    s->passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    *width = png_get_image_width(s->png, s->info);
    *height = png_get_image_height(s->png, s->info);
    *channels = png_get_channels(s->png, s->info);
    return 0;
}

// Rows are made as libpng gives them, so a file whose data ends early has
// used memory only for the rows it held.  Interlaced rows are all made at
// once, each pass touching every part of the image: rows, the pointer to
// each, is the caller's, so that no object of ours lives in this frame
// when libpng jumps out of it.
int readPngRows(ReadState* s, Image* image, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s->png))) return 1;
    if (s->passes > 1) {
        png_read_image(s->png, rows);
    } else {
        for (int32_t y = 0; y < image->height; ++y) {
            png_read_row(s->png, image->rowToFill(y), nullptr);
            s->rowsRead = static_cast<uint32_t>(y) + 1;
        }
    }
    s->rowsDone = true;
    png_read_end(s->png, nullptr);
    return 0;
}

// Drops the alpha sample of each pixel in place, and says what was lost.
void dropAlpha(Image* image, std::vector<std::string>* warnings) {
    const auto colour = static_cast<size_t>(image->channels);
    const size_t pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    uint8_t* samples = image->samples.data();
    uint8_t lowest = 255, highest = 0;
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* from = samples + p * (colour + 1);
        lowest = std::min(lowest, from[colour]);
        highest = std::max(highest, from[colour]);
        std::memmove(samples + p * colour, from, colour);
    }
    image->samples.resize(pixels * colour);
    if (warnings == nullptr || lowest == 255) return;
    warnings->push_back(highest == 0 ? "every pixel is fully transparent: the alpha channel was dropped and the "
                                       "colours stored under it kept, not composited"
                                     : "its alpha channel was dropped: the colours are kept as stored, not composited");
}

}  // namespace

bool parsePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings) {
    if (!checkPngSize(data, size, limits, error)) return false;
    const uint64_t paletteEntries = storedPaletteEntries(data, size);
    if (paletteEntries > 256) {
        *error = "damaged PNG data: its palette has " + std::to_string(paletteEntries) +
                 " entries, more than the 256 a PNG may hold";
        return false;
    }
    ReadState s{};
    s.reader = MemoryReader{data, size, 0};
    s.keepMap = image->keepMap;
    s.keepAlpha = image->keepAlpha;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, onError, onWarning);
    if (s.png == nullptr) {
        *error = "out of memory";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
        png_destroy_read_struct(&s.png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    // A second fence behind checkPngSize: what a raster file can hold, and
    // no ancillary chunk larger than any real one.
    png_set_user_limits(s.png, 0xFFFF, 0xFFFF);
    png_set_chunk_malloc_max(s.png, 8u << 20);
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    bool ok = readPngHeader(&s, &width, &height, &channels) == 0;
    bool ourWords = false, rowsStarted = false;
    // channels counts the alpha sample when there is one.
    const int colour = s.alpha ? channels - 1 : channels;
    if (ok && colour != 1 && colour != 3) {
        std::snprintf(s.error.text, sizeof s.error.text, "unsupported PNG layout (%d channels)", channels);
        ok = false;
        ourWords = true;
    }
    if (ok && !admits(limits, width, height, static_cast<uint64_t>(channels))) {
        std::snprintf(s.error.text, sizeof s.error.text,
                      "image of %u x %u pixels is over the size limit (see --max-pixels, --max-bytes)",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
        ok = false;
        ourWords = true;
    }
    if (ok) {
        rowsStarted = true;
        image->width = static_cast<int32_t>(width);
        image->height = static_cast<int32_t>(height);
        // Rows as libpng gives them, alpha included, until dropAlpha.
        image->channels = channels;
        image->reserveRows();
        std::vector<png_bytep> rows;
        if (s.passes > 1) {
            image->rowToFill(image->height - 1);
            rows.resize(static_cast<size_t>(image->height));
            for (int32_t y = 0; y < image->height; ++y) rows[static_cast<size_t>(y)] = image->rowToFill(y);
        }
        ok = readPngRows(&s, image, rows.data()) == 0;
        image->channels = s.keepAlpha && s.alpha ? channels : colour;
        if (!ok && s.rowsDone) {
            // pngtopnm reads such files too: the image is whole, only the
            // chunks after it are missing or damaged.
            if (warnings != nullptr) {
                warnings->push_back(std::strcmp(s.error.text, "file is truncated") == 0
                                        ? std::string("the file ends before its end chunk (IEND); every row was read")
                                        : std::string("damaged after the last row (") + s.error.text +
                                              "); every row was read");
            }
            ok = true;
        }
        if (ok && s.alpha && !s.keepAlpha) dropAlpha(image, warnings);
        if (ok && s.indexed) keepPalette(s, image);
        if (ok && s.indexed && warnings != nullptr && paletteEntries > image->map.size()) {
            warnings->push_back("its palette has " + std::to_string(paletteEntries) + " entries, more than its " +
                                std::to_string(s.indexBits) + "-bit indices reach: the first " +
                                std::to_string(image->map.size()) + " were kept");
        }
    }
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    if (ok) return true;
    image->dropRows();
    // libpng's words for data that runs out, ours or its own ("Not enough
    // image data": the data chunks end early), say what happened only to
    // someone who knows libpng.
    const bool ranOut = std::strcmp(s.error.text, "file is truncated") == 0 ||
                        std::strcmp(s.error.text, "Not enough image data") == 0;
    if (ourWords) {
        *error = s.error.text;
    } else if (ranOut && s.passes > 1 && rowsStarted) {
        *error = "file is truncated: the PNG data ends before the last of its interlaced rows";
    } else if (ranOut && rowsStarted) {
        *error = "file is truncated: " + std::to_string(s.rowsRead) + " of " + std::to_string(height) + " rows";
    } else if (ranOut) {
        *error = "file is truncated (it ends in the PNG header)";
    } else {
        *error = std::string("damaged PNG data: ") + s.error.text;
    }
    return false;
}

struct PngWriter {
    png_structp png;
    png_infop info;
    ErrorText error;
    OutputFile* out;
    PngDeflate* deflate = nullptr;  // the image data, compressed on every core
    bool invert = false;
    std::vector<uint8_t> inverted;
};

namespace {

void writeToOutput(png_structp png, png_bytep data, size_t count) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (!writeOutput(writer->out, data, count)) png_error(png, "write failed");
}

void flushNothing(png_structp png) { (void)png; }

// Compressed image data from png_deflate.cpp, as IDAT chunks.
bool emitImageData(void* context, const uint8_t* data, size_t size) {
    auto* w = static_cast<PngWriter*>(context);
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_write_chunk(w->png, reinterpret_cast<png_const_bytep>("IDAT"), data, size);
    return true;
}

// The image data is ours to compress (png_deflate.h); libpng writes the
// chunks around it.  Called inside the caller's setjmp.
void startImageData(PngWriter* w, size_t rowBytes, size_t pixelBytes, bool predict) {
    w->deflate = startPngDeflate(rowBytes, pixelBytes, predict, emitImageData, w);
    if (w->deflate == nullptr) png_error(w->png, "out of memory");
    if (w->invert) w->inverted.resize(rowBytes);
}

int writePngHeader(PngWriter* w, png_uint_32 width, png_uint_32 height, PixelKind kind) {
    if (setjmp(png_jmpbuf(w->png))) return 1;
    png_set_write_fn(w->png, w, writeToOutput, flushNothing);
    const int bitDepth = kind == PixelKind::Bits ? 1 : 8;
    const int colourType = kind == PixelKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(w->png, w->info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w->png, w->info);
    // Our bit rows say 1 for black; PNG grey says 1 for white.
    w->invert = kind == PixelKind::Bits;
    const size_t pixelBytes = kind == PixelKind::Rgb ? 3 : 1;
    const size_t rowBytes = kind == PixelKind::Bits ? (width + 7) / 8 : pixelBytes * width;
    startImageData(w, rowBytes, pixelBytes, kind != PixelKind::Bits);
    return 0;
}

int writeRgbaHeader(PngWriter* w, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(w->png))) return 1;
    png_set_write_fn(w->png, w, writeToOutput, flushNothing);
    png_set_IHDR(w->png, w->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w->png, w->info);
    startImageData(w, 4 * static_cast<size_t>(width), 4, true);
    return 0;
}

int writeIndexedHeader(PngWriter* w, png_uint_32 width, png_uint_32 height, int bitDepth, const PaletteEntry* map,
                       int count) {
    if (setjmp(png_jmpbuf(w->png))) return 1;
    png_set_write_fn(w->png, w, writeToOutput, flushNothing);
    png_set_IHDR(w->png, w->info, width, height, bitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < count; ++i) colours[i] = png_color{map[i].red, map[i].green, map[i].blue};
    png_set_PLTE(w->png, w->info, colours, count);
    // Indices past the map are written as the file holds them: readers show
    // them black, as a decode here does.
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    png_set_check_for_invalid_index(w->png, 0);
#endif
    png_write_info(w->png, w->info);
    // Indices predict nothing: no filter.
    startImageData(w, (static_cast<size_t>(width) * static_cast<size_t>(bitDepth) + 7) / 8, 1, false);
    return 0;
}

int writeOneRow(PngWriter* w, const uint8_t* row) {
    if (w->invert) {
        for (size_t i = 0; i < w->inverted.size(); ++i) w->inverted[i] = static_cast<uint8_t>(~row[i]);
        row = w->inverted.data();
    }
    if (pngDeflateRow(w->deflate, row)) return 0;
    if (w->error.text[0] == '\0') std::snprintf(w->error.text, sizeof w->error.text, "out of memory");
    return 1;
}

int writeEnd(PngWriter* w) {
    if (!finishPngDeflate(w->deflate)) {
        if (w->error.text[0] == '\0') std::snprintf(w->error.text, sizeof w->error.text, "out of memory");
        return 1;
    }
    if (setjmp(png_jmpbuf(w->png))) return 1;
    png_write_chunk(w->png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return 0;
}

}  // namespace

namespace {

// A writer whose header writeHeader (one of the write...Header above, 0 on
// success) puts on out; null with error set when that or libpng's own
// structures fail.
template <typename WriteHeader>
PngWriter* startWriter(OutputFile* out, std::string* error, WriteHeader writeHeader) {
    auto* w = new PngWriter{};
    w->out = out;
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w->error, onError, onWarning);
    if (w->png != nullptr) w->info = png_create_info_struct(w->png);
    if (w->png == nullptr || w->info == nullptr) {
        *error = "out of memory";
        destroyPng(w);
        return nullptr;
    }
    if (writeHeader(w) != 0) {
        *error = w->error.text;
        destroyPng(w);
        return nullptr;
    }
    return w;
}

}  // namespace

PngWriter* startPng(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    return startWriter(out, error, [&](PngWriter* w) {
        return writePngHeader(w, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), kind);
    });
}

PngWriter* startRgbaPng(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    return startWriter(out, error, [&](PngWriter* w) {
        return writeRgbaHeader(w, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height));
    });
}

PngWriter* startIndexedPng(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                           int32_t count, std::string* error) {
    return startWriter(out, error, [&](PngWriter* w) {
        return writeIndexedHeader(w, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, map,
                                  std::clamp(count, 1, 256));
    });
}

bool writePngRow(PngWriter* writer, const uint8_t* row, std::string* error) {
    if (writeOneRow(writer, row) == 0) return true;
    *error = writer->error.text;
    return false;
}

bool finishPng(PngWriter* writer, std::string* error) {
    if (writeEnd(writer) == 0) return true;
    *error = writer->error.text;
    return false;
}

void destroyPng(PngWriter* writer) {
    if (writer == nullptr) return;
    destroyPngDeflate(writer->deflate);
    if (writer->png != nullptr) png_destroy_write_struct(&writer->png, writer->info != nullptr ? &writer->info : nullptr);
    delete writer;
}

}  // namespace rasconv
