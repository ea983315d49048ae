// PNM, PAM, PNG, JPEG or TIFF to a raster file.
#ifndef RASCONV_ENCODE_H
#define RASCONV_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_kind.h"
#include "filter_library.h"
#include "image.h"
#include "quantize.h"

namespace rasconv {
using namespace rashost;

struct MemoryBudget;

struct EncodeOptions {
    bool byteRuns = false;
    int32_t depth = 0;  // 0: the image's natural depth
    bool quantize = false;
    bool dither = false;  // error diffusion when quantizing
    int32_t colours = 0;  // --colors: at most this many, 2 to 256; 0: what the depth holds
    std::shared_ptr<const QuantPalette> remap;  // --remap: exactly these colours
    // A palette image (a mapped raster file, a palette PNG or TIFF) keeps its
    // map, in its order, and its indices, unless this asks for a map chosen
    // from its colours.
    bool truecolour = false;
    // Write 32 bits with the image's alpha in the pad byte, as ImageMagick
    // reads it (opaque where the image has none).
    bool alpha = false;
    ImageLimits limits;
    // The run's memory budget the encode holds its part of; none when null.
    MemoryBudget* budget = nullptr;
    // Make OUT's folders, when missing, once the image is ready to be written.
    bool makeOutputFolders = false;
};

// The whole of a file ("-": standard input), but no more of it than an image
// within limits can take (see inputBound).  error names the cause.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   const ImageLimits& limits);

// What a read learnt besides the image: the kind of file it was (also when
// it is not one rasconv reads), and what it read past or left out.
struct ReadNotes {
    FileKind kind = FileKind::Unknown;
    std::vector<std::string> warnings;
};

// Parses PNM, PAM, PNG, JPEG or TIFF, told apart by their first bytes.  The
// bytes may become the image's samples.
bool readImage(std::vector<uint8_t>&& bytes, const ImageLimits& limits, Image* image, std::string* error,
               ReadNotes* notes = nullptr);

// The same for bytes that owner keeps alive, which the image may borrow.
bool readImage(const uint8_t* data, size_t size, std::shared_ptr<const void> owner, const ImageLimits& limits,
               Image* image, std::string* error, ReadNotes* notes = nullptr);

// Reads the image of a file ("-": standard input): a regular file is mapped,
// anything else read.  error is the cause, without the file name.
bool loadImage(const std::string& path, const ImageLimits& limits, Image* image, std::string* error,
               ReadNotes* notes = nullptr);

// Encodes input to the raster file output.  error is a whole message naming
// the file concerned.
// IN may be a raster file too, read through the filter, and OUT "-"
// (standard output).  warning, when given, receives a line naming the common
// readers that misread the file written, or stays empty.
bool encodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                const EncodeOptions& options, std::string* error, std::string* warning = nullptr);

}  // namespace rasconv

#endif  // RASCONV_ENCODE_H
