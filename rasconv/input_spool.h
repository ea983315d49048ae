// Raster input the filter can open by name.  The filter seeks, so standard
// input ("-"), a pipe, a FIFO or a device is first copied, within the size
// limits, to a private temporary file that goes when the input does.
#ifndef RASCONV_INPUT_SPOOL_H
#define RASCONV_INPUT_SPOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "temporary_files.h"

namespace rasconv {
using namespace rashost;

class RasterInput {
public:
    RasterInput() = default;
    RasterInput(const RasterInput&) = delete;
    RasterInput& operator=(const RasterInput&) = delete;
    ~RasterInput();

    // Makes name readable by the filter.  error: the cause, without the name.
    bool open(const std::string& name, const ImageLimits& limits, std::string* error);
    // The same for bytes already read (a raster file that came in on standard input).
    bool openBytes(const std::vector<uint8_t>& bytes, std::string* error);

    // What to hand the filter: the file itself, or its spool.
    const std::string& path() const { return spooled_ ? spool_.path : name_; }

private:
    std::string name_;
    TemporaryFile spool_;
    bool spooled_ = false;
};

// The furthest a raster file with this 32-byte header can need to be read:
// the header, the map and pixel data of twice the image (a literal escape
// byte takes two), its fields taken whole, which no reading of them exceeds.
uint64_t headerReach(const uint8_t* header);

// How messages name an input: "standard input" for "-", else the name.
std::string inputName(const std::string& name);

// The most bytes a raster file within the limits can need: a header, the
// largest map, and pixel data that byte runs may make twice the image.
uint64_t spoolLimit(const ImageLimits& limits);

}  // namespace rasconv

#endif  // RASCONV_INPUT_SPOOL_H
