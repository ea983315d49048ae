// File names in the host's own string type: UTF-8 char paths on POSIX,
// UTF-16 wchar_t paths on Windows.
#ifndef TESTS_HOST_STRING_H
#define TESTS_HOST_STRING_H

#include <string>

#include "ras_contract.h"

#ifdef _WIN32
#define HOST_TEXT(s) L##s
#else
#define HOST_TEXT(s) s
#endif

using HostString = std::basic_string<HostChar>;

// ASCII names only: enough for the names tests make up.
inline HostString hostString(const std::string& ascii) { return HostString(ascii.begin(), ascii.end()); }

#endif  // TESTS_HOST_STRING_H
