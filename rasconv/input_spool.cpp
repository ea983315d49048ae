#include "input_spool.h"

#include <cerrno>
#include <filesystem>

#include "platform.h"
#include "raster_read.h"

namespace refhost {

namespace {

// Regular files (and folders, which the probe reports) are opened by name.
bool needsSpool(const std::string& name) {
    if (name == "-") return true;
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(fsPath(name), failure);
    if (failure) return false;
    return status.type() != std::filesystem::file_type::regular &&
           status.type() != std::filesystem::file_type::directory;
}

}  // namespace

std::string inputName(const std::string& name) { return name == "-" ? "standard input" : name; }

uint64_t spoolLimit(const ImageLimits& limits) {
    const uint64_t image = limits.maxBytes > UINT64_MAX / 2 - (1u << 17) ? UINT64_MAX / 2 : limits.maxBytes;
    return 2 * image + 32 + 65535;
}

RasterInput::~RasterInput() {
    if (spooled_) removeTemporaryFile(&spool_);
}

bool RasterInput::openBytes(const std::vector<uint8_t>& bytes, std::string* error) {
    if (!createTemporaryFile(std::string(), "rasconv-input", &spool_, error)) {
        *error = "cannot make a temporary file for it: " + *error;
        return false;
    }
    spooled_ = true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), spool_.file) != bytes.size() || std::fflush(spool_.file) != 0) {
        *error = "cannot write its temporary copy: " + systemMessage(errno);
        return false;
    }
    return true;
}

bool RasterInput::open(const std::string& name, const ImageLimits& limits, std::string* error) {
    name_ = name;
    if (!needsSpool(name)) return true;
    std::FILE* in = stdin;
    if (name == "-") {
        setBinaryMode(stdin);
    } else if ((in = openFile(name, "rb")) == nullptr) {
        *error = "cannot open: " + systemMessage(errno);
        return false;
    }
    if (!createTemporaryFile(std::string(), "rasconv-input", &spool_, error)) {
        if (in != stdin) std::fclose(in);
        *error = "cannot make a temporary file to read it into: " + *error;
        return false;
    }
    spooled_ = true;
    const uint64_t limit = spoolLimit(limits);
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t total = 0;
    bool ok = true;
    // A stream that does not begin as a raster file is copied no further
    // than its first block: the probe refuses it from that, and names its
    // format, where copying on would put up to twice --max-bytes of it in
    // the temporary folder first.
    uint8_t start[4] = {};
    size_t startBytes = 0;
    bool foreign = false;
    while (!foreign) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        for (size_t i = 0; i < got && startBytes < sizeof start; ++i) start[startBytes++] = buffer[i];
        foreign = !looksLikeRaster(start, startBytes) && startBytes == sizeof start;
        total += got;
        if (total > limit) {
            *error = "holds more than " + std::to_string(limit) +
                     " bytes, more than a raster file within the limits needs (raise them with --max-bytes)";
            ok = false;
            break;
        }
        if (std::fwrite(buffer.data(), 1, got, spool_.file) != got) {
            *error = "cannot write its temporary copy: " + systemMessage(errno);
            ok = false;
            break;
        }
    }
    if (ok && std::ferror(in)) {
        *error = "cannot read: " + systemMessage(errno);
        ok = false;
    }
    if (in != stdin) std::fclose(in);
    if (ok && std::fflush(spool_.file) != 0) {
        *error = "cannot write its temporary copy: " + systemMessage(errno);
        ok = false;
    }
    return ok;
}

}  // namespace refhost
