// Probe and load of arbitrary file bytes.
//
// The last eight bytes of an input are options, the rest is the file:
//   0-1  read buffer size - 1 (little-endian): 1 to 64 KiB
//   2    bitmap height against the file's: equal, smaller, larger, 0, negative
//   3    bitmap depth, valid or not
//   4    FileInfo height: as probed, or moved by a signed amount (127: INT32_MAX);
//        when the probe refuses the file, the FileInfo a host may still hold
//        from an earlier probe (a file can change between probe and load)
//   5    RowSink stop: never, or at one of the first rows with one of four values
//   6-7  core call to fail, plus one (0: none), in the low 15 bits; the top
//        bit makes the file's end report 0x7FFFFFFF
// Each input is loaded twice, with new blocks filled 0xAA and then 0x55: the
// rows, the result and the bitmap must not differ, or heap bytes reached the host.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "host_string.h"
#include "ras_internal.h"
#include "recording_core.h"

using fuzzcheck::require;

namespace {

// The recording core keys its files by the name narrowed to char.
constexpr const char* kFileName = "input.ras";
const HostChar* const kFileNameHost = HOST_TEXT("input.ras");
constexpr size_t kOptionBytes = 8;
// Large enough for every row buffer and for decode areas of a megabyte or so;
// larger areas are refused, which is a path worth reaching too.
constexpr uint64_t kAllocationLimit = uint64_t{4} << 20;
// A host that has seen enough: keeps huge FileInfo heights from taking
// seconds.  Every read buffer refill is a core call, so small buffers get a
// smaller budget.
constexpr int32_t kBudgetStop = 77;
constexpr int32_t kRowBudget = 70000;
uint64_t byteBudget(int32_t bufferSize) {
    return std::clamp<uint64_t>(uint64_t{256} * static_cast<uint64_t>(bufferSize), 4096, uint64_t{256} << 10);
}

constexpr int32_t kBitmapDepths[] = {1, 4, 8, 16, 24, 32, 0, 2, 7, 33};
constexpr int32_t kStopValues[] = {0, 2, -1, ERR_READ};

struct LoadOptions {
    int32_t bufferSize = 1;
    uint8_t heightMode = 0;
    int32_t bitmapDepth = 1;
    int8_t infoHeightMove = 0;
    int32_t stopRow = -1;
    int32_t stopValue = 0;
    int64_t failCall = -1;
    bool saturatedSize = false;
};

LoadOptions readOptions(const uint8_t* o) {
    LoadOptions options;
    options.bufferSize = (o[0] | (o[1] << 8)) + 1;
    options.heightMode = o[2];
    options.bitmapDepth = kBitmapDepths[o[3] % 10];
    options.infoHeightMove = static_cast<int8_t>(o[4]);
    if (o[5] != 0) {
        options.stopRow = (o[5] - 1) % 16;
        options.stopValue = kStopValues[((o[5] - 1) / 16) % 4];
    }
    const int call = (o[6] | (o[7] << 8)) & 0x7FFF;
    options.failCall = call - 1;
    options.saturatedSize = (o[7] & 0x80) != 0;
    return options;
}

// format code, width, height, depth.  A host may fill a FileInfo itself, so
// some carry widths no probe gives, whose row sizes wrap in 32 bits.
constexpr int32_t kStaleInfos[12][4] = {
    {FORMAT_RAS, 3, 2, 8},          {FORMAT_RAS_RLE, 3, 2, 8},      {FORMAT_RAS, 17, 3, 1},
    {FORMAT_RAS_RLE, 5, 4, 24},     {FORMAT_RAS, 65535, 65535, 32}, {FORMAT_RAS_RLE, 0, 0, 4},
    {FORMAT_RAS, 1, 1, 16},         {FORMAT_RAS + 1, 3, 2, 8},      {FORMAT_RAS, INT32_MAX, 2, 32},
    {FORMAT_RAS_RLE, 0x40000000, 3, 32}, {FORMAT_RAS, -5, 2, 24},   {FORMAT_RAS_RLE, INT32_MIN, 2, 8},
};

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t bitmapHeight(uint8_t mode, int32_t fileHeight) {
    const int32_t k = mode / 5;
    switch (mode % 5) {
    case 0: return fileHeight;
    case 1: return clampToInt32(int64_t{fileHeight} - 1 - k);
    case 2: return k == 50 ? INT32_MAX : clampToInt32(int64_t{fileHeight} + 1 + k);
    case 3: return 0;
    default: return k == 50 ? INT32_MIN : -1 - k;
    }
}

int32_t movedHeight(int32_t probed, int8_t move) {
    if (move == 127) return INT32_MAX;
    if (move == -128) return INT32_MIN;
    return clampToInt32(int64_t{probed} + move);
}

uint16_t field(const std::vector<uint8_t>& file, size_t offset) {
    return file.size() >= offset + 4 ? static_cast<uint16_t>((file[offset + 2] << 8) | file[offset + 3]) : 0;
}

// The stride the loader must choose for this file, so the sink can read every
// byte of each row.  With a fault injected the choice may differ (a failed
// seek is not examined), so only the unpadded bytes are read then.
int32_t expectedStride(const std::vector<uint8_t>& file, const FileInfo& info, bool faulted) {
    int32_t rowSize = 0;
    if (!ras::unpaddedRowSize(info.bitsPerPixel, info.width, &rowSize)) return 0;
    if (faulted) return rowSize;
    if (field(file, 20) == ras::kRasterByteRun) return ras::evenStride(rowSize);
    const int32_t mapLength = field(file, 28);
    const int64_t dataStart = 32 + (field(file, 24) == ras::kMapPlanes ? mapLength : 0);
    const auto unpadded = static_cast<int32_t>(static_cast<uint32_t>(int64_t{rowSize} * info.height));
    return static_cast<int64_t>(file.size()) == dataStart + unpadded ? rowSize : ras::evenStride(rowSize);
}

struct SinkState {
    FileInfo* info;
    BitmapDesc* bitmap;
    int32_t rowBytes;
    int32_t nextRow;
    uint64_t bytesSeen;
    int32_t stopRow;
    int32_t stopValue;
    uint64_t byteBudget;
    std::vector<uint64_t> rows;
};

int32_t sink(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
             int32_t rowCount, int64_t userValue) {
    auto* state = reinterpret_cast<SinkState*>(userValue);
    require(info == state->info && bitmap == state->bitmap, "RowSink given another record");
    require(rowIndex == state->nextRow, "rows out of order", rowIndex);
    require(rowCount == 1, "RowSink row count", rowCount);
    int32_t expected = ROW_FLAGS_BASE;
    if (rowIndex == 0) expected |= ROW_FLAG_FIRST;
    if (int64_t{rowIndex} == int64_t{bitmap->height} - 1) expected |= ROW_FLAG_LAST;
    require(flags == expected, "row flags", flags);
    state->rows.push_back(fuzzcheck::digest(0, row, static_cast<uint64_t>(state->rowBytes)));
    ++state->nextRow;
    state->bytesSeen += static_cast<uint64_t>(state->rowBytes);
    if (rowIndex == state->stopRow) return state->stopValue;
    if (state->nextRow >= kRowBudget || state->bytesSeen >= state->byteBudget) return kBudgetStop;
    return RESULT_OK;
}

struct Outcome {
    int32_t probe = 0;
    int32_t load = 0;
    std::vector<uint64_t> rows;
    std::vector<uint8_t> bitmap;
};

std::vector<uint8_t> bytesOf(const BitmapDesc& bitmap) {
    const auto* p = reinterpret_cast<const uint8_t*>(&bitmap);
    return std::vector<uint8_t>(p, p + sizeof bitmap);
}

Outcome run(const std::vector<uint8_t>& file, const LoadOptions& options, uint8_t blockFill) {
    testcore::RecordingCore& core = testcore::RecordingCore::instance();
    core.reset();
    core.setCallLog(false);
    core.setAllocationLimit(kAllocationLimit);
    core.setNewBlockFill(blockFill);
    core.addFile(kFileName, file);
    if (options.saturatedSize) core.reportSaturatedSize(kFileName);
    core.failCall(options.failCall);

    Outcome outcome;
    // The host opens the file for the probe, as a host does.
    const int64_t handle = coreOpen(kFileNameHost, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) {
        fuzzcheck::requireCleanCore();
        return outcome;
    }
    FileInfo info;
    std::memset(&info, 0x3C, sizeof info);
    const FileInfo before = info;
    InfoRequest probe{};
    probe.fileHandle = handle;
    probe.fileInfo = &info;
    outcome.probe = fltInfo(&probe);
    coreClose(handle);
    fuzzcheck::requireOneOf(outcome.probe, {RESULT_OK, ERR_READ, ERR_FORMAT}, "probe result");
    if (outcome.probe != RESULT_OK) {
        require(std::memcmp(&info, &before, sizeof info) == 0, "failed probe changed FileInfo");
        const int32_t* stale = kStaleInfos[static_cast<uint8_t>(options.infoHeightMove) % 12];
        info.formatCode = stale[0];
        info.width = stale[1];
        info.height = stale[2];
        info.bitsPerPixel = stale[3];
    } else {
        require(info.width >= 0 && info.width <= 0xFFFF && info.height >= 0 && info.height <= 0xFFFF &&
                    info.bitsPerPixel >= 0 && info.bitsPerPixel <= 0xFFFF,
                "probed size outside 16 bits");
        require(info.formatCode == FORMAT_RAS || info.formatCode == FORMAT_RAS_RLE, "probed format code",
                info.formatCode);
        info.height = movedHeight(info.height, options.infoHeightMove);
    }

    BitmapDesc bitmap;
    std::memset(&bitmap, 0x5C, sizeof bitmap);
    bitmap.height = bitmapHeight(options.heightMode, info.height);
    bitmap.bitsPerPixel = options.bitmapDepth;
    const std::vector<uint8_t> untouched = bytesOf(bitmap);
    const int32_t coloursBefore = bitmap.coloursUsed;

    SinkState state{&info, &bitmap, expectedStride(file, info, options.failCall >= 0), 0, 0,
                    options.stopRow, options.stopValue, byteBudget(options.bufferSize), {}};
    LoadRequest load{};
    load.fileName = kFileNameHost;
    load.bitmap = &bitmap;
    load.rowSink = sink;
    load.userValue = reinterpret_cast<int64_t>(&state);
    load.readBufferSize = options.bufferSize;
    load.fileInfo = &info;
    outcome.load = fltLoad(&load);

    fuzzcheck::requireOneOf(outcome.load,
                            {RESULT_OK, ERR_NULL_REQUEST, ERR_DEPTH, ERR_FORMAT, ERR_OPEN, ERR_READ,
                             ERR_NO_MEMORY, kBudgetStop, options.stopValue},
                            "load result");
    if (outcome.load == RESULT_OK) {
        require(state.nextRow == std::max(info.height, 0), "rows delivered", state.nextRow);
    }
    const bool fromSink = state.nextRow > 0;
    switch (outcome.load) {
    case ERR_NULL_REQUEST: case ERR_DEPTH: case ERR_FORMAT: case ERR_OPEN: case ERR_READ:
        // Refused before the bitmap is given its palette and orders (unless
        // the code is the RowSink's own value).
        require(fromSink || bytesOf(bitmap) == untouched, "bitmap changed by a refused load", outcome.load);
        break;
    default: break;
    }
    require(bitmap.coloursUsed == coloursBefore || (bitmap.coloursUsed > 0 && bitmap.coloursUsed <= 256),
            "colours used outside 1 to 256", bitmap.coloursUsed);
    fuzzcheck::requireCleanCore();
    outcome.rows = std::move(state.rows);
    outcome.bitmap = bytesOf(bitmap);
    return outcome;
}

}  // namespace

void fuzzLoad(const uint8_t* data, size_t size) {
    LoadOptions options;
    size_t fileSize = size;
    if (size >= kOptionBytes) {
        fileSize = size - kOptionBytes;
        options = readOptions(data + fileSize);
    }
    const std::vector<uint8_t> file(data, data + fileSize);
    const Outcome first = run(file, options, 0xAA);
    const Outcome second = run(file, options, 0x55);
    require(first.probe == second.probe && first.load == second.load, "result depends on heap contents");
    require(first.rows == second.rows, "rows depend on heap contents");
    require(first.bitmap == second.bitmap, "bitmap depends on heap contents");
    testcore::RecordingCore::instance().reset();
}
