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
#include "raster_format.h"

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


namespace {

// The file's bytes in [start, end), end at most a few hundred KiB past start.
bool readRange(int64_t handle, int64_t start, int64_t end, std::vector<uint8_t>* bytes) {
    bytes->resize(static_cast<size_t>(end - start));
    const auto count = static_cast<uint32_t>(bytes->size());
    return coreSeek(handle, start, CORE_SEEK_START) == start && coreRead(handle, bytes->data(), count) == count;
}

}  // namespace

TallyVerdict decodedFromTally(const CoreTally& tally, const DecodeLayout& layout, int64_t fileSize, int64_t handle,
                              uint64_t* decoded) {
    // The filter's last seek before its reads is to the data's start; its
    // reads then run to the end of the file it measured.
    if (tally.seekPosition != layout.dataStart) return TallyVerdict::Undecided;
    const int64_t end = layout.dataStart + static_cast<int64_t>(tally.readSinceSeek);
    if (end != fileSize) return TallyVerdict::Changed;
    // The decode area among the blocks the load was granted.
    uint64_t area = 0;
    for (int32_t i = 0; i < std::min(tally.blockCount, 4); ++i) {
        if (tally.blockSize[i] == layout.areaBytes) area = tally.blockStart[i];
    }
    if (area == 0 || tally.lastFillEnd <= area || tally.lastFillEnd > area + layout.areaBytes) {
        // No run was written there at all: only the data can tell.
        return TallyVerdict::Undecided;
    }
    const uint64_t throughLastRun = tally.lastFillEnd - area;
    std::vector<uint8_t> bytes;
    if (throughLastRun >= layout.imageBytes) {
        // The image is whole unless the run that made it so is a token cut
        // by the end of the file (0x80 and a count, its value a zero the
        // filter's buffer gave): the measure counts no such token.
        const bool completedBefore = throughLastRun - tally.lastFillCount >= layout.imageBytes;
        if (!completedBefore && tally.lastFillValue == 0) {
            if (end - layout.dataStart < 2 || !readRange(handle, end - 2, end, &bytes)) return TallyVerdict::Undecided;
            if (bytes[0] == rasformat::kEscape && bytes[1] != 0) return TallyVerdict::Undecided;
        }
        *decoded = layout.imageBytes;
        return TallyVerdict::Decoded;
    }
    // The image ends after the last run, in literal bytes and escaped escapes
    // (0x80 0x00), or the data ends before it.  The last run token is the
    // last escape followed by a count other than 0 but for the two bytes
    // behind it, which may be its count and value: of the three places, the
    // one whose count and value are the fill's is the token, if only one is.
    constexpr int64_t kWindows[] = {4096, 64 << 10, 512 << 10};
    const auto count = static_cast<uint8_t>(tally.lastFillCount - 1);
    const auto value = static_cast<uint8_t>(tally.lastFillValue);
    if (tally.lastFillCount < 2 || tally.lastFillCount > 256) return TallyVerdict::Undecided;
    for (const int64_t window : kWindows) {
        const int64_t start = std::max(layout.dataStart, end - window);
        if (!readRange(handle, start, end, &bytes)) return TallyVerdict::Undecided;
        const auto size = static_cast<int64_t>(bytes.size());
        // A read past the end gives zeros, as the filter's buffer does.
        const auto at = [&](int64_t i) -> int32_t { return i < size ? bytes[static_cast<size_t>(i)] : 0; };
        int64_t last = -1;
        for (int64_t i = size - 1; i >= 0; --i) {
            if (bytes[static_cast<size_t>(i)] == rasformat::kEscape && at(i + 1) != 0) {
                last = i;
                break;
            }
        }
        if (last < 0) {
            if (start == layout.dataStart) return TallyVerdict::Undecided;
            continue;  // further back
        }
        // A candidate two places back must be inside the window to be ruled on.
        if (last < 2 && start != layout.dataStart) continue;
        int64_t token = -1;
        int matches = 0;
        for (int64_t k = std::max<int64_t>(last - 2, 0); k <= last; ++k) {
            if (bytes[static_cast<size_t>(k)] == rasformat::kEscape && at(k + 1) == count && at(k + 1) != 0 &&
                at(k + 2) == value) {
                token = k;
                ++matches;
            }
        }
        if (matches != 1) return TallyVerdict::Undecided;
        uint64_t total = throughLastRun;
        if (token + 2 >= size) {
            // Its value was cut off by the end: the filter filled the run
            // with zeros; what the data holds ends before it.
            total -= tally.lastFillCount;
        } else {
            for (int64_t k = token + 3; k < size;) {
                if (bytes[static_cast<size_t>(k)] != rasformat::kEscape) {
                    ++total;
                    ++k;
                } else if (k + 1 < size) {
                    // An escaped escape: the last run was the last.
                    if (bytes[static_cast<size_t>(k + 1)] != 0) return TallyVerdict::Undecided;
                    ++total;
                    k += 2;
                } else {
                    break;  // an escape cut off by the end
                }
            }
        }
        *decoded = std::min(total, layout.imageBytes);
        return TallyVerdict::Decoded;
    }
    return TallyVerdict::Undecided;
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
