// The PNG, JPEG and TIFF functions of the Windows build, through the Windows
// Imaging Component (wic_read.h, wic_write.h).
#include <algorithm>
#include <array>
#include <cstring>

#include <wincodec.h>

#include "byte_order.h"
#include "jpeg_io.h"
#include "jpeg_scan.h"
#include "png_io.h"
#include "png_size_check.h"
#include "tiff_io.h"
#include "wic_read.h"
#include "wic_write.h"

namespace rasconv {
using namespace rashost;

// Each format's writer is the shared one under the format's own name.
struct PngWriter {
    WicWriter* wic;
};
struct JpegWriter {
    WicWriter* wic;
};
struct TiffWriter {
    WicWriter* wic;
};

namespace {

template <typename Writer>
Writer* start(const WicWriteSettings& settings, OutputFile* out, int32_t width, int32_t height, PixelKind kind,
              std::string* error) {
    WicWriter* wic = startWic(settings, out, width, height, kind, error);
    return wic != nullptr ? new Writer{wic} : nullptr;
}

template <typename Writer>
void destroy(Writer* writer) {
    if (writer == nullptr) return;
    destroyWic(writer->wic);
    delete writer;
}

uint32_t crc32Of(const uint8_t* data, size_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The IHDR chunk's size against the limits; then the chunks, since Wine's
// decoder reads past a damaged critical chunk and a file that ends after
// its image data and says nothing of either, where libpng refuses the one
// and warns of the other.
bool checkPng(const uint8_t* data, size_t size, const ImageLimits& limits, BeforeDecoding* found,
              std::string* error) {
    if (!checkPngSize(data, size, limits, error)) return false;
    if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return true;  // the decoder refuses it
    found->paletteEntries = storedPaletteEntries(data, size);
    if (found->paletteEntries > 256) {
        *error = "damaged PNG data: its palette has " + std::to_string(found->paletteEntries) +
                 " entries, more than the 256 a PNG may hold";
        return false;
    }
    for (size_t at = 8; at + 12 <= size;) {
        const uint64_t length = big32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > size - at - 12) break;  // cut short: the decoder says what that cost
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && crc32Of(type, 4 + length) != big32(type + 4 + length)) {
            *error = "damaged PNG data: " + std::string(reinterpret_cast<const char*>(type), 4) + ": CRC error";
            return false;
        }
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    found->warnings.push_back("the file ends before its end chunk (IEND); every row was read");
    return true;
}

// As many scans as the Linux build reads (djpeg's -maxscans).
constexpr int kMostJpegScans = 256;

// The frame header against the limits, and the data against what the
// header claims: Wine's decoder pads a JPEG whose data runs out with
// blank rows, and refuses one that lacks only its end marker.
bool checkJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, BeforeDecoding* found,
               std::string* error) {
    const JpegScan scan = scanJpeg(data, size);
    if (!scan.frameFound) return true;  // the decoder refuses it
    const std::string claim = std::to_string(scan.width) + " x " + std::to_string(scan.height);
    if (!withinLimits(scan.width, scan.height, scan.components == 1 ? 1 : 3, 0xFFFF, limits, error)) return false;
    if (!scan.arithmetic && size < scan.minimumBytes) {
        *error = "file is truncated: its " + std::to_string(size) + " bytes cannot hold the data of a " + claim + " JPEG";
        return false;
    }
    if (scan.scans > kMostJpegScans) {
        // Each scan decodes the whole image again.
        *error = "unsupported JPEG (more than " + std::to_string(kMostJpegScans) +
                 " scans: real progressive files have a few, and each one decodes the whole image again)";
        return false;
    }
    if (scan.rowsKnown && scan.rowsWithData < scan.height) {
        *error = "file is truncated: the JPEG data ends at row " + std::to_string(scan.rowsWithData) + " of " +
                 std::to_string(scan.height);
        return false;
    }
    if (scan.rowsKnown && !scan.endMarker) {
        // Every row has its data: what is missing is at most the end marker.
        found->patched.assign(data, data + size);
        found->patched.push_back(0xFF);
        found->patched.push_back(0xD9);
        found->warnings.push_back("the file ends before its end marker (EOI); every row was read");
    }
    return true;
}

// Where the first image's rows start (TIFF's Orientation tag), from the
// first directory: the decoders give the rows as stored.
bool checkTiff(const uint8_t* data, size_t size, const ImageLimits&, BeforeDecoding* found, std::string*) {
    if (size < 8) return true;
    const bool big = data[0] == 'M';
    auto word16 = [&](size_t at) { return big ? big16(data + at) : uint32_t{data[at]} | uint32_t{data[at + 1]} << 8; };
    auto word32 = [&](size_t at) { return big ? big32(data + at) : word16(at) | word16(at + 2) << 16; };
    if (word16(2) != 42) return true;  // BigTIFF and others: as stored
    const size_t directory = word32(4);
    if (directory > size - 2) return true;
    const size_t entries = word16(directory);
    for (size_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= size; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        if (word16(entry) == 274 && word16(entry + 2) == 3) found->orientation = static_cast<int>(word16(entry + 8));
    }
    return true;
}

}  // namespace

bool pngSupported() { return true; }

bool looksLikePng(const uint8_t* data, size_t size) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::equal(signature, signature + 8, data);
}

bool parsePng(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image, std::string* error,
              std::vector<std::string>* warnings) {
    const WicReadRules rules{GUID_ContainerFormatPng, "PNG",
                             0xFFFF, false, false, true, WicReadRules::KeptAlpha::Any, checkPng};
    return readThroughWic(data, size, rules, limits, image, warnings, error);
}

PngWriter* startPng(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    return start<PngWriter>({GUID_ContainerFormatPng, "PNG", 0, false, true}, out, width, height, kind, error);
}
PngWriter* startRgbaPng(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    WicWriter* wic = startRgbaWic({GUID_ContainerFormatPng, "PNG", 0, false, true}, out, width, height, error);
    return wic != nullptr ? new PngWriter{wic} : nullptr;
}
PngWriter* startIndexedPng(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                           int32_t count, std::string* error) {
    WicWriter* wic = startIndexedWic({GUID_ContainerFormatPng, "PNG", 0, false, true}, out, width, height, depth, map, count,
                                     error);
    return wic != nullptr ? new PngWriter{wic} : nullptr;
}
bool writePngRow(PngWriter* writer, const uint8_t* row, std::string* error) {
    return writeWicRow(writer->wic, row, error);
}
bool finishPng(PngWriter* writer, std::string* error) { return finishWic(writer->wic, error); }
void destroyPng(PngWriter* writer) { destroy(writer); }

bool jpegSupported() { return true; }

bool parseJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    const WicReadRules rules{GUID_ContainerFormatJpeg, "JPEG",
                             0xFFFF, false, false, false, WicReadRules::KeptAlpha::None, checkJpeg};
    return readThroughWic(data, size, rules, limits, image, warnings, error);
}

JpegWriter* startJpeg(OutputFile* out, int32_t width, int32_t height, PixelKind kind, int32_t quality,
                      std::string* error) {
    if (kind == PixelKind::Bits) {
        *error = "JPEG takes grey or colour rows";
        return nullptr;
    }
    return start<JpegWriter>({GUID_ContainerFormatJpeg, "JPEG", quality, false, false}, out, width, height, kind, error);
}
bool writeJpegRow(JpegWriter* writer, const uint8_t* row, std::string* error) {
    return writeWicRow(writer->wic, row, error);
}
bool finishJpeg(JpegWriter* writer, std::string* error) { return finishWic(writer->wic, error); }
void destroyJpeg(JpegWriter* writer) { destroy(writer); }

bool tiffSupported() { return true; }

bool parseTiff(const uint8_t* data, size_t size, const ImageLimits& limits, Image* image,
               std::vector<std::string>* warnings, std::string* error) {
    const WicReadRules rules{GUID_ContainerFormatTiff, "TIFF",
                             0x7FFFFFFF, true, true, false, WicReadRules::KeptAlpha::Stored8Bit, checkTiff};
    return readThroughWic(data, size, rules, limits, image, warnings, error);
}

TiffWriter* startTiff(OutputFile* out, int32_t width, int32_t height, PixelKind kind, std::string* error) {
    return start<TiffWriter>({GUID_ContainerFormatTiff, "TIFF", 0, true, false}, out, width, height, kind, error);
}
TiffWriter* startRgbaTiff(OutputFile* out, int32_t width, int32_t height, std::string* error) {
    WicWriter* wic = startRgbaWic({GUID_ContainerFormatTiff, "TIFF", 0, true, false}, out, width, height, error);
    return wic != nullptr ? new TiffWriter{wic} : nullptr;
}
TiffWriter* startIndexedTiff(OutputFile* out, int32_t width, int32_t height, int32_t depth, const PaletteEntry* map,
                             int32_t count, std::string* error) {
    // Wine's TIFF encoder stores the map's 8-bit samples shifted, not
    // scaled, to 16 bits (0xDE becomes 0xDE00, which reads back as 0xDD):
    // the colours themselves keep the pixels exact.
    WicWriter* wic = startIndexedWic({GUID_ContainerFormatTiff, "TIFF", 0, true, false}, out, width, height, depth, map, count,
                                     error);
    return wic != nullptr ? new TiffWriter{wic} : nullptr;
}
bool writeTiffRow(TiffWriter* writer, const uint8_t* row, std::string* error) {
    return writeWicRow(writer->wic, row, error);
}
bool finishTiff(TiffWriter* writer, std::string* error) { return finishWic(writer->wic, error); }
void destroyTiff(TiffWriter* writer) { destroy(writer); }

}  // namespace rasconv
