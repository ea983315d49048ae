// One raster input, opened once and read once, for every front end: from a
// path (a regular file is held open; anything else is spooled), from
// standard input, or from bytes in memory.  It parses the header once into
// the facts the front ends use and answers the header, the size guard, the
// check of the whole file and the load.  The filter opens the file once more
// by name for its load: two opens in all, whatever is asked.
#ifndef RASHOST_RASTER_SOURCE_H
#define RASHOST_RASTER_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "filter_library.h"
#include "image.h"
#include "input_spool.h"
#include "map_palette.h"
#include "raster_check.h"
#include "raster_facts.h"
#include "raster_host.h"

namespace rashost {

class RasterSource {
public:
    RasterSource(const FilterLibrary& filter, const ImageLimits& limits) : filter_(filter), limits_(limits) {}
    RasterSource(const RasterSource&) = delete;
    RasterSource& operator=(const RasterSource&) = delete;
    ~RasterSource();

    // The input at path ("-" is a file of that name here); cannot-open,
    // read-failed, over-byte-limit, cannot-write.
    bool openPath(const std::string& path, Failure* failure);
    bool openStandardInput(Failure* failure);
    bool openBytes(const void* data, size_t size, Failure* failure);
    // An empty input that append fills as a file arrives in pieces; what is
    // asked of it answers for the bytes appended so far.  append: cannot-write,
    // over-byte-limit past what a file within the limits can hold.
    bool openAppendable(Failure* failure);
    bool append(const void* data, size_t size, Failure* failure);

    // The name the filter opens: the file itself, or its private copy.
    const std::string& path() const { return path_; }
    bool spooled() const { return !spool_.path().empty(); }
    const ImageLimits& limits() const { return limits_; }

    // Asks the filter about the header and reads the map fields, once: later
    // calls give the first answer.  not-raster, truncated-header.
    bool probe(Failure* failure);
    // After a probe that succeeded.
    const RasterProbe& header() const { return probe_; }
    RasterFacts facts() const { return rasterFacts(probe_); }

    // The size guard, and for standard rows whether all are there
    // (allowTruncated: not).  No pass over the data.
    bool guard(bool allowTruncated, Failure* failure);

    // The palette of a file without a map or with one of three planes, read
    // from the held file (see readMapPalette).
    bool mapPalette(MapPalette* palette);

    // Loads the rows through handler.  Whether byte-run data reaches the last
    // row is known before the first row is handed over, and a file that ends
    // early is refused there with truncated-rows, the handler never called;
    // with partial its rows are handed over all the same, the missing ones
    // zero.  A file that shrinks while it is read is refused with
    // input-changed.  *endRow (may be null) is the row where the data ends:
    // the height for a whole file.  When the handler stops the load the code
    // is none and the words are the handler's.
    bool load(RowHandler handler, void* context, bool partial, int32_t* endRow, Failure* failure);

    // Where the pixel data ends, as a row, by reading the whole of byte-run
    // data (standard rows: from the size).
    bool dataEnd(int32_t* endRow, Failure* failure);

    // The check of the whole file (see checkRaster).
    bool check(std::vector<Finding>* findings, CheckFacts* facts, Failure* failure);

private:
    bool holdOpen(Failure* failure);

    const FilterLibrary& filter_;
    ImageLimits limits_;
    std::string path_;
    InputSpool spool_;
    int64_t handle_ = -1;
    bool probed_ = false;
    Failure probeFailure_;
    RasterProbe probe_{};
};

}  // namespace rashost

#endif  // RASHOST_RASTER_SOURCE_H
