#include "platform.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <atomic>
#include <climits>
#include <csignal>
#include <mutex>
#ifndef __EMSCRIPTEN__
#include <dlfcn.h>
#include <link.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rashost {

#ifndef __EMSCRIPTEN__
namespace {

// An address inside whichever binary the host library was linked into.
const char kInThisBinary = 0;

}  // namespace
#endif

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

void holdClosedStandardStreams() {}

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

bool mappingChanged(const void* inside) {
    (void)inside;
    return false;
}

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

void holdClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number: this one.
        const int held = ::open("/dev/null", O_RDONLY);
        if (held != fd && held >= 0) ::close(held);
        // Buffered as the C library buffers a stream it cannot examine, so
        // that writing fails where and as it did with the stream closed.
        if (held == 1) {
            static char buffer[BUFSIZ];
            std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        }
    }
}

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
#ifdef __EMSCRIPTEN__
    // A web page's module holds the host library: it has no file of its own.
    return executableDirectory();
#else
    Dl_info about{};
    link_map* loaded = nullptr;
    // Any address inside this binary names it.  The loader's own record of
    // the file is asked, not dli_fname: for the executable itself that is
    // argv[0], which whoever starts the program may set to any path
    // (exec -a), and the libraries found beside it would be theirs.  The
    // executable's record has no name.
    if (dladdr1(&kInThisBinary, &about, reinterpret_cast<void**>(&loaded), RTLD_DL_LINKMAP) == 0 ||
        loaded == nullptr || loaded->l_name == nullptr || std::strchr(loaded->l_name, '/') == nullptr) {
        return executableDirectory();
    }
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::canonical(loaded->l_name, ignored);
    return self.empty() ? executableDirectory() : utf8Path(self.parent_path());
#endif
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

namespace {

// A file shortened while it is mapped makes reads past its new end raise
// SIGBUS.  The mappings made here are listed, so that the handler can tell
// such a fault from any other: it puts a page of zeros where the file's page
// was, marks the mapping, and returns; the read goes on with zeros, and the
// conversion asks mappingChanged before it keeps anything made from them.
// Reading instead of mapping would avoid the signal and cost a copy of every
// input.  The list is a fixed array of plain atomics, which a signal handler
// may read.
struct MappingSlot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<int> changed{0};
};

constexpr size_t kMappingSlots = 4096;
// A slot's start is 0 when free and kClaimed while it is being filled in;
// only a start above that names a mapping.
constexpr uintptr_t kClaimed = 1;
MappingSlot mappingSlots[kMappingSlots];
struct sigaction previousBusAction {};
uintptr_t pageSize = 4096;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappingSlot& slot : mappingSlots) {
        const uintptr_t start = slot.start.load();
        if (start <= kClaimed || address < start || address - start >= slot.length.load()) continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
        if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            slot.changed.store(1);
            return;
        }
        break;
    }
    // Not a fault of ours: what was there before deals with it, the default
    // action by the fault happening again as the handler returns.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        sigaction(SIGBUS, &previousBusAction, nullptr);
    }
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
}

MappingSlot* listMapping(const void* address, size_t length) {
    for (MappingSlot& slot : mappingSlots) {
        uintptr_t free = 0;
        if (!slot.start.compare_exchange_strong(free, kClaimed)) continue;
        slot.length.store(length);
        slot.changed.store(0);
        slot.start.store(reinterpret_cast<uintptr_t>(address));
        return &slot;
    }
    return nullptr;
}

void unlistMapping(MappingSlot* slot) {
    slot->start.store(kClaimed);
    slot->length.store(0);
    slot->start.store(0);
}

}  // namespace

bool mappingChanged(const void* inside) {
    const auto address = reinterpret_cast<uintptr_t>(inside);
    for (const MappingSlot& slot : mappingSlots) {
        const uintptr_t start = slot.start.load();
        if (start > kClaimed && address >= start && address - start < slot.length.load()) {
            return slot.changed.load() != 0;
        }
    }
    return false;
}

std::shared_ptr<const uint8_t> mapFile(const std::string& utf8, size_t* size) {
    *size = 0;
    installBusHandler();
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
    // Unlisted, a mapping could not be told apart when its file shrinks:
    // then the caller reads the file instead.
    MappingSlot* slot = listMapping(address, length);
    if (slot == nullptr) {
        munmap(address, length);
        return nullptr;
    }
    *size = length;
    return std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(address),
                                          [length, slot](const uint8_t* bytes) {
                                              unlistMapping(slot);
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

}  // namespace rashost
