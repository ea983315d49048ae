#include "encode_prepare.h"

#include <algorithm>
#include <cstring>

#include "colour_map.h"
#include "colour_swaps.h"
#include "pad_alpha.h"
#include "pixel_expand.h"
#include "raster_host.h"
#include "row_layout.h"

namespace rashost {

namespace {

constexpr size_t kIndexSlots = 1024;  // four times the most colours a map holds

uint32_t packColour(uint8_t red, uint8_t green, uint8_t blue) {
    return (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
}

size_t slotOf(uint32_t colour) { return (colour * 2654435761u) >> 22; }

// Inserts colour when new; false once the table would hold a 257th colour.
bool insertColour(ColourIndex* index, uint32_t colour, int32_t* count) {
    size_t slot = slotOf(colour);
    for (;;) {
        if (index->keys[slot] == colour + 1) return true;
        if (index->keys[slot] == 0) break;
        slot = (slot + 1) & (kIndexSlots - 1);
    }
    if (*count == 256) {
        *count = 257;
        return false;
    }
    index->keys[slot] = colour + 1;
    index->values[slot] = static_cast<uint8_t>(*count);
    ++*count;
    return true;
}

uint8_t lookupColour(const ColourIndex& index, uint32_t colour) {
    size_t slot = slotOf(colour);
    while (index.keys[slot] != colour + 1) slot = (slot + 1) & (kIndexSlots - 1);
    return index.values[slot];
}

uint32_t colourAt(const Image& image, size_t pixel) {
    const uint8_t* s = image.data() + pixel * static_cast<size_t>(image.channels);
    return image.channels == 1 ? packColour(s[0], s[0], s[0]) : packColour(s[0], s[1], s[2]);
}

// Which of black and white packed rows hold, the bits past each row's last
// pixel aside; stops at the first row that has both.
void packedShades(const Image& image, bool* black, bool* white) {
    *black = false;
    *white = false;
    const size_t bytes = image.rowBytes();
    const size_t tail = static_cast<size_t>(image.width) % 8;
    const size_t whole = tail != 0 ? bytes - 1 : bytes;
    const auto tailMask = static_cast<uint8_t>(0xFF << (8 - tail));
    for (int32_t y = 0; y < image.height && !(*black && *white); ++y) {
        const uint8_t* row = image.row(y);
        uint8_t any = 0;
        uint8_t every = 0xFF;
        for (size_t i = 0; i < whole; ++i) {
            any |= row[i];
            every &= row[i];
        }
        *black |= any != 0;
        *white |= every != 0xFF;
        if (tail != 0) {
            const auto last = static_cast<uint8_t>(row[whole] & tailMask);
            *black |= last != 0;
            *white |= last != tailMask;
        }
    }
}

// Whether test holds for every pixel of an RGB image.  Blocks without an
// early exit inside, so the compiler can widen them; a colour photograph is
// told apart in the first block.
template <typename PixelTest>
bool everyRgbPixel(const Image& image, PixelTest test) {
    const uint8_t* s = image.data();
    const size_t pixels = image.byteCount() / 3;
    constexpr size_t kBlock = 4096;
    for (size_t start = 0; start < pixels; start += kBlock) {
        const size_t end = std::min(pixels, start + kBlock);
        bool all = true;
        for (size_t p = start; p < end; ++p) all &= test(s + 3 * p);
        if (!all) return false;
    }
    return true;
}

bool isGreyImage(const Image& image) {
    if (image.channels == 1) return true;
    return everyRgbPixel(image, [](const uint8_t* p) { return (p[0] == p[1]) & (p[1] == p[2]); });
}

// The image's colours, sorted, with the index table mapping each to its place.
int32_t collectColours(const Image& image, ColourIndex* index, PaletteEntry* palette) {
    index->keys.assign(kIndexSlots, 0);
    index->values.assign(kIndexSlots, 0);
    int32_t count = 0;
    if (image.packedBits) {
        bool black = false, white = false;
        packedShades(image, &black, &white);
        if (black) insertColour(index, packColour(0, 0, 0), &count);
        if (white) insertColour(index, packColour(255, 255, 255), &count);
    }
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    uint32_t previous = 0xFFFFFFFF;
    for (size_t p = 0; p < pixels && !image.packedBits; ++p) {
        const uint32_t colour = colourAt(image, p);
        if (colour == previous) continue;
        previous = colour;
        if (!insertColour(index, colour, &count)) return count;
    }
    std::vector<uint32_t> sorted;
    for (size_t slot = 0; slot < kIndexSlots; ++slot) {
        if (index->keys[slot] != 0) sorted.push_back(index->keys[slot] - 1);
    }
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
        const uint32_t c = sorted[i];
        palette[i] = PaletteEntry{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0};
    }
    for (size_t slot = 0; slot < kIndexSlots; ++slot) {
        if (index->keys[slot] == 0) continue;
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), index->keys[slot] - 1);
        index->values[slot] = static_cast<uint8_t>(at - sorted.begin());
    }
    return count;
}

std::string colourWords(const ImageColours& colours) {
    return colours.count > 256 ? "more than 256 colours" : std::to_string(colours.count) + " colours";
}

// The value of pixel x of row y, as the index or level its mode stores.
template <typename ValueOf>
void packRow(int32_t depth, int32_t width, uint8_t* out, ValueOf valueOf) {
    if (depth == 8) {
        for (int32_t x = 0; x < width; ++x) out[x] = valueOf(x);
    } else if (depth == 4) {
        for (int32_t x = 0; x < width; ++x) {
            out[x >> 1] |= static_cast<uint8_t>((valueOf(x) & 0x0F) << ((x & 1) ? 0 : 4));
        }
    } else {
        for (int32_t x = 0; x < width; ++x) out[x >> 3] |= static_cast<uint8_t>((valueOf(x) & 1) << (7 - (x & 7)));
    }
}

}  // namespace

namespace {

// Whether every sample is 0 or 255, eight at a time: a byte is one of them
// when it equals its low bit times 0xFF.  Notes which of the two occur.
bool onlyBlackAndWhite(const uint8_t* samples, size_t count, bool* black, bool* white) {
    constexpr uint64_t kLowBits = 0x0101010101010101ULL;
    uint64_t any = 0;
    uint64_t every = ~uint64_t{0};
    bool bilevel = true;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, samples + i, sizeof word);
        bilevel &= word == (word & kLowBits) * 0xFF;
        any |= word;
        every &= word;
        if ((i & 0xFFFF) == 0 && !bilevel) return false;
    }
    *white = any != 0;
    *black = every != ~uint64_t{0};
    for (; i < count; ++i) {
        bilevel &= samples[i] == 0 || samples[i] == 255;
        *white |= samples[i] == 255;
        *black |= samples[i] == 0;
    }
    return bilevel;
}


// Whether a grey image holds only 0 and 255, stopping soon after a sample
// that is neither.
bool isBilevelGrey(const Image& image) {
    if (image.packedBits) return true;
    if (image.channels == 1) {
        bool black = false, white = false;
        return onlyBlackAndWhite(image.data(), image.byteCount(), &black, &white);
    }
    return everyRgbPixel(image, [](const uint8_t* p) { return (p[0] == 0) | (p[0] == 255); });
}

}  // namespace

ImageColours countColours(const Image& image) {
    ImageColours colours;
    if (image.packedBits) {
        // Bilevel by its format; which of the two shades occur is all to learn.
        bool black = false, white = false;
        packedShades(image, &black, &white);
        colours.grey = true;
        colours.bilevel = true;
        colours.count = (black ? 1 : 0) + (white ? 1 : 0);
        return colours;
    }
    colours.grey = isGreyImage(image);
    if (colours.grey && image.channels == 1) {
        bool black = false, white = false;
        if (onlyBlackAndWhite(image.data(), image.byteCount(), &black, &white)) {
            colours.bilevel = true;
            colours.count = (black ? 1 : 0) + (white ? 1 : 0);
            return colours;
        }
    }
    if (colours.grey) {
        bool seen[256] = {};
        const size_t step = static_cast<size_t>(image.channels);
        const uint8_t* samples = image.data();
        const size_t count = image.byteCount();
        for (size_t i = 0; i < count; i += step) seen[samples[i]] = true;
        colours.count = static_cast<int32_t>(std::count(seen, seen + 256, true));
        colours.bilevel = std::none_of(seen + 1, seen + 255, [](bool b) { return b; });
        return colours;
    }
    ColourIndex scratch;
    PaletteEntry palette[256];
    colours.count = collectColours(image, &scratch, palette);
    return colours;
}

int32_t listColours(const Image& image, QuantPalette* palette) {
    ColourIndex scratch;
    PaletteEntry entries[256];
    const int32_t count = collectColours(image, &scratch, entries);
    if (count > 256) return count;
    palette->count = count;
    for (int32_t i = 0; i < count; ++i) {
        palette->rgb[i][0] = entries[i].red;
        palette->rgb[i][1] = entries[i].green;
        palette->rgb[i][2] = entries[i].blue;
    }
    return count;
}

bool planEncoding(const Image& image, int32_t requestedDepth, const ColourReduction& reduction, EncodePlan* plan,
                  Failure* failure) {
    int32_t depth = requestedDepth;
    plan->depth = depth;
    plan->colours = 0;
    plan->quantized.reset();
    // Each question about the image's colours is asked only when the answer
    // decides something, and the cheap ones first: direct colour needs none,
    // and a grey image needs no colour count for a map-free file.
    switch (depth) {
    case 24: plan->mode = RowMode::Bgr; return true;
    case 32: plan->mode = RowMode::Xbgr; return true;
    case 0:
    case 1:
    case 4:
    case 8: break;
    default:
        return fail(failure, FailureCode::UnsupportedDepth,
                    "unsupported depth " + std::to_string(depth) + " (use 1, 4, 8, 24 or 32)");
    }
    const QuantPalette* fixed = reduction.palette.get();
    const int32_t wanted = fixed != nullptr ? fixed->count : reduction.maxColours;
    if (depth == 0 && wanted > 0) {
        depth = wanted <= 2 ? 1 : wanted <= 16 ? 4 : 8;
        plan->depth = depth;
    }
    if (wanted > (1 << depth)) {
        return fail(failure, FailureCode::BadArgument,
                    std::to_string(wanted) + " colours do not fit depth " + std::to_string(depth) + ", which holds " +
                        std::to_string(1 << depth));
    }
    if (fixed != nullptr) {
        // The given colours and no others, even for an image that has fewer.
        plan->mode = RowMode::Quantized;
        plan->colours = fixed->count;
        for (int32_t i = 0; i < fixed->count; ++i) {
            plan->palette[i] = PaletteEntry{fixed->rgb[i][2], fixed->rgb[i][1], fixed->rgb[i][0], 0};
        }
        plan->quantized = std::make_shared<QuantizedRows>(QuantizedRows{
            RowQuantizer(*fixed, image.width, reduction.dither), 0,
            std::vector<uint8_t>(static_cast<size_t>(image.width))});
        return true;
    }
    const bool grey = isGreyImage(image);
    const bool bilevel = grey && (depth == 0 || depth == 1) && isBilevelGrey(image);
    if (depth == 0) {
        depth = bilevel ? 1 : grey || countColours(image).count <= 256 ? 8 : 24;
        plan->depth = depth;
        if (depth == 24) {
            plan->mode = RowMode::Bgr;
            return true;
        }
    }
    // Files without a map are read the same by every reader: black and white
    // at 1 bit, the grey ramp at 8.
    if ((depth == 1 && bilevel) ||
        (depth == 8 && grey && (wanted == 0 || countColours(image).count <= wanted))) {
        plan->mode = depth == 1 ? RowMode::BlackWhite : RowMode::Grey;
        return true;
    }
    const ImageColours colours = countColours(image);
    const int32_t room = wanted > 0 ? wanted : 1 << depth;
    if (colours.count <= room) {
        plan->mode = RowMode::Indexed;
        plan->colours = collectColours(image, &plan->index, plan->palette);
        // A 1-bit map of one entry is refused by netpbm: black (what index 1
        // shows as past such a map) makes it the two every reader takes.
        if (depth == 1 && plan->colours == 1) plan->palette[plan->colours++] = PaletteEntry{0, 0, 0, 0};
        return true;
    }
    if (!reduction.quantize && wanted == 0) {
        return fail(failure, FailureCode::TooManyColours,
                    "image has " + colourWords(colours) + ", depth " + std::to_string(depth) + " holds " +
                        std::to_string(room));
    }
    if (depth == 1 && wanted == 0) {
        // Black and white without a map, which every reader takes alike.
        plan->mode = RowMode::BlackWhite;
        if (reduction.dither) {
            QuantPalette whiteThenBlack;
            whiteThenBlack.count = 2;
            std::memset(whiteThenBlack.rgb[0], 255, 3);
            plan->quantized = std::make_shared<QuantizedRows>(QuantizedRows{
                RowQuantizer(whiteThenBlack, image.width, true), 0, std::vector<uint8_t>(static_cast<size_t>(image.width))});
        }
        return true;
    }
    const QuantPalette chosen = choosePalette(image, room);
    plan->mode = RowMode::Quantized;
    plan->colours = chosen.count;
    for (int32_t i = 0; i < chosen.count; ++i) {
        plan->palette[i] = PaletteEntry{chosen.rgb[i][2], chosen.rgb[i][1], chosen.rgb[i][0], 0};
    }
    plan->quantized = std::make_shared<QuantizedRows>(QuantizedRows{
        RowQuantizer(chosen, image.width, reduction.dither), 0, std::vector<uint8_t>(static_cast<size_t>(image.width))});
    return true;
}

int32_t plannedStride(const EncodePlan& plan, int32_t width) {
    return static_cast<int32_t>(evenRowBytes(plan.depth, width));
}

namespace {

// Zeroes out from byte used to the end of the row: the pad, when every pixel
// byte before it is stored whole.
void zeroFrom(uint8_t* out, size_t used, int32_t stride) {
    if (used < static_cast<size_t>(stride)) std::memset(out + used, 0, static_cast<size_t>(stride) - used);
}

void prepareSamples(const EncodePlan& plan, const uint8_t* row, size_t channels, int32_t width, uint8_t* out,
                    int32_t stride) {
    const auto w = static_cast<size_t>(width);
    switch (plan.mode) {
    case RowMode::Grey:
        // Chosen only for grey images: any one of the three samples is the level.
        if (channels == 1) {
            std::memcpy(out, row, w);
        } else {
            for (size_t x = 0; x < w; ++x) out[x] = row[3 * x];
        }
        zeroFrom(out, w, stride);
        return;
    case RowMode::Bgr:
        if (channels == 3) {
            swapFirstAndThird(row, out, w);
        } else {
            for (size_t x = 0; x < w; ++x) std::memset(out + 3 * x, row[x], 3);
        }
        zeroFrom(out, 3 * w, stride);
        return;
    default: break;
    }
    std::memset(out, 0, static_cast<size_t>(stride));
    auto greyAt = [&](int32_t x) -> uint8_t {
        const uint8_t* s = row + static_cast<size_t>(x) * channels;
        return channels == 1 ? s[0] : lumaOf(s[0], s[1], s[2]);
    };
    switch (plan.mode) {
    case RowMode::BlackWhite:
        if (plan.quantized) {
            const uint8_t* indices = plan.quantized->indices.data();
            packRow(1, width, out, [&](int32_t x) -> uint8_t { return indices[x]; });
        } else if (channels == 1) {
            // Eight samples make one byte, dark ones (below half) set.
            const int32_t whole = width / 8;
            for (int32_t i = 0; i < whole; ++i) {
                const uint8_t* s = row + 8 * i;
                out[i] = static_cast<uint8_t>((s[0] < 128) << 7 | (s[1] < 128) << 6 | (s[2] < 128) << 5 |
                                              (s[3] < 128) << 4 | (s[4] < 128) << 3 | (s[5] < 128) << 2 |
                                              (s[6] < 128) << 1 | (s[7] < 128));
            }
            for (int32_t x = 8 * whole; x < width; ++x) {
                out[x >> 3] |= static_cast<uint8_t>((row[x] < 128) << (7 - (x & 7)));
            }
        } else {
            packRow(1, width, out, [&](int32_t x) -> uint8_t { return greyAt(x) < 128 ? 1 : 0; });
        }
        break;
    case RowMode::Grey:
    case RowMode::Bgr:
    case RowMode::Kept: break;  // done above, or by prepareRow
    case RowMode::Indexed: {
        uint32_t lastColour = 0xFFFFFFFF;
        uint8_t lastIndex = 0;
        packRow(plan.depth, width, out, [&](int32_t x) -> uint8_t {
            const uint8_t* s = row + static_cast<size_t>(x) * channels;
            const uint32_t colour = channels == 1 ? packColour(s[0], s[0], s[0]) : packColour(s[0], s[1], s[2]);
            if (colour != lastColour) {
                lastColour = colour;
                lastIndex = lookupColour(plan.index, colour);
            }
            return lastIndex;
        });
        break;
    }
    case RowMode::Quantized: {
        const uint8_t* indices = plan.quantized->indices.data();
        packRow(plan.depth, width, out, [&](int32_t x) -> uint8_t { return indices[x]; });
        break;
    }
    case RowMode::Abgr:
        rgbaToPaddedBgr(row, out, static_cast<size_t>(width));
        break;
    case RowMode::Xbgr:
        // The pad byte is 0xFF: readers that take it for alpha see opaque pixels.
        if (channels == 3) {
            rgbToPaddedBgr(row, out, static_cast<size_t>(width));
        } else {
            for (int32_t x = 0; x < width; ++x) {
                out[4 * x + 0] = 0xFF;
                std::memset(out + 4 * x + 1, row[x], 3);
            }
        }
        break;
    }
}

// Maps row y to the plan's reduced palette in plan.quantized->indices.  The
// error a dithered row carries depends on every row above it: a row asked
// out of order is reached by mapping again from the top.
void mapQuantizedRow(const EncodePlan& plan, const Image& image, int32_t y) {
    QuantizedRows& rows = *plan.quantized;
    thread_local std::vector<uint8_t> luma;
    auto map = [&](int32_t r) {
        const uint8_t* samples = image.row(r);
        int32_t channels = image.channels;
        if (image.packedBits) {
            // Black and white mapped to a given palette.
            luma.resize(static_cast<size_t>(image.width));
            for (size_t x = 0; x < luma.size(); ++x) luma[x] = (samples[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            samples = luma.data();
        } else if (plan.mode == RowMode::BlackWhite && channels == 3) {
            luma.resize(static_cast<size_t>(image.width));
            for (size_t x = 0; x < luma.size(); ++x) {
                luma[x] = lumaOf(samples[3 * x], samples[3 * x + 1], samples[3 * x + 2]);
            }
            samples = luma.data();
            channels = 1;
        }
        rows.quantizer.mapRow(samples, channels, rows.indices.data());
    };
    if (y != rows.nextRow) {
        rows.quantizer.restart();
        for (int32_t r = 0; r < y; ++r) map(r);
    }
    map(y);
    rows.nextRow = y + 1;
}

}  // namespace

void prepareRow(const EncodePlan& plan, const Image& image, int32_t y, uint8_t* out, int32_t stride) {
    const int32_t width = image.width;
    const uint8_t* row = image.row(y);
    if (plan.mode == RowMode::Kept) {
        packIndices(row, plan.depth, width, out);
        zeroFrom(out, static_cast<size_t>(unpaddedRowBytes(plan.depth, width)), stride);
        return;
    }
    // Packed bits are reduced only to a given palette: they have two colours.
    if (plan.quantized && (!image.packedBits || plan.mode == RowMode::Quantized)) mapQuantizedRow(plan, image, y);
    if (!image.packedBits) {
        prepareSamples(plan, row, static_cast<size_t>(image.channels), width, out, stride);
        return;
    }
    const size_t bytes = image.rowBytes();
    if (plan.mode == RowMode::BlackWhite) {
        // The file's bits are already the raster's; only the garbage PBM
        // allows past the last pixel has to go.
        std::memcpy(out, row, bytes);
        if (width % 8 != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        zeroFrom(out, bytes, stride);
        return;
    }
    // Any other depth takes the row as grey samples, one row at a time.
    thread_local std::vector<uint8_t> grey;
    grey.resize(static_cast<size_t>(width));
    for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
        grey[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    }
    prepareSamples(plan, grey.data(), 1, width, out, stride);
}

namespace {

struct ImageRows {
    const EncodePlan* plan;
    const Image* image;
};

bool produceImageRow(void* context, int32_t index, uint8_t* out, int32_t stride) {
    const auto* rows = static_cast<const ImageRows*>(context);
    prepareRow(*rows->plan, *rows->image, index, out, stride);
    return true;
}

}  // namespace

bool planEncoding(const Image& image, int32_t requestedDepth, const ColourReduction& reduction, EncodePlan* plan,
                  std::string* error) {
    Failure failure;
    return planEncoding(image, requestedDepth, reduction, plan, &failure) || failWords(error, failure);
}

bool saveImage(const FilterLibrary& filter, const std::string& path, const Image& image, const EncodePlan& plan,
               bool byteRuns, std::string* error) {
    ImageRows rows{&plan, &image};
    SaveSource source;
    source.width = image.width;
    source.height = image.height;
    source.depth = plan.depth;
    source.produce = produceImageRow;
    source.context = &rows;
    source.palette = plan.palette;
    source.colours = plan.colours;
    source.watched = image.borrowed;
    return saveRaster(filter, path, source, byteRuns, error);
}

}  // namespace rashost
