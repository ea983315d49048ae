// The colour swaps against their portable loops: every width from 1 to 140 puts
// the seams between the wide steps, the narrow ones and the portable tail
// somewhere else, and guard bytes show that nothing is written past what each
// swap may write.
#include <gtest/gtest.h>

#include <vector>

#include "colour_swaps.h"

namespace {

std::vector<uint8_t> randomBytes(size_t count, uint32_t* seed) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        *seed = *seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(*seed >> 16);
    }
    return bytes;
}

constexpr uint8_t kGuard = 0xA5;

// Runs swap into a buffer of out bytes plus guards; checks the first `out`
// bytes against the portable loop and that no guard past `reach` changed.
template <typename Swap, typename Portable>
void compare(Swap swap, Portable portable, size_t inBytes, size_t outBytes, size_t reach, uint32_t* seed) {
    const std::vector<uint8_t> in = randomBytes(inBytes, seed);
    std::vector<uint8_t> fast(outBytes + 16, kGuard);
    std::vector<uint8_t> slow(outBytes + 16, kGuard);
    swap(in.data(), fast.data());
    portable(in.data(), slow.data());
    EXPECT_EQ(std::vector<uint8_t>(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(outBytes)),
              std::vector<uint8_t>(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(outBytes)));
    for (size_t i = reach; i < fast.size(); ++i) EXPECT_EQ(fast[i], kGuard) << "byte " << i;
}

TEST(ColourSwaps, MatchThePortableLoopsAtEveryWidth) {
    uint32_t seed = 99;
    // Up to 41 the 16-byte steps; the 32-pixel steps of wider rows start at
    // 34 pixels, and up to 140 every tail after one, two and three of them.
    for (size_t width = 1; width <= 140; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        compare([&](const uint8_t* in, uint8_t* out) { rashost::swapFirstAndThird(in, out, width); },
                [&](const uint8_t* in, uint8_t* out) { rashost::swapFirstAndThirdPortable(in, out, width); }, 3 * width,
                3 * width, 3 * width, &seed);
        for (const bool bgr : {true, false}) {
            compare([&](const uint8_t* in, uint8_t* out) { rashost::dropPadToRgb(in, out, width, bgr); },
                    [&](const uint8_t* in, uint8_t* out) { rashost::dropPadToRgbPortable(in, out, width, bgr); },
                    4 * width, 3 * width, 3 * width + 4, &seed);
        }
        compare([&](const uint8_t* in, uint8_t* out) { rashost::rgbToPaddedBgr(in, out, width); },
                [&](const uint8_t* in, uint8_t* out) { rashost::rgbToPaddedBgrPortable(in, out, width); }, 3 * width,
                4 * width, 4 * width, &seed);
    }
}

// The three-byte swap may be asked to work in place: no step may write a
// byte that a later step still reads.
TEST(ColourSwaps, SwapInPlaceMatchesThePortableLoop) {
    uint32_t seed = 7;
    for (size_t width = 1; width <= 140; ++width) {
        std::vector<uint8_t> row = randomBytes(3 * width, &seed);
        std::vector<uint8_t> expected(3 * width);
        rashost::swapFirstAndThirdPortable(row.data(), expected.data(), width);
        rashost::swapFirstAndThird(row.data(), row.data(), width);
        ASSERT_EQ(row, expected) << "width " << width;
    }
}

TEST(ColourSwaps, PortableLoopsPutTheBytesWhereTheFileWantsThem) {
    const uint8_t rgb[3] = {1, 2, 3};
    uint8_t out[8] = {};
    rashost::swapFirstAndThirdPortable(rgb, out, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{3, 2, 1}));
    rashost::rgbToPaddedBgrPortable(rgb, out, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 3, 2, 1}));
    const uint8_t padded[4] = {9, 1, 2, 3};
    rashost::dropPadToRgbPortable(padded, out, 1, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{3, 2, 1}));
    rashost::dropPadToRgbPortable(padded, out, 1, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
