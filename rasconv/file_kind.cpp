#include "file_kind.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "shell_words.h"

namespace rasconv {
using namespace rashost;

namespace {

// The size test comes first, so a short input is not read past its end. The length is passed in
// because some magics hold a zero byte: strlen would see 3 bytes in "II*\0", not 4.
bool startsWith(const uint8_t* data, size_t size, const char* magic, size_t length, size_t at = 0) {
    return size >= at + length && std::memcmp(data + at, magic, length) == 0;
}

// An ISO media file (HEIF, AVIF): a box "ftyp" at offset 4, then its brand.
FileKind isoMediaKind(const uint8_t* data, size_t size) {
    // The brand fills bytes 8 to 11, hence the 12 bytes needed before it is compared.
    if (!startsWith(data, size, "ftyp", 4, 4) || size < 12) return FileKind::Unknown;
    const char* brand = reinterpret_cast<const char*>(data + 8);
    if (std::memcmp(brand, "avif", 4) == 0 || std::memcmp(brand, "avis", 4) == 0) return FileKind::Avif;
    for (const char* heif : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"}) {
        if (std::memcmp(brand, heif, 4) == 0) return FileKind::Heif;
    }
    return FileKind::Unknown;
}

bool looksLikeSvg(const uint8_t* data, size_t size) {
    // An XML declaration or comment may come first; the root element names it.
    const size_t look = size < 512 ? size : 512;
    // The opening must be at the very first byte, with no blank before it, and "<svg" must begin
    // and end within these 512 bytes.
    const std::string head(reinterpret_cast<const char*>(data), look);
    return (head.rfind("<?xml", 0) == 0 || head.rfind("<svg", 0) == 0 || head.rfind("<!--", 0) == 0) &&
           head.find("<svg") != std::string::npos;
}

}  // namespace

FileKind sniffFileKind(const uint8_t* data, size_t size) {
    static const uint8_t kRaster[4] = {0x59, 0xA6, 0x6A, 0x95};
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t kJpeg2000Box[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    static const uint8_t kJpegXlBox[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    auto bytes = [&](const uint8_t* magic, size_t length) { return size >= length && std::memcmp(data, magic, length) == 0; };
    if (bytes(kRaster, 4)) return FileKind::SunRaster;
    if (bytes(kPng, 8)) return FileKind::Png;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return FileKind::Jpeg;
    if (startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4) ||
        startsWith(data, size, "II+\0", 4) || startsWith(data, size, "MM\0+", 4)) {
        return FileKind::Tiff;
    }
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7') return FileKind::Pnm;
    if (startsWith(data, size, "GIF87a", 6) || startsWith(data, size, "GIF89a", 6)) return FileKind::Gif;
    if (startsWith(data, size, "RIFF", 4) && startsWith(data, size, "WEBP", 4, 8)) return FileKind::WebP;
    if (startsWith(data, size, "BM", 2) && size >= 14) return FileKind::Bmp;
    if (bytes(kJpeg2000Box, 12) || (size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51)) {
        return FileKind::Jpeg2000;
    }
    if (bytes(kJpegXlBox, 12) || (size >= 2 && data[0] == 0xFF && data[1] == 0x0A)) return FileKind::JpegXl;
    if (const FileKind media = isoMediaKind(data, size); media != FileKind::Unknown) return media;
    if (size >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0 && (data[4] | data[5]) != 0) {
        return FileKind::Ico;
    }
    if (startsWith(data, size, "8BPS", 4)) return FileKind::Psd;
    if (startsWith(data, size, "gimp xcf", 8)) return FileKind::Xcf;
    if (startsWith(data, size, "qoif", 4)) return FileKind::Qoi;
    if (size >= 4 && data[0] == 0x76 && data[1] == 0x2F && data[2] == 0x31 && data[3] == 0x01) return FileKind::OpenExr;
    if (startsWith(data, size, "%PDF-", 5)) return FileKind::Pdf;
    if (startsWith(data, size, "%!PS", 4)) return FileKind::PostScript;
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) return FileKind::Gzip;
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x9D) return FileKind::Compress;
    if (size >= 4 && startsWith(data, size, "BZh", 3) && data[3] >= '1' && data[3] <= '9') return FileKind::Bzip2;
    if (startsWith(data, size, "\xFD" "7zXZ\0", 6)) return FileKind::Xz;
    if (startsWith(data, size, "PK\3\4", 4)) return FileKind::Zip;
    if (looksLikeSvg(data, size)) return FileKind::Svg;
    return FileKind::Unknown;
}

const char* fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::Unknown: return "unknown";
    case FileKind::SunRaster: return "Sun raster";
    case FileKind::Pnm: return "PNM";
    case FileKind::Png: return "PNG";
    case FileKind::Jpeg: return "JPEG";
    case FileKind::Tiff: return "TIFF";
    case FileKind::Bmp: return "BMP";
    case FileKind::Gif: return "GIF";
    case FileKind::WebP: return "WebP";
    case FileKind::Jpeg2000: return "JPEG 2000";
    case FileKind::JpegXl: return "JPEG XL";
    case FileKind::Heif: return "HEIF";
    case FileKind::Avif: return "AVIF";
    case FileKind::Ico: return "Windows icon";
    case FileKind::Psd: return "Photoshop";
    case FileKind::Xcf: return "GIMP XCF";
    case FileKind::Qoi: return "QOI";
    case FileKind::OpenExr: return "OpenEXR";
    case FileKind::Pdf: return "PDF";
    case FileKind::PostScript: return "PostScript";
    case FileKind::Svg: return "SVG";
    case FileKind::Gzip: return "gzip";
    case FileKind::Compress: return "compress";
    case FileKind::Bzip2: return "bzip2";
    case FileKind::Xz: return "xz";
    case FileKind::Zip: return "zip";
    }
    return "unknown";
}

std::string kindPhrase(FileKind kind) {
    switch (kind) {
    case FileKind::SunRaster: return "a Sun raster file";
    case FileKind::Pnm: return "a PNM image";
    case FileKind::Pdf: return "a PDF document";
    case FileKind::PostScript: return "a PostScript document";
    case FileKind::Gzip: return "a gzip-compressed file";
    case FileKind::Compress: return "a compress (.Z) file";
    case FileKind::Bzip2: return "a bzip2-compressed file";
    case FileKind::Xz: return "an xz-compressed file";
    case FileKind::Zip: return "a zip archive";
    case FileKind::Unknown: return "a file of unknown kind";
    default: break;
    }
    const std::string name = fileKindName(kind);
    const bool vowel = name[0] == 'A' || name[0] == 'O' || name[0] == 'I' || name[0] == 'E' || name == "SVG";
    return std::string(vowel ? "an " : "a ") + name + " image";
}

// Keep this in step with the switch in readImage: notRasterWords sends people to encode on the
// strength of it.
bool encodeReads(FileKind kind) {
    return kind == FileKind::Pnm || kind == FileKind::Png || kind == FileKind::Jpeg || kind == FileKind::Tiff;
}

FileKind sniffFile(const std::string& path) {
    std::FILE* file = openFile(path, "rb");
    // A file that cannot be opened looks the same to the caller as one of unknown kind.
    if (file == nullptr) return FileKind::Unknown;
    uint8_t head[512];
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return sniffFileKind(head, got);
}

std::string unwrapCommand(FileKind kind) {
    switch (kind) {
    // gzip reads compress's .Z files too, and is everywhere compress is not.
    case FileKind::Gzip:
    case FileKind::Compress: return "gzip -dc";
    case FileKind::Bzip2: return "bzip2 -dc";
    case FileKind::Xz: return "xz -dc";
    default: return std::string();
    }
}

std::string notRasterWords(const std::string& path, const std::string& again, const std::string& why,
                           const std::string& rest) {
    const FileKind kind = path == "-" ? FileKind::Unknown : sniffFile(path);
    if (kind == FileKind::Unknown || kind == FileKind::SunRaster) return why;
    if (encodeReads(kind)) return kindPhrase(kind) + ": use encode (rasconv encode " + shellWord(again) + " OUT.ras)";
    if (const std::string unwrap = unwrapCommand(kind); !unwrap.empty()) {
        const std::string source = again == "-" ? "... | " + unwrap : unwrap + " " + shellWord(again);
        return kindPhrase(kind) + ", not a Sun raster file (unwrap it on the way: " + source + " | rasconv " + rest +
               ")";
    }
    return kindPhrase(kind) + ", not a Sun raster file";
}

}  // namespace rasconv
