#include "encode.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "encode_prepare.h"
#include "platform.h"
#include "png_io.h"
#include "pnm_read.h"
#include "raster_host.h"

namespace refhost {

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = stdin;
    if (path == "-") {
        setBinaryMode(stdin);
    } else {
        std::error_code ignored;
        if (std::filesystem::is_directory(fsPath(path), ignored)) {
            *error = "is a directory";
            return false;
        }
        errno = 0;
        file = openFile(path, "rb");
        if (file == nullptr) {
            *error = "cannot open: " + systemMessage(errno != 0 ? errno : ENOENT);
            return false;
        }
    }
    bytes->clear();
    // A file of known size is read in one piece into a block of its size;
    // standard input, or a file that grew meanwhile, grows as it comes.
    std::error_code sizeError;
    const uintmax_t known = path == "-" ? 0 : std::filesystem::file_size(fsPath(path), sizeError);
    size_t used = 0;
    bool more = true;
    if (!sizeError && known > 0) {
        bytes->resize(static_cast<size_t>(known));
        used = std::fread(bytes->data(), 1, bytes->size(), file);
        more = used == bytes->size() && std::ungetc(std::fgetc(file), file) != EOF;
    }
    constexpr size_t kChunk = 1 << 20;
    while (more) {
        bytes->resize(used + std::max(kChunk, used / 2));
        const size_t got = std::fread(bytes->data() + used, 1, bytes->size() - used, file);
        used += got;
        more = got > 0;
    }
    bytes->resize(used);
    const bool failed = std::ferror(file) != 0;
    const int cause = errno;
    if (file != stdin) std::fclose(file);
    if (failed) {
        *error = "cannot read: " + systemMessage(cause != 0 ? cause : EIO);
        return false;
    }
    return true;
}

bool readImage(const uint8_t* data, size_t size, std::shared_ptr<const void> owner, const ImageLimits& limits,
               Image* image, std::string* error) {
    if (looksLikePnm(data, size)) return parsePnmShared(data, size, std::move(owner), limits, image, error);
    if (looksLikePng(data, size)) return parsePng(data, size, limits, image, error);
    *error = size == 0 ? "file is empty" : "not a PNM, PAM or PNG file";
    return false;
}

bool readImage(std::vector<uint8_t>&& bytes, const ImageLimits& limits, Image* image, std::string* error) {
    auto block = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return readImage(block->data(), block->size(), block, limits, image, error);
}

bool loadImage(const std::string& path, const ImageLimits& limits, Image* image, std::string* error) {
    if (path != "-") {
        size_t size = 0;
        if (std::shared_ptr<const uint8_t> mapped = mapFile(path, &size)) {
            return readImage(mapped.get(), size, mapped, limits, image, error);
        }
    }
    std::vector<uint8_t> bytes;
    return readWholeFile(path, &bytes, error) && readImage(std::move(bytes), limits, image, error);
}

bool encodeFile(const FilterLibrary& filter, const std::string& input, const std::string& output,
                const EncodeOptions& options, std::string* error) {
    Image image;
    std::string why;
    const std::string shownInput = input == "-" ? "standard input" : input;
    if (!loadImage(input, options.limits, &image, &why)) {
        *error = shownInput + ": " + why;
        return false;
    }
    EncodePlan plan;
    if (!planEncoding(image, options.depth, ColourReduction{options.quantize, options.dither}, &plan, &why)) {
        *error = shownInput + ": " + why;
        return false;
    }
    return saveImage(filter, output, image, plan, options.byteRuns, error);
}

}  // namespace refhost
