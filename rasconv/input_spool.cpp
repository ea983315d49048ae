#include "input_spool.h"

#include <cerrno>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "byte_order.h"
#include "platform.h"
#include "raster_read.h"

namespace rasconv {
using namespace rashost;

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

uint64_t headerReach(const uint8_t* header) {
    const uint64_t width = big32(header + 4), height = big32(header + 8), depth = big32(header + 12),
                   mapLength = big32(header + 28);
    if (depth > 32) return 32 + mapLength;
    const uint64_t row = ((width * depth + 7) / 8 + 1) / 2 * 2;  // below 2^38
    if (height != 0 && row > (UINT64_MAX / 4) / height) return UINT64_MAX / 2;
    return 32 + mapLength + 2 * row * height;
}

std::string inputName(const std::string& name) { return name == "-" ? "standard input" : name; }

uint64_t spoolLimit(const ImageLimits& limits) {
    const uint64_t image = limits.maxBytes > UINT64_MAX / 2 - (1u << 17) ? UINT64_MAX / 2 : limits.maxBytes;
    return 2 * image + 32 + 65535;
}

RasterInput::~RasterInput() {
    if (spooled_) removeTemporaryFile(&spool_);
}

bool RasterInput::openBytes(const std::vector<uint8_t>& bytes, std::string* error) {
    if (!createSpoolFile("rasconv-input", &spool_, error)) return false;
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
    if (!createSpoolFile("rasconv-input", &spool_, error)) {
        if (in != stdin) std::fclose(in);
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
    // the temporary folder first.  One that does is copied as far as its
    // header says the file can reach; what follows is only counted, and
    // the copy given that length (a sparse end), as check reports it.
    uint8_t start[32] = {};
    size_t startBytes = 0;
    bool foreign = false;
    uint64_t reach = limit;
    uint64_t written = 0;
    while (!foreign) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        const bool hadHeader = startBytes == sizeof start;
        for (size_t i = 0; i < got && startBytes < sizeof start; ++i) start[startBytes++] = buffer[i];
        foreign = startBytes >= 4 && !looksLikeRaster(start, 4);
        if (!hadHeader && startBytes == sizeof start && !foreign) reach = headerReach(start) + buffer.size();
        total += got;
        if (total > limit) {
            *error = "holds more than " + std::to_string(limit) +
                     " bytes, more than a raster file within the limits needs (raise them with --max-bytes)";
            ok = false;
            break;
        }
        if (written >= reach) continue;
        written += got;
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
    if (ok && written < total && !foreign) {
        // Through the open file: Windows refuses to resize it by name.
#ifdef _WIN32
        const bool resized = _chsize_s(_fileno(spool_.file), static_cast<__int64>(total)) == 0;
#else
        const bool resized = ::ftruncate(::fileno(spool_.file), static_cast<off_t>(total)) == 0;
#endif
        if (!resized) {
            *error = "cannot write its temporary copy: " + systemMessage(errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace rasconv
