#include "save_as_given.h"

#include <algorithm>
#include <cstring>

#include "colour_map.h"
#include "encode_prepare.h"
#include "image.h"
#include "pixel_expand.h"
#include "raster_host.h"

namespace rashost {

namespace {

bool isFixedPalette(const IndexedPixels& image, int32_t depth) {
    if (image.entries != 1 << depth) return false;
    ColourTable ramp;
    buildColourTable(depth, nullptr, 0, &ramp);
    return std::memcmp(ramp.rgb, image.mapRgb, 3 * static_cast<size_t>(image.entries)) == 0;
}

// The highest index, checked before the rows are copied.
uint8_t highestIndexOf(const IndexedPixels& image) {
    uint8_t highest = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.indices + static_cast<size_t>(y) * image.stride;
        highest = std::max(highest, *std::max_element(row, row + image.width));
    }
    return highest;
}

}  // namespace

void takeRows(int32_t width, int32_t height, int32_t channels, const uint8_t* pixels, size_t stride, Image* image) {
    image->width = width;
    image->height = height;
    image->channels = channels;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    if (stride == rowBytes) {
        image->borrowed = pixels;
        return;
    }
    image->samples.resize(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(image->samples.data() + static_cast<size_t>(y) * rowBytes, pixels + static_cast<size_t>(y) * stride,
                    rowBytes);
    }
}

bool indexedDepth(const IndexedPixels& image, int32_t requestedDepth, int32_t* depth, bool* withMap,
                  Failure* failure) {
    int32_t chosen = requestedDepth;
    if (chosen == 0) {
        chosen = isFixedPalette(image, 1) ? 1 : isFixedPalette(image, 4) ? 4 : 8;
    } else if (chosen != 1 && chosen != 4 && chosen != 8) {
        return fail(failure, FailureCode::UnsupportedDepth,
                    "depth " + std::to_string(chosen) + " holds no palette indices (use 1, 4 or 8)");
    }
    const int32_t room = 1 << chosen;
    if (image.entries > room) {
        return fail(failure, FailureCode::TooManyColours,
                    "the colour map has " + std::to_string(image.entries) + " entries, more than depth " +
                        std::to_string(chosen) + " can index (" + std::to_string(room) + ")");
    }
    if (const int32_t highest = highestIndexOf(image); highest >= image.entries) {
        return fail(failure, FailureCode::BadArgument,
                    "index " + std::to_string(highest) + " is past the colour map's " +
                        std::to_string(image.entries) + (image.entries == 1 ? " entry" : " entries"));
    }
    *depth = chosen;
    *withMap = !isFixedPalette(image, chosen);
    return true;
}

bool saveIndexed(const FilterLibrary& filter, const std::string& path, const IndexedPixels& image,
                 int32_t requestedDepth, bool byteRuns, Failure* failure) {
    int32_t depth = 0;
    bool withMap = true;
    if (!indexedDepth(image, requestedDepth, &depth, &withMap, failure)) return false;
    // The indices as an image kept with its map, written by the plan that
    // keeps maps (the map as it is, but black after a lone 1-bit entry).
    Image kept;
    takeRows(image.width, image.height, 1, image.indices, image.stride, &kept);
    kept.indexDepth = depth;
    if (withMap) {
        for (int32_t i = 0; i < image.entries; ++i) {
            const uint8_t* rgb = image.mapRgb + 3 * i;
            kept.map.push_back(PaletteEntry{rgb[2], rgb[1], rgb[0], 0});
        }
    }
    EncodePlan plan;
    std::string why;
    if (!planKeptMap(kept, depth, &plan, &why)) return fail(failure, FailureCode::BadArgument, why);
    return saveImage(filter, path, kept, plan, byteRuns, &why) || fail(failure, FailureCode::CannotWrite, why);
}

bool saveWithAlpha(const FilterLibrary& filter, const std::string& path, int32_t width, int32_t height,
                   const uint8_t* pixels, size_t stride, bool byteRuns, Failure* failure) {
    Image image;
    takeRows(width, height, 4, pixels, stride, &image);
    // As rasconv encode --alpha writes them: A B G R, the alpha in the pad byte.
    EncodePlan plan;
    plan.depth = 32;
    plan.mode = RowMode::Abgr;
    std::string why;
    return saveImage(filter, path, image, plan, byteRuns, &why) || fail(failure, FailureCode::CannotWrite, why);
}

}  // namespace rashost
