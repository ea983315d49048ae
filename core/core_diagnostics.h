/* What the core library can tell a host about itself beyond the ten services:
 * the blocks still live, each with the source position that asked for it,
 * the freed blocks it keeps for reuse, and what its services did for a
 * thread. */
#ifndef CORE_DIAGNOSTICS_H
#define CORE_DIAGNOSTICS_H

#include "orlancore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CoreBlockVisitor)(int32_t line, const char16_t* file, uint64_t size, void* context);

/* Blocks granted by coreAlloc and not yet given to coreFree. */
CORE_API int64_t coreLiveBlockCount(void);
/* Calls visit once per live block, oldest first. */
CORE_API void coreForEachLiveBlock(CoreBlockVisitor visit, void* context);
/* Writes one line per live block to standard error; returns the count. */
CORE_API int64_t coreReportLiveBlocks(void);
/* Gives back to the system the freed blocks the calling thread keeps for
 * reuse (they are never live).  A host calls it before the thread waits while
 * other threads need the memory; a thread's blocks also go when it ends. */
CORE_API void coreReleaseCachedBlocks(void);

/* What the core library's services did for the calling thread since it last
 * called coreTallyReset: how far its reads reached and where its last fill
 * ended, so that a host can tell what a library it loaded did with a file
 * without asking that library.  Generic counts, no format's rules. */
typedef struct CoreTally {
    int64_t seekPosition;   /* what the last coreSeek returned; -1 before any */
    uint64_t readSinceSeek; /* bytes coreRead delivered since that seek */
    uint64_t readBytes;     /* bytes coreRead delivered in all */
    uint64_t lastFillEnd;   /* address one past the last byte of the last coreFill of a count above 0; 0 before any */
    uint64_t lastFillCount; /* that fill's count */
    int32_t lastFillValue;  /* and its value, as passed */
    int32_t blockCount;     /* blocks coreAlloc granted */
    uint64_t blockStart[4]; /* the addresses of the first four of them */
    uint64_t blockSize[4];  /* and their sizes */
} CoreTally;

CORE_API void coreTallyReset(void);
CORE_API void coreTallyRead(CoreTally* tally);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORE_DIAGNOSTICS_H */
