// Every core call of a representative load or save made to fail in turn:
// refused allocations, failed opens, short reads and writes, a 0x7FFFFFFF end
// report.  Each run must end with the code the failure stands for (or, where
// the filter does not examine that call by design, with the normal result),
// leave no block live and no file open, and treat the host's records as the
// contract says: the bitmap untouched when the load is refused before the
// palette is set; ReleaseBitmap once, with the same addresses, and last.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_string.h"
#include "ras_contract.h"
#include "raster_fixture.h"
#include "recording_core.h"

using rasfixture::HostEvent;
using rasfixture::LoadHost;
using rasfixture::rasterFile;
using rasfixture::SaveHost;
using testcore::CallRecord;
using testcore::RecordingCore;
using testcore::Service;

namespace {

using Bytes = std::vector<uint8_t>;

bool isSeek(const CallRecord& call, int64_t offset, int32_t origin) {
    return call.service == Service::Seek && call.offset == offset && call.origin == origin;
}

// ---- Loads ----------------------------------------------------------------

struct LoadCase {
    const char* name;
    Bytes file;
    int32_t width, height, depth, formatCode;
    int32_t readBufferSize;
    bool saturatedSize;  // the end of the file reports 0x7FFFFFFF
};

std::vector<LoadCase> loadCases() {
    const Bytes map = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const Bytes rows = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    const Bytes tokens = {0x41, 0x80, 0x04, 0x42, 0x43, 0x44};
    const Bytes straddling = {0x41, 0x80, 0x01, 0x42, 0x80, 0x00, 0x43, 0x80, 0x02, 0x44};
    Bytes padded;
    for (int i = 0; i < 16; ++i) padded.push_back(static_cast<uint8_t>(0x61 + i));
    return {
        {"uncompressed with a map", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 1,
                                                .mapType = 1, .map = map, .pixels = rows}),
                                    3, 2, 8, FORMAT_RAS, 64, false},
        {"uncompressed, padded rows over refills", rasterFile({.width = 3, .height = 4, .depth = 8,
                                                               .rasterType = 1, .mapType = 1, .map = map,
                                                               .pixels = padded}), 3, 4, 8, FORMAT_RAS, 4,
         false},
        {"byte runs", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2, .pixels = tokens}),
                      3, 2, 8, FORMAT_RAS_RLE, 64, false},
        {"byte runs straddling refills", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2,
                                                     .pixels = straddling}), 3, 2, 8, FORMAT_RAS_RLE, 2,
         false},
        {"0x7FFFFFFF size report", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 1,
                                               .mapType = 1, .map = map, .pixels = rows}),
                                   3, 2, 8, FORMAT_RAS, 64, true},
        {"0x7FFFFFFF size report, byte runs", rasterFile({.width = 3, .height = 2, .depth = 8, .rasterType = 2,
                                                          .mapType = 1, .map = map, .pixels = tokens}),
                                              3, 2, 8, FORMAT_RAS_RLE, 3,
         true},
    };
}

// What failing the index-th call of a clean load must give.  The calls
// before it are the same in both runs, so the clean record names its role.
int32_t expectedLoadResult(const std::vector<CallRecord>& clean, size_t index) {
    const CallRecord& call = clean[index];
    const CallRecord* before = index > 0 ? &clean[index - 1] : nullptr;
    const CallRecord* twoBefore = index > 1 ? &clean[index - 2] : nullptr;
    switch (call.service) {
    case Service::Open: return ERR_OPEN;
    case Service::Alloc: return ERR_NO_MEMORY;
    case Service::Seek:
        // An end report of 0x7FFFFFFF starts the measurement from the last
        // byte, which finds no byte at that position; every step of that
        // measurement is examined.
        if (call.origin == CORE_SEEK_END || isSeek(call, -1, CORE_SEEK_CURRENT)) return ERR_READ;
        if (twoBefore != nullptr && isSeek(*twoBefore, -1, CORE_SEEK_CURRENT)) return ERR_READ;
        // Positions noted and restored are not examined.
        return RESULT_OK;
    case Service::Read:
        if (before != nullptr && isSeek(*before, -1, CORE_SEEK_CURRENT)) return ERR_READ;  // the last byte
        if (before != nullptr && isSeek(*before, 22, CORE_SEEK_START)) return ERR_READ;    // the map fields
        if (before != nullptr && before->service == Service::Read && before->count == 10) return ERR_READ;  // the map
        return RESULT_OK;  // read buffer fills: missing pixel data is not reported
    default: return RESULT_OK;  // services that cannot fail
    }
}

struct LoadRun {
    int32_t result = 0;
    int32_t rowsDelivered = 0;
    BitmapDesc bitmap;
    std::vector<CallRecord> calls;
};

// The bitmap as the host hands it over, before any load.
BitmapDesc freshBitmap(const LoadCase& c) {
    LoadHost host("sweep.ras");
    host.describe(c.width, c.height, c.depth, c.formatCode);
    return host.bitmap;
}

LoadRun runLoad(const LoadCase& c, int64_t failCall) {
    RecordingCore& core = RecordingCore::instance();
    core.reset();
    core.addFile("sweep.ras", c.file);
    if (c.saturatedSize) core.reportSaturatedSize("sweep.ras");
    core.failCall(failCall);
    LoadHost host("sweep.ras");
    host.describe(c.width, c.height, c.depth, c.formatCode);
    host.request.readBufferSize = c.readBufferSize;
    LoadRun run;
    run.result = host.load();
    run.rowsDelivered = static_cast<int32_t>(host.rows.size());
    run.bitmap = host.bitmap;
    run.calls = core.calls();
    return run;
}

size_t count(const std::vector<CallRecord>& calls, Service service) {
    size_t n = 0;
    for (const CallRecord& call : calls) n += call.service == service ? 1 : 0;
    return n;
}

bool sameBytes(const BitmapDesc& a, const BitmapDesc& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FaultSweep, EveryFailingCallOfALoadIsReportedAndCleanedUp) {
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.name);
        const LoadRun clean = runLoad(c, -1);
        ASSERT_EQ(clean.result, RESULT_OK);
        ASSERT_EQ(clean.rowsDelivered, c.height);
        const BitmapDesc untouched = freshBitmap(c);
        int injected = 0;
        for (size_t index = 0; index <= clean.calls.size(); ++index) {
            SCOPED_TRACE("failing call " + std::to_string(index) + " of " + std::to_string(clean.calls.size()));
            const LoadRun run = runLoad(c, static_cast<int64_t>(index));
            const RecordingCore& core = RecordingCore::instance();
            EXPECT_EQ(core.liveBlocks(), 0u);
            EXPECT_EQ(core.openHandles(), 0u);
            EXPECT_EQ(core.badReleases(), 0);
            const bool opened = !run.calls.empty() && run.calls[0].service == Service::Open && run.calls[0].result != -1;
            EXPECT_EQ(count(run.calls, Service::Close), opened ? 1u : 0u);
            if (index == clean.calls.size()) {
                EXPECT_EQ(run.calls.size(), clean.calls.size()) << "a run past the last call is a clean run";
                EXPECT_EQ(run.result, RESULT_OK);
                continue;
            }
            const bool failed = index < run.calls.size() && run.calls[index].injected;
            injected += failed ? 1 : 0;
            const int32_t expected = failed ? expectedLoadResult(clean.calls, index) : RESULT_OK;
            EXPECT_EQ(run.result, expected) << testcore::serviceName(clean.calls[index].service);
            if (expected == RESULT_OK) {
                EXPECT_EQ(run.rowsDelivered, c.height) << "every row is delivered when nothing is reported";
            } else if (expected == ERR_NO_MEMORY) {
                // Refused blocks come after the palette and orders are set.
                EXPECT_TRUE(sameBytes(run.bitmap, clean.bitmap));
                EXPECT_EQ(run.rowsDelivered, 0);
            } else {
                EXPECT_TRUE(sameBytes(run.bitmap, untouched)) << "refused before the palette is set";
                EXPECT_EQ(run.rowsDelivered, 0);
            }
        }
        EXPECT_GT(injected, 5) << "the sweep reached the calls that can fail";
    }
}

// ---- Saves ----------------------------------------------------------------

struct SaveCase {
    const char* name;
    int32_t width, height, depth, formatCode, rowOrder, colours;
};

const SaveCase kSaveCases[] = {
    {"uncompressed with a map", 3, 2, 8, FORMAT_RAS, ROWS_TOP_DOWN, 2},
    {"byte runs with a map", 3, 2, 8, FORMAT_RAS_RLE, ROWS_TOP_DOWN, 2},
    // 360-byte rows: the header and 100 rows fill one 32 KiB block and part of the next.
    {"uncompressed over two blocks, bottom-up", 120, 100, 24, FORMAT_RAS, ROWS_BOTTOM_UP, 0},
    {"byte runs of more than a block", 120, 100, 24, FORMAT_RAS_RLE, ROWS_TOP_DOWN, 0},
};

struct SaveRun {
    int32_t result = 0;
    std::vector<CallRecord> calls;
    Bytes file;
    int releases = 0;
    bool releaseMatched = false;
    int64_t callsAtRelease = -1;
    std::vector<int64_t> fetchCallCounts;  // core calls made before each FetchRow
};

SaveRun runSave(const SaveCase& c, int64_t failCall) {
    RecordingCore& core = RecordingCore::instance();
    core.reset();
    core.failCall(failCall);
    SaveHost host("sweep.ras");
    host.describe(c.depth, c.width, c.height, c.colours, c.formatCode);
    // Lines padded to four bytes, longer than the rows the file holds.
    const int32_t rowBytes = c.depth == 24 ? 3 * c.width : c.width;
    for (BitmapDesc* bitmap : {&host.source, &host.prepared}) {
        bitmap->bytesPerLine = (rowBytes + 3) / 4 * 4;
        bitmap->rowOrder = c.rowOrder;
    }
    for (int i = 0; i < 256; ++i)
        host.palette.entries[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0};
    for (size_t r = 0; r < host.rows.size(); ++r) {
        host.rows[r].resize(static_cast<size_t>(host.source.bytesPerLine));
        for (size_t i = 0; i < host.rows[r].size(); ++i)
            host.rows[r][i] = static_cast<uint8_t>(static_cast<int>(r) * 31 + static_cast<int>(i / 3));
    }
    SaveRun run;
    run.result = host.save();
    run.calls = core.calls();
    run.file = core.fileBytes("sweep.ras");
    run.releases = host.releaseCalls;
    run.releaseMatched = host.releaseMatched;
    for (const HostEvent& event : host.events) {
        const auto before = static_cast<int64_t>(event.coreCallsBefore);
        if (event.text == "ReleaseBitmap") run.callsAtRelease = before;
        if (event.text.rfind("FetchRow", 0) == 0) run.fetchCallCounts.push_back(before);
    }
    return run;
}

int32_t expectedSaveResult(const CallRecord& call) {
    switch (call.service) {
    case Service::Open: return ERR_CREATE;
    case Service::Alloc: return ERR_NO_MEMORY;
    case Service::Write: return call.count > 0 ? ERR_WRITE : RESULT_OK;  // nothing to cut short in 0 bytes
    default: return RESULT_OK;
    }
}

TEST(FaultSweep, EveryFailingCallOfASaveIsReportedAndEndsWithOneRelease) {
    for (const SaveCase& c : kSaveCases) {
        SCOPED_TRACE(c.name);
        const SaveRun clean = runSave(c, -1);
        ASSERT_EQ(clean.result, RESULT_OK);
        int injected = 0;
        for (size_t index = 0; index <= clean.calls.size(); ++index) {
            SCOPED_TRACE("failing call " + std::to_string(index) + " of " + std::to_string(clean.calls.size()));
            const SaveRun run = runSave(c, static_cast<int64_t>(index));
            const RecordingCore& core = RecordingCore::instance();
            EXPECT_EQ(core.liveBlocks(), 0u);
            EXPECT_EQ(core.openHandles(), 0u);
            EXPECT_EQ(core.badReleases(), 0);
            EXPECT_EQ(run.releases, 1);
            EXPECT_TRUE(run.releaseMatched);
            EXPECT_EQ(run.callsAtRelease, static_cast<int64_t>(run.calls.size())) << "ReleaseBitmap comes last";
            const bool opened = !run.calls.empty() && run.calls[0].service == Service::Open && run.calls[0].result != -1;
            EXPECT_EQ(count(run.calls, Service::Close), opened ? 1u : 0u);
            const bool failed = index < run.calls.size() && run.calls[index].injected;
            injected += failed ? 1 : 0;
            const int32_t expected = failed ? expectedSaveResult(clean.calls[index]) : RESULT_OK;
            EXPECT_EQ(run.result, expected);
            if (expected == RESULT_OK) {
                EXPECT_EQ(run.file, clean.file);
            } else if (expected == ERR_WRITE) {
                // A failed write ends the save at once: no row is fetched after it.
                for (int64_t calls : run.fetchCallCounts) EXPECT_LE(calls, static_cast<int64_t>(index));
            }
        }
        EXPECT_GT(injected, 2) << "the sweep reached the calls that can fail";
    }
}

}  // namespace
