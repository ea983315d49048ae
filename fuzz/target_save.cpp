// Save of a host bitmap described by the input.
//
// The first twenty bytes of an input are options, the rest is pixel and
// palette data (cycled as far as needed):
//   0      requested depth, valid or not        1      format code
//   2      source row order                     3      source height
//   4-5    prepared width                       6      prepared height
//   7-8    colours used (signed)                9-10   source bytes per line (signed)
//   11-12  prepared bytes per line (signed)     13     PrepareBitmap's result and what it hands out
//   14     FetchRow stop                        15     core call to fail, plus one (0: none)
//   16-19  the request's save flags
// Each input is saved twice, with new blocks filled 0xAA and then 0x55: the
// files must be identical.  A completed save is loaded back and must give
// the rows FetchRow supplied, with the palette written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "host_string.h"
#include "ras_internal.h"
#include "recording_core.h"

using fuzzcheck::require;

namespace {

// The recording core keys its files by the name narrowed to char.
constexpr const char* kFileName = "output.ras";
const HostChar* const kFileNameHost = HOST_TEXT("output.ras");
// readOptions reads up to offset 19, so this must grow with any new option. fuzzSave pads a
// shorter input with zeros, and a zero option byte picks the first entry of its table.
constexpr size_t kOptionBytes = 20;
constexpr uint64_t kAllocationLimit = uint64_t{4} << 20;
// Rows times row bytes stay below this, so one input takes milliseconds.
constexpr uint64_t kImageBudget = uint64_t{512} << 10;

// The moduli in readOptions repeat the lengths of these tables as literals: a table that changes
// length needs its modulus changed too. The last three depths here are ones the saver must refuse
// before it calls PrepareBitmap.
constexpr int32_t kDepths[] = {1, 4, 8, 24, 32, 16, 0, 2};
constexpr int32_t kFormats[] = {FORMAT_RAS, FORMAT_RAS_RLE, 0, FORMAT_RAS_RLE + 1};
constexpr int32_t kRowOrders[] = {ROWS_TOP_DOWN, ROWS_BOTTOM_UP, 0, 7};
// A result below 1 is a failure that fltSave may hand back as its own result; 1, 2 and 100 let the
// save go on.
constexpr int32_t kPrepareResults[] = {1, 2, 0, -1, ERR_WRITE, 100, INT32_MIN, 1};
constexpr int32_t kStopValues[] = {0, 2, -1, ERR_WRITE};
// Reached only by the width words 0xFFF8 to 0xFFFF, in this order: 0xFFF9 gives 65536. They sit
// around the 16-bit limit that save() applies when it decides whether a width is storable.
constexpr int32_t kWideWidths[] = {65535, 65536, -1, INT32_MAX, INT32_MIN, 0, 65534, 32768};

// Decoded once per input and passed unchanged to both saves, so the two runs differ in nothing but
// the block fill.
struct SaveOptions {
    int32_t depth;
    int32_t format;
    int32_t rowOrder;
    int32_t sourceHeight;
    int32_t width;
    int32_t preparedHeight;
    int32_t colours;
    int32_t sourceBytesPerLine;
    int32_t preparedBytesPerLine;
    int32_t prepareResult;
    bool noBitmap, noRowBuffer, noPalette, changeFlags;
    // Counted in calls to FetchRow, not in bitmap rows. The default of -1 matches no call, since
    // the first one compares as 0.
    int32_t stopRow = -1;
    int32_t stopValue = 0;
    int64_t failCall;
    uint32_t saveFlags;
};

// Low byte first, then reinterpreted as signed: the bytes FF FF give -1, and 00 80 give -32768.
int16_t signed16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Bytes up to 249 are the height itself. The remaining values are for heights without rows: 250
// gives -1, 251 gives INT32_MIN and 252 to 255 give 0.
int32_t sourceHeightOf(uint8_t b) {
    if (b < 250) return b;
    if (b == 250) return -1;
    if (b == 251) return INT32_MIN;
    return 0;
}

// Remainders 0 and 7 keep the source height, the case in which a completed save can be loaded
// back. The others make the two heights disagree or put the prepared one at or beyond the 16-bit
// limit.
int32_t preparedHeightOf(uint8_t b, int32_t sourceHeight) {
    switch (b % 8) {
    case 1: return sourceHeight == INT32_MAX ? sourceHeight : sourceHeight + 1;
    // The maximum is taken before the subtraction, so INT32_MIN cannot overflow: any source height
    // of 1 or less gives 0.
    case 2: return std::max(sourceHeight, 1) - 1;
    case 3: return 0;
    case 4: return 65535;
    case 5: return 65536;
    case 6: return -1;
    default: return sourceHeight;
    }
}

SaveOptions readOptions(const uint8_t* o) {
    SaveOptions s{};
    s.depth = kDepths[o[0] % 8];
    s.format = kFormats[o[1] % 4];
    s.rowOrder = kRowOrders[o[2] % 4];
    s.sourceHeight = sourceHeightOf(o[3]);
    const int w = o[4] | (o[5] << 8);
    // Ordinary widths are folded below 4096 to keep rows short: 5000 becomes 904. Only the top
    // eight words go to the table.
    s.width = w >= 0xFFF8 ? kWideWidths[w - 0xFFF8] : w % 4096;
    s.preparedHeight = preparedHeightOf(o[6], s.sourceHeight);
    s.colours = signed16(o + 7);
    s.sourceBytesPerLine = signed16(o + 9);
    s.preparedBytesPerLine = signed16(o + 11);
    s.prepareResult = kPrepareResults[o[13] % 8];
    // Withholding an output takes its own bit and 0x80 together, so most inputs hand out
    // everything. The low three bits still choose the result: 0x88 returns 1 but leaves the bitmap
    // pointer unset.
    s.noBitmap = (o[13] & 0x08) != 0 && (o[13] & 0x80) != 0;
    s.noRowBuffer = (o[13] & 0x10) != 0 && (o[13] & 0x80) != 0;
    s.noPalette = (o[13] & 0x20) != 0 && (o[13] & 0x80) != 0;
    s.changeFlags = (o[13] & 0x40) != 0;
    if (o[14] != 0) {
        // One byte holds both the call and the value, after taking off the one that marks a stop.
        // For 70, 69 % 32 is 5 and 69 / 32 is 2, so the sixth fetch returns kStopValues[2], which
        // is -1.
        s.stopRow = (o[14] - 1) % 32;
        s.stopValue = kStopValues[((o[14] - 1) / 32) % 4];
    }
    s.failCall = int64_t{o[15]} - 1;
    std::memcpy(&s.saveFlags, o + 16, sizeof s.saveFlags);
    return s;
}

// The state of one save, shared by the three callbacks. The saver holds pointers to source,
// prepared, the row buffer and the palette, so neither the Host nor its buffers may move while
// fltSave runs.
struct Host {
    const SaveOptions* options;
    const uint8_t* data;
    size_t dataSize;
    BitmapDesc source;
    BitmapDesc prepared;
    std::vector<uint8_t> rowBuffer;
    std::unique_ptr<PaletteBlock> palette;
    int32_t rowsToFetch;
    int32_t stride;      // bytes the saver stores per row, when the width is storable
    int32_t fetchBytes;  // bytes FetchRow writes: a row of the prepared bitmap
    // What happened.
    int prepares = 0;
    int releases = 0;
    int fetches = 0;
    // Stays -1 until ReleaseBitmap has been called.
    int64_t callsAtRelease = -1;
    // The flags as PrepareBitmap left them; the request must hold this value once fltSave has
    // returned.
    uint32_t flagsLeft = 0;
    BitmapDesc** preparedAddress = nullptr;
    uint32_t* flagsAddress = nullptr;
    uint8_t** rowBufferAddress = nullptr;
    PaletteBlock** paletteAddress = nullptr;
    bool releasedWithOthers = false;
    SaveRequest* request = nullptr;
    std::vector<std::vector<uint8_t>> stored;  // each row as the saver must store it
};

Host* hostOf(int64_t userValue) { return reinterpret_cast<Host*>(userValue); }

// The data from index on, cycled, in whole pieces.
void fillFromData(const Host& host, uint64_t index, uint8_t* out, size_t count) {
    // Input without pixel data gives zeros; this also keeps the modulo below from dividing by
    // zero.
    if (host.dataSize == 0) {
        std::memset(out, 0, count);
        return;
    }
    // With 5 bytes of data, index 7 and count 6, copying starts at offset 2: three bytes up to the
    // end, then three from the start.
    size_t from = static_cast<size_t>(index % host.dataSize);
    while (count > 0) {
        const size_t piece = std::min(count, host.dataSize - from);
        std::memcpy(out, host.data + from, piece);
        out += piece;
        count -= piece;
        from = 0;
    }
}

// Checks the arguments, then remembers the addresses of the saver's variables so that release()
// can tell whether it is given the same ones. Outputs are handed out even when the result is a
// failure, and a withheld one is left as the saver initialised it.
int32_t prepare(BitmapDesc* source, BitmapDesc** prepared, int32_t bitsPerPixel, uint32_t* flags,
                uint8_t** rowBuffer, int32_t one, int64_t userValue1, int64_t userValue2,
                PaletteBlock** palette) {
    Host& host = *hostOf(userValue1);
    require(userValue2 == ~userValue1, "PrepareBitmap user value 2");
    require(source == &host.source, "PrepareBitmap source");
    require(bitsPerPixel == host.options->depth && one == 1, "PrepareBitmap arguments");
    // Must come before the flags are changed below, as it tests what the saver passed in.
    require(bitsPerPixel <= 8 || (*flags & SAVE_FLAG_DEEP) != 0, "deep flag not set above 8 bits");
    ++host.prepares;
    host.preparedAddress = prepared;
    host.flagsAddress = flags;
    host.rowBufferAddress = rowBuffer;
    host.paletteAddress = palette;
    if (!host.options->noBitmap) *prepared = &host.prepared;
    if (!host.options->noRowBuffer) *rowBuffer = host.rowBuffer.data();
    if (!host.options->noPalette) *palette = host.palette.get();
    if (host.options->changeFlags) *flags ^= 0x5A5A0000u;
    host.flagsLeft = *flags;
    return host.options->prepareResult;
}

// ReleaseBitmap carries no user value: the one host of the current input.
Host* activeHost = nullptr;

// Only records what it sees; save() judges it after fltSave has returned.
int32_t release(BitmapDesc* source, BitmapDesc** prepared, uint32_t* flags, uint8_t** rowBuffer,
                PaletteBlock** palette) {
    Host& host = *activeHost;
    ++host.releases;
    // Compared with the count at the end of fltSave: if they are equal, the saver made no core
    // call after releasing the bitmap.
    host.callsAtRelease = testcore::RecordingCore::instance().callCount();
    if (source != &host.source || prepared != host.preparedAddress || flags != host.flagsAddress ||
        rowBuffer != host.rowBufferAddress || palette != host.paletteAddress) {
        host.releasedWithOthers = true;
    }
    return -99;  // ignored by the saver
}

// Supplies one row and keeps a copy of it. The copies are in the order of the calls, so for a
// bottom-up source the first one is the highest row index.
int32_t fetch(BitmapDesc* source, BitmapDesc* prepared, uint8_t* buffer, int32_t rowIndex,
              int32_t rowCount, uint32_t flags, int64_t userValue1, int64_t userValue2,
              PaletteBlock* palette) {
    Host& host = *hostOf(userValue1);
    require(userValue2 == ~userValue1, "FetchRow user value 2");
    require(source == &host.source && prepared == &host.prepared, "FetchRow bitmaps");
    require(rowCount == 1, "FetchRow row count", rowCount);
    require(flags == host.request->saveFlags, "FetchRow flags");
    require(palette == (host.options->noPalette ? nullptr : host.palette.get()), "FetchRow palette");
    const bool bottomUp = host.options->rowOrder == ROWS_BOTTOM_UP;
    // fetches still counts only the earlier calls here. With five rows, a bottom-up source must be
    // asked for 4, 3, 2, 1, 0; every other row order, the invalid ones included, counts up from 0.
    const int32_t expected = bottomUp ? host.rowsToFetch - 1 - host.fetches : host.fetches;
    require(rowIndex == expected, "FetchRow row index", rowIndex);
    const bool encoded = host.options->format == FORMAT_RAS_RLE;
    require(encoded || buffer == host.rowBuffer.data(), "uncompressed rows not fetched into the host buffer");
    ++host.fetches;
    // The start depends on the row index alone, so both saves of an input get the same pixels.
    // fetchBytes can exceed the stored stride when the prepared bitmap has longer lines.
    fillFromData(host, static_cast<uint64_t>(rowIndex) * 7919u, buffer, static_cast<size_t>(host.fetchBytes));
    // Every byte the saver will store, pad included, read here.
    host.stored.emplace_back(buffer, buffer + host.stride);
    // The stopping row has been filled and copied by now, and it counts as fetched.
    if (host.fetches - 1 == host.options->stopRow) return host.options->stopValue;
    return RESULT_OK;
}

// What outlives the Host: copies of the file and palette, and the row copies taken over from it.
struct Outcome {
    int32_t result = 0;
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> stored;
    std::vector<PaletteEntry> palette;
    int32_t rowsFetched = 0;
};

// Runs one complete save against a freshly reset core and checks the contract of the callbacks. It
// is called twice per input, with blockFill as the only difference, so a byte the saver stores
// without having set it shows up as a difference between the files.
Outcome save(const SaveOptions& options, const uint8_t* data, size_t dataSize, uint8_t blockFill) {
    testcore::RecordingCore& core = testcore::RecordingCore::instance();
    core.reset();
    core.setCallLog(false);
    core.setAllocationLimit(kAllocationLimit);
    core.setNewBlockFill(blockFill);
    core.failCall(options.failCall);

    Host host{};
    host.options = &options;
    host.data = data;
    host.dataSize = dataSize;
    // Must be set before fltSave, because release() dereferences it without a check.
    activeHost = &host;
    // Fields not assigned below hold a nonzero pattern rather than zeros. The fill has to precede
    // the assignments.
    std::memset(&host.source, 0x11, sizeof host.source);
    host.source.height = options.sourceHeight;
    host.source.rowOrder = options.rowOrder;
    host.source.bytesPerLine = options.sourceBytesPerLine;
    std::memset(&host.prepared, 0x22, sizeof host.prepared);
    host.prepared.width = options.width;
    host.prepared.height = options.preparedHeight;
    host.prepared.coloursUsed = options.colours;
    host.prepared.bytesPerLine = options.preparedBytesPerLine;
    host.palette = std::make_unique<PaletteBlock>();
    fillFromData(host, 0, reinterpret_cast<uint8_t*>(host.palette.get()), sizeof(PaletteBlock));

    int32_t rowSize = 0;
    // Whether a file could describe this row at all. If not, stride and fetchBytes are 0, and the
    // callbacks write and keep no bytes.
    const bool storable = ras::unpaddedRowSize(options.depth, options.width, &rowSize) &&
                          options.width >= 0 && options.width <= 0xFFFF;
    host.stride = storable ? ras::evenStride(rowSize) : 0;
    // A negative line length counts as 0. With a rowSize of 3, a stride of 4 and 10 prepared bytes
    // per line, FetchRow writes 10 bytes and the row buffer holds 10.
    host.fetchBytes = storable ? std::max(rowSize, std::max(options.preparedBytesPerLine, 0)) : 0;
    const int32_t rowBytes = std::max({host.stride, host.fetchBytes, 1});
    host.rowsToFetch = std::max(options.sourceHeight, 0);
    // With 16384 bytes per row, 249 rows exceed the budget of 524288 bytes and are cut to 32. The
    // source height is lowered as well, so the saver asks for just that many. rowBytes is at least
    // 1, so the division is defined.
    if (static_cast<uint64_t>(host.rowsToFetch) * static_cast<uint64_t>(rowBytes) > kImageBudget) {
        host.rowsToFetch = static_cast<int32_t>(kImageBudget / static_cast<uint64_t>(rowBytes));
        host.source.height = host.rowsToFetch;
    }
    // The host row buffer holds a row of either size, and its pad bytes are
    // the host's own: the saver may store them.
    host.rowBuffer.assign(static_cast<size_t>(rowBytes), 0x33);

    SaveRequest request{};
    host.request = &request;
    request.fileName = kFileNameHost;
    request.sourceBitmap = &host.source;
    request.bitsPerPixel = options.depth;
    request.formatCode = options.format;
    request.saveFlags = options.saveFlags;
    request.userValue1 = reinterpret_cast<int64_t>(&host);
    // The complement lets the callbacks notice user values that are swapped or altered.
    request.userValue2 = ~request.userValue1;
    request.prepare = prepare;
    request.release = release;
    request.fetch = fetch;

    Outcome outcome;
    outcome.result = fltSave(&request);
    // Taken straight after fltSave, before this function uses the core again.
    const int64_t callsAtEnd = core.callCount();
    const bool validDepth = options.depth == 1 || options.depth == 4 || options.depth == 8 ||
                            options.depth == 24 || options.depth == 32;
    // PrepareBitmap's result is accepted only when it is below 1; a positive one means success and
    // must not come back as the result of the save.
    fuzzcheck::requireOneOf(outcome.result,
                            {RESULT_OK, ERR_NULL_REQUEST, ERR_DEPTH, ERR_CREATE, ERR_NO_MEMORY, ERR_WRITE,
                             ERR_FORMAT, options.prepareResult < 1 ? options.prepareResult : RESULT_OK,
                             options.stopValue},
                            "save result");
    if (!validDepth) {
        require(outcome.result == ERR_DEPTH && host.prepares == 0, "invalid depth not refused first");
        require(request.saveFlags == options.saveFlags, "refused save changed the flags");
    } else {
        // These hold however the save ends: even a failing PrepareBitmap is followed by exactly
        // one ReleaseBitmap.
        require(host.prepares == 1, "PrepareBitmap calls", host.prepares);
        require(host.releases == 1, "ReleaseBitmap calls", host.releases);
        require(!host.releasedWithOthers, "ReleaseBitmap given other addresses");
        require(host.callsAtRelease == callsAtEnd, "core called after ReleaseBitmap");
        require(request.saveFlags == host.flagsLeft, "save flags not stored back");
    }
    require(host.fetches <= host.rowsToFetch, "more rows fetched than the source has", host.fetches);
    if (outcome.result == RESULT_OK) {
        require(host.fetches == host.rowsToFetch, "rows fetched by a completed save", host.fetches);
    }
    fuzzcheck::requireCleanCore();
    outcome.file = core.fileBytes(kFileName);
    outcome.stored = std::move(host.stored);
    outcome.palette.assign(host.palette->entries, host.palette->entries + 256);
    // The rows left after the budget cut, not the calls made. The two are equal only for a
    // completed save.
    outcome.rowsFetched = host.rowsToFetch;
    // host goes out of scope on return, so the pointer must not outlast it.
    activeHost = nullptr;
    return outcome;
}

struct Loaded {
    int32_t rows = 0;
    std::vector<std::vector<uint8_t>>* expected;
    int32_t stride;
    int32_t mismatches = 0;
};

// Row n of the load is compared with the nth row fetched. loadBack runs only when the height
// equals the number of rows kept, which keeps the index in range. Mismatches are counted and the
// load goes on, so one run reports them all.
int32_t compareRow(FileInfo*, BitmapDesc*, uint8_t* row, int32_t, int32_t rowIndex, int32_t,
                   int64_t userValue) {
    auto* loaded = reinterpret_cast<Loaded*>(userValue);
    const std::vector<uint8_t>& want = (*loaded->expected)[static_cast<size_t>(rowIndex)];
    if (!std::equal(row, row + loaded->stride, want.begin())) ++loaded->mismatches;
    ++loaded->rows;
    return RESULT_OK;
}

// Loads what a completed save wrote and compares it with what was fetched.
void loadBack(const SaveOptions& options, Outcome& saved) {
    testcore::RecordingCore& core = testcore::RecordingCore::instance();
    // The reset comes first so that a failure set up for the save cannot reach the load. The file
    // survives it, as saved holds its own copy.
    core.reset();
    core.setCallLog(false);
    core.addFile(kFileName, saved.file);
    const int64_t handle = coreOpen(kFileNameHost, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    FileInfo info{};
    InfoRequest probe{};
    probe.fileHandle = handle;
    probe.fileInfo = &info;
    require(fltInfo(&probe) == RESULT_OK, "saved file does not probe");
    coreClose(handle);
    require(info.width == options.width && info.height == options.preparedHeight &&
                info.bitsPerPixel == options.depth,
            "saved file probes as another size");
    // A completed save under any code but FORMAT_RAS_RLE is expected to be the plain variant.
    require(info.formatCode == (options.format == FORMAT_RAS_RLE ? FORMAT_RAS_RLE : FORMAT_RAS),
            "saved file probes as another variant", info.formatCode);

    int32_t rowSize = 0;
    ras::unpaddedRowSize(options.depth, options.width, &rowSize);
    BitmapDesc bitmap{};
    bitmap.height = info.height;
    bitmap.bitsPerPixel = options.depth;
    Loaded loaded{0, &saved.stored, ras::evenStride(rowSize)};
    LoadRequest load{};
    load.fileName = kFileNameHost;
    load.bitmap = &bitmap;
    load.rowSink = compareRow;
    load.userValue = reinterpret_cast<int64_t>(&loaded);
    load.readBufferSize = 4096;
    load.fileInfo = &info;
    require(fltLoad(&load) == RESULT_OK, "saved file does not load");
    require(loaded.rows == info.height, "rows loaded back", loaded.rows);
    require(loaded.mismatches == 0, "rows loaded back differ", loaded.mismatches);
    // Only depths up to 8 have a palette to compare. The signed count is limited to the table: -5
    // becomes 0 and skips the check, 300 becomes 256.
    const int32_t colours = options.depth <= 8 ? std::clamp(options.colours, 0, 256) : 0;
    if (colours > 0) {
        require(bitmap.coloursUsed == colours, "palette size loaded back", bitmap.coloursUsed);
        for (int32_t i = 0; i < colours; ++i) {
            const PaletteEntry& got = bitmap.palette[i];
            const PaletteEntry& want = saved.palette[static_cast<size_t>(i)];
            require(got.red == want.red && got.green == want.green && got.blue == want.blue,
                    "palette entry loaded back", i);
        }
    }
    fuzzcheck::requireCleanCore();
}

}  // namespace

void fuzzSave(const uint8_t* data, size_t size) {
    uint8_t optionBytes[kOptionBytes] = {};
    std::memcpy(optionBytes, data, std::min(size, kOptionBytes));
    const SaveOptions options = readOptions(optionBytes);
    // No data beyond the options gives a null pointer with length 0, which fillFromData turns into
    // zeros.
    const uint8_t* pixels = size > kOptionBytes ? data + kOptionBytes : nullptr;
    const size_t pixelBytes = size > kOptionBytes ? size - kOptionBytes : 0;
    Outcome first = save(options, pixels, pixelBytes, 0xAA);
    const Outcome second = save(options, pixels, pixelBytes, 0x55);
    // Compared before the files, and for failed saves too: an error must not depend on what new
    // memory holds.
    require(first.result == second.result, "result depends on heap contents");
    require(first.file == second.file, "file depends on heap contents");
    // The header carries the prepared height, while the rows come from the source. With a source
    // height of 10 and a prepared height of 11 the file has fewer rows than it declares, so it is
    // not loaded back. A budget cut normally has the same effect.
    if (first.result == RESULT_OK && options.preparedHeight == first.rowsFetched) {
        loadBack(options, first);
    }
    // The core is shared by all inputs, so none of this one's files or settings may remain.
    testcore::RecordingCore::instance().reset();
}
