#include "colour_swaps.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define RASHOST_SHUFFLES 1
#if defined(__GLIBC__)
// glibc's header is C: its functions return _Bool, which clang's C++ lacks.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

namespace rashost {

void swapFirstAndThirdPortable(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        // Saved before anything is written, so the swap also works when in and out are the same
        // buffer.
        const uint8_t first = in[3 * i];
        out[3 * i + 1] = in[3 * i + 1];
        out[3 * i] = in[3 * i + 2];
        out[3 * i + 2] = first;
    }
}

void dropPadToRgbPortable(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
    if (bgr) {
        for (size_t i = 0; i < pixels; ++i) {
            out[3 * i + 0] = in[4 * i + 3];
            out[3 * i + 1] = in[4 * i + 2];
            out[3 * i + 2] = in[4 * i + 1];
        }
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            out[3 * i + 0] = in[4 * i + 1];
            out[3 * i + 1] = in[4 * i + 2];
            out[3 * i + 2] = in[4 * i + 3];
        }
    }
}

void rgbToPaddedBgrPortable(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        out[4 * i + 0] = 0xFF;
        out[4 * i + 1] = in[3 * i + 2];
        out[4 * i + 2] = in[3 * i + 1];
        out[4 * i + 3] = in[3 * i + 0];
    }
}

#if defined(RASHOST_SHUFFLES)

namespace {

// Read once.  With glibc, from what the dynamic loader found at start-up:
// no cpuid at all (the C runtime's own feature check runs cpuid in every
// process that links it, and a virtual machine traps each one).
#if defined(__GLIBC__)
bool haveShuffles() {
    static const bool have = CPU_FEATURE_ACTIVE(SSSE3);
    return have;
}

bool haveWideShuffles() {
    static const bool have = CPU_FEATURE_ACTIVE(AVX2);
    return have;
}
#else
bool haveShuffles() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

bool haveWideShuffles() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The byte an output byte of a 24-bit swap comes from, counted from the
// start of its 16-byte chunk, for a chunk starting `phase` bytes into a pixel:
// from 2 before the chunk to 17 into it.
constexpr int swapSource(int phase, int i) {
    const int q = phase + i;
    const int component = q % 3;
    return q - component + 2 - component - phase;
}

// Shuffle orders for chunks of each phase, taking each byte from one of two
// loads: A at 2 bytes before the chunk (sources up to 13), B at 2 after.
struct WideOrders {
    alignas(32) int8_t fromA[3][32];
    alignas(32) int8_t fromB[3][32];
};

constexpr WideOrders makeWideOrders() {
    WideOrders orders{};
    // Chunk pairs start 0, 2 and 1 bytes into a pixel (32 = 2 mod 3); the
    // upper chunk of each pair is one byte further on.
    const int pairPhase[3] = {0, 2, 1};
    for (int pair = 0; pair < 3; ++pair) {
        for (int lane = 0; lane < 2; ++lane) {
            const int phase = (pairPhase[pair] + lane) % 3;
            for (int i = 0; i < 16; ++i) {
                const int source = swapSource(phase, i);
                orders.fromA[pair][16 * lane + i] = static_cast<int8_t>(source <= 13 ? source + 2 : -128);
                orders.fromB[pair][16 * lane + i] = static_cast<int8_t>(source <= 13 ? -128 : source - 2);
            }
        }
    }
    return orders;
}

constexpr WideOrders kWideOrders = makeWideOrders();

// 32 pixels a step, in three full 32-byte stores.  Each store's bytes come
// from two loads 4 bytes apart, shuffled and merged; every load of a step is
// made before its stores, and a step reads no byte an earlier step wrote, so
// a swap in place stays whole.  It reads 2 bytes before the first pixel it
// swaps and 2 past its last: it starts at the second pixel and stops short.
__attribute__((target("avx2"))) size_t swapFirstAndThirdWide(const uint8_t* in, uint8_t* out, size_t pixels) {
    if (pixels < 1 + 32 + 1) return 0;
    __m256i fromA[3], fromB[3];
    for (int pair = 0; pair < 3; ++pair) {
        fromA[pair] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideOrders.fromA[pair]));
        fromB[pair] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideOrders.fromB[pair]));
    }
    // The portable loop does pixel 0; the caller the rest after x.
    size_t x = 1;
    for (; 3 * x + 96 + 2 <= 3 * pixels; x += 32) {
        const uint8_t* from = in + 3 * x;
        __m256i chunk[3];
        for (int pair = 0; pair < 3; ++pair) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * pair - 2));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * pair + 2));
            chunk[pair] = _mm256_or_si256(_mm256_shuffle_epi8(a, fromA[pair]), _mm256_shuffle_epi8(b, fromB[pair]));
        }
        for (int pair = 0; pair < 3; ++pair) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x + 32 * pair), chunk[pair]);
        }
    }
    return x;
}

// Five pixels a step, 15 of 16 bytes; loads and stores stay inside the row.
__attribute__((target("ssse3"))) size_t swapFirstAndThirdFast(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    // With 6 pixels, 16 <= 18 runs one step and 31 <= 18 ends the loop at x = 5. Byte 15 of each
    // store is the next pixel's first, still unswapped; the bound leaves at least one pixel over,
    // so the next step or the portable loop rewrites it.
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// Four pixels a step: 16 bytes in, 12 out (the store writes 16).
__attribute__((target("ssse3"))) size_t dropPadToRgbFast(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
    // A -1 selects zero, so each store ends in four zero bytes. The next step overwrites them, but
    // after exactly 4 pixels bytes 12 to 15 land past the row, and out needs room for them.
    const __m128i order = bgr ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1)
                              : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// Four pixels a step: 12 of 16 loaded bytes become 16.
__attribute__((target("ssse3"))) size_t rgbToPaddedBgrFast(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9);
    const __m128i pad = _mm_setr_epi8(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
    size_t x = 0;
    // The 16-byte load sets the bound, though only 12 bytes are used. With 6 pixels one step runs,
    // 28 <= 18 stops it, and two pixels are left to the portable loop.
    for (; 3 * x + 16 <= 3 * pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(v, order), pad));
    }
    return x;
}

}  // namespace

void swapFirstAndThird(const uint8_t* in, uint8_t* out, size_t pixels) {
    size_t done = 0;
    if (haveWideShuffles()) {
        const size_t wide = swapFirstAndThirdWide(in, out, pixels);
        if (wide > 0) {
            swapFirstAndThirdPortable(in, out, 1);
            done = wide;
        }
    }
    if (haveShuffles()) done += swapFirstAndThirdFast(in + 3 * done, out + 3 * done, pixels - done);
    swapFirstAndThirdPortable(in + 3 * done, out + 3 * done, pixels - done);
}

void dropPadToRgb(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
    const size_t done = haveShuffles() ? dropPadToRgbFast(in, out, pixels, bgr) : 0;
    dropPadToRgbPortable(in + 4 * done, out + 3 * done, pixels - done, bgr);
}

void rgbToPaddedBgr(const uint8_t* in, uint8_t* out, size_t pixels) {
    const size_t done = haveShuffles() ? rgbToPaddedBgrFast(in, out, pixels) : 0;
    rgbToPaddedBgrPortable(in + 3 * done, out + 4 * done, pixels - done);
}

#else

void swapFirstAndThird(const uint8_t* in, uint8_t* out, size_t pixels) { swapFirstAndThirdPortable(in, out, pixels); }

void dropPadToRgb(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
    dropPadToRgbPortable(in, out, pixels, bgr);
}

void rgbToPaddedBgr(const uint8_t* in, uint8_t* out, size_t pixels) { rgbToPaddedBgrPortable(in, out, pixels); }

#endif

}  // namespace rashost
