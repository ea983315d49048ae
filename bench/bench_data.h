// The photograph mosaics that scripts/bench-data writes, read into memory.
#ifndef BENCH_DATA_H
#define BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A binary PNM image: depth 1 (P4, one bit a pixel, 1 = black), 8 (P5) or
// 24 (P6, R G B).  Rows are rowBytes long, unpadded, top row first.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

// The folder the mosaics are in: $RAS_BENCH_DATA, else build/bench-data.
std::string dataFolder();

// The mosaic with that file name in dataFolder(); false, with a message that
// says how to make it, when it is missing or unreadable.
bool readMosaic(const std::string& name, Image* image, std::string* error);

// Reads any binary PNM file.
bool readPnm(const std::string& path, Image* image, std::string* error);

}  // namespace bench

#endif  // BENCH_DATA_H
