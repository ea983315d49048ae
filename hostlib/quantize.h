// Colour reduction for images with more colours than a depth's colour map
// holds: a palette chosen for the image, and rows mapped to it, optionally
// with error diffusion.
#ifndef RASHOST_QUANTIZE_H
#define RASHOST_QUANTIZE_H

#include <cstdint>
#include <vector>

#include "image.h"

namespace rashost {

struct QuantPalette {
    int32_t count = 0;
    uint8_t rgb[256][3] = {};  // red, green, blue
};

// Up to maxColours (2 to 256) colours that stand for the image with the least
// squared error we can find quickly: boxes of a histogram split where the
// split removes the most error (a variance-minimising median cut), then a few
// rounds of k-means over the histogram.  The histogram is 6 bits a channel,
// or exact for an image whose colours fill few such cells.  The entries are
// sorted by colour; the result depends on nothing but the pixels.
QuantPalette choosePalette(const Image& image, int32_t maxColours);

// The palette entry nearest a colour (squared distance in red, green, blue;
// ties to the lower index), exact.  The colour cube is cut into 16 x 16 x 16
// cells, each listing the entries that can be nearest to some colour in it
// (those no further from the cell than the nearest entry's farthest corner),
// so a search looks at a few entries, not all; a cache keeps the answers
// for the colours photographs repeat.
class NearestColour {
public:
    explicit NearestColour(const QuantPalette& palette);
    uint8_t find(uint8_t red, uint8_t green, uint8_t blue);

private:
    struct Entry {
        int32_t red, green, blue;
        uint8_t index;
    };
    uint8_t search(int32_t red, int32_t green, int32_t blue) const;

    static constexpr int32_t kCellBits = 4;  // cells a side: 1 << kCellBits
    static constexpr int32_t kCells = 1 << (3 * kCellBits);
    std::vector<Entry> candidates_;  // every cell's, one after another
    // Cell c's are candidates_[cellStart_[c], cellStart_[c + 1]).
    std::vector<uint32_t> cellStart_ = std::vector<uint32_t>(kCells + 1, 0);
    std::vector<uint32_t> cacheKeys_;  // colour + 1; 0 is empty
    std::vector<uint8_t> cacheValues_;
};

// Maps rows of 8-bit grey (channels 1) or red-green-blue (channels 3) samples
// to palette indices, top row first.  With dither, each pixel's error is
// carried to its unvisited neighbours (in Floyd–Steinberg's shares, 7/16
// ahead, 3/16, 5/16 and 1/16 on the row below), all of it where the picture
// is smooth or the error large and a quarter of a small error where the
// picture is textured, scanning alternate rows in
// opposite directions so that no direction's streaks build up: gradients
// lose their bands, photographs little of their PSNR.
class RowQuantizer {
public:
    RowQuantizer(const QuantPalette& palette, int32_t width, bool dither);
    // The indices of the next row; after row h - 1 of an image, restart()
    // begins again at its top.
    void mapRow(const uint8_t* samples, int32_t channels, uint8_t* indices);
    void restart();

private:
    NearestColour nearest_;
    QuantPalette palette_;
    int32_t width_;
    bool dither_;
    int64_t row_ = 0;
    // Errors in sixteenths, three a pixel, for this row and the next, with
    // one pixel of margin either side.
    std::vector<int32_t> thisError_;
    std::vector<int32_t> nextError_;
    // The row above's samples, three a pixel: where the picture is smooth.
    std::vector<uint8_t> above_;
};

}  // namespace rashost

#endif  // RASHOST_QUANTIZE_H
