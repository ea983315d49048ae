// The raster format rules: header fields, row layout, the palette a file's map
// fields give, and the header and colour map the saver writes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ras_internal.h"
#include "raster_file.h"

namespace {

// ---- Header fields ------------------------------------------------------

TEST(HeaderField, TakesTheLowSixteenBitsHighByteFirst) {
    struct Case {
        std::array<uint8_t, 4> field;
        int32_t expected;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x05}, 5},
        {{0x00, 0x01, 0x00, 0x05}, 5},          // the high half is ignored
        {{0xFF, 0xFF, 0x00, 0x02}, 2},
        {{0x00, 0x00, 0x01, 0x02}, 0x0102},     // high byte first
        {{0x00, 0x00, 0xFF, 0xFF}, 65535},      // unsigned, never negative
        {{0x80, 0x00, 0x80, 0x00}, 0x8000},
        {{0x12, 0x34, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        // The field is read at every header offset the rules use.
        for (int32_t offset : {4, 8, 12, 16, 20, 24, 28}) {
            std::array<uint8_t, 32> header{};
            header.fill(0xA5);
            std::memcpy(header.data() + offset, c.field.data(), 4);
            EXPECT_EQ(ras::headerFieldLow16(header.data(), offset), c.expected) << "offset " << offset;
        }
    }
}

// ---- Row layout ---------------------------------------------------------

TEST(RowLayout, UnpaddedSizeAndEvenStrideByDepth) {
    struct Case {
        int32_t depth;
        int32_t width;
        int32_t unpadded;
        int32_t stride;
    };
    const Case cases[] = {
        {1, 0, 0, 0},       {1, 1, 1, 2},     {1, 8, 1, 2},     {1, 9, 2, 2},
        {1, 17, 3, 4},      {1, 65535, 8192, 8192},
        {4, 0, 0, 0},       {4, 1, 1, 2},     {4, 2, 1, 2},     {4, 3, 2, 2},
        {4, 5, 3, 4},       {4, 65535, 32768, 32768},
        {8, 0, 0, 0},       {8, 1, 1, 2},     {8, 3, 3, 4},     {8, 4, 4, 4},
        {8, 65535, 65535, 65536},
        {24, 1, 3, 4},      {24, 2, 6, 6},    {24, 5, 15, 16},  {24, 65535, 196605, 196606},
        {32, 1, 4, 4},      {32, 3, 12, 12},  {32, 65535, 262140, 262140},
    };
    for (const Case& c : cases) {
        int32_t rowSize = -1;
        ASSERT_TRUE(ras::unpaddedRowSize(c.depth, c.width, &rowSize)) << c.depth << " bits";
        EXPECT_EQ(rowSize, c.unpadded) << c.depth << " bits, width " << c.width;
        EXPECT_EQ(ras::evenStride(rowSize), c.stride) << c.depth << " bits, width " << c.width;
    }
}

TEST(RowLayout, DepthsWithoutALayoutAreRefused) {
    for (int32_t depth : {0, 2, 3, 5, 7, 9, 15, 16, 23, 25, 31, 33, 48, 64, -8, 65535}) {
        int32_t rowSize = 0;
        EXPECT_FALSE(ras::unpaddedRowSize(depth, 10, &rowSize)) << depth << " bits";
    }
}

// ---- Palette derivation ---------------------------------------------------

struct Colour {
    uint8_t red, green, blue;
};

// A map whose planes can be told apart: byte i is i mod 251, and no plane
// length used below is a multiple of 251.
std::vector<uint8_t> planeMap(int32_t length) {
    std::vector<uint8_t> map(static_cast<size_t>(length));
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i % 251);
    return map;
}

constexpr PaletteEntry kUntouched{0xEE, 0xEE, 0xEE, 0xEE};

// Derives into a table one entry longer than the largest palette, so an entry
// written past the count shows up.
int32_t derive(int32_t mapType, int32_t mapLength, int32_t depth, const uint8_t* map,
               std::array<PaletteEntry, 257>& entries) {
    entries.fill(kUntouched);
    return ras::derivePalette(mapType, mapLength, depth, map, entries.data());
}

void expectNothingBeyond(const std::array<PaletteEntry, 257>& entries, int32_t count, const char* what) {
    for (size_t i = static_cast<size_t>(count); i < entries.size(); ++i) {
        ASSERT_EQ(std::memcmp(&entries[i], &kUntouched, sizeof kUntouched), 0)
            << what << ": entry " << i << " written beyond the count " << count;
    }
}

TEST(DerivePalette, PlanarMapGivesEntriesFromThreePlanes) {
    struct Case {
        int32_t mapLength;
        int32_t depth;
        int32_t count;
    };
    const Case cases[] = {
        {2, 8, 0},         // no whole entry, and not the grey ramp either
        {1, 1, 0},
        {6, 8, 2},
        {9, 8, 3},
        {10, 8, 3},        // one byte beyond the last entry belongs to none
        {6, 24, 2},        // a deep file with a map still gets its palette
        {6, 1, 2},
        {6, 4, 2},
        {768, 8, 256},
        {769, 8, 256},     // above 768: planes of L / 3, first 256 entries
        {3072, 8, 256},
        {0xFFF0, 8, 256},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> map = planeMap(c.mapLength);
        std::array<PaletteEntry, 257> entries;
        const int32_t count = derive(ras::kMapPlanes, c.mapLength, c.depth, map.data(), entries);
        ASSERT_EQ(count, c.count) << "map length " << c.mapLength;
        const size_t plane = static_cast<size_t>(c.mapLength / 3);
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            EXPECT_EQ(entries[i].red, map[i]) << "L " << c.mapLength << " entry " << i;
            EXPECT_EQ(entries[i].green, map[plane + i]) << "L " << c.mapLength << " entry " << i;
            EXPECT_EQ(entries[i].blue, map[2 * plane + i]) << "L " << c.mapLength << " entry " << i;
        }
        expectNothingBeyond(entries, count, "planar map");
    }
}

std::vector<Colour> greyLevels(int32_t levels, int32_t step) {
    std::vector<Colour> out;
    for (int32_t k = 0; k < levels; ++k) {
        const auto v = static_cast<uint8_t>(k * step);
        out.push_back({v, v, v});
    }
    return out;
}

// Files without a planar map: the palette comes from the map type and depth
// alone, and the map bytes are never looked at (none are passed).
TEST(DerivePalette, FixedPalettesWithoutAPlanarMap) {
    const std::vector<Colour> whiteBlack = {{255, 255, 255}, {0, 0, 0}};
    const std::vector<Colour> nearBlack = {{0, 1, 2}, {3, 4, 5}};
    struct Case {
        const char* what;
        int32_t mapType;
        int32_t mapLength;
        int32_t depth;
        std::vector<Colour> expected;
    };
    const Case cases[] = {
        {"raw map, 1 bit", ras::kMapRaw, 6, 1, nearBlack},
        {"raw map, 1 bit, length 0", ras::kMapRaw, 0, 1, nearBlack},
        {"raw map, 8 bits", ras::kMapRaw, 768, 8, greyLevels(16, 17)},
        {"raw map, 4 bits", ras::kMapRaw, 48, 4, {}},
        {"raw map, 24 bits", ras::kMapRaw, 6, 24, {}},
        {"no map, 1 bit", ras::kMapNone, 0, 1, whiteBlack},
        {"no map, 4 bits", ras::kMapNone, 0, 4, {}},
        {"no map, 8 bits", ras::kMapNone, 0, 8, greyLevels(256, 1)},
        {"no map with a length, 8 bits", ras::kMapNone, 6, 8, greyLevels(256, 1)},
        {"no map, 24 bits", ras::kMapNone, 0, 24, {}},
        {"no map, 32 bits", ras::kMapNone, 0, 32, {}},
        {"planar map of length 0, 1 bit", ras::kMapPlanes, 0, 1, whiteBlack},
        {"planar map of length 0, 8 bits", ras::kMapPlanes, 0, 8, greyLevels(256, 1)},
        {"map type 3, 1 bit", 3, 6, 1, whiteBlack},
        {"map type 3, 4 bits", 3, 6, 4, {}},
        {"map type 3, 8 bits", 3, 6, 8, greyLevels(256, 1)},
        {"map type 3, 24 bits", 3, 6, 24, {}},
        {"map type 65535, 8 bits", 65535, 6, 8, greyLevels(256, 1)},
    };
    for (const Case& c : cases) {
        std::array<PaletteEntry, 257> entries;
        const int32_t count = derive(c.mapType, c.mapLength, c.depth, nullptr, entries);
        ASSERT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(entries[i].red, c.expected[i].red) << c.what << " entry " << i;
            EXPECT_EQ(entries[i].green, c.expected[i].green) << c.what << " entry " << i;
            EXPECT_EQ(entries[i].blue, c.expected[i].blue) << c.what << " entry " << i;
        }
        expectNothingBeyond(entries, count, c.what);
    }
}

// ---- Header and map building ------------------------------------------------

// A bare header with every field given, as the builder is to write it.
std::vector<uint8_t> header(uint32_t width, uint32_t height, uint32_t depth, uint32_t length, uint32_t type,
                            uint32_t mapType, uint32_t mapLength) {
    return rasfixture::rasterFile({.width = width,
                                   .height = height,
                                   .depth = depth,
                                   .rasterType = type,
                                   .mapType = mapType,
                                   .length = length,
                                   .mapLength = mapLength});
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Palette entries whose red, green and blue bytes differ: entry i is
// (red i, green 0x40 + i, blue 0x80 + i), wrapping.
std::vector<PaletteEntry> distinctEntries(size_t count) {
    std::vector<PaletteEntry> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i].red = static_cast<uint8_t>(i);
        out[i].green = static_cast<uint8_t>(0x40 + i);
        out[i].blue = static_cast<uint8_t>(0x80 + i);
        out[i].reserved = 0xDD;
    }
    return out;
}

std::vector<uint8_t> planesOf(const std::vector<PaletteEntry>& entries, size_t count) {
    std::vector<uint8_t> red, green, blue;
    for (size_t i = 0; i < count; ++i) {
        red.push_back(entries[i].red);
        green.push_back(entries[i].green);
        blue.push_back(entries[i].blue);
    }
    return red + green + blue;
}

TEST(BuildHeader, HeaderAndMapAsTheSaverWritesThem) {
    const std::vector<PaletteEntry> twoColours = {{0x30, 0x20, 0x10, 0}, {0x60, 0x50, 0x40, 0}};
    const std::vector<PaletteEntry> many = distinctEntries(300);
    struct Case {
        const char* what;
        ras::HeaderValues values;
        const std::vector<PaletteEntry>* entries;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"8 bits, 3 x 2, two colours", {3, 2, 8, ras::kRasterStandard, 8, 2}, &twoColours,
         header(3, 2, 8, 8, 1, 1, 6) + std::vector<uint8_t>{0x10, 0x40, 0x20, 0x50, 0x30, 0x60}},
        {"the same as byte runs", {3, 2, 8, ras::kRasterByteRun, 0x01020304, 2}, &twoColours,
         header(3, 2, 8, 0x01020304, 2, 1, 6) + std::vector<uint8_t>{0x10, 0x40, 0x20, 0x50, 0x30, 0x60}},
        // Only the low 16 bits of the width and height fit their fields.
        {"width 65541", {65541, 1, 8, ras::kRasterStandard, 65541, 0}, &twoColours,
         header(5, 1, 8, 65541, 1, 0, 0)},
        {"height 65536 + 7", {1, 65543, 8, ras::kRasterStandard, 2, 0}, &twoColours,
         header(1, 7, 8, 2, 1, 0, 0)},
        // Deep images carry no map, whatever colour count the bitmap claims.
        {"24 bits with colours", {5, 2, 24, ras::kRasterStandard, 32, 2}, &twoColours,
         header(5, 2, 24, 32, 1, 0, 0)},
        {"32 bits", {5, 2, 32, ras::kRasterByteRun, 9, 2}, &twoColours, header(5, 2, 32, 9, 2, 0, 0)},
        // No colours is no map: map type 0, which every reader takes as such.
        {"8 bits, no colours", {4, 4, 8, ras::kRasterStandard, 16, 0}, nullptr, header(4, 4, 8, 16, 1, 0, 0)},
        {"1 bit, no colours", {3, 1, 1, ras::kRasterStandard, 2, 0}, nullptr, header(3, 1, 1, 2, 1, 0, 0)},
        {"negative colours", {4, 4, 8, ras::kRasterStandard, 16, -5}, &twoColours, header(4, 4, 8, 16, 1, 0, 0)},
        // No map holds more than 256 entries.
        {"300 colours", {4, 4, 8, ras::kRasterStandard, 16, 300}, &many,
         header(4, 4, 8, 16, 1, 1, 768) + planesOf(many, 256)},
        {"256 colours", {4, 4, 4, ras::kRasterStandard, 8, 256}, &many,
         header(4, 4, 4, 8, 1, 1, 768) + planesOf(many, 256)},
        {"one colour, 1 bit", {9, 1, 1, ras::kRasterStandard, 2, 1}, &many,
         header(9, 1, 1, 2, 1, 1, 3) + planesOf(many, 1)},
        // The length is the caller's: all 32 bits, stored as given.
        {"length 0xFFFFFFFF", {1, 1, 8, ras::kRasterByteRun, 0xFFFFFFFFu, 0}, nullptr,
         header(1, 1, 8, 0xFFFFFFFFu, 2, 0, 0)},
    };
    constexpr size_t kGuard = 64;
    for (const Case& c : cases) {
        const size_t size = c.expected.size();
        std::vector<uint8_t> out(size + kGuard, 0xEE);
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size), 0);
        const int32_t written = ras::buildHeader(out.data(), c.values, c.entries ? c.entries->data() : nullptr);
        EXPECT_EQ(written, static_cast<int32_t>(size)) << c.what;
        EXPECT_EQ(ras::headerAndMapSize(c.values.depth, c.values.colours), static_cast<int32_t>(size)) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), c.expected)
            << c.what;
        for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.what << ": wrote byte " << i;
    }
}

// What the builder writes, the rules read back: the header fields and, through
// the palette derivation, the colours.
TEST(BuildHeader, ReadsBackThroughTheReaderRules) {
    const std::vector<PaletteEntry> entries = distinctEntries(256);
    for (int32_t colours : {1, 2, 17, 255, 256}) {
        const ras::HeaderValues values{640, 480, 8, ras::kRasterByteRun, 1234, colours};
        std::vector<uint8_t> out(static_cast<size_t>(ras::headerAndMapSize(8, colours)), 0);
        ras::buildHeader(out.data(), values, entries.data());
        EXPECT_EQ(std::memcmp(out.data(), ras::kMagic, 4), 0);
        EXPECT_EQ(ras::headerFieldLow16(out.data(), ras::kWidthField), 640);
        EXPECT_EQ(ras::headerFieldLow16(out.data(), ras::kHeightField), 480);
        EXPECT_EQ(ras::headerFieldLow16(out.data(), ras::kDepthField), 8);
        EXPECT_EQ(ras::headerFieldLow16(out.data(), ras::kTypeField), ras::kRasterByteRun);
        const int32_t mapType = ras::headerFieldLow16(out.data(), ras::kMapTypeField);
        const int32_t mapLength = ras::headerFieldLow16(out.data(), ras::kMapLengthField);
        std::array<PaletteEntry, 257> back;
        const int32_t count = derive(mapType, mapLength, 8, out.data() + ras::kHeaderSize, back);
        ASSERT_EQ(count, colours);
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            EXPECT_EQ(back[i].red, entries[i].red) << colours << " colours, entry " << i;
            EXPECT_EQ(back[i].green, entries[i].green) << colours << " colours, entry " << i;
            EXPECT_EQ(back[i].blue, entries[i].blue) << colours << " colours, entry " << i;
        }
    }
}

}  // namespace
