#include "byte_run_extent.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orlancore.h"
#include "platform.h"

namespace rashost {

namespace {

// The next escape byte in [at, end), or null.  Tokens come every few bytes
// in photographs: an inline 16-byte compare finds most of them without the
// cost of a call.
const uint8_t* nextEscape(const uint8_t* at, const uint8_t* end) {
#if defined(__SSE2__)
    const __m128i escape = _mm_set1_epi8(static_cast<char>(0x80));
    while (end - at >= 16) {
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), escape)));
        if (mask != 0) return at + std::countr_zero(mask);
        at += 16;
    }
#endif
    return static_cast<const uint8_t*>(std::memchr(at, 0x80, static_cast<size_t>(end - at)));
}

}  // namespace

bool measureByteRunsAt(int64_t handle, int64_t start, uint64_t imageBytes, ByteRunExtent* extent,
                       Failure* failure) {
    *extent = ByteRunExtent{};
    // A file shorter than start holds no byte-run data at all.
    if (coreSeek(handle, start, CORE_SEEK_START) != start) return true;
    std::vector<uint8_t> buffer(1 << 16);
    // The token decoder as a state: 0 between tokens, 1 after the escape
    // byte, 2 after the escape and a count.  Between tokens, every byte up to
    // the next escape is one decoded byte: those stretches are skipped whole,
    // so the pass costs about a search for the escape byte, not a branch per
    // byte.
    int state = 0;
    uint32_t runLength = 0;
    uint64_t decoded = 0;
    uint64_t taken = 0;
    bool complete = imageBytes == 0;
    const auto finishToken = [&]() {
        state = 0;
        if (decoded >= imageBytes) {
            complete = true;
            extent->usedBytes = taken;
        }
    };
    for (;;) {
        const size_t got = coreRead(handle, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (got == 0) break;
        const uint8_t* at = buffer.data();
        const uint8_t* const end = at + got;
        while (at < end) {
            if (complete) {
                taken += static_cast<uint64_t>(end - at);
                break;
            }
            if (state == 0) {
                const uint8_t* escape = nextEscape(at, end);
                const uint64_t literals = static_cast<uint64_t>((escape != nullptr ? escape : end) - at);
                if (decoded + literals >= imageBytes) {
                    // The image is complete within this stretch.
                    const uint64_t needed = imageBytes - decoded;
                    at += needed;
                    taken += needed;
                    decoded = imageBytes;
                    finishToken();
                    continue;
                }
                decoded += literals;
                taken += literals;
                at += literals;
                if (escape == nullptr) break;
                if (end - at >= 3) {
                    // A whole token in the buffer: an escaped 0x80 (count 0)
                    // gives one byte, a run count + 1; either is count + 1.
                    const uint8_t count = at[1];
                    const uint64_t length = count != 0 ? 3 : 2;
                    at += length;
                    taken += length;
                    decoded += count + 1u;
                    finishToken();
                    continue;
                }
                ++at;
                ++taken;
                state = 1;
            } else if (state == 1) {
                const uint8_t count = *at++;
                ++taken;
                if (count == 0) {
                    decoded += 1;
                    finishToken();
                } else {
                    runLength = count + 1u;
                    state = 2;
                }
            } else {
                ++at;
                ++taken;
                decoded += runLength;
                finishToken();
            }
        }
    }
    (void)failure;  // the core library reports a failed read as the end of the file
    extent->inputBytes = taken;
    extent->decodedBytes = std::min(decoded, imageBytes);
    extent->cutShort = !complete && state != 0;
    if (!complete) extent->usedBytes = taken;
    return true;
}


bool measureByteRuns(const std::string& path, int64_t start, uint64_t imageBytes, ByteRunExtent* extent,
                     std::string* error) {
    const HostString name = hostPath(path);
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) {
        *error = "cannot open: " + systemMessage(ENOENT);
        return false;
    }
    Failure failure;
    const bool measured = measureByteRunsAt(handle, start, imageBytes, extent, &failure);
    coreClose(handle);
    return measured || failWords(error, failure);
}

}  // namespace rashost
