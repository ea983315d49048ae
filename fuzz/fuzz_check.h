// What every fuzz target checks after each input, and how it reports a
// broken promise: a message on standard error and an abort, which libFuzzer
// and the replay test both take as a crash.
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <cstdint>
#include <initializer_list>

namespace fuzzcheck {

[[noreturn]] void fail(const char* what, int64_t value);

inline void require(bool condition, const char* what, int64_t value = 0) {
    if (!condition) fail(what, value);
}

// The call left nothing behind in the recording core: no live block, no open
// handle, no release of something never granted, no palette over 256 entries.
void requireCleanCore();

// result is one of the codes the entry point documents, or a callback's value.
void requireOneOf(int32_t result, std::initializer_list<int32_t> allowed, const char* what);

// A cheap running digest, so every byte a host is given is read.
inline uint64_t digest(uint64_t hash, const uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
    return hash;
}

}  // namespace fuzzcheck

#endif  // FUZZ_CHECK_H
