// The host's half of a save: which depth and map an image gets, what it
// refuses, and the rows it prepares in the file's conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <bit>
#include <ostream>
#include <vector>

#include "encode_prepare.h"

namespace {

using rashost::EncodePlan;
using rashost::Image;
using rashost::RowMode;

// Small images with known samples go through planEncoding, which settles depth, row mode and
// palette, and the resulting plan goes to prepareRow, which packs one row. The first two suites
// are tables about the plan alone: one lets it choose the depth, the other names a depth and says
// whether that is accepted. The PrepareRow tests then check the packed bytes, or follow stored
// indices back through the palette to the colours they stand for. A plan is used only after
// planEncoding has returned true for the same image.
Image rgbImage(int32_t width, int32_t height, const std::vector<uint8_t>& samples) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.samples = samples;
    return image;
}

// Takes one sample per pixel, a third of what rgbImage needs for the same size. Neither helper
// checks that the vector holds as many samples as the size calls for.
Image greyImage(int32_t width, int32_t height, const std::vector<uint8_t>& samples) {
    Image image = rgbImage(width, height, samples);
    image.channels = 1;
    return image;
}

// n distinct colours in a row of n pixels; further rows shift the blue.
Image colourRamp(int32_t n, int32_t height = 1) {
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t i = 0; i < n; ++i) {
            // The index is split over red and green so that it can pass 255: pixel 299 becomes red
            // 43, green 1. Blue is at least 7 while green is 0 or 1 at the widths used here, so no
            // pixel is grey and a ramp cannot be planned as a grey image.
            samples.push_back(static_cast<uint8_t>(i));
            samples.push_back(static_cast<uint8_t>(i / 256));
            samples.push_back(static_cast<uint8_t>(7 + 40 * y));
        }
    }
    return rgbImage(n, height, samples);
}

std::vector<uint8_t> row(const EncodePlan& plan, const Image& image, int32_t y) {
    const int32_t stride = rashost::plannedStride(plan, image.width);
    std::vector<uint8_t> out(static_cast<size_t>(stride), 0xEE);
    rashost::prepareRow(plan, image, y, out.data(), stride);
    return out;
}

// colours is the number of palette entries the plan should hold, 0 for the modes that go without a
// map.
struct NaturalCase {
    const char* what;
    Image image;
    int32_t depth;
    RowMode mode;
    int32_t colours;
};

// Test logs name the case, not its bytes.
void PrintTo(const NaturalCase& c, std::ostream* out) { *out << c.what; }

class NaturalDepthTest : public ::testing::TestWithParam<NaturalCase> {};

TEST_P(NaturalDepthTest, PicksDepthAndMap) {
    const NaturalCase& c = GetParam();
    EncodePlan plan;
    std::string error;
    ASSERT_TRUE(rashost::planEncoding(c.image, 0, false, &plan, &error)) << error;
    EXPECT_EQ(plan.depth, c.depth);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.colours, c.colours);
}

// The ramps of 256 and 257 colours sit on both sides of what an 8-bit index can reach, so one more
// colour moves the plan from a map to 24 bits. Three colours still get depth 8, although 4 bits
// would hold them. In greyAmongWords the only grey is the 128 at index 9 of 17, away from both
// ends, so checking just the first or last samples would miss it. The case names become test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Images, NaturalDepthTest,
    ::testing::Values(
        // Black and white and grey go without a map: every reader's defaults.
        NaturalCase{"bilevelGrey", greyImage(3, 1, {0, 255, 0}), 1, RowMode::BlackWhite, 0},
        NaturalCase{"bilevelColourSamples", rgbImage(2, 1, {0, 0, 0, 255, 255, 255}), 1, RowMode::BlackWhite, 0},
        NaturalCase{"allWhite", greyImage(2, 1, {255, 255}), 1, RowMode::BlackWhite, 0},
        NaturalCase{"grey", greyImage(3, 1, {0, 128, 255}), 8, RowMode::Grey, 0},
        // Long enough to be scanned a word at a time, one grey byte in the middle.
        NaturalCase{"bilevelWords", greyImage(17, 1, {0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 255}),
                    1, RowMode::BlackWhite, 0},
        NaturalCase{"greyAmongWords", greyImage(17, 1, {0, 255, 0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 255, 255, 255, 0, 255}),
                    8, RowMode::Grey, 0},
        NaturalCase{"greyInColourSamples", rgbImage(2, 1, {9, 9, 9, 80, 80, 80}), 8, RowMode::Grey, 0},
        NaturalCase{"threeColours", rgbImage(3, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255}), 8, RowMode::Indexed, 3},
        NaturalCase{"256Colours", colourRamp(256), 8, RowMode::Indexed, 256},
        NaturalCase{"257Colours", colourRamp(257), 24, RowMode::Bgr, 0}),
    [](const ::testing::TestParamInfo<NaturalCase>& param) { return std::string(param.param.what); });

// mode is compared only for accepted cases; in refused ones it is just a filler.
struct ExplicitCase {
    const char* what;
    Image image;
    int32_t depth;
    bool quantize;
    bool accepted;
    RowMode mode;
};

// Test logs name the case, not its bytes.
void PrintTo(const ExplicitCase& c, std::ostream* out) { *out << c.what; }

class ExplicitDepthTest : public ::testing::TestWithParam<ExplicitCase> {};

TEST_P(ExplicitDepthTest, RefusesLossUnlessAskedToQuantize) {
    const ExplicitCase& c = GetParam();
    EncodePlan plan;
    rashost::Failure failure;
    EXPECT_EQ(rashost::planEncoding(c.image, c.depth, rashost::ColourReduction{c.quantize, false}, &plan, &failure),
              c.accepted)
        << failure.words;
    if (c.accepted) {
        EXPECT_EQ(plan.mode, c.mode);
    } else {
        // The code lets each front end word its own way out; the words name
        // no front end's options.
        EXPECT_EQ(failure.code, rashost::FailureCode::TooManyColours);
        EXPECT_EQ(failure.words.find("--"), std::string::npos) << failure.words;
    }
}

// Each palette depth is tried at its limit and beyond: 2 and 3 colours at 1 bit, 16 and 17 at 4
// bits, 300 at 8 bits. Quantizing to depth 1 gives plain black and white, not a map of two chosen
// colours, whereas two colours that already fit keep their own map. At depth 32 there is no
// palette to overflow, so 300 colours pass without quantizing.
INSTANTIATE_TEST_SUITE_P(
    Depths, ExplicitDepthTest,
    ::testing::Values(ExplicitCase{"twoColoursAt1", colourRamp(2), 1, false, true, RowMode::Indexed},
                      ExplicitCase{"threeColoursAt1", colourRamp(3), 1, false, false, RowMode::Indexed},
                      ExplicitCase{"threeColoursAt1Quantized", colourRamp(3), 1, true, true, RowMode::BlackWhite},
                      ExplicitCase{"sixteenColoursAt4", colourRamp(16), 4, false, true, RowMode::Indexed},
                      ExplicitCase{"seventeenColoursAt4", colourRamp(17), 4, false, false, RowMode::Indexed},
                      ExplicitCase{"seventeenColoursAt4Quantized", colourRamp(17), 4, true, true,
                                   RowMode::Quantized},
                      ExplicitCase{"oneGreyAt4", greyImage(17, 1, std::vector<uint8_t>(17, 3)), 4, false, true,
                                   RowMode::Indexed},
                      ExplicitCase{"manyColoursAt8", colourRamp(300), 8, false, false, RowMode::Indexed},
                      ExplicitCase{"manyColoursAt8Quantized", colourRamp(300), 8, true, true, RowMode::Quantized},
                      ExplicitCase{"bilevelAt8", greyImage(2, 1, {0, 255}), 8, false, true, RowMode::Grey},
                      ExplicitCase{"anythingAt32", colourRamp(300), 32, false, true, RowMode::Xbgr}),
    [](const ::testing::TestParamInfo<ExplicitCase>& param) { return std::string(param.param.what); });

TEST(PrepareRow, BlackIsOneAndPadBitsAreZero) {
    // Width 9: two bytes of bits, already even.
    const Image image = greyImage(9, 1, {0, 255, 255, 255, 255, 255, 255, 255, 0});
    EncodePlan plan;
    std::string error;
    ASSERT_TRUE(rashost::planEncoding(image, 0, false, &plan, &error));
    EXPECT_EQ(row(plan, image, 0), (std::vector<uint8_t>{0x80, 0x80}));
}

TEST(PrepareRow, OddWidthRowsEndInAZeroPadByte) {
    const Image image = rgbImage(1, 1, {10, 20, 30});
    EncodePlan plan;
    std::string error;
    ASSERT_TRUE(rashost::planEncoding(image, 24, false, &plan, &error));
    EXPECT_EQ(row(plan, image, 0), (std::vector<uint8_t>{30, 20, 10, 0}));
    ASSERT_TRUE(rashost::planEncoding(image, 32, false, &plan, &error));
    // The pad byte comes first and is 0xFF, opaque to readers that take it for alpha.
    EXPECT_EQ(row(plan, image, 0), (std::vector<uint8_t>{0xFF, 30, 20, 10}));
    const Image grey = greyImage(3, 1, {1, 2, 3});
    ASSERT_TRUE(rashost::planEncoding(grey, 8, false, &plan, &error));
    EXPECT_EQ(row(plan, grey, 0), (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(PrepareRow, IndicesPointAtTheirColours) {
    // Three colours over five pixels at 4 bits: nibbles high first, the pad nibble zero.
    const Image image = rgbImage(5, 1, {9, 9, 1, 5, 5, 5, 9, 9, 1, 0, 0, 0, 5, 5, 5});
    EncodePlan plan;
    std::string error;
    ASSERT_TRUE(rashost::planEncoding(image, 4, false, &plan, &error)) << error;
    ASSERT_EQ(plan.colours, 3);
    const std::vector<uint8_t> stored = row(plan, image, 0);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[3], 0);
    for (int32_t x = 0; x < 5; ++x) {
        const int index = (x & 1) ? stored[x / 2] & 0x0F : stored[x / 2] >> 4;
        ASSERT_LT(index, plan.colours);
        const PaletteEntry& e = plan.palette[index];
        EXPECT_EQ((std::vector<uint8_t>{e.red, e.green, e.blue}),
                  (std::vector<uint8_t>(image.samples.begin() + 3 * x, image.samples.begin() + 3 * x + 3)))
            << "pixel " << x;
    }
    EXPECT_EQ(stored[2] & 0x0F, 0);
}

TEST(PrepareRow, QuantizedPixelsTakeTheNearestEntryOfTheChosenPalette) {
    const Image image = colourRamp(300);
    for (const bool dither : {false, true}) {
        EncodePlan plan;
        std::string error;
        ASSERT_TRUE(rashost::planEncoding(image, 8, rashost::ColourReduction{true, dither}, &plan, &error));
        ASSERT_EQ(plan.mode, RowMode::Quantized);
        EXPECT_GT(plan.colours, 200);
        EXPECT_LE(plan.colours, 256);
        const std::vector<uint8_t> stored = row(plan, image, 0);
        int64_t worst = 0;
        for (int32_t x = 0; x < image.width; ++x) {
            ASSERT_LT(stored[x], plan.colours);
            const PaletteEntry& e = plan.palette[stored[x]];
            const uint8_t* s = image.samples.data() + 3 * x;
            const int64_t d = (e.red - s[0]) * (e.red - s[0]) + (e.green - s[1]) * (e.green - s[1]) +
                              (e.blue - s[2]) * (e.blue - s[2]);
            worst = std::max(worst, d);
        }
        // 300 colours in 256 entries: a pixel is its own colour or shares one
        // with a neighbour of the ramp.
        EXPECT_LT(worst, dither ? 2000 : 200) << (dither ? "dithered" : "plain");
    }
}

TEST(PrepareRow, DitheredRowsAskedOutOfOrderEqualRowsInOrder) {
    const Image image = colourRamp(40, 6);
    EncodePlan plan;
    std::string error;
    ASSERT_TRUE(rashost::planEncoding(image, 4, rashost::ColourReduction{true, true}, &plan, &error));
    std::vector<std::vector<uint8_t>> inOrder;
    for (int32_t y = 0; y < image.height; ++y) inOrder.push_back(row(plan, image, y));
    for (const int32_t y : {3, 1, 5, 0, 4}) EXPECT_EQ(row(plan, image, y), inOrder[static_cast<size_t>(y)]) << y;
}

TEST(PrepareRow, DitheredBlackAndWhiteKeepsTheGreyLevelOnAverage) {
    // Light grey at depth 1 (levels 186 to 196, 191 on average): split at half
    // brightness it is all white; dithered about a quarter of it is black.
    std::vector<uint8_t> levels;
    for (int i = 0; i < 64 * 8; ++i) levels.push_back(static_cast<uint8_t>(186 + i % 11));
    const Image image = greyImage(64, 8, levels);
    for (const bool dither : {false, true}) {
        EncodePlan plan;
        std::string error;
        ASSERT_TRUE(rashost::planEncoding(image, 1, rashost::ColourReduction{true, dither}, &plan, &error));
        ASSERT_EQ(plan.mode, RowMode::BlackWhite);
        int black = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            for (const uint8_t byte : row(plan, image, y)) black += std::popcount(byte);
        }
        if (dither) {
            EXPECT_NEAR(black, 64 * 8 / 4, 8);
        } else {
            EXPECT_EQ(black, 0);
        }
    }
}

// The stored pixels of a plan, one palette entry each (depths 1, 4 and 8).
std::vector<uint32_t> storedColours(const EncodePlan& plan, const Image& image) {
    std::vector<uint32_t> colours;
    for (int32_t y = 0; y < image.height; ++y) {
        const std::vector<uint8_t> stored = row(plan, image, y);
        for (int32_t x = 0; x < image.width; ++x) {
            const int32_t bit = x * plan.depth;
            const int32_t index = (stored[static_cast<size_t>(bit / 8)] >> (8 - plan.depth - bit % 8)) &
                                  ((1 << plan.depth) - 1);
            EXPECT_LT(index, plan.colours);
            const PaletteEntry& e = plan.palette[index];
            colours.push_back(uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue);
        }
    }
    return colours;
}

size_t distinct(std::vector<uint32_t> colours) {
    std::sort(colours.begin(), colours.end());
    return static_cast<size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// A colour count picks the smallest depth that holds it unless a depth is
// given, and no more colours than asked for are stored, grey images too.
TEST(ColourCount, StoresAtMostTheColoursAskedFor) {
    std::vector<uint8_t> levels;
    for (int i = 0; i < 256; ++i) levels.push_back(static_cast<uint8_t>(i));
    const struct {
        const char* what;
        Image image;
        int32_t depth;
        int32_t colours;
        int32_t depthWritten;
    } cases[] = {
        {"300 colours to 5", colourRamp(300, 2), 0, 5, 4},
        {"300 colours to 5 at depth 8", colourRamp(300, 2), 8, 5, 8},
        {"300 colours to 2", colourRamp(300, 2), 0, 2, 1},
        {"300 colours to 17", colourRamp(300, 2), 0, 17, 8},
        {"256 greys to 4", greyImage(256, 1, levels), 0, 4, 4},
        {"256 greys to 200 at depth 8", greyImage(256, 1, levels), 8, 200, 8},
        {"3 colours to 16: kept", colourRamp(3), 0, 16, 4},
    };
    for (const auto& c : cases) {
        for (const bool dither : {false, true}) {
            EncodePlan plan;
            std::string error;
            rashost::ColourReduction reduction(false, dither);
            reduction.maxColours = c.colours;
            ASSERT_TRUE(rashost::planEncoding(c.image, c.depth, reduction, &plan, &error)) << c.what << ": " << error;
            EXPECT_EQ(plan.depth, c.depthWritten) << c.what;
            EXPECT_LE(plan.colours, c.colours) << c.what;
            const std::vector<uint32_t> stored = storedColours(plan, c.image);
            EXPECT_LE(distinct(stored), static_cast<size_t>(c.colours)) << c.what;
            if (std::string(c.what).find("kept") != std::string::npos) {
                EXPECT_EQ(distinct(stored), 3u);
            }
        }
    }
    EncodePlan plan;
    std::string error;
    rashost::ColourReduction tooMany(false, false);
    tooMany.maxColours = 32;
    EXPECT_FALSE(rashost::planEncoding(colourRamp(300), 4, tooMany, &plan, &error));
    EXPECT_NE(error.find("32 colours do not fit depth 4"), std::string::npos) << error;
}

// A given palette is the map, entry for entry, and every pixel takes one of
// its colours: a colour image, black and white as packed bits, and an image
// of fewer colours than the palette.
TEST(FixedPalette, EveryPixelTakesAGivenColour) {
    auto palette = std::make_shared<rashost::QuantPalette>();
    palette->count = 3;
    const uint8_t given[3][3] = {{200, 30, 30}, {20, 20, 20}, {240, 240, 250}};
    std::memcpy(palette->rgb, given, sizeof given);
    Image bits;
    bits.width = 10;
    bits.height = 2;
    bits.channels = 1;
    bits.packedBits = true;
    bits.samples = {0xF0, 0x00, 0x0F, 0xC0};
    const struct {
        const char* what;
        Image image;
    } cases[] = {{"300 colours", colourRamp(300, 3)}, {"packed bits", bits}, {"one colour", rgbImage(1, 1, {0, 0, 255})}};
    for (const auto& c : cases) {
        for (const bool dither : {false, true}) {
            EncodePlan plan;
            std::string error;
            rashost::ColourReduction reduction(false, dither);
            reduction.palette = palette;
            ASSERT_TRUE(rashost::planEncoding(c.image, 0, reduction, &plan, &error)) << c.what << ": " << error;
            EXPECT_EQ(plan.depth, 4) << c.what;
            ASSERT_EQ(plan.colours, 3) << c.what;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(plan.palette[i].red, given[i][0]) << c.what;
                EXPECT_EQ(plan.palette[i].blue, given[i][2]) << c.what;
            }
            for (const uint32_t colour : storedColours(plan, c.image)) {
                const bool known = colour == 0xC81E1E || colour == 0x141414 || colour == 0xF0F0FA;
                EXPECT_TRUE(known) << c.what << ": " << std::hex << colour;
            }
        }
    }
    // Packed bits keep black dark and white light.
    EncodePlan plan;
    std::string error;
    rashost::ColourReduction reduction(false, false);
    reduction.palette = palette;
    ASSERT_TRUE(rashost::planEncoding(bits, 0, reduction, &plan, &error));
    const std::vector<uint32_t> stored = storedColours(plan, bits);
    EXPECT_EQ(stored[0], 0x141414u);
    EXPECT_EQ(stored[9], 0xF0F0FAu);
}

// Dithered, a smooth gradient reduced to a few colours keeps its local mean
// (the bands go); undithered it steps.  Each 16-pixel stretch of a grey ramp
// from 0 to 255, reduced to 4 levels, within the levels' range.
TEST(Dithering, AGradientKeepsItsLocalMean) {
    std::vector<uint8_t> ramp;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 256; ++x) ramp.push_back(static_cast<uint8_t>(x));
    }
    const Image image = greyImage(256, 16, ramp);
    for (const bool dither : {false, true}) {
        EncodePlan plan;
        std::string error;
        rashost::ColourReduction reduction(false, dither);
        reduction.maxColours = 4;
        ASSERT_TRUE(rashost::planEncoding(image, 0, reduction, &plan, &error)) << error;
        const std::vector<uint32_t> stored = storedColours(plan, image);
        // Only between the darkest and the lightest level can a mix match.
        int lowest = 255, highest = 0;
        for (int32_t i = 0; i < plan.colours; ++i) {
            lowest = std::min<int>(lowest, plan.palette[i].red);
            highest = std::max<int>(highest, plan.palette[i].red);
        }
        double worst = 0;
        for (int x0 = lowest; x0 + 16 <= highest; x0 += 16) {
            double sum = 0;
            for (int y = 4; y < 16; ++y) {
                for (int x = x0; x < x0 + 16; ++x) sum += stored[static_cast<size_t>(y * 256 + x)] & 0xFF;
            }
            worst = std::max(worst, std::abs(sum / (12 * 16) - (x0 + 7.5)));
        }
        if (dither) {
            EXPECT_LT(worst, 6) << "dithered";
        } else {
            EXPECT_GT(worst, 20) << "plain";
        }
    }
}

}  // namespace
