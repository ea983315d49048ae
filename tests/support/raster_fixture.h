// Host doubles for loads and saves that record their callbacks among the
// recording core's calls, and small helpers for the bytes tests compare.
//
// A transcript puts both in one list of lines, in the order they happened,
// so a test can state a whole call sequence and gtest shows the first line
// that differs:
//   open(a.ras, 0x0, 0x100) -> ok     read(@32, 4) -> 4     seek(22, start) -> 22
//   alloc#2(3 x 4)   alloc#2(3 x 4) -> null   free#2   fill(#2+1, 0x42, 5)
//   copy(#3+4, 4)    write(@0, 46) -> 46      setPalette(2)   close
//   RowSink(row 0, flags 7: 41 42 43)   PrepareBitmap(bpp 8, flags 0x0)
//   FetchRow(row 1 into host row)       FetchRow(row 1 into #4)   ReleaseBitmap
// Blocks are numbered by their coreAlloc call, from 1, refused ones included.
#ifndef TESTS_RASTER_FIXTURE_H
#define TESTS_RASTER_FIXTURE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_string.h"
#include "ras_contract.h"
#include "raster_file.h"
#include "recording_core.h"

namespace rasfixture {

using Bytes = std::vector<uint8_t>;

uint32_t bigEndian32(const Bytes& bytes, size_t offset);
// first, first + 1, ... wrapping at 256: every position tells where it came from.
Bytes countingBytes(size_t count, uint8_t first = 1);
Bytes concat(const Bytes& a, const Bytes& b);
std::string hexBytes(const uint8_t* data, size_t count);

// A host callback and how many core calls had been made before it.
struct HostEvent {
    size_t coreCallsBefore;
    std::string text;
};

std::vector<std::string> transcript(const std::vector<testcore::CallRecord>& calls,
                                    const std::vector<HostEvent>& events);
std::vector<std::string> lastLines(const std::vector<std::string>& lines, size_t count);
// The position among all recorded calls of the occurrence-th (from 0) call of a service.
int64_t callIndex(const std::vector<testcore::CallRecord>& calls, testcore::Service service,
                  int occurrence);
// Ordinal (from 1) of the coreAlloc call that granted block, 0 if none did.
int blockNumber(const std::vector<testcore::CallRecord>& calls, const void* block);

// Every coreAlloc and coreFree named the filter's source file and a line.
bool allocationsNameTheirSource(const std::vector<testcore::CallRecord>& calls);

struct DeliveredRow {
    int32_t index;
    int32_t flags;
    Bytes bytes;
};

// The host side of one fltLoad.  The bitmap and the FileInfo start out filled
// with a canary byte, so that whatever the loader writes shows.
class LoadHost {
public:
    explicit LoadHost(const std::string& fileName);
    LoadHost(const LoadHost&) = delete;
    LoadHost& operator=(const LoadHost&) = delete;

    // FileInfo as the probe fills it, and a bitmap of the same height and depth.
    void describe(int32_t width, int32_t height, int32_t depth, int32_t formatCode);
    int32_t load();
    std::vector<int32_t> flags() const;
    std::vector<std::string> transcript() const;

    BitmapDesc bitmap;
    FileInfo info;
    LoadRequest request;
    // RowSink answers stopValue at row stopRow and 1 otherwise.
    int32_t stopRow = -1;
    int32_t stopValue = RESULT_OK;
    // Called by RowSink after it has recorded a row, before it answers.
    std::function<void(int32_t rowIndex)> onRow;

    std::vector<DeliveredRow> rows;
    std::vector<HostEvent> events;
    // Every RowSink call carried the request's FileInfo, bitmap and user value,
    // a row count of 1 and the same row buffer.
    bool argumentsMatched = true;

private:
    HostString name_;
    const uint8_t* firstRowBuffer_ = nullptr;
    static int32_t sink(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags,
                        int32_t rowIndex, int32_t rowCount, int64_t userValue);
};

struct FetchCall {
    int32_t index;
    uint32_t flags;
    bool hostBuffer;
};

// The host side of one fltSave: a source bitmap, the prepared bitmap with its
// row buffer and palette that PrepareBitmap hands out, and FetchRow writing
// rows[index] (as many bytes as it holds) into the buffer it is given.
class SaveHost {
public:
    explicit SaveHost(const std::string& fileName);
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // Source and prepared bitmap alike: top-down, bytes per line the even
    // stride, and colours with distinct entries (for depths up to 8).
    void describe(int32_t depth, int32_t width, int32_t height, int32_t colours, int32_t formatCode);
    int32_t save();
    Bytes file() const;
    std::vector<int32_t> fetchedRows() const;
    std::vector<std::string> transcript() const;

    BitmapDesc source;
    BitmapDesc prepared;
    PaletteBlock palette;
    Bytes hostRow;
    SaveRequest request;
    std::vector<Bytes> rows;

    int32_t prepareResult = RESULT_OK;
    int32_t releaseResult = RESULT_OK;
    // When set, PrepareBitmap leaves this value in its flags argument.
    bool prepareSetsFlags = false;
    uint32_t flagsFromPrepare = 0;
    // When set, PrepareBitmap hands out null in place of these.
    bool handsOutNoBitmap = false;
    bool handsOutNoRowBuffer = false;
    bool handsOutNoPalette = false;
    // FetchRow answers stopValue on its stopFetch-th call (from 0), 1 otherwise.
    int32_t stopFetch = -1;
    int32_t stopValue = RESULT_OK;
    // FetchRow writes this many bytes of a row at most (-1: the whole row given).
    int32_t fetchWrites = -1;
    // Called by FetchRow with its call number (from 0) after it filled the buffer.
    std::function<void(size_t call)> onFetch;

    std::vector<HostEvent> events;
    std::vector<FetchCall> fetches;
    uint32_t flagsSeenByPrepare = 0;
    int prepareCalls = 0;
    int releaseCalls = 0;
    // ReleaseBitmap got the source and the very addresses PrepareBitmap got,
    // still holding what PrepareBitmap stored; FetchRow got the user values,
    // the prepared bitmap, the palette and a row count of 1.
    bool releaseMatched = true;
    bool fetchArgumentsMatched = true;

private:
    HostString name_;
    std::string plainName_;
    BitmapDesc** preparedSlot_ = nullptr;
    uint32_t* flagsSlot_ = nullptr;
    uint8_t** rowSlot_ = nullptr;
    PaletteBlock** paletteSlot_ = nullptr;
    BitmapDesc* handedBitmap_ = nullptr;
    uint8_t* handedRow_ = nullptr;
    PaletteBlock* handedPalette_ = nullptr;
    static int32_t prepare(BitmapDesc* source, BitmapDesc** prepared, int32_t bitsPerPixel,
                           uint32_t* flags, uint8_t** rowBuffer, int32_t one, int64_t userValue1,
                           int64_t userValue2, PaletteBlock** palette);
    static int32_t fetch(BitmapDesc* source, BitmapDesc* prepared, uint8_t* buffer, int32_t rowIndex,
                         int32_t rowCount, uint32_t flags, int64_t userValue1, int64_t userValue2,
                         PaletteBlock* palette);
    static int32_t release(BitmapDesc* source, BitmapDesc** prepared, uint32_t* flags,
                           uint8_t** rowBuffer, PaletteBlock** palette);
};

// The bytes of one row at a depth, unpadded and even (the stride).
int32_t unpaddedBytes(int32_t depth, int32_t width);
int32_t strideBytes(int32_t depth, int32_t width);

inline constexpr uint8_t kCanary = 0x5C;
inline constexpr int64_t kUserValue = 0x0123456789ABCDEF;
inline constexpr int64_t kUserValue2 = -0x0FEDCBA987654321;

}  // namespace rasfixture

#endif  // TESTS_RASTER_FIXTURE_H
