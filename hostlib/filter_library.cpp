#include "filter_library.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif

#ifndef RAS_LIBDIR_FROM_BINDIR
#define RAS_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace rashost {

namespace {

// Symbols come back as object or generic function pointers; copying the bits
// is the one conversion every compiler accepts without a warning.
template <typename Function, typename Symbol>
Function functionFrom(Symbol symbol) {
    // The copy below takes its length from Function, so a smaller Symbol would be read past its
    // end.
    static_assert(sizeof(Function) == sizeof(Symbol));
    Function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

#ifdef _WIN32

const char* filterFileName() { return "rasfilter.dll"; }

bool openFilterLibrary(const std::string& path, FilterLibrary* library, std::string* error) {
    *library = FilterLibrary{};
    const HostString widePath = hostPath(path);
    HMODULE module = LoadLibraryW(widePath.c_str());
    if (module == nullptr) {
        *error = "cannot load the filter " + path + ": " +
                 std::system_category().message(static_cast<int>(GetLastError()));
        return false;
    }
    FARPROC info = GetProcAddress(module, "fltInfo");
    FARPROC load = GetProcAddress(module, "fltLoad");
    FARPROC save = GetProcAddress(module, "fltSave");
    // A filter missing one entry point is refused whole. The module is released here because
    // library has not received the handle, so the caller could not free it.
    if (info == nullptr || load == nullptr || save == nullptr) {
        FreeLibrary(module);
        *error = "the filter " + path + " lacks fltInfo, fltLoad or fltSave";
        return false;
    }
    library->handle = module;
    library->info = functionFrom<FltInfoFn>(info);
    library->load = functionFrom<FltLoadFn>(load);
    library->save = functionFrom<FltSaveFn>(save);
    return true;
}

void closeFilterLibrary(FilterLibrary* library) {
    if (library->handle != nullptr) FreeLibrary(static_cast<HMODULE>(library->handle));
    *library = FilterLibrary{};
}

#elif defined(__EMSCRIPTEN__)

// In a web page the filter is linked into the one module the page loads: a
// browser has no loader to open a library file with, and a page opened from
// the disk cannot fetch a second module beside it.  The three entry points
// are still all the host calls.
const char* filterFileName() { return "librasfilter.so"; }

bool openFilterLibrary(const std::string& path, FilterLibrary* library, std::string* error) {
    (void)path;
    (void)error;
    *library = FilterLibrary{};
    library->info = fltInfo;
    library->load = fltLoad;
    library->save = fltSave;
    return true;
}

void closeFilterLibrary(FilterLibrary* library) { *library = FilterLibrary{}; }

#else

const char* filterFileName() { return "librasfilter.so"; }

bool openFilterLibrary(const std::string& path, FilterLibrary* library, std::string* error) {
    *library = FilterLibrary{};
    // A name without a slash would be searched for on the library path: the
    // user meant a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the filter's undefined symbols now, so a missing function fails here with
    // a message and not at a later call. RTLD_LOCAL keeps its symbols from resolving those of
    // libraries loaded afterwards.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which must not be appended to a string, hence the fallback
        // text.
        const char* reason = dlerror();
        *error = "cannot load the filter " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    void* info = dlsym(handle, "fltInfo");
    void* load = dlsym(handle, "fltLoad");
    void* save = dlsym(handle, "fltSave");
    if (info == nullptr || load == nullptr || save == nullptr) {
        dlclose(handle);
        *error = "the filter " + path + " lacks fltInfo, fltLoad or fltSave";
        return false;
    }
    library->handle = handle;
    // Lookup goes by name alone: nothing checks an export's signature, so the Flt types must match
    // what the filter was built with.
    library->info = functionFrom<FltInfoFn>(info);
    library->load = functionFrom<FltLoadFn>(load);
    library->save = functionFrom<FltSaveFn>(save);
    return true;
}

void closeFilterLibrary(FilterLibrary* library) {
    // The function pointers lead into the library and must not be called after this, so the reset
    // drops them with the handle.
    if (library->handle != nullptr) dlclose(library->handle);
    *library = FilterLibrary{};
}

#endif

std::string defaultFilterPath() {
    return utf8Path(fsPath(executableDirectory()) / filterFileName());
}

std::vector<std::string> filterSearchFolders() {
    const std::filesystem::path executable = fsPath(executableDirectory());
    // An absolute library folder replaces the relative one.
    const std::filesystem::path candidates[] = {fsPath(hostLibraryDirectory()), executable,
                                                executable / fsPath(RAS_LIBDIR_FROM_BINDIR)};
    std::vector<std::string> folders;
    for (const std::filesystem::path& candidate : candidates) {
        // Normalising is purely textual: /opt/x/bin/../lib becomes /opt/x/lib without a look at
        // the disk, so one folder reached through a link can still appear twice. Candidates keep
        // their order, which is the search order.
        const std::string folder = utf8Path(candidate.lexically_normal());
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    return folders;
}

bool openDefaultFilterLibrary(FilterLibrary* library, std::string* error) {
#ifdef __EMSCRIPTEN__
    return openFilterLibrary(std::string(), library, error);
#endif
    const std::vector<std::string> folders = filterSearchFolders();
    for (const std::string& folder : folders) {
        const std::filesystem::path candidate = fsPath(folder) / filterFileName();
        std::error_code ignored;
        // The first one there is the one meant: a filter that fails to load
        // is reported, not passed over for another.
        if (std::filesystem::exists(candidate, ignored)) return openFilterLibrary(utf8Path(candidate), library, error);
    }
    std::string looked;
    for (size_t i = 0; i < folders.size(); ++i) {
        looked += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
    }
    *library = FilterLibrary{};
    *error = std::string("cannot find the filter ") + filterFileName() + ": looked in " + looked;
    return false;
}

}  // namespace rashost
