#include "memory_budget.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "checked_size.h"
#include "core_diagnostics.h"
#include "file_kind.h"
#include "output_file.h"
#include "platform.h"
#include "pnm_read.h"
#include "raster_facts.h"
#include "row_layout.h"

namespace rasconv {
using namespace rashost;

namespace {

// Stacks, libraries' own state, small buffers: counted once a job.
constexpr uint64_t kJobOverhead = 1u << 20;

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes >> 20) + ((bytes & 0xFFFFF) != 0)) + " MiB"; }

using Size = HeaderSize;

// A progressive JPEG's coefficients are all held while its scans are read:
// 64 of 2 bytes for each 8 x 8 block of each component, in whole MCUs.
uint64_t coefficientBytes(const uint8_t* frame, uint64_t width, uint64_t height) {
    const uint32_t components = frame[9];
    uint32_t mostH = 1, mostV = 1;
    for (uint32_t c = 0; c < components; ++c) {
        mostH = std::max<uint32_t>(mostH, frame[11 + 3 * c] >> 4);
        mostV = std::max<uint32_t>(mostV, frame[11 + 3 * c] & 15);
    }
    const uint64_t mcusAcross = (width + 8 * mostH - 1) / (8 * mostH);
    const uint64_t mcusDown = (height + 8 * mostV - 1) / (8 * mostV);
    uint64_t blocks = 0;
    for (uint32_t c = 0; c < components; ++c) {
        blocks += mcusAcross * (frame[11 + 3 * c] >> 4) * mcusDown * (frame[11 + 3 * c] & 15);
    }
    return blocks * 128;
}

bool jpegSize(const uint8_t* data, size_t size, Size* s) {
    size_t at = 2;
    while (at + 10 <= size) {
        if (data[at] != 0xFF) return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // Start of frame, any coding; C4, C8 and CC are other segments.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            s->height = big16(data + at + 5);
            s->width = big16(data + at + 7);
            s->channels = data[at + 9] == 1 ? 1 : 3;
            // Progressive frames: C2, C6, CA, CE.
            const bool progressive = (marker & 3) == 2;
            if (progressive && at + 10 + 3 * size_t{data[at + 9]} <= size) {
                s->working = coefficientBytes(data + at, s->width, s->height);
            }
            return true;
        }
        at += 2 + big16(data + at + 2);
    }
    return false;
}

bool tiffSize(const uint8_t* data, size_t size, Size* s) {
    if (size < 8) return false;
    const bool little = data[0] == 'I';
    auto get16 = [&](size_t at) {
        return little ? uint32_t{data[at]} | (uint32_t{data[at + 1]} << 8) : big16(data + at);
    };
    auto get32 = [&](size_t at) {
        return little ? get16(at) | (get16(at + 2) << 16) : big32(data + at);
    };
    const size_t ifd = get32(4);
    if (ifd + 2 > size) return false;
    const uint32_t entries = get16(ifd);
    uint64_t samples = 1, bits = 1, photometric = 2, planar = 1, rowsPerStrip = UINT32_MAX;
    bool tiled = false;
    for (uint32_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= size; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        const uint32_t tag = get16(entry);
        const uint32_t value = get16(entry + 2) == 3 ? get16(entry + 8) : get32(entry + 8);
        if (tag == 256) s->width = value;
        if (tag == 257) s->height = value;
        if (tag == 258) bits = get32(entry + 4) <= 2 ? value : 8;  // more samples: their sizes lie elsewhere
        if (tag == 262) photometric = value;
        if (tag == 277) samples = value;
        if (tag == 278) rowsPerStrip = value;
        if (tag == 284) planar = value;
        if (tag == 322) tiled = true;
    }
    // As the reader decides: 1- and 8-bit grey or RGB in one plane are read
    // row by row; anything else through libtiff's RGBA reader, which holds
    // four bytes a pixel and a strip beside the image.
    const bool grey = photometric <= 1;
    const bool rows = !tiled && (planar == 1 || samples == 1) &&
                      ((grey && (bits == 1 || bits == 8)) || (photometric == 2 && bits == 8 && samples >= 3));
    s->channels = grey && rows ? 1 : 3;
    if (!rows && s->width > 0) {
        const uint64_t stripRows = std::min<uint64_t>(rowsPerStrip, s->height);
        const uint64_t strip = saturatingMultiply(saturatingMultiply(s->width, stripRows), samples * ((bits + 7) / 8));
        s->working = saturatingAdd(saturatingMultiply(4, saturatingMultiply(s->width, s->height)), strip);
    }
    return s->width > 0 && s->height > 0;
}

// A TIFF directory need not follow the header: writers that stream their
// strips put it last.  Read from where the header says, it is set after a
// header of its own, as tiffSize reads it.
bool tiffSizeFromFile(std::FILE* file, const uint8_t* header, Size* s) {
    const bool little = header[0] == 'I';
    const uint64_t ifd = little ? uint32_t{header[4]} | uint32_t{header[5]} << 8 | uint32_t{header[6]} << 16 |
                                      uint32_t{header[7]} << 24
                                : big32(header + 4);
    std::vector<uint8_t> directory(header, header + 8);
    const uint8_t start[4] = {8, 0, 0, 0}, startBig[4] = {0, 0, 0, 8};
    std::memcpy(directory.data() + 4, little ? start : startBig, 4);
#ifdef _WIN32
    if (ifd > static_cast<uint64_t>(LLONG_MAX) || _fseeki64(file, static_cast<__int64>(ifd), SEEK_SET) != 0) {
        return false;
    }
#else
    if (ifd > static_cast<uint64_t>(LLONG_MAX) || fseeko(file, static_cast<off_t>(ifd), SEEK_SET) != 0) return false;
#endif
    directory.resize(8 + 2 + 12 * 65535);
    directory.resize(8 + std::fread(directory.data() + 8, 1, directory.size() - 8, file));
    return tiffSize(directory.data(), directory.size(), s);
}

bool imageSize(const std::string& path, Size* s) {
    std::error_code failure;
    if (!std::filesystem::is_regular_file(fsPath(path), failure)) return false;
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> head(64u << 10);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    const bool sized = headerImageSize(head.data(), head.size(), s) ||
                       (sniffFileKind(head.data(), head.size()) == FileKind::Tiff && head.size() >= 8 &&
                        tiffSizeFromFile(file, head.data(), s));
    std::fclose(file);
    return sized;
}

}  // namespace

bool headerImageSize(const uint8_t* data, size_t size, HeaderSize* s) {
    switch (sniffFileKind(data, size)) {
    case FileKind::Pnm: return pnmImageSize(data, size, &s->width, &s->height, &s->channels);
    case FileKind::Png:
        if (size < 26) return false;
        s->width = big32(data + 16);
        s->height = big32(data + 20);
        s->channels = data[25] == 0 || data[25] == 4 ? 1 : 3;
        return true;
    case FileKind::Jpeg: return jpegSize(data, size, s);
    case FileKind::Tiff: return tiffSize(data, size, s);
    case FileKind::SunRaster:
        // The loader takes the low 16 bits of the size fields.
        if (size < 32) return false;
        s->width = big16(data + 6);
        s->height = big16(data + 10);
        return true;
    default: return false;
    }
}

MemoryHold::~MemoryHold() {
    if (budget == nullptr || bytes == 0) return;
    {
        std::lock_guard<std::mutex> guard(budget->lock);
        budget->held -= bytes;
    }
    budget->released.notify_all();
}

bool holdMemory(MemoryBudget* budget, uint64_t bytes, MemoryHold* hold, std::string* error) {
    if (budget == nullptr) return true;
    if (bytes > budget->total) {
        *error = "converting it takes about " + mebibytes(bytes) + " of memory, over the budget of " +
                 mebibytes(budget->total) + " (raise it with --max-bytes)";
        return false;
    }
    std::unique_lock<std::mutex> guard(budget->lock);
    if (budget->total - budget->held < bytes) {
        // The core library keeps this thread's blocks from its last job for
        // the next one, and no hold counts them: before waiting for memory
        // other jobs hold, the thread gives them back.
        guard.unlock();
        coreReleaseCachedBlocks();
        guard.lock();
    }
    budget->released.wait(guard, [&] { return budget->total - budget->held >= bytes; });
    budget->held += bytes;
    hold->budget = budget;
    hold->bytes = bytes;
    return true;
}

uint64_t defaultBudget(const ImageLimits& limits) {
    // The widest row a raster file has (65535 pixels of 32 bits), its
    // expansion, and the padding of a row to an even length in every row.
    constexpr uint64_t widest = 65535 * 4 + 1, expanded = 3 * 65535, padding = 65535;
    const uint64_t beside = kJobOverhead + static_cast<uint64_t>(kReadBufferSize) + kOutputBufferSize +
                            2 * (widest + expanded) + widest + padding;
    return saturatingAdd(limits.maxBytes, beside);
}

uint64_t decodeMemoryNeed(const RasterProbe& probe) {
    const RasterFacts facts = rasterFacts(probe);
    const auto width = static_cast<uint64_t>(std::max(probe.info.width, 0));
    const auto stride = static_cast<uint64_t>(std::max<int64_t>(facts.stride, 0));
    const auto height = static_cast<uint64_t>(std::max(probe.info.height, 0));
    uint64_t need = kJobOverhead + static_cast<uint64_t>(kReadBufferSize) + kOutputBufferSize;
    // A row as read and a row expanded to three bytes a pixel, twice over.
    need = saturatingAdd(need, saturatingMultiply(2, stride + 3 * width));
    // The filter decodes byte runs whole, a row more than the image.
    if (facts.byteRuns) need = saturatingAdd(need, saturatingMultiply(stride, height + 1));
    return need;
}

bool encodeMemoryNeed(const std::string& path, const ImageLimits& limits, bool byteRuns, int32_t depth,
                      uint64_t* need) {
    Size s;
    if (!imageSize(path, &s)) return false;
    // Over the size guard or the format's 16-bit fields: the reader refuses
    // it from its header, in its own words, before holding anything.
    if (s.width > 0xFFFF || s.height > 0xFFFF || !admits(limits, s.width, s.height, s.channels)) {
        return false;
    }
    // The image, and what its reader holds beside it while it reads.
    const uint64_t image =
        saturatingAdd(saturatingMultiply(saturatingMultiply(s.width, s.height), s.channels), s.working);
    // The natural depth of grey is at most 8 bits, of colour at most 24.
    const int32_t written = depth != 0 ? depth : s.channels == 1 ? 8 : 24;
    const uint64_t stride =
        s.width <= 0xFFFF ? static_cast<uint64_t>(evenRowBytes(written, static_cast<int32_t>(s.width))) : 4 * s.width;
    // The filter holds the image and twice its size to write byte runs, a
    // few rows otherwise.
    const uint64_t rows = byteRuns ? saturatingMultiply(3, saturatingMultiply(stride, s.height))
                                   : saturatingMultiply(4, stride);
    *need = saturatingAdd(saturatingAdd(image, rows), kJobOverhead + kOutputBufferSize);
    return true;
}

}  // namespace rasconv
