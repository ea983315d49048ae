// The byte-run codec on its own.
//
// The first four bytes of an input are options, the rest is the stream:
//   0-1  size of the output area (little-endian), 0 to 65535 bytes
//   2    read buffer size - 1: 1 to 256 bytes, so tokens straddle refills
//   3    input count: the stream's length, less, more, or 0
// The stream is decoded through a read buffer from an in-memory file into an
// area with guard bytes on both sides, and compared with a plain decoder
// written from the token table.  Then the stream's bytes are encoded, compared
// with a plain encoder written from the run rules, and decoded back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "host_string.h"
#include "ras_internal.h"
#include "recording_core.h"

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

// Past the end of the file the read buffer holds zeros.
uint8_t streamByte(const std::vector<uint8_t>& stream, uint64_t index) {
    return index < stream.size() ? stream[index] : 0;
}

std::vector<uint8_t> plainDecode(const std::vector<uint8_t>& stream, uint64_t inputCount, uint64_t limit) {
    std::vector<uint8_t> out;
    uint64_t taken = 0;
    auto put = [&](uint8_t value, uint64_t count) {
        for (uint64_t i = 0; i < count && out.size() < limit; ++i) out.push_back(value);
    };
    while (taken < inputCount) {
        const uint8_t d = streamByte(stream, taken++);
        if (d != ras::kEscape) {
            put(d, 1);
            continue;
        }
        const uint8_t n = streamByte(stream, taken++);
        if (n == 0) {
            put(ras::kEscape, 1);
            continue;
        }
        put(streamByte(stream, taken++), uint64_t{n} + 1);
    }
    return out;
}

void single(std::vector<uint8_t>& out, uint8_t v) {
    out.push_back(v);
    if (v == ras::kEscape) out.push_back(0);
}

void runToken(std::vector<uint8_t>& out, uint8_t v, uint64_t count) {
    out.push_back(ras::kEscape);
    out.push_back(static_cast<uint8_t>(count - 1));
    out.push_back(v);
}

std::vector<uint8_t> plainEncode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t v = in[i];
        size_t m = 1;
        while (i + m < in.size() && in[i + m] == v) ++m;
        const bool final = i + m == in.size();
        if (m >= 3 || (final && m == 2)) {
            const uint64_t q = (m - 1) / 256;
            for (uint64_t t = 0; t < q; ++t) runToken(out, v, 256);
            const uint64_t k = m - 256 * q;
            if (k >= 2) runToken(out, v, k);
            else single(out, v);
        } else if (m == 2) {
            if (v == ras::kEscape) {
                runToken(out, v, 2);
            } else {
                out.push_back(v);
                out.push_back(v);
            }
        } else {
            single(out, v);
        }
        i += m;
    }
    return out;
}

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

// The bytes the encoder writes as they are: not the escape, not the first of
// three equal bytes.
size_t verbatimRule(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == ras::kEscape) return i;
        if (i + 2 < length && data[i] == data[i + 1] && data[i] == data[i + 2]) return i;
    }
    return length;
}

size_t plainRule(const uint8_t* data, size_t length) {
    const void* escape = length > 0 ? std::memchr(data, ras::kEscape, length) : nullptr;
    return escape != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(escape) - data) : length;
}

void checkKernels(const std::vector<uint8_t>& data) {
    for (size_t start = 0; start < data.size(); start += 1 + start / 4) {
        const uint8_t* p = data.data() + start;
        const size_t length = data.size() - start;
        require(ras::runLength(p, length) == ras::runLengthPortable(p, length), "run length kernels differ");
        const size_t verbatim = verbatimRule(p, length);
        for (size_t extra : {size_t{0}, size_t{1}, size_t{31}}) {
            checkCopy(ras::encodeLiteralStretch, p, length, length + extra, verbatim, "encodeLiteralStretch");
            checkCopy(ras::encodeLiteralStretchPortable, p, length, length + extra, verbatim, "encodeLiteralStretchPortable");
        }
        const size_t plain = plainRule(p, length);
        for (size_t room : {length, length / 2, length - 1, size_t{0}, length + 17, plain}) {
            checkCopy(ras::decodeUpToEscape, p, length, room, plain, "decodeUpToEscape");
            checkCopy(ras::decodeUpToEscapePortable, p, length, room, plain, "decodeUpToEscapePortable");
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
    require(decoded == plainDecode(stream, inputCount, areaSize), "decoder differs from the token table");

    std::vector<uint8_t> encoded(std::max<size_t>(2 * stream.size(), 1));
    const uint64_t encodedCount = ras::encodeByteRuns(stream.data(), length, encoded.data());
    require(encodedCount <= 2 * length, "encoding longer than twice the input", static_cast<int64_t>(encodedCount));
    encoded.resize(encodedCount);
    require(encoded == plainEncode(stream), "encoder differs from the run rules");
    require(decodeGuarded(encoded, bufferSize, encodedCount, length) == stream, "round trip lost bytes");
    checkKernels(stream);
    testcore::RecordingCore::instance().reset();
}
