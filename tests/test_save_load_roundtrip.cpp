// Saving an image and loading the file back gives the same rows, palette and
// sizes, for every depth, both variants, odd and even widths, and top-down
// and bottom-up sources.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clean_core_test.h"
#include "raster_fixture.h"
#include "recording_core.h"

namespace {

using namespace rasfixture;
using testcore::RecordingCore;

// One image shape plus the way it is saved and loaded. The read buffer size matters to the load
// alone, so the file produced does not depend on it.
struct Shape {
    int32_t depth;
    int32_t width;
    int32_t height;
    int32_t formatCode;
    int32_t rowOrder;
    int32_t readBufferSize;
};

// Depth 8 gets 200 colours rather than the full 256, so the loader has to take the count from the
// map in the file (600 bytes, three per colour) and cannot assume a full table. Depths 24 and 32
// get none, which sends check() to its no-palette branch.
int32_t coloursFor(int32_t depth) {
    switch (depth) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 200;
    default: return 0;
    }
}

// Rows with runs (some across row ends), escape bytes and plain stretches,
// so that both variants meet every kind of token.
void fillRows(SaveHost& host, uint32_t seed) {
    // The generator is seeded and wraps in 32 bits, so a given seed gives the same rows on every
    // run and a failing shape can be repeated. Its top byte is the one handed out.
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    // Kept outside the row loop, so a repeated byte can carry on from the end of one row into the
    // next.
    uint8_t previous = 0;
    for (Bytes& row : host.rows) {
        for (uint8_t& byte : row) {
            // Of the eight picks, three repeat the previous byte, one gives 0x80, which the
            // byte-run format has to escape, and four draw a fresh byte with a second call to
            // next().
            const uint32_t pick = next() % 8;
            if (pick < 3) {
                byte = previous;
            } else if (pick == 3) {
                byte = 0x80;
            } else {
                byte = static_cast<uint8_t>(next());
            }
            previous = byte;
        }
    }
}

// Run tokens (0x80 n v with n above 0) in the pixel data of a byte-run file.
size_t countRunTokens(const Bytes& file) {
    // A map length counts only when the map type is 1. Pixel data starts after the 32-byte header
    // and that map, so map bytes equal to 0x80 are not taken for tokens.
    const size_t mapLength = bigEndian32(file, 24) == 1 ? bigEndian32(file, 28) : 0;
    size_t tokens = 0;
    // The step depends on the token: a plain byte takes one, an escaped 0x80 (0x80 0x00) two, a
    // run three. For 41 80 04 42 43 44 the index goes 0, 1, 4, 5 and the count is 1. Stepping one
    // byte at a time would misread a run's count or value as a new token.
    for (size_t i = 32 + mapLength; i < file.size();) {
        if (file[i] != 0x80) {
            i += 1;
        } else if (i + 1 < file.size() && file[i + 1] == 0) {
            i += 2;
        } else {
            ++tokens;
            i += 3;
        }
    }
    return tokens;
}

class SaveLoadRoundTrip : public CleanCoreTest {
protected:
    void check(const Shape& shape) {
        SCOPED_TRACE(testing::Message() << shape.depth << " bits, " << shape.width << " x " << shape.height
                                        << ", format " << shape.formatCode << ", row order " << shape.rowOrder
                                        << ", read buffer " << shape.readBufferSize);
        core.reset();
        SaveHost saved("rt.ras");
        const int32_t colours = coloursFor(shape.depth);
        saved.describe(shape.depth, shape.width, shape.height, colours, shape.formatCode);
        saved.source.rowOrder = shape.rowOrder;
        // The seed leaves out format and row order, so all four combinations of one shape save the
        // same rows. For 8 bits, 3 x 2 it is 63352 + 393 + 2 = 63747.
        fillRows(saved, static_cast<uint32_t>(shape.depth * 7919 + shape.width * 131 + shape.height));
        ASSERT_EQ(saved.save(), RESULT_OK);

        FileInfo info;
        std::memset(&info, kCanary, sizeof info);
        const HostString name = hostString("rt.ras");
        const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
        ASSERT_NE(handle, -1);
        InfoRequest probe{};
        probe.fileHandle = handle;
        probe.fileInfo = &info;
        // The result is kept and the handle closed before the assertion, because a failed ASSERT
        // returns at once and would leave the handle open.
        const int32_t probed = fltInfo(&probe);
        coreClose(handle);
        ASSERT_EQ(probed, RESULT_OK);
        EXPECT_EQ(info.width, shape.width);
        EXPECT_EQ(info.height, shape.height);
        EXPECT_EQ(info.bitsPerPixel, shape.depth);
        EXPECT_EQ(info.formatCode, shape.formatCode == FORMAT_RAS_RLE ? FORMAT_RAS_RLE : FORMAT_RAS);

        // In an uncompressed file 0x80 is an ordinary pixel byte, so nothing is counted there and
        // the load is expected to make no fill at all.
        const size_t runTokens = shape.formatCode == FORMAT_RAS_RLE ? countRunTokens(saved.file()) : 0;
        LoadHost loaded("rt.ras");
        // The load is set up from what the probe reported, not from the shape, so a wrong probe
        // result shows up in the load as well.
        loaded.describe(info.width, info.height, info.bitsPerPixel, info.formatCode);
        loaded.info = info;
        loaded.request.readBufferSize = shape.readBufferSize;
        // Save and probe went through the same core, and the saver itself makes one fill for its
        // header, so counting starts at the calls of the load.
        const size_t callsBeforeLoad = core.calls().size();
        ASSERT_EQ(loaded.load(), RESULT_OK);
        // Every run token is one block fill, and a load holds at most three blocks.
        size_t fills = 0;
        size_t allocs = 0;
        for (size_t i = callsBeforeLoad; i < core.calls().size(); ++i) {
            fills += core.calls()[i].service == testcore::Service::Fill ? 1 : 0;
            allocs += core.calls()[i].service == testcore::Service::Alloc ? 1 : 0;
        }
        EXPECT_EQ(fills, runTokens);
        EXPECT_LE(allocs, 3u);

        // The file holds the top row first: the last source row of a bottom-up bitmap.
        ASSERT_EQ(loaded.rows.size(), static_cast<size_t>(shape.height));
        for (int32_t r = 0; r < shape.height; ++r) {
            // For a height of 7, loaded row 0 is compared with source row 6 of a bottom-up bitmap
            // and with source row 0 of a top-down one.
            const int32_t source = shape.rowOrder == ROWS_BOTTOM_UP ? shape.height - 1 - r : r;
            EXPECT_EQ(loaded.rows[static_cast<size_t>(r)].bytes, saved.rows[static_cast<size_t>(source)])
                << "row " << r;
        }
        if (colours > 0) {
            EXPECT_EQ(loaded.bitmap.coloursUsed, colours);
            for (int32_t i = 0; i < colours; ++i) {
                const PaletteEntry& want = saved.palette.entries[i];
                const PaletteEntry& got = loaded.bitmap.palette[i];
                EXPECT_EQ(got.red, want.red) << "entry " << i;
                EXPECT_EQ(got.green, want.green) << "entry " << i;
                EXPECT_EQ(got.blue, want.blue) << "entry " << i;
            }
        } else {
            EXPECT_EQ(loaded.bitmap.coloursUsed, static_cast<int32_t>(0x5C5C5C5C)) << "no palette for deep colour";
        }
    }
};

TEST_F(SaveLoadRoundTrip, EveryDepthVariantWidthHeightAndRowOrder) {
    // The loops make 5 x 7 x 3 x 2 x 2 = 420 shapes. A 5-byte read buffer is shorter than the
    // header, so the loader must cope with headers, rows and tokens cut at refills. At 1 bit,
    // widths 8, 9 and 17 need 1, 2 and 3 bytes before padding to an even count.
    for (const int32_t depth : {1, 4, 8, 24, 32}) {
        for (const int32_t width : {1, 2, 3, 8, 9, 17, 40}) {
            for (const int32_t height : {1, 2, 7}) {
                for (const int32_t formatCode : {int32_t{FORMAT_RAS}, int32_t{FORMAT_RAS_RLE}}) {
                    for (const int32_t rowOrder : {int32_t{ROWS_TOP_DOWN}, int32_t{ROWS_BOTTOM_UP}}) {
                        check({depth, width, height, formatCode, rowOrder, 5});
                    }
                }
            }
        }
    }
}

TEST_F(SaveLoadRoundTrip, ImagesLargerThanTheOutputBlockAndTheReadBuffer) {
    for (const int32_t formatCode : {int32_t{FORMAT_RAS}, int32_t{FORMAT_RAS_RLE}}) {
        // Rows of 3004 bytes make 120160 pixel bytes, several times both the output block and the
        // read buffer.
        check({24, 1001, 40, formatCode, ROWS_BOTTOM_UP, 4096});
        check({8, 2518, 13, formatCode, ROWS_TOP_DOWN, 1 << 20});
        // This image is small, 97 rows of 42 bytes, but is read through a 1-byte buffer, so each
        // token is split wherever it can be.
        check({1, 333, 97, formatCode, ROWS_TOP_DOWN, 1});
        // One row is 36000 bytes, longer than the 32768-byte output block and than the read
        // buffer.
        check({32, 9000, 2, formatCode, ROWS_TOP_DOWN, 32768});
    }
}

}  // namespace
