// Raster files built in code, for every test that needs one:
//   rasterFile({.width = 3, .height = 2, .depth = 8, .pixels = {1, 2, 3, 4, 5, 6}})
//   rasterFile({3, 2, 8, 1, 1, planes, pixels})   (positional: the same order)
// Header-only and free of the filter's own constants, so that the files it
// writes are an independent statement of the format.
#ifndef TESTS_RASTER_FILE_H
#define TESTS_RASTER_FILE_H

#include <cstdint>
#include <optional>
#include <vector>

namespace rasfixture {

// Whole 32-bit fields, so a test can fill the high halves the readers ignore.
// The fields after the pixels default to what the file holds (the pixel and
// map bytes, the real magic number); a test sets them to write a file whose
// header says otherwise.
struct RasterFile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 8;
    uint32_t rasterType = 1;
    uint32_t mapType = 0;
    std::vector<uint8_t> map = {};     // written right after the header
    std::vector<uint8_t> pixels = {};  // the pixel data as stored
    std::optional<uint32_t> length = std::nullopt;
    std::optional<uint32_t> mapLength = std::nullopt;
    uint32_t magic = 0x59A66A95;
};

inline void appendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The 32-byte header, the map and the pixel data.
inline std::vector<uint8_t> rasterFile(const RasterFile& file) {
    std::vector<uint8_t> out;
    const uint32_t fields[] = {file.magic,
                               file.width,
                               file.height,
                               file.depth,
                               file.length.value_or(static_cast<uint32_t>(file.pixels.size())),
                               file.rasterType,
                               file.mapType,
                               file.mapLength.value_or(static_cast<uint32_t>(file.map.size()))};
    for (uint32_t field : fields) appendBigEndian32(out, field);
    out.insert(out.end(), file.map.begin(), file.map.end());
    out.insert(out.end(), file.pixels.begin(), file.pixels.end());
    return out;
}

}  // namespace rasfixture

#endif  // TESTS_RASTER_FILE_H
