// How many bytes a raster row of each depth takes: the host needs it to size
// its checks and buffers before the filter runs.
#ifndef RASHOST_ROW_LAYOUT_H
#define RASHOST_ROW_LAYOUT_H

#include <cstdint>

namespace rashost {

inline bool hasRowLayout(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

// Bytes of one unpadded row; depth must have a row layout.
inline int64_t unpaddedRowBytes(int32_t depth, int32_t width) {
    const int64_t w = width;
    return depth == 1 ? (w + 7) / 8 : depth == 4 ? (w + 1) / 2 : w * (depth / 8);
}

// The same rounded up to an even number of bytes, as files store rows.
inline int64_t evenRowBytes(int32_t depth, int32_t width) { return (unpaddedRowBytes(depth, width) + 1) / 2 * 2; }

}  // namespace rashost

#endif  // RASHOST_ROW_LAYOUT_H
