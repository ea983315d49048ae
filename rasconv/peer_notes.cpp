#include "peer_notes.h"

#include <algorithm>

#include "raster_facts.h"

namespace rasconv {
using namespace rashost;

namespace {

constexpr const char* kNetpbm = "netpbm";
constexpr const char* kImageMagick = "ImageMagick";
constexpr const char* kPillow = "Pillow";

// An empty list gives false, which is how writtenFileWarning leaves out the blocks that depend on
// findings.
bool found(const std::vector<Finding>& findings, const char* code) {
    return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.code == code; });
}

}  // namespace

std::vector<PeerNote> peerNotes(const RasterProbe& probe, const std::vector<Finding>& findings,
                                const CheckFacts& checked) {
    std::vector<PeerNote> notes;
    auto note = [&](const char* reader, const char* effect, const char* code, std::string words) {
        notes.push_back(PeerNote{reader, effect, code, std::move(words)});
    };
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    const int32_t depth = info.bitsPerPixel;
    const int32_t type = probe.rasterType;

    if (!facts.hasLayout) {
        for (const char* reader : {kNetpbm, kImageMagick, kPillow}) {
            note(reader, "refuses", "unsupported-depth", "refuses depth " + std::to_string(depth));
        }
        return notes;
    }
    if (info.width <= 0 || info.height <= 0) {
        note(kNetpbm, "reads", "empty-image", "writes an image without pixels, without a word");
        note(kImageMagick, "refuses", "empty-image", "refuses an image without pixels");
        note(kPillow, "refuses", "empty-image", "refuses an image without pixels");
        return notes;
    }
    if (found(findings, "truncated-rows")) {
        for (const char* reader : {kNetpbm, kImageMagick, kPillow}) {
            note(reader, "refuses", "truncated-rows", "refuses the file as truncated");
        }
    }
    if (found(findings, "truncated-map") && !found(findings, "truncated-rows")) {
        for (const char* reader : {kNetpbm, kImageMagick, kPillow}) {
            note(reader, "refuses", "truncated-map", "refuses the file: it ends inside its colour map");
        }
    }
    // netpbm and ImageMagick read as many bytes of byte runs as the length
    // field says: netpbm refuses a file holding fewer, and decodes what it
    // read, zeros after; ImageMagick reads past the end of a file as zeros,
    // and refuses byte runs that run out within the length field.
    const uint64_t stored = static_cast<uint64_t>(facts.storedBytes);
    const bool lengthPastData = probe.lengthField > stored;
    if (found(findings, "byte-runs-end-early")) {
        if (lengthPastData) {
            note(kNetpbm, "refuses", "short-byte-runs",
                 "refuses it: the length field says more bytes than the file holds");
            note(kImageMagick, "reads", "short-byte-runs", "reads it without a word, the missing rows as zeros");
        } else {
            note(kNetpbm, "reads", "short-byte-runs", "reads it without a word, the missing rows as zeros");
            note(kImageMagick, "refuses", "short-byte-runs", "refuses it: the image data ends early");
        }
        note(kPillow, "refuses", "short-byte-runs", "refuses it as truncated");
    } else if (facts.byteRuns && checked.byteRunBytes > 0) {
        if (lengthPastData) {
            note(kNetpbm, "refuses", "length-field",
                 "refuses a length field above the " + std::to_string(stored) + " bytes of byte runs stored");
        } else if (probe.lengthField < checked.byteRunBytes) {
            note(kNetpbm, "differs", "length-field",
                 "decodes only the length field's " + std::to_string(probe.lengthField) +
                     " bytes of byte runs: the rest of the image is zero");
        }
        if (probe.lengthField < checked.byteRunBytes) {
            note(kImageMagick, "refuses", "length-field",
                 "refuses a length field below the " + std::to_string(checked.byteRunBytes) +
                     " bytes the byte runs take");
        }
    }
    if (depth == 4) {
        note(kNetpbm, "refuses", "depth-4", "refuses depth 4");
        note(kImageMagick, "refuses", "depth-4", "refuses depth 4");
    }
    if (type == 0) {
        note(kNetpbm, "refuses", "old-type", "refuses raster type 0");
        note(kImageMagick, "refuses", "old-type", "refuses raster type 0");
    } else if (type == 4 || type == 5) {
        note(kNetpbm, "refuses", "type-read-as-rows", "refuses raster types 4 and 5");
        note(kImageMagick, "refuses", "type-read-as-rows", "refuses raster types 4 and 5");
    } else if (type > 5) {
        for (const char* reader : {kNetpbm, kImageMagick, kPillow}) {
            note(reader, "refuses", "type-read-as-rows", "refuses raster type " + std::to_string(type));
        }
    }
    if (probe.mapType == 0 && probe.mapLength > 0) {
        for (const char* reader : {kNetpbm, kImageMagick, kPillow}) {
            note(reader, "refuses", "map-length-without-map",
                 reader == kNetpbm ? "fails on a map length without a map (it crashes)"
                                   : "refuses a map length without a map");
        }
    }
    if (probe.mapType == 2) {
        note(kNetpbm, "differs", "raw-map", "ignores a raw map and reads the pixels as grey levels");
        note(kImageMagick, "refuses", "raw-map", "refuses a raw map");
        if (probe.mapLength == 0) note(kPillow, "differs", "raw-map", "reads the pixels of a raw map as grey levels");
        else note(kPillow, "refuses", "raw-map", "refuses a raw map with a length");
    }
    if (probe.mapType == 1 && probe.mapLength % 3 != 0) {
        note(kNetpbm, "differs", "map-length",
             "takes the pixel data from the last whole map entry: the image is shifted by " +
                 std::to_string(probe.mapLength % 3) + (probe.mapLength % 3 == 1 ? " byte" : " bytes"));
        note(kImageMagick, "differs", "map-length", "takes the pixel data from the last whole map entry: shifted");
    }
    if (checked.indicesPastMap > 0) {
        note(kNetpbm, "reads", "indices-past-map", "reads colours from past the end of its table, without a word");
        // At 1 bit the map's one entry stands for both indices (below).
        if (depth != 1) note(kImageMagick, "refuses", "indices-past-map", "refuses a colour map index past the map");
        note(kPillow, "differs", "indices-past-map", "shows indices past the map as grey levels");
    }
    if (depth == 1 && probe.mapType == 1 && facts.mapColours > 0) {
        if (facts.mapColours != 2) {
            note(kNetpbm, "refuses", "1-bit-map", "refuses a 1-bit colour map of other than 2 entries");
        }
        // ImageMagick swaps the two indices; past a map of one entry it takes
        // that entry, so it shows every pixel in that colour.
        if (facts.mapColours >= 2) {
            note(kImageMagick, "differs", "1-bit-map", "inverts 1-bit images with a colour map");
        } else if (checked.indicesPastMap > 0) {
            note(kImageMagick, "differs", "1-bit-map", "shows every pixel of a 1-bit image with a 1-entry map in that entry's colour");
        }
        note(kPillow, "refuses", "1-bit-map", "refuses 1-bit images with a colour map");
    }
    if (facts.readUnpadded) {
        note(kNetpbm, "refuses", "unpadded-rows", "refuses rows without their pad byte as truncated");
        note(kImageMagick, "differs", "unpadded-rows", "reads the rows as padded: the image shears");
        note(kPillow, "refuses", "unpadded-rows", "refuses rows without their pad byte as truncated");
    }
    if (facts.byteRuns) {
        if (depth >= 24) note(kImageMagick, "differs", "byte-runs-colour", "reads 24- and 32-bit byte runs with red and blue swapped");
        if (facts.rowBytes % 2 != 0) {
            if (depth >= 8) {
                note(kImageMagick, "differs", "byte-runs-padded-rows",
                     "loses the last bytes of a byte-run image whose rows are an odd number of bytes");
            }
            note(kPillow, "differs", "byte-runs-padded-rows",
                 "shears a byte-run image whose rows are an odd number of bytes (it drops the row pad)");
        } else if (depth == 1) {
            note(kImageMagick, "refuses", "byte-runs-1-bit", "refuses 1-bit byte runs");
        }
    } else if (!facts.readUnpadded && type != 0 && !found(findings, "truncated-rows")) {
        // ImageMagick reads as much pixel data as the length field says.
        const uint64_t image = static_cast<uint64_t>(facts.imageBytes);
        const uint64_t needed = image - static_cast<uint64_t>(facts.stride - facts.rowBytes);
        // ImageMagick wants at least the image's bits without any row pad.
        const uint64_t bits = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                              static_cast<uint64_t>(depth);
        const uint64_t least = (bits + 7) / 8;
        if (probe.lengthField == 0 || probe.lengthField > image) {
            note(kImageMagick, "refuses", "length-field",
                 "refuses a length field of 0 or more than the image's " + std::to_string(image) + " bytes");
        } else if (probe.lengthField < least) {
            note(kImageMagick, "refuses", "length-field",
                 "refuses a length field below the " + std::to_string(least) + " bytes of the image's pixels");
        } else if (probe.lengthField < needed) {
            note(kImageMagick, "differs", "length-field",
                 "reads only the length field's " + std::to_string(probe.lengthField) +
                     " bytes of pixel data: the end of the image is lost");
        }
    }
    if (depth == 32) {
        note(kPillow, "differs", "32-bit", "reads 32-bit pixels with the pad byte last: the colours are wrong");
    }
    // A reader that refuses the file reads no pixels at all.
    std::vector<PeerNote> kept;
    for (const PeerNote& n : notes) {
        const bool refuses = std::any_of(notes.begin(), notes.end(), [&](const PeerNote& other) {
            return other.reader == n.reader && other.effect == "refuses";
        });
        if (!refuses || n.effect == "refuses") kept.push_back(n);
    }
    return kept;
}

// For a depth 4 file with nothing else to report, the line reads "out.ras: netpbm refuses depth 4;
// ImageMagick refuses depth 4 (rasconv check says more)". It has no newline at its end.
std::string writtenFileWarning(const std::string& path, const RasterProbe& probe) {
    CheckFacts facts;
    facts.pixelsRead = true;
    const std::vector<PeerNote> notes = peerNotes(probe, {}, facts);
    if (notes.empty()) return std::string();
    std::string text = path + ": ";
    for (size_t i = 0; i < notes.size(); ++i) {
        text += (i == 0 ? "" : "; ") + notes[i].reader + " " + notes[i].words;
    }
    return text + " (rasconv check says more)";
}

}  // namespace rasconv
