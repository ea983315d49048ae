#include "raster_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "byte_order.h"
#include "raster_format.h"
#include "orlancore.h"
#include "output_target.h"
#include "platform.h"
#include "result_messages.h"
#include "row_layout.h"

namespace rashost {

namespace {

// What a host callback returns to stop the filter: no result code of the
// filter's own has this value, so the host can tell its own stop apart.
constexpr int32_t kHostStopped = 2;

int64_t userValueOf(void* pointer) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer)); }

template <typename T>
T* pointerOf(int64_t value) {
    return reinterpret_cast<T*>(static_cast<intptr_t>(value));
}

// ---- Load -------------------------------------------------------------

struct LoadState {
    RowHandler handler;
    void* context;
    std::string error;
    bool stopped;
};

int32_t sinkRow(FileInfo* info, BitmapDesc* bitmap, uint8_t* row, int32_t flags, int32_t rowIndex,
                int32_t rowCount, int64_t userValue) {
    (void)info;
    (void)flags;
    (void)rowCount;
    auto* state = pointerOf<LoadState>(userValue);
    if (state->handler(state->context, *bitmap, row, rowIndex, &state->error)) return RESULT_OK;
    state->stopped = true;
    return kHostStopped;
}

// ---- Save -------------------------------------------------------------

// The bitmaps and palette handed to the filter.  ReleaseBitmap receives no
// user value, only the source bitmap's address: the source is the first
// member, so the record is found from it.
struct SaveBitmaps {
    BitmapDesc source;
    BitmapDesc prepared;
    PaletteBlock palette;
    int32_t prepares;
    int32_t releases;
};

struct SaveState {
    SaveBitmaps* bitmaps;
    const SaveSource* source;
    uint8_t* rowBuffer;
    int32_t stride;
};

int32_t prepareBitmap(BitmapDesc* source, BitmapDesc** prepared, int32_t bitsPerPixel, uint32_t* flags,
                      uint8_t** rowBuffer, int32_t one, int64_t userValue1, int64_t userValue2,
                      PaletteBlock** palette) {
    (void)source;
    (void)flags;
    (void)one;
    (void)userValue2;
    auto* state = pointerOf<SaveState>(userValue1);
    ++state->bitmaps->prepares;
    // The rows were planned for one depth; any other would be misread.
    if (bitsPerPixel != state->source->depth) return 0;
    *prepared = &state->bitmaps->prepared;
    *rowBuffer = state->rowBuffer;
    *palette = &state->bitmaps->palette;
    return RESULT_OK;
}

int32_t fetchRow(BitmapDesc* source, BitmapDesc* prepared, uint8_t* buffer, int32_t rowIndex, int32_t rowCount,
                 uint32_t flags, int64_t userValue1, int64_t userValue2, PaletteBlock* palette) {
    (void)source;
    (void)prepared;
    (void)rowCount;
    (void)flags;
    (void)userValue2;
    (void)palette;
    auto* state = pointerOf<SaveState>(userValue1);
    if (rowIndex < 0 || rowIndex >= state->source->height) return 0;
    return state->source->produce(state->source->context, rowIndex, buffer, state->stride) ? RESULT_OK : 0;
}

int32_t releaseBitmap(BitmapDesc* source, BitmapDesc** prepared, uint32_t* flags, uint8_t** rowBuffer,
                      PaletteBlock** palette) {
    (void)flags;
    // Everything handed out belongs to the save's own records; nothing to free.
    ++reinterpret_cast<SaveBitmaps*>(source)->releases;
    *prepared = nullptr;
    *rowBuffer = nullptr;
    *palette = nullptr;
    return RESULT_OK;
}

}  // namespace

bool openFailure(const std::string& path, Failure* failure) {
    std::error_code ignored;
    if (std::filesystem::is_directory(fsPath(path), ignored)) {
        return fail(failure, FailureCode::CannotOpen, "is a directory", EISDIR);
    }
    errno = 0;
    std::FILE* trial = openFile(path, "rb");
    if (trial == nullptr) {
        const int cause = errno != 0 ? errno : ENOENT;
        return fail(failure, FailureCode::CannotOpen, "cannot open: " + systemMessage(cause), cause);
    }
    std::fclose(trial);
    return fail(failure, FailureCode::CannotOpen, "cannot open: cannot open file");
}

bool probeRasterHandle(const FilterLibrary& filter, int64_t handle, RasterProbe* probe, Failure* failure) {
    *probe = RasterProbe{};
    probe->info.structSize = sizeof(FileInfo);
    InfoRequest request{};
    request.structSize = sizeof request;
    request.fileHandle = handle;
    request.fileInfo = &probe->info;
    const int32_t result = filter.info(&request);
    if (result != RESULT_OK) {
        // A file too short for a header is only a truncated raster file when
        // it begins as one: a short text file is not a raster file at all.
        uint8_t start[4] = {};
        const uint32_t got = coreSeek(handle, 0, CORE_SEEK_START) == 0 ? coreRead(handle, start, sizeof start) : 0;
        const bool foreign = result == ERR_READ && got > 0 && got <= sizeof start &&
                             !std::equal(start, start + got, rasformat::kMagic);
        const int32_t seen = foreign ? ERR_FORMAT : result;
        const FailureCode code = seen == ERR_FORMAT ? FailureCode::NotRaster
                                 : seen == ERR_READ ? FailureCode::TruncatedHeader
                                                    : FailureCode::FilterFailed;
        return fail(failure, code, describeResult(HostStep::Probe, seen));
    }
    // The map fields tell where the pixel data starts, which the host needs
    // to tell a truncated file from a whole one.
    probe->fileSize = coreSeek(handle, 0, CORE_SEEK_END);
    uint8_t header[rasformat::kHeaderSize] = {};
    if (probe->fileSize >= rasformat::kHeaderSize && coreSeek(handle, 0, CORE_SEEK_START) == 0 &&
        coreRead(handle, header, sizeof header) == sizeof header) {
        const rasformat::HeaderFields fields = rasformat::readHeaderFields(header);
        probe->lengthField = rasformat::lengthField(header);
        probe->rasterType = fields.rasterType;
        probe->mapType = fields.mapType;
        probe->mapLength = fields.mapLength;
    }
    return true;
}

bool probeRaster(const FilterLibrary& filter, const std::string& path, RasterProbe* probe, Failure* failure) {
    std::error_code ignored;
    if (std::filesystem::is_directory(fsPath(path), ignored)) return openFailure(path, failure);
    const HostString name = hostPath(path);
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) return openFailure(path, failure);
    const bool probed = probeRasterHandle(filter, handle, probe, failure);
    coreClose(handle);
    return probed;
}

bool probeRaster(const FilterLibrary& filter, const std::string& path, RasterProbe* probe, std::string* error) {
    Failure failure;
    return probeRaster(filter, path, probe, &failure) || failWords(error, failure);
}

namespace {

// The whole file when it is small, so a small file costs one read and no
// more memory than itself; large files stream through kReadBufferSize.
int32_t readBufferSizeFor(int64_t fileSize) {
    constexpr int64_t kPage = 4096;
    const int64_t rounded = (std::max<int64_t>(fileSize, 1) + kPage - 1) / kPage * kPage;
    return static_cast<int32_t>(std::min<int64_t>(rounded, kReadBufferSize));
}

// bitmapHeight is the height of the bitmap the filter is told of: below the
// file's, the filter decodes no more of byte-run data than that many rows.
bool runLoad(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe, int32_t bitmapHeight,
             RowHandler handler, void* context, Failure* failure) {
    FileInfo info = probe.info;
    BitmapDesc bitmap{};
    bitmap.structSize = sizeof bitmap;
    bitmap.width = info.width;
    bitmap.height = bitmapHeight;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    bitmap.bytesPerLine = static_cast<int32_t>(evenRowBytes(info.bitsPerPixel, info.width));
    bitmap.coloursUsed = 0;
    bitmap.rowOrder = ROWS_TOP_DOWN;
    bitmap.colourOrder = ORDER_BGR;

    LoadState state{handler, context, std::string(), false};
    const HostString name = hostPath(path);
    LoadRequest request{};
    request.structSize = sizeof request;
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.rowSink = sinkRow;
    request.userValue = userValueOf(&state);
    request.readBufferSize = readBufferSizeFor(probe.fileSize);
    request.fileInfo = &info;
    const int32_t result = filter.load(&request);
    if (result == RESULT_OK) return true;
    if (state.stopped && result == kHostStopped) return fail(failure, FailureCode::None, state.error);
    switch (result) {
    case ERR_OPEN: return openFailure(path, failure);
    case ERR_READ: return fail(failure, FailureCode::TruncatedMap, describeResult(HostStep::Load, result));
    case ERR_FORMAT: return fail(failure, FailureCode::UnsupportedDepth, describeResult(HostStep::Load, result));
    case ERR_NO_MEMORY: return fail(failure, FailureCode::OutOfMemory, describeResult(HostStep::Load, result));
    default: return fail(failure, FailureCode::FilterFailed, describeResult(HostStep::Load, result));
    }
}

struct PeekState {
    BitmapDesc* bitmap;
    bool seen;
};

bool keepFirstRow(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index, std::string* error) {
    (void)row;
    (void)index;
    (void)error;
    auto* state = static_cast<PeekState*>(context);
    *state->bitmap = bitmap;
    state->seen = true;
    return false;
}

}  // namespace

bool loadRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                RowHandler handler, void* context, Failure* failure) {
    return runLoad(filter, path, probe, probe.info.height, handler, context, failure);
}

bool loadRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                RowHandler handler, void* context, std::string* error) {
    Failure failure;
    return loadRaster(filter, path, probe, handler, context, &failure) || failWords(error, failure);
}

bool peekColours(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe, BitmapDesc* bitmap,
                 std::string* error) {
    PeekState state{bitmap, false};
    Failure why;
    const bool loaded = runLoad(filter, path, probe, 1, keepFirstRow, &state, &why);
    if (state.seen) return true;
    *error = loaded || why.words.empty() ? "the filter delivered no rows" : why.words;
    return false;
}

bool saveRaster(const FilterLibrary& filter, const std::string& path, const SaveSource& source, bool byteRuns,
                std::string* error) {
    if (source.width > 0xFFFF || source.height > 0xFFFF) {
        *error = path + ": image of " + std::to_string(source.width) + " x " + std::to_string(source.height) +
                 " pixels is too large for a Sun raster file (at most 65535 x 65535)";
        return false;
    }
    if (!hasRowLayout(source.depth) || source.colours < 0 || source.colours > 256 ||
        (source.colours > 0 && source.palette == nullptr) || source.produce == nullptr) {
        *error = path + ": " + std::to_string(source.depth) + "-bit rows with " + std::to_string(source.colours) +
                 " colours cannot be saved";
        return false;
    }
    const auto stride = static_cast<int32_t>(evenRowBytes(source.depth, source.width));
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(stride) + 2, 0);

    SaveBitmaps bitmaps{};
    bitmaps.source.structSize = sizeof(BitmapDesc);
    bitmaps.source.width = source.width;
    bitmaps.source.height = source.height;
    bitmaps.source.bitsPerPixel = source.depth;
    bitmaps.source.bytesPerLine = stride;
    bitmaps.source.rowOrder = ROWS_TOP_DOWN;
    bitmaps.source.colourOrder = ORDER_BGR;
    bitmaps.prepared = bitmaps.source;
    bitmaps.prepared.coloursUsed = source.colours;
    if (source.colours > 0) {
        std::memcpy(bitmaps.palette.entries, source.palette, static_cast<size_t>(source.colours) * sizeof(PaletteEntry));
    }

    SaveState state{&bitmaps, &source, rowBuffer.data(), stride};

    OutputTarget target;
    if (!planOutputTarget(path, &target, error)) return false;
    target.writtenByName = true;
    // The filter writes a file by name: for a device that name is a private
    // file in the temporary folder, copied to the device once complete.
    const bool staged = target.kind == OutputKind::Stream;
    if (!(staged ? openStagingFile(&target, error) : openOutputTarget(&target, error))) return false;
    const HostString name = hostPath(target.temporary.path);
    SaveRequest request{};
    request.structSize = sizeof request;
    request.fileName = name.c_str();
    request.sourceBitmap = &bitmaps.source;
    request.bitsPerPixel = source.depth;
    request.formatCode = byteRuns ? FORMAT_RAS_RLE : FORMAT_RAS;
    request.saveFlags = 0;
    request.userValue1 = userValueOf(&state);
    request.prepare = prepareBitmap;
    request.release = releaseBitmap;
    request.fetch = fetchRow;
    const int32_t result = filter.save(&request);

    if (result != RESULT_OK) {
        abandonOutputTarget(&target);
        *error = result == ERR_CREATE ? "cannot create " + path : path + ": " + describeResult(HostStep::Save, result);
        return false;
    }
    if (source.watched != nullptr && mappingChanged(source.watched)) {
        abandonOutputTarget(&target);
        *error = path + ": not written: the input changed while it was read";
        return false;
    }
    return commitOutputTarget(&target, error);
}

}  // namespace rashost
