// fltLoad on the recording core: the exact core calls and RowSink calls of a
// load, every failure with its clean-up, the row stride the file's size
// chooses, the palette each map gives, and rows that stay deterministic when
// the file or the byte-run stream runs short.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clean_core_test.h"
#include "raster_fixture.h"
#include "recording_core.h"

namespace {

using namespace rasfixture;
using testcore::RecordingCore;
using testcore::Service;
using Lines = std::vector<std::string>;
using Rgb = std::array<uint8_t, 3>;

using Loader = CleanCoreTest;

// Compares the two records as raw memory, so a write to any field, palette entry or reserved byte
// shows up even when no test names that field.
bool sameBytes(const BitmapDesc& a, const BitmapDesc& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Keeps the bytes of the rows in delivery order and drops their numbers and flags. A row's length
// is part of the comparison, so a wrong stride fails even when the leading bytes agree.
std::vector<Bytes> rowBytes(const LoadHost& host) {
    std::vector<Bytes> out;
    for (const DeliveredRow& row : host.rows) out.push_back(row.bytes);
    return out;
}

// Reads the first count entries without consulting coloursUsed, so the caller must pass a count
// that fits the palette. The result is put in red, green, blue order, whatever order the fields of
// PaletteEntry have in memory.
std::vector<Rgb> paletteOf(const BitmapDesc& bitmap, int32_t count) {
    std::vector<Rgb> out;
    for (int32_t i = 0; i < count; ++i) {
        const PaletteEntry& e = bitmap.palette[i];
        out.push_back(Rgb{e.red, e.green, e.blue});
    }
    return out;
}

// The product must stay within a byte. The two ramps used here both end exactly at white: 16
// levels of step 17 reach 15 x 17 = 255, and 256 levels of step 1 reach 255.
std::vector<Rgb> greys(int count, int step) {
    std::vector<Rgb> out;
    for (int k = 0; k < count; ++k) {
        const auto level = static_cast<uint8_t>(k * step);
        out.push_back(Rgb{level, level, level});
    }
    return out;
}

// The 8-bit image of width 3 and height 2 that most cases below start from.
const Bytes kMapBytes = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
// Six bytes are two rows of 3 with no padding. Behind a 32-byte header and the 6-byte map the file
// is 44 bytes long, which is the exact size that selects the unpadded stride of 3 instead of 4.
const Bytes kPlainPixels = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
// 0x41 stands for itself, 0x80 0x04 0x42 is a run of 4 + 1 = 5 bytes of 0x42, and 0x43 and 0x44
// stand for themselves. That decodes to 1 + 5 + 2 = 8 bytes, two rows at the even stride of 4.
const Bytes kRunTokens = {0x41, 0x80, 0x04, 0x42, 0x43, 0x44};

// The 6-byte map is three planes of two bytes: red 10 20, green 30 40, blue 50 60. It yields two
// palette entries and moves the pixel data to offset 32 + 6 = 38.
Bytes plainFileWithMap() {
    return rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 1, .mapType = 1, .map = kMapBytes,
                       .pixels = kPlainPixels});
}

// With no map, the token stream starts right behind the header at offset 32 and the file is 38
// bytes long. The palette then has to come from the depth alone.
Bytes runFile() {
    return rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2, .pixels = kRunTokens});
}

// The count must not exceed the size of the input, because the end iterator is formed without a
// check.
Bytes prefix(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)); }

// ---- The two worked loads, call by call -----------------------------------

TEST_F(Loader, UncompressedFileWithMapMakesExactlyTheseCalls) {
    core.addFile("a.ras", plainFileWithMap());
    LoadHost host("a.ras");
    host.describe(3, 2, 8, FORMAT_RAS);
    // A buffer larger than the six pixel bytes lets a single read fetch them all, which keeps the
    // expected transcript short.
    host.request.readBufferSize = 64;
    // These copies are taken before the load so that the host's records can be compared byte for
    // byte afterwards.
    const LoadRequest request = host.request;
    const FileInfo info = host.info;
    BitmapDesc expectedBitmap = host.bitmap;

    ASSERT_EQ(host.load(), RESULT_OK);
    // The read at 22 covers the low half of the raster type field at 20 and the whole of the two
    // map fields, ending at 32. After the map the position P is 38, and 44 - 38 = 6 bytes is
    // exactly 2 rows x 3, so the row buffer is 3 bytes, not 4. The size is measured by seeking to
    // the end, so the position must be put back to 38 before pixels are read. Row flags share the
    // value 3; the first row adds 4 and the last adds 8, giving 7 and 11.
    EXPECT_EQ(host.transcript(), (Lines{
                                     "open(a.ras, 0x0, 0x100) -> ok",
                                     "seek(0, current) -> 0",
                                     "seek(0, end) -> 44",
                                     "seek(0, start) -> 0",
                                     "seek(22, start) -> 22",
                                     "read(@22, 10) -> 10",
                                     "read(@32, 6) -> 6",
                                     // the stride choice: P, then the size measured again
                                     "seek(0, current) -> 38",
                                     "seek(0, current) -> 38",
                                     "seek(0, end) -> 44",
                                     "seek(38, start) -> 38",
                                     "seek(38, start) -> 38",
                                     "setPalette(2)",
                                     "alloc#1(1 x 64)",
                                     "seek(0, current) -> 38",
                                     "read(@38, 64) -> 6",
                                     "alloc#2(1 x 3)",
                                     "RowSink(row 0, flags 7: 41 42 43)",
                                     "RowSink(row 1, flags 11: 44 45 46)",
                                     "free#2",
                                     "free#1",
                                     "close",
                                 }));
    EXPECT_EQ(host.bitmap.coloursUsed, 2);
    // Entry 0 takes the first byte of each plane, 10 30 50, and entry 1 the second, 20 40 60.
    // Reading the map as consecutive triples would give 10 20 30 instead.
    EXPECT_EQ(paletteOf(host.bitmap, 2), (std::vector<Rgb>{{0x10, 0x30, 0x50}, {0x20, 0x40, 0x60}}));
    EXPECT_EQ(host.bitmap.palette[0].blue, 0x50);  // handed over blue first
    EXPECT_EQ(host.bitmap.rowOrder, ROWS_TOP_DOWN);
    EXPECT_EQ(host.bitmap.colourOrder, ORDER_BGR);
    EXPECT_TRUE(host.argumentsMatched);

    // Nothing else of the host's records is written: not the request, not
    // the FileInfo, not the bitmap's own fields.
    EXPECT_EQ(std::memcmp(&request, &host.request, sizeof request), 0);
    EXPECT_EQ(std::memcmp(&info, &host.info, sizeof info), 0);
    // Starting from the bitmap as it was before the load, apply just the changes a load may make,
    // then compare whole records. The palette bytes are copied from the result because their
    // colours were checked above; entries from index 2 on must still hold their old contents.
    expectedBitmap.coloursUsed = 2;
    expectedBitmap.rowOrder = ROWS_TOP_DOWN;
    expectedBitmap.colourOrder = ORDER_BGR;
    std::memcpy(expectedBitmap.palette, host.bitmap.palette, 2 * sizeof(PaletteEntry));
    EXPECT_TRUE(sameBytes(expectedBitmap, host.bitmap));
}

TEST_F(Loader, ByteRunFileMakesExactlyTheseCalls) {
    core.addFile("b.ras", runFile());
    LoadHost host("b.ras");
    host.describe(3, 2, 8, FORMAT_RAS_RLE);
    host.request.readBufferSize = 64;

    ASSERT_EQ(host.load(), RESULT_OK);
    // There is no second size measurement here, since byte-run rows are padded to even length
    // whatever the file size. The decode area has one row more than the bitmap height, hence 3 x
    // 4. The run begins at area offset 1 and covers offsets 1 to 5, so it fills the rest of row 0
    // and the first two bytes of row 1. Rows reach the sink through a separate 4-byte buffer, and
    // the decode area is released before it.
    EXPECT_EQ(host.transcript(), (Lines{
                                     "open(b.ras, 0x0, 0x100) -> ok",
                                     "seek(0, current) -> 0",
                                     "seek(0, end) -> 38",
                                     "seek(0, start) -> 0",
                                     "seek(22, start) -> 22",
                                     "read(@22, 10) -> 10",
                                     "setPalette(256)",
                                     "alloc#1(1 x 64)",
                                     "seek(0, current) -> 32",
                                     "read(@32, 64) -> 6",
                                     "alloc#2(3 x 4)",
                                     // one fill for the one run token; the run crosses the row boundary
                                     "fill(#2+1, 0x42, 5)",
                                     "alloc#3(1 x 4)",
                                     "RowSink(row 0, flags 7: 41 42 42 42)",
                                     "RowSink(row 1, flags 11: 42 42 43 44)",
                                     "free#2",
                                     "free#3",
                                     "free#1",
                                     "close",
                                 }));
    // An 8-bit file without a map gets the full grey ramp, one entry for each byte value.
    EXPECT_EQ(paletteOf(host.bitmap, 256), greys(256, 1));
    EXPECT_EQ(host.bitmap.coloursUsed, 256);
    EXPECT_TRUE(host.argumentsMatched);
}

// ---- Refusals and failures ---------------------------------------------------

TEST_F(Loader, RequestsThatCannotLoadAreRefusedBeforeAnyCoreCall) {
    struct Case {
        const char* name;
        // Breaks one thing, or two where the order of the checks matters, in a request that would
        // otherwise load.
        std::function<void(LoadHost&)> spoil;
        int32_t expected;
    };
    // The format codes tried, 54 and 289, lie just outside the two accepted ones, 55 and 288, so a
    // check written as a range or with a loose bound would be caught.
    const Case cases[] = {
        {"no bitmap", [](LoadHost& h) { h.request.bitmap = nullptr; }, ERR_NULL_REQUEST},
        {"no row sink", [](LoadHost& h) { h.request.rowSink = nullptr; }, ERR_NULL_REQUEST},
        {"read buffer size 0", [](LoadHost& h) { h.request.readBufferSize = 0; }, ERR_NULL_REQUEST},
        {"read buffer size -1", [](LoadHost& h) { h.request.readBufferSize = -1; }, ERR_NULL_REQUEST},
        {"read buffer size INT32_MIN", [](LoadHost& h) { h.request.readBufferSize = INT32_MIN; }, ERR_NULL_REQUEST},
        // the bitmap's depth is tested before the FileInfo is looked at
        {"bitmap depth 2, no FileInfo",
         [](LoadHost& h) {
             h.bitmap.bitsPerPixel = 2;
             h.request.fileInfo = nullptr;
         },
         ERR_DEPTH},
        {"bitmap depth 0", [](LoadHost& h) { h.bitmap.bitsPerPixel = 0; }, ERR_DEPTH},
        {"bitmap depth 7", [](LoadHost& h) { h.bitmap.bitsPerPixel = 7; }, ERR_DEPTH},
        {"bitmap depth 33", [](LoadHost& h) { h.bitmap.bitsPerPixel = 33; }, ERR_DEPTH},
        {"no FileInfo", [](LoadHost& h) { h.request.fileInfo = nullptr; }, ERR_FORMAT},
        {"format code 0", [](LoadHost& h) { h.info.formatCode = 0; }, ERR_FORMAT},
        {"format code 54", [](LoadHost& h) { h.info.formatCode = 54; }, ERR_FORMAT},
        {"format code 289", [](LoadHost& h) { h.info.formatCode = 289; }, ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        // The file itself is valid and present, so a refusal can come from the spoiled request
        // alone.
        core.addFile("f.ras", plainFileWithMap());
        LoadHost host("f.ras");
        host.describe(3, 2, 8, FORMAT_RAS);
        c.spoil(host);
        // Taken after the spoiling, because some cases change the bitmap themselves; the
        // comparison below must see just what the load does.
        const BitmapDesc before = host.bitmap;
        EXPECT_EQ(host.load(), c.expected);
        EXPECT_TRUE(core.calls().empty());
        EXPECT_TRUE(host.rows.empty());
        EXPECT_TRUE(sameBytes(before, host.bitmap));
    }
    // A null request has no host behind it, so it is tried outside the table. The core was not
    // reset since the last case, and its call list must still be empty.
    EXPECT_EQ(fltLoad(nullptr), ERR_NULL_REQUEST);
    EXPECT_TRUE(core.calls().empty());
}

// Each failure after the file is opened: its result, and the calls from the
// one that failed to the end, which are the clean-up in its order.  Failures
// found before the palette step leave every byte of the bitmap as it was.
TEST_F(Loader, EachFailureReturnsItsCodeAndCleansUpInOrder) {
    // One row per way to fail. The file and the depth set up failures that arise from the data,
    // the fault fields inject one into a core call, and the stop fields let the sink end the load.
    struct Case {
        const char* name;
        Bytes file;
        int32_t formatCode;
        int32_t fileDepth;
        // When set, seeking to the end reports 2147483647 instead of the real size, which forces
        // the loader to measure again from the last byte.
        bool saturatedSize;
        Service faultService;
        // Counts from zero among the calls to faultService, so Seek with 6 is the seventh seek.
        // With -1 the service named beside it is ignored.
        int faultOccurrence;  // -1: no injected fault
        // Row numbers start at 0, so -1 matches no row and the sink lets the load run on.
        int32_t stopRow;
        int32_t stopValue;
        int32_t expected;
        // Compared with the same number of lines from the end of the transcript, so a tail states
        // both the failing call and that nothing follows its clean-up.
        Lines tail;
        bool bitmapUntouched;
    };
    const Bytes plain = plainFileWithMap();
    const Bytes runs = runFile();
    // The clean-up order depends on where the load ends. A refused allocation closes the file
    // first and then frees the earlier blocks, newest first. A stop by the sink frees the blocks
    // first and closes last, with the decode area ahead of the row buffer. The order of checks
    // matters too: with FileInfo depth 16 a complete map leads to ERR_FORMAT, but a short map is
    // noticed first and gives ERR_READ. The palette is set before the read buffer is requested, so
    // from that allocation on the bitmap has changed.
    const Case cases[] = {
        {"open refused", plain, FORMAT_RAS, 8, false, Service::Open, 0, -1, 1, ERR_OPEN,
         {"open(f.ras, 0x0, 0x100) -> -1"}, true},
        {"empty file", {}, FORMAT_RAS, 8, false, Service::Open, -1, -1, 1, ERR_READ,
         {"seek(0, end) -> 0", "close"}, true},
        {"size re-measure: step back reaches 0", prefix(plain, 1), FORMAT_RAS, 8, true, Service::Open, -1, -1, 1,
         ERR_READ, {"seek(0, end) -> 2147483647", "seek(-1, current) -> 0", "close"}, true},
        {"size re-measure: last byte unreadable", plain, FORMAT_RAS, 8, true, Service::Read, 0, -1, 1, ERR_READ,
         {"seek(-1, current) -> 43", "read(@43, 1) -> 0", "close"}, true},
        {"31-byte file", prefix(plain, 31), FORMAT_RAS, 8, false, Service::Open, -1, -1, 1, ERR_READ,
         {"read(@22, 10) -> 9", "close"}, true},
        {"map shorter than its length", prefix(plain, 35), FORMAT_RAS, 8, false, Service::Open, -1, -1, 1,
         ERR_READ, {"read(@32, 6) -> 3", "close"}, true},
        {"FileInfo depth 16, after its map was read", plain, FORMAT_RAS, 16, false, Service::Open, -1, -1, 1,
         ERR_FORMAT, {"read(@32, 6) -> 6", "close"}, true},
        {"FileInfo depth 16 with a short map", prefix(plain, 35), FORMAT_RAS, 16, false, Service::Open, -1, -1, 1,
         ERR_READ, {"read(@32, 6) -> 3", "close"}, true},
        {"FileInfo depth 0", plain, FORMAT_RAS, 0, false, Service::Open, -1, -1, 1, ERR_FORMAT,
         {"read(@32, 6) -> 6", "close"}, true},
        // the 7th seek is the end seek of the second measurement
        {"second size measurement fails", plain, FORMAT_RAS, 8, false, Service::Seek, 6, -1, 1, ERR_READ,
         {"seek(0, end) -> 2147483647", "seek(-1, current) -> 2147483646", "read(@2147483646, 1) -> 0", "close"},
         true},
        {"read buffer refused", plain, FORMAT_RAS, 8, false, Service::Alloc, 0, -1, 1, ERR_NO_MEMORY,
         {"alloc#1(1 x 64) -> null", "close"}, false},
        {"decode area refused", runs, FORMAT_RAS_RLE, 8, false, Service::Alloc, 1, -1, 1, ERR_NO_MEMORY,
         {"alloc#2(3 x 4) -> null", "close", "free#1"}, false},
        {"row buffer refused, uncompressed", plain, FORMAT_RAS, 8, false, Service::Alloc, 1, -1, 1, ERR_NO_MEMORY,
         {"alloc#2(1 x 3) -> null", "close", "free#1"}, false},
        {"row buffer refused, byte runs", runs, FORMAT_RAS_RLE, 8, false, Service::Alloc, 2, -1, 1, ERR_NO_MEMORY,
         {"alloc#3(1 x 4) -> null", "close", "free#2", "free#1"}, false},
        {"RowSink stops, uncompressed", plain, FORMAT_RAS, 8, false, Service::Open, -1, 0, 0, 0,
         {"RowSink(row 0, flags 7: 41 42 43)", "free#2", "free#1", "close"}, false},
        {"RowSink stops, byte runs", runs, FORMAT_RAS_RLE, 8, false, Service::Open, -1, 0, 2, 2,
         {"RowSink(row 0, flags 7: 41 42 42 42)", "free#2", "free#3", "free#1", "close"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        core.addFile("f.ras", c.file);
        if (c.saturatedSize) core.reportSaturatedSize("f.ras");
        LoadHost host("f.ras");
        host.describe(3, 2, 8, c.formatCode);
        // Overrides the depth in the FileInfo alone, after describe, so the bitmap keeps its valid
        // depth of 8 and the early depth check still passes.
        host.info.bitsPerPixel = c.fileDepth;
        host.request.readBufferSize = 64;
        host.stopRow = c.stopRow;
        host.stopValue = c.stopValue;
        if (c.faultOccurrence >= 0) {
            // Find the call in an undisturbed run of the same load, then fail it.
            ASSERT_EQ(host.load(), RESULT_OK);
            // Turns "the n-th call to this service" into a position among all core calls, which is
            // what failCall expects. This holds because the same load repeats the same calls up to
            // the fault.
            const int64_t index = callIndex(core.calls(), c.faultService, c.faultOccurrence);
            ASSERT_GE(index, 0);
            // The reset restarts the call count and drops the file, so the file and its size
            // setting have to be registered again before the fault is armed.
            core.reset();
            core.addFile("f.ras", c.file);
            if (c.saturatedSize) core.reportSaturatedSize("f.ras");
            core.failCall(index);
            // The host outlives the trial load, and rows or events left from it would mix with the
            // transcript of the failing one.
            host.rows.clear();
            host.events.clear();
        }
        // Marks the fields a load may write with values it would not produce. This has to come
        // after the trial load, which has already written a palette and the orders, and before the
        // snapshot below.
        std::memset(&host.bitmap.palette, kCanary, sizeof host.bitmap.palette);
        host.bitmap.coloursUsed = 77;
        host.bitmap.rowOrder = 99;
        host.bitmap.colourOrder = 99;
        const BitmapDesc before = host.bitmap;

        EXPECT_EQ(host.load(), c.expected);
        EXPECT_EQ(lastLines(host.transcript(), c.tail.size()), c.tail);
        // Works in both directions: early failures must leave the record identical, and later ones
        // must show a change, which proves that the palette step was really reached.
        EXPECT_EQ(sameBytes(before, host.bitmap), c.bitmapUntouched);
        // No block and no handle may survive, whichever path the load took out.
        EXPECT_EQ(core.liveBlocks(), 0u);
        EXPECT_EQ(core.openHandles(), 0u);
    }
}

TEST_F(Loader, RowSinkEndsTheLoadWithItsOwnValue) {
    struct Case {
        int32_t stopRow;
        int32_t stopValue;
        // Rows delivered up to and including the one that stops, so stopRow + 1.
        size_t calls;
    };
    // The sink's value is passed on as it is, whether zero, positive, negative or the smallest
    // integer. Stopping at row 1, the last row of the image, still returns that value.
    for (const Case& c : {Case{1, 0, 2}, Case{0, 2, 1}, Case{1, -7, 2}, Case{0, INT32_MIN, 1}}) {
        for (const bool byteRuns : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stop at row " << c.stopRow << " with " << c.stopValue
                                            << (byteRuns ? ", byte runs" : ", uncompressed"));
            core.reset();
            core.addFile("s.ras", byteRuns ? runFile() : plainFileWithMap());
            LoadHost host("s.ras");
            host.describe(3, 2, 8, byteRuns ? FORMAT_RAS_RLE : FORMAT_RAS);
            host.stopRow = c.stopRow;
            host.stopValue = c.stopValue;
            EXPECT_EQ(host.load(), c.stopValue);
            EXPECT_EQ(host.rows.size(), c.calls);
            EXPECT_EQ(core.liveBlocks(), 0u);
            EXPECT_EQ(core.openHandles(), 0u);
        }
    }
}

// ---- Rows and their stride -------------------------------------------------

// The rows an uncompressed file gives at a stride: the pixel bytes cut into
// stride-long rows, zero where the file has no more bytes.
std::vector<Bytes> cutRows(const Bytes& pixels, size_t stride, size_t count) {
    // Rows start out as zeros, so bytes the file does not supply need no further handling. At
    // stride 4, the seven bytes A1 to A7 become A1 A2 A3 A4 and A5 A6 A7 00. The second bound
    // drops bytes beyond the last row: nine bytes at stride 4 lose the ninth.
    std::vector<Bytes> out(count, Bytes(stride, 0));
    for (size_t i = 0; i < pixels.size() && i < stride * count; ++i) out[i / stride][i % stride] = pixels[i];
    return out;
}

TEST_F(Loader, UnpaddedRowsOnlyWhenTheFileSizeSaysSo) {
    // The groups try one depth each at a width whose row takes 3 bytes, with sizes at, one above
    // and two above the unpadded total. For 1 bit and width 17 the row is 3 bytes: 38 bytes in all
    // give stride 3, while 39 and 40 give 4. A file that is too short, with 5 pixel bytes, also
    // gets stride 4, so the test is for equality and not for "at most".
    struct Case {
        const char* name;
        int32_t depth;
        int32_t width;
        size_t mapLength;
        size_t pixelBytes;
        size_t stride;
    };
    // g = 3 in every group: rows are unpadded only when the file is exactly
    // 32 + map + 3 x 2 bytes long.
    const Case cases[] = {
        {"8-bit width 3, 38 bytes", 8, 3, 0, 6, 3},
        {"8-bit width 3, 39 bytes", 8, 3, 0, 7, 4},
        {"8-bit width 3, 40 bytes", 8, 3, 0, 8, 4},
        {"1-bit width 17, 38 bytes", 1, 17, 0, 6, 3},
        {"1-bit width 17, 39 bytes", 1, 17, 0, 7, 4},
        {"1-bit width 17, 40 bytes", 1, 17, 0, 8, 4},
        {"4-bit width 5, 38 bytes", 4, 5, 0, 6, 3},
        {"4-bit width 5, 39 bytes", 4, 5, 0, 7, 4},
        {"4-bit width 5, 40 bytes", 4, 5, 0, 8, 4},
        {"24-bit width 1, 38 bytes", 24, 1, 0, 6, 3},
        {"24-bit width 1, 39 bytes", 24, 1, 0, 7, 4},
        {"24-bit width 1, 40 bytes", 24, 1, 0, 8, 4},
        {"8-bit width 3 with a 6-byte map, 44 bytes", 8, 3, 6, 6, 3},
        {"8-bit width 3 with a 6-byte map, 45 bytes", 8, 3, 6, 7, 4},
        {"8-bit width 3 with a 6-byte map, 46 bytes", 8, 3, 6, 8, 4},
        {"8-bit width 3, short of both layouts", 8, 3, 0, 5, 4},
        {"even g: 8-bit width 4, 40 bytes", 8, 4, 0, 8, 4},
        {"even g: 8-bit width 4, 41 bytes", 8, 4, 0, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        // The values rise by one from 0xA1, so a row that begins at the wrong byte cannot look
        // right by accident.
        const Bytes pixels = countingBytes(c.pixelBytes, 0xA1);
        core.addFile("r.ras", rasterFile({.width = static_cast<uint32_t>(c.width), .height = 2,
                                          .depth = static_cast<uint32_t>(c.depth), .rasterType = 1,
                                          .mapType = c.mapLength > 0 ? 1u : 0u,
                                          .map = countingBytes(c.mapLength), .pixels = pixels,
                                          .mapLength = static_cast<uint32_t>(c.mapLength)}));
        LoadHost host("r.ras");
        host.describe(c.width, 2, c.depth, FORMAT_RAS);
        // The load has to succeed even for the files that end inside the second row.
        ASSERT_EQ(host.load(), RESULT_OK);
        EXPECT_EQ(rowBytes(host), cutRows(pixels, c.stride, 2));
    }
}

TEST_F(Loader, ByteRunRowsAreAlwaysPaddedToEvenLength) {
    // Six single-byte tokens make the file exactly as long as unpadded rows would.
    core.addFile("e.ras", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2,
                                      .pixels = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}}));
    LoadHost host("e.ras");
    host.describe(3, 2, 8, FORMAT_RAS_RLE);
    ASSERT_EQ(host.load(), RESULT_OK);
    // Six decoded bytes fill row 0 and half of row 1, and the rest of row 1 is zero. An
    // uncompressed file of these 38 bytes would have used stride 3 and put 0x04 at the start of
    // the second row.
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x01, 0x02, 0x03, 0x04}, {0x05, 0x06, 0x00, 0x00}}));
}

TEST_F(Loader, TokensSplitAcrossRefillsDecodeAsIfContiguous) {
    // With a 2-byte buffer the stream arrives as 41 80, 01 42, 80 00, 43 80, 02 44. Both runs have
    // their escape byte at the end of one buffer and their count and value in the next, so the
    // decoder must carry its state across a refill. The pair 80 00 is one literal 0x80. The output
    // is 41, 42 42, 80, 43, 44 44 44, eight bytes in all.
    core.addFile("t.ras", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2,
                                      .pixels = {0x41, 0x80, 0x01, 0x42, 0x80, 0x00, 0x43, 0x80, 0x02, 0x44}}));
    LoadHost host("t.ras");
    host.describe(3, 2, 8, FORMAT_RAS_RLE);
    host.request.readBufferSize = 2;
    ASSERT_EQ(host.load(), RESULT_OK);
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x41, 0x42, 0x42, 0x80}, {0x43, 0x44, 0x44, 0x44}}));
    Lines fills;
    for (const std::string& line : host.transcript()) {
        if (line.rfind("fill", 0) == 0) fills.push_back(line);
    }
    // The literal 0x80 makes no fill, as the two runs alone do. They begin at decode offsets 1 and
    // 5, after one and five bytes of output.
    EXPECT_EQ(fills, (Lines{"fill(#2+1, 0x42, 2)", "fill(#2+5, 0x44, 3)"}));
    for (const auto& read : core.callsOf(Service::Read)) {
        // Picks out the reads of the token stream, which starts at 32 in a file without a map; the
        // header read at 22 asks for a different count.
        if (read.offset >= 32) {
            EXPECT_EQ(read.count, 2u) << "read at " << read.offset;
        }
    }
}

TEST_F(Loader, ReadsWholeBuffersOneAfterAnotherAndOneMoreAtTheEnd) {
    core.addFile("p.ras", rasterFile({.width = 4, .height = 2, .depth = 8, .rasterType = 1,
                                      .pixels = countingBytes(8)}));
    LoadHost host("p.ras");
    host.describe(4, 2, 8, FORMAT_RAS);
    host.request.readBufferSize = 4;
    ASSERT_EQ(host.load(), RESULT_OK);
    Lines reads;
    for (const std::string& line : host.transcript()) {
        // These prefixes match the pixel reads at 32, 36 and 40 and leave out the header read at
        // 22.
        if (line.rfind("read(@3", 0) == 0 || line.rfind("read(@4", 0) == 0) reads.push_back(line);
    }
    // Eight bytes need two buffers of 4, and a third read at the end of the file returns 0.
    // Getting nothing there is not an error: the load still succeeds with both rows complete.
    EXPECT_EQ(reads, (Lines{"read(@32, 4) -> 4", "read(@36, 4) -> 4", "read(@40, 4) -> 0"}));
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

TEST_F(Loader, RowFlagsMarkTheFirstRowAndTheBitmapsLastRow) {
    struct Case {
        int32_t fileRows;
        int32_t bitmapHeight;
        std::vector<int32_t> flags;
    };
    // A row's flags are 3, plus 4 for row 0, plus 8 for the row whose number is the bitmap height
    // less one. One row is both first and last, 3 + 4 + 8 = 15. With five rows and a bitmap height
    // of 3, row 2 gets 11 and rows 3 and 4 are plain 3 again. A bitmap height of 0 or -1 matches
    // no row, so no row is marked last.
    const Case cases[] = {
        {1, 1, {15}},
        {3, 3, {7, 3, 11}},
        {5, 3, {7, 3, 11, 3, 3}},  // the FileInfo height counts the rows, the bitmap's marks the last
        {3, 0, {7, 3, 3}},
        {3, -1, {7, 3, 3}},
        {0, 3, {}},
        {-3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileRows << " rows, bitmap height " << c.bitmapHeight);
        core.reset();
        // The file holds five full rows of 4 bytes, enough for the tallest case, so the flags are
        // tested without any shortage of data.
        core.addFile("h.ras", rasterFile({.width = 4, .height = 5, .depth = 8, .rasterType = 1,
                                          .pixels = countingBytes(20)}));
        LoadHost host("h.ras");
        host.describe(4, c.fileRows, 8, FORMAT_RAS);
        // Set after describe so that the bitmap height can differ from the row count in the
        // FileInfo.
        host.bitmap.height = c.bitmapHeight;
        EXPECT_EQ(host.load(), RESULT_OK);
        EXPECT_EQ(host.flags(), c.flags);
        if (c.fileRows <= 0) {
            // No rows, and still every buffer released and the file closed.
            EXPECT_EQ(lastLines(host.transcript(), 4), (Lines{"alloc#2(1 x 4)", "free#2", "free#1", "close"}));
        }
    }
}

TEST_F(Loader, LastRowFlagFollowsTheBitmapHeightAsItStandsAtEachRow) {
    core.addFile("h.ras", rasterFile({.width = 4, .height = 3, .depth = 8, .rasterType = 1,
                                      .pixels = countingBytes(12)}));
    LoadHost host("h.ras");
    host.describe(4, 3, 8, FORMAT_RAS);
    // Row 0 has already been given flags 7 when the callback lowers the height from 3 to 2. Row 1
    // then counts as the last with 11 and row 2 falls back to 3, so the loader must not keep a
    // copy of the height from before the first row.
    host.onRow = [&host](int32_t row) {
        if (row == 0) host.bitmap.height = 2;
    };
    ASSERT_EQ(host.load(), RESULT_OK);
    EXPECT_EQ(host.flags(), (std::vector<int32_t>{7, 11, 3}));
}

TEST_F(Loader, BitmapDepthAdmitsTheLoadButTheFileDepthLaysOutTheRows) {
    for (const int32_t bitmapDepth : {1, 16, 24, 32}) {
        SCOPED_TRACE(bitmapDepth);
        core.reset();
        core.addFile("d.ras", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 1,
                                          .pixels = kPlainPixels}));
        LoadHost host("d.ras");
        host.describe(3, 2, 8, FORMAT_RAS);
        // Changes the bitmap alone; the FileInfo keeps depth 8. If the bitmap depth set the row
        // layout, each of these values would give rows of another length than the 3 bytes expected
        // below.
        host.bitmap.bitsPerPixel = bitmapDepth;
        ASSERT_EQ(host.load(), RESULT_OK);
        EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x41, 0x42, 0x43}, {0x44, 0x45, 0x46}}));
        EXPECT_EQ(host.bitmap.coloursUsed, 256);  // the 8-bit file's grey ramp
    }
}

TEST_F(Loader, FileInfoNotTheHeaderGivesWidthHeightAndDepth) {
    // The header claims one 24-bit row of 100 pixels; the FileInfo says 3 x 2 at 8 bits.
    core.addFile("i.ras", rasterFile({.width = 100, .height = 1, .depth = 24, .rasterType = 1,
                                      .pixels = kPlainPixels}));
    LoadHost host("i.ras");
    host.describe(3, 2, 8, FORMAT_RAS);
    ASSERT_EQ(host.load(), RESULT_OK);
    // The header's width, height and depth lie before offset 22, where the loader begins to read,
    // so they have no influence. A row of 100 pixels at 24 bits would have been 300 bytes long.
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x41, 0x42, 0x43}, {0x44, 0x45, 0x46}}));
    EXPECT_EQ(host.bitmap.coloursUsed, 256) << "the palette follows the FileInfo depth";
}

TEST_F(Loader, RasterTypeFromTheFileDecidesDecodingAndColourOrder) {
    struct Case {
        const char* name;
        int32_t formatCode;
        uint32_t rasterTypeField;
        Bytes pixels;
        std::vector<Bytes> rows;
        int32_t colourOrder;
    };
    // The same image width gives different row lengths: plain rows are 3 bytes because the file
    // size matches exactly, and decoded rows are padded to 4.
    const std::vector<Bytes> plainRows = {{0x41, 0x42, 0x43}, {0x44, 0x45, 0x46}};
    const std::vector<Bytes> decodedRows = {{0x41, 0x42, 0x42, 0x42}, {0x42, 0x42, 0x43, 0x44}};
    // The format code lets the request in, and the low 16 bits of the type field decide the rest:
    // 0x00010002 counts as 2 and is decoded. Type 3 alone switches the colour order, and the other
    // values tried, 0, 4, 5 and 0xFFFF, are read plain as blue first.
    const Case cases[] = {
        {"type 2 under format code 55 is decoded", FORMAT_RAS, 2, kRunTokens, decodedRows, ORDER_BGR},
        {"type 1 under format code 288 is read plain", FORMAT_RAS_RLE, 1, kPlainPixels, plainRows, ORDER_BGR},
        {"the type's high half is ignored", FORMAT_RAS, 0x00010002, kRunTokens, decodedRows, ORDER_BGR},
        {"type 3 is RGB", FORMAT_RAS, 3, kPlainPixels, plainRows, ORDER_RGB},
        {"type 0", FORMAT_RAS, 0, kPlainPixels, plainRows, ORDER_BGR},
        {"type 4", FORMAT_RAS, 4, kPlainPixels, plainRows, ORDER_BGR},
        {"type 5", FORMAT_RAS, 5, kPlainPixels, plainRows, ORDER_BGR},
        {"type 0xFFFF", FORMAT_RAS, 0xFFFF, kPlainPixels, plainRows, ORDER_BGR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        core.addFile("t.ras", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = c.rasterTypeField,
                                          .pixels = c.pixels}));
        LoadHost host("t.ras");
        host.describe(3, 2, 8, c.formatCode);
        ASSERT_EQ(host.load(), RESULT_OK);
        EXPECT_EQ(rowBytes(host), c.rows);
        EXPECT_EQ(host.bitmap.colourOrder, c.colourOrder);
        EXPECT_EQ(host.bitmap.rowOrder, ROWS_TOP_DOWN);
    }
}

TEST_F(Loader, RgbTwentyFourBitFileKeepsItsBytesAndGetsNoPalette) {
    // One 24-bit pixel takes 3 bytes, but 8 bytes for two rows do not match the unpadded 6, so the
    // stride is 4 and the padding byte is delivered with its row.
    const Bytes pixels = {0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x00};
    core.addFile("c.ras", rasterFile({.width = 1, .height = 2, .depth = 24, .rasterType = 3, .pixels = pixels}));
    LoadHost host("c.ras");
    host.describe(1, 2, 24, FORMAT_RAS);
    // A marker that must survive: with no palette to set, the loader leaves the colour count alone
    // instead of writing 0.
    host.bitmap.coloursUsed = 77;
    ASSERT_EQ(host.load(), RESULT_OK);
    // The order is reported to the host and the bytes are left as they stand in the file; nothing
    // is swapped.
    EXPECT_EQ(host.bitmap.colourOrder, ORDER_RGB);
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x11, 0x22, 0x33, 0x00}, {0x44, 0x55, 0x66, 0x00}}));
    EXPECT_EQ(host.bitmap.coloursUsed, 77);
    EXPECT_TRUE(core.callsOf(Service::SetPalette).empty());
}

// ---- Palettes and where the pixel data starts -------------------------------

TEST_F(Loader, MapFieldsGiveThePaletteAndWhereThePixelsStart) {
    struct Case {
        const char* name;
        int32_t depth;
        uint32_t mapType;
        // Given apart from mapBytes because the header may state a length for a map that is not to
        // be read, as with map types 0, 2 and 3.
        uint32_t mapLength;
        Bytes mapBytes;  // what follows the header before the pixel data
        std::vector<Rgb> palette;
        // 32 plus the map length for map type 1, and 32 for the other types, whose map bytes are
        // then read as pixels.
        int64_t dataOffset;
    };
    // The file's map bytes count up from 1 and wrap at 256, so the expected colours wrap as well.
    // Entry 0 is red 1, green 267 - 256 = 11 and blue 533 - 512 = 21.
    std::vector<Rgb> longMap;  // L = 800: planes of 266 bytes, the first 256 entries kept
    for (int i = 0; i < 256; ++i) {
        longMap.push_back(Rgb{static_cast<uint8_t>(1 + i), static_cast<uint8_t>(1 + 266 + i),
                              static_cast<uint8_t>(1 + 532 + i)});
    }
    // 771 is the first multiple of 3 above 768, so there is one entry more than a palette holds.
    // Planes must still be 257 bytes apart: entry 0 is red 1, green 258 - 256 = 2 and blue 515 -
    // 512 = 3, while planes of 256 would give green 1.
    std::vector<Rgb> justOverMap;  // L = 771: planes of 257 bytes
    for (int i = 0; i < 256; ++i) {
        justOverMap.push_back(Rgb{static_cast<uint8_t>(1 + i), static_cast<uint8_t>(1 + 257 + i),
                                  static_cast<uint8_t>(1 + 514 + i)});
    }
    // A planar map is skipped by its full length even where entries do not use all of it: length 2
    // yields no entry, since 2 / 3 is 0, but moves the pixels to 34, and length 10 yields three
    // entries and moves them to 42.
    const Case cases[] = {
        {"length 2 gives no entries", 8, 1, 2, countingBytes(2), {}, 34},
        {"length 9 gives 3 entries", 8, 1, 9, countingBytes(9), {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}, 41},
        {"length 10: the odd byte belongs to the map", 8, 1, 10, countingBytes(10),
         {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}, 42},
        {"a map on a 24-bit file", 24, 1, 6, countingBytes(6), {{1, 3, 5}, {2, 4, 6}}, 38},
        {"raw map at 1 bit is not read", 1, 2, 6, countingBytes(6), {{0, 1, 2}, {3, 4, 5}}, 32},
        {"raw map at 8 bits: 16 greys", 8, 2, 0, {}, greys(16, 17), 32},
        {"raw map at 4 bits: none", 4, 2, 6, countingBytes(6), {}, 32},
        {"map type 0 ignores the length", 8, 0, 6, countingBytes(6), greys(256, 1), 32},
        {"map type 1 of length 0", 8, 1, 0, {}, greys(256, 1), 32},
        {"map type 3 counts as none", 8, 3, 6, countingBytes(6), greys(256, 1), 32},
        {"1 bit without a map: white, black", 1, 0, 0, {}, {{255, 255, 255}, {0, 0, 0}}, 32},
        {"4 bits without a map: none", 4, 0, 0, {}, {}, 32},
        {"length 771 keeps 256 entries", 8, 1, 771, countingBytes(771), justOverMap, 32 + 771},
        {"length 800 keeps 256 entries", 8, 1, 800, countingBytes(800), longMap, 32 + 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        // The 64 pixel bytes exceed one row of 8 pixels at each depth used, the longest being 24
        // bytes, so the row compared below comes wholly from the file.
        const Bytes file = rasterFile({.width = 8, .height = 1, .depth = static_cast<uint32_t>(c.depth),
                                       .rasterType = 1, .mapType = c.mapType, .map = c.mapBytes,
                                       .pixels = countingBytes(64, 0xC0), .mapLength = c.mapLength});
        core.addFile("m.ras", file);
        LoadHost host("m.ras");
        host.describe(8, 1, c.depth, FORMAT_RAS);
        host.bitmap.coloursUsed = 77;
        ASSERT_EQ(host.load(), RESULT_OK);

        const auto count = static_cast<int32_t>(c.palette.size());
        // An empty palette leaves the marker 77 in place, and SetPalette is then not called
        // either.
        EXPECT_EQ(host.bitmap.coloursUsed, count > 0 ? count : 77);
        EXPECT_EQ(core.callsOf(Service::SetPalette).size(), count > 0 ? 1u : 0u);
        EXPECT_EQ(paletteOf(host.bitmap, count), c.palette);
        if (count == 0) {
            EXPECT_EQ(host.bitmap.palette[0].red, kCanary);
        }

        const auto reads = core.callsOf(Service::Read);
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.back().offset, c.dataOffset) << "the read buffer is filled from the pixel data";
        ASSERT_EQ(host.rows.size(), 1u);
        const Bytes& row = host.rows[0].bytes;
        // The expected length is taken from the delivered row itself, so this checks where the
        // pixels start and not the stride.
        EXPECT_EQ(row, Bytes(file.begin() + c.dataOffset, file.begin() + c.dataOffset + static_cast<std::ptrdiff_t>(row.size())));
    }
}

// ---- File sizes reported as 0x7FFFFFFF ---------------------------------------

TEST_F(Loader, SaturatedEndPositionIsMeasuredAgainFromTheLastByte) {
    core.addFile("x.ras", runFile());
    core.reportSaturatedSize("x.ras");
    LoadHost host("x.ras");
    host.describe(3, 2, 8, FORMAT_RAS_RLE);
    ASSERT_EQ(host.load(), RESULT_OK);
    const Lines lines = host.transcript();
    // The real size is 38. From the reported end, one step back lands on 37, reading one byte
    // there proves that it exists, and the position after that read, 38, is the size. The file is
    // then rewound as in an ordinary load.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7), (Lines{
                                                           "open(x.ras, 0x0, 0x100) -> ok",
                                                           "seek(0, current) -> 0",
                                                           "seek(0, end) -> 2147483647",
                                                           "seek(-1, current) -> 37",
                                                           "read(@37, 1) -> 1",
                                                           "seek(0, current) -> 38",
                                                           "seek(0, start) -> 0",
                                                       }));
    // The re-measured size bounds the stream: six bytes of tokens.
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x41, 0x42, 0x42, 0x42}, {0x42, 0x42, 0x43, 0x44}}));
}

TEST_F(Loader, SaturatedEndPositionStillChoosesUnpaddedRows) {
    core.addFile("x.ras", plainFileWithMap());
    core.reportSaturatedSize("x.ras");
    LoadHost host("x.ras");
    host.describe(3, 2, 8, FORMAT_RAS);
    ASSERT_EQ(host.load(), RESULT_OK);
    // The stride choice measures the size a second time and must correct the saturated value there
    // too. Comparing 2147483647 with the 44 bytes of the unpadded layout would have chosen a
    // stride of 4.
    EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0x41, 0x42, 0x43}, {0x44, 0x45, 0x46}}));
}

// ---- Byte-run streams that do not fit the decode area ---------------------------

TEST_F(Loader, ByteRunsNeverWritePastTheDecodeAreaAndUnreachedRowsAreZero) {
    struct Case {
        const char* name;
        Bytes tokens;
        int32_t fileRows;
        // The decode area is sized from this height plus one row, while fileRows says how many
        // rows are delivered, so the two can disagree.
        int32_t bitmapHeight;
        std::vector<Bytes> rows;
        Lines fills;
    };
    const Bytes a4 = {0x41, 0x41, 0x41, 0x41};
    const Bytes zero4 = {0, 0, 0, 0};
    // The token 80 FF 41 asks for 255 + 1 = 256 bytes, but the area of two rows holds 8, so the
    // fill is cut to 8. When four rows are asked of that area, rows 2 and 3 lie outside it and are
    // delivered as zeros. With bitmap height 0 the area is a single row, so plain bytes stop after
    // the fourth and the second row is zero. Plain bytes make no fill calls.
    const Case cases[] = {
        // 256 bytes of 0x41 into an area of (1 + 1) rows of 4
        {"a run longer than the area", {0x80, 0xFF, 0x41}, 2, 1, {a4, a4}, {"fill(#2+0, 0x41, 8)"}},
        {"FileInfo taller than the area", {0x80, 0xFF, 0x41}, 4, 1, {a4, a4, zero4, zero4}, {"fill(#2+0, 0x41, 8)"}},
        {"plain bytes beyond the area", countingBytes(20), 2, 0, {{1, 2, 3, 4}, zero4}, {}},
        {"a short stream", {1, 2, 3, 4, 5}, 2, 2, {{1, 2, 3, 4}, {5, 0, 0, 0}}, {}},
        {"no stream at all", {}, 2, 2, {zero4, zero4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        // New blocks start as 0xAA, so a zero in an expected row must have been put there by the
        // load.
        core.setNewBlockFill(0xAA);
        core.addFile("o.ras", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2,
                                          .pixels = c.tokens}));
        LoadHost host("o.ras");
        host.describe(3, c.fileRows, 8, FORMAT_RAS_RLE);
        host.bitmap.height = c.bitmapHeight;
        ASSERT_EQ(host.load(), RESULT_OK);
        EXPECT_EQ(rowBytes(host), c.rows);
        Lines fills;
        for (const std::string& line : host.transcript()) {
            if (line.rfind("fill", 0) == 0) fills.push_back(line);
        }
        EXPECT_EQ(fills, c.fills);
    }
}

TEST_F(Loader, BitmapHeightSizesTheDecodeAreaWithoutWrapping) {
    struct Case {
        int32_t bitmapHeight;
        const char* decodeArea;
        int32_t expected;
    };
    // The row count is the height plus one, held at zero from below: -1 gives 0, and -2 and
    // INT32_MIN would go negative but also ask for 0 rows. Added in 32 bits, INT32_MAX + 1 would
    // overflow, so the request must show 2147483648.
    const Case cases[] = {
        {-1, "alloc#2(0 x 4)", RESULT_OK},
        {-2, "alloc#2(0 x 4)", RESULT_OK},
        {INT32_MIN, "alloc#2(0 x 4)", RESULT_OK},
        // 2^31 rows of 4 bytes: asked for in 64 bits, and refused as too large
        {INT32_MAX, "alloc#2(2147483648 x 4) -> null", ERR_NO_MEMORY},
        {INT32_MAX - 1, "alloc#2(2147483647 x 4) -> null", ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitmapHeight);
        core.reset();
        core.addFile("n.ras", runFile());
        LoadHost host("n.ras");
        host.describe(3, 2, 8, FORMAT_RAS_RLE);
        host.bitmap.height = c.bitmapHeight;
        EXPECT_EQ(host.load(), c.expected);
        const Lines lines = host.transcript();
        // The whole line must match, so a granted allocation has no "-> null" behind it and a
        // refused one does.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.decodeArea), lines.end());
        if (c.expected == RESULT_OK) {
            // No decoded data fits an area of no rows: every row is zero.
            EXPECT_EQ(rowBytes(host), (std::vector<Bytes>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
        }
    }
}

// A FileInfo is the host's record and may carry any width: a row size that
// wraps negative cannot be allocated, and must never be used as a length.
TEST_F(Loader, RowSizesThatWrapAreRefusedAsMemoryNotOverrun) {
    struct Case {
        int32_t depth;
        int32_t width;
        int32_t formatCode;
        int32_t expected;
    };
    // The widths near INT32_MAX leave the 32-bit range when turned into bytes: four times
    // INT32_MAX wraps to -4. Width -5 at 8 bits is negative from the start and is refused the same
    // way. The two rows that succeed have a stride of 0, which is a valid, empty row.
    const Case cases[] = {
        {32, INT32_MAX, FORMAT_RAS, ERR_NO_MEMORY},
        {24, INT32_MAX, FORMAT_RAS_RLE, ERR_NO_MEMORY},
        {1, INT32_MAX, FORMAT_RAS, ERR_NO_MEMORY},
        {4, INT32_MAX, FORMAT_RAS_RLE, ERR_NO_MEMORY},
        {8, -5, FORMAT_RAS, ERR_NO_MEMORY},
        {8, INT32_MIN, FORMAT_RAS_RLE, ERR_NO_MEMORY},
        {8, -1, FORMAT_RAS, RESULT_OK},  // the even stride of -1 is 0
        {8, 0, FORMAT_RAS_RLE, RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, width " << c.width << ", format " << c.formatCode);
        core.reset();
        // The raster type in the file chooses between plain and decoded reading, so it has to
        // follow the format code for both paths to be covered.
        const uint32_t rasterType = c.formatCode == FORMAT_RAS_RLE ? 2 : 1;
        core.addFile("w.ras", rasterFile({.width = 3, .height = 2, .depth = static_cast<uint32_t>(c.depth),
                                          .rasterType = rasterType, .pixels = countingBytes(40)}));
        LoadHost host("w.ras");
        host.describe(c.width, 2, c.depth, c.formatCode);
        EXPECT_EQ(host.load(), c.expected);
        if (c.expected == RESULT_OK) {
            // A stride of 0 does not end the load early: the sink is still called once for each of
            // the two rows, with no bytes.
            ASSERT_EQ(host.rows.size(), 2u);
            EXPECT_TRUE(host.rows[0].bytes.empty());
        } else {
            // The refusal has to come before the sink has seen any row.
            EXPECT_TRUE(host.rows.empty());
        }
    }
}

// ---- Nothing a host receives comes from uninitialised memory --------------------

TEST_F(Loader, SameRowsWhateverNewBlocksHold) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t formatCode;
        int32_t width;
        int32_t fileRows;
        int32_t bitmapHeight;
        int32_t readBufferSize;
    };
    // Each case leaves part of some block without file data or asks for rows beyond the decode
    // area. In the first, the stride is 6, so nine bytes fill row 0 and half of row 1, and rows 2
    // and 3 get nothing. In the last, twelve bytes fill the area of 2 + 1 rows of 4 exactly, and
    // rows 3 to 5 lie outside it.
    const Case cases[] = {
        {"uncompressed file cut short in a row",
         rasterFile({.width = 5, .height = 4, .depth = 8, .rasterType = 1, .pixels = countingBytes(9)}),
         FORMAT_RAS, 5, 4,
         4, 16},
        {"uncompressed, read buffer larger than the file",
         rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 1, .pixels = countingBytes(7)}),
         FORMAT_RAS, 3, 2,
         2, 4096},
        {"uncompressed with no pixel data",
         rasterFile({.width = 3, .height = 3, .depth = 8, .rasterType = 1}), FORMAT_RAS, 3, 3, 3, 5},
        {"short byte-run stream",
         rasterFile({.width = 5, .height = 3, .depth = 8, .rasterType = 2, .pixels = {1, 0x80, 0x03, 2, 3}}),
         FORMAT_RAS_RLE, 5, 3, 3, 3},
        {"stream ending in a lone escape",
         rasterFile({.width = 5, .height = 2, .depth = 8, .rasterType = 2, .pixels = {1, 2, 0x80}}),
         FORMAT_RAS_RLE, 5, 2,
         2, 64},
        {"stream ending inside a run token",
         rasterFile({.width = 5, .height = 2, .depth = 8, .rasterType = 2, .pixels = {1, 2, 0x80, 0x05}}),
         FORMAT_RAS_RLE,
         5, 2, 2, 4},
        {"FileInfo taller than the decode area",
         rasterFile({.width = 3, .height = 6, .depth = 8, .rasterType = 2, .pixels = countingBytes(12)}),
         FORMAT_RAS_RLE,
         3, 6, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Bytes>> results;
        // The two patterns differ in all eight bits, so a byte delivered from a fresh block
        // without being written first differs between the two loads.
        for (const uint8_t fill : {uint8_t{0xAA}, uint8_t{0x55}}) {
            core.reset();
            core.setNewBlockFill(fill);
            core.addFile("u.ras", c.file);
            LoadHost host("u.ras");
            host.describe(c.width, c.fileRows, 8, c.formatCode);
            host.bitmap.height = c.bitmapHeight;
            host.request.readBufferSize = c.readBufferSize;
            ASSERT_EQ(host.load(), RESULT_OK);
            // Missing data does not reduce the number of rows; the sink gets as many as the
            // FileInfo states.
            EXPECT_EQ(host.rows.size(), static_cast<size_t>(c.fileRows));
            results.push_back(rowBytes(host));
        }
        // The contents are not spelled out here, just required to be equal, so a rule for broken
        // streams can be checked for determinism without fixing its exact output.
        EXPECT_EQ(results[0], results[1]);
    }
}

}  // namespace
