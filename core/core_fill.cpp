#include "core_fill.h"

#include "core_tally.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORLANCORE_MASKED_FILL 1
#if defined(__GLIBC__)
// glibc's header is C: its functions return _Bool, which clang's C++ lacks
// (g++ accepts it).
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orlancore {

namespace {

// All ones when the condition holds, else zero: selects by masks, which
// compilers keep as arithmetic, where a ?: may become a branch again.
inline uintptr_t allOnesIf(bool condition) { return uintptr_t{0} - static_cast<uintptr_t>(condition); }

// The length picks where each store lands, not whether it happens: a store a
// short run has no room for goes to a scratch area instead, so the only
// branch left is whether the run is 16 bytes or longer.
template <size_t Width>
inline void storeBoth(unsigned char* out, unsigned char* scratch, uint64_t pattern, size_t count) {
    const uintptr_t fits = allOnesIf(count >= Width);
    const auto base = reinterpret_cast<uintptr_t>(scratch);
    auto* to = reinterpret_cast<unsigned char*>(base ^ ((reinterpret_cast<uintptr_t>(out) ^ base) & fits));
    const size_t last = (count - Width) & fits;
    std::memcpy(to, &pattern, Width);
    std::memcpy(to + last, &pattern, Width);
}

// The body of fillUpTo64, inlined into fillPlain: coreFill is one call.
__attribute__((always_inline)) inline void fillShort(unsigned char* out, unsigned char value, size_t count) {
    if (count >= 16) {
        // 16 to 64 bytes: the first and last 16, and for more than 32 the
        // second and the last but one; for 32 or fewer those two repeat the
        // first and the last.
        const uintptr_t wide = allOnesIf(count > 32);
        const size_t second = 16 & wide;
        const size_t third = count - 16 - second;
#if defined(__SSE2__)
        const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + second), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + third), pattern);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16), pattern);
#else
        const uint64_t pattern = 0x0101010101010101ULL * value;
        for (const size_t at : {size_t{0}, second, third, count - 16}) {
            std::memcpy(out + at, &pattern, 8);
            std::memcpy(out + at + 8, &pattern, 8);
        }
#endif
        return;
    }
    // 1 to 15 bytes: pairs of 8, 4, 2 and 1 bytes, each pair at the start and
    // the end of the run, the pairs too wide for it sent to scratch.
    alignas(16) unsigned char scratch[16];
    const uint64_t pattern = 0x0101010101010101ULL * value;
    storeBoth<8>(out, scratch, pattern, count);
    storeBoth<4>(out, scratch, pattern, count);
    storeBoth<2>(out, scratch, pattern, count);
    out[0] = value;
    out[count - 1] = value;
}

}  // namespace

void fillUpTo64(unsigned char* out, unsigned char value, size_t count) { fillShort(out, value, count); }

void fillPlain(void* destination, int32_t value, uint64_t count) {
    if (count == 0 || destination == nullptr) return;
    noteFill(destination, value, count);
    if (count <= 64) {
        fillShort(static_cast<unsigned char*>(destination), static_cast<unsigned char>(value),
                  static_cast<size_t>(count));
        return;
    }
    std::memset(destination, value, static_cast<size_t>(count));
}

#if defined(ORLANCORE_MASKED_FILL)

namespace {

// The mask keeps the store inside the run: bytes it leaves out are neither
// written nor touched, even past the end of a mapping.
__attribute__((target("avx512f,avx512bw,bmi2"), always_inline)) inline void maskedShort(unsigned char* out,
                                                                                        unsigned char value,
                                                                                        size_t count) {
    const __mmask64 mask = _bzhi_u64(~0ULL, static_cast<unsigned>(count));
    _mm512_mask_storeu_epi8(out, mask, _mm512_set1_epi8(static_cast<char>(value)));
}

}  // namespace

__attribute__((target("avx512f,avx512bw,bmi2"))) void fillUpTo64Masked(unsigned char* out, unsigned char value,
                                                                        size_t count) {
    maskedShort(out, value, count);
}

__attribute__((target("avx512f,avx512bw,bmi2"))) void fillMasked(void* destination, int32_t value, uint64_t count) {
    if (count == 0 || destination == nullptr) return;
    noteFill(destination, value, count);
    if (count <= 64) {
        maskedShort(static_cast<unsigned char*>(destination), static_cast<unsigned char>(value),
                    static_cast<size_t>(count));
        return;
    }
    std::memset(destination, value, static_cast<size_t>(count));
}

bool fillMaskedUsable() {
#if defined(__GLIBC__)
    // What the dynamic loader found when the process started (the features
    // the system enables, not only those the processor has): no cpuid here.
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(BMI2);
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi2");
#endif
}

#else

void fillUpTo64Masked(unsigned char* out, unsigned char value, size_t count) { fillUpTo64(out, value, count); }
void fillMasked(void* destination, int32_t value, uint64_t count) { fillPlain(destination, value, count); }
bool fillMaskedUsable() { return false; }

#endif

}  // namespace orlancore
