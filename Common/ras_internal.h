// The filter's own routines, reachable by its tests, benchmarks and fuzzers.
// Hosts never see these: the library exports only fltInfo, fltLoad and fltSave.
#ifndef RAS_INTERNAL_H
#define RAS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "ras_contract.h"
#include "raster_format.h"

namespace ras {

// The format's constants and pure rules live in raster_format.h, shared with
// the host library; the filter's routines use them by these names.
using rasformat::derivePalette;
using rasformat::evenStride;
using rasformat::HeaderFields;
using rasformat::headerFieldLow16;
using rasformat::kDepthField;
using rasformat::kEscape;
using rasformat::kHeaderSize;
using rasformat::kHeightField;
using rasformat::kLengthField;
using rasformat::kMagic;
using rasformat::kMapLengthField;
using rasformat::kMapNone;
using rasformat::kMapPlanes;
using rasformat::kMapRaw;
using rasformat::kMapTypeField;
using rasformat::kMaxMapLength;
using rasformat::kMaxPaletteEntries;
using rasformat::kRasterByteRun;
using rasformat::kRasterIff;
using rasformat::kRasterRgb;
using rasformat::kRasterStandard;
using rasformat::kRasterTiff;
using rasformat::kTypeField;
using rasformat::kWidthField;
using rasformat::readHeaderFields;
using rasformat::unpaddedRowSize;

inline constexpr uint32_t kOutputBlockSize = 32768;

// ---- Format rules -------------------------------------------------------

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
