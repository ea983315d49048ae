// The memory a run may hold at once (--max-bytes), shared by all its jobs:
// each job reserves what its conversion will hold (the decoded image, the
// filter's blocks, the buffers) before it starts, and waits while the budget
// is spent; a job that needs more than the whole budget is refused.
#ifndef RASCONV_MEMORY_BUDGET_H
#define RASCONV_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "image.h"
#include "raster_host.h"

namespace rasconv {
using namespace rashost;

struct MemoryBudget {
    uint64_t total = 0;
    uint64_t held = 0;
    std::mutex lock;
    std::condition_variable released;
};

// What one job holds of a budget; given back when it goes.
struct MemoryHold {
    MemoryBudget* budget = nullptr;
    uint64_t bytes = 0;
    MemoryHold() = default;
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    ~MemoryHold();
};

// Waits until bytes fit beside what the other jobs hold, then holds them.
// False at once, with error, when bytes exceed the whole budget.  A null
// budget holds nothing and always succeeds.
bool holdMemory(MemoryBudget* budget, uint64_t bytes, MemoryHold* hold, std::string* error);

// An image's size as its file's first bytes tell it (PNM, PAM, PNG, JPEG,
// TIFF, Sun raster), and what its reader holds beside the decoded samples
// (a progressive JPEG's coefficients, libtiff's RGBA image and strip).
struct HeaderSize {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t channels = 3;
    uint64_t working = 0;
};
bool headerImageSize(const uint8_t* data, size_t bytes, HeaderSize* size);

// The budget of a run whose --max-bytes was not given: the size guard's
// bytes and what a decode of the largest raster file within them holds
// beside its image, so that the budget admits whatever the guard admits.
uint64_t defaultBudget(const ImageLimits& limits);

// What a decode of the probed file holds: a byte-run file's whole decoded
// image, the read buffer, a row and its expansion, the output buffer.
uint64_t decodeMemoryNeed(const RasterProbe& probe);

// What an encode of the image file at path holds, told from its header
// (PNM, PAM, PNG, JPEG, TIFF, Sun raster): the image's samples, what the
// filter holds for the save at depth (0: the natural depth, counted as 8 for
// grey and 24 for colour)
// (the image and twice its size for byte runs, a few rows otherwise), the
// buffers.  False when the header tells nothing
// (not a regular file, an unknown kind), or when the image is over limits,
// which its reader refuses from the header alone.
bool encodeMemoryNeed(const std::string& path, const ImageLimits& limits, bool byteRuns, int32_t depth,
                      uint64_t* need);

}  // namespace rasconv

#endif  // RASCONV_MEMORY_BUDGET_H
