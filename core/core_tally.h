// Each thread's tally of what the services did for it (see CoreTally): kept
// in thread-local storage the services reach without a call, since a fill
// is a few stores and a decoder makes millions of them.
#ifndef ORLANCORE_CORE_TALLY_H
#define ORLANCORE_CORE_TALLY_H

#include <cstdint>

#include "core_diagnostics.h"

#if defined(__GNUC__) && !defined(_WIN32)
// The library is loaded with the program or by dlopen early in a process:
// the initial-exec model reads the tally at a fixed offset from the thread
// pointer, where the default model calls the dynamic loader on every access.
#define ORLANCORE_TALLY_STORAGE __thread __attribute__((tls_model("initial-exec")))
#elif defined(__GNUC__)
#define ORLANCORE_TALLY_STORAGE __thread
#else
#define ORLANCORE_TALLY_STORAGE thread_local
#endif

namespace orlancore {

extern ORLANCORE_TALLY_STORAGE CoreTally threadTally;

inline void noteFill(void* destination, int32_t value, uint64_t count) {
    CoreTally& tally = threadTally;
    tally.lastFillEnd = reinterpret_cast<uintptr_t>(destination) + count;
    tally.lastFillCount = count;
    tally.lastFillValue = value;
}

inline void noteRead(uint32_t delivered) {
    CoreTally& tally = threadTally;
    tally.readSinceSeek += delivered;
    tally.readBytes += delivered;
}

inline void noteSeek(int64_t position) {
    CoreTally& tally = threadTally;
    tally.seekPosition = position;
    tally.readSinceSeek = 0;
}

inline void noteBlock(const void* start, uint64_t size) {
    CoreTally& tally = threadTally;
    if (tally.blockCount >= 0 && tally.blockCount < 4) {
        tally.blockStart[tally.blockCount] = reinterpret_cast<uintptr_t>(start);
        tally.blockSize[tally.blockCount] = size;
    }
    ++tally.blockCount;
}

}  // namespace orlancore

#endif  // ORLANCORE_CORE_TALLY_H
