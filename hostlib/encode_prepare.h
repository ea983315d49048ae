// The host's side of a save: choosing the depth and palette an image is
// written at, and preparing its rows in the raster file's own conventions.
#ifndef RASHOST_ENCODE_PREPARE_H
#define RASHOST_ENCODE_PREPARE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"
#include "filter_library.h"
#include "image.h"
#include "quantize.h"
#include "ras_contract.h"

namespace rashost {

// How rows are made at the chosen depth.
enum class RowMode {
    BlackWhite,       // 1 bit, 1 = black, no map
    Grey,             // 8 bits, the grey level, no map
    Indexed,          // 1, 4 or 8 bits, an index into the image's own colours
    Quantized,        // 4 or 8 bits, an index into a palette chosen for the image
    Bgr,              // 24 bits: blue, green, red
    Xbgr,             // 32 bits: pad 0xFF, blue, green, red
    Kept,             // 1, 4 or 8 bits: the image's own indices (Image::indexDepth), its map as it was
    Abgr              // 32 bits: alpha in the pad byte, blue, green, red, from an image of 4 channels
};

struct ImageColours {
    bool grey = false;     // every pixel has red = green = blue
    bool bilevel = false;  // grey, and only 0 and 255
    int32_t count = 0;     // distinct colours, counting stops at 257
};

// Open-addressed table from a packed colour to its palette index.
struct ColourIndex {
    std::vector<uint32_t> keys;  // colour + 1; 0 marks a free slot
    std::vector<uint8_t> values;
};

// Rows mapped to a reduced palette, in order from the top: dithering carries
// each row's error into the next.
struct QuantizedRows {
    RowQuantizer quantizer;
    int32_t nextRow = 0;
    std::vector<uint8_t> indices;
};

struct EncodePlan {
    int32_t depth = 0;
    RowMode mode = RowMode::Bgr;
    int32_t colours = 0;  // colours used of the prepared bitmap: 0 means no map
    PaletteEntry palette[256] = {};
    ColourIndex index;
    // Set for Quantized rows, and for BlackWhite rows of an image reduced
    // with dithering (a palette of white, then black, applied to the luma).
    std::shared_ptr<QuantizedRows> quantized;
};

// How an image with more colours than its depth holds is treated.
struct ColourReduction {
    ColourReduction() = default;
    ColourReduction(bool quantizeColours, bool ditherColours) : quantize(quantizeColours), dither(ditherColours) {}

    bool quantize = false;  // reduce instead of refusing
    bool dither = false;    // with error diffusion
    // At most this many colours (2 to 256), fewer than the depth holds; 0:
    // what the depth holds.  Implies quantize.
    int32_t maxColours = 0;
    // Exactly these colours, in this order, whatever the image holds: one
    // palette for a set of images.  Implies quantize.
    std::shared_ptr<const QuantPalette> palette;
};

ImageColours countColours(const Image& image);

// The image's distinct colours, sorted, into palette when there are at most
// 256; returns how many there are (257: more than 256).
int32_t listColours(const Image& image, QuantPalette* palette);

// The depth and row mode for the image: requestedDepth 0 picks the natural
// depth (bilevel 1, grey 8 without a map, up to 256 colours 8 with a map,
// else 24), or with maxColours or a palette the smallest depth that holds
// them.  A depth that would lose colours is refused unless quantize: then
// depth 1 splits by luma at half brightness, depths 4 and 8 (and 1 with
// maxColours) take a palette chosen for the image (choosePalette).
bool planEncoding(const Image& image, int32_t requestedDepth, const ColourReduction& reduction, EncodePlan* plan,
                  std::string* error);
// The same with the failure's code: unsupported-depth, too-many-colours.
bool planEncoding(const Image& image, int32_t requestedDepth, const ColourReduction& reduction, EncodePlan* plan,
                  Failure* failure);
inline bool planEncoding(const Image& image, int32_t requestedDepth, bool quantize, EncodePlan* plan,
                         std::string* error) {
    return planEncoding(image, requestedDepth, ColourReduction{quantize, false}, plan, error);
}

// Bytes per stored row at the plan's depth: the even stride.
int32_t plannedStride(const EncodePlan& plan, int32_t width);

// Writes row y of the image at the plan's depth into out (stride bytes),
// with every pad bit and byte zero.  Rows are cheapest asked for in order
// from the top: a quantized plan asked out of order maps the rows above again.
void prepareRow(const EncodePlan& plan, const Image& image, int32_t y, uint8_t* out, int32_t stride);

// Writes image as a raster file at path at the plan's depth, through
// saveRaster.  error is a whole message naming path.
bool saveImage(const FilterLibrary& filter, const std::string& path, const Image& image, const EncodePlan& plan,
               bool byteRuns, std::string* error);

}  // namespace rashost

#endif  // RASHOST_ENCODE_PREPARE_H
