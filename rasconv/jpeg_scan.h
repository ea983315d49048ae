// What a JPEG's markers and Huffman-coded data say without decoding a pixel:
// the frame's size, the fewest bytes its data can take, whether the end
// marker is there, and, for sequential Huffman files, how many rows the data
// really covers.  The Windows build's decoder pads a file whose data runs
// out with blank rows and says nothing; this is how it finds out first.
#ifndef RASCONV_JPEG_SCAN_H
#define RASCONV_JPEG_SCAN_H

#include <cstddef>
#include <cstdint>

namespace rasconv {

struct JpegScan {
    bool frameFound = false;  // a frame header (SOFn) was read
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    bool progressive = false;
    bool arithmetic = false;
    // Every 8 x 8 block of every component takes at least one bit of
    // Huffman-coded data (its DC difference).
    uint64_t minimumBytes = 0;
    bool endMarker = false;  // EOI after the first scan
    int scans = 0;
    // Sequential Huffman files only: the rows whose blocks all have data,
    // in image rows (height when the data is whole).
    bool rowsKnown = false;
    uint32_t rowsWithData = 0;
};

// Walks the file; what could not be read is left at its default.
JpegScan scanJpeg(const uint8_t* data, size_t size);

}  // namespace rasconv

#endif  // RASCONV_JPEG_SCAN_H
