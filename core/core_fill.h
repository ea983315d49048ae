// The ways coreFill writes a run, each callable on its own so that tests can
// hold every one of them to a plain byte loop, whatever the processor picks.
//
// A decoder's runs are mostly a few bytes long, of lengths that change from
// one run to the next: what costs is the branch on the length mispredicted,
// not the stores.  Runs of up to 64 bytes therefore take a path without a
// branch on their length, where the processor allows it one masked store;
// longer runs go to memset.
#ifndef ORLANCORE_CORE_FILL_H
#define ORLANCORE_CORE_FILL_H

#include <cstddef>
#include <cstdint>

namespace orlancore {

// Every processor: stores that may overlap, their places picked by
// conditional moves rather than branches.  count is 1 to 64.
void fillUpTo64(unsigned char* out, unsigned char value, size_t count);

// One masked store of 64 bytes (AVX-512 BW); only where fillMaskedUsable().
// count is 1 to 64.
void fillUpTo64Masked(unsigned char* out, unsigned char value, size_t count);
bool fillMaskedUsable();

// A whole fill of any count (0 included) by each way: runs of up to 64 bytes
// as above, the rest by memset.  coreFill is one of these two, chosen once
// when the library is loaded.
void fillPlain(void* destination, int32_t value, uint64_t count);
void fillMasked(void* destination, int32_t value, uint64_t count);

}  // namespace orlancore

#endif  // ORLANCORE_CORE_FILL_H
