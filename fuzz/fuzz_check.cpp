/*
 * Ends the process at the first expectation that does not hold, so code after a check can rely on
 * it.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

#include "recording_core.h"

namespace fuzzcheck {

void fail(const char* what, int64_t value) {
    // int64_t is plain long on some platforms; the cast makes the argument match %lld.
    std::fprintf(stderr, "robustness check failed: %s (%lld)\n", what, static_cast<long long>(value));
    std::abort();
}

void requireCleanCore() {
    const testcore::RecordingCore& core = testcore::RecordingCore::instance();
    require(core.liveBlocks() == 0, "blocks still live", static_cast<int64_t>(core.liveBlocks()));
    // The caller's own handles count too, so a target closes its file before calling this.
    require(core.openHandles() == 0, "files still open", static_cast<int64_t>(core.openHandles()));
    require(core.badReleases() == 0, "release of a block or handle never granted", core.badReleases());
    require(core.largestPalette() <= 256, "palette over 256 entries", core.largestPalette());
}

void requireOneOf(int32_t result, std::initializer_list<int32_t> allowed, const char* what) {
    for (int32_t code : allowed)
        if (result == code) return;
    // Reached when no code matched, so an empty list fails for every result.
    fail(what, result);
}

}  // namespace fuzzcheck
