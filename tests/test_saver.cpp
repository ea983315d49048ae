// fltSave on the recording core: the exact writes of both variants, the
// 32 KiB block boundary, every failure with its clean-up and the one
// ReleaseBitmap that ends it, fetch order, the save flags, and the buffers of
// the encoded path whatever the host's bitmaps claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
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

using Saver = CleanCoreTest;

// Once PrepareBitmap was called, exactly one ReleaseBitmap, with its addresses, last of all.
void expectReleasedOnce(const SaveHost& host) {
    // The count of one PrepareBitmap call makes this helper fit only for saves that got past the
    // request checks. A request refused earlier has neither call and is tested by its empty event
    // list instead.
    EXPECT_EQ(host.prepareCalls, 1);
    EXPECT_EQ(host.releaseCalls, 1);
    EXPECT_TRUE(host.releaseMatched);
    EXPECT_TRUE(host.fetchArgumentsMatched);
    // The transcript merges host callbacks with core calls, so ReleaseBitmap as its last line
    // means that blocks were freed and the file closed before it.
    const Lines lines = host.transcript();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ReleaseBitmap");
}

// The colour map planes of the first n palette entries: red, green, blue.
Bytes mapPlanes(const PaletteBlock& palette, int32_t n) {
    // The map is stored by plane, not by entry: n reds, then n greens, then n blues, 3 x n bytes
    // in all. With n at 0 the result is empty, which stands for a file without a map.
    Bytes out;
    for (int32_t i = 0; i < n; ++i) out.push_back(palette.entries[i].red);
    for (int32_t i = 0; i < n; ++i) out.push_back(palette.entries[i].green);
    for (int32_t i = 0; i < n; ++i) out.push_back(palette.entries[i].blue);
    return out;
}

// What an uncompressed save of the host's rows, in fetch order, must give.
Bytes expectedPlainFile(const SaveHost& host, const std::vector<int32_t>& order) {
    // The depth comes from the request and the size from the prepared bitmap, the same sources the
    // saver is held to. The colour count is clamped to 0..256, and depths above 8 have no map
    // whatever count the bitmap claims.
    const int32_t depth = host.request.bitsPerPixel;
    const int32_t colours = depth <= 8 ? std::clamp(host.prepared.coloursUsed, 0, 256) : 0;
    const auto stride = static_cast<size_t>(strideBytes(depth, host.prepared.width));
    Bytes data;
    // The rows are taken in the order given, so a caller can describe a bottom-up source as 2, 1,
    // 0. Only the stride is copied from each row, as a host row may hold more bytes than that; a
    // row shorter than the stride would make the copy run past its end.
    for (const int32_t index : order) {
        const Bytes& row = host.rows[static_cast<size_t>(index)];
        data.insert(data.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(stride));
    }
    return rasterFile({.width = static_cast<uint32_t>(host.prepared.width),
                       .height = static_cast<uint32_t>(host.prepared.height),
                       .depth = static_cast<uint32_t>(depth), .rasterType = 1, .mapType = colours > 0 ? 1u : 0u,
                       .map = mapPlanes(host.palette, colours), .pixels = data});
}

// Row indices 0 to height - 1, the fetch order for a source that is not bottom-up.
std::vector<int32_t> topDown(int32_t height) {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < height; ++r) out.push_back(r);
    return out;
}

// The worked image: 8 bits, width 3, height 2, two colours.
void describeWorkedImage(SaveHost& host, int32_t formatCode) {
    // Three 8-bit pixels take 3 bytes and are padded to 4, so the image has 8 pixel bytes. Two
    // colours add a 6-byte map, which puts the pixels at offset 38.
    host.describe(8, 3, 2, 2, formatCode);
    // The expected header starts its map with 0x30, 0x60, so the third initialiser of an entry is
    // red and the first is blue. The 0xEE in fourth place belongs to no plane and must not reach
    // the file.
    host.palette.entries[0] = PaletteEntry{0x10, 0x20, 0x30, 0xEE};
    host.palette.entries[1] = PaletteEntry{0x40, 0x50, 0x60, 0xEE};
}

// All fields are big-endian 32-bit values: width 3 at offset 4, height 2 at 8, depth 8 at 12,
// length 8 at 16, raster type 1 at 20, map type 1 at 24 and map length 6 at 28. The last line is
// the map itself. The byte-run test patches the length and type in a copy.
const Bytes kWorkedHeader = {
    0x59, 0xA6, 0x6A, 0x95, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
    0x30, 0x60, 0x20, 0x50, 0x10, 0x40,
};

// ---- The worked example, both variants ---------------------------------------

TEST_F(Saver, UncompressedWorkedExampleIsOneWriteOf46Bytes) {
    SaveHost host("w.ras");
    describeWorkedImage(host, FORMAT_RAS);
    // The fourth byte of each row is whatever FetchRow left there.
    host.rows = {{0x41, 0x42, 0x43, 0x99}, {0x44, 0x45, 0x46, 0x98}};
    // Copies taken before the save, for the byte-by-byte comparison at the end. At 8 bits the save
    // flags keep their value too, so the whole request has to match.
    const SaveRequest request = host.request;
    const BitmapDesc source = host.source;
    const BitmapDesc prepared = host.prepared;
    const PaletteBlock palette = host.palette;

    ASSERT_EQ(host.save(), RESULT_OK);
    // The transcript fixes the order as well as the calls. Header, map and rows gather in one
    // block, so 32 + 6 + 8 = 46 bytes leave in a single write, and only after the last row was
    // fetched. The fill clears just the 32 header bytes.
    EXPECT_EQ(host.transcript(), (Lines{
                                     "PrepareBitmap(bpp 8, flags 0x0)",
                                     "open(w.ras, 0x102, 0x80) -> ok",
                                     "alloc#1(1 x 32768)",
                                     "fill(#1+0, 0x00, 32)",
                                     "FetchRow(row 0 into host row)",
                                     "FetchRow(row 1 into host row)",
                                     "write(@0, 46) -> 46",
                                     "free#1",
                                     "close",
                                     "ReleaseBitmap",
                                 }));
    // The pad bytes 0x99 and 0x98 come out as they were fetched: the uncompressed path copies
    // whole padded rows and does not clear their ends.
    EXPECT_EQ(host.file(), concat(kWorkedHeader, {0x41, 0x42, 0x43, 0x99, 0x44, 0x45, 0x46, 0x98}));
    expectReleasedOnce(host);

    // The save flags are the only host field the saver writes.
    EXPECT_EQ(std::memcmp(&request, &host.request, sizeof request), 0);
    EXPECT_EQ(std::memcmp(&source, &host.source, sizeof source), 0);
    EXPECT_EQ(std::memcmp(&prepared, &host.prepared, sizeof prepared), 0);
    EXPECT_EQ(std::memcmp(&palette, &host.palette, sizeof palette), 0);
}

TEST_F(Saver, ReleaseBitmapResultIsIgnored) {
    // With PrepareBitmap answering 1 the save runs to its end, with 0 it stops at once. In both
    // cases the result is that of the save, and the -99 from ReleaseBitmap must not replace it.
    for (const int32_t prepareResult : {1, 0}) {
        SCOPED_TRACE(prepareResult);
        core.reset();
        SaveHost host("i.ras");
        describeWorkedImage(host, FORMAT_RAS);
        host.prepareResult = prepareResult;
        host.releaseResult = -99;
        EXPECT_EQ(host.save(), prepareResult);
        expectReleasedOnce(host);
    }
}

TEST_F(Saver, ByteRunWorkedExampleWritesHeaderWithEncodedLengthThenData) {
    SaveHost host("w.ras");
    describeWorkedImage(host, FORMAT_RAS_RLE);
    host.rows = {{0x41, 0x42, 0x42, 0x42}, {0x42, 0x42, 0x43, 0x44}};

    ASSERT_EQ(host.save(), RESULT_OK);
    // The header holds the encoded length, so it can be written only after the whole image was
    // fetched and encoded. Each row goes into block 4 and is copied to its place in the image in
    // block 3, at offset 0 and then 4. Block 2 takes the encoded bytes and is twice the image
    // size, because an image of nothing but 0x80 could double.
    EXPECT_EQ(host.transcript(), (Lines{
                                     "PrepareBitmap(bpp 8, flags 0x0)",
                                     "open(w.ras, 0x102, 0x80) -> ok",
                                     "alloc#1(1 x 32768)",
                                     "fill(#1+0, 0x00, 32)",
                                     "alloc#2(2 x 8)",
                                     "alloc#3(1 x 8)",
                                     "alloc#4(1 x 4)",
                                     "FetchRow(row 0 into #4)",
                                     "copy(#3+0, 4)",
                                     "FetchRow(row 1 into #4)",
                                     "copy(#3+4, 4)",
                                     "write(@0, 38) -> 38",
                                     "write(@38, 6) -> 6",
                                     "free#2",
                                     "free#3",
                                     "free#4",
                                     "free#1",
                                     "close",
                                     "ReleaseBitmap",
                                 }));
    Bytes header = kWorkedHeader;
    header[19] = 0x06;  // the length field: six encoded bytes follow
    header[23] = 0x02;  // raster type 2
    // The image is encoded as one stretch, not row by row: 0x42 ends row 0 three times and starts
    // row 1 twice, and these five become one token, 0x80 0x04 0x42. The count byte is the number
    // of copies less one. Three plain bytes and this token make the six bytes.
    EXPECT_EQ(host.file(), concat(header, {0x41, 0x80, 0x04, 0x42, 0x43, 0x44}));
    expectReleasedOnce(host);
}

TEST_F(Saver, AnyOtherFormatCodeWritesRasterType1) {
    // FORMAT_RAS_RLE alone selects byte runs. Zero, a negative code and codes that mean nothing
    // here are not refused but saved uncompressed, with the same bytes as FORMAT_RAS.
    for (const int32_t formatCode : {int32_t{FORMAT_RAS}, 0, -1, 287, 289}) {
        SCOPED_TRACE(formatCode);
        core.reset();
        SaveHost host("f.ras");
        describeWorkedImage(host, formatCode);
        ASSERT_EQ(host.save(), RESULT_OK);
        EXPECT_EQ(host.file(), expectedPlainFile(host, topDown(2)));
    }
}

TEST_F(Saver, LengthFieldCountsThePixelBytesThatFollow) {
    // A length of 0 in a case marks a byte-run file, whose size depends on the encoded data and is
    // worked out from the file below.
    struct Case {
        int32_t depth;
        int32_t width;
        int32_t height;
        int32_t formatCode;
        uint32_t length;
    };
    const Case cases[] = {
        {4, 3, 2, FORMAT_RAS, 4},   // two padded rows of 2 bytes
        {1, 3, 1, FORMAT_RAS, 2},   // one row of 1 byte and its pad
        {1, 9, 3, FORMAT_RAS, 6},
        {24, 5, 3, FORMAT_RAS, 48},
        {32, 3, 2, FORMAT_RAS, 24},
        {8, 3, 2, FORMAT_RAS_RLE, 0},  // 0: the file's own size after the header tells
        {24, 7, 5, FORMAT_RAS_RLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " x " << c.height << ", format "
                                        << c.formatCode);
        core.reset();
        SaveHost host("l.ras");
        // No colours are asked for, so there is no map and the pixel data begins right after the
        // header. That is what lets the file size less 32 stand for the encoded length.
        host.describe(c.depth, c.width, c.height, 0, c.formatCode);
        ASSERT_EQ(host.save(), RESULT_OK);
        const Bytes file = host.file();
        // For 24 bits, 5 x 3, a row of 15 bytes is padded to 16 and the length is 48. The padding
        // counts, since it is in the file.
        const uint32_t expected = c.length != 0 ? c.length : static_cast<uint32_t>(file.size() - 32);
        EXPECT_EQ(bigEndian32(file, 16), expected);
        EXPECT_EQ(bigEndian32(file, 24), 0u) << "no colours: map type 0";
    }
}

// ---- The 32 KiB block -------------------------------------------------------

TEST_F(Saver, UncompressedDataGoesOutInWholeBlocksAndOneFinalWrite) {
    // Header, map and rows share one stream that is cut every 32768 bytes, without regard to where
    // a row ends.
    struct Case {
        const char* name;
        int32_t depth;
        int32_t width;
        int32_t height;
        int32_t colours;
        Lines writes;
    };
    const Case cases[] = {
        // 32 + 11 rows of 2976 bytes = 32768
        {"exactly one block", 24, 992, 11, 0, {"write(@0, 32768) -> 32768", "write(@32768, 0) -> 0"}},
        // 35 + 13 rows of 2518 bytes = 32769; row 12 straddles the block boundary
        {"one byte more", 8, 2518, 13, 1, {"write(@0, 32768) -> 32768", "write(@32768, 1) -> 1"}},
        {"several blocks", 24, 1001, 40, 0,
         {"write(@0, 32768) -> 32768", "write(@32768, 32768) -> 32768", "write(@65536, 32768) -> 32768",
          "write(@98304, 21888) -> 21888"}},
        {"a row longer than a block", 32, 9000, 2, 0,
         {"write(@0, 32768) -> 32768", "write(@32768, 32768) -> 32768", "write(@65536, 6496) -> 6496"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        SaveHost host("big.ras");
        host.describe(c.depth, c.width, c.height, c.colours, FORMAT_RAS);
        ASSERT_EQ(host.save(), RESULT_OK);
        Lines writes;
        for (const std::string& line : host.transcript()) {
            // rfind with position 0 can match only at the start of the line, so this keeps the
            // write calls alone.
            if (line.rfind("write", 0) == 0) writes.push_back(line);
        }
        // The final write is made even if nothing is left over: a file of exactly 32768 bytes ends
        // with a write of 0 bytes. In the longest-row case 32 + 2 x 36000 = 72032 bytes give two
        // full blocks and 6496 bytes.
        EXPECT_EQ(writes, c.writes);
        EXPECT_TRUE(host.file() == expectedPlainFile(host, topDown(c.height)));
        EXPECT_EQ(core.callsOf(Service::Alloc).size(), 1u) << "one block whatever the image size";
    }
}

// ---- Refusals and failures -----------------------------------------------------

TEST_F(Saver, RequestsThatCannotSaveAreRefusedBeforeAnyCallback) {
    // Each case starts from a 24-bit save that would work and spoils one thing, so the expected
    // code can come only from that. The lambdas capture nothing and therefore convert to plain
    // function pointers.
    struct Case {
        const char* name;
        void (*spoil)(SaveHost&);
        int32_t expected;
    };
    const Case cases[] = {
        {"depth 16", [](SaveHost& h) { h.request.bitsPerPixel = 16; }, ERR_DEPTH},
        {"depth 0", [](SaveHost& h) { h.request.bitsPerPixel = 0; }, ERR_DEPTH},
        {"depth 2", [](SaveHost& h) { h.request.bitsPerPixel = 2; }, ERR_DEPTH},
        {"depth 12", [](SaveHost& h) { h.request.bitsPerPixel = 12; }, ERR_DEPTH},
        {"depth 33", [](SaveHost& h) { h.request.bitsPerPixel = 33; }, ERR_DEPTH},
        {"depth -24", [](SaveHost& h) { h.request.bitsPerPixel = -24; }, ERR_DEPTH},
        {"no source bitmap", [](SaveHost& h) { h.request.sourceBitmap = nullptr; }, ERR_NULL_REQUEST},
        {"no PrepareBitmap", [](SaveHost& h) { h.request.prepare = nullptr; }, ERR_NULL_REQUEST},
        {"no ReleaseBitmap", [](SaveHost& h) { h.request.release = nullptr; }, ERR_NULL_REQUEST},
        {"no FetchRow", [](SaveHost& h) { h.request.fetch = nullptr; }, ERR_NULL_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        SaveHost host("r.ras");
        host.describe(24, 3, 2, 0, FORMAT_RAS);
        // At 24 bits a save that goes ahead adds 0x1000 to the flags, which would make this
        // 0x00FF1007. Finding the old value shows that the request was checked before its flags
        // were changed.
        host.request.saveFlags = 0x00FF0007;
        c.spoil(host);
        EXPECT_EQ(host.save(), c.expected);
        EXPECT_EQ(host.request.saveFlags, 0x00FF0007u) << "flags untouched";
        // With no events and no core calls there is nothing to release, so unlike later failures
        // these must not end in ReleaseBitmap.
        EXPECT_TRUE(host.events.empty());
        EXPECT_TRUE(core.calls().empty());
        EXPECT_FALSE(core.hasFile("r.ras"));
    }
    // A missing request is checked apart from the table because there is no structure to spoil.
    EXPECT_EQ(fltSave(nullptr), ERR_NULL_REQUEST);
    EXPECT_TRUE(core.calls().empty());
}

// Each failure once PrepareBitmap was called: its result and the calls from
// the failing one to the end: the clean-up in order, ReleaseBitmap last.
TEST_F(Saver, EachFailureReturnsItsCodeAndCleansUpInOrder) {
    // Worked is small enough for one final write. TwoBlocks spills over one output block, so a
    // write in the middle of the rows can fail too.
    enum class Image { Worked, TwoBlocks };
    struct Case {
        const char* name;
        int32_t formatCode;
        Image image;
        int32_t prepareResult;
        // The service is used only together with an occurrence of 0 or more; in cases without a
        // fault it has no effect. Occurrences count from 0, so for Alloc 0 is the output block, 1
        // the encode buffer, 2 the image buffer and 3 the row buffer.
        Service faultService;
        int faultOccurrence;  // -1: no injected fault
        // Index of the fetch call that stops the save, or -1 for none. The stopping answer is
        // returned as it is, and 2 stops as well as 0: only 1 goes on. That differs from
        // PrepareBitmap, where any value from 1 up goes on.
        int32_t stopFetch;
        int32_t stopValue;
        int32_t expected;
        // The lines show two clean-up orders. If an allocation is refused, the blocks already held
        // go back newest first. Once all four exist, the order is 2, 3, 4 and then the output
        // block 1.
        Lines tail;
        size_t fileBytes;  // what stays in the file; SIZE_MAX: no file created
        // Counts the call that stopped as well, so a stop at index 1 gives 2.
        size_t fetches;
    };
    const Case cases[] = {
        {"PrepareBitmap returns 0", FORMAT_RAS, Image::Worked, 0, Service::Open, -1, -1, 1, 0,
         {"PrepareBitmap(bpp 8, flags 0x0)", "ReleaseBitmap"}, SIZE_MAX, 0},
        {"PrepareBitmap returns -3", FORMAT_RAS_RLE, Image::Worked, -3, Service::Open, -1, -1, 1, -3,
         {"PrepareBitmap(bpp 8, flags 0x0)", "ReleaseBitmap"}, SIZE_MAX, 0},
        {"create refused", FORMAT_RAS, Image::Worked, 1, Service::Open, 0, -1, 1, ERR_CREATE,
         {"open(f.ras, 0x102, 0x80) -> -1", "ReleaseBitmap"}, SIZE_MAX, 0},
        {"output block refused", FORMAT_RAS, Image::Worked, 1, Service::Alloc, 0, -1, 1, ERR_NO_MEMORY,
         {"alloc#1(1 x 32768) -> null", "close", "ReleaseBitmap"}, 0, 0},
        {"uncompressed: FetchRow stops", FORMAT_RAS, Image::Worked, 1, Service::Open, -1, 0, 0, 0,
         {"FetchRow(row 0 into host row)", "free#1", "close", "ReleaseBitmap"}, 0, 1},
        {"uncompressed: FetchRow stops at the last row", FORMAT_RAS, Image::Worked, 1, Service::Open, -1, 1, 2, 2,
         {"FetchRow(row 1 into host row)", "free#1", "close", "ReleaseBitmap"}, 0, 2},
        // the block fills in the middle of row 10; the rest of it is dropped, and no row 11 is fetched
        {"uncompressed: full-block write short", FORMAT_RAS, Image::TwoBlocks, 1, Service::Write, 0, -1, 1,
         ERR_WRITE, {"write(@0, 32768) -> 32767", "free#1", "close", "ReleaseBitmap"}, 32767, 11},
        {"uncompressed: final write short", FORMAT_RAS, Image::Worked, 1, Service::Write, 0, -1, 1, ERR_WRITE,
         {"write(@0, 46) -> 45", "free#1", "close", "ReleaseBitmap"}, 45, 2},
        {"uncompressed: final write short after a block", FORMAT_RAS, Image::TwoBlocks, 1, Service::Write, 1, -1, 1,
         ERR_WRITE, {"write(@32768, 3264) -> 3263", "free#1", "close", "ReleaseBitmap"}, 32768 + 3263, 12},
        {"encoded: encode buffer refused", FORMAT_RAS_RLE, Image::Worked, 1, Service::Alloc, 1, -1, 1,
         ERR_NO_MEMORY, {"alloc#2(2 x 8) -> null", "free#1", "close", "ReleaseBitmap"}, 0, 0},
        {"encoded: image buffer refused", FORMAT_RAS_RLE, Image::Worked, 1, Service::Alloc, 2, -1, 1, ERR_NO_MEMORY,
         {"alloc#3(1 x 8) -> null", "free#2", "free#1", "close", "ReleaseBitmap"}, 0, 0},
        {"encoded: row buffer refused", FORMAT_RAS_RLE, Image::Worked, 1, Service::Alloc, 3, -1, 1, ERR_NO_MEMORY,
         {"alloc#4(1 x 4) -> null", "free#3", "free#2", "free#1", "close", "ReleaseBitmap"}, 0, 0},
        {"encoded: FetchRow stops", FORMAT_RAS_RLE, Image::Worked, 1, Service::Open, -1, 0, 2, 2,
         {"FetchRow(row 0 into #4)", "free#2", "free#3", "free#4", "free#1", "close", "ReleaseBitmap"}, 0, 1},
        {"encoded: FetchRow stops at the last row", FORMAT_RAS_RLE, Image::Worked, 1, Service::Open, -1, 1, 0, 0,
         {"copy(#3+0, 4)", "FetchRow(row 1 into #4)", "free#2", "free#3", "free#4", "free#1", "close",
          "ReleaseBitmap"},
         0, 2},
        {"encoded: header write short", FORMAT_RAS_RLE, Image::Worked, 1, Service::Write, 0, -1, 1, ERR_WRITE,
         {"write(@0, 38) -> 37", "free#2", "free#3", "free#4", "free#1", "close", "ReleaseBitmap"}, 37, 2},
        {"encoded: data write short", FORMAT_RAS_RLE, Image::Worked, 1, Service::Write, 1, -1, 1, ERR_WRITE,
         {"write(@38, 6) -> 5", "free#2", "free#3", "free#4", "free#1", "close", "ReleaseBitmap"}, 43, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared by the trial save and the real one, so both make the same calls up to the fault.
        auto arrange = [&c](SaveHost& host) {
            if (c.image == Image::Worked) {
                describeWorkedImage(host, c.formatCode);
                host.rows = {{0x41, 0x42, 0x42, 0x42}, {0x42, 0x42, 0x43, 0x44}};
            } else {
                // Row 10 covers file bytes 30032 to 33031 and crosses 32768. So the first
                // full-block write comes after the eleventh fetch, and 3264 bytes are left for the
                // final write.
                host.describe(24, 1000, 12, 0, c.formatCode);  // 32 + 12 x 3000 = 36032 bytes
            }
            host.prepareResult = c.prepareResult;
            host.stopFetch = c.stopFetch;
            host.stopValue = c.stopValue;
        };
        core.reset();
        int64_t faultAt = -1;
        // The fault is given to the core as a position among all calls. A trial save without a
        // fault finds the position of the wanted occurrence, and after the reset the real save
        // meets the same call there. These cases must have stopFetch at -1 and a PrepareBitmap
        // result of 1, or the trial itself would not succeed.
        if (c.faultOccurrence >= 0) {
            SaveHost probe("f.ras");
            arrange(probe);
            ASSERT_EQ(probe.save(), RESULT_OK);
            faultAt = callIndex(core.calls(), c.faultService, c.faultOccurrence);
            ASSERT_GE(faultAt, 0);
            core.reset();
        }
        // Stays at -1 for the cases whose failure comes from a callback, so no core call fails in
        // them.
        core.failCall(faultAt);
        SaveHost host("f.ras");
        arrange(host);

        EXPECT_EQ(host.save(), c.expected);
        // Only as many lines as the case lists are compared, which leaves out the successful calls
        // before the failure.
        EXPECT_EQ(lastLines(host.transcript(), c.tail.size()), c.tail);
        expectReleasedOnce(host);
        EXPECT_EQ(host.fetches.size(), c.fetches);
        if (c.fileBytes == SIZE_MAX) {
            EXPECT_FALSE(core.hasFile("f.ras"));
        } else {
            // A short write keeps the bytes that did go out, here one fewer than asked: 38 + 5 =
            // 43 when the encoded data falls short. Nothing truncates or deletes the file
            // afterwards.
            EXPECT_EQ(host.file().size(), c.fileBytes);
        }
        EXPECT_EQ(core.liveBlocks(), 0u);
        EXPECT_EQ(core.openHandles(), 0u);
    }
}

TEST_F(Saver, PreparedSizeTheHeaderCannotHoldIsRefusedWithoutOpeningAFile) {
    struct Case {
        int32_t width;
        int32_t height;
    };
    // Both sides of the range 0 to 65535 are tried. The fields are 32 bits wide, but the probe
    // takes their low 16 bits, so 65536 would read back as 0.
    for (const Case& c : {Case{65536, 1}, Case{1, 65536}, Case{-1, 1}, Case{1, -1}, Case{INT32_MIN, 1},
                          Case{1, INT32_MAX}}) {
        for (const int32_t formatCode : {FORMAT_RAS, FORMAT_RAS_RLE}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", format " << formatCode);
            core.reset();
            SaveHost host("s.ras");
            host.describe(8, 4, 1, 0, formatCode);
            // Only the prepared bitmap is spoiled, while the source stays at 4 x 1. The size to be
            // written is known only after PrepareBitmap, so this refusal comes after that call and
            // still owes a ReleaseBitmap.
            host.prepared.width = c.width;
            host.prepared.height = c.height;
            EXPECT_EQ(host.save(), ERR_FORMAT);
            EXPECT_EQ(host.transcript(), (Lines{"PrepareBitmap(bpp 8, flags 0x0)", "ReleaseBitmap"}));
            expectReleasedOnce(host);
            EXPECT_FALSE(core.hasFile("s.ras"));
        }
    }
}

// PrepareBitmap succeeded but left out something the save needs.
TEST_F(Saver, PreparedOutputsTheSaveNeedsMustBeThere) {
    // The three switches make the host keep back one output each while PrepareBitmap still reports
    // success.
    struct Case {
        const char* name;
        int32_t formatCode;
        int32_t depth;
        bool noBitmap;
        bool noRowBuffer;
        bool noPalette;
        int32_t expected;
    };
    const Case cases[] = {
        {"no prepared bitmap", FORMAT_RAS, 8, true, false, false, ERR_NULL_REQUEST},
        {"no prepared bitmap, byte runs", FORMAT_RAS_RLE, 8, true, false, false, ERR_NULL_REQUEST},
        {"no host row buffer", FORMAT_RAS, 8, false, true, false, ERR_NULL_REQUEST},
        {"no palette for a colour map", FORMAT_RAS, 8, false, false, true, ERR_NULL_REQUEST},
        // the encoded path fills its own row buffer, and 24 bits write no map
        {"no host row buffer, byte runs", FORMAT_RAS_RLE, 8, false, true, false, RESULT_OK},
        {"no palette at 24 bits", FORMAT_RAS, 24, false, false, true, RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        SaveHost host("n.ras");
        // Two colours are asked for in each case, so at 8 bits a map is needed. At 24 bits the
        // count is ignored and a missing palette does no harm.
        host.describe(c.depth, 3, 2, 2, c.formatCode);
        host.handsOutNoBitmap = c.noBitmap;
        host.handsOutNoRowBuffer = c.noRowBuffer;
        host.handsOutNoPalette = c.noPalette;
        EXPECT_EQ(host.save(), c.expected);
        expectReleasedOnce(host);
        // A file exists only after a save that worked, so the outputs are checked before the file
        // is created and a refusal does not leave an empty one behind.
        EXPECT_EQ(core.hasFile("n.ras"), c.expected == RESULT_OK);
    }
}

TEST_F(Saver, LargestSizeTheHeaderHoldsIsWritten) {
    SaveHost host("s.ras");
    // One pixel below the refused 65536. The 65535 pixels are padded to 65536 bytes, so the row is
    // also longer than the output block.
    host.describe(8, 65535, 1, 0, FORMAT_RAS);
    ASSERT_EQ(host.save(), RESULT_OK);
    const Bytes file = host.file();
    ASSERT_EQ(file.size(), 32u + 65536u);
    EXPECT_EQ(bigEndian32(file, 4), 65535u);
    EXPECT_TRUE(file == expectedPlainFile(host, {0}));
}

// ---- Callbacks and flags ------------------------------------------------------

TEST_F(Saver, RowsAreFetchedTopRowFirstWhateverTheSourceOrder) {
    // The order holds source row indices as passed to FetchRow. Only ROWS_BOTTOM_UP turns it
    // round; 0, negative and unknown values count as top-down.
    struct Case {
        int32_t rowOrder;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        {ROWS_BOTTOM_UP, {2, 1, 0}},
        {ROWS_TOP_DOWN, {0, 1, 2}},
        {0, {0, 1, 2}},
        {2, {0, 1, 2}},
        {5, {0, 1, 2}},
        {-4, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        for (const int32_t formatCode : {FORMAT_RAS, FORMAT_RAS_RLE}) {
            SCOPED_TRACE(testing::Message() << "row order " << c.rowOrder << ", format " << formatCode);
            core.reset();
            SaveHost host("o.ras");
            host.describe(8, 5, 3, 0, formatCode);
            host.source.rowOrder = c.rowOrder;
            ASSERT_EQ(host.save(), RESULT_OK);
            EXPECT_EQ(host.fetchedRows(), c.order);
            // The bytes are compared for the uncompressed variant alone, since the helper builds
            // only such files. For byte runs the fetch order is what is checked.
            if (formatCode == FORMAT_RAS) {
                EXPECT_EQ(host.file(), expectedPlainFile(host, c.order));
            }
        }
    }
}

TEST_F(Saver, HeaderCarriesThePreparedSizeWhileTheSourceCountsTheRows) {
    SaveHost host("p.ras");
    host.describe(8, 4, 3, 0, FORMAT_RAS);
    // The two bitmaps are made to differ on purpose. Width and height in the header come from the
    // prepared 6 x 2, while the number of rows fetched and written is the source's 3. Taking
    // either value from the other bitmap would change the fetch list or the file size.
    host.prepared.width = 6;
    host.prepared.height = 2;
    host.prepared.bitsPerPixel = 99;  // the depth written is the request's
    host.source.bitsPerPixel = 99;
    ASSERT_EQ(host.save(), RESULT_OK);
    EXPECT_EQ(host.fetchedRows(), (std::vector<int32_t>{0, 1, 2}));
    const Bytes file = host.file();
    EXPECT_EQ(bigEndian32(file, 4), 6u);
    EXPECT_EQ(bigEndian32(file, 8), 2u);
    EXPECT_EQ(bigEndian32(file, 12), 8u);
    EXPECT_EQ(file.size(), 32u + 3u * 6u) << "three rows of the prepared width";
}

TEST_F(Saver, DeepColourFlagIsSetAboveEightBitsOnly) {
    // The flag is the bit 0x1000, set by OR: 0x5 becomes 0x1005 and 0x1000 stays as it is. At 8
    // bits and below the flags pass through unchanged, so a bit the host had set is not cleared.
    struct Case {
        int32_t depth;
        uint32_t flagsIn;
        uint32_t flagsOut;
    };
    const Case cases[] = {
        {24, 0x0, 0x1000}, {32, 0x5, 0x1005},  {24, 0x1000, 0x1000},
        {8, 0x0, 0x0},     {8, 0x1000, 0x1000}, {4, 0x2, 0x2}, {1, 0xFFFFEFFF, 0xFFFFEFFF},
    };
    for (const Case& c : cases) {
        for (const int32_t formatCode : {FORMAT_RAS, FORMAT_RAS_RLE}) {
            SCOPED_TRACE(testing::Message() << c.depth << " bits, flags " << c.flagsIn << ", format " << formatCode);
            core.reset();
            SaveHost host("d.ras");
            host.describe(c.depth, 3, 2, 2, formatCode);
            host.request.saveFlags = c.flagsIn;
            ASSERT_EQ(host.save(), RESULT_OK);
            // The value is looked at in three places: PrepareBitmap must already see the bit, the
            // request must keep it, and each FetchRow call must be given it.
            EXPECT_EQ(host.flagsSeenByPrepare, c.flagsOut);
            EXPECT_EQ(host.request.saveFlags, c.flagsOut);
            for (const FetchCall& fetch : host.fetches) EXPECT_EQ(fetch.flags, c.flagsOut);
        }
    }
}

TEST_F(Saver, FlagsPrepareBitmapLeavesAreStoredBackWhateverItReturns) {
    for (const int32_t prepareResult : {1, 2, 0, -1, INT32_MIN}) {
        SCOPED_TRACE(prepareResult);
        core.reset();
        SaveHost host("g.ras");
        host.describe(24, 3, 2, 0, FORMAT_RAS);
        host.prepareResult = prepareResult;
        host.prepareSetsFlags = true;
        // This value lacks 0x1000, so the saver must not add the deep colour bit a second time
        // after PrepareBitmap has changed the flags.
        host.flagsFromPrepare = 0xABC;
        // Results of 1 and above all end as RESULT_OK, those of 0 and below are returned as they
        // are. The flags are stored back in either case, so this has to happen before the result
        // is acted on.
        EXPECT_EQ(host.save(), prepareResult >= 1 ? RESULT_OK : prepareResult);
        EXPECT_EQ(host.flagsSeenByPrepare, 0x1000u);
        EXPECT_EQ(host.request.saveFlags, 0xABCu);
        for (const FetchCall& fetch : host.fetches) EXPECT_EQ(fetch.flags, 0xABCu);
        expectReleasedOnce(host);
    }
}

TEST_F(Saver, FetchRowSeesTheSaveFlagsAsTheyStandAtEachCall) {
    for (const int32_t formatCode : {FORMAT_RAS, FORMAT_RAS_RLE}) {
        SCOPED_TRACE(formatCode);
        core.reset();
        SaveHost host("g.ras");
        host.describe(8, 3, 3, 0, formatCode);
        // The host changes its flags during each fetch, after the value passed in was recorded.
        // Call 0 therefore sees 0, call 1 sees the 0x100 set by call 0, and call 2 sees 0x101. A
        // saver that read the flags once before the loop would pass 0 each time.
        host.onFetch = [&host](size_t call) { host.request.saveFlags = static_cast<uint32_t>(0x100 + call); };
        ASSERT_EQ(host.save(), RESULT_OK);
        ASSERT_EQ(host.fetches.size(), 3u);
        EXPECT_EQ(host.fetches[0].flags, 0u);
        EXPECT_EQ(host.fetches[1].flags, 0x100u);
        EXPECT_EQ(host.fetches[2].flags, 0x101u);
    }
}

TEST_F(Saver, FetchRowStoppingTheFirstRowLeavesTheFileEmpty) {
    for (const int32_t stopValue : {0, 2}) {
        for (const int32_t formatCode : {FORMAT_RAS, FORMAT_RAS_RLE}) {
            SCOPED_TRACE(testing::Message() << "FetchRow answers " << stopValue << ", format " << formatCode);
            core.reset();
            SaveHost host("e.ras");
            describeWorkedImage(host, formatCode);
            host.stopFetch = 0;
            host.stopValue = stopValue;
            EXPECT_EQ(host.save(), stopValue);
            // The file is created before the first fetch, but no byte is written until a block is
            // full or all rows are in. Stopping at row 0 thus leaves a file of 0 bytes, in both
            // variants.
            EXPECT_TRUE(core.hasFile("e.ras"));
            EXPECT_TRUE(host.file().empty());
            EXPECT_TRUE(core.callsOf(Service::Write).empty());
            expectReleasedOnce(host);
        }
    }
}

TEST_F(Saver, NoRowsOrNoColumnsStillWriteTheHeader) {
    struct Case {
        const char* name;
        int32_t formatCode;
        int32_t width;
        int32_t height;
        int32_t prepareResult;
        Lines calls;  // from the output block on
    };
    // Without rows the uncompressed path goes straight from clearing the header to the final write
    // of 32 header bytes and 6 map bytes.
    const Lines plainHeaderOnly = {"alloc#1(1 x 32768)", "fill(#1+0, 0x00, 32)", "write(@0, 38) -> 38",
                                   "free#1", "close", "ReleaseBitmap"};
    const Case cases[] = {
        {"height 0, uncompressed", FORMAT_RAS, 3, 0, 1, plainHeaderOnly},
        // a PrepareBitmap result above 1 lets the save go on like 1 does
        {"height 0, uncompressed, PrepareBitmap 2", FORMAT_RAS, 3, 0, 2, plainHeaderOnly},
        {"height 0, byte runs", FORMAT_RAS_RLE, 3, 0, 1,
         {"alloc#1(1 x 32768)", "fill(#1+0, 0x00, 32)", "alloc#2(2 x 0)", "alloc#3(1 x 0)", "alloc#4(1 x 4)",
          "write(@0, 38) -> 38", "write(@38, 0) -> 0", "free#2", "free#3", "free#4", "free#1", "close",
          "ReleaseBitmap"}},
        {"height 0, byte runs, PrepareBitmap 2", FORMAT_RAS_RLE, 3, 0, 2,
         {"alloc#1(1 x 32768)", "fill(#1+0, 0x00, 32)", "alloc#2(2 x 0)", "alloc#3(1 x 0)", "alloc#4(1 x 4)",
          "write(@0, 38) -> 38", "write(@38, 0) -> 0", "free#2", "free#3", "free#4", "free#1", "close",
          "ReleaseBitmap"}},
        {"width 0, uncompressed", FORMAT_RAS, 0, 2, 1,
         {"alloc#1(1 x 32768)", "fill(#1+0, 0x00, 32)", "FetchRow(row 0 into host row)",
          "FetchRow(row 1 into host row)", "write(@0, 38) -> 38", "free#1", "close", "ReleaseBitmap"}},
        {"width 0, byte runs", FORMAT_RAS_RLE, 0, 2, 1,
         {"alloc#1(1 x 32768)", "fill(#1+0, 0x00, 32)", "alloc#2(2 x 0)", "alloc#3(1 x 0)", "alloc#4(1 x 0)",
          "FetchRow(row 0 into #4)", "copy(#3+0, 0)", "FetchRow(row 1 into #4)", "copy(#3+0, 0)",
          "write(@0, 38) -> 38", "write(@38, 0) -> 0", "free#2", "free#3", "free#4", "free#1", "close",
          "ReleaseBitmap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        SaveHost host("z.ras");
        describeWorkedImage(host, c.formatCode);
        // Source and prepared bitmap are changed together, since the one gives the number of rows
        // and the other the size in the header.
        for (BitmapDesc* bitmap : {&host.source, &host.prepared}) {
            bitmap->width = c.width;
            bitmap->height = c.height;
            bitmap->bytesPerLine = strideBytes(8, c.width);
        }
        // With width 0 the rows shrink to nothing, yet FetchRow is still called for each. In the
        // encoded path both copies then land at offset 0 with 0 bytes.
        for (Bytes& row : host.rows) row.resize(static_cast<size_t>(strideBytes(8, c.width)));
        host.prepareResult = c.prepareResult;
        EXPECT_EQ(host.save(), RESULT_OK);
        // The byte-run variant asks for blocks of 0 bytes and makes a write of 0 bytes, instead of
        // taking a separate way out for an empty image.
        EXPECT_EQ(lastLines(host.transcript(), c.calls.size()), c.calls);
        const Bytes file = host.file();
        ASSERT_EQ(file.size(), 38u);
        EXPECT_EQ(bigEndian32(file, 4), static_cast<uint32_t>(c.width));
        EXPECT_EQ(bigEndian32(file, 8), static_cast<uint32_t>(c.height));
        EXPECT_EQ(bigEndian32(file, 16), 0u);
        expectReleasedOnce(host);
    }
}

// ---- Colour maps ---------------------------------------------------------------

TEST_F(Saver, ColourCountIsHeldToWhatAMapCanCarry) {
    // Counts above 256 are cut to 256, more than which an 8-bit pixel cannot address, and negative
    // ones count as 0. No entries means map type 0, and depths above 8 have no map at any count.
    struct Case {
        int32_t depth;
        int32_t colours;
        uint32_t mapType;
        int32_t entries;
    };
    const Case cases[] = {
        {8, 300, 1, 256}, {8, 256, 1, 256}, {8, 1, 1, 1},   {8, 0, 0, 0},
        {8, -5, 0, 0},    {1, 2, 1, 2},     {4, 16, 1, 16}, {24, 256, 0, 0}, {32, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.colours << " colours");
        core.reset();
        SaveHost host("c.ras");
        host.describe(c.depth, 4, 2, c.colours, FORMAT_RAS);
        ASSERT_EQ(host.save(), RESULT_OK);
        const Bytes file = host.file();
        EXPECT_EQ(bigEndian32(file, 24), c.mapType);
        EXPECT_EQ(bigEndian32(file, 28), static_cast<uint32_t>(3 * c.entries));
        const Bytes planes = mapPlanes(host.palette, c.entries);
        ASSERT_GE(file.size(), 32 + planes.size());
        EXPECT_TRUE(Bytes(file.begin() + 32, file.begin() + 32 + static_cast<std::ptrdiff_t>(planes.size())) == planes);
        // Checks that the pixels follow the map directly. With 300 colours at 8 bits that is 32 +
        // 768 + 2 x 4 = 808 bytes.
        EXPECT_EQ(file.size(), 32 + planes.size() + 2 * static_cast<size_t>(strideBytes(c.depth, 4)));
    }
}

// ---- The encoded path's own buffers -----------------------------------------------

TEST_F(Saver, EncodedBuffersHoldTheImageWhateverBytesPerLineClaims) {
    // Image and encode buffers go by the computed stride times the source height, never by a
    // claimed line length. The row buffer takes the largest of the stride and both claims: 5
    // pixels of 24 bits give 16 with claims of 1 and 16, but 40 with a claim of 40. Negative
    // claims lose to the stride.
    struct Case {
        const char* name;
        int32_t depth;
        int32_t width;
        int32_t height;
        int32_t sourceBytesPerLine;
        int32_t preparedBytesPerLine;
        int32_t expected;
        Lines allocs;
    };
    const Case cases[] = {
        {"source claims 1 byte for 24-bit rows", 24, 5, 2, 1, 16, RESULT_OK,
         {"alloc#2(2 x 32)", "alloc#3(1 x 32)", "alloc#4(1 x 16)"}},
        {"prepared rows longer than the stride", 24, 5, 2, 1, 40, RESULT_OK,
         {"alloc#2(2 x 32)", "alloc#3(1 x 32)", "alloc#4(1 x 40)"}},
        {"source rows longer than the stride", 8, 3, 2, 100, 4, RESULT_OK,
         {"alloc#2(2 x 8)", "alloc#3(1 x 8)", "alloc#4(1 x 100)"}},
        {"negative bytes per line", 8, 3, 2, -5, -5, RESULT_OK,
         {"alloc#2(2 x 8)", "alloc#3(1 x 8)", "alloc#4(1 x 4)"}},
        // sizes computed in 64 bits: 262140 x 65535 does not wrap, and cannot be had
        {"an image too large to hold", 32, 65535, 65535, 4, 4, ERR_NO_MEMORY, {"alloc#2(2 x 17179344900) -> null"}},
        {"a row buffer too large to hold", 8, 3, 2, INT32_MAX, 4, ERR_NO_MEMORY,
         {"alloc#2(2 x 8)", "alloc#3(1 x 8)", "alloc#4(1 x 2147483647) -> null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        SaveHost host("b.ras");
        // For the huge image the host is described with no rows, so the test does not itself need
        // gigabytes of row data. The source height is then set directly, and the save ends at the
        // refused allocation before a row is fetched.
        host.describe(c.depth, c.width, c.height > 4 ? 0 : c.height, 0, FORMAT_RAS_RLE);
        host.source.height = c.height;
        host.source.bytesPerLine = c.sourceBytesPerLine;
        host.prepared.bytesPerLine = c.preparedBytesPerLine;
        // FetchRow fills a whole row of the prepared bitmap
        const auto written = static_cast<size_t>(std::max({c.preparedBytesPerLine, strideBytes(c.depth, c.width), 0}));
        // The host rows are made as long as FetchRow is meant to write, so a row buffer sized by
        // the stride alone would be overrun in the 40-byte case.
        for (Bytes& row : host.rows) row.resize(written, 0x3C);
        EXPECT_EQ(host.save(), c.expected);
        Lines allocs;
        for (const std::string& line : host.transcript()) {
            // The output block, number 1, is the same in each case and left out. The bracket in
            // the prefix keeps numbers such as 10 from being dropped with it.
            if (line.rfind("alloc", 0) == 0 && line.rfind("alloc#1(", 0) != 0) allocs.push_back(line);
        }
        EXPECT_EQ(allocs, c.allocs);
        expectReleasedOnce(host);
    }
}

TEST_F(Saver, PadBytesFetchRowDoesNotWriteAreZero) {
    SaveHost host("z.ras");
    host.describe(8, 3, 2, 0, FORMAT_RAS_RLE);
    // The rows are one byte short of the 4-byte stride, so FetchRow leaves the pad byte alone.
    host.rows = {{0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}};
    // New blocks start out as 0xAA, so a pad byte the saver did not clear would show up as 0xAA in
    // the file. All bytes of the image differ from their neighbours and none is 0x80, so the
    // encoded data equals the image and can be read off directly.
    core.setNewBlockFill(0xAA);
    ASSERT_EQ(host.save(), RESULT_OK);
    const Bytes file = host.file();
    EXPECT_EQ(Bytes(file.begin() + 32, file.end()), (Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x06, 0x00}));
}

TEST_F(Saver, SameFileWhateverNewBlocksHold) {
    struct Case {
        int32_t depth;
        int32_t width;
        int32_t height;
        int32_t formatCode;
        // Set below the stride, this leaves pad bytes unwritten: 3 of 4, 1 of 2 and 15 of 16 in
        // the cases below. Those bytes are where old block contents could slip into the file.
        int32_t fetchWrites;
    };
    const Case cases[] = {
        {8, 3, 4, FORMAT_RAS_RLE, 3}, {8, 3, 4, FORMAT_RAS, 3},   {1, 9, 3, FORMAT_RAS_RLE, 2},
        {4, 3, 5, FORMAT_RAS_RLE, 1}, {24, 5, 3, FORMAT_RAS_RLE, 15}, {32, 1, 2, FORMAT_RAS, -1},
        {8, 7, 0, FORMAT_RAS_RLE, -1}, {24, 1000, 12, FORMAT_RAS, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.width << " x " << c.height << ", format "
                                        << c.formatCode);
        std::vector<Bytes> files;
        // 0xAA and 0x55 differ in every bit, so a single byte taken over from a fresh block makes
        // the two files differ.
        for (const uint8_t fill : {uint8_t{0xAA}, uint8_t{0x55}}) {
            core.reset();
            core.setNewBlockFill(fill);
            SaveHost host("same.ras");
            host.describe(c.depth, c.width, c.height, 5, c.formatCode);
            host.fetchWrites = c.fetchWrites;
            ASSERT_EQ(host.save(), RESULT_OK);
            files.push_back(host.file());
        }
        EXPECT_TRUE(files[0] == files[1]);
        // Two empty files would be equal as well, so the comparison means something only if data
        // was written.
        EXPECT_FALSE(files[0].empty());
    }
}

}  // namespace
