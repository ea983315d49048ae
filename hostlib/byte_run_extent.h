// How far byte-run data reaches, decoded without being kept.  The filter
// fills what its data does not reach with zeros and reports success, so this
// is what tells a truncated byte-run file when nothing cheaper can: the check
// of a whole file, and the rare load whose tallies leave the end in doubt.
#ifndef RASHOST_BYTE_RUN_EXTENT_H
#define RASHOST_BYTE_RUN_EXTENT_H

#include <cstdint>
#include <string>

#include "core_diagnostics.h"
#include "failure.h"

namespace rashost {

// inputBytes are the encoded bytes stored; decodedBytes what they decode to,
// counted up to the image's size; usedBytes the encoded bytes taken by the
// time the image was complete (all of them when it never was); cutShort is
// set when the data ends inside a token.
struct ByteRunExtent {
    uint64_t inputBytes = 0;
    uint64_t decodedBytes = 0;
    uint64_t usedBytes = 0;
    bool cutShort = false;
};

// Decodes, without keeping, the byte-run data of the file open as handle (a
// core library handle) from offset start to its end, until imageBytes are
// decoded.  The handle's position is left anywhere.
bool measureByteRunsAt(int64_t handle, int64_t start, uint64_t imageBytes, ByteRunExtent* extent,
                       Failure* failure);
// The same for the file at path.  error: the cause.
bool measureByteRuns(const std::string& path, int64_t start, uint64_t imageBytes, ByteRunExtent* extent,
                     std::string* error);

// The filter's load of byte-run data as the core library's tally saw it,
// taken when the first row is handed over (the filter decodes the data whole
// before it): the fill that ended last in the decode area, and how far the
// reads reached.
struct DecodeLayout {
    int64_t dataStart = 0;      // where the byte-run data begins
    uint64_t imageBytes = 0;    // what a whole image decodes to
    uint64_t areaBytes = 0;     // the filter's decode area: a row more than the image
};

enum class TallyVerdict {
    Decoded,    // *decoded is exact
    Changed,    // the reads did not end at fileSize: the file changed while it was read
    Undecided,  // the tally leaves it open: measure the data (measureByteRunsAt)
};

// What the data decoded to, counted up to the image's size, worked out from
// the tally and, when the image ends after the last run, the bytes behind
// that run, read from the file open as handle (its position left anywhere).
// Exact where it answers: a run's fill tells its place in the output, and
// after the last run only literal bytes and escaped escapes follow.
TallyVerdict decodedFromTally(const CoreTally& tally, const DecodeLayout& layout, int64_t fileSize, int64_t handle,
                              uint64_t* decoded);

}  // namespace rashost

#endif  // RASHOST_BYTE_RUN_EXTENT_H
