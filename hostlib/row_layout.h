// How many bytes a raster row of each depth takes: the host needs it to size
// its checks and buffers before the filter runs.
#ifndef RASHOST_ROW_LAYOUT_H
#define RASHOST_ROW_LAYOUT_H

#include <cstdint>

#include "raster_format.h"

namespace rashost {

// The depths the filter lays out in rows (raster_format.h).
inline bool hasRowLayout(int32_t depth) {
    int32_t ignored = 0;
    return rasformat::unpaddedRowSize(depth, 1, &ignored);
}

// Bytes of one unpadded row; depth must have a row layout.  The filter's rule
// in 64 bits, so that no width wraps: for every width a header can hold it is
// the filter's 32-bit answer (tests/hostlib/raster_source_test.cpp holds them
// equal).
inline int64_t unpaddedRowBytes(int32_t depth, int32_t width) {
    const int64_t w = width;
    return depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w * (depth / 8);
}

// The same rounded up to an even number of bytes, as files store rows.
inline int64_t evenRowBytes(int32_t depth, int32_t width) { return (unpaddedRowBytes(depth, width) + 1) / 2 * 2; }

}  // namespace rashost

#endif  // RASHOST_ROW_LAYOUT_H
