// The host side of the filter's three entry points: the records, the
// callbacks and the ownership of everything the filter is handed.
#ifndef RASHOST_RASTER_HOST_H
#define RASHOST_RASTER_HOST_H

#include <cstdint>
#include <string>

#include "failure.h"
#include "filter_library.h"
#include "ras_contract.h"

namespace rashost {

// The loader reads the file through a buffer of this size.
inline constexpr int32_t kReadBufferSize = 128 << 10;

struct RasterProbe {
    FileInfo info{};
    int64_t fileSize = 0;
    int32_t mapType = 0;      // the low 16 bits of the map type field
    int32_t mapLength = 0;    // the low 16 bits of the map length field
    int32_t rasterType = 0;   // the low 16 bits of the raster type field
    uint32_t lengthField = 0;  // the header's length of the pixel data, all 32 bits
};

// Opens path, asks fltInfo about it and measures it.  error is the cause in
// words, without the file name: cannot-open, not-raster, truncated-header.
bool probeRaster(const FilterLibrary& filter, const std::string& path, RasterProbe* probe, Failure* failure);
bool probeRaster(const FilterLibrary& filter, const std::string& path, RasterProbe* probe, std::string* error);
// The same on a file already open with coreOpen, which stays open; its
// position is left anywhere.
bool probeRasterHandle(const FilterLibrary& filter, int64_t handle, RasterProbe* probe, Failure* failure);

// Why path cannot be opened, as cannot-open with the system's errno.
bool openFailure(const std::string& path, Failure* failure);

// The rows a load hands over, top first.  bitmap carries the palette and the
// colour order the filter set.  Returning false stops the load; the handler
// leaves its reason in *error.
using RowHandler = bool (*)(void* context, const BitmapDesc& bitmap, const uint8_t* row, int32_t index,
                            std::string* error);

bool loadRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                RowHandler handler, void* context, std::string* error);
// The same with the failure's code.  When the handler stopped the load, the
// code is none and the words are the handler's.
bool loadRaster(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe,
                RowHandler handler, void* context, Failure* failure);

// The bitmap a load of the file starts with, its palette and colour order
// set, without decoding more than the first row.
bool peekColours(const FilterLibrary& filter, const std::string& path, const RasterProbe& probe, BitmapDesc* bitmap,
                 std::string* error);

// Makes stored row index (0 = top) in out: stride bytes at the save's depth,
// with every pad bit and byte zero.  Returning false stops the save.
using RowProducer = bool (*)(void* context, int32_t index, uint8_t* out, int32_t stride);

// What a save writes: rows of depth bits per pixel made on demand, and the
// colour map (colours entries; 0 for none).
struct SaveSource {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    RowProducer produce = nullptr;
    void* context = nullptr;
    const PaletteEntry* palette = nullptr;
    int32_t colours = 0;
    // Mapped input bytes the rows are made from, if any: when their file was
    // shortened meanwhile (mappingChanged), the save is not kept.
    const void* watched = nullptr;
};

// Writes the rows as a raster file at path, through a temporary file beside
// it that replaces path only when fltSave succeeded.  byteRuns selects the
// byte-run encoded variant.  error is a whole message naming path.
bool saveRaster(const FilterLibrary& filter, const std::string& path, const SaveSource& source, bool byteRuns,
                std::string* error);

}  // namespace rashost

#endif  // RASHOST_RASTER_HOST_H
