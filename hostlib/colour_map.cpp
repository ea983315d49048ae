#include "colour_map.h"

#include <algorithm>
#include <cstring>

namespace rashost {

std::vector<PaletteEntry> fixedPalette(int32_t depth) {
    std::vector<PaletteEntry> entries;
    if (depth == 1) {
        entries = {PaletteEntry{255, 255, 255, 0}, PaletteEntry{0, 0, 0, 0}};
    } else if (depth == 4 || depth == 8) {
        const int32_t count = 1 << depth;
        const int32_t step = 255 / (count - 1);
        for (int32_t i = 0; i < count; ++i) {
            const auto level = static_cast<uint8_t>(i * step);
            entries.push_back(PaletteEntry{level, level, level, 0});
        }
    }
    return entries;
}

void unpackIndices(const uint8_t* row, int32_t depth, int32_t width, uint8_t* out) {
    const auto w = static_cast<size_t>(width);
    if (depth == 8) {
        std::memcpy(out, row, w);
        return;
    }
    for (size_t x = 0; x < w; ++x) out[x] = packedIndexAt(row, depth, x);
}

void packIndices(const uint8_t* indices, int32_t depth, int32_t width, uint8_t* out) {
    const auto w = static_cast<size_t>(width);
    if (depth == 8) {
        std::memcpy(out, indices, w);
        return;
    }
    const size_t perByte = 8 / static_cast<size_t>(depth);
    std::memset(out, 0, (w + perByte - 1) / perByte);
    for (size_t x = 0; x < w; ++x) {
        const auto shift = static_cast<unsigned>(8 - depth * static_cast<int32_t>(x % perByte + 1));
        out[x / perByte] |= static_cast<uint8_t>(indices[x] << shift);
    }
}

uint8_t highestIndex(const Image& image) {
    const uint8_t* samples = image.data();
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    uint8_t highest = 0;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, samples[i]);
    return highest;
}

bool keptMapDepth(const Image& image, int32_t requestedDepth, int32_t* depth, std::string* why) {
    const auto entries = static_cast<int32_t>(image.map.size());
    int32_t chosen = requestedDepth;
    if (chosen == 0) {
        // The depth the image came at (a PNG's 2-bit rows have none: the next
        // one up), or the next that holds the whole map and every index.
        chosen = image.indexDepth <= 1 ? 1 : image.indexDepth <= 4 ? 4 : 8;
        const int32_t highest = highestIndex(image);
        while (chosen < 8 && !image.map.empty() && (entries > (1 << chosen) || highest >= (1 << chosen))) {
            chosen = chosen == 1 ? 4 : 8;
        }
    }
    if (chosen != 1 && chosen != 4 && chosen != 8) {
        *why = "depth " + std::to_string(chosen) + " holds no colour map";
        return false;
    }
    const int32_t room = 1 << chosen;
    if (entries > room) {
        *why = "the colour map has " + std::to_string(entries) + " entries, more than depth " +
               std::to_string(chosen) + " can index (" + std::to_string(room) + ")";
        return false;
    }
    if (const int32_t highest = highestIndex(image); highest >= room) {
        *why = "index " + std::to_string(highest) + " is past the " + std::to_string(room) +
               " entries depth " + std::to_string(chosen) + " can index";
        return false;
    }
    // Without a map the depth's fixed palette gives the colours: another
    // depth's would give others.
    if (entries == 0 && image.indexDepth != chosen) {
        *why = "the image has no colour map, and depth " + std::to_string(chosen) + " has other fixed colours than " +
               std::to_string(image.indexDepth) + " bits";
        return false;
    }
    *depth = chosen;
    return true;
}

std::vector<PaletteEntry> mapToWrite(const Image& image, int32_t depth) {
    std::vector<PaletteEntry> entries = image.map;
    if (depth == 1 && entries.size() == 1) entries.push_back(PaletteEntry{0, 0, 0, 0});
    // The depth's fixed palette (a PNG or TIFF of a file that had no map
    // holds it) is what a file without a map shows.
    const std::vector<PaletteEntry> fixed = fixedPalette(depth);
    const auto same = [](const PaletteEntry& a, const PaletteEntry& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    if (entries.size() == fixed.size() && std::equal(entries.begin(), entries.end(), fixed.begin(), same)) {
        entries.clear();
    }
    return entries;
}

bool planKeptMap(const Image& image, int32_t requestedDepth, EncodePlan* plan, std::string* why) {
    int32_t depth = 0;
    if (image.indexDepth == 0) {
        *why = "the image holds colours, not indices into a colour map";
        return false;
    }
    if (!keptMapDepth(image, requestedDepth, &depth, why)) return false;
    const std::vector<PaletteEntry> entries = mapToWrite(image, depth);
    plan->depth = depth;
    plan->mode = RowMode::Kept;
    plan->quantized.reset();
    plan->colours = static_cast<int32_t>(entries.size());
    std::copy(entries.begin(), entries.end(), plan->palette);
    return true;
}

void expandKeptImage(Image* image) {
    if (image->indexDepth == 0) return;
    std::vector<PaletteEntry> entries = image->map.empty() ? fixedPalette(image->indexDepth) : image->map;
    entries.resize(256, PaletteEntry{0, 0, 0, 0});
    uint8_t highest = highestIndex(*image);
    bool grey = true;
    for (int32_t i = 0; i <= highest; ++i) {
        const PaletteEntry& e = entries[static_cast<size_t>(i)];
        grey = grey && e.red == e.green && e.green == e.blue;
    }
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    std::vector<uint8_t> samples(grey ? count : 3 * count);
    const uint8_t* indices = image->data();
    for (size_t p = 0; p < count; ++p) {
        const PaletteEntry& e = entries[indices[p]];
        if (grey) {
            samples[p] = e.red;
        } else {
            samples[3 * p] = e.red;
            samples[3 * p + 1] = e.green;
            samples[3 * p + 2] = e.blue;
        }
    }
    image->samples = std::move(samples);
    image->borrowed = nullptr;
    image->owner.reset();
    image->channels = grey ? 1 : 3;
    image->indexDepth = 0;
    image->map.clear();
}

}  // namespace rashost
