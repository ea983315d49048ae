// The few places where the host's platforms differ: path strings, standard
// streams, replacing a file, finding the executable and the host library.  Everything else in the
// host library is portable C++.
#ifndef RASHOST_PLATFORM_H
#define RASHOST_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ras_contract.h"

namespace rashost {

using HostString = std::basic_string<HostChar>;

// Paths travel through the host as UTF-8; the filter and the core library take
// the platform's own string (UTF-16 on Windows).
HostString hostPath(const std::string& utf8);
std::filesystem::path fsPath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);

// fopen with a UTF-8 name on every platform.
std::FILE* openFile(const std::string& utf8, const char* mode);

// Pixel bytes on standard streams must not be translated (Windows text mode).
void setBinaryMode(std::FILE* stream);

// Holds each of the standard descriptors that was closed when the process
// started with /dev/null, opened for reading only, so that no file the
// process opens takes its number (a spool opened as descriptor 1 would get
// what the program writes to standard output), while writing to it still
// fails as writing to a closed one does.  POSIX; nothing elsewhere.
void holdClosedStandardStreams();

// A regular file's bytes mapped read-only, so they are used from the page
// cache without a copy; null (and size 0) for anything that cannot be mapped
// (a pipe, an empty or missing file, Windows), which the caller reads instead.
// The bytes stay valid while the returned pointer or a copy of it lives.
std::shared_ptr<const uint8_t> mapFile(const std::string& utf8, size_t* size);

// Whether the file of the mapping that holds inside was shortened while it
// was read: the bytes read past its new end were zeros, not the file's.
// Asked, while the mapping lives, before anything made from it is kept.
bool mappingChanged(const void* inside);

// Renames from over to, replacing to when it exists.
bool replaceFile(const std::string& from, const std::string& to, std::string* error);

// The folder the running executable was loaded from.
std::string executableDirectory();

// The folder of the binary the host library is part of: the shared C API
// library when it is loaded, else the executable it was linked into.
std::string hostLibraryDirectory();

unsigned long processId();

// The words for an errno value.
std::string systemMessage(int error);

}  // namespace rashost

#endif  // RASHOST_PLATFORM_H
