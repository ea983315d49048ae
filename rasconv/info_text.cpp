#include "info_text.h"

#include "info.h"
#include "raster_facts.h"
#include "size_guard.h"

namespace rasconv {
using namespace rashost;

namespace {

std::string bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The raw type and length follow in every case, so an odd header stays visible. Type 1 with length
// 0 counts as no map; with 2 colours and length 6 it gives "2 colours (map type 1, length 6)".
std::string mapText(const RasterProbe& probe, const RasterFacts& facts) {
    const std::string fields =
        " (map type " + std::to_string(probe.mapType) + ", length " + std::to_string(probe.mapLength) + ")";
    switch (probe.mapType) {
    case 0: return "none" + fields;
    case 1:
        if (probe.mapLength == 0) return "none" + fields;
        return std::to_string(facts.mapColours) + (facts.mapColours == 1 ? " colour" : " colours") + fields;
    case 2: return "raw, not read as colours" + fields;
    default: return "unknown map type, read as none" + fields;
    }
}

// The order of the tests matters: readUnpadded is settled before the stride is looked at. A row of
// 5 bytes with a stride of 6 gives "5 bytes, padded to 6 bytes".
std::string rowsText(const RasterFacts& facts) {
    if (!facts.hasLayout) return "no row layout at this depth";
    const std::string row = bytes(facts.rowBytes);
    if (facts.readUnpadded) return row + ", not padded (the file holds exactly the unpadded rows)";
    if (facts.stride == facts.rowBytes) return row + ", no padding needed";
    return row + ", padded to " + bytes(facts.stride);
}

}  // namespace

namespace {

std::string typeWords(int32_t type) {
    switch (type) {
    case 1: return "standard (raster type 1)";
    case 2: return "byte-run encoded (raster type 2)";
    case 3: return "RGB order (raster type 3)";
    default: return rasterTypeName(type) + " (raster type " + std::to_string(type) + "), read as standard rows";
    }
}

std::string mapWords(const RasterProbe& probe, const RasterFacts& facts) {
    switch (probe.mapType) {
    case 0: return "none";
    case 1:
        if (probe.mapLength == 0) return "none";
        return std::to_string(facts.mapColours) + (facts.mapColours == 1 ? " colour" : " colours");
    case 2: return "raw bytes, not colours: fixed colours stand in";
    default: return "of an unknown type, read as none";
    }
}

// What is stored against what the image needs, and what its size shows of
// damage: the file's size is all info reads past the header.
void dataWords(const RasterProbe& probe, const RasterFacts& facts, std::string* stored, std::string* damage) {
    if (!facts.hasLayout) {
        *stored = bytes(facts.storedBytes) + ", at a depth no reader lays out in rows";
        return;
    }
    const std::string rows = std::to_string(probe.info.height) + (probe.info.height == 1 ? " row" : " rows") +
                             " of " + bytes(facts.stride) +
                             (facts.stride != facts.rowBytes ? ", each padded to an even length" : "");
    if (facts.byteRuns) {
        *stored = bytes(facts.storedBytes) + " of byte runs, for an image of " + bytes(facts.imageBytes) + " (" +
                  rows + ")";
    } else if (facts.storedBytes == facts.imageBytes) {
        *stored = bytes(facts.storedBytes) + ", as the image needs (" + rows + ")";
    } else if (facts.storedBytes > facts.imageBytes) {
        *stored = bytes(facts.storedBytes) + ", the image needs " + bytes(facts.imageBytes) + " (" + rows + "); " +
                  bytes(facts.storedBytes - facts.imageBytes) + " more follow it";
    } else {
        *stored = bytes(facts.storedBytes) + ", the image needs " + bytes(facts.imageBytes) + " (" + rows + ")";
    }
    if (Failure failure; !sizeShowsWhole(probe, &failure)) *damage = failure.words;
}

}  // namespace

std::string infoText(const std::string& path, const RasterProbe& probe, bool verbose) {
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    std::string text = path + "\n";
    auto line = [&](const char* name, const std::string& value) {
        std::string label = std::string("  ") + name;
        label.resize(16, ' ');
        text += label + value + "\n";
    };
    line("type", "Sun raster image, " + typeWords(probe.rasterType));
    line("size", std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels");
    std::string depth = depthWords(probe, facts);
    if (info.bitsPerPixel == 24 || info.bitsPerPixel == 32) {
        depth += facts.rgbOrder ? ", stored red, green, blue" : ", stored blue, green, red";
    }
    line("depth", depth);
    line("colour map", mapWords(probe, facts));
    line("compression", facts.byteRuns ? "byte runs" : "none");
    std::string stored, damage;
    dataWords(probe, facts, &stored, &damage);
    line("pixel data", stored);
    line("file size", bytes(probe.fileSize));
    line("damage", damage.empty() ? "none that its size shows ('rasconv check' reads every byte)" : damage);
    if (!verbose) return text;
    // The header's own fields and the filter's figures, for those who know
    // the format.
    line("raster type", std::to_string(probe.rasterType) + ", " + rasterTypeName(probe.rasterType) +
                            (probe.rasterType > 3 || probe.rasterType == 0 ? " (read as standard rows)" : ""));
    line("bits a pixel", std::to_string(info.bitsPerPixel));
    line("map fields", mapText(probe, facts));
    line("rows", rowsText(facts));
    line("data offset", std::to_string(facts.dataStart));
    line("length field", bytes(probe.lengthField) +
                             (probe.lengthField == static_cast<uint64_t>(facts.storedBytes) ? " (as stored)"
                                                                                            : " (not what is stored)"));
    line("format code", std::to_string(info.formatCode) + " (" + compressionText(info) + ")");
    line("probe size", bytes(info.imageSize) + " (rows padded to 4 bytes, as the probe counts them)");
    line("deep colour", info.deepColour != 0 ? "yes" : "no");
    return text;
}

// Byte runs take the place of the raster type's name here, as in "a.ras SUN 640x480", then the
// depth words, "byte-run" and the file size.
std::string infoLine(const std::string& path, const RasterProbe& probe) {
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    return path + " SUN " + std::to_string(info.width) + "x" + std::to_string(info.height) + " " +
           depthWords(probe, facts) + " " + (facts.byteRuns ? "byte-run" : rasterTypeName(probe.rasterType)) +
           " " + bytes(probe.fileSize) + "\n";
}

}  // namespace rasconv
