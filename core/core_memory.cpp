// Memory services, common to every back end.  Each block carries a small
// header that links it into the list of live blocks, so a host can ask what is
// still held and by which source line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core_diagnostics.h"

namespace {

constexpr uint64_t kBlockCookie = 0x4F524C414E424C4BULL;  // guards coreFree against strangers

struct alignas(16) BlockHeader {
    uint64_t cookie;
    uint64_t size;
    BlockHeader* previous;
    BlockHeader* next;
    const char16_t* file;
    int32_t line;
};

struct LiveBlocks {
    std::mutex lock;
    BlockHeader* oldest = nullptr;
    BlockHeader* newest = nullptr;
    int64_t count = 0;
};

LiveBlocks& liveBlocks() {
    static LiveBlocks blocks;
    return blocks;
}

// Whole images (a decoded file, a gathered save) are the large blocks; fresh
// pages for them cost one kernel fault per 4 KiB, which can take longer than
// the work done in them.  On 2 MiB pages that is one fault per 2 MiB.
void* allocateBytes(size_t total) {
#if defined(__linux__)
    constexpr size_t kHugePage = size_t{2} << 20;
    if (total >= 2 * kHugePage) {
        const size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded >= total) {
            void* raw = std::aligned_alloc(kHugePage, rounded);
            if (raw != nullptr) madvise(raw, rounded, MADV_HUGEPAGE);
            return raw;
        }
    }
#endif
    return std::malloc(total);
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
    auto* header = static_cast<BlockHeader*>(allocateBytes(sizeof(BlockHeader) + static_cast<size_t>(bytes)));
    if (header == nullptr) return nullptr;
    header->cookie = kBlockCookie;
    header->size = bytes;
    header->file = file;
    header->line = line;
    header->next = nullptr;
    LiveBlocks& blocks = liveBlocks();
    {
        std::lock_guard<std::mutex> guard(blocks.lock);
        header->previous = blocks.newest;
        if (blocks.newest != nullptr) blocks.newest->next = header;
        else blocks.oldest = header;
        blocks.newest = header;
        ++blocks.count;
    }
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
        std::lock_guard<std::mutex> guard(blocks.lock);
        if (header->previous != nullptr) header->previous->next = header->next;
        else blocks.oldest = header->next;
        if (header->next != nullptr) header->next->previous = header->previous;
        else blocks.newest = header->previous;
        --blocks.count;
    }
    header->cookie = 0;
    std::free(header);
}

extern "C" void coreCopy(void* destination, const void* source, uint64_t count) {
    if (count == 0 || destination == nullptr || source == nullptr) return;
    std::memmove(destination, source, static_cast<size_t>(count));
}

extern "C" void coreFill(void* destination, int32_t value, uint64_t count) {
    if (count == 0 || destination == nullptr) return;
    std::memset(destination, value, static_cast<size_t>(count));
}

extern "C" int32_t coreSetPalette(BitmapDesc* bitmap, const PaletteEntry* entries, int32_t count) {
    if (bitmap == nullptr || (entries == nullptr && count > 0)) return 0;
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    return 1;
}

extern "C" int64_t coreLiveBlockCount(void) {
    LiveBlocks& blocks = liveBlocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    return blocks.count;
}

extern "C" void coreForEachLiveBlock(CoreBlockVisitor visit, void* context) {
    if (visit == nullptr) return;
    LiveBlocks& blocks = liveBlocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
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
