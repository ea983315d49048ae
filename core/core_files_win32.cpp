// File services on Windows: handles are Win32 file HANDLEs, file names UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core_tally.h"
#include "orlancore.h"

namespace {

DWORD desiredAccess(int32_t access) {
    return (access & CORE_ACCESS_READ_WRITE) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
}

DWORD fileAttributes(int32_t permission) {
    // Windows has no write-only or unreadable files: a file made without the
    // writable permission is made read-only, one made with it is ordinary.
    return (permission & CORE_PERMISSION_WRITABLE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Shared for deletion too, so that a host stopping its work can remove a file
// it made while the filter still holds it open.
HANDLE openWith(const wchar_t* name, int32_t access, DWORD disposition, DWORD attributes) {
    return ::CreateFileW(name, desiredAccess(access), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attributes, nullptr);
}

// Writing always starts from an empty file, so no older, longer file's tail
// survives a save.  As on POSIX, the permission shapes only a file that is
// made here: an existing file is emptied and keeps its attributes.
HANDLE openForWriting(const wchar_t* name, int32_t access, int32_t permission) {
    if (!(access & CORE_ACCESS_CREATE)) return openWith(name, access, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // Two rounds, in case another process removes or makes the file between
    // the two calls.
    for (int round = 0; round < 2; ++round) {
        HANDLE file = openWith(name, access, CREATE_NEW, fileAttributes(permission));
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
        file = openWith(name, access, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) return file;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE toHandle(int64_t handle) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)); }

// The system looks only at the low 32 bits of a handle, sign-extended, so a
// wild 64-bit value could alias a live handle or a pseudo-handle (-1 is the
// current process).  File handles are small positive numbers: anything else
// was never given out here and is refused before it reaches the system.
bool plausibleHandle(int64_t handle) { return handle > 0 && handle <= INT32_MAX; }

// Single transfers of hundreds of megabytes can fail for want of system
// resources on network drives; pieces this size do not.
constexpr uint32_t kChunkBytes = 16u << 20;

}  // namespace

extern "C" int64_t coreOpen(const HostChar* name, int32_t access, int32_t permission) {
    if (name == nullptr) return -1;
    const HANDLE file = (access & CORE_ACCESS_READ_WRITE)
                            ? openForWriting(name, access, permission)
                            : openWith(name, access, (access & CORE_ACCESS_CREATE) ? OPEN_ALWAYS : OPEN_EXISTING,
                                       fileAttributes(permission));
    if (file == INVALID_HANDLE_VALUE) return -1;
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(file));
}

extern "C" int32_t coreClose(int64_t handle) {
    if (!plausibleHandle(handle)) return -1;
    return ::CloseHandle(toHandle(handle)) ? 0 : -1;
}

extern "C" uint32_t coreRead(int64_t handle, void* buffer, uint32_t count) {
    if (!plausibleHandle(handle) || (buffer == nullptr && count > 0)) return 0;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    // Fewer bytes than asked only at the end of the file (or on an error).
    while (done < count) {
        const DWORD ask = static_cast<DWORD>(count - done < kChunkBytes ? count - done : kChunkBytes);
        DWORD got = 0;
        if (!::ReadFile(toHandle(handle), out + done, ask, &got, nullptr) || got == 0) break;
        done += got;
    }
    orlancore::noteRead(done);
    return done;
}

extern "C" uint32_t coreWrite(int64_t handle, const void* buffer, uint32_t count) {
    if (!plausibleHandle(handle) || (buffer == nullptr && count > 0)) return 0;
    const auto* in = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const DWORD ask = static_cast<DWORD>(count - done < kChunkBytes ? count - done : kChunkBytes);
        DWORD put = 0;
        if (!::WriteFile(toHandle(handle), in + done, ask, &put, nullptr) || put == 0) break;
        done += put;
    }
    return done;
}

extern "C" int64_t coreSeek(int64_t handle, int64_t offset, int32_t origin) {
    if (!plausibleHandle(handle)) return -1;
    DWORD method;
    switch (origin) {
    case CORE_SEEK_START: method = FILE_BEGIN; break;
    case CORE_SEEK_CURRENT: method = FILE_CURRENT; break;
    case CORE_SEEK_END: method = FILE_END; break;
    default: return -1;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    const int64_t reached = ::SetFilePointerEx(toHandle(handle), distance, &position, method)
                                ? static_cast<int64_t>(position.QuadPart)
                                : -1;
    orlancore::noteSeek(reached);
    return reached;
}
