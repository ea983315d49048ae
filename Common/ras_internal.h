// The filter's own routines, reachable by its tests, benchmarks and fuzzers.
// Hosts never see these: the library exports only fltInfo, fltLoad and fltSave.
#ifndef RAS_INTERNAL_H
#define RAS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "ras_contract.h"

namespace ras {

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
inline constexpr uint32_t kOutputBlockSize = 32768;
inline constexpr uint8_t kEscape = 0x80;

inline constexpr int32_t kRasterStandard = 1;
inline constexpr int32_t kRasterByteRun = 2;
inline constexpr int32_t kRasterRgb = 3;
inline constexpr int32_t kRasterTiff = 4;
inline constexpr int32_t kRasterIff = 5;

inline constexpr int32_t kMapNone = 0;
inline constexpr int32_t kMapPlanes = 1;
inline constexpr int32_t kMapRaw = 2;

// ---- Format rules -------------------------------------------------------

// The low 16 bits of the big-endian 32-bit header field at offset, unsigned.
int32_t headerFieldLow16(const uint8_t* header, int32_t offset);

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
HeaderFields readHeaderFields(const uint8_t* header);

// Bytes of one unpadded row of width pixels, in wrapping 32-bit arithmetic.
// False when the depth has no row layout (anything but 1, 4, 8, 24, 32).
bool unpaddedRowSize(int32_t depth, int32_t width, int32_t* rowSize);

// The row size rounded up to an even number of bytes.
int32_t evenStride(int32_t rowSize);

// The palette a file's map fields give; returns the entry count (0 to 256).
// map holds the mapLength bytes that follow the header (read only for map
// type 1 with a length above 0; may be null otherwise).
int32_t derivePalette(int32_t mapType, int32_t mapLength, int32_t depth, const uint8_t* map,
                      PaletteEntry* entries);

struct HeaderValues {
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t rasterType;
    uint32_t length;  // pixel-data bytes that follow the header and map
    int32_t colours;  // map entries for depths up to 8; clamped to 0..256
};

// Writes the 32-byte header and, for depths up to 8, the colour map to out,
// which must hold headerAndMapSize() bytes and be cleared beforehand.  Returns
// that size.
int32_t buildHeader(uint8_t* out, const HeaderValues& values, const PaletteEntry* entries);
int32_t headerAndMapSize(int32_t depth, int32_t colours);
// Stores value big-endian at out[0..3].
void storeBigEndian32(uint8_t* out, uint32_t value);

// ---- Byte-run codec -----------------------------------------------------

// Encodes inputLength bytes of input into output, which must hold twice as
// many; returns the number of bytes written.
uint64_t encodeByteRuns(const uint8_t* input, uint64_t inputLength, uint8_t* output);

// The file bytes a decode or a row copy takes, through the read buffer: a
// refill of the whole buffer happens as soon as its last byte is taken, and
// the part of the buffer a short read did not reach is zero.
struct ByteSource {
    int64_t handle;
    uint8_t* buffer;
    uint32_t size;
    uint32_t position;
};

// Fills the whole buffer from the file and rewinds the position.
void refillByteSource(ByteSource* source);
// Takes count bytes into destination (which may be null to skip them).
void takeBytes(ByteSource* source, uint8_t* destination, uint64_t count);

// Decodes tokens until inputCount bytes have been taken (tested between whole
// tokens), writing at most outputSize bytes; a surplus is dropped.  Returns
// the number of bytes written.
uint64_t decodeByteRuns(ByteSource* source, uint64_t inputCount, uint8_t* output,
                        uint64_t outputSize);

// The run scan of the codec, with a portable twin that gives the same answer:
// how many bytes from the start equal the first.  Needs length >= 1.
size_t runLength(const uint8_t* data, size_t length);
size_t runLengthPortable(const uint8_t* data, size_t length);
// Copying kernels, one for each side of the codec, each with a portable twin
// that returns the same count and writes the same first bytes.  Both return a
// count of input bytes and copy them to out as they scan, never writing at or
// past out + outRoom; what they write past the returned count is scratch for
// the caller to overwrite.  Both accept length 0.
// encodeLiteralStretch, for the encoder: the bytes from the start that it
// writes as they are (bytes other than the escape that do not begin three
// equal bytes; a pair goes through); needs outRoom >= length.
// decodeUpToEscape, for the decoder: the bytes before the first escape (or
// all of them); copies only the first outRoom of them.
size_t encodeLiteralStretch(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom);
size_t encodeLiteralStretchPortable(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom);
size_t decodeUpToEscape(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom);
size_t decodeUpToEscapePortable(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom);

// ---- Loader -------------------------------------------------------------

// The length of an open file, with its position put back.
int32_t measureFileSize(int64_t handle, int64_t* size);

}  // namespace ras

#endif  // RAS_INTERNAL_H
