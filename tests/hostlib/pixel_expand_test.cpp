// Expanding delivered raster rows to output pixels: palettes, the stand-in
// ramps, indices past the palette, colour orders and the 32-bit pad byte.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "pixel_expand.h"

namespace {

using rashost::ColourTable;
using rashost::PixelKind;
using rashost::RasterRows;

std::vector<uint8_t> expand(const RasterRows& rows, const ColourTable& table, const std::vector<uint8_t>& in,
                            PixelKind kind) {
    const size_t bytes = rashost::pixelRowBytes(kind, rows.width);
    std::vector<uint8_t> out(bytes + rashost::kExpandSlack, 0xEE);
    std::vector<uint8_t> scratch(3 * static_cast<size_t>(rows.width) + rashost::kExpandSlack);
    rashost::expandRow(rows, table, in.data(), kind, out.data(), scratch.data());
    out.resize(bytes);
    return out;
}

ColourTable tableOf(int32_t depth, const std::vector<PaletteEntry>& palette) {
    ColourTable table;
    rashost::buildColourTable(depth, palette.data(), static_cast<int32_t>(palette.size()), &table);
    return table;
}

TEST(ColourTable, IndexPastThePaletteIsBlack) {
    // Two entries; an 8-bit row may hold any index up to 255.
    const ColourTable table = tableOf(8, {{30, 20, 10, 0}, {60, 50, 40, 0}});
    const auto rgb = expand(RasterRows{4, 8, ORDER_BGR}, table, {0, 1, 2, 255}, PixelKind::Rgb);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}));
}

TEST(ColourTable, WithoutAPaletteEachDepthHasItsRamp) {
    const ColourTable four = tableOf(4, {});
    EXPECT_EQ(expand(RasterRows{3, 4, ORDER_BGR}, four, {0x0F, 0x80}, PixelKind::Grey),
              (std::vector<uint8_t>{0, 255, 136}));
    const ColourTable one = tableOf(1, {});
    EXPECT_EQ(expand(RasterRows{2, 1, ORDER_BGR}, one, {0x40}, PixelKind::Grey), (std::vector<uint8_t>{255, 0}));
    const ColourTable eight = tableOf(8, {});
    EXPECT_EQ(expand(RasterRows{2, 8, ORDER_BGR}, eight, {7, 200}, PixelKind::Grey), (std::vector<uint8_t>{7, 200}));
}

struct KindCase {
    const char* what;
    int32_t depth;
    std::vector<PaletteEntry> palette;
    PixelKind expected;
};

// Test logs name the case, not its bytes.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.what; }

class NaturalKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(NaturalKindTest, FollowsThePalette) {
    const KindCase& c = GetParam();
    EXPECT_EQ(rashost::naturalKind(c.depth, tableOf(c.depth, c.palette)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, NaturalKindTest,
    ::testing::Values(KindCase{"standard1bit", 1, {}, PixelKind::Bits},
                      KindCase{"blackThenWhite", 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, PixelKind::Bits},
                      KindCase{"nearBlackRawMap", 1, {{2, 1, 0, 0}, {5, 4, 3, 0}}, PixelKind::Rgb},
                      KindCase{"greyRamp4bit", 4, {}, PixelKind::Grey},
                      KindCase{"greyRamp8bit", 8, {}, PixelKind::Grey},
                      // Indices past these two entries are black: still only black and white.
                      KindCase{"twoEntry8bit", 8, {{255, 255, 255, 0}, {0, 0, 0, 0}}, PixelKind::Bits},
                      KindCase{"greyMap", 8, {{9, 9, 9, 0}, {90, 90, 90, 0}}, PixelKind::Grey},
                      KindCase{"colourMap", 8, {{9, 9, 9, 0}, {1, 2, 3, 0}}, PixelKind::Rgb},
                      KindCase{"direct24", 24, {}, PixelKind::Rgb}),
    [](const ::testing::TestParamInfo<KindCase>& param) { return std::string(param.param.what); });

TEST(ExpandRow, DirectColourOrdersAndThePadByte) {
    const ColourTable none = tableOf(24, {});
    // 24 bits: B G R, or R G B for raster type 3.
    EXPECT_EQ(expand(RasterRows{2, 24, ORDER_BGR}, none, {1, 2, 3, 4, 5, 6}, PixelKind::Rgb),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(expand(RasterRows{2, 24, ORDER_RGB}, none, {1, 2, 3, 4, 5, 6}, PixelKind::Rgb),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // 32 bits: the pad byte comes first and is never a colour.
    EXPECT_EQ(expand(RasterRows{2, 32, ORDER_BGR}, none, {0, 1, 2, 3, 0xAA, 4, 5, 6}, PixelKind::Rgb),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(expand(RasterRows{2, 32, ORDER_RGB}, none, {0, 1, 2, 3, 0xAA, 4, 5, 6}, PixelKind::Rgb),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ExpandRow, ColourToGreyAndBitsByLuma) {
    const ColourTable none = tableOf(24, {});
    // White, black, pure red (luma 77), a light grey.
    const std::vector<uint8_t> row = {255, 255, 255, 0, 0, 0, 0, 0, 255, 200, 200, 200};
    EXPECT_EQ(expand(RasterRows{4, 24, ORDER_BGR}, none, row, PixelKind::Grey),
              (std::vector<uint8_t>{255, 0, 77, 200}));
    EXPECT_EQ(expand(RasterRows{4, 24, ORDER_BGR}, none, row, PixelKind::Bits), (std::vector<uint8_t>{0x60}));
}

TEST(ExpandRow, BitsRowsClearTheBitsPastTheWidth) {
    // Width 3: the five low bits of the file's byte are not pixels.
    const ColourTable standard = tableOf(1, {});
    EXPECT_EQ(expand(RasterRows{3, 1, ORDER_BGR}, standard, {0xBF}, PixelKind::Bits), (std::vector<uint8_t>{0xA0}));
    // A map with black first inverts the bits.
    const ColourTable inverted = tableOf(1, {{0, 0, 0, 0}, {255, 255, 255, 0}});
    EXPECT_EQ(expand(RasterRows{3, 1, ORDER_BGR}, inverted, {0xBF}, PixelKind::Bits), (std::vector<uint8_t>{0x40}));
}

TEST(ExpandRow, FourBitRowsOfOddWidth) {
    const ColourTable table = tableOf(4, {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}});
    // Pixels 1, 2, 0; the last nibble is padding.
    EXPECT_EQ(expand(RasterRows{3, 4, ORDER_BGR}, table, {0x12, 0x0F}, PixelKind::Rgb),
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 0}));
}

}  // namespace
