// Numbers stored most significant byte first, as raster headers, PNG and
// JPEG files and big-endian TIFF files store them.
#ifndef RASHOST_BYTE_ORDER_H
#define RASHOST_BYTE_ORDER_H

#include <cstdint>

namespace rashost {

inline uint32_t big16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t big32(const uint8_t* p) { return (big16(p) << 16) | big16(p + 2); }

}  // namespace rashost

#endif  // RASHOST_BYTE_ORDER_H
