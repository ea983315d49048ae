#include "platform.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

// An address inside whichever binary the host library was linked into.
const char kInThisBinary = 0;

}  // namespace

#ifdef _WIN32

namespace {

std::wstring wideFromUtf8(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

}  // namespace

HostString hostPath(const std::string& utf8) { return wideFromUtf8(utf8); }

std::FILE* openFile(const std::string& utf8, const char* mode) {
    return _wfopen(wideFromUtf8(utf8).c_str(), wideFromUtf8(mode).c_str());
}

void setBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
    if (MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return true;
    }
    *error = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
}

std::string executableDirectory() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return utf8Path(std::filesystem::path(buffer).parent_path());
}

std::string hostLibraryDirectory() {
    HMODULE module = nullptr;
    // Any address inside this binary names it.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&kInThisBinary), &module) == 0) {
        return executableDirectory();
    }
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return utf8Path(std::filesystem::path(buffer).parent_path());
}

unsigned long processId() { return GetCurrentProcessId(); }

std::shared_ptr<const uint8_t> mapFile(const std::string& utf8, size_t* size) {
    // Reading is quick enough there, and one code path fewer to keep right.
    (void)utf8;
    *size = 0;
    return nullptr;
}

#else

HostString hostPath(const std::string& utf8) { return utf8; }

std::FILE* openFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

void setBinaryMode(std::FILE* stream) { (void)stream; }

bool replaceFile(const std::string& from, const std::string& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = systemMessage(errno);
    return false;
}

std::string executableDirectory() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return self.empty() ? std::string(".") : utf8Path(self.parent_path());
}

std::string hostLibraryDirectory() {
    Dl_info about{};
    // Any address inside this binary names it.
    if (dladdr(&kInThisBinary, &about) == 0 || about.dli_fname == nullptr ||
        std::strchr(about.dli_fname, '/') == nullptr) {
        return executableDirectory();
    }
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::canonical(about.dli_fname, ignored);
    return self.empty() ? executableDirectory() : utf8Path(self.parent_path());
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

std::shared_ptr<const uint8_t> mapFile(const std::string& utf8, size_t* size) {
    *size = 0;
    const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat about {};
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || about.st_size <= 0 ||
        static_cast<uintmax_t>(about.st_size) > SIZE_MAX) {
        ::close(fd);
        return nullptr;
    }
    const auto length = static_cast<size_t>(about.st_size);
    // MAP_POPULATE measured no faster: the kernel maps cached pages around
    // each fault in batches already.
    void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED) return nullptr;
    *size = length;
    return std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(address),
                                          [length](const uint8_t* bytes) {
                                              munmap(const_cast<uint8_t*>(bytes), length);
                                          });
}

#endif

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string systemMessage(int error) { return std::generic_category().message(error); }

}  // namespace refhost
