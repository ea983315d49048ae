// The compressed image data of a PNG file (its IDAT stream), made on every
// core: the rows are cut into segments of about 1 MiB, each filtered and
// deflated on its own by a pool of threads shared by the whole process, and
// the pieces are joined, in order, into one zlib stream.  Every segment but
// the last ends in a sync flush, so the next one starts on a byte boundary,
// and starts from the last 32 KiB of the data before it as its dictionary,
// so it compresses nearly as well as one stream would; the checksum of the
// whole is combined from the segments' own.  An image of one segment is
// compressed on the calling thread.
//
// Rows of 8 bits or more per pixel are filtered by the Paeth predictor and
// deflated at level 4 with zlib's strategy for filtered data, which on
// photographs comes within 1 % of libpng's default settings at a fraction of
// their time; 1-bit rows are not filtered.
#ifndef RASCONV_PNG_DEFLATE_H
#define RASCONV_PNG_DEFLATE_H

#include <cstddef>
#include <cstdint>

namespace rasconv {

// Hands on compressed bytes, in order, as they are ready; false stops the
// image.
using PngEmit = bool (*)(void* context, const uint8_t* data, size_t size);

struct PngDeflate;

// rowBytes: the bytes of one unfiltered row; bytesPerPixel: the filter's
// distance (1 for grey and for rows under 8 bits, 3 for RGB); predict: Paeth
// filter, else none.  nullptr when out of memory.
PngDeflate* startPngDeflate(size_t rowBytes, size_t bytesPerPixel, bool predict, PngEmit emit, void* context);

// One row, as it is to be seen (after any inversion).  False when out of
// memory or when emit refused.
bool pngDeflateRow(PngDeflate* deflate, const uint8_t* row);

// Compresses and emits what is left, ending the stream.
bool finishPngDeflate(PngDeflate* deflate);

// Waits for its segments still being compressed, then frees everything.
void destroyPngDeflate(PngDeflate* deflate);

// The segment size in rows for a row of rowBytes, exposed so tests can make
// images that cross segment boundaries.
size_t pngDeflateSegmentRows(size_t rowBytes);

}  // namespace rasconv

#endif  // RASCONV_PNG_DEFLATE_H
