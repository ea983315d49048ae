// Which common readers misread or refuse a file, and how: the defects of
// netpbm, ImageMagick and Pillow that docs/interop.md records.  The
// interoperability tests run the installed peers on files of every kind
// named here and hold each statement true, so none can go stale.
#ifndef RASCONV_PEER_NOTES_H
#define RASCONV_PEER_NOTES_H

#include <string>
#include <vector>

#include "raster_check.h"
#include "raster_host.h"

namespace rasconv {
using namespace rashost;

struct PeerNote {
    std::string reader;  // "netpbm", "ImageMagick" or "Pillow"
    std::string effect;  // "refuses"; "differs": reads other pixels than rasconv; "reads": reads a damaged file without a word
    std::string code;    // a stable word for the defect
    std::string words;   // how, in words
};

// The notes for a checked file; a reader that refuses the file gets no other note.
std::vector<PeerNote> peerNotes(const RasterProbe& probe, const std::vector<Finding>& findings,
                                const CheckFacts& facts);

// The notes for a file rasconv is about to write (no findings): one line for
// standard error, or empty when every common reader reads it right.
std::string writtenFileWarning(const std::string& path, const RasterProbe& probe);

}  // namespace rasconv

#endif  // RASCONV_PEER_NOTES_H
