// File services on POSIX: handles are file descriptors.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_tally.h"
#include "orlancore.h"

namespace {

int openFlags(int32_t access) {
    int flags = (access & CORE_ACCESS_READ_WRITE) ? O_RDWR : O_RDONLY;
    if (access & CORE_ACCESS_CREATE) flags |= O_CREAT;
    // Writing always starts from an empty file, so no older, longer file's
    // tail survives a save.
    if (access & CORE_ACCESS_READ_WRITE) flags |= O_TRUNC;
    // Files are written only under names the host made for them: a link found
    // at such a name was planted there, and writing through it would empty or
    // overwrite whatever it points at.
    if (access & CORE_ACCESS_READ_WRITE) flags |= O_NOFOLLOW;
    return flags | O_CLOEXEC;
}

mode_t openMode(int32_t permission) {
    mode_t mode = 0;
    if (permission & CORE_PERMISSION_READABLE) mode |= S_IRUSR | S_IRGRP | S_IROTH;
    // A writable file is readable too, as it is on the host's other platform.
    if (permission & CORE_PERMISSION_WRITABLE) mode |= S_IRUSR | S_IRGRP | S_IROTH | S_IWUSR | S_IWGRP | S_IWOTH;
    return mode;
}

bool validHandle(int64_t handle) { return handle >= 0 && handle <= INT32_MAX; }

}  // namespace

extern "C" int64_t coreOpen(const HostChar* name, int32_t access, int32_t permission) {
    if (name == nullptr) return -1;
    int fd;
    do {
        fd = ::open(name, openFlags(access), openMode(permission));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

extern "C" int32_t coreClose(int64_t handle) {
    if (!validHandle(handle)) return -1;
    return ::close(static_cast<int>(handle)) == 0 ? 0 : -1;
}

extern "C" uint32_t coreRead(int64_t handle, void* buffer, uint32_t count) {
    if (!validHandle(handle) || (buffer == nullptr && count > 0)) return 0;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    // Fewer bytes than asked only at the end of the file (or on an error).
    while (done < count) {
        const ssize_t got = ::read(static_cast<int>(handle), out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    orlancore::noteRead(done);
    return done;
}

extern "C" uint32_t coreWrite(int64_t handle, const void* buffer, uint32_t count) {
    if (!validHandle(handle) || (buffer == nullptr && count > 0)) return 0;
    const auto* in = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(static_cast<int>(handle), in + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<uint32_t>(put);
    }
    return done;
}

extern "C" int64_t coreSeek(int64_t handle, int64_t offset, int32_t origin) {
    if (!validHandle(handle)) return -1;
    int whence;
    switch (origin) {
    case CORE_SEEK_START: whence = SEEK_SET; break;
    case CORE_SEEK_CURRENT: whence = SEEK_CUR; break;
    case CORE_SEEK_END: whence = SEEK_END; break;
    default: return -1;
    }
    const off_t position = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    const int64_t reached = position < 0 ? -1 : static_cast<int64_t>(position);
    orlancore::noteSeek(reached);
    return reached;
}
