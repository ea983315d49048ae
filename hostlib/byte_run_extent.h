// How far byte-run data reaches, decoded without being kept.  The filter
// fills what its data does not reach with zeros and reports success, so this
// is what tells a truncated byte-run file when nothing cheaper can: the check
// of a whole file, and the rare load whose tallies leave the end in doubt.
#ifndef RASHOST_BYTE_RUN_EXTENT_H
#define RASHOST_BYTE_RUN_EXTENT_H

#include <cstdint>
#include <string>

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

}  // namespace rashost

#endif  // RASHOST_BYTE_RUN_EXTENT_H
