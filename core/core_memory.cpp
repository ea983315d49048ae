// Memory services, common to every back end.  Each block carries a small
// header that links it into the list of live blocks, so a host can ask what is
// still held and by which source line.
//
// Nothing here needs the C++ runtime library: a host that does without it
// (a C program, or rasconv with its own copy linked in) loads only the C
// library with us, which keeps process start-up short.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "core_diagnostics.h"
#include "core_tally.h"
#include "core_fill.h"
#if defined(__linux__)
#include "core_large_blocks.h"
#endif

namespace {

constexpr uint64_t kBlockCookie = 0x4F524C414E424C4BULL;  // guards coreFree against strangers

struct alignas(16) BlockHeader {
    uint64_t cookie;
    uint64_t size;
    BlockHeader* previous;
    BlockHeader* next;
    const char16_t* file;
    uint64_t mapped;  // length of the block's own mapping; 0 when it came from malloc
    int32_t line;
};

struct LiveBlocks {
#if defined(_WIN32)
    SRWLOCK lock = SRWLOCK_INIT;
#else
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
    BlockHeader* oldest = nullptr;
    BlockHeader* newest = nullptr;
    int64_t count = 0;
};

// Initialised before any code runs, so no first-use guard is needed.
constinit LiveBlocks liveBlockList;

LiveBlocks& liveBlocks() { return liveBlockList; }

class ListGuard {
public:
    explicit ListGuard(LiveBlocks& blocks) : blocks_(blocks) {
#if defined(_WIN32)
        AcquireSRWLockExclusive(&blocks_.lock);
#else
        pthread_mutex_lock(&blocks_.lock);
#endif
    }
    ~ListGuard() {
#if defined(_WIN32)
        ReleaseSRWLockExclusive(&blocks_.lock);
#else
        pthread_mutex_unlock(&blocks_.lock);
#endif
    }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    LiveBlocks& blocks_;
};

BlockHeader* allocateBlock(size_t total) {
#if defined(__linux__)
    if (orlancore::isLargeBlock(total)) {
        size_t length = 0;
        auto* header = static_cast<BlockHeader*>(orlancore::takeLargeBlock(total, &length));
        if (header != nullptr) header->mapped = length;
        return header;
    }
#endif
    auto* header = static_cast<BlockHeader*>(std::malloc(total));
    if (header != nullptr) header->mapped = 0;
    return header;
}

void releaseBlock(BlockHeader* header) {
#if defined(__linux__)
    if (header->mapped != 0) {
        orlancore::giveBackLargeBlock(header, static_cast<size_t>(header->mapped));
        return;
    }
#endif
    std::free(header);
}

void narrowFileName(const char16_t* file, char* out, size_t outSize) {
    size_t i = 0;
    for (; file != nullptr && file[i] != u'\0' && i + 1 < outSize; ++i) {
        out[i] = file[i] < 0x80 ? static_cast<char>(file[i]) : '?';
    }
    out[i] = '\0';
}

}  // namespace

extern "C" void* coreAlloc(uint64_t count, uint64_t size, int32_t line, const char16_t* file) {
    if (size != 0 && count > UINT64_MAX / size) return nullptr;
    const uint64_t bytes = count * size;
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = allocateBlock(sizeof(BlockHeader) + static_cast<size_t>(bytes));
    if (header == nullptr) return nullptr;
    header->cookie = kBlockCookie;
    header->size = bytes;
    header->file = file;
    header->line = line;
    header->next = nullptr;
    LiveBlocks& blocks = liveBlocks();
    {
        ListGuard guard(blocks);
        header->previous = blocks.newest;
        if (blocks.newest != nullptr) blocks.newest->next = header;
        else blocks.oldest = header;
        blocks.newest = header;
        ++blocks.count;
    }
    orlancore::noteBlock(header + 1, bytes);
    return header + 1;
}

extern "C" void coreFree(void* block, int32_t line, const char16_t* file) {
    (void)line;
    (void)file;
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->cookie != kBlockCookie) return;
    LiveBlocks& blocks = liveBlocks();
    {
        ListGuard guard(blocks);
        if (header->previous != nullptr) header->previous->next = header->next;
        else blocks.oldest = header->next;
        if (header->next != nullptr) header->next->previous = header->previous;
        else blocks.newest = header->previous;
        --blocks.count;
    }
    header->cookie = 0;
    releaseBlock(header);
}

extern "C" void coreCopy(void* destination, const void* source, uint64_t count) {
    if (count == 0 || destination == nullptr || source == nullptr) return;
    std::memmove(destination, source, static_cast<size_t>(count));
}

// The way to fill is chosen once, when the library is loaded.  With glibc an
// indirect function: the dynamic loader asks resolveCoreFill (from the
// processor features it read at start-up) and puts the chosen function in
// the caller's GOT, so the filter's calls go straight to it.  Elsewhere a
// pointer set before the library's users run, and so under the sanitizers
// too: the loader runs a resolver while it relocates, before their runtime
// is ready for instrumented code.
#if defined(__GLIBC__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ORLANCORE_SANITIZED)
using FillFunction = void (*)(void*, int32_t, uint64_t);
extern "C" __attribute__((visibility("hidden"))) FillFunction resolveCoreFill() {
    return orlancore::fillMaskedUsable() ? orlancore::fillMasked : orlancore::fillPlain;
}
extern "C" void coreFill(void* destination, int32_t value, uint64_t count) __attribute__((ifunc("resolveCoreFill")));
#else
namespace {
void (*const chosenFill)(void*, int32_t, uint64_t) =
    orlancore::fillMaskedUsable() ? orlancore::fillMasked : orlancore::fillPlain;
}  // namespace

extern "C" void coreFill(void* destination, int32_t value, uint64_t count) { chosenFill(destination, value, count); }
#endif

extern "C" int32_t coreSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count) {
    if (bitmap == nullptr || (entries == nullptr && count > 0)) return 0;
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    return 1;
}

extern "C" void coreReleaseCachedBlocks(void) {
#if defined(__linux__)
    orlancore::releaseCachedLargeBlocks();
#endif
}

extern "C" int64_t coreLiveBlockCount(void) {
    LiveBlocks& blocks = liveBlocks();
    ListGuard guard(blocks);
    return blocks.count;
}

extern "C" void coreForEachLiveBlock(CoreBlockVisitor visit, void* context) {
    if (visit == nullptr) return;
    LiveBlocks& blocks = liveBlocks();
    ListGuard guard(blocks);
    for (const BlockHeader* h = blocks.oldest; h != nullptr; h = h->next) visit(h->line, h->file, h->size, context);
}

extern "C" int64_t coreReportLiveBlocks(void) {
    struct Counter {
        int64_t count;
    } counter{0};
    coreForEachLiveBlock(
        [](int32_t line, const char16_t* file, uint64_t size, void* context) {
            char name[256];
            narrowFileName(file, name, sizeof name);
            std::fprintf(stderr, "live block: %llu bytes from %s:%d\n", static_cast<unsigned long long>(size), name, line);
            ++static_cast<Counter*>(context)->count;
        },
        &counter);
    return counter.count;
}
