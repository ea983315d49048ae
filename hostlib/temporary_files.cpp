#include "temporary_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rashost {

namespace {

struct Listed {
    std::string path;
    unsigned long owner;  // the process that made it
};

struct Registry {
    std::mutex lock;
    std::vector<Listed> files;
    bool closing = false;
    bool atExitSet = false;
    void (*beforeFirst)() = nullptr;
};

// Never destroyed: the exit handler and a stop handler on another thread may
// still use it while static objects are being torn down.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

bool removeByName(const std::string& path) {
#ifdef _WIN32
    return DeleteFileW(fsPath(path).c_str()) != 0;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

void removeListedAtExit() { removeAllTemporaryFiles(); }

// Unguessable: drawn from the system's random source, not from the time or
// the process id, so nobody can plant a link at the name beforehand.
std::string randomDigits() {
    static std::mutex lock;
    static std::random_device source;
    uint64_t value;
    {
        std::lock_guard<std::mutex> guard(lock);
        value = (static_cast<uint64_t>(source()) << 32) ^ source();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string digits(16, '0');
    for (char& digit : digits) {
        digit = kHex[value & 15];
        value >>= 4;
    }
    return digits;
}

// At most this many bytes of the stem, cut between UTF-8 characters: with the
// dot, the digits and ".tmp" the name stays far below the 255 bytes most file
// systems allow.
constexpr size_t kStemBytes = 120;

std::string cutStem(const std::string& stem) {
    if (stem.size() <= kStemBytes) return stem;
    size_t end = kStemBytes;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
    return stem.substr(0, end);
}

// Opens a new file at path, failing if anything is there already; the
// system's reason in *cause.
std::FILE* openExclusive(const std::string& path, int* cause) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(fsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *cause = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
                 : code == ERROR_ACCESS_DENIED                             ? EACCES
                 : code == ERROR_PATH_NOT_FOUND                            ? ENOENT
                 : code == ERROR_DISK_FULL                                 ? ENOSPC
                                                                           : EIO;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(handle);
        *cause = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) _close(fd);
#else
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *cause = errno;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) ::close(fd);
#endif
    if (file == nullptr) *cause = errno != 0 ? errno : ENOMEM;
    return file;
}

void unlist(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (size_t i = 0; i < r.files.size(); ++i) {
        if (r.files[i].path == path) {
            r.files.erase(r.files.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

std::string cannotMake(const std::string& where, int cause) {
    return "cannot make a temporary file in " + where + ": " + systemMessage(cause);
}

// A name for a new file in where: ".<stem>.<random>.tmp".
std::string temporaryName(const std::string& where, const std::string& stem) {
    return utf8Path(fsPath(where) / fsPath("." + cutStem(stem) + "." + randomDigits() + ".tmp"));
}

// Under the registry's lock: refuses once the program is stopping, and sets
// the exit handler the first time.
bool admitNewFile(Registry& r, std::string* error) {
    if (r.closing) {
        *error = "the program is stopping";
        return false;
    }
    if (!r.atExitSet) {
        if (r.beforeFirst != nullptr) r.beforeFirst();
        std::atexit(removeListedAtExit);
        r.atExitSet = true;
    }
    return true;
}

#if defined(__linux__) && defined(O_TMPFILE)
// An O_TMPFILE file in folder.  Returns nullptr with *cause 0 where the
// kernel or the file system cannot make one, so that a named file is made
// instead.
std::FILE* openUnnamed(const std::string& folder, int* cause) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kernels before 3.11 take O_TMPFILE for O_DIRECTORY (EISDIR); file
        // systems without it say EOPNOTSUPP.
        *cause = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? 0 : errno;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        *cause = errno != 0 ? errno : ENOMEM;
        ::close(fd);
    }
    return file;
}

std::string descriptorName(std::FILE* file) { return "/proc/self/fd/" + std::to_string(::fileno(file)); }
#endif

}  // namespace

bool createTemporaryFile(const std::string& folder, const std::string& stem, TemporaryFile* temporary,
                         std::string* error) {
    const std::string where = folder.empty() ? systemTemporaryFolder() : folder;
    Registry& r = registry();
    // A clash with a name already there is all but impossible; a few tries
    // cover it, and a folder that always clashes is someone at work against us.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = temporaryName(where, stem);
        std::lock_guard<std::mutex> guard(r.lock);
        if (!admitNewFile(r, error)) return false;
        // Listed first, made second, under the lock: a stop handler sees
        // either nothing or a file it removes.
        r.files.push_back(Listed{path, processId()});
        int cause = 0;
        std::FILE* file = openExclusive(path, &cause);
        if (file == nullptr) {
            r.files.pop_back();
            if (cause == EEXIST) continue;
            *error = cannotMake(where, cause);
            return false;
        }
        temporary->path = path;
        temporary->file = file;
        temporary->unnamed = false;
        return true;
    }
    *error = cannotMake(where, EEXIST);
    return false;
}

bool createUnnamedFile(const std::string& folder, const std::string& stem, TemporaryFile* temporary,
                       std::string* error) {
#if defined(__linux__) && defined(O_TMPFILE)
    const std::string where = folder.empty() ? systemTemporaryFolder() : folder;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        if (!admitNewFile(r, error)) return false;
    }
    int cause = 0;
    if (std::FILE* file = openUnnamed(where, &cause)) {
        temporary->path.clear();
        temporary->file = file;
        temporary->unnamed = true;
        return true;
    }
    if (cause != 0) {
        *error = cannotMake(where, cause);
        return false;
    }
#endif
    return createTemporaryFile(folder, stem, temporary, error);
}

bool createSpoolFile(const std::string& stem, TemporaryFile* temporary, std::string* error) {
    if (!createUnnamedFile(std::string(), stem, temporary, error)) return false;
#if defined(__linux__) && defined(O_TMPFILE)
    if (temporary->unnamed) {
        // Readers open files by name; without /proc there is no name that
        // reaches an unnamed file, so the spool gets a listed name instead.
        temporary->path = descriptorName(temporary->file);
        struct stat viaName {}, held {};
        if (::stat(temporary->path.c_str(), &viaName) != 0 || ::fstat(::fileno(temporary->file), &held) != 0 ||
            viaName.st_ino != held.st_ino || viaName.st_dev != held.st_dev) {
            std::fclose(temporary->file);
            *temporary = TemporaryFile{};
            return createTemporaryFile(std::string(), stem, temporary, error);
        }
    }
#endif
    return true;
}

bool nameTemporaryFile(TemporaryFile* temporary, const std::string& finalPath, std::string* error) {
    if (!temporary->unnamed) {
        if (temporary->file != nullptr && std::fclose(temporary->file) != 0) {
            temporary->file = nullptr;
            *error = systemMessage(errno != 0 ? errno : EIO);
            return false;
        }
        temporary->file = nullptr;
        if (!replaceFile(temporary->path, finalPath, error)) return false;
        unlist(temporary->path);
        temporary->path.clear();
        return true;
    }
#if defined(__linux__) && defined(O_TMPFILE)
    const std::string self = descriptorName(temporary->file);
    // A new name: the file appears there whole, in one step.
    bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && errno != EEXIST) {
        *error = systemMessage(errno);
        return false;
    }
    if (!linked) {
        // A file is there: linkat cannot replace it, so the file gets a
        // listed name beside it for as long as the rename takes.
        const std::string folder = utf8Path(fsPath(finalPath).parent_path());
        const std::string stem = utf8Path(fsPath(finalPath).filename());
        Registry& r = registry();
        std::string beside;
        for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
            beside = temporaryName(folder.empty() ? std::string(".") : folder, stem);
            std::lock_guard<std::mutex> guard(r.lock);
            if (!admitNewFile(r, error)) return false;
            r.files.push_back(Listed{beside, processId()});
            linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked) {
                const int cause = errno;
                r.files.pop_back();
                if (cause != EEXIST) {
                    *error = systemMessage(cause);
                    return false;
                }
            }
        }
        if (!linked) {
            *error = systemMessage(EEXIST);
            return false;
        }
        if (std::rename(beside.c_str(), finalPath.c_str()) != 0) {
            const int cause = errno;
            ::unlink(beside.c_str());
            unlist(beside);
            *error = systemMessage(cause);
            return false;
        }
        unlist(beside);
    }
    const bool closed = std::fclose(temporary->file) == 0;
    temporary->file = nullptr;
    temporary->unnamed = false;
    temporary->path.clear();
    if (!closed) {
        *error = systemMessage(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
#else
    *error = systemMessage(EINVAL);
    return false;
#endif
}

void removeTemporaryFile(TemporaryFile* temporary) {
    if (temporary->file != nullptr) std::fclose(temporary->file);
    temporary->file = nullptr;
    if (temporary->unnamed) {
        temporary->unnamed = false;
        temporary->path.clear();
        return;
    }
    if (temporary->path.empty()) return;
    removeByName(temporary->path);
    unlist(temporary->path);
    temporary->path.clear();
}

void keepTemporaryFile(TemporaryFile* temporary) {
    if (temporary->file != nullptr) std::fclose(temporary->file);
    temporary->file = nullptr;
    if (!temporary->path.empty() && !temporary->unnamed) unlist(temporary->path);
    temporary->unnamed = false;
    temporary->path.clear();
}

void removeAllTemporaryFiles() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.closing = true;
    const unsigned long self = processId();
    for (const Listed& listed : r.files) {
        if (listed.owner == self) removeByName(listed.path);
    }
    r.files.clear();
}

void beforeFirstTemporaryFile(void (*prepare)()) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.beforeFirst = prepare;
}

std::string systemTemporaryFolder() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length > 0 && length <= MAX_PATH + 1) return utf8Path(std::filesystem::path(std::wstring(buffer, length)));
    return ".";
#else
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? std::string(folder) : std::string("/tmp");
#endif
}

}  // namespace rashost
