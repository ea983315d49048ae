// A private copy of an input that cannot be read twice (a pipe, a FIFO, a
// device, standard input) or that is only bytes in memory: the filter opens
// files by name and seeks, so such an input is first written to a temporary
// file, once, within the size guard.  On Linux the file has no name in any
// folder (O_TMPFILE, or unlinked at once) and is reached by its descriptor's
// name under /proc/self/fd: nothing is left behind however the process ends,
// and no other process can name it.  Elsewhere it is a listed temporary file.
#ifndef RASHOST_INPUT_SPOOL_H
#define RASHOST_INPUT_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "failure.h"
#include "image.h"
#include "temporary_files.h"

namespace rashost {

class InputSpool {
public:
    InputSpool() = default;
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;
    ~InputSpool();

    // Copies the stream up to its end.  A stream that does not begin as a
    // raster file is copied no further than its first block (the probe
    // refuses it from that); one that does, as far as its header says the
    // file can reach, the rest only counted (the copy is given its length, a
    // sparse end).  over-byte-limit when it holds more than limit bytes.
    bool copyStream(std::FILE* in, uint64_t limit, Failure* failure);
    bool copyBytes(const void* data, size_t size, Failure* failure);
    // An empty copy, then bytes added to it as they arrive; readers of path
    // see them at once.
    bool begin(Failure* failure) { return create(failure); }
    bool append(const void* data, size_t size, Failure* failure);
    uint64_t size() const { return size_; }

    // The name the filter opens it by; empty before a copy.
    const std::string& path() const { return path_; }

private:
    bool create(Failure* failure);

    std::string path_;
    TemporaryFile named_;  // where the file keeps a name
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;  // bytes appended
};

// Whether name is read through a spool: anything but a regular file and a
// folder (which the probe reports).
bool needsSpool(const std::string& name);

// The furthest a raster file with this 32-byte header can need to be read:
// the header, the map and pixel data of twice the image (a literal escape
// byte takes two), its fields taken whole, which no reading of them exceeds.
uint64_t headerReach(const uint8_t* header);

// The most bytes a raster file within the limits can need: a header, the
// largest map, and pixel data that byte runs may make twice the image.
uint64_t spoolLimit(const ImageLimits& limits);

}  // namespace rashost

#endif  // RASHOST_INPUT_SPOOL_H
