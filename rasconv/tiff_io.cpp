#include "tiff_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "checked_size.h"
#include "colour_map.h"

namespace rasconv {
using namespace rashost;

// Every TIFF is opened with its own error and warning handlers (libtiff's
// per-file options), so messages are kept as text for the file they concern,
// never printed, and files on other threads do not share them.

namespace {

// Must keep its address while the TIFF is open, since libtiff holds a pointer to it as the
// handler's user data.
struct Messages {
    std::string firstError;
};

int onError(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
    (void)tif;
    (void)module;
    auto* messages = static_cast<Messages*>(user);
    // Only the first message is kept, cut to 511 characters; later ones do not replace it.
    if (messages->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = text;
    }
    return 1;  // handled: libtiff's global handler would print it
}

// Drops the warning; returning 1 keeps libtiff's global handler from printing it.
int onWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args) {
    (void)tif;
    (void)user;
    (void)module;
    (void)format;
    (void)args;
    return 1;
}

// Frees the options on every return path. libtiff takes over the settings when it opens a file, so
// they may go while the TIFF is still open, as happens in startTiff.
struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

// A read position over bytes it does not own; they must stay in place until the TIFF is closed.
struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
    uint64_t at;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0) return 0;
    // A seek may have left the position past the end, where the plain subtraction would wrap. With
    // size 100, a read of 20 at 90 yields 10 bytes, and a read at 120 yields none.
    const uint64_t left = file->at < file->size ? file->size - file->at : 0;
    const uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(count));
    if (n > 0) std::memcpy(buffer, file->data + file->at, static_cast<size_t>(n));
    file->at += n;
    return static_cast<tmsize_t>(n);
}

// The file is opened for reading only, but libtiff still wants a write callback; this one reports
// zero bytes written.
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0;
    // The offset is unsigned, so a step backwards arrives as a huge number and the sum wraps to
    // the right place: size 100 with an offset of 2^64 - 10 from the end gives 90. Positions past
    // the end are accepted, and readMemory then returns nothing.
    file->at = base + offset;
    return file->at;
}

// TIFFClose calls this for reading and writing alike. The bytes or the FILE stay open, and their
// owner releases them.
int closeNothing(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

// The read-only mapping libtiff asks for is the bytes themselves.
int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<uint8_t*>(file->data);
    *size = file->size;
    // Tells libtiff the mapping worked, so it may take data straight from the caller's bytes. The
    // cast above drops const only to fit the signature; the bytes must not be written.
    return 1;
}

// Nothing was allocated for the mapping, so there is nothing to release.
void unmapNothing(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Prefers libtiff's own first message; otherwise is the text used when it reported none.
std::string libraryWords(const Messages& messages, const char* otherwise) {
    return messages.firstError.empty() ? otherwise : messages.firstError;
}

// 8-bit grey or RGB in one plane of strips, or 1-bit black and white: read
// row by row straight into the image.
bool readScanlines(TIFF* tif, uint16_t bits, uint16_t samples, uint16_t photometric, Image* image,
                   const Messages& messages, std::string* error) {
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0) {
        *error = "damaged TIFF file (" + libraryWords(messages, "no row size") + ")";
        return false;
    }
    // Not cleared: libtiff fills it before each row is copied out, and its
    // size was checked against the data before this.
    const std::unique_ptr<uint8_t[]> line(new uint8_t[static_cast<size_t>(lineBytes)]);
    const auto width = static_cast<size_t>(image->width);
    const size_t rowBytes = image->rowBytes();
    image->reserveRows();
    for (int32_t y = 0; y < image->height; ++y) {
        if (TIFFReadScanline(tif, line.get(), static_cast<uint32_t>(y), 0) < 0) {
            *error = "file is truncated or damaged at row " + std::to_string(y) + " of " +
                     std::to_string(image->height) + " (" + libraryWords(messages, "unreadable strip") + ")";
            return false;
        }
        uint8_t* out = image->rowToFill(y);
        if (bits == 1 && samples == 1) {
            // Our bits say 1 for black, as min-is-white does.
            for (size_t i = 0; i < rowBytes; ++i) {
                out[i] = photometric == PHOTOMETRIC_MINISWHITE ? line[i] : static_cast<uint8_t>(~line[i]);
            }
        } else if (bits == 1) {
            // Black and white with alpha: the first bit of each pixel's samples.
            std::memset(out, 0, rowBytes);
            for (size_t x = 0; x < width; ++x) {
                const size_t bit = x * samples;
                const bool set = ((line[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
                if (set == (photometric == PHOTOMETRIC_MINISWHITE)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        } else if (image->channels == 4 && samples == 4) {
            std::memcpy(out, line.get(), 4 * width);
        } else if (image->channels == 4) {
            // Grey and alpha, kept as red, green, blue and alpha.
            for (size_t x = 0; x < width; ++x) {
                const uint8_t v = line[2 * x];
                std::memset(out + 4 * x, photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v, 3);
                out[4 * x + 3] = line[2 * x + 1];
            }
        } else if (image->channels == 1) {
            for (size_t x = 0; x < width; ++x) {
                const uint8_t v = line[x * samples];
                out[x] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(255 - v) : v;
            }
        } else if (samples == 3) {
            std::memcpy(out, line.get(), 3 * width);
        } else {
            for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, line.get() + x * samples, 3);
        }
    }
    return true;
}

// The most a strip or tile of each compression can inflate: a PackBits
// run of 128 bytes takes 2, an LZW code of 9 bits or more stands for at
// most 4096 bytes, deflate makes at most 258 bytes of two one-bit codes.
// The rest (fax, JPEG, zstd, LZMA, WebP, ...) are given a generous 65536.
uint64_t mostInflation(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    default: return 65536;
    }
}

// Whether the strips (or tiles) as far as the file holds them could make
// the rows they claim.  libtiff makes and clears a buffer of a whole strip
// before it reads a byte of it, so a few hundred bytes claiming large
// strips are refused before then.
bool stripsCanHold(TIFF* tif, uint64_t fileSize) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t each = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (count == 0 || each == 0) return false;
    // Strips cover whole rows, the last one perhaps fewer: the rows as
    // stored are the least they can make.
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    uint32_t height = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint64_t rows = saturatingMultiply(saturatingMultiply(TIFFScanlineSize64(tif), height),
                                             planar == PLANARCONFIG_SEPARATE ? samples : 1);
    const uint64_t claimed = std::min(saturatingMultiply(each, count), rows);
    const uint64_t ratio = mostInflation(compression);
    uint64_t held = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t bytes = TIFFGetStrileByteCount(tif, i);
        if (offset < fileSize) held += std::min(bytes, fileSize - offset);
        if (held >= claimed / ratio) return true;
    }
    return false;
}

// A palette image kept as indices, one a byte, and its colour map: an entry
// for every index of the depth, 16 bits a sample (8-bit maps, which some
// writers store, are taken as they are, as libtiff's own reader takes them).
bool readPaletteRows(TIFF* tif, uint16_t bits, Image* image, const Messages& messages, std::string* error) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
        *error = "damaged TIFF file (a palette image without a colour map)";
        return false;
    }
    const size_t entries = size_t{1} << bits;
    bool sixteen = false;
    for (size_t i = 0; i < entries; ++i) sixteen = sixteen || red[i] > 255 || green[i] > 255 || blue[i] > 255;
    const auto sample = [&](uint16_t v) { return static_cast<uint8_t>(sixteen ? (v + 128u) / 257u : v); };
    image->map.clear();
    for (size_t i = 0; i < entries; ++i) {
        image->map.push_back(PaletteEntry{sample(blue[i]), sample(green[i]), sample(red[i]), 0});
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0) {
        *error = "damaged TIFF file (" + libraryWords(messages, "no row size") + ")";
        return false;
    }
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    image->reserveRows();
    for (int32_t y = 0; y < image->height; ++y) {
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) {
            *error = "file is truncated or damaged at row " + std::to_string(y) + " of " +
                     std::to_string(image->height) + " (" + libraryWords(messages, "unreadable strip") + ")";
            return false;
        }
        unpackIndices(line.data(), bits, image->width, image->rowToFill(y));
    }
    image->indexDepth = bits;
    return true;
}

// Anything else libtiff can read, through its RGBA reader, top row first.
bool readRgba(TIFF* tif, Image* image, const Messages& messages, std::string* error) {
    // libtiff writes its reason here and expects room for 1024 characters.
    char why[1024] = "";
    if (TIFFRGBAImageOK(tif, why) == 0) {
        *error = std::string("unsupported TIFF layout (") + why + ")";
        return false;
    }
    const auto width = static_cast<size_t>(image->width);
    const auto height = static_cast<size_t>(image->height);
    // Not cleared first: libtiff writes every pixel of an image it reads,
    // and the memory of the parts a damaged file lacks is never touched.
    const size_t count = width * height;
    // One 32-bit word a pixel, alive until the return and so alongside the image's samples;
    // parseTiff counts both against the byte limit.
    const std::unique_ptr<uint32_t[]> raster(new uint32_t[count]);
    // The last argument stops at the first error, so a damaged file fails here instead of giving a
    // partly filled raster.
    if (TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(width), static_cast<uint32_t>(height), raster.get(),
                                  ORIENTATION_TOPLEFT, 1) == 0) {
        // libtiff's reader says "Sorry, can not handle ..." of layouts it lacks.
        const bool lacking = messages.firstError.rfind("Sorry", 0) == 0;
        *error = std::string(lacking ? "unsupported TIFF layout (" : "file is truncated or damaged (") +
                 libraryWords(messages, "unreadable image data") + ")";
        return false;
    }
    // Sized only after decoding succeeded, so a failed read does not allocate the samples.
    image->samples.resize(image->byteCount());
    uint8_t* out = image->samples.data();
    for (size_t i = 0; i < count; ++i) {
        // The TIFFGet macros pick the channels out of the packed word whatever the machine's byte
        // order. The alpha byte is not copied.
        out[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        out[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        out[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

}  // namespace

bool tiffSupported() { return true; }

bool parseTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    Messages messages;
    OpenOptions options;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, onWarning, &messages);
    // No single block of libtiff's own may pass the byte limit either.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options,
                                        static_cast<tmsize_t>(std::min<uint64_t>(limits.maxBytes, INT64_MAX)));
    MemoryFile file{data, size, 0};
    TiffHandle tif(TIFFClientOpenExt("TIFF", "r", &file, readMemory, refuseWrite, seekMemory, closeNothing,
                                     memorySize, mapMemory, unmapNothing, options.options));
    if (!tif) {
        // TIFF writers put the directory last: a cut file loses it first.
        const bool big = size >= 2 && data[0] == 'M';
        uint64_t first = 0;
        for (size_t i = 0; i < 4 && 4 + i < size; ++i) first |= uint64_t{data[4 + i]} << (big ? 8 * (3 - i) : 8 * i);
        const bool classic = size >= 8 && (big ? data[3] : data[2]) == 42;
        *error = classic && first >= size
                     ? std::string("file is truncated (its TIFF directory would lie past the end)")
                     : "not a readable TIFF file (" + libraryWords(messages, "bad header") + ")";
        return false;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (width == 0 || height == 0) {
        *error = "image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        *error = "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
        return false;
    }
    const bool greyPhotometric = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    // Rows are read as stored only when stored top first; the RGBA reader
    // turns the other orientations upright.
    const bool rows = !TIFFIsTiled(tif.get()) && hasPhotometric && orientation == ORIENTATION_TOPLEFT &&
                      (planar == PLANARCONFIG_CONTIG || samples == 1) &&
                      ((bits == 1 && greyPhotometric) || (bits == 8 && greyPhotometric) ||
                       (bits == 8 && photometric == PHOTOMETRIC_RGB && samples >= 3));
    // A palette image its reader asked to keep, stored so that its rows can
    // be read as they are.
    const bool palette = image->keepMap && !TIFFIsTiled(tif.get()) && hasPhotometric &&
                         photometric == PHOTOMETRIC_PALETTE && samples == 1 && extraCount == 0 &&
                         orientation == ORIENTATION_TOPLEFT && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    // Unassociated alpha asked for and stored beside 8-bit grey or RGB is
    // kept as it is.
    const bool alphaKept = image->keepAlpha && rows && bits == 8 && extraCount == 1 &&
                           extraTypes[0] == EXTRASAMPLE_UNASSALPHA &&
                           ((greyPhotometric && samples == 2) || (photometric == PHOTOMETRIC_RGB && samples == 4));
    const int32_t channels = alphaKept ? 4 : (greyPhotometric && rows) || palette ? 1 : 3;
    const uint64_t pixels = uint64_t{width} * height;
    // Besides the image: a row as stored, for rows read as stored; for the
    // RGBA reader four bytes a pixel and a strip or tile as stored, one for
    // each sample when the samples lie in planes of their own.
    const uint64_t strip = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const uint64_t buffers = rows || palette ? TIFFScanlineSize64(tif.get()) : saturatingMultiply(strip, planes);
    const uint64_t bytes =
        saturatingAdd(pixels * (rows || palette ? static_cast<uint64_t>(channels) : 3 + 4), buffers);
    if (!admitsSize(limits, pixels, bytes)) {
        *error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is over the size limit (see --max-pixels, --max-bytes)";
        return false;
    }
    if (!stripsCanHold(tif.get(), size)) {
        *error = "file is truncated: its " + std::to_string(size) + " bytes cannot hold the data of a " +
                 std::to_string(width) + " x " + std::to_string(height) + " TIFF";
        return false;
    }
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->channels = channels;
    image->packedBits = rows && bits == 1;
    const bool ok = palette ? readPaletteRows(tif.get(), bits, image, messages, error)
                    : rows  ? readScanlines(tif.get(), bits, samples, photometric, image, messages, error)
                            : readRgba(tif.get(), image, messages, error);
    if (!ok) {
        image->dropRows();
        return false;
    }
    if (warnings != nullptr) {
        for (uint16_t i = 0; i < extraCount; ++i) {
            const bool associated = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
            if (alphaKept || (!associated && extraTypes[i] != EXTRASAMPLE_UNASSALPHA)) continue;
            // Rows read as stored keep premultiplied colours premultiplied;
            // libtiff's RGBA reader premultiplies the others.
            warnings->push_back(rows && !associated
                                    ? "its alpha channel was dropped: the colours are kept as stored, not composited"
                                    : "its alpha channel was dropped: the colours are as if composited over black");
            break;
        }
        const tdir_t pages = TIFFNumberOfDirectories(tif.get());
        if (pages > 1) {
            warnings->push_back("it holds " + std::to_string(pages) + " images; only the first was converted");
        }
    }
    return true;
}

// State of one file being written. It lives on the heap at a fixed address because libtiff holds
// pointers to it as the client handle and to its messages.
struct TiffWriter {
    TIFF* tif = nullptr;
    Messages messages;
    OutputFile* out = nullptr;
    std::FILE* file = nullptr;  // out's own file, or a temporary one for standard output
    bool temporary = false;
    // The errno of the first failed write, 0 while none has failed; libtiff itself does not pass
    // the system's cause on.
    int writeError = 0;
    // The next row to write; it moves on only after a successful write.
    uint32_t row = 0;
    int32_t width = 0;
    PixelKind kind = PixelKind::Rgb;
    // Scratch copy of one row, sized once from libtiff's row size.
    std::vector<uint8_t> line;
};

namespace {

tmsize_t writeFile(thandle_t handle, void* buffer, tmsize_t count) {
    auto* w = static_cast<TiffWriter*>(handle);
    // Cleared so that an older error is not mistaken for this write's; EIO stands in when a short
    // write sets none.
    errno = 0;
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), w->file);
    if (written != static_cast<size_t>(count) && w->writeError == 0) w->writeError = errno != 0 ? errno : EIO;
    return static_cast<tmsize_t>(written);
}

tmsize_t readFile(thandle_t handle, void* buffer, tmsize_t count) {
    auto* w = static_cast<TiffWriter*>(handle);
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<size_t>(count), w->file));
}

// Returns the new position, or all bits set when the seek fails, which is how libtiff recognises
// the failure.
toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    auto* w = static_cast<TiffWriter*>(handle);
    if (std::fseek(w->file, static_cast<long>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(std::ftell(w->file));
}

toff_t fileSize(thandle_t handle) {
    auto* w = static_cast<TiffWriter*>(handle);
    // The size is found by going to the end, so the position is saved and put back: libtiff does
    // not expect a size query to move it.
    const long at = std::ftell(w->file);
    std::fseek(w->file, 0, SEEK_END);
    const long end = std::ftell(w->file);
    std::fseek(w->file, at, SEEK_SET);
    return static_cast<toff_t>(end);
}

// Zero means no mapping, so libtiff goes through readFile instead.
int noMapping(thandle_t, void**, toff_t*) { return 0; }

// The system's cause comes first, then libtiff's message, then a plain text.
std::string writeFailure(const TiffWriter* w) {
    if (w->writeError != 0) return "write failed: " + std::string(std::strerror(w->writeError));
    return libraryWords(w->messages, "write failed");
}

}  // namespace

namespace {

// The writer with its file open, no field set yet.
std::unique_ptr<TiffWriter> openTiffWriter(OutputFile* out, int32_t width, PixelKind kind, std::string* error) {
    auto w = std::make_unique<TiffWriter>();
    w->out = out;
    w->width = width;
    w->kind = kind;
    // Written in place only to a file of our own: standard output, a device
    // or a FIFO cannot seek, so those get a temporary file copied at the end.
    w->temporary = out->standardOutput || out->target.kind == OutputKind::Stream;
    w->file = out->file;
    if (w->temporary) {
        TemporaryFile staging;
        if (!createUnnamedFile(std::string(), "rasconv-output.tif", &staging, error)) return nullptr;
        // Named only where the system has no unnamed files; such a name is
        // not needed once the file is open, so it goes at once.
        if (!staging.unnamed) {
            std::FILE* held = staging.file;
            staging.file = nullptr;
            removeTemporaryFile(&staging);
            staging.file = held;
        }
        w->file = staging.file;
    }
    OpenOptions options;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, onError, &w->messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, onWarning, &w->messages);
    w->tif = TIFFClientOpenExt(out->finalPath.c_str(), "w", w.get(), readFile, writeFile, seekFile, closeNothing,
                               fileSize, noMapping, unmapNothing, options.options);
    if (w->tif == nullptr) {
        *error = writeFailure(w.get());
        destroyTiff(w.release());
        return nullptr;
    }
    return w;
}

// The fields every file written here has, and the row buffer; null when
// libtiff cannot lay out the rows.
TiffWriter* finishFields(std::unique_ptr<TiffWriter> w, int32_t height, uint16_t bits, bool predictor,
                         std::string* error) {
    TIFF* tif = w->tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool deflate = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) != 0;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    if (deflate && predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "rasconv");
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0) {
        *error = libraryWords(w->messages, "cannot lay out the TIFF rows");
        destroyTiff(w.release());
        return nullptr;
    }
    w->line.assign(static_cast<size_t>(lineBytes), 0);
    return w.release();
}

}  // namespace

TiffWriter* startTiff(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    std::unique_ptr<TiffWriter> w = openTiffWriter(out, width, kind, error);
    if (w == nullptr) return nullptr;
    TIFF* tif = w->tif;
    const uint16_t samples = kind == PixelKind::Rgb ? 3 : 1;
    const uint16_t bits = kind == PixelKind::Bits ? 1 : 8;
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kind == PixelKind::Rgb    ? PHOTOMETRIC_RGB
                                           : kind == PixelKind::Grey ? PHOTOMETRIC_MINISBLACK
                                                                     : PHOTOMETRIC_MINISWHITE);
    return finishFields(std::move(w), height, bits, bits == 8, error);
}

TiffWriter* startRgbaTiff(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    std::unique_ptr<TiffWriter> w = openTiffWriter(out, width, PixelKind::Rgb, error);
    if (w == nullptr) return nullptr;
    TIFF* tif = w->tif;
    // Straight alpha, as the pad bytes hold it.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{4});
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t{1}, extra);
    return finishFields(std::move(w), height, 8, true, error);
}

TiffWriter* startIndexedTiff(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                             int32_t count, std::string* error) {
    // Only 1-bit rows have bits past their last pixel to clear: as Bits rows.
    std::unique_ptr<TiffWriter> w = openTiffWriter(out, width, depth == 1 ? PixelKind::Bits : PixelKind::Grey, error);
    if (w == nullptr) return nullptr;
    TIFF* tif = w->tif;
    // A TIFF colour map has an entry for every index of the depth, 16 bits a
    // sample: the entries past the file's map are black, as they show here.
    const size_t entries = size_t{1} << depth;
    std::vector<uint16_t> red(entries, 0), green(entries, 0), blue(entries, 0);
    for (size_t i = 0; i < entries && i < static_cast<size_t>(count); ++i) {
        red[i] = static_cast<uint16_t>(map[i].red * 257);
        green[i] = static_cast<uint16_t>(map[i].green * 257);
        blue[i] = static_cast<uint16_t>(map[i].blue * 257);
    }
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
    // The colour map is copied for as many entries as the depth set then has.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    // Indices are no samples to predict from their neighbours.
    return finishFields(std::move(w), height, static_cast<uint16_t>(depth), false, error);
}

bool writeTiffRow(TiffWriter* writer, const uint8_t* row, std::string* error) {
    // The predictor works in the buffer it is given: hand it a copy.
    std::memcpy(writer->line.data(), row, writer->line.size());
    // Bits past a row's last pixel are zero, so equal images make equal files.
    if (writer->kind == PixelKind::Bits && writer->width % 8 != 0) {
        // For width 10 the last byte holds two pixels, and 0xFF << 6 cut to a byte is 0xC0, which
        // keeps just those. The test for whole bytes matters: at width 16 the shift would be 8 and
        // the mask would clear eight real pixels.
        writer->line.back() &= static_cast<uint8_t>(0xFF << (8 - writer->width % 8));
    }
    if (TIFFWriteScanline(writer->tif, writer->line.data(), writer->row, 0) < 0) {
        *error = writeFailure(writer);
        return false;
    }
    ++writer->row;
    return true;
}

bool finishTiff(TiffWriter* writer, std::string* error) {
    const bool flushed = TIFFFlush(writer->tif) != 0 && writer->writeError == 0;
    TIFFClose(writer->tif);
    writer->tif = nullptr;
    if (!flushed) {
        *error = writeFailure(writer);
        return false;
    }
    if (writer->temporary && !writeOutputFrom(writer->out, writer->file)) {
        *error = "write failed";
        return false;
    }
    return true;
}

void destroyTiff(TiffWriter* writer) {
    if (writer == nullptr) return;
    // Reached with an open TIFF when finishTiff was not called. It must come before the fclose,
    // because closing the TIFF may still write to the file.
    if (writer->tif != nullptr) TIFFClose(writer->tif);
    // Only the temporary file is ours to close; the output's own file stays open for its owner.
    if (writer->temporary && writer->file != nullptr) std::fclose(writer->file);
    delete writer;
}

}  // namespace rasconv
