// The raster format's constants and pure rules, in one place for the filter
// and the host library alike: the header's layout, the row layout, the map of
// three planes, the unpadded-rows rule.  Plain inline functions over plain
// values, nothing else (C++20, the standard library's integer types alone):
// the filter includes it and stays free of dependencies.
#ifndef RAS_RASTER_FORMAT_H
#define RAS_RASTER_FORMAT_H

#include <cstdint>

#include "ras_contract.h"

namespace rasformat {

// The 32-byte header: the magic number, then seven big-endian 32-bit fields
// at these offsets.  Readers take the low 16 bits of each but the length.
inline constexpr uint8_t kMagic[4] = {0x59, 0xA6, 0x6A, 0x95};
inline constexpr int32_t kWidthField = 4;
inline constexpr int32_t kHeightField = 8;
inline constexpr int32_t kDepthField = 12;
inline constexpr int32_t kLengthField = 16;  // pixel-data bytes after header and map
inline constexpr int32_t kTypeField = 20;
inline constexpr int32_t kMapTypeField = 24;
inline constexpr int32_t kMapLengthField = 28;
inline constexpr int32_t kHeaderSize = 32;
inline constexpr int32_t kMaxPaletteEntries = 256;
inline constexpr int32_t kMaxMapLength = 65535;  // a 16-bit field
inline constexpr int32_t kMaxDimension = 65535;  // width and height are 16-bit fields
// The byte-run escape: 0x80 0x00 is one 0x80; 0x80 n v is n + 1 bytes of v.
inline constexpr uint8_t kEscape = 0x80;

inline constexpr int32_t kRasterOld = 0;
inline constexpr int32_t kRasterStandard = 1;
inline constexpr int32_t kRasterByteRun = 2;
inline constexpr int32_t kRasterRgb = 3;
inline constexpr int32_t kRasterTiff = 4;
inline constexpr int32_t kRasterIff = 5;

inline constexpr int32_t kMapNone = 0;
inline constexpr int32_t kMapPlanes = 1;
inline constexpr int32_t kMapRaw = 2;

// Wrapping 32-bit arithmetic: the row rules are defined in it, and a host can
// hand the filter any width.
inline int32_t wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

inline uint32_t bigEndian32(const uint8_t* at) {
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

inline bool hasMagic(const uint8_t* header) {
    return header[0] == kMagic[0] && header[1] == kMagic[1] && header[2] == kMagic[2] && header[3] == kMagic[3];
}

// The low 16 bits of the big-endian 32-bit header field at offset, unsigned.
inline int32_t headerFieldLow16(const uint8_t* header, int32_t offset) {
    return (static_cast<int32_t>(header[offset + 2]) << 8) | header[offset + 3];
}

// The fields a reader takes from a header, each the low 16 bits of its field.
struct HeaderFields {
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t rasterType;
    int32_t mapType;
    int32_t mapLength;
};

// The fields of the kHeaderSize bytes at header.
inline HeaderFields readHeaderFields(const uint8_t* header) {
    return HeaderFields{headerFieldLow16(header, kWidthField),   headerFieldLow16(header, kHeightField),
                        headerFieldLow16(header, kDepthField),   headerFieldLow16(header, kTypeField),
                        headerFieldLow16(header, kMapTypeField), headerFieldLow16(header, kMapLengthField)};
}

// The length field, all 32 bits.
inline uint32_t lengthField(const uint8_t* header) { return bigEndian32(header + kLengthField); }

// Where the pixel data begins: behind the header and a map of three planes;
// the bytes of any other kind of map are read as pixel data.
inline int64_t dataStart(int32_t mapType, int32_t mapLength) {
    return kHeaderSize + (mapType == kMapPlanes && mapLength > 0 ? mapLength : 0);
}

// Bytes of one unpadded row of width pixels, in wrapping 32-bit arithmetic.
// False when the depth has no row layout (anything but 1, 4, 8, 24, 32).
inline bool unpaddedRowSize(int32_t depth, int32_t width, int32_t* rowSize) {
    const int64_t w = width;
    switch (depth) {
    case 1: *rowSize = wrap32(w + 7) / 8; break;
    case 4: *rowSize = wrap32(w + 1) / 2; break;
    case 8: *rowSize = width; break;
    case 24: *rowSize = wrap32(3 * w); break;
    case 32: *rowSize = wrap32(4 * w); break;
    default: return false;
    }
    return true;
}

// The row size rounded up to an even number of bytes.
inline int32_t evenStride(int32_t rowSize) { return wrap32((int64_t{rowSize} + 1) / 2 * 2); }

// Whether a file of standard rows is read without their pad byte: when the
// file holds exactly unpadded rows after dataStart.  The product wraps in 32
// bits, as other readers of these files compute it.  Byte-run data always
// decodes to padded rows.
inline bool readsUnpadded(int32_t rasterType, int64_t fileSize, int64_t dataStart, int32_t rowSize, int32_t height) {
    return rasterType != kRasterByteRun && fileSize == dataStart + wrap32(int64_t{rowSize} * height);
}

// The palette a file's map fields give; returns the entry count (0 to 256).
// map holds the mapLength bytes that follow the header (read only for map
// type 1 with a length above 0; may be null otherwise).
inline int32_t derivePalette(int32_t mapType, int32_t mapLength, int32_t depth, const uint8_t* map,
                             PaletteEntry* entries) {
    if (mapType == kMapPlanes && mapLength > 0) {
        // Planes are n = L / 3 bytes long whatever L is, so a map longer than
        // the table still gives its first 256 entries from the right offsets.
        const int32_t planeLength = mapLength / 3;
        const int32_t count = planeLength < kMaxPaletteEntries ? planeLength : kMaxPaletteEntries;
        for (int32_t i = 0; i < count; ++i) {
            entries[i].red = map[i];
            entries[i].green = map[planeLength + i];
            entries[i].blue = map[2 * planeLength + i];
            entries[i].reserved = 0;
        }
        return count;
    }
    if (mapType == kMapRaw) {
        // A raw map is not interpreted: these fixed entries stand in for it.
        if (depth == 1) {
            entries[0] = PaletteEntry{2, 1, 0, 0};
            entries[1] = PaletteEntry{5, 4, 3, 0};
            return 2;
        }
        if (depth == 8) {
            for (int32_t k = 0; k < 16; ++k) {
                const auto level = static_cast<uint8_t>(17 * k);
                entries[k] = PaletteEntry{level, level, level, 0};
            }
            return 16;
        }
        return 0;
    }
    if (depth == 1) {
        entries[0] = PaletteEntry{255, 255, 255, 0};
        entries[1] = PaletteEntry{0, 0, 0, 0};
        return 2;
    }
    if (depth == 8) {
        for (int32_t k = 0; k < 256; ++k) {
            const auto level = static_cast<uint8_t>(k);
            entries[k] = PaletteEntry{level, level, level, 0};
        }
        return 256;
    }
    return 0;
}

}  // namespace rasformat

#endif  // RAS_RASTER_FORMAT_H
