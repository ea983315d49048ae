// The byte-run codec on its own.
//
// The first four bytes of an input are options, the rest is the stream:
//   0-1  size of the output area (little-endian), 0 to 65535 bytes
//   2    read buffer size - 1: 1 to 256 bytes, so tokens straddle refills
//   3    input count: the stream's length, less, more, or 0
// The stream is decoded through a read buffer from an in-memory file into an
// area with guard bytes on both sides, and compared with the reference codec
// of the test support library.  Then the stream's bytes are encoded, compared
// with the reference encoder, and decoded back; and the scanning kernels are
// held to the reference from many starts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "host_string.h"
#include "ras_internal.h"
#include "recording_core.h"
#include "reference_codec.h"

using fuzzcheck::require;

namespace {

constexpr size_t kOptionBytes = 4;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xE7;
// The area past the decoded count is the decoder's to use (it may store a
// whole word before looking at it); only the guards are off limits.
constexpr uint8_t kUnwritten = 0x3D;
// The recording core keys its files by the name narrowed to char.
constexpr const char* kStreamName = "stream";
const HostChar* const kStreamNameHost = HOST_TEXT("stream");

// Decodes through a read buffer of bufferSize bytes into a guarded area.
std::vector<uint8_t> decodeGuarded(const std::vector<uint8_t>& stream, uint32_t bufferSize,
                                   uint64_t inputCount, uint64_t areaSize) {
    testcore::RecordingCore& core = testcore::RecordingCore::instance();
    core.reset();
    core.setCallLog(false);
    core.addFile(kStreamName, stream);
    const int64_t handle = coreOpen(kStreamNameHost, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    std::vector<uint8_t> readBuffer(bufferSize);
    ras::ByteSource source{handle, readBuffer.data(), bufferSize, 0};
    ras::refillByteSource(&source);

    std::vector<uint8_t> area(kGuard + areaSize + kGuard, kUnwritten);
    std::fill_n(area.begin(), kGuard, kGuardByte);
    std::fill_n(area.end() - kGuard, kGuard, kGuardByte);
    const uint64_t written = ras::decodeByteRuns(&source, inputCount, area.data() + kGuard, areaSize);
    coreClose(handle);
    fuzzcheck::requireCleanCore();

    require(written <= areaSize, "decoded past the area", static_cast<int64_t>(written));
    for (size_t i = 0; i < kGuard; ++i) {
        require(area[i] == kGuardByte, "decoder wrote before its area");
        require(area[kGuard + areaSize + i] == kGuardByte, "decoder wrote after its area");
    }
    return std::vector<uint8_t>(area.begin() + kGuard, area.begin() + static_cast<ptrdiff_t>(kGuard + written));
}

using CopyKernel = size_t (*)(const uint8_t*, size_t, uint8_t*, size_t);

// Runs a copying kernel into room bytes followed by guard bytes; the count and
// the bytes it must have copied are compared with what the rule gives.
void checkCopy(CopyKernel kernel, const uint8_t* data, size_t length, size_t room, size_t want,
               const char* what) {
    std::vector<uint8_t> out(room + kGuard, kUnwritten);
    std::fill(out.begin() + static_cast<ptrdiff_t>(room), out.end(), kGuardByte);
    const size_t got = kernel(data, length, out.data(), room);
    require(got == want, what, static_cast<int64_t>(got));
    const size_t copied = std::min(got, room);
    require(std::equal(data, data + copied, out.begin()), what, static_cast<int64_t>(copied));
    for (size_t i = room; i < out.size(); ++i) require(out[i] == kGuardByte, "copy kernel wrote past its room");
}

void checkKernels(const std::vector<uint8_t>& data) {
    for (size_t start = 0; start < data.size(); start += 1 + start / 4) {
        const uint8_t* p = data.data() + start;
        const size_t length = data.size() - start;
        const size_t run = refcodec::runLength(p, length);
        require(ras::runLength(p, length) == run, "runLength");
        require(ras::runLengthPortable(p, length) == run, "runLengthPortable");
        const size_t literals = refcodec::literalStretch(p, length);
        for (size_t extra : {size_t{0}, size_t{1}, size_t{31}}) {
            checkCopy(ras::encodeLiteralStretch, p, length, length + extra, literals, "encodeLiteralStretch");
            checkCopy(ras::encodeLiteralStretchPortable, p, length, length + extra, literals,
                      "encodeLiteralStretchPortable");
        }
        const size_t toEscape = refcodec::upToEscape(p, length);
        for (size_t room : {length, length / 2, length - 1, size_t{0}, length + 17, toEscape}) {
            checkCopy(ras::decodeUpToEscape, p, length, room, toEscape, "decodeUpToEscape");
            checkCopy(ras::decodeUpToEscapePortable, p, length, room, toEscape, "decodeUpToEscapePortable");
        }
    }
}

}  // namespace

void fuzzCodec(const uint8_t* data, size_t size) {
    uint8_t o[kOptionBytes] = {};
    std::memcpy(o, data, std::min(size, kOptionBytes));
    const std::vector<uint8_t> stream(data + std::min(size, kOptionBytes), data + size);
    const uint64_t areaSize = static_cast<uint64_t>(o[0] | (o[1] << 8));
    const uint32_t bufferSize = uint32_t{o[2]} + 1;
    const uint64_t length = stream.size();
    const uint64_t step = o[3] / 4;
    uint64_t inputCount = length;
    switch (o[3] % 4) {
    case 1: inputCount = length > step ? length - step : 0; break;
    case 2: inputCount = length + step + 1; break;
    case 3: inputCount = 0; break;
    default: break;
    }

    const std::vector<uint8_t> decoded = decodeGuarded(stream, bufferSize, inputCount, areaSize);
    require(decoded == refcodec::decode(stream, inputCount, areaSize), "decoder differs from the token table");

    std::vector<uint8_t> encoded(std::max<size_t>(2 * stream.size(), 1));
    const uint64_t encodedCount = ras::encodeByteRuns(stream.data(), length, encoded.data());
    require(encodedCount <= 2 * length, "encoding longer than twice the input", static_cast<int64_t>(encodedCount));
    encoded.resize(encodedCount);
    require(encoded == refcodec::encode(stream), "encoder differs from the run rules");
    require(decodeGuarded(encoded, bufferSize, encodedCount, length) == stream, "round trip lost bytes");
    checkKernels(stream);
    testcore::RecordingCore::instance().reset();
}
