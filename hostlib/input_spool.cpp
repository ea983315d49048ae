#include "input_spool.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform.h"
#include "raster_format.h"

namespace rashost {

namespace {

bool writeFailure(Failure* failure) {
    const int cause = errno != 0 ? errno : EIO;
    return fail(failure, FailureCode::CannotWrite, "cannot write its temporary copy: " + systemMessage(cause), cause);
}

#if defined(__linux__)
// A file with no name in the temporary folder, or -1 where the file system
// cannot make one.
int unnamedFile() {
#if defined(O_TMPFILE)
    const std::string folder = systemTemporaryFolder();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    return -1;
}

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool descriptorNamesWork() { return ::access("/proc/self/fd", X_OK) == 0; }
#endif

}  // namespace

uint64_t headerReach(const uint8_t* header) {
    using rasformat::bigEndian32;
    const uint64_t width = bigEndian32(header + rasformat::kWidthField);
    const uint64_t height = bigEndian32(header + rasformat::kHeightField);
    const uint64_t depth = bigEndian32(header + rasformat::kDepthField);
    const uint64_t mapLength = bigEndian32(header + rasformat::kMapLengthField);
    if (depth > 32) return 32 + mapLength;
    const uint64_t row = ((width * depth + 7) / 8 + 1) / 2 * 2;  // below 2^38
    if (height != 0 && row > (UINT64_MAX / 4) / height) return UINT64_MAX / 2;
    return 32 + mapLength + 2 * row * height;
}

bool needsSpool(const std::string& name) {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(fsPath(name), failure);
    if (failure) return false;
    return status.type() != std::filesystem::file_type::regular &&
           status.type() != std::filesystem::file_type::directory;
}

uint64_t spoolLimit(const ImageLimits& limits) {
    const uint64_t image = limits.maxBytes > UINT64_MAX / 2 - (1u << 17) ? UINT64_MAX / 2 : limits.maxBytes;
    return 2 * image + 32 + 65535;
}

InputSpool::~InputSpool() {
    if (!named_.path.empty()) {
        removeTemporaryFile(&named_);
    } else if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool InputSpool::create(Failure* failure) {
#if defined(__linux__)
    if (descriptorNamesWork()) {
        if (const int fd = unnamedFile(); fd >= 0) {
            file_ = ::fdopen(fd, "w+b");
            if (file_ == nullptr) {
                ::close(fd);
            } else {
                path_ = descriptorName(fd);
                return true;
            }
        }
    }
#endif
    std::string why;
    if (!createTemporaryFile(std::string(), "rasinput", &named_, &why)) {
        return fail(failure, FailureCode::CannotWrite, "cannot make a temporary file to read it into: " + why);
    }
    file_ = named_.file;
#if defined(__linux__)
    // Its name goes at once: the descriptor's name reaches it from here on.
    if (descriptorNamesWork() && ::unlink(named_.path.c_str()) == 0) {
        named_.file = nullptr;  // stays open here
        keepTemporaryFile(&named_);  // off the list: it has no name left to remove
        named_ = TemporaryFile{};
        path_ = descriptorName(::fileno(file_));
        return true;
    }
#endif
    path_ = named_.path;
    return true;
}

bool InputSpool::copyBytes(const void* data, size_t size, Failure* failure) {
    return create(failure) && append(data, size, failure);
}

bool InputSpool::append(const void* data, size_t size, Failure* failure) {
    errno = 0;
    if (file_ == nullptr || std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0) {
        return writeFailure(failure);
    }
    size_ += size;
    return true;
}

bool InputSpool::copyStream(std::FILE* in, uint64_t limit, Failure* failure) {
    if (!create(failure)) return false;
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t total = 0;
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
        foreign = startBytes >= 4 && !rasformat::hasMagic(start);
        if (!hadHeader && startBytes == sizeof start && !foreign) reach = headerReach(start) + buffer.size();
        total += got;
        if (total > limit) {
            return fail(failure, FailureCode::OverByteLimit,
                        "holds more than " + std::to_string(limit) +
                            " bytes, more than a raster file within the limits needs");
        }
        if (written >= reach) continue;
        written += got;
        errno = 0;
        if (std::fwrite(buffer.data(), 1, got, file_) != got) return writeFailure(failure);
    }
    if (std::ferror(in)) {
        const int cause = errno != 0 ? errno : EIO;
        return fail(failure, FailureCode::ReadFailed, "cannot read: " + systemMessage(cause), cause);
    }
    errno = 0;
    if (std::fflush(file_) != 0) return writeFailure(failure);
    if (written < total && !foreign) {
        // Through the open file: Windows refuses to resize it by name.
#ifdef _WIN32
        const bool resized = _chsize_s(_fileno(file_), static_cast<__int64>(total)) == 0;
#else
        const bool resized = ::ftruncate(::fileno(file_), static_cast<off_t>(total)) == 0;
#endif
        if (!resized) return writeFailure(failure);
    }
    return true;
}

}  // namespace rashost
