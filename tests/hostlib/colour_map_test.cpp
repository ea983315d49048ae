// Keeping a palette image's map: the depth it is written at, and the refusals
// that say why a map cannot be written as it is.
#include <gtest/gtest.h>

#include "colour_map.h"

namespace {

using rashost::Image;

Image kept(int32_t indexDepth, size_t entries, std::vector<uint8_t> indices) {
    Image image;
    image.width = static_cast<int32_t>(indices.size());
    image.height = 1;
    image.channels = 1;
    image.indexDepth = indexDepth;
    image.map.assign(entries, PaletteEntry{1, 2, 3, 0});
    image.samples = std::move(indices);
    return image;
}

TEST(KeptMapDepth, ChoosesOrSaysWhy) {
    struct Case {
        const char* what;
        Image image;
        int32_t requested;
        int32_t depth;       // 0: refused
        const char* reason;  // a part of the refusal
    };
    const Case cases[] = {
        {"asKept", kept(4, 16, {15, 0}), 0, 4, ""},
        {"pngTwoBitsToFour", kept(2, 4, {3, 1}), 0, 4, ""},
        {"sixteenAtEightStaysEight", kept(8, 16, {15}), 0, 8, ""},
        {"fourAskedFor", kept(8, 16, {15}), 4, 4, ""},
        {"mapTooLongGoesUp", kept(4, 20, {1}), 0, 8, ""},
        {"mapTooLongAsked", kept(4, 20, {1}), 4, 0, "20 entries, more than depth 4 can index (16)"},
        {"indexTooHighAsked", kept(8, 0, {200}), 4, 0, "index 200 is past the 16 entries"},
        {"noMapOtherDepth", kept(1, 0, {1}), 8, 0, "no colour map"},
        {"noColourMapDepth", kept(8, 3, {1}), 24, 0, "depth 24 holds no colour map"},
    };
    for (const Case& c : cases) {
        int32_t depth = 0;
        std::string why;
        EXPECT_EQ(rashost::keptMapDepth(c.image, c.requested, &depth, &why), c.depth != 0) << c.what;
        if (c.depth != 0) {
            EXPECT_EQ(depth, c.depth) << c.what;
        }
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(MapToWrite, OneBitMapsEveryReaderTakes) {
    Image one = kept(1, 1, {0});
    const auto two = rashost::mapToWrite(one, 1);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].red + two[1].green + two[1].blue, 0);
    Image whiteBlack = kept(1, 0, {0});
    whiteBlack.map = rashost::fixedPalette(1);
    EXPECT_TRUE(rashost::mapToWrite(whiteBlack, 1).empty());
    EXPECT_EQ(rashost::mapToWrite(kept(8, 1, {0}), 8).size(), 1u);
}

TEST(PackIndices, RoundTripsEveryDepth) {
    const std::vector<uint8_t> indices = {1, 0, 1, 1, 0, 0, 1, 0, 1};
    for (int32_t depth : {1, 2, 4, 8}) {
        std::vector<uint8_t> packed(9, 0xEE), back(9, 0);
        rashost::packIndices(indices.data(), depth, 9, packed.data());
        rashost::unpackIndices(packed.data(), depth, 9, back.data());
        EXPECT_EQ(back, indices) << depth;
        // Bits past the last pixel are zero.
        const int32_t bits = 9 * depth % 8;
        if (bits != 0) {
            EXPECT_EQ(packed[static_cast<size_t>(9 * depth / 8)] & (0xFF >> bits), 0) << depth;
        }
    }
}

}  // namespace
