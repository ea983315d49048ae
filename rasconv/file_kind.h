// What kind of file some bytes begin, told by their magic numbers: the
// formats rasconv reads and writes, and the common ones it does not, so that
// a message can name the format and say what to do with it.
#ifndef RASCONV_FILE_KIND_H
#define RASCONV_FILE_KIND_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rasconv {

enum class FileKind {
    Unknown,
    SunRaster,
    Pnm,
    Png,
    Jpeg,
    Tiff,
    // Recognised, not read.
    Bmp,
    Gif,
    WebP,
    Jpeg2000,
    JpegXl,
    Heif,
    Avif,
    Ico,
    Psd,
    Xcf,
    Qoi,
    OpenExr,
    Pdf,
    PostScript,
    Svg,
    Gzip,
    Compress,  // compress(1), .Z
    Bzip2,
    Xz,
    Zip
};

FileKind sniffFileKind(const uint8_t* data, size_t size);

// The format's name as people say it ("PNG", "GIF", "Sun raster").
const char* fileKindName(FileKind kind);

// Reads the first bytes of path (a regular file; not standard input) and
// tells their kind; Unknown when the file cannot be read.
FileKind sniffFile(const std::string& path);

// Whether encode reads this kind itself.
bool encodeReads(FileKind kind);

// "a PNG image", "a Sun raster file", "a gzip-compressed file".
std::string kindPhrase(FileKind kind);

// The command that writes a compressed file's content to standard output
// ("gzip -dc"), or empty for a kind that is not a compressed wrapper.
std::string unwrapCommand(FileKind kind);

// What a file the probe refused is, when it is another kind we know; why
// (the filter's reason: a short file is "truncated") otherwise.  An image
// encode reads gets the command that does, with again as its IN; a
// compressed file the pipe that unwraps it into "rasconv " + rest (rest
// reading standard input, as "info -" does).
std::string notRasterWords(const std::string& path, const std::string& again, const std::string& why,
                           const std::string& rest = "info -");

}  // namespace rasconv

#endif  // RASCONV_FILE_KIND_H
