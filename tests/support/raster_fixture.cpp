/*
 * Implements the host's side of a load or a save and turns what happened into lines a test can
 * compare. load() and save() park their object in a file-level pointer, run the filter, and the
 * static callbacks find the object through that pointer. Each callback checks its arguments, logs
 * a HostEvent stamped with the number of core calls made so far, and then gives the answer the
 * test configured. transcript() merges those events with the recording core's calls by that stamp.
 * The core is shared, so it must be reset before a run whose transcript is to stand alone.
 */
#include "raster_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rasfixture {

using testcore::CallRecord;
using testcore::RecordingCore;
using testcore::Service;

// at() makes a short buffer throw instead of being read past its end. The most significant byte
// comes first: 00 00 01 2C gives 1 << 8 | 0x2C, which is 300.
uint32_t bigEndian32(const Bytes& bytes, size_t offset) {
    return uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
           uint32_t{bytes.at(offset + 2)} << 8 | uint32_t{bytes.at(offset + 3)};
}

Bytes countingBytes(size_t count, uint8_t first) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::string hexBytes(const uint8_t* data, size_t count) {
    std::string out;
    char piece[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%02X", data[i]);
        if (i > 0) out += ' ';
        out += piece;
    }
    return out;
}

// Partial bytes round up: at depth 1 a width of 10 gives (10 + 7) / 8 = 2, at depth 4 a width of 5
// gives (5 + 1) / 2 = 3. A depth not listed gives 0, which makes SaveHost::describe() build empty
// rows.
int32_t unpaddedBytes(int32_t depth, int32_t width) {
    switch (depth) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    case 24: return 3 * width;
    case 32: return 4 * width;
    default: return 0;
    }
}

// Integer division rounds up to an even count: 3 bytes become 4 / 2 * 2 = 4, and 4 bytes stay 5 /
// 2 * 2 = 4.
int32_t strideBytes(int32_t depth, int32_t width) { return (unpaddedBytes(depth, width) + 1) / 2 * 2; }

// ---- Transcripts --------------------------------------------------------

namespace {

// A block as the transcript has met it so far. Freed blocks stay in the list with live cleared,
// because malloc may hand out the same address again under a new number.
struct KnownBlock {
    const uint8_t* start;
    uint64_t bytes;
    int number;
    bool live;
};

// Text is cut at 159 characters, so a long row in a RowSink line shows only its first bytes;
// DeliveredRow holds them all. The values go straight to snprintf, so each must have the exact
// type its conversion expects.
std::string format(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

const char* originName(int32_t origin) {
    switch (origin) {
    case CORE_SEEK_START: return "start";
    case CORE_SEEK_CURRENT: return "current";
    case CORE_SEEK_END: return "end";
    default: return "?";
    }
}

// Searches from the newest block back and skips freed ones, so a reused address gets its current
// number. Taking at least 1 byte as the length lets a block of zero bytes match its own start. A
// pointer into no live block gives #?.
std::string blockAt(const std::vector<KnownBlock>& blocks, const void* pointer, bool withOffset) {
    const auto* p = static_cast<const uint8_t*>(pointer);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (!it->live) continue;
        if (p >= it->start && p < it->start + std::max<uint64_t>(it->bytes, 1)) {
            if (!withOffset) return format("#%d", it->number);
            return format("#%d+%lld", it->number, static_cast<long long>(p - it->start));
        }
    }
    return "#?";
}

// Calls must be passed in the order they were made, since blocks and allocs carry the numbering
// and the live blocks from one line to the next.
std::string describeCall(const CallRecord& call, std::vector<KnownBlock>& blocks, int& allocs) {
    switch (call.service) {
    case Service::Open:
        return format("open(%s, 0x%X, 0x%X) -> %s", call.name.c_str(), static_cast<unsigned>(call.access),
                      static_cast<unsigned>(call.permission), call.result == -1 ? "-1" : "ok");
    case Service::Close: return "close";
    case Service::Read:
        return format("read(@%lld, %llu) -> %lld", static_cast<long long>(call.offset),
                      static_cast<unsigned long long>(call.count), static_cast<long long>(call.result));
    case Service::Write:
        return format("write(@%lld, %llu) -> %lld", static_cast<long long>(call.offset),
                      static_cast<unsigned long long>(call.count), static_cast<long long>(call.result));
    case Service::Seek:
        return format("seek(%lld, %s) -> %lld", static_cast<long long>(call.offset), originName(call.origin),
                      static_cast<long long>(call.result));
    case Service::Alloc: {
        const int number = ++allocs;
        // A refused allocation has used up its number but adds no block, so no later line can
        // refer to it.
        if (call.block != nullptr) {
            blocks.push_back(KnownBlock{static_cast<const uint8_t*>(call.block), call.count * call.size,
                                        number, true});
        }
        return format("alloc#%d(%llu x %llu)%s", number, static_cast<unsigned long long>(call.count),
                      static_cast<unsigned long long>(call.size), call.block == nullptr ? " -> null" : "");
    }
    case Service::Free: {
        // The name has to be taken while the block is still live; after the loop below, blockAt()
        // would skip it.
        const std::string name = "free" + blockAt(blocks, call.block, false);
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            if (it->live && it->start == call.block) {
                it->live = false;
                break;
            }
        }
        return name;
    }
    case Service::Copy:
        return format("copy(%s, %llu)", blockAt(blocks, call.block, true).c_str(),
                      static_cast<unsigned long long>(call.count));
    case Service::Fill:
        return format("fill(%s, 0x%02X, %llu)", blockAt(blocks, call.block, true).c_str(),
                      static_cast<unsigned>(call.value), static_cast<unsigned long long>(call.count));
    case Service::SetPalette: return format("setPalette(%llu)", static_cast<unsigned long long>(call.count));
    }
    return "?";
}

}  // namespace

// Events must be in the order they were logged, with coreCallsBefore never falling, because they
// are taken from the front only. An event stamped 2 is printed after calls 0 and 1 and before call
// 2.
std::vector<std::string> transcript(const std::vector<CallRecord>& calls, const std::vector<HostEvent>& events) {
    std::vector<std::string> lines;
    std::vector<KnownBlock> blocks;
    int allocs = 0;
    size_t event = 0;
    // Runs one round more than there are calls, so that events logged after the last call are
    // printed too.
    for (size_t i = 0; i <= calls.size(); ++i) {
        while (event < events.size() && events[event].coreCallsBefore == i) lines.push_back(events[event++].text);
        if (i < calls.size()) lines.push_back(describeCall(calls[i], blocks, allocs));
    }
    return lines;
}

std::vector<std::string> lastLines(const std::vector<std::string>& lines, size_t count) {
    // The comparison keeps the unsigned subtraction from wrapping: with a count of 3, five lines
    // start at 2 and two lines start at 0.
    const size_t from = lines.size() > count ? lines.size() - count : 0;
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

// Occurrence 1 of Read in the log Read, Seek, Read gives index 2. The result is -1 when there are
// too few such calls.
int64_t callIndex(const std::vector<CallRecord>& calls, Service service, int occurrence) {
    int seen = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].service != service) continue;
        if (seen++ == occurrence) return static_cast<int64_t>(i);
    }
    return -1;
}

int blockNumber(const std::vector<CallRecord>& calls, const void* block) {
    int number = 0;
    int found = 0;
    for (const CallRecord& call : calls) {
        if (call.service != Service::Alloc) continue;
        ++number;
        // The search goes on after a match, since an address can be granted, freed and granted
        // again; the latest grant wins.
        if (call.block == block) found = number;
    }
    return found;
}

// The file text must match exactly and the line must be positive. A log without allocations or
// releases passes.
bool allocationsNameTheirSource(const std::vector<CallRecord>& calls) {
    for (const CallRecord& call : calls) {
        if (call.service != Service::Alloc && call.service != Service::Free) continue;
        if (call.file != u"Common\\ras" || call.line <= 0) return false;
    }
    return true;
}

// ---- Load host ------------------------------------------------------------

namespace {
// The callbacks are static and their user value is a fixed number that is itself checked, so these
// pointers are how they reach their object. Only one load and one save can be under way at a time.
LoadHost* currentLoad = nullptr;
SaveHost* currentSave = nullptr;

size_t coreCallsSoFar() { return RecordingCore::instance().calls().size(); }
}  // namespace

// The canary goes in first, so a field that is not assigned afterwards still holds 0x5C bytes. The
// request points at this object's own name, bitmap and info, and so is valid only while the object
// lives.
LoadHost::LoadHost(const std::string& fileName) : name_(hostString(fileName)) {
    std::memset(&bitmap, kCanary, sizeof bitmap);
    std::memset(&info, kCanary, sizeof info);
    std::memset(&request, kCanary, sizeof request);
    request.fileName = name_.c_str();
    request.bitmap = &bitmap;
    request.rowSink = &LoadHost::sink;
    request.userValue = kUserValue;
    request.readBufferSize = 64;
    request.fileInfo = &info;
}

void LoadHost::describe(int32_t width, int32_t height, int32_t depth, int32_t formatCode) {
    info.formatCode = formatCode;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = depth;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = depth;
}

// Neither rows nor events are cleared here, so a second load() on the same object adds to them and
// is still held to the first run's row buffer address.
int32_t LoadHost::load() {
    currentLoad = this;
    const int32_t result = fltLoad(&request);
    currentLoad = nullptr;
    return result;
}

std::vector<int32_t> LoadHost::flags() const {
    std::vector<int32_t> out;
    for (const DeliveredRow& row : rows) out.push_back(row.flags);
    return out;
}

std::vector<std::string> LoadHost::transcript() const {
    return rasfixture::transcript(RecordingCore::instance().calls(), events);
}

int32_t LoadHost::sink(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                       int32_t rowCount, int64_t userValue) {
    LoadHost& host = *currentLoad;
    // The first row fixes the address that later rows must repeat. This must come before the push
    // into rows below, which ends the empty state.
    if (host.rows.empty()) host.firstRowBuffer_ = row;
    if (info != host.request.fileInfo || bitmap != host.request.bitmap || userValue != host.request.userValue ||
        rowCount != 1 || row != host.firstRowBuffer_) {
        host.argumentsMatched = false;
    }
    // The row is as long as the row buffer the loader allocated last.
    uint64_t length = 0;
    // A buffer granted as 3 x 4 gives a length of 12. A buffer that did not come from coreAlloc
    // gives 0, and its row is recorded as empty.
    for (const CallRecord& call : RecordingCore::instance().calls()) {
        if (call.service == Service::Alloc && call.block == row) length = call.count * call.size;
    }
    // The bytes are copied because the same buffer is expected to carry the next row.
    host.rows.push_back(DeliveredRow{rowIndex, flags, Bytes(row, row + length)});
    host.events.push_back(HostEvent{coreCallsSoFar(), format("RowSink(row %d, flags %d: %s)", rowIndex, flags,
                                                             hexBytes(row, length).c_str())});
    if (host.onRow) host.onRow(rowIndex);
    // The row that gets stopValue has already been recorded, so it counts among the delivered
    // rows.
    return rowIndex == host.stopRow ? host.stopValue : RESULT_OK;
}

// ---- Save host ------------------------------------------------------------

SaveHost::SaveHost(const std::string& fileName) : name_(hostString(fileName)), plainName_(fileName) {
    // The request's depth and format code keep the canary, and hostRow stays empty, until
    // describe() sets them, so describe() belongs before save().
    std::memset(&source, kCanary, sizeof source);
    std::memset(&prepared, kCanary, sizeof prepared);
    std::memset(&palette, kCanary, sizeof palette);
    std::memset(&request, kCanary, sizeof request);
    request.fileName = name_.c_str();
    request.sourceBitmap = &source;
    request.saveFlags = 0;
    request.userValue1 = kUserValue;
    request.userValue2 = kUserValue2;
    request.prepare = &SaveHost::prepare;
    request.release = &SaveHost::release;
    request.fetch = &SaveHost::fetch;
}

void SaveHost::describe(int32_t depth, int32_t width, int32_t height, int32_t colours, int32_t formatCode) {
    const int32_t stride = strideBytes(depth, width);
    for (BitmapDesc* bitmap : {&source, &prepared}) {
        bitmap->width = width;
        bitmap->height = height;
        bitmap->bitsPerPixel = depth;
        bitmap->bytesPerLine = stride;
        bitmap->coloursUsed = colours;
        bitmap->rowOrder = ROWS_TOP_DOWN;
        bitmap->colourOrder = ORDER_BGR;
    }
    // The third value is the index itself, which alone makes the entries distinct. Entry 40 starts
    // with 7 * 40 + 3 = 283, cut to 27, followed by 215 and 40.
    for (int i = 0; i < 256; ++i) {
        palette.entries[i] = PaletteEntry{static_cast<uint8_t>(7 * i + 3), static_cast<uint8_t>(255 - i),
                                          static_cast<uint8_t>(i), 0};
    }
    request.bitsPerPixel = depth;
    request.formatCode = formatCode;
    // A negative height or stride counts as 0 here, so a test can describe impossible sizes and
    // still get valid, empty vectors.
    rows.assign(static_cast<size_t>(std::max(height, 0)), Bytes{});
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].resize(static_cast<size_t>(std::max(stride, 0)));
        // Byte 2 of row 1 is 37 + 10 + 1 = 48. Neighbouring rows and bytes differ, so a swapped
        // row or a shifted byte shows.
        for (size_t j = 0; j < rows[r].size(); ++j) rows[r][j] = static_cast<uint8_t>(r * 37 + j * 5 + 1);
    }
    // The 16 bytes past the stride keep 0xEE unless something writes beyond the row.
    hostRow.assign(static_cast<size_t>(std::max(stride, 0)) + 16, 0xEE);
}

int32_t SaveHost::save() {
    currentSave = this;
    const int32_t result = fltSave(&request);
    currentSave = nullptr;
    return result;
}

// Uses the plain char name, which is the form the core stores names in. A file that was never
// created reads as empty.
Bytes SaveHost::file() const { return RecordingCore::instance().fileBytes(plainName_); }

std::vector<int32_t> SaveHost::fetchedRows() const {
    std::vector<int32_t> out;
    for (const FetchCall& call : fetches) out.push_back(call.index);
    return out;
}

std::vector<std::string> SaveHost::transcript() const {
    return rasfixture::transcript(RecordingCore::instance().calls(), events);
}

int32_t SaveHost::prepare(BitmapDesc* sourceBitmap, BitmapDesc** preparedOut, int32_t bitsPerPixel,
                          uint32_t* flags, uint8_t** rowBuffer, int32_t one, int64_t userValue1,
                          int64_t userValue2, PaletteBlock** paletteOut) {
    SaveHost& host = *currentSave;
    ++host.prepareCalls;
    host.flagsSeenByPrepare = *flags;
    // A mismatch here clears the same flag that fetch() uses, so fetchArgumentsMatched covers both
    // callbacks.
    if (sourceBitmap != &host.source || one != 1 || userValue1 != host.request.userValue1 ||
        userValue2 != host.request.userValue2) {
        host.fetchArgumentsMatched = false;
    }
    // The slot addresses and the values put into them are kept separately, so release() can check
    // both, and fetch() can check the bitmap and palette it is passed.
    host.preparedSlot_ = preparedOut;
    host.flagsSlot_ = flags;
    host.rowSlot_ = rowBuffer;
    host.paletteSlot_ = paletteOut;
    host.handedBitmap_ = host.handsOutNoBitmap ? nullptr : &host.prepared;
    host.handedRow_ = host.handsOutNoRowBuffer ? nullptr : host.hostRow.data();
    host.handedPalette_ = host.handsOutNoPalette ? nullptr : &host.palette;
    *preparedOut = host.handedBitmap_;
    *rowBuffer = host.handedRow_;
    *paletteOut = host.handedPalette_;
    if (host.prepareSetsFlags) *flags = host.flagsFromPrepare;
    host.events.push_back(HostEvent{coreCallsSoFar(), format("PrepareBitmap(bpp %d, flags 0x%X)", bitsPerPixel,
                                                             static_cast<unsigned>(host.flagsSeenByPrepare))});
    return host.prepareResult;
}

int32_t SaveHost::fetch(BitmapDesc* sourceBitmap, BitmapDesc* preparedBitmap, uint8_t* buffer, int32_t rowIndex,
                        int32_t rowCount, uint32_t flags, int64_t userValue1, int64_t userValue2,
                        PaletteBlock* paletteBlock) {
    SaveHost& host = *currentSave;
    if (sourceBitmap != &host.source || preparedBitmap != host.handedBitmap_ || rowCount != 1 ||
        userValue1 != host.request.userValue1 || userValue2 != host.request.userValue2 ||
        paletteBlock != host.handedPalette_) {
        host.fetchArgumentsMatched = false;
    }
    // Tells the row buffer that prepare() handed out from one the filter allocated; the latter is
    // logged by its allocation number.
    const bool hostBuffer = buffer == host.hostRow.data();
    const size_t call = host.fetches.size();
    host.fetches.push_back(FetchCall{rowIndex, flags, hostBuffer});
    const std::string into =
        hostBuffer ? std::string("host row") : format("#%d", blockNumber(RecordingCore::instance().calls(), buffer));
    host.events.push_back(HostEvent{coreCallsSoFar(), format("FetchRow(row %d into %s)", rowIndex, into.c_str())});
    // The stopped call is already logged, but it leaves the buffer untouched and skips onFetch.
    // The default of -1 matches no call.
    if (static_cast<int64_t>(call) == host.stopFetch) return host.stopValue;
    // An index outside rows copies nothing and is still answered with RESULT_OK, so a test has to
    // look at the logged index.
    if (rowIndex >= 0 && static_cast<size_t>(rowIndex) < host.rows.size()) {
        const Bytes& row = host.rows[static_cast<size_t>(rowIndex)];
        size_t count = row.size();
        // With 12-byte rows and a limit of 5, the last 7 bytes of the buffer keep what they held.
        if (host.fetchWrites >= 0) count = std::min(count, static_cast<size_t>(host.fetchWrites));
        if (count > 0) std::memcpy(buffer, row.data(), count);
    }
    if (host.onFetch) host.onFetch(call);
    return RESULT_OK;
}

int32_t SaveHost::release(BitmapDesc* sourceBitmap, BitmapDesc** preparedSlot, uint32_t* flags,
                          uint8_t** rowBuffer, PaletteBlock** paletteSlot) {
    SaveHost& host = *currentSave;
    ++host.releaseCalls;
    // The slot addresses are compared before anything is read through them, and || stops at the
    // first mismatch, so a slot other than the one prepare() got is not dereferenced.
    if (sourceBitmap != &host.source || preparedSlot != host.preparedSlot_ || flags != host.flagsSlot_ ||
        rowBuffer != host.rowSlot_ || paletteSlot != host.paletteSlot_ || *preparedSlot != host.handedBitmap_ ||
        *rowBuffer != host.handedRow_ || *paletteSlot != host.handedPalette_) {
        host.releaseMatched = false;
    }
    host.events.push_back(HostEvent{coreCallsSoFar(), "ReleaseBitmap"});
    return host.releaseResult;
}

}  // namespace rasfixture
