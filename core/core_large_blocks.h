// Where the core library's large blocks come from on Linux: mappings of their
// own, on huge pages from 2 MiB, and a small cache per thread of the ones
// freed, so a thread that converts one file after another reuses pages that
// are already there instead of mapping, faulting and clearing fresh ones.
#ifndef CORE_LARGE_BLOCKS_H
#define CORE_LARGE_BLOCKS_H

#include <cstddef>

namespace orlancore {

// Whether a block of this many bytes (header included) is mapped on its own.
bool isLargeBlock(size_t bytes);

// A mapping of at least bytes, from this thread's cache when one there fits,
// else fresh; *length is what to hand back.  Null when it cannot be had.
void* takeLargeBlock(size_t bytes, size_t* length);

// Keeps the mapping in this thread's cache, or unmaps it.
void giveBackLargeBlock(void* base, size_t length);

// Unmaps every block this thread's cache holds.
void releaseCachedLargeBlocks();

}  // namespace orlancore

#endif  // CORE_LARGE_BLOCKS_H
