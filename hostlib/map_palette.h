// The palette a load of a 1-, 4- or 8-bit file sets, read by the host from
// the header and the colour map behind it.  The map comes before the pixel
// data, so this reads at most 64 KiB, where asking the filter (a load stopped
// at its first row) scans all of a byte-run file's data first.
#ifndef RASHOST_MAP_PALETTE_H
#define RASHOST_MAP_PALETTE_H

#include <cstdint>
#include <string>

#include "ras_contract.h"
#include "raster_host.h"

namespace rashost {

struct MapPalette {
    PaletteEntry entries[256];
    int32_t count = 0;  // 0: the depth's standard ramp stands in (see buildColourTable)
};

// The palette for files without a map and files with a map of three planes,
// read from path as probe describes it.  False for every other type of map
// and for a file that ends inside its map or header: only the filter's load
// can answer for those, and its failure is the one to report.
bool readMapPalette(const std::string& path, const RasterProbe& probe, MapPalette* palette);

// The palette of any kind of map, by the filter's own rule, from a file open
// as handle (a core library handle; its position is left anywhere).  False
// only when the file ends inside its header or map: the load fails there.
bool readAnyMapPalette(int64_t handle, const RasterProbe& probe, MapPalette* palette);

}  // namespace rashost

#endif  // RASHOST_MAP_PALETTE_H
