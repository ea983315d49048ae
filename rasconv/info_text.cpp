#include "info_text.h"

#include "info.h"
#include "raster_facts.h"

namespace rasconv {
using namespace rashost;

namespace {

std::string bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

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

std::string rowsText(const RasterFacts& facts) {
    if (!facts.hasLayout) return "no row layout at this depth";
    const std::string row = bytes(facts.rowBytes);
    if (facts.readUnpadded) return row + ", not padded (the file holds exactly the unpadded rows)";
    if (facts.stride == facts.rowBytes) return row + ", no padding needed";
    return row + ", padded to " + bytes(facts.stride);
}

}  // namespace

std::string infoText(const std::string& path, const RasterProbe& probe) {
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    std::string text = path + "\n";
    auto line = [&](const char* name, const std::string& value) {
        std::string label = std::string("  ") + name;
        label.resize(16, ' ');
        text += label + value + "\n";
    };
    line("size", std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels");
    line("depth", depthWords(probe, facts) + " (" + std::to_string(info.bitsPerPixel) +
                      (info.bitsPerPixel == 1 ? " bit" : " bits") + " per pixel)");
    line("raster type", std::to_string(probe.rasterType) + ", " + rasterTypeName(probe.rasterType) +
                            (probe.rasterType > 3 || probe.rasterType == 0 ? " (read as standard rows)" : ""));
    if (info.bitsPerPixel == 24 || info.bitsPerPixel == 32) line("colour order", facts.rgbOrder ? "R G B" : "B G R");
    line("colour map", mapText(probe, facts));
    line("rows", rowsText(facts));
    std::string data = bytes(facts.storedBytes) + " stored from offset " + std::to_string(facts.dataStart);
    if (facts.hasLayout) {
        data += facts.byteRuns ? ", decoding to " + bytes(facts.imageBytes) : "; the image takes " + bytes(facts.imageBytes);
    }
    line("pixel data", data);
    line("length field", bytes(probe.lengthField) +
                             (probe.lengthField == static_cast<uint64_t>(facts.storedBytes) ? " (as stored)"
                                                                                            : " (not what is stored)"));
    line("file size", bytes(probe.fileSize));
    line("compression", compressionText(info) + " (format code " + std::to_string(info.formatCode) + ")");
    line("probe size", bytes(info.imageSize) + " (rows padded to 4 bytes, as the probe counts them)");
    line("deep colour", info.deepColour != 0 ? "yes" : "no");
    return text;
}

std::string infoLine(const std::string& path, const RasterProbe& probe) {
    const FileInfo& info = probe.info;
    const RasterFacts facts = rasterFacts(probe);
    return path + " SUN " + std::to_string(info.width) + "x" + std::to_string(info.height) + " " +
           depthWords(probe, facts) + " " + (facts.byteRuns ? "byte-run" : rasterTypeName(probe.rasterType)) +
           " " + bytes(probe.fileSize) + "\n";
}

}  // namespace rasconv
