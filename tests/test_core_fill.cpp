// Each way the core library fills a run, against a byte loop: every length
// the short paths cover and a few past them, at every offset within a
// 64-byte line, with guard bytes either side, so a store placed one byte
// wrong or one too wide shows.  The masked path runs only on a processor
// that has it; coreFill itself is held to the same loop in test_core_library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_fill.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0xEE;
constexpr size_t kMargin = 80;

void fillByBytes(uint8_t* out, int32_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value);
}

template <typename Fill>
void checkEveryLengthAndOffset(Fill fill, size_t longest) {
    for (size_t offset = 0; offset < 64; ++offset) {
        for (size_t count = 1; count <= longest; ++count) {
            Bytes area(kMargin + offset + count + kMargin, kGuard);
            Bytes expected = area;
            // A value whose low byte differs from the guard and from its
            // neighbours' values; the higher bits must be ignored.
            const auto value = static_cast<int32_t>(0x7700 + count * 7 + offset);
            fill(area.data() + kMargin + offset, value, count);
            fillByBytes(expected.data() + kMargin + offset, value, count);
            ASSERT_EQ(area, expected) << "offset " << offset << ", count " << count;
        }
    }
}

// The short path up to 64 bytes, then whole fills past it (memset's part).
TEST(CoreFill, PlainPathsMatchAByteLoop) {
    checkEveryLengthAndOffset(
        [](uint8_t* out, int32_t value, size_t count) {
            orlancore::fillUpTo64(out, static_cast<uint8_t>(value), count);
        },
        64);
    checkEveryLengthAndOffset([](uint8_t* out, int32_t value, size_t count) { orlancore::fillPlain(out, value, count); },
                              130);
    // Nothing to fill touches nothing, not even the pointer.
    orlancore::fillPlain(nullptr, 0, 0);
    orlancore::fillPlain(nullptr, 1, 5);
}

TEST(CoreFill, MaskedPathsMatchAByteLoop) {
    if (!orlancore::fillMaskedUsable()) GTEST_SKIP() << "no AVX-512 BW on this processor: the masked path is not run";
    checkEveryLengthAndOffset(
        [](uint8_t* out, int32_t value, size_t count) {
            orlancore::fillUpTo64Masked(out, static_cast<uint8_t>(value), count);
        },
        64);
    checkEveryLengthAndOffset([](uint8_t* out, int32_t value, size_t count) { orlancore::fillMasked(out, value, count); },
                              130);
    orlancore::fillMasked(nullptr, 0, 0);
}

}  // namespace
