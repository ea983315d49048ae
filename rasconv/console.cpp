#include "console.h"

#include <atomic>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace rasconv {

namespace {

// Set once, before any thread of a batch starts.
std::atomic<bool> quietWarnings{false};

}  // namespace

void setQuietWarnings(bool quiet) { quietWarnings = quiet; }

void warn(const std::string& text) {
    if (!quietWarnings) std::fprintf(stderr, "rasconv: %s\n", text.c_str());
}

#ifdef _WIN32

namespace {

std::string utf8FromWide(const wchar_t* wide) {
    // A source length of -1 counts the terminating zero too: "abc" gives 4, and the string is made
    // 3 long. Failure gives 0.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string utf8(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // main's argv is in the ANSI code page; the wide command line has every name.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

#else

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

#endif

}  // namespace rasconv
