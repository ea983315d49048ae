#include "core_large_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orlancore {
namespace {

// Below this, malloc's own pools serve better than a mapping per block.
constexpr size_t kLargeBlock = size_t{256} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
// From here a block goes on huge pages, rounded up to whole ones: one fault
// and one 2 MiB clear cost less than the 256 faults of 1 MiB in 4 KiB pages
// (measured by bench_core, alloc_touch/fresh), and the most it wastes is
// address space and under 2 MiB of memory.
constexpr size_t kHugeFrom = size_t{1} << 20;

// A thread converting one file after another frees and asks again for blocks
// of the same sizes: an image, its read or encode buffer.  A few are enough,
// and the bound keeps what an idle thread holds in proportion.
constexpr int kCachedBlocks = 4;
constexpr size_t kCachedBytes = size_t{1} << 30;

// Under AddressSanitizer a reused block would hide a use after free.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif
#else
constexpr bool kCacheBlocks = true;
#endif

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Whole images are most of the large blocks; on 2 MiB pages they cost one
// fault per 2 MiB instead of one per 4 KiB, and the kernel clears each page
// in one go.  Such a mapping must start on a 2 MiB boundary.  The pages are
// not faulted in ahead (MADV_POPULATE_WRITE): on huge pages that gains
// nothing, and on small ones it clears pages of an encode area, sized for the
// worst case, that the filter never touches.
void* mapFresh(size_t length) {
    if (length < kHugeFrom) {
        void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return raw == MAP_FAILED ? nullptr : raw;
    }
    if (length > SIZE_MAX - kHugePage) return nullptr;
    const size_t span = length + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = aligned + length;
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

struct CachedBlock {
    void* base;
    size_t length;
};

// A plain record, so that thread_local needs no help from the C++ runtime;
// a thread-specific key's destructor gives its blocks back when the thread ends.
struct BlockCache {
    CachedBlock blocks[kCachedBlocks];
    int count;
    size_t bytes;
    bool releasedAtExit;
};

thread_local BlockCache cache;

void removeAt(BlockCache* c, int index) {
    c->bytes -= c->blocks[index].length;
    for (int i = index; i + 1 < c->count; ++i) c->blocks[i] = c->blocks[i + 1];
    --c->count;
}

void releaseAll(BlockCache* c) {
    for (int i = 0; i < c->count; ++i) munmap(c->blocks[i].base, c->blocks[i].length);
    c->count = 0;
    c->bytes = 0;
}

pthread_key_t threadEndKey;
pthread_once_t threadEndKeyMade = PTHREAD_ONCE_INIT;

// A block freed after this, by a later destructor of the same thread, sets
// the key again, and the C library runs this once more.
void releaseAtThreadEnd(void* c) {
    releaseAll(static_cast<BlockCache*>(c));
    static_cast<BlockCache*>(c)->releasedAtExit = false;
}
void makeThreadEndKey() { pthread_key_create(&threadEndKey, releaseAtThreadEnd); }

// The main thread's blocks go with the process.
void releaseWhenThreadEnds() {
    if (cache.releasedAtExit) return;
    pthread_once(&threadEndKeyMade, makeThreadEndKey);
    pthread_setspecific(threadEndKey, &cache);
    cache.releasedAtExit = true;
}

}  // namespace

bool isLargeBlock(size_t bytes) { return bytes >= kLargeBlock; }

void* takeLargeBlock(size_t bytes, size_t* length) {
    const size_t want = bytes >= kHugeFrom ? roundUp(bytes, kHugePage) : roundUp(bytes, pageSize());
    if (want < bytes) return nullptr;
    if constexpr (kCacheBlocks) {
        // The closest fit that wastes at most a quarter of what is asked for.
        int best = -1;
        for (int i = 0; i < cache.count; ++i) {
            const size_t have = cache.blocks[i].length;
            if (have >= want && have - want <= want / 4 && (best < 0 || have < cache.blocks[best].length)) best = i;
        }
        if (best >= 0) {
            const CachedBlock found = cache.blocks[best];
            removeAt(&cache, best);
            *length = found.length;
            return found.base;
        }
        // Nothing fits: the sizes have changed, and blocks kept for the old
        // ones would only add to what this thread holds.
        releaseAll(&cache);
    }
    void* base = mapFresh(want);
    if (base != nullptr) *length = want;
    return base;
}

void giveBackLargeBlock(void* base, size_t length) {
    if (!kCacheBlocks || length > kCachedBytes) {
        munmap(base, length);
        return;
    }
    releaseWhenThreadEnds();
    while (cache.count == kCachedBlocks || cache.bytes + length > kCachedBytes) {
        munmap(cache.blocks[0].base, cache.blocks[0].length);
        removeAt(&cache, 0);
    }
    cache.blocks[cache.count++] = CachedBlock{base, length};
    cache.bytes += length;
}

void releaseCachedLargeBlocks() { releaseAll(&cache); }

}  // namespace orlancore
