// Where a load finds byte-run data to end, from the core library's tally of
// the filter's own decode: exactly where the byte-run measure finds it, over
// a varied corpus and every prefix of a few files; and a file that shrinks
// while it is read, refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "byte_run_extent.h"
#include "core_diagnostics.h"
#include "filter_library.h"
#include "platform.h"
#include "raster_format.h"
#include "raster_source.h"
#include "row_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace rashost;

class RasterSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(openDefaultFilterLibrary(&filter_, &error)) << error;
        folder_ = std::filesystem::temp_directory_path() / ("raster-source-" + std::to_string(processId()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        closeFilterLibrary(&filter_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::filesystem::path path = folder_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    FilterLibrary filter_;
    std::filesystem::path folder_;
};

Bytes header(uint32_t width, uint32_t height, uint32_t depth, uint32_t type, uint32_t dataLength) {
    Bytes bytes(32, 0);
    const uint32_t fields[] = {0x59a66a95U, width, height, depth, dataLength, type, 0, 0};
    for (size_t i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) bytes[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(fields[i] >> (24 - 8 * b));
    }
    return bytes;
}

// Byte-run data of the kinds that make the end hard to place: runs of every
// length, escaped escapes, runs of 0x80, literals that look like counts.
Bytes tokens(std::mt19937& random, size_t decodedBytes) {
    Bytes out;
    size_t made = 0;
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), length(2, 256);
    while (made < decodedBytes) {
        const int k = kind(random);
        if (k < 4) {
            auto value = static_cast<uint8_t>(byte(random));
            if (value == 0x80) value = 0x81;
            out.push_back(value);
            made += 1;
        } else if (k < 6) {
            out.insert(out.end(), {0x80, 0x00});
            made += 1;
        } else {
            const int n = length(random);
            const auto value = static_cast<uint8_t>(k == 9 ? 0x80 : byte(random));
            out.insert(out.end(), {0x80, static_cast<uint8_t>(n - 1), value});
            made += static_cast<size_t>(n);
        }
    }
    return out;
}

struct Ends {
    int32_t fromLoad = -1;
    int32_t fromMeasure = -1;
    bool loaded = false;
    FailureCode code = FailureCode::None;
};

bool ignoreRow(void*, const BitmapDesc&, const uint8_t*, int32_t, std::string*) { return true; }

Ends ends(const FilterLibrary& filter, const std::string& path, bool partial) {
    Ends found;
    RasterSource source(filter, ImageLimits{});
    Failure failure;
    EXPECT_TRUE(source.openPath(path, &failure)) << failure.words;
    found.loaded = source.load(ignoreRow, nullptr, partial, &found.fromLoad, &failure);
    found.code = failure.code;
    EXPECT_TRUE(source.dataEnd(&found.fromMeasure, &failure)) << failure.words;
    return found;
}

TEST_F(RasterSourceTest, TheTallyPlacesTheEndWhereTheMeasureDoes) {
    std::mt19937 random(20270102);
    std::uniform_int_distribution<int> side(1, 40), depthPick(0, 4), cut(0, 100);
    const int32_t depths[] = {1, 4, 8, 24, 32};
    int truncated = 0;
    for (int n = 0; n < 400; ++n) {
        const int32_t width = side(random), height = side(random), depth = depths[depthPick(random)];
        int32_t rowSize = 0;
        rasformat::unpaddedRowSize(depth, width, &rowSize);
        const auto imageBytes = static_cast<size_t>(rasformat::evenStride(rowSize)) * static_cast<size_t>(height);
        Bytes data = tokens(random, imageBytes + static_cast<size_t>(cut(random) < 20 ? cut(random) : 0));
        // A third cut somewhere, often inside a token.
        if (cut(random) < 33) data.resize(static_cast<size_t>(cut(random)) * data.size() / 100);
        Bytes file = header(static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(depth),
                            2, static_cast<uint32_t>(data.size()));
        file.insert(file.end(), data.begin(), data.end());
        const std::string path = write("corpus.ras", file);
        const Ends found = ends(filter_, path, true);
        ASSERT_TRUE(found.loaded) << "case " << n;
        ASSERT_EQ(found.fromLoad, found.fromMeasure) << "case " << n << ": " << width << " x " << height << " x " << depth;
        truncated += found.fromLoad < height ? 1 : 0;
    }
    EXPECT_GT(truncated, 50);  // the corpus holds both kinds
}

TEST_F(RasterSourceTest, EveryPrefixIsRefusedUnlessItHoldsTheWholeImage) {
    std::mt19937 random(7);
    for (const int32_t depth : {8, 24}) {
        const int32_t width = 13, height = 7;
        int32_t rowSize = 0;
        rasformat::unpaddedRowSize(depth, width, &rowSize);
        const auto imageBytes = static_cast<size_t>(rasformat::evenStride(rowSize)) * height;
        const Bytes data = tokens(random, imageBytes);
        Bytes whole = header(width, height, static_cast<uint32_t>(depth), 2, static_cast<uint32_t>(data.size()));
        whole.insert(whole.end(), data.begin(), data.end());
        for (size_t size = 32; size <= whole.size(); ++size) {
            const std::string path = write("prefix.ras", Bytes(whole.begin(), whole.begin() + static_cast<long>(size)));
            const Ends strict = ends(filter_, path, false);
            const bool complete = strict.fromMeasure == height;
            EXPECT_EQ(strict.loaded, complete) << "depth " << depth << ", " << size << " bytes";
            if (!complete) {
                EXPECT_EQ(strict.code, FailureCode::TruncatedRows) << size << " bytes";
            }
            const Ends partial = ends(filter_, path, true);
            EXPECT_TRUE(partial.loaded) << size << " bytes";
            EXPECT_EQ(partial.fromLoad, partial.fromMeasure) << "depth " << depth << ", " << size << " bytes";
        }
    }
}

// Shrinks the file to half at the first row: the filter has read only its
// first buffer by then.
struct Shrinker {
    std::string path;
    uintmax_t keep;
    bool done;
};

bool shrinkAtFirstRow(void* context, const BitmapDesc&, const uint8_t*, int32_t, std::string*) {
    auto* s = static_cast<Shrinker*>(context);
    if (!s->done) std::filesystem::resize_file(fsPath(s->path), s->keep);
    s->done = true;
    return true;
}

TEST_F(RasterSourceTest, AFileThatShrinksWhileItIsReadIsRefused) {
    // Standard rows, far more than one read buffer.
    const int32_t width = 1000, height = 1000;
    Bytes file = header(width, height, 8, 1, width * height);
    file.resize(file.size() + static_cast<size_t>(width) * height, 0x33);
    const std::string path = write("shrinks.ras", file);
    RasterSource source(filter_, ImageLimits{});
    Failure failure;
    ASSERT_TRUE(source.openPath(path, &failure)) << failure.words;
    Shrinker shrinker{path, file.size() / 2, false};
    EXPECT_FALSE(source.load(shrinkAtFirstRow, &shrinker, false, nullptr, &failure));
    EXPECT_EQ(failure.code, FailureCode::InputChanged) << failure.words;

    // Byte-run data is decoded whole before the first row: cut before the
    // load, after the probe, the reads end short of the size probed.
    const Bytes runs = {0x80, 0xFF, 1, 0x80, 0xFF, 2, 0x80, 0xFF, 3, 0x80, 0xFF, 4};
    Bytes rle = header(32, 32, 8, 2, static_cast<uint32_t>(runs.size()));
    rle.insert(rle.end(), runs.begin(), runs.end());
    const std::string rlePath = write("shrinks-rle.ras", rle);
    RasterSource cut(filter_, ImageLimits{});
    ASSERT_TRUE(cut.openPath(rlePath, &failure) && cut.probe(&failure)) << failure.words;
    std::filesystem::resize_file(fsPath(rlePath), rle.size() - 3);
    EXPECT_FALSE(cut.load(ignoreRow, nullptr, true, nullptr, &failure));
    EXPECT_EQ(failure.code, FailureCode::InputChanged) << failure.words;
}

TEST(TallyVerdictTest, ReadsThatEndShortOfTheSizeAreAChange) {
    CoreTally tally{};
    tally.seekPosition = 32;
    tally.readSinceSeek = 100;
    DecodeLayout layout;
    layout.dataStart = 32;
    layout.imageBytes = 400;
    layout.areaBytes = 420;
    uint64_t decoded = 0;
    EXPECT_EQ(decodedFromTally(tally, layout, 200, -1, &decoded), TallyVerdict::Changed);
    // A load that did not seek to the data last is not one the tally can read.
    tally.seekPosition = 0;
    EXPECT_EQ(decodedFromTally(tally, layout, 132, -1, &decoded), TallyVerdict::Undecided);
}

TEST(RowLayoutTest, TheHostsRowsAreTheFiltersForEveryWidthAHeaderHolds) {
    for (int32_t depth = 0; depth <= 33; ++depth) {
        int32_t rowSize = 0;
        const bool laidOut = rasformat::unpaddedRowSize(depth, 1, &rowSize);
        ASSERT_EQ(hasRowLayout(depth), laidOut) << "depth " << depth;
        if (!laidOut) continue;
        for (int32_t width = 0; width <= rasformat::kMaxDimension; ++width) {
            rasformat::unpaddedRowSize(depth, width, &rowSize);
            ASSERT_EQ(unpaddedRowBytes(depth, width), rowSize) << depth << " bits, " << width << " wide";
            ASSERT_EQ(evenRowBytes(depth, width), rasformat::evenStride(rowSize)) << depth << ", " << width;
        }
    }
}

}  // namespace
