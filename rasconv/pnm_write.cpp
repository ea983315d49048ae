#include "pnm_write.h"

#include <cctype>

namespace rasconv {
using namespace rashost;

namespace {

std::string lowered(const std::string& text) {
    std::string out = text;
    // The cast matters because tolower is undefined for negative values, which bytes above 127 are
    // where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// When the result is false, *format keeps what it held before, so it must not be read.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format) {
    std::string ext = lowered(extension);
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (ext == "pbm") *format = OutputFormat::Pbm;
    else if (ext == "pgm") *format = OutputFormat::Pgm;
    else if (ext == "ppm") *format = OutputFormat::Ppm;
    else if (ext == "pnm") *format = OutputFormat::Pnm;
    else if (ext == "pam") *format = OutputFormat::Pam;
    else if (ext == "png") *format = OutputFormat::Png;
    else if (ext == "jpg" || ext == "jpeg") *format = OutputFormat::Jpeg;
    else if (ext == "tif" || ext == "tiff") *format = OutputFormat::Tiff;
    else return false;
    return true;
}

bool outputFormatForPath(const std::string& path, OutputFormat* format) {
    if (path == "-") {
        *format = OutputFormat::Pnm;
        return true;
    }
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: in "out.d/page" the dot is at 3 and the
    // slash at 5, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return outputFormatForExtension(path.substr(dot), format);
}

const char* extensionOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Pbm: return "pbm";
    case OutputFormat::Pgm: return "pgm";
    case OutputFormat::Ppm: return "ppm";
    case OutputFormat::Pnm: return "pnm";
    case OutputFormat::Pam: return "pam";
    case OutputFormat::Png: return "png";
    case OutputFormat::Jpeg: return "jpg";
    case OutputFormat::Tiff: return "tif";
    }
    return "pnm";
}

// A format with a fixed kind overrides natural in both directions: Ppm gives Rgb for a Bits image,
// and Pbm gives Bits for an Rgb one.
PixelKind kindForFormat(OutputFormat format, PixelKind natural) {
    switch (format) {
    case OutputFormat::Pbm: return PixelKind::Bits;
    case OutputFormat::Pgm: return PixelKind::Grey;
    case OutputFormat::Ppm: return PixelKind::Rgb;
    case OutputFormat::Jpeg: return natural == PixelKind::Bits ? PixelKind::Grey : natural;
    default: return natural;
    }
}

std::string pnmHeader(OutputFormat format, PixelKind kind, int32_t width, int32_t height) {
    const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
    if (format == OutputFormat::Pam) {
        const char* tuple = kind == PixelKind::Bits ? "BLACKANDWHITE" : kind == PixelKind::Grey ? "GRAYSCALE" : "RGB";
        return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
               (kind == PixelKind::Rgb ? "3" : "1") + "\nMAXVAL " + (kind == PixelKind::Bits ? "1" : "255") +
               "\nTUPLTYPE " + tuple + "\nENDHDR\n";
    }
    // Formats other than Pam are not told apart here; kind alone picks the header. Grey at 640 by
    // 480 gives "P5\n640 480\n255\n", while P4 has no maxval line.
    switch (kind) {
    case PixelKind::Bits: return "P4\n" + size;
    case PixelKind::Grey: return "P5\n" + size + "255\n";
    case PixelKind::Rgb: return "P6\n" + size + "255\n";
    }
    return std::string();
}

bool pamNeedsByteRows(OutputFormat format, PixelKind kind) {
    return format == OutputFormat::Pam && kind == PixelKind::Bits;
}

void bitsToPamRow(const uint8_t* bits, int32_t width, uint8_t* out) {
    // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5. The final ^ 1
    // swaps the polarity, so a row starting 1010 comes out as 0, 1, 0, 1. out needs width bytes.
    for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(((bits[x >> 3] >> (7 - (x & 7))) & 1) ^ 1);
}

}  // namespace rasconv
