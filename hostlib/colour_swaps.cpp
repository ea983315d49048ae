#include "colour_swaps.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define RASHOST_SHUFFLES 1
#endif

namespace rashost {

void swapFirstAndThirdPortable(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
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

bool haveShuffles() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Five pixels a step, 15 of 16 bytes; loads and stores stay inside the row.
__attribute__((target("ssse3"))) size_t swapFirstAndThirdFast(const uint8_t* in, uint8_t* out, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    for (; 3 * x + 16 <= 3 * pixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// Four pixels a step: 16 bytes in, 12 out (the store writes 16).
__attribute__((target("ssse3"))) size_t dropPadToRgbFast(const uint8_t* in, uint8_t* out, size_t pixels, bool bgr) {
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
    for (; 3 * x + 16 <= 3 * pixels; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(v, order), pad));
    }
    return x;
}

}  // namespace

void swapFirstAndThird(const uint8_t* in, uint8_t* out, size_t pixels) {
    const size_t done = haveShuffles() ? swapFirstAndThirdFast(in, out, pixels) : 0;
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
