// The Sun raster filter: format rules, byte-run codec, probe, loader, saver.
//
// Every file and memory service goes through the host's core library, and the
// order and number of those calls are part of what hosts observe: open, seek,
// read, write, alloc, free and fill are called exactly where a host expects
// them.  Work a host cannot observe (scanning, copying rows out of our own
// buffers) uses the standard library.
#include <algorithm>
#include <bit>
#include <cstring>

#include "orlancore.h"
#include "ras_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ras {
namespace {

constexpr char16_t kSourceFile[] = u"Common\\ras";

uint8_t* allocBlock(uint64_t count, uint64_t size, int32_t line) {
    return static_cast<uint8_t*>(coreAlloc(count, size, line, kSourceFile));
}

void freeBlock(void* block, int32_t line) { coreFree(block, line, kSourceFile); }

using rasformat::wrap32;

// An int32 size as an allocation size; a negative one becomes a size no
// allocator can grant, so it is refused rather than wrapped to something small.
uint64_t allocSize(int64_t value) { return value < 0 ? UINT64_MAX : static_cast<uint64_t>(value); }

}  // namespace

// ======================================================================
// Format rules
// ======================================================================

void storeBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

namespace {
int32_t clampColours(int32_t depth, int32_t colours) {
    if (depth > 8) return 0;
    return std::clamp(colours, 0, kMaxPaletteEntries);
}
}  // namespace

int32_t headerAndMapSize(int32_t depth, int32_t colours) {
    return kHeaderSize + 3 * clampColours(depth, colours);
}

int32_t buildHeader(uint8_t* out, const HeaderValues& values, const PaletteEntry* entries) {
    const int32_t colours = clampColours(values.depth, values.colours);
    std::memcpy(out, kMagic, sizeof kMagic);
    // Width, height and depth keep their low 16 bits; the high bytes stay zero.
    storeBigEndian32(out + kWidthField, static_cast<uint16_t>(values.width));
    storeBigEndian32(out + kHeightField, static_cast<uint16_t>(values.height));
    storeBigEndian32(out + kDepthField, static_cast<uint16_t>(values.depth));
    storeBigEndian32(out + kLengthField, values.length);
    // The raster type and map type are below 256: only their last byte is set.
    out[kTypeField + 3] = static_cast<uint8_t>(values.rasterType);
    // No colours means no map: map type 0 is what every reader takes as such.
    if (colours > 0) {
        out[kMapTypeField + 3] = kMapPlanes;
        storeBigEndian32(out + kMapLengthField, static_cast<uint32_t>(3 * colours));
        uint8_t* red = out + kHeaderSize;
        uint8_t* green = red + colours;
        uint8_t* blue = green + colours;
        for (int32_t i = 0; i < colours; ++i) {
            red[i] = entries[i].red;
            green[i] = entries[i].green;
            blue[i] = entries[i].blue;
        }
    }
    return kHeaderSize + 3 * colours;
}

// ======================================================================
// Byte-run codec
// ======================================================================

// The scanning and copying kernels.  The portable twins read eight bytes at a
// time; the SSE2 versions sixteen.  Both find the same first position: the lowest
// matching byte of a word or vector is exact even where the word trick reports
// false matches above it.

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// High bit set in every zero byte of v (and possibly in bytes above the first).
uint64_t zeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// High bit set in exactly the zero bytes of v: no borrow crosses a byte, so
// two such masks can be combined with AND.
uint64_t exactZeroBytes(uint64_t v) {
    constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((v & kLows) + kLows) | v) & kHighs;
}

size_t firstMarkedByte(uint64_t marks) { return static_cast<size_t>(std::countr_zero(marks)) / 8; }

}  // namespace

size_t runLengthPortable(const uint8_t* data, size_t length) {
    const uint64_t pattern = kOnes * data[0];
    size_t i = 1;
    while (i + 8 <= length) {
        const uint64_t differ = load64(data + i) ^ pattern;
        if (differ != 0) return i + static_cast<size_t>(std::countr_zero(differ)) / 8;
        i += 8;
    }
    while (i < length && data[i] == data[0]) ++i;
    return i;
}

size_t encodeLiteralStretchPortable(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    // A byte stops the span when it is the escape or the first of three equal
    // bytes; pairs go through, since the encoder writes them as they are.
    // Each word is stored whole before it is looked at; the bytes past the
    // stop are the caller's to overwrite.
    size_t i = 0;
    while (i + 10 <= length && i + 8 <= outRoom) {
        const uint64_t here = load64(data + i);
        store64(out + i, here);
        const uint64_t next = load64(data + i + 1);
        const uint64_t after = load64(data + i + 2);
        const uint64_t marks =
            exactZeroBytes(here ^ kHighs) | (exactZeroBytes(here ^ next) & exactZeroBytes(next ^ after));
        if (marks != 0) return i + firstMarkedByte(marks);
        i += 8;
    }
    for (; i < length; ++i) {
        if (data[i] == kEscape) return i;
        if (i + 2 < length && data[i] == data[i + 1] && data[i] == data[i + 2]) return i;
        if (i < outRoom) out[i] = data[i];
    }
    return length;
}

size_t decodeUpToEscapePortable(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    size_t i = 0;
    while (i + 8 <= length && i + 8 <= outRoom) {
        const uint64_t word = load64(data + i);
        store64(out + i, word);
        const uint64_t marks = zeroBytes(word ^ kHighs);
        if (marks != 0) return i + firstMarkedByte(marks);
        i += 8;
    }
    for (; i < length && data[i] != kEscape; ++i) {
        if (i < outRoom) out[i] = data[i];
    }
    return i;
}

#if defined(__SSE2__)

size_t runLength(const uint8_t* data, size_t length) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(data[0]));
    size_t i = 1;
    // Most runs in photographs are a few bytes long: one vector settles them
    // before the wide loop is set up.
    if (i + 16 <= length) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern));
        if (same != 0xFFFF) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(~same)));
        i += 16;
    }
    // Four vectors a step: long runs are the case that has to go at memory speed.
    while (i + 64 <= length) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(p), pattern);
        const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), pattern);
        const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(p + 2), pattern);
        const __m128i d = _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), pattern);
        const __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
        if (_mm_movemask_epi8(all) != 0xFFFF) break;
        i += 64;
    }
    while (i + 16 <= length) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern));
        if (same != 0xFFFF) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(~same)));
        i += 16;
    }
    while (i < length && data[i] == data[0]) ++i;
    return i;
}

namespace {

// Stores the 16 bytes at data + i to out + i and marks, one bit a byte, those
// that stop a literal stretch.
unsigned literalStretchStops(const uint8_t* data, size_t i, uint8_t* out) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), here);
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    const __m128i triple = _mm_and_si128(_mm_cmpeq_epi8(here, next), _mm_cmpeq_epi8(next, after));
    const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscape));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(triple, _mm_cmpeq_epi8(here, escape))));
}

// The same for the bytes that stop the decoder's copy: escapes.
unsigned escapeStops(const uint8_t* data, size_t i, uint8_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscape));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, escape)));
}

size_t firstStop(unsigned marks) { return static_cast<size_t>(std::countr_zero(marks)); }

}  // namespace

// Two vectors a step while there is room, as one 32-bit mask: the stretches
// between stops in photographs run to hundreds of bytes.
size_t encodeLiteralStretch(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    size_t i = 0;
    while (i + 18 <= length && i + 16 <= outRoom) {
        const unsigned marks = literalStretchStops(data, i, out);
        if (marks != 0) return i + firstStop(marks);
        i += 16;
    }
    return i + encodeLiteralStretchPortable(data + i, length - i, out + i, outRoom > i ? outRoom - i : 0);
}

size_t decodeUpToEscape(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    size_t i = 0;
    while (i + 16 <= length && i + 16 <= outRoom) {
        const unsigned marks = escapeStops(data, i, out);
        if (marks != 0) return i + firstStop(marks);
        i += 16;
    }
    return i + decodeUpToEscapePortable(data + i, length - i, out + i, outRoom > i ? outRoom - i : 0);
}

#else

size_t runLength(const uint8_t* data, size_t length) { return runLengthPortable(data, length); }
size_t encodeLiteralStretch(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    return encodeLiteralStretchPortable(data, length, out, outRoom);
}
size_t decodeUpToEscape(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom) {
    return decodeUpToEscapePortable(data, length, out, outRoom);
}

#endif

namespace {

uint8_t* emitSingle(uint8_t* out, uint8_t value) {
    if (value == kEscape) {
        *out++ = kEscape;
        *out++ = 0x00;
    } else {
        *out++ = value;
    }
    return out;
}

uint8_t* emitRunToken(uint8_t* out, uint8_t value, uint32_t count) {
    out[0] = kEscape;
    out[1] = static_cast<uint8_t>(count - 1);
    out[2] = value;
    return out + 3;
}

// One run of count >= 1 bytes of value.  A pair in the middle of the data
// stays two literals (cheaper than a token); a pair that ends the data is a
// token.
uint8_t* emitRun(uint8_t* out, uint8_t value, uint64_t count, bool endsData) {
    if (count == 1) return emitSingle(out, value);
    if (count == 2 && !endsData) {
        if (value == kEscape) return emitRunToken(out, value, 2);
        *out++ = value;
        *out++ = value;
        return out;
    }
    for (uint64_t q = (count - 1) / 256; q > 0; --q) out = emitRunToken(out, value, 256);
    const auto rest = static_cast<uint32_t>(count - 256 * ((count - 1) / 256));
    return rest >= 2 ? emitRunToken(out, value, rest) : emitSingle(out, value);
}

}  // namespace

uint64_t encodeByteRuns(const uint8_t* input, uint64_t inputLength, uint8_t* output) {
    const auto length = static_cast<size_t>(inputLength);
    // Every token stands for its bytes in at most twice as many, so the output
    // never catches up with the end of its area while input is left.
    uint8_t* const outputEnd = output + 2 * length;
    uint8_t* out = output;
    size_t i = 0;
    while (i < length) {
        // Bytes other than the escape, alone or in pairs, are written as they
        // are.  A pair that ends the data is a token instead, written over
        // the copy.
        size_t literals =
            encodeLiteralStretch(input + i, length - i, out, static_cast<size_t>(outputEnd - out));
        if (i + literals == length && literals >= 2 && input[length - 1] == input[length - 2]) literals -= 2;
        out += literals;
        i += literals;
        if (i == length) break;
        // What stops a literal stretch is an escape (a run of any length),
        // three or more equal bytes, or the final pair, so a run of up to 256
        // here is one token 0x80 (run - 1) value; for a lone escape its first
        // two bytes are the token 0x80 0x00, and the third is overwritten
        // next.  A lone escape is the commonest stop in photographs: settle it
        // without scanning.
        const size_t run = i + 1 < length && input[i + 1] != input[i] ? 1 : runLength(input + i, length - i);
        if (run <= 256 && outputEnd - out >= 3) {
            out[0] = kEscape;
            out[1] = static_cast<uint8_t>(run - 1);
            out[2] = input[i];
            out += run > 1 ? 3 : 2;
        } else {
            out = emitRun(out, input[i], run, i + run == length);
        }
        i += run;
    }
    return static_cast<uint64_t>(out - output);
}

void refillByteSource(ByteSource* source) {
    const uint32_t got = coreRead(source->handle, source->buffer, source->size);
    // Past the end of the file the buffer reads as zero, never as stale bytes.
    if (got < source->size) std::memset(source->buffer + got, 0, source->size - got);
    source->position = 0;
}

namespace {

uint8_t takeByte(ByteSource* source) {
    const uint8_t value = source->buffer[source->position++];
    if (source->position == source->size) refillByteSource(source);
    return value;
}

// Decodes the tokens that start within the first `starts` bytes of in, each of
// which ends before the buffer's last byte: none of them can call for a
// refill, so they are taken straight from the buffer with no per-byte
// bookkeeping.  Returns the bytes taken; a token that starts inside the window
// may end up to two bytes past it.
uint64_t decodeInBuffer(const uint8_t* in, uint64_t starts, uint8_t* output, uint64_t outputSize,
                        uint64_t* written) {
    const uint8_t* p = in;
    const uint8_t* const stop = in + starts;
    uint8_t* out = output + *written;
    uint8_t* const outEnd = output + outputSize;
    while (p < stop) {
        if (*p != kEscape) {
            const auto room = static_cast<size_t>(outEnd - out);
            const size_t literals = decodeUpToEscape(p, static_cast<size_t>(stop - p), out, room);
            out += std::min(literals, room);
            p += literals;
            continue;
        }
        const uint8_t count = p[1];
        if (count == 0) {
            if (out < outEnd) *out++ = kEscape;
            p += 2;
            continue;
        }
        const uint64_t fill = std::min<uint64_t>(uint64_t{count} + 1, static_cast<uint64_t>(outEnd - out));
        if (fill > 0) {
            coreFill(out, p[2], fill);
            out += fill;
        }
        p += 3;
    }
    *written = static_cast<uint64_t>(out - output);
    return static_cast<uint64_t>(p - in);
}

}  // namespace

void takeBytes(ByteSource* source, uint8_t* destination, uint64_t count) {
    while (count > 0) {
        const uint64_t run = std::min<uint64_t>(count, source->size - source->position);
        if (destination != nullptr) {
            std::memcpy(destination, source->buffer + source->position, run);
            destination += run;
        }
        source->position += static_cast<uint32_t>(run);
        count -= run;
        if (source->position == source->size) refillByteSource(source);
    }
}

uint64_t decodeByteRuns(ByteSource* source, uint64_t inputCount, uint8_t* output,
                        uint64_t outputSize) {
    uint64_t consumed = 0;
    uint64_t written = 0;
    while (consumed < inputCount) {
        // Most of the stream lies well inside the buffer: tokens that start
        // more than three bytes before its end are decoded in bulk.  What is
        // left near the end, where a token may straddle a refill, goes one
        // stretch or token at a time through the byte source below.
        const uint64_t left = source->size - source->position;
        if (left > 3) {
            const uint64_t starts = std::min<uint64_t>(left - 3, inputCount - consumed);
            const uint64_t taken =
                decodeInBuffer(source->buffer + source->position, starts, output, outputSize, &written);
            source->position += static_cast<uint32_t>(taken);
            consumed += taken;
            if (consumed >= inputCount) break;
        }
        // A stretch of literal bytes is a run of one-byte tokens: find the next
        // escape within the buffer and the input count, and copy up to it.
        const uint8_t* here = source->buffer + source->position;
        const uint64_t window =
            std::min<uint64_t>(source->size - source->position, inputCount - consumed);
        const void* escape = std::memchr(here, kEscape, window);
        const uint64_t literals =
            escape != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(escape) - here)
                              : window;
        if (literals > 0) {
            const uint64_t kept = std::min(literals, outputSize - written);
            takeBytes(source, kept > 0 ? output + written : nullptr, kept);
            takeBytes(source, nullptr, literals - kept);
            written += kept;
            consumed += literals;
            continue;
        }
        takeByte(source);
        const uint8_t count = takeByte(source);
        if (count == 0) {
            consumed += 2;
            if (written < outputSize) output[written++] = kEscape;
            continue;
        }
        const uint8_t value = takeByte(source);
        consumed += 3;
        const uint64_t fill = std::min<uint64_t>(uint64_t{count} + 1, outputSize - written);
        if (fill > 0) {
            coreFill(output + written, value, fill);
            written += fill;
        }
    }
    return written;
}

// ======================================================================
// Probe
// ======================================================================

namespace {

void storeName(char16_t* field, const char16_t* name) {
    size_t i = 0;
    do {
        field[i] = name[i];
    } while (name[i++] != u'\0');
}

const char16_t* compressionName(int32_t rasterType) {
    switch (rasterType) {
    case kRasterByteRun: return u"Run Length";
    case kRasterTiff: return u"Embedded TIFF";
    case kRasterIff: return u"Embedded IFF";
    default: return u"None";
    }
}

}  // namespace

}  // namespace ras

using namespace ras;

extern "C" int32_t fltInfo(InfoRequest* request) {
    if (request == nullptr || request->fileInfo == nullptr) return ERR_NULL_REQUEST;
    const int64_t handle = request->fileHandle;
    // Not examined: what the read brings is judged by its count and the magic.
    coreSeek(handle, 0, CORE_SEEK_START);
    // Thirty bytes, not the whole header: hosts see the count asked for, and
    // take a file of 30 bytes that starts with the magic for a raster file.
    constexpr uint32_t kProbeBytes = 30;
    uint8_t header[kHeaderSize] = {};
    if (coreRead(handle, header, kProbeBytes) != kProbeBytes) return ERR_READ;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return ERR_FORMAT;
    const HeaderFields fields = readHeaderFields(header);

    FileInfo* info = request->fileInfo;
    info->width = fields.width;
    info->height = fields.height;
    info->bitsPerPixel = fields.depth;
    info->formatCode = fields.rasterType == kRasterByteRun ? FORMAT_RAS_RLE : FORMAT_RAS;
    // A row in whole 32-bit words fits 32 unsigned bits for any 16-bit depth
    // and width; the whole image may not.
    const uint32_t wordAlignedRowBytes = (static_cast<uint32_t>(info->bitsPerPixel) *
                                              static_cast<uint32_t>(info->width) + 31) / 32 * 4;
    info->imageSize = static_cast<int64_t>(wordAlignedRowBytes) * info->height;
    storeName(info->compressionName, compressionName(fields.rasterType));
    info->deepColour = info->bitsPerPixel > 8 ? 1 : 0;
    return RESULT_OK;
}

// ======================================================================
// Loader
// ======================================================================

int32_t ras::measureFileSize(int64_t handle, int64_t* size) {
    // Some back ends report a size they cannot express as exactly this value;
    // the position after the last byte tells the truth.
    constexpr int64_t kSaturatedSize = 0x7FFFFFFF;
    const int64_t start = coreSeek(handle, 0, CORE_SEEK_CURRENT);
    int64_t end = coreSeek(handle, 0, CORE_SEEK_END);
    if (end == kSaturatedSize) {
        uint8_t scratch;
        if (coreSeek(handle, -1, CORE_SEEK_CURRENT) == 0 || coreRead(handle, &scratch, 1) != 1) {
            *size = 0;
            return ERR_READ;
        }
        end = coreSeek(handle, 0, CORE_SEEK_CURRENT);
        if (end == kSaturatedSize) end = 0;
    }
    // A seek that failed (-1) measures nothing either.
    if (end <= 0) {
        *size = 0;
        return ERR_READ;
    }
    coreSeek(handle, start, CORE_SEEK_START);
    *size = end;
    return RESULT_OK;
}

namespace {

bool isBitmapDepth(int32_t depth) {
    switch (depth) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

int32_t rowFlags(int32_t row, int32_t bitmapHeight) {
    int32_t flags = ROW_FLAGS_BASE;
    if (row == 0) flags |= ROW_FLAG_FIRST;
    if (static_cast<int64_t>(row) == static_cast<int64_t>(bitmapHeight) - 1) flags |= ROW_FLAG_LAST;
    return flags;
}

// The file and the blocks a load holds once the file is open.
struct LoadHold {
    int64_t handle;
    uint8_t* readBuffer;
    uint8_t* decoded;
    uint8_t* row;
};

// The one way out of a load that opened its file, in the order hosts observe:
// until the row buffer is granted the file is closed first, after that last;
// the blocks go decode area, row buffer, read buffer.
int32_t releaseLoad(const LoadHold& hold, int32_t result) {
    const bool rowsReached = hold.row != nullptr;
    if (!rowsReached) coreClose(hold.handle);
    if (hold.decoded != nullptr) freeBlock(hold.decoded, __LINE__);
    if (hold.row != nullptr) freeBlock(hold.row, __LINE__);
    if (hold.readBuffer != nullptr) freeBlock(hold.readBuffer, __LINE__);
    if (rowsReached) coreClose(hold.handle);
    return result;
}

// The bytes one row takes in the file, into *stride.  Byte-run data decodes to
// rows of even length; any other file that holds exactly unpadded rows after
// dataStart is read as such, and with rows padded to even otherwise.
int32_t chooseStride(int64_t handle, int32_t rasterType, int32_t rowSize, int32_t height,
                     int32_t* stride) {
    *stride = evenStride(rowSize);
    if (rasterType == kRasterByteRun) return RESULT_OK;
    const int64_t dataStart = coreSeek(handle, 0, CORE_SEEK_CURRENT);
    // Measured again, and the position set again although the measurement
    // puts it back: hosts see these calls and expect them here.
    int64_t size = 0;
    if (const int32_t measured = measureFileSize(handle, &size); measured != RESULT_OK) return measured;
    coreSeek(handle, dataStart, CORE_SEEK_START);
    if (rasformat::readsUnpadded(rasterType, size, dataStart, rowSize, height)) *stride = rowSize;
    return RESULT_OK;
}

// Everything of a load after the file is open; what it is granted goes into
// hold, which the caller releases.
int32_t loadOpenFile(const LoadRequest* request, int32_t bitmapHeight, LoadHold* hold) {
    BitmapDesc* bitmap = request->bitmap;
    const FileInfo* info = request->fileInfo;
    const int64_t handle = hold->handle;

    int64_t fileSize = 0;
    if (const int32_t measured = measureFileSize(handle, &fileSize); measured != RESULT_OK) return measured;

    // Width, height and depth come from the FileInfo: only the low halves of
    // the type and map fields are read, from the first of them on.
    constexpr int32_t kFirstRead = kTypeField + 2;
    uint8_t header[kHeaderSize] = {};
    // Not examined: the file has just been measured, so it can be positioned,
    // and a file too short for the fields reads short below.
    coreSeek(handle, kFirstRead, CORE_SEEK_START);
    constexpr uint32_t kFieldBytes = kHeaderSize - kFirstRead;
    if (coreRead(handle, header + kFirstRead, kFieldBytes) != kFieldBytes) return ERR_READ;
    const HeaderFields fields = readHeaderFields(header);

    // The whole map is read in one go, however long its field says it is, so
    // that the pixel data starts right behind it.  On the stack rather than
    // in a block: a load asks the core for three blocks at most, and this
    // holds the longest map a 16-bit field can give.
    uint8_t map[kMaxMapLength];
    const bool mapInFile = fields.mapType == kMapPlanes && fields.mapLength > 0;
    if (mapInFile && coreRead(handle, map, static_cast<uint32_t>(fields.mapLength)) !=
                         static_cast<uint32_t>(fields.mapLength)) {
        return ERR_READ;
    }
    PaletteEntry palette[kMaxPaletteEntries];
    const int32_t paletteCount = derivePalette(fields.mapType, fields.mapLength, info->bitsPerPixel,
                                               mapInFile ? map : nullptr, palette);

    int32_t rowSize = 0;
    if (!unpaddedRowSize(info->bitsPerPixel, info->width, &rowSize)) return ERR_FORMAT;
    int32_t stride = 0;
    if (const int32_t chosen = chooseStride(handle, fields.rasterType, rowSize, info->height, &stride);
        chosen != RESULT_OK) {
        return chosen;
    }

    if (paletteCount > 0) {
        bitmap->coloursUsed = paletteCount;
        coreSetPalette(bitmap, palette, paletteCount);
    }
    bitmap->rowOrder = ROWS_TOP_DOWN;
    bitmap->colourOrder = fields.rasterType == kRasterRgb ? ORDER_RGB : ORDER_BGR;

    const auto bufferSize = static_cast<uint32_t>(request->readBufferSize);
    hold->readBuffer = allocBlock(1, bufferSize, __LINE__);
    if (hold->readBuffer == nullptr) return ERR_NO_MEMORY;

    const int64_t dataOffset = coreSeek(handle, 0, CORE_SEEK_CURRENT);
    ByteSource source{handle, hold->readBuffer, bufferSize, 0};
    refillByteSource(&source);

    uint64_t decodedSize = 0;
    if (fields.rasterType == kRasterByteRun) {
        // Room for the bitmap's rows and one more; a negative height has none.
        const int64_t areaRows = std::max<int64_t>(int64_t{bitmapHeight} + 1, 0);
        hold->decoded = allocBlock(static_cast<uint64_t>(areaRows), allocSize(stride), __LINE__);
        if (hold->decoded == nullptr) return ERR_NO_MEMORY;
        decodedSize = static_cast<uint64_t>(areaRows) * static_cast<uint64_t>(stride);
        // Counted in 64 bits, so encoded data of 4 GiB and more loses nothing.
        const uint64_t inputCount =
            fileSize > dataOffset ? static_cast<uint64_t>(fileSize - dataOffset) : 0;
        const uint64_t written = decodeByteRuns(&source, inputCount, hold->decoded, decodedSize);
        // Rows the stream did not reach are zero, not heap contents.
        std::memset(hold->decoded + written, 0, decodedSize - written);
    }

    uint8_t* row = allocBlock(1, allocSize(stride), __LINE__);
    if (row == nullptr) return ERR_NO_MEMORY;
    hold->row = row;

    uint64_t decodePosition = 0;
    const auto rowBytes = static_cast<uint64_t>(stride);
    for (int32_t r = 0; r < info->height; ++r) {
        if (hold->decoded != nullptr) {
            // Rows past the decode area (a FileInfo taller than the bitmap) are zero.
            const uint64_t inArea =
                decodePosition < decodedSize ? std::min(rowBytes, decodedSize - decodePosition) : 0;
            std::memcpy(row, hold->decoded + decodePosition, inArea);
            std::memset(row + inArea, 0, rowBytes - inArea);
            decodePosition += rowBytes;
        } else {
            takeBytes(&source, row, rowBytes);
        }
        // The height is read from the bitmap again for every row: the sink is
        // the host's, and may change the bitmap it is filling.
        const int32_t sunk = request->rowSink(request->fileInfo, bitmap, row, rowFlags(r, bitmap->height), r,
                                              1, request->userValue);
        if (sunk != RESULT_OK) return sunk;
    }
    return RESULT_OK;
}

}  // namespace

extern "C" int32_t fltLoad(LoadRequest* request) {
    if (request == nullptr) return ERR_NULL_REQUEST;
    // Fields no load can do without are refused before anything is touched.
    if (request->bitmap == nullptr || request->rowSink == nullptr ||
        request->readBufferSize <= 0) {
        return ERR_NULL_REQUEST;
    }
    // The height as the load begins sizes the decode area.
    const int32_t bitmapHeight = request->bitmap->height;
    if (!isBitmapDepth(request->bitmap->bitsPerPixel)) return ERR_DEPTH;
    const FileInfo* info = request->fileInfo;
    if (info == nullptr || (info->formatCode != FORMAT_RAS && info->formatCode != FORMAT_RAS_RLE)) {
        return ERR_FORMAT;
    }

    const int64_t handle = coreOpen(request->fileName, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) return ERR_OPEN;
    LoadHold hold{handle, nullptr, nullptr, nullptr};
    const int32_t result = loadOpenFile(request, bitmapHeight, &hold);
    return releaseLoad(hold, result);
}

// ======================================================================
// Saver
// ======================================================================

namespace {

bool isSaveDepth(int32_t depth) {
    switch (depth) {
    case 1: case 4: case 8: case 24: case 32: return true;
    default: return false;
    }
}

bool fitsHeader(int32_t value) { return value >= 0 && value <= 0xFFFF; }

// Everything PrepareBitmap handed out; released together by ReleaseBitmap.
struct Prepared {
    BitmapDesc* bitmap;
    uint32_t flags;
    uint8_t* rowBuffer;
    PaletteBlock* palette;
};

// Writes count bytes, in pieces when the count does not fit one call.
bool writeAll(int64_t handle, const uint8_t* data, uint64_t count) {
    constexpr uint64_t kLargestWrite = 0x80000000ULL;
    do {
        const auto piece = static_cast<uint32_t>(std::min(count, kLargestWrite));
        if (coreWrite(handle, data, piece) != piece) return false;
        data += piece;
        count -= piece;
    } while (count > 0);
    return true;
}

struct SaveJob {
    SaveRequest* request;
    Prepared* prepared;
    int64_t handle;
    uint8_t* block;
    int32_t headerSize;
    int32_t stride;
    int32_t firstRow;
    int32_t step;
    int32_t rowCount;
};

int32_t saveStandard(const SaveJob& job) {
    SaveRequest* request = job.request;
    const auto stride = static_cast<uint32_t>(job.stride);
    uint32_t fill = static_cast<uint32_t>(job.headerSize);
    int32_t index = job.firstRow;
    for (int32_t n = 0; n < job.rowCount; ++n, index += job.step) {
        const int32_t fetched =
            request->fetch(request->sourceBitmap, job.prepared->bitmap, job.prepared->rowBuffer,
                           index, 1, request->saveFlags, request->userValue1,
                           request->userValue2, job.prepared->palette);
        if (fetched != RESULT_OK) return fetched;
        // A row may straddle two blocks.
        const uint8_t* from = job.prepared->rowBuffer;
        uint32_t left = stride;
        while (left > 0) {
            const uint32_t piece = std::min(left, kOutputBlockSize - fill);
            std::memcpy(job.block + fill, from, piece);
            fill += piece;
            from += piece;
            left -= piece;
            if (fill == kOutputBlockSize) {
                if (coreWrite(job.handle, job.block, kOutputBlockSize) != kOutputBlockSize) return ERR_WRITE;
                fill = 0;
            }
        }
    }
    return coreWrite(job.handle, job.block, fill) == fill ? RESULT_OK : ERR_WRITE;
}

int32_t saveByteRun(const SaveJob& job) {
    SaveRequest* request = job.request;
    const BitmapDesc* source = request->sourceBitmap;
    const BitmapDesc* prepared = job.prepared->bitmap;
    // The buffers hold the image at the requested depth, whatever the source's
    // bytes per line claims; FetchRow may write a whole line of either bitmap.
    const uint64_t stride = static_cast<uint64_t>(job.stride);
    const uint64_t imageSize = stride * static_cast<uint64_t>(job.rowCount);
    const uint64_t rowBufferSize = std::max<uint64_t>(
        {stride, static_cast<uint64_t>(std::max(prepared->bytesPerLine, 0)),
         static_cast<uint64_t>(std::max(source->bytesPerLine, 0))});

    uint8_t* encoded = allocBlock(2, imageSize, __LINE__);
    if (encoded == nullptr) return ERR_NO_MEMORY;
    uint8_t* image = allocBlock(1, imageSize, __LINE__);
    if (image == nullptr) {
        freeBlock(encoded, __LINE__);
        return ERR_NO_MEMORY;
    }
    uint8_t* row = allocBlock(1, rowBufferSize, __LINE__);
    if (row == nullptr) {
        freeBlock(image, __LINE__);
        freeBlock(encoded, __LINE__);
        return ERR_NO_MEMORY;
    }
    // A pad byte FetchRow leaves alone is zero in the file, not a heap byte.
    std::memset(row, 0, rowBufferSize);

    int32_t result = RESULT_OK;
    uint64_t gathered = 0;
    int32_t index = job.firstRow;
    for (int32_t n = 0; n < job.rowCount; ++n, index += job.step) {
        result = request->fetch(request->sourceBitmap, job.prepared->bitmap, row, index, 1,
                                request->saveFlags, request->userValue1, request->userValue2,
                                job.prepared->palette);
        if (result != RESULT_OK) break;
        coreCopy(image + gathered, row, stride);
        gathered += stride;
    }
    if (result == RESULT_OK) {
        const uint64_t encodedCount = encodeByteRuns(image, gathered, encoded);
        // The length field is known only now: header and data go out together.
        storeBigEndian32(job.block + kLengthField, static_cast<uint32_t>(encodedCount));
        const auto headerSize = static_cast<uint32_t>(job.headerSize);
        if (coreWrite(job.handle, job.block, headerSize) != headerSize ||
            !writeAll(job.handle, encoded, encodedCount)) {
            result = ERR_WRITE;
        }
    }
    freeBlock(encoded, __LINE__);
    freeBlock(image, __LINE__);
    freeBlock(row, __LINE__);
    return result;
}

}  // namespace

extern "C" int32_t fltSave(SaveRequest* request) {
    if (request == nullptr) return ERR_NULL_REQUEST;
    // Without these fields no save can run; refused before any callback.
    if (request->sourceBitmap == nullptr || request->prepare == nullptr ||
        request->release == nullptr || request->fetch == nullptr) {
        return ERR_NULL_REQUEST;
    }
    const int32_t depth = request->bitsPerPixel;
    if (!isSaveDepth(depth)) return ERR_DEPTH;
    if (depth > 8) request->saveFlags |= SAVE_FLAG_DEEP;

    BitmapDesc* source = request->sourceBitmap;
    Prepared prepared{nullptr, request->saveFlags, nullptr, nullptr};
    const int32_t preparedResult =
        request->prepare(source, &prepared.bitmap, depth, &prepared.flags, &prepared.rowBuffer, 1,
                         request->userValue1, request->userValue2, &prepared.palette);
    request->saveFlags = prepared.flags;
    auto release = [&](int32_t result) {
        request->release(source, &prepared.bitmap, &prepared.flags, &prepared.rowBuffer,
                         &prepared.palette);
        return result;
    };
    if (preparedResult < 1) return release(preparedResult);

    const int32_t rasterType = request->formatCode == FORMAT_RAS_RLE ? kRasterByteRun : kRasterStandard;
    if (prepared.bitmap == nullptr || (rasterType == kRasterStandard && prepared.rowBuffer == nullptr)) {
        return release(ERR_NULL_REQUEST);
    }
    // A size the 16-bit header fields cannot carry would read back as another.
    const int32_t width = prepared.bitmap->width;
    const int32_t height = prepared.bitmap->height;
    if (!fitsHeader(width) || !fitsHeader(height)) return release(ERR_FORMAT);
    const int32_t colours = depth <= 8 ? prepared.bitmap->coloursUsed : 0;
    if (colours > 0 && prepared.palette == nullptr) return release(ERR_NULL_REQUEST);

    const int64_t handle =
        coreOpen(request->fileName, CORE_ACCESS_READ_WRITE | CORE_ACCESS_CREATE, CORE_PERMISSION_WRITABLE);
    if (handle == -1) return release(ERR_CREATE);

    int32_t rowSize = 0;
    unpaddedRowSize(depth, width, &rowSize);
    const int32_t stride = evenStride(rowSize);

    uint8_t* block = allocBlock(1, kOutputBlockSize, __LINE__);
    if (block == nullptr) {
        coreClose(handle);
        return release(ERR_NO_MEMORY);
    }

    const bool bottomUp = source->rowOrder == ROWS_BOTTOM_UP;
    const int32_t rowCount = std::max(source->height, 0);
    coreFill(block, 0, kHeaderSize);
    HeaderValues values{width, height, depth, rasterType, 0, colours};
    // The length field counts the pixel-data bytes that follow; for byte runs
    // it is filled in once the encoded size is known.
    if (rasterType == kRasterStandard) {
        values.length = static_cast<uint32_t>(static_cast<uint64_t>(stride) * static_cast<uint64_t>(rowCount));
    }
    const int32_t headerSize =
        buildHeader(block, values, colours > 0 ? prepared.palette->entries : nullptr);

    const SaveJob job{request, &prepared, handle, block, headerSize, stride,
                      bottomUp ? rowCount - 1 : 0, bottomUp ? -1 : 1, rowCount};
    const int32_t result = rasterType == kRasterStandard ? saveStandard(job) : saveByteRun(job);

    freeBlock(block, __LINE__);
    coreClose(handle);
    return release(result);
}

#if defined(_WIN32)
// The library has nothing to set up or tear down for any reason.
extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
#endif
