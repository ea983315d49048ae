/*
 * Plays the host to the filter, calling fltSave, fltInfo and fltLoad with bitmap rows kept in
 * memory. For a save, prepareSaveSource lays an image out as a bitmap, and saveRaster passes that
 * source through the request's user value to the callbacks that hand out its buffers and rows. For
 * a load, probeRaster must run first, because it fills in the file info and row size that
 * loadRaster and its row sink rely on. The scratch folder functions share one static record.
 */
#include "bench_host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "orlancore.h"

namespace bench {

namespace {

int32_t evenStride(size_t rowBytes) { return static_cast<int32_t>((rowBytes + 1) / 2 * 2); }

// Hands out the source's own bitmap, row buffer and palette, so nothing is allocated here and
// releaseBitmap has nothing to free. userValue1 must be the SaveSource address that saveRaster
// stored.
int32_t prepareBitmap(BitmapDesc* source, BitmapDesc** prepared, int32_t, uint32_t*, uint8_t** rowBuffer,
                      int32_t, int64_t userValue1, int64_t, PaletteBlock** palette) {
    auto* self = reinterpret_cast<SaveSource*>(userValue1);
    *prepared = source;
    *rowBuffer = self->hostRow.data();
    *palette = &self->palette;
    return RESULT_OK;
}

int32_t fetchRow(BitmapDesc*, BitmapDesc*, uint8_t* buffer, int32_t rowIndex, int32_t, uint32_t,
                 int64_t userValue1, int64_t, PaletteBlock*) {
    const auto* self = reinterpret_cast<const SaveSource*>(userValue1);
    const auto stride = static_cast<size_t>(self->stride);
    // Copies the padding too, so buffer needs room for stride bytes, not just the pixel bytes.
    std::memcpy(buffer, self->rows.data() + static_cast<size_t>(rowIndex) * stride, stride);
    return RESULT_OK;
}

int32_t releaseBitmap(BitmapDesc*, BitmapDesc**, uint32_t*, uint8_t**, PaletteBlock**) { return RESULT_OK; }

int32_t touchRow(FileInfo*, BitmapDesc*, uint8_t* row, int32_t, int32_t, int32_t, int64_t userValue) {
    auto* target = reinterpret_cast<LoadTarget*>(userValue);
    // Reads just the two ends of the row, which keeps the sink's own cost small beside the load.
    // Needs a rowSize of at least 1.
    target->touched += row[0] + row[target->rowSize - 1];
    ++target->rows;
    return RESULT_OK;
}

}  // namespace

void prepareSaveSource(const Image& image, SaveSource* source) {
    source->stride = evenStride(image.rowBytes);
    const auto stride = static_cast<size_t>(source->stride);
    // Zero-filled so that the padding byte of an odd-length row is 0; the loop below writes only
    // pixel bytes.
    source->rows.assign(stride * static_cast<size_t>(image.height), 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* from = image.pixels.data() + static_cast<size_t>(y) * image.rowBytes;
        uint8_t* to = source->rows.data() + static_cast<size_t>(y) * stride;
        // PNM stores R G B but the bitmap is declared ORDER_BGR, so bytes 0 and 2 of each pixel
        // change places.
        if (image.depth == 24) {
            for (int32_t x = 0; x < image.width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        } else {
            std::memcpy(to, from, image.rowBytes);
        }
    }
    source->hostRow.assign(stride, 0);

    BitmapDesc& bitmap = source->bitmap;
    bitmap.structSize = sizeof bitmap;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.bitsPerPixel = image.depth;
    bitmap.bytesPerLine = source->stride;
    bitmap.dataSize = static_cast<int64_t>(source->rows.size());
    bitmap.rowOrder = ROWS_TOP_DOWN;
    bitmap.colourOrder = ORDER_BGR;
    // Points into rows, which must therefore not be resized while the bitmap is in use.
    bitmap.pixels = source->rows.data();
    if (image.depth == 8) {
        bitmap.coloursUsed = 256;
        for (int32_t k = 0; k < 256; ++k) {
            const auto level = static_cast<uint8_t>(k);
            source->palette.entries[k] = PaletteEntry{level, level, level, 0};
        }
    }
}

int32_t saveRaster(SaveSource* source, const std::string& path, bool byteRun) {
    SaveRequest request{};
    request.structSize = sizeof request;
    request.fileName = path.c_str();
    request.sourceBitmap = &source->bitmap;
    request.bitsPerPixel = source->bitmap.bitsPerPixel;
    request.formatCode = byteRun ? FORMAT_RAS_RLE : FORMAT_RAS;
    request.userValue1 = reinterpret_cast<int64_t>(source);
    request.prepare = prepareBitmap;
    request.release = releaseBitmap;
    request.fetch = fetchRow;
    return fltSave(&request);
}

int32_t probeRaster(const std::string& path, LoadTarget* target) {
    const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) return ERR_OPEN;
    target->info = FileInfo{};
    target->info.structSize = sizeof target->info;
    InfoRequest request{};
    request.structSize = sizeof request;
    request.fileHandle = handle;
    request.fileInfo = &target->info;
    const int32_t result = fltInfo(&request);
    coreClose(handle);
    if (result != RESULT_OK) return result;

    int32_t rowSize = 0;
    // Unpadded bytes in a row: 5 pixels take 1 byte at depth 1, 3 at depth 4 and 15 at depth 24,
    // which evenStride below turns into 2, 4 and 16.
    switch (target->info.bitsPerPixel) {
    case 1: rowSize = (target->info.width + 7) / 8; break;
    case 4: rowSize = (target->info.width + 1) / 2; break;
    default: rowSize = target->info.width * (target->info.bitsPerPixel / 8); break;
    }
    target->rowSize = rowSize;
    BitmapDesc& bitmap = target->bitmap;
    bitmap = BitmapDesc{};
    bitmap.structSize = sizeof bitmap;
    bitmap.width = target->info.width;
    bitmap.height = target->info.height;
    bitmap.bitsPerPixel = target->info.bitsPerPixel;
    bitmap.bytesPerLine = evenStride(static_cast<size_t>(rowSize));
    return RESULT_OK;
}

int32_t loadRaster(const std::string& path, LoadTarget* target, int32_t readBufferSize) {
    LoadRequest request{};
    request.structSize = sizeof request;
    request.fileName = path.c_str();
    request.bitmap = &target->bitmap;
    request.rowSink = touchRow;
    request.userValue = reinterpret_cast<int64_t>(target);
    request.readBufferSize = readBufferSize;
    request.fileInfo = &target->info;
    // The row count starts afresh with each load, while touched is not reset and runs on.
    target->rows = 0;
    return fltLoad(&request);
}

namespace {

struct Scratch {
    std::string path;
    bool ours = false;
};

Scratch& scratch() {
    static Scratch folder;
    return folder;
}

}  // namespace

std::string scratchFolder() {
    Scratch& folder = scratch();
    if (folder.path.empty()) {
        const char* fromEnvironment = std::getenv("RAS_BENCH_SCRATCH");
        // Only a folder named here is marked as ours; one given by the environment survives
        // removeScratchFolder. The process id keeps concurrent runs apart.
        folder.ours = fromEnvironment == nullptr || *fromEnvironment == '\0';
        folder.path = folder.ours ? "/dev/shm/rasbench-" + std::to_string(::getpid())
                                  : std::string(fromEnvironment);
        std::filesystem::create_directories(folder.path);
    }
    return folder.path;
}

void removeScratchFolder() {
    Scratch& folder = scratch();
    if (folder.ours) {
        std::error_code ignored;
        std::filesystem::remove_all(folder.path, ignored);
    }
    // Forgets the path, so a later scratchFolder call sets the folder up again.
    folder = Scratch{};
}

}  // namespace bench
