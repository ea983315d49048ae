#include "map_palette.h"

#include <algorithm>
#include <vector>

#include "orlancore.h"
#include "platform.h"
#include "raster_format.h"

namespace rashost {

namespace {

constexpr int64_t kHeaderBytes = 32;
constexpr int32_t kNoMap = 0;
constexpr int32_t kPlanes = 1;

}  // namespace

bool readMapPalette(const std::string& path, const RasterProbe& probe, MapPalette* palette) {
    palette->count = 0;
    // Below a whole header the probe has no map fields, and the load fails.
    if (probe.fileSize < kHeaderBytes) return false;
    const bool planes = probe.mapType == kPlanes && probe.mapLength > 0;
    if (!planes) return probe.mapType == kNoMap || probe.mapType == kPlanes;
    if (probe.fileSize < kHeaderBytes + probe.mapLength) return false;

    std::vector<uint8_t> map(static_cast<size_t>(probe.mapLength));
    const HostString name = hostPath(path);
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    if (handle == -1) return false;
    const auto length = static_cast<uint32_t>(map.size());
    const bool read = coreSeek(handle, kHeaderBytes, CORE_SEEK_START) == kHeaderBytes &&
                      coreRead(handle, map.data(), length) == length;
    coreClose(handle);
    if (!read) return false;

    // Three planes of L / 3 bytes each, whatever L is: a length that is not a
    // multiple of three leaves its last bytes unread, one of 1 or 2 gives no
    // entries, and a map longer than 768 bytes gives its first 256.
    const int32_t plane = probe.mapLength / 3;
    palette->count = std::min(plane, 256);
    for (int32_t i = 0; i < palette->count; ++i) {
        PaletteEntry& entry = palette->entries[i];
        entry.red = map[static_cast<size_t>(i)];
        entry.green = map[static_cast<size_t>(plane + i)];
        entry.blue = map[static_cast<size_t>(2 * plane + i)];
        entry.reserved = 0;
    }
    return true;
}

bool readAnyMapPalette(int64_t handle, const RasterProbe& probe, MapPalette* palette) {
    palette->count = 0;
    if (probe.fileSize < kHeaderBytes) return false;
    const bool planes = probe.mapType == kPlanes && probe.mapLength > 0;
    std::vector<uint8_t> map(planes ? static_cast<size_t>(probe.mapLength) : 0);
    if (planes) {
        if (probe.fileSize < kHeaderBytes + probe.mapLength) return false;
        const auto length = static_cast<uint32_t>(map.size());
        if (coreSeek(handle, kHeaderBytes, CORE_SEEK_START) != kHeaderBytes ||
            coreRead(handle, map.data(), length) != length) {
            return false;
        }
    }
    PaletteEntry entries[256];
    const int32_t count = rasformat::derivePalette(probe.mapType, probe.mapLength, probe.info.bitsPerPixel,
                                                   planes ? map.data() : nullptr, entries);
    // Exactly the entries the filter sets on the bitmap, ramps included.
    std::copy(entries, entries + count, palette->entries);
    palette->count = count;
    return true;
}

}  // namespace rashost
