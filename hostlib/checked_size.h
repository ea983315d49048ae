// Size arithmetic that cannot wrap: the guards compare products of header
// fields and option values, any of which may be as large as 64 bits hold.
#ifndef RASHOST_CHECKED_SIZE_H
#define RASHOST_CHECKED_SIZE_H

#include <cstdint>

namespace rashost {

// a x b, or UINT64_MAX when the product does not fit: over any limit.
inline uint64_t saturatingMultiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace rashost

#endif  // RASHOST_CHECKED_SIZE_H
