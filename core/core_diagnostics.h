/* What the core library can tell a host about itself beyond the ten services:
 * the blocks still live, each with the source position that asked for it,
 * and the freed blocks it keeps for reuse. */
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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORE_DIAGNOSTICS_H */
