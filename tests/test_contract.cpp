// The plug-in boundary: the filter touches only the record fields it owns,
// refuses missing requests before doing anything, and a failed probe leaves
// the host's record as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host_string.h"
#include "ras_contract.h"
#include "raster_fixture.h"
#include "recording_core.h"

namespace {

// Packed record fields are copied out before gtest takes them by reference.
template <typename T>
T field(T value) {
    // The parameter is already a copy, so the caller gets a properly aligned temporary. Passing a
    // packed member straight to EXPECT_EQ would bind a reference to a possibly misaligned address.
    return value;
}

using rasfixture::rasterFile;
using testcore::RecordingCore;

// Fill for memory the filter must leave alone. It is non-zero, so a stray write of zero shows up.
// A stray write of 0xC5 itself would go unnoticed.
constexpr uint8_t kCanary = 0xC5;

// Snapshots a record as raw bytes, padding and host-only fields included, so a later comparison
// needs no knowledge of single fields. Callers take it before the call under test and compare
// afterwards.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

// The bytes of record outside [from, to) equal those of before.
template <typename Record>
void expectUnchangedOutside(const Record& record, const std::vector<uint8_t>& before, size_t from,
                            size_t to, const char* what) {
    const std::vector<uint8_t> after = bytesOf(record);
    // Guards the before[i] reads below. A failed ASSERT leaves only this helper, so the calling
    // test carries on with its next check.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // The range counts bytes and is half open: from is exempt, to is compared again. Equal
        // bounds exempt nothing.
        if (i >= from && i < to) continue;
        EXPECT_EQ(after[i], before[i]) << what << " byte " << i << " changed";
    }
}

// Puts the bytes into the recording core under name and returns a read-only handle on them. The
// caller owns the handle and has to close it before expecting openHandles() to be zero. The result
// of coreOpen is not checked here.
int64_t openTestFile(const std::string& name, std::vector<uint8_t> bytes) {
    RecordingCore::instance().addFile(name, std::move(bytes));
    const HostString hostName = hostString(name);
    return coreOpen(hostName.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
}

class ContractTest : public ::testing::Test {
protected:
    // The recording core is one instance shared by all tests, so calls and files left by an
    // earlier test would distort this one's counts. Tests that loop over cases reset it again per
    // case, because SetUp runs once per test.
    void SetUp() override { RecordingCore::instance().reset(); }
};

// A load request whose host fields hold the canary, with a sink that takes
// every row.
LoadRequest canaryLoadRequest(const HostString& name, BitmapDesc* bitmap, FileInfo* info, int64_t userValue,
                              int32_t readBufferSize) {
    LoadRequest request;
    // The fill has to come before the assignments, which it would otherwise overwrite. The request
    // then keeps bare pointers to name, bitmap and info, so all three must outlive the load; a
    // temporary HostString would leave fileName dangling.
    std::memset(&request, kCanary, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.rowSink = [](FileInfo*, BitmapDesc*, uint8_t*, int32_t, int32_t, int32_t, int64_t) {
        // The braces make the lambda's return type exactly int32_t, whatever type RESULT_OK has,
        // so that it matches the callback's signature.
        return int32_t{RESULT_OK};
    };
    request.userValue = userValue;
    request.readBufferSize = readBufferSize;
    request.fileInfo = info;
    return request;
}

TEST_F(ContractTest, NullRequestIsRefusedWithoutAnyCoreCall) {
    struct Case {
        const char* entry;
        int32_t (*call)();
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case, and
    // entry points with different request types fit one table.
    const Case cases[] = {
        {"fltInfo", [] { return fltInfo(nullptr); }},
        {"fltLoad", [] { return fltLoad(nullptr); }},
        {"fltSave", [] { return fltSave(nullptr); }},
    };
    for (const Case& c : cases) {
        // Resetting per entry point ties any recorded call to the one named in the failure
        // message.
        RecordingCore::instance().reset();
        EXPECT_EQ(c.call(), ERR_NULL_REQUEST) << c.entry;
        EXPECT_TRUE(RecordingCore::instance().calls().empty()) << c.entry;
    }
}

TEST_F(ContractTest, ProbeWithoutFileInfoIsRefusedBeforeAnyCoreCall) {
    const int64_t handle = openTestFile("a.ras", rasterFile({.width = 4, .height = 4, .depth = 8,
                                                             .rasterType = 1}));
    // Counted after the file is opened, so that anything recorded by the setup is not blamed on
    // the probe. The handle is a real one, which leaves the null fileInfo as the only reason to
    // refuse.
    const size_t callsBefore = RecordingCore::instance().calls().size();
    InfoRequest request;
    std::memset(&request, kCanary, sizeof request);
    request.fileHandle = handle;
    request.fileInfo = nullptr;
    const std::vector<uint8_t> before = bytesOf(request);
    EXPECT_EQ(fltInfo(&request), ERR_NULL_REQUEST);
    EXPECT_EQ(RecordingCore::instance().calls().size(), callsBefore);
    EXPECT_EQ(bytesOf(request), before);
}

TEST_F(ContractTest, FailedProbeLeavesFileInfoByteForByte) {
    std::vector<uint8_t> reversedMagic = rasterFile({.width = 4, .height = 4, .depth = 8, .rasterType = 1,
                                                     .pixels = {0, 0}});
    // The two swaps reverse the four magic bytes: a b c d becomes d c b a. The rest of the header
    // stays as it was, so only the magic can cause the refusal.
    std::swap(reversedMagic[0], reversedMagic[3]);
    std::swap(reversedMagic[1], reversedMagic[2]);
    std::vector<uint8_t> shortHeader = rasterFile({.width = 4, .height = 4, .depth = 8, .rasterType = 2});
    // A raster header is eight 4-byte fields, 32 bytes in all. At 29 bytes the first seven fields
    // are whole and the last has one byte, so the probe must report a read error rather than use
    // what it got.
    shortHeader.resize(29);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {"magic in the other byte order", reversedMagic, ERR_FORMAT},
        {"a 29-byte header", shortHeader, ERR_READ},
        {"an empty file", {}, ERR_READ},
    };
    for (const Case& c : cases) {
        RecordingCore::instance().reset();
        FileInfo info;
        std::memset(&info, kCanary, sizeof info);
        const std::vector<uint8_t> before = bytesOf(info);
        InfoRequest request{};
        request.fileHandle = openTestFile("bad.ras", c.bytes);
        request.fileInfo = &info;
        EXPECT_EQ(fltInfo(&request), c.expected) << c.what;
        // Catches a probe that fills in fields while it is still validating: even one byte written
        // before the failure differs from the canary.
        EXPECT_EQ(bytesOf(info), before) << c.what;
    }
}

TEST_F(ContractTest, ProbeWritesOnlyTheFileInfoFieldsItOwns) {
    InfoRequest request;
    std::memset(&request, kCanary, sizeof request);
    request.fileHandle = openTestFile("ok.ras", rasterFile({.width = 7, .height = 3, .depth = 24,
                                                            .rasterType = 2}));
    FileInfo info;
    std::memset(&info, kCanary, sizeof info);
    request.fileInfo = &info;
    // Taken once both pointers and the handle are in place, so the comparison afterwards covers
    // the whole request, including the fields set here.
    const std::vector<uint8_t> requestBefore = bytesOf(request);
    const std::vector<uint8_t> infoBefore = bytesOf(info);

    ASSERT_EQ(fltInfo(&request), RESULT_OK);
    EXPECT_EQ(bytesOf(request), requestBefore);
    // The exempt range ends where hostFields begins, so hostFields and whatever lies before
    // formatCode must still hold the canary.
    expectUnchangedOutside(info, infoBefore, offsetof(FileInfo, formatCode), offsetof(FileInfo, hostFields),
                           "FileInfo");
    EXPECT_EQ(field(info.width), 7);
    // Raster type 2 in the header is the byte-run variant, hence the RLE format code.
    EXPECT_EQ(field(info.formatCode), FORMAT_RAS_RLE);
    EXPECT_EQ(RecordingCore::instance().liveBlocks(), 0u);
}

// The loader writes three bitmap fields and, through coreSetPalette, the
// palette entries it has; the request and the FileInfo it only reads.
TEST_F(ContractTest, LoadLeavesHostFieldsAndItsInputsUnchanged) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int32_t paletteCount;  // 0: coloursUsed and the palette stay as they were
        int32_t colourOrder;
    };
    // The cases differ in where the palette comes from. Six map bytes are three colour planes of
    // two, giving 2 entries. Without a map, 8 bits still yields 256 entries, while 4 and 24 bits
    // leave the palette alone. The run 0x80 0x03 0x07 means 3 + 1 = 4 bytes of 7, which fills both
    // 2-byte rows.
    const Case cases[] = {
        {"8 bits, two-entry map", rasterFile({.width = 2, .height = 2, .depth = 8, .rasterType = 1,
                                              .mapType = 1, .map = {10, 40, 20, 50, 30, 60},
                                              .pixels = {1, 0, 0, 1}}), 2,
         ORDER_BGR},
        {"4 bits, no map", rasterFile({.width = 3, .height = 2, .depth = 4, .rasterType = 1,
                                       .pixels = {0x12, 0x30, 0x45, 0x60}}), 0, ORDER_BGR},
        {"24 bits RGB order", rasterFile({.width = 1, .height = 1, .depth = 24, .rasterType = 3,
                                          .pixels = {1, 2, 3, 0}}), 0, ORDER_RGB},
        {"8 bits byte runs", rasterFile({.width = 2, .height = 2, .depth = 8, .rasterType = 2,
                                         .pixels = {0x80, 0x03, 0x07}}), 256, ORDER_BGR},
    };
    for (const Case& c : cases) {
        RecordingCore::instance().reset();
        FileInfo info{};
        InfoRequest infoRequest{};
        infoRequest.fileHandle = openTestFile("load.ras", c.file);
        infoRequest.fileInfo = &info;
        ASSERT_EQ(fltInfo(&infoRequest), RESULT_OK) << c.what;
        // The load opens the file by name on its own, so the probe's handle must be closed here or
        // the openHandles() check at the end would count it.
        coreClose(infoRequest.fileHandle);
        // Done after the probe, and only to the host's fields: the load needs the probed values in
        // the others.
        std::memset(info.hostFields, kCanary, sizeof info.hostFields);
        info.structSize = 0xC5C5C5C5u;

        BitmapDesc bitmap;
        std::memset(&bitmap, kCanary, sizeof bitmap);
        // Depth and height are restored after the fill because the load takes them as input.
        // Everything else in the bitmap stays canary.
        bitmap.bitsPerPixel = info.bitsPerPixel;
        bitmap.height = info.height;

        const HostString name = hostString("load.ras");
        // A 3-byte read buffer is smaller than the 6-byte map and the 4-byte pixel data of the
        // uncompressed cases, so neither fits in one request of that size.
        LoadRequest request = canaryLoadRequest(name, &bitmap, &info, 0x1122334455667788, 3);

        const std::vector<uint8_t> requestBefore = bytesOf(request);
        const std::vector<uint8_t> infoBefore = bytesOf(info);
        const std::vector<uint8_t> bitmapBefore = bytesOf(bitmap);

        ASSERT_EQ(fltLoad(&request), RESULT_OK) << c.what;
        EXPECT_EQ(bytesOf(request), requestBefore) << c.what;
        EXPECT_EQ(bytesOf(info), infoBefore) << c.what;

        // Everything from the palette's first untouched entry on, and every
        // field before coloursUsed, is the host's.
        const size_t paletteStart = offsetof(BitmapDesc, palette) + sizeof(PaletteEntry) * static_cast<size_t>(c.paletteCount);
        // With two palette entries the exempt range ends at entry 2, which must still be canary;
        // with none it ends at entry 0. Fields laid out inside the range escape this check, so
        // pixels, coloursUsed and the two orders are compared one by one below.
        expectUnchangedOutside(bitmap, bitmapBefore, offsetof(BitmapDesc, coloursUsed), paletteStart, c.what);
        EXPECT_EQ(std::memcmp(&bitmap.pixels, &bitmapBefore[offsetof(BitmapDesc, pixels)], sizeof bitmap.pixels), 0)
            << c.what;
        if (c.paletteCount > 0) {
            EXPECT_EQ(field(bitmap.coloursUsed), c.paletteCount) << c.what;
        } else {
            // Compared as raw bytes because the expected value is the canary fill, not a
            // meaningful count.
            EXPECT_EQ(std::memcmp(&bitmap.coloursUsed, &bitmapBefore[offsetof(BitmapDesc, coloursUsed)], 4), 0)
                << c.what;
        }
        EXPECT_EQ(field(bitmap.rowOrder), ROWS_TOP_DOWN) << c.what;
        EXPECT_EQ(field(bitmap.colourOrder), c.colourOrder) << c.what;
        EXPECT_EQ(RecordingCore::instance().liveBlocks(), 0u) << c.what;
        EXPECT_EQ(RecordingCore::instance().openHandles(), 0u) << c.what;
    }
}

// A load that fails leaves every record as it found it, whatever stage it
// failed at, and holds nothing afterwards.
TEST_F(ContractTest, FailedLoadLeavesEveryRecordByteForByte) {
    std::vector<uint8_t> shortMap = rasterFile({.width = 2, .height = 1, .depth = 8, .rasterType = 1,
                                                .mapType = 1, .map = {1, 2, 3, 4, 5, 6}});
    // The 32-byte header stays whole and 3 of the 6 map bytes remain. The probe therefore succeeds
    // and the failure comes from the load.
    shortMap.resize(35);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int32_t bitmapDepth;
        int32_t formatCode;  // 0: what the probe gave
        int32_t expected;
    };
    // Each case fails for a different reason: the file's depth, its data, the format code, the
    // host's bitmap depth, or the missing file. The last one has no probe to supply a format code,
    // so it names a valid one; the canary left in that field would not be one.
    const Case cases[] = {
        {"a depth without a row layout", rasterFile({.width = 2, .height = 1, .depth = 16, .rasterType = 1,
                                                     .pixels = {0, 0, 0, 0}}), 16, 0, ERR_FORMAT},
        {"a map cut short", shortMap, 8, 0, ERR_READ},
        {"a format code of another filter", rasterFile({.width = 2, .height = 1, .depth = 8, .rasterType = 1,
                                                        .pixels = {0, 0}}), 8, 56, ERR_FORMAT},
        {"a bitmap depth of 2", rasterFile({.width = 2, .height = 1, .depth = 8, .rasterType = 1,
                                            .pixels = {0, 0}}), 2, 0, ERR_DEPTH},
        {"no file of that name", {}, 8, FORMAT_RAS, ERR_OPEN},
    };
    for (const Case& c : cases) {
        // The last case also depends on this: load.ras from the previous case must be gone for the
        // open to fail.
        RecordingCore::instance().reset();
        FileInfo info;
        std::memset(&info, kCanary, sizeof info);
        if (!c.file.empty()) {
            InfoRequest infoRequest{};
            infoRequest.fileHandle = openTestFile("load.ras", c.file);
            infoRequest.fileInfo = &info;
            // The probe has to accept the file, or the case would never exercise the load. It also
            // gives the load real header values to work with.
            ASSERT_EQ(fltInfo(&infoRequest), RESULT_OK) << c.what;
            coreClose(infoRequest.fileHandle);
        }
        if (c.formatCode != 0) info.formatCode = c.formatCode;

        BitmapDesc bitmap;
        std::memset(&bitmap, kCanary, sizeof bitmap);
        bitmap.bitsPerPixel = c.bitmapDepth;
        bitmap.height = 1;
        const HostString name = hostString("load.ras");
        LoadRequest request = canaryLoadRequest(name, &bitmap, &info, 7, 64);

        const std::vector<uint8_t> requestBefore = bytesOf(request);
        const std::vector<uint8_t> infoBefore = bytesOf(info);
        const std::vector<uint8_t> bitmapBefore = bytesOf(bitmap);
        EXPECT_EQ(fltLoad(&request), c.expected) << c.what;
        EXPECT_EQ(bytesOf(request), requestBefore) << c.what;
        EXPECT_EQ(bytesOf(info), infoBefore) << c.what;
        EXPECT_EQ(bytesOf(bitmap), bitmapBefore) << c.what;
        // Checked apart from the bytes, since a palette call that happened to change nothing would
        // pass the comparison above.
        EXPECT_TRUE(RecordingCore::instance().callsOf(testcore::Service::SetPalette).empty()) << c.what;
        EXPECT_EQ(RecordingCore::instance().liveBlocks(), 0u) << c.what;
        EXPECT_EQ(RecordingCore::instance().openHandles(), 0u) << c.what;
    }
}

// The saver writes the save flags and nothing else of the host's: not the
// request's other fields, not either bitmap, not the palette block.
TEST_F(ContractTest, SaveWritesOnlyTheSaveFlags) {
    struct Case {
        const char* what;
        int32_t depth;
        int32_t formatCode;
    };
    const Case cases[] = {
        {"8 bits uncompressed", 8, FORMAT_RAS},
        {"8 bits byte runs", 8, FORMAT_RAS_RLE},
        {"24 bits uncompressed", 24, FORMAT_RAS},
        {"32 bits byte runs", 32, FORMAT_RAS_RLE},
    };
    for (const Case& c : cases) {
        RecordingCore::instance().reset();
        rasfixture::SaveHost host("save.ras");
        host.describe(c.depth, 1, 2, 2, c.formatCode);
        host.prepareSetsFlags = true;
        // The value prepare is to hand back as save flags. It is compared with request.saveFlags
        // after the save.
        host.flagsFromPrepare = 0x00A50001u;
        // References, not copies: host.save() works on these same objects, so the later
        // comparisons see what the saver did to them.
        SaveRequest& request = host.request;
        const BitmapDesc& source = host.source;

        // Snapshots come after describe() and the flag settings, which are the host's own changes,
        // and before the save.
        const std::vector<uint8_t> requestBefore = bytesOf(request);
        const std::vector<uint8_t> sourceBefore = bytesOf(source);
        const std::vector<uint8_t> preparedBefore = bytesOf(host.prepared);
        const std::vector<uint8_t> paletteBefore = bytesOf(host.palette);

        ASSERT_EQ(host.save(), RESULT_OK) << c.what;
        expectUnchangedOutside(request, requestBefore, offsetof(SaveRequest, saveFlags),
                               offsetof(SaveRequest, saveFlags) + sizeof request.saveFlags, c.what);
        // Needed besides the range check, which exempts the flags and would also pass if they were
        // never written.
        EXPECT_EQ(field(request.saveFlags), host.flagsFromPrepare) << c.what;
        EXPECT_EQ(bytesOf(source), sourceBefore) << c.what;
        EXPECT_EQ(bytesOf(host.prepared), preparedBefore) << c.what;
        EXPECT_EQ(bytesOf(host.palette), paletteBefore) << c.what;
        // Shows that the save really produced a file, so the unchanged records are not the result
        // of a save that did nothing.
        EXPECT_TRUE(RecordingCore::instance().hasFile("save.ras")) << c.what;
        EXPECT_EQ(RecordingCore::instance().liveBlocks(), 0u) << c.what;
        EXPECT_EQ(RecordingCore::instance().openHandles(), 0u) << c.what;
    }
}

}  // namespace
