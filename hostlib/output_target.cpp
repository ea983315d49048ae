#include "output_target.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rashost {

namespace {

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = fsPath(path).parent_path();
    return parent.empty() ? std::string(".") : utf8Path(parent);
}

std::string nameOf(const std::string& path) { return utf8Path(fsPath(path).filename()); }

bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// Copies what the staging file holds to the stream.
bool copyStaging(OutputTarget* target, int* cause) {
    std::FILE* from = target->temporary.file;
    if (std::fflush(from) != 0 || std::fseek(from, 0, SEEK_SET) != 0) {
        *cause = errno != 0 ? errno : EIO;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
        if (got == 0) break;
        if (std::fwrite(buffer.data(), 1, got, target->stream) != got) {
            *cause = errno != 0 ? errno : EIO;
            return false;
        }
    }
    if (std::ferror(from) != 0) {
        *cause = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

#ifndef _WIN32

// The mode a new file gets: read and write for all, less the umask.  Read
// from /proc where there is one; setting the umask to read it back would
// change it for every thread for a moment.
uint32_t newFileMode() {
    static const uint32_t mode = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                return 0666u & ~static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 8));
            }
        }
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return 0666u & ~static_cast<uint32_t>(mask);
    }();
    return mode;
}

// A link planted by someone else in a sticky folder that every user may
// write (/tmp) must not be followed: the kernel refuses it for open(2) under
// fs.protected_symlinks, and following it by hand would write wherever its
// owner chose.  Followed only when this user or the folder's owner owns it.
bool mayFollowLink(const std::string& link, const struct stat& about) {
    struct stat folder {};
    if (::stat(folderOf(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || about.st_uid == ::geteuid() || about.st_uid == folder.st_uid;
}

// Follows the links at path to the file they end at, which need not exist.
bool resolveLinks(const std::string& path, std::string* resolved, int* cause) {
    std::string at = path;
    for (int depth = 0; depth <= 40; ++depth) {
        struct stat about {};
        if (::lstat(at.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) {
            *resolved = at;
            return true;
        }
        if (!mayFollowLink(at, about)) {
            *resolved = at;
            *cause = EACCES;
            return false;
        }
        std::vector<char> text(static_cast<size_t>(about.st_size > 0 ? about.st_size : 255) + 2);
        const ssize_t length = ::readlink(at.c_str(), text.data(), text.size() - 1);
        if (length < 0) {
            *cause = errno;
            return false;
        }
        const std::string next(text.data(), static_cast<size_t>(length));
        at = next[0] == '/' ? next : utf8Path(fsPath(folderOf(at)) / fsPath(next));
    }
    *cause = ELOOP;
    return false;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this user may write but not read cannot be opened to flush:
    // the rename stands, as durable as the file system makes it by itself.
    if (fd < 0) return errno == EACCES || errno == EPERM;
    // Some file systems cannot flush a folder (EINVAL); the rename stands.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

#endif

}  // namespace

bool planOutputTarget(const std::string& out, OutputTarget* target, std::string* error) {
    target->shown = out;
    target->kind = OutputKind::File;
    target->replacing = false;
    target->owner = -1;
    target->group = -1;
#ifdef _WIN32
    target->finalPath = out;
    const DWORD attributes = GetFileAttributesW(fsPath(out).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(error, "cannot write " + out + ": is a directory");
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        return fail(error, out + ": is read-only; it was not replaced");
    }
    target->replacing = true;
    return true;
#else
    // What the kernel reaches through the name comes first: /dev/stdout and
    // /dev/fd/N lead through /proc to a pipe or terminal that has no name of
    // its own to follow, so their links are not resolved by hand.
    struct stat reached {};
    if (::stat(out.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode) && !S_ISDIR(reached.st_mode)) {
        target->finalPath = out;
        target->kind = OutputKind::Stream;
        return true;
    }
    int cause = 0;
    if (!resolveLinks(out, &target->finalPath, &cause)) {
        if (cause == EACCES) {
            return fail(error, "cannot write " + out + ": " +
                                   (target->finalPath == out ? std::string("it") : "the link " + target->finalPath) +
                                   " is a link in a shared folder, owned by another user; it was not followed "
                                   "(remove the link, or name another output)");
        }
        return fail(error, "cannot create " + out + ": " + systemMessage(cause));
    }
    struct stat about {};
    if (::stat(target->finalPath.c_str(), &about) != 0) {
        if (errno != ENOENT) return fail(error, "cannot create " + out + ": " + systemMessage(errno));
        target->mode = newFileMode();
        return true;
    }
    if (S_ISDIR(about.st_mode)) return fail(error, "cannot write " + out + ": is a directory");
    if (!S_ISREG(about.st_mode)) {
        target->kind = OutputKind::Stream;
        return true;
    }
    // The bits, not only access(): root may write anything, but a file with
    // no write bit at all says it is not to be changed.
    if ((about.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target->finalPath.c_str(), W_OK, AT_EACCESS) != 0) {
        return fail(error, out + ": is read-only; it was not replaced");
    }
    target->replacing = true;
    target->mode = static_cast<uint32_t>(about.st_mode & 07777);
    target->owner = static_cast<int64_t>(about.st_uid);
    target->group = static_cast<int64_t>(about.st_gid);
    return true;
#endif
}

bool openOutputTarget(OutputTarget* target, std::string* error) {
    if (target->kind == OutputKind::File) {
        std::string why;
        const auto create = target->writtenByName ? createTemporaryFile : createUnnamedFile;
        if (!create(folderOf(target->finalPath), nameOf(target->finalPath), &target->temporary, &why)) {
            return fail(error, "cannot create " + target->shown + ": " + why);
        }
        return true;
    }
#ifdef _WIN32
    return fail(error, "cannot write " + target->shown + ": not a file");
#else
    int fd;
    do {
        fd = ::open(target->finalPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(error, "cannot write " + target->shown + ": " + systemMessage(errno));
    struct stat about {};
    // Made a regular file since it was looked at: never written in place.
    if (::fstat(fd, &about) != 0 || S_ISREG(about.st_mode)) {
        ::close(fd);
        return fail(error, "cannot write " + target->shown + ": it changed while being opened");
    }
    target->stream = ::fdopen(fd, "wb");
    if (target->stream == nullptr) {
        ::close(fd);
        return fail(error, "cannot write " + target->shown + ": " + systemMessage(ENOMEM));
    }
    return true;
#endif
}

bool openStagingFile(OutputTarget* target, std::string* error) {
    std::string why;
    if (!createTemporaryFile(std::string(), nameOf(target->finalPath), &target->temporary, &why)) {
        return fail(error, "cannot write " + target->shown + ": " + why);
    }
    return true;
}

bool commitOutputTarget(OutputTarget* target, std::string* error) {
    if (target->kind == OutputKind::Stream) {
        int cause = 0;
        bool ok = target->stream != nullptr || openOutputTarget(target, error);
        if (!ok) {
            abandonOutputTarget(target);
            return false;
        }
        if (target->temporary.file != nullptr && !copyStaging(target, &cause)) ok = false;
        if (ok && std::fflush(target->stream) != 0) ok = false, cause = errno;
        if (std::fclose(target->stream) != 0 && ok) ok = false, cause = errno;
        target->stream = nullptr;
        removeTemporaryFile(&target->temporary);
        if (!ok) return fail(error, "cannot write " + target->shown + ": " + systemMessage(cause != 0 ? cause : EIO));
        return true;
    }
    std::FILE* file = target->temporary.file;
    const std::string temporary = target->temporary.path;
    auto failWith = [&](const std::string& why) {
        abandonOutputTarget(target);
        return fail(error, "cannot write " + target->shown + ": " + why);
    };
    if (std::fflush(file) != 0) return failWith(systemMessage(errno != 0 ? errno : EIO));
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (target->durable && FlushFileBuffers(handle) == 0) return failWith(systemMessage(EIO));
    if (std::fclose(file) != 0) {
        target->temporary.file = nullptr;
        return failWith(systemMessage(errno != 0 ? errno : EIO));
    }
    target->temporary.file = nullptr;
    // Whole paths: ReplaceFile makes its backup name in the replaced file's
    // folder, and Wine finds no folder in a bare file name.
    std::error_code ignored;
    const std::filesystem::path from = std::filesystem::absolute(fsPath(temporary), ignored),
                                to = std::filesystem::absolute(fsPath(target->finalPath), ignored);
    // ReplaceFile keeps the replaced file's attributes and access control;
    // a new name is a plain move.
    const BOOL moved = target->replacing
                           ? ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                          nullptr)
                           : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (moved == 0) {
        const std::string why = std::system_category().message(static_cast<int>(GetLastError()));
        abandonOutputTarget(target);
        return fail(error, "cannot create " + target->shown + ": " + why);
    }
    keepTemporaryFile(&target->temporary);
    return true;
#else
    const int fd = ::fileno(file);
    if (::fchmod(fd, static_cast<mode_t>(target->mode)) != 0) return failWith(systemMessage(errno));
    if (target->owner >= 0) {
        // Only root may give a file away, and only a member may set its
        // group: where that is refused the file keeps this user's.
        if (::fchown(fd, static_cast<uid_t>(target->owner), static_cast<gid_t>(target->group)) != 0) {
            // The group alone, where that is allowed.  Named, since (void)
            // does not quiet _FORTIFY_SOURCE's warn_unused_result on fchown.
            [[maybe_unused]] const int groupOnly =
                ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(target->group));
        }
    }
    if (target->durable && ::fsync(fd) != 0) return failWith(systemMessage(errno));
    // The name must still be the file made for it: anything else there was
    // put by someone else, and is not renamed over OUT.
    struct stat held {}, named {};
    if (!target->temporary.unnamed &&
        (::fstat(fd, &held) != 0 || ::lstat(temporary.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
         held.st_ino != named.st_ino)) {
        return failWith("its temporary file was replaced while it was written");
    }
    std::string why;
    if (!nameTemporaryFile(&target->temporary, target->finalPath, &why)) {
        abandonOutputTarget(target);
        return fail(error, "cannot create " + target->shown + ": " + why);
    }
    keepTemporaryFile(&target->temporary);
    if (target->durable && !syncFolder(folderOf(target->finalPath))) {
        return fail(error, "cannot write " + target->shown + ": its folder could not be flushed: " +
                               systemMessage(errno));
    }
    return true;
#endif
}

void abandonOutputTarget(OutputTarget* target) {
    if (target->stream != nullptr) std::fclose(target->stream);
    target->stream = nullptr;
    removeTemporaryFile(&target->temporary);
}

bool refuseSameFile(const std::string& input, const std::string& output, std::string* error) {
#ifdef _WIN32
    auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* about) {
        HANDLE handle;
        bool owned = true;
        if (path == "-") {
            handle = GetStdHandle(STD_INPUT_HANDLE);
            owned = false;
        } else {
            handle = CreateFileW(fsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        }
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
        const bool ok = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, about) != 0;
        if (owned) CloseHandle(handle);
        return ok;
    };
    if (output == "-") return true;
    BY_HANDLE_FILE_INFORMATION in{}, out{};
    if (!identify(input, &in) || !identify(output, &out)) return true;
    const bool same = in.dwVolumeSerialNumber == out.dwVolumeSerialNumber && in.nFileIndexHigh == out.nFileIndexHigh &&
                      in.nFileIndexLow == out.nFileIndexLow;
#else
    auto identify = [](const std::string& path, int standard, struct stat* about) {
        const int got = path == "-" ? ::fstat(standard, about) : ::stat(path.c_str(), about);
        return got == 0 && S_ISREG(about->st_mode);
    };
    struct stat in {}, out {};
    if (!identify(input, 0, &in) || !identify(output, 1, &out)) return true;
    const bool same = in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
    if (!same) return true;
    const std::string shownInput = input == "-" ? "standard input" : input;
    const std::string shownOutput = output == "-" ? "standard output" : output;
    return fail(error, shownOutput + ": is the same file as " + shownInput + " (the output would replace its input)");
}

}  // namespace rashost
