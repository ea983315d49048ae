// Loading the filter library by path and finding its three entry points.
#ifndef RASHOST_FILTER_LIBRARY_H
#define RASHOST_FILTER_LIBRARY_H

#include <string>
#include <vector>

#include "ras_contract.h"

namespace rashost {

struct FilterLibrary {
    void* handle = nullptr;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// The filter's file name on this platform (librasfilter.so, rasfilter.dll).
const char* filterFileName();

// The filter beside the running executable.
std::string defaultFilterPath();

// Where a host looks for the filter when given no path, in order: the folder
// of the host library's own binary, the executable's folder, and the
// installed library folder from the executable's (../lib: programs are
// installed in bin/).  Each once.
std::vector<std::string> filterSearchFolders();

// Loads the first filter found in filterSearchFolders.  When there is none,
// error names every folder it looked in.
bool openDefaultFilterLibrary(FilterLibrary* library, std::string* error);

// Loads the library at path and resolves fltInfo, fltLoad and fltSave.  On
// failure library is left empty and error says why.
bool openFilterLibrary(const std::string& path, FilterLibrary* library, std::string* error);
void closeFilterLibrary(FilterLibrary* library);

}  // namespace rashost

#endif  // RASHOST_FILTER_LIBRARY_H
