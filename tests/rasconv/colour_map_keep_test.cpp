// Palette images through decode and encode: a PNG or TIFF of a mapped file
// holds the file's map in its order and its indices, and a rewrite keeps the
// map, the indices and the depth, unless asked for colours.
#include <gtest/gtest.h>

#include <ostream>

#include "decode.h"
#include "encode.h"
#include "format_fixtures.h"
#include "png_io.h"
#include "rasconv_fixtures.h"
#include "tiff_io.h"

namespace {

using rasconv::OutputFormat;
using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::RasterLayout;

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// A map of three planes, as the file stores it.
Bytes planes(const std::vector<Rgb>& entries) {
    Bytes map;
    for (const Rgb& e : entries) map.push_back(e.red);
    for (const Rgb& e : entries) map.push_back(e.green);
    for (const Rgb& e : entries) map.push_back(e.blue);
    return map;
}

std::vector<Rgb> entriesOf(const rashost::Image& image) {
    std::vector<Rgb> entries;
    for (const PaletteEntry& e : image.map) entries.push_back(Rgb{e.red, e.green, e.blue});
    return entries;
}

// A map no sort would give: the indices only mean something through it.
const std::vector<Rgb> kUnsorted = {{200, 10, 10}, {0, 0, 255}, {90, 90, 0}, {10, 250, 10}, {1, 2, 3},
                                    {255, 255, 255}, {7, 7, 7}, {128, 0, 128}, {0, 0, 0}, {33, 66, 99},
                                    {99, 66, 33}, {250, 0, 5}, {5, 0, 250}, {60, 60, 60}, {0, 200, 200},
                                    {200, 200, 0}};

// 5 x 2 at 4 bits: odd rows of 3 bytes stored in 4, the last nibble unused.
const RasterLayout kFourBit{5, 2, 4, 1, 1, planes(kUnsorted), {0xF0, 0x9A, 0x30, 0x00, 0x12, 0x3C, 0xB0, 0x00}};
const Bytes kFourBitIndices = {15, 0, 9, 10, 3, 1, 2, 3, 12, 11};

struct DecodeCase {
    const char* what;
    RasterLayout raster;
    const char* output;
    int32_t indexDepth;  // of the output read back; 0: read back as colours
    std::vector<Rgb> map;
    Bytes indices;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.what; }

std::vector<Rgb> padded(std::vector<Rgb> entries, size_t count) {
    entries.resize(count, Rgb{0, 0, 0});
    return entries;
}

class KeepMapDecodeTest : public rasconv_test::ScratchFolder, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(KeepMapDecodeTest, OutputHoldsTheMapAndIndices) {
    const DecodeCase& c = GetParam();
    const bool png = std::string(c.output).ends_with(".png");
    if (png ? !rasconv::pngSupported() : !rasconv::tiffSupported()) GTEST_SKIP() << "format not built";
#ifdef _WIN32
    // The system's TIFF encoder (Wine's) stores an 8-bit map shifted, not
    // scaled, to 16 bits, which reads back a step darker: the Windows build
    // writes the colours instead.
    if (!png && c.indexDepth != 0) GTEST_SKIP() << "palette TIFFs are written as colours on Windows";
#endif
    rasconv_test::writeBytes(path("in.ras"), rasterFile(c.raster));
    std::string error;
    ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path(c.output),
                                    png ? OutputFormat::Png : OutputFormat::Tiff, rashost::ImageLimits{}, &error))
        << error;
    const Bytes bytes = rasconv_test::readBytes(path(c.output));
    rashost::Image image;
    image.keepMap = true;
    std::vector<std::string> warnings;
    ASSERT_TRUE(png ? rasconv::parsePng(bytes.data(), bytes.size(), rashost::ImageLimits{}, &image, &error)
                    : rasconv::parseTiff(bytes.data(), bytes.size(), rashost::ImageLimits{}, &image, &warnings, &error))
        << error;
    EXPECT_EQ(image.indexDepth, c.indexDepth);
    EXPECT_EQ(entriesOf(image), c.map);
    EXPECT_EQ(image.samples, c.indices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepMapDecodeTest,
    ::testing::Values(
        DecodeCase{"fourBitPng", kFourBit, "out.png", 4, kUnsorted, kFourBitIndices},
        // TIFF maps hold an entry for every index, and ImageMagick reads only
        // 8-bit palette TIFFs right.
        DecodeCase{"fourBitTiff", kFourBit, "out.tif", 8, padded(kUnsorted, 256), kFourBitIndices},
        // Index 5 is past the 3-entry map: kept, with black entries up to it.
        DecodeCase{"indexPastMapPng", {3, 1, 8, 1, 1, planes({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {2, 5, 0, 0}},
                   "out.png", 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 5, 0}},
        // A 1-entry 1-bit map: index 1 shows black, and is given an entry.
        DecodeCase{"oneEntryPng", {3, 1, 1, 1, 1, planes({{200, 10, 10}}), {0x40, 0x00}}, "out.png", 1,
                   {{200, 10, 10}, {0, 0, 0}}, {0, 1, 0}},
        // Black and white stays bilevel, which encodes back to the same file.
        DecodeCase{"noMapOneBitPng", {3, 1, 1, 1, 0, {}, {0xA0, 0x00}}, "out.png", 0, {}, {0, 255, 0}},
        // An 8-bit file without a map is grey, its levels its indices.
        DecodeCase{"noMapEightBitPng", {3, 1, 8, 1, 0, {}, {9, 200, 0, 0}}, "out.png", 0, {}, {9, 200, 0}},
        DecodeCase{"noMapEightBitTiff", {3, 1, 8, 1, 0, {}, {9, 200, 0, 0}}, "out.tif", 0, {}, {9, 200, 0}}));

class TruecolourTest : public rasconv_test::ScratchFolder {};

TEST_F(TruecolourTest, DecodesToColours) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    rasconv_test::writeBytes(path("in.ras"), rasterFile({2, 1, 8, 1, 1, planes({{1, 2, 3}, {4, 5, 6}}), {1, 0}}));
    rasconv::WriteSettings settings;
    settings.truecolour = true;
    std::string error;
    ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.png"), OutputFormat::Png,
                                    rashost::ImageLimits{}, settings, &error))
        << error;
    const Bytes bytes = rasconv_test::readBytes(path("out.png"));
    rashost::Image image;
    image.keepMap = true;
    ASSERT_TRUE(rasconv::parsePng(bytes.data(), bytes.size(), rashost::ImageLimits{}, &image, &error)) << error;
    EXPECT_EQ(image.indexDepth, 0);
    EXPECT_EQ(image.samples, (Bytes{4, 5, 6, 1, 2, 3}));
}

class KeepMapEncodeTest : public rasconv_test::ScratchFolder {
protected:
    Bytes encode(const std::string& input, const rasconv::EncodeOptions& options) {
        std::string error;
        EXPECT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path(input), path("out.ras"), options, &error))
            << error;
        return rasconv_test::readBytes(path("out.ras"));
    }
    Bytes decodedToPng(const RasterLayout& raster) {
        rasconv_test::writeBytes(path("in.ras"), rasterFile(raster));
        std::string error;
        EXPECT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("in.png"), OutputFormat::Png,
                                        rashost::ImageLimits{}, &error))
            << error;
        return rasconv_test::readBytes(path("in.png"));
    }
};

// Byte runs and back give the file itself: depth, map and indices unchanged.
TEST_F(KeepMapEncodeTest, ByteRunRewriteKeepsTheFile) {
    std::vector<Rgb> twoHundred;
    for (int i = 0; i < 200; ++i) {
        twoHundred.push_back(Rgb{static_cast<uint8_t>(i * 97), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)});
    }
    Bytes eightBitRows;
    for (int i = 0; i < 24; ++i) eightBitRows.push_back(static_cast<uint8_t>(i < 8 ? 150 : (i * 37) % 200));
    const RasterLayout files[] = {kFourBit, {6, 4, 8, 1, 1, planes(twoHundred), eightBitRows}};
    for (const RasterLayout& file : files) {
        const Bytes original = rasterFile(file);
        rasconv_test::writeBytes(path("in.ras"), original);
        rasconv::EncodeOptions byteRuns;
        byteRuns.byteRuns = true;
        const Bytes runs = encode("in.ras", byteRuns);
        EXPECT_EQ(runs[15], file.depth) << "depth";
        rasconv_test::writeBytes(path("runs.ras"), runs);
        EXPECT_EQ(encode("runs.ras", {}), original) << "depth " << file.depth;
    }
}

TEST_F(KeepMapEncodeTest, PalettePngKeepsItsMap) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    // 8-bit indices into 16 entries: 8 bits unless 4 are asked for.
    const std::vector<Rgb> sixteen(kUnsorted.begin(), kUnsorted.end());
    const RasterLayout eightBit{5, 2, 8, 1, 1, planes(sixteen), {15, 0, 9, 10, 3, 0, 1, 2, 3, 12, 11, 0}};
    rasconv_test::writeBytes(path("in.png"), decodedToPng(eightBit));
    EXPECT_EQ(encode("in.png", {}), rasterFile(eightBit));
    rasconv::EncodeOptions four;
    four.depth = 4;
    EXPECT_EQ(encode("in.png", four), rasterFile(kFourBit));
    // Asked for colours: the map is the image's colours, sorted, and no more.
    rasconv::EncodeOptions colours;
    colours.truecolour = true;
    const Bytes sorted = encode("in.png", colours);
    EXPECT_EQ(sorted[31], 3 * 9) << "the nine colours used";
}

// A TIFF's map holds an entry for every index: the file's first, in order,
// then black; the indices come back as they were.
TEST_F(KeepMapEncodeTest, PaletteTiffKeepsTheIndices) {
    if (!rasconv::tiffSupported()) GTEST_SKIP() << "built without libtiff";
#ifdef _WIN32
    GTEST_SKIP() << "palette TIFFs are written as colours on Windows (see OutputHoldsTheMapAndIndices)";
#endif
    rasconv_test::writeBytes(path("in.ras"), rasterFile(kFourBit));
    std::string error;
    ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("in.tif"), OutputFormat::Tiff,
                                    rashost::ImageLimits{}, &error))
        << error;
    Bytes rows;
    for (size_t i = 0; i < kFourBitIndices.size(); ++i) {
        rows.push_back(kFourBitIndices[i]);
        if (i % 5 == 4) rows.push_back(0);  // the row pad
    }
    EXPECT_EQ(encode("in.tif", {}), rasterFile({5, 2, 8, 1, 1, planes(padded(kUnsorted, 256)), rows}));
}

// PNG palettes as libpng would take them silently: more than 256 entries is
// refused saying so; more than the bit depth indexes keeps what it reaches,
// with a warning.
TEST(KeepMapPngPalette, LongPalettesSaySo) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    Bytes tooMany(3 * 300, 7);
    Bytes png = rasconv_test::pngFile({.width = 2, .height = 1, .colourType = 3, .samples = {0, 1}, .palette = tooMany, .transparency = {}});
    rashost::Image image;
    image.keepMap = true;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(rasconv::parsePng(png.data(), png.size(), rashost::ImageLimits{}, &image, &error, &warnings));
    EXPECT_NE(error.find("its palette has 300 entries, more than the 256 a PNG may hold"), std::string::npos) << error;
    // 8-bit indices reach 256 entries: the fixture's IHDR is made 4-bit,
    // its CRC made again.
    png = rasconv_test::pngFile(
        {.width = 2, .height = 1, .colourType = 3, .samples = {0x01}, .palette = Bytes(3 * 40, 9), .transparency = {}});
    png[24] = 4;
    Bytes header(png.begin() + 12, png.begin() + 29);
    const uint32_t crc = rasconv_test::crc32Of(header.data(), header.size());
    for (int k = 0; k < 4; ++k) png[29 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    image = rashost::Image{};
    image.keepMap = true;
    ASSERT_TRUE(rasconv::parsePng(png.data(), png.size(), rashost::ImageLimits{}, &image, &error, &warnings)) << error;
    EXPECT_EQ(image.map.size(), 16u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "its palette has 40 entries, more than its 4-bit indices reach: the first 16 were kept");
}

// A 1-bit file with a 1-entry map is rewritten with the two entries every
// reader takes, index 1 black as it showed.
TEST_F(KeepMapEncodeTest, OneBitMapGetsTwoEntries) {
    rasconv_test::writeBytes(path("in.ras"), rasterFile({3, 1, 1, 1, 1, planes({{200, 10, 10}}), {0x40, 0x00}}));
    EXPECT_EQ(encode("in.ras", {}), rasterFile({3, 1, 1, 1, 1, planes({{200, 10, 10}, {0, 0, 0}}), {0x40, 0x00}}));
}

// A map the depth cannot index goes up to 8 bits by default, and through the
// colours when a depth that cannot hold it is asked for.
TEST_F(KeepMapEncodeTest, MapLongerThanTheDepth) {
    std::vector<Rgb> many;
    for (int i = 0; i < 20; ++i) many.push_back(Rgb{static_cast<uint8_t>(250 - i), static_cast<uint8_t>(i), 7});
    rasconv_test::writeBytes(path("in.ras"), rasterFile({3, 1, 4, 1, 1, planes(many), {0x52, 0x50}}));
    EXPECT_EQ(encode("in.ras", {}), rasterFile({3, 1, 8, 1, 1, planes(many), {5, 2, 5, 0}}));
    rasconv::EncodeOptions four;
    four.depth = 4;
    const std::vector<Rgb> used = {{245, 5, 7}, {248, 2, 7}};  // sorted
    EXPECT_EQ(encode("in.ras", four), rasterFile({3, 1, 4, 1, 1, planes(used), {0x01, 0x00}}));
}

}  // namespace
