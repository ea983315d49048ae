// The palette the host reads from a file's colour map is the one the filter
// sets: for every depth with a palette, raster type and kind of map, the
// colour of every index and the number of entries equal those of a load
// stopped at its first row.  Kinds of map the host leaves to the filter say
// so instead of guessing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../support/raster_file.h"
#include "filter_library.h"
#include "map_palette.h"
#include "pixel_expand.h"
#include "platform.h"
#include "raster_host.h"

namespace {

namespace fs = std::filesystem;

// Each map case is written as a small raster file for every depth and raster type and then probed,
// since both ways of getting the palette start from the probe's result. readMapPalette takes the
// colours from the file itself, while peekColours gets them through the filter. Both results are
// turned into colour tables before they are compared, so what counts is the colour an index ends
// up with and not how either side stores its entries. The fixture holds the open filter and a
// temporary folder for the files.
struct MapCase {
    const char* name;
    uint32_t mapType;
    std::vector<uint8_t> map;
    std::optional<uint32_t> mapLength;  // when the field says otherwise than the bytes
    bool hostReads;
};

// Three planes from a list of red, green, blue entries.
std::vector<uint8_t> planes(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> map(3 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The map holds all reds, then all greens, then all blues. Black and white come out as 0,
        // 255, 0, 255, 0, 255.
        for (size_t c = 0; c < 3; ++c) map[c * entries.size() + i] = entries[i][c];
    }
    return map;
}

std::vector<uint8_t> countingMap(size_t length, uint8_t step) {
    std::vector<uint8_t> map(length);
    // Values wrap at 256: with step 40 the map runs 0, 40, up to 240 and then goes on with 24 and
    // 64.
    for (size_t i = 0; i < length; ++i) map[i] = static_cast<uint8_t>(i * step);
    return map;
}

std::vector<MapCase> mapCases() {
    std::vector<std::vector<uint8_t>> greyRamp;
    // Steps of 17 spread sixteen greys evenly from 0 to 255, as 15 * 17 = 255.
    for (int i = 0; i < 16; ++i) greyRamp.push_back(std::vector<uint8_t>(3, static_cast<uint8_t>(17 * i)));
    // Seven bytes are two whole entries and one byte over, 768 bytes fill the 256 entries an 8-bit
    // index can reach, and 900 make 300. In the last case the field claims 30 bytes, but the map's
    // 9 and the 8 of pixel data together are fewer.
    return {
        {"no map", 0, {}, std::nullopt, true},
        {"map type 1 of length 0", 1, {}, std::nullopt, true},
        {"black and white", 1, planes({{0, 0, 0}, {255, 255, 255}}), std::nullopt, true},
        {"sixteen greys", 1, planes(greyRamp), std::nullopt, true},
        {"three colours", 1, planes({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}), std::nullopt, true},
        {"one colour among greys", 1, planes({{9, 9, 9}, {1, 2, 3}, {200, 200, 200}}), std::nullopt, true},
        {"length 7, not a multiple of 3", 1, countingMap(7, 31), std::nullopt, true},
        {"length 2, no whole entry", 1, countingMap(2, 100), std::nullopt, true},
        {"256 entries", 1, countingMap(768, 7), std::nullopt, true},
        {"300 entries, more than an index reaches", 1, countingMap(900, 3), std::nullopt, true},
        {"raw map", 2, countingMap(9, 40), std::nullopt, false},
        {"map type 3", 3, countingMap(9, 40), std::nullopt, false},
        {"file ends inside the map", 1, countingMap(9, 40), 30u, false},
    };
}

class MapPalette : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rashost::openDefaultFilterLibrary(&filter_, &error)) << error;
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("hostlib-map-palette-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        rashost::closeFilterLibrary(&filter_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string write(const std::vector<uint8_t>& bytes) {
        const std::string path = rashost::utf8Path(folder_ / ("case-" + std::to_string(++written_) + ".ras"));
        std::FILE* file = rashost::openFile(path, "wb");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        return path;
    }

    rashost::FilterLibrary filter_;
    fs::path folder_;
    int written_ = 0;
};

// Entries rasLoad reports: the palette's, or the depth's ramp.
int32_t entriesOf(int32_t depth, int32_t count) { return count > 0 ? count : 1 << depth; }

TEST_F(MapPalette, IsTheFiltersForEveryKindOfMapTheHostReads) {
    // Literal bytes only, so that byte-run data decodes to themselves.
    const std::vector<uint8_t> pixels = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const uint32_t depth : {1u, 4u, 8u}) {
        for (const uint32_t rasterType : {1u, 2u, 3u}) {
            for (const MapCase& c : mapCases()) {
                SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth) + ", type " +
                             std::to_string(rasterType));
                rasfixture::RasterFile file{4, 2, depth, rasterType, c.mapType, c.map, pixels};
                file.mapLength = c.mapLength;
                const std::string path = write(rasfixture::rasterFile(file));
                rashost::RasterProbe probe;
                std::string why;
                ASSERT_TRUE(rashost::probeRaster(filter_, path, &probe, &why)) << why;

                rashost::MapPalette read;
                ASSERT_EQ(rashost::readMapPalette(path, probe, &read), c.hostReads);
                if (!c.hostReads) continue;
                BitmapDesc bitmap{};
                ASSERT_TRUE(rashost::peekColours(filter_, path, probe, &bitmap, &why)) << why;

                const auto bits = static_cast<int32_t>(depth);
                EXPECT_EQ(entriesOf(bits, read.count), entriesOf(bits, bitmap.coloursUsed));
                rashost::ColourTable fromHost;
                rashost::ColourTable fromFilter;
                rashost::buildColourTable(bits, read.entries, read.count, &fromHost);
                rashost::buildColourTable(bits, bitmap.palette, bitmap.coloursUsed, &fromFilter);
                for (int i = 0; i < 1 << depth; ++i) {
                    ASSERT_EQ(std::vector<uint8_t>(fromHost.rgb[i], fromHost.rgb[i] + 3),
                              std::vector<uint8_t>(fromFilter.rgb[i], fromFilter.rgb[i] + 3))
                        << "index " << i;
                }
                EXPECT_EQ(rashost::naturalKind(bits, fromHost), rashost::naturalKind(bits, fromFilter));
            }
        }
    }
}

}  // namespace
