// The host side of the filter for benchmarks: a source bitmap held in memory
// and the callbacks that hand its rows to fltSave, a row sink for fltLoad that
// only touches each row, and the scratch folder the files go to.
#ifndef BENCH_HOST_H
#define BENCH_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "bench_data.h"
#include "ras_contract.h"

namespace bench {

// A source bitmap prepared once: rows padded to the file's even stride, so
// that FetchRow is one copy of a ready row.
struct SaveSource {
    BitmapDesc bitmap{};
    PaletteBlock palette{};
    std::vector<uint8_t> rows;
    std::vector<uint8_t> hostRow;
    int32_t stride = 0;
};

// 24-bit images are turned from the PNM's R G B into the file's B G R here,
// before any timing, so that the files written are true to the photograph.
// 8-bit images get a 256-level grey map; 1-bit ones no map, which every
// reader takes as 1 = black, as in PBM (a two-entry map is refused by Pillow
// and misread by ImageMagick).
void prepareSaveSource(const Image& image, SaveSource* source);

// fltSave of the whole source to path, standard or byte-run encoded.
int32_t saveRaster(SaveSource* source, const std::string& path, bool byteRun);

// What one load delivered: rows seen, and a sum of bytes the sink touched so
// that the compiler cannot drop the touching.
struct LoadTarget {
    FileInfo info{};
    BitmapDesc bitmap{};
    int32_t rowSize = 0;  // unpadded: the bytes of a row that hold pixels
    int64_t rows = 0;
    uint64_t touched = 0;
};

// fltInfo on the file, then a bitmap of the size it reports.
int32_t probeRaster(const std::string& path, LoadTarget* target);

// fltLoad of a file probed by probeRaster, with a read buffer of that size.
int32_t loadRaster(const std::string& path, LoadTarget* target, int32_t readBufferSize);

// A folder for the files benchmarks write: $RAS_BENCH_SCRATCH, else a folder of
// this process's own on /dev/shm (memory, so a load or save measures the
// filter and the core library, not a disk).  Created on first use.
std::string scratchFolder();
// Removes the folder of this process's own; a folder named by
// $RAS_BENCH_SCRATCH is the caller's and stays.
void removeScratchFolder();

}  // namespace bench

#endif  // BENCH_HOST_H
