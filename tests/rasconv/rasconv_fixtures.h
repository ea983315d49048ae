// Small helpers for the reference host's tests: raster files from the shared
// builder, a scratch folder per test, the filter loaded once, rasconv run as a
// separate process.
#ifndef TESTS_RASCONV_FIXTURES_H
#define TESTS_RASCONV_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter_library.h"
#include "image.h"
#include "platform.h"
#include "raster_file.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace rasconv_test {

using Bytes = std::vector<uint8_t>;

// The raster files of these tests come from the shared builder.
using RasterLayout = rasfixture::RasterFile;
using rasfixture::rasterFile;

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The filter beside the test executable, loaded once for the whole run.
inline const rashost::FilterLibrary& filter() {
    static rashost::FilterLibrary library = [] {
        rashost::FilterLibrary loaded;
        std::string error;
        // Every test here needs the filter: without it, stop at once and say why.
        if (!rashost::openFilterLibrary(rashost::defaultFilterPath(), &loaded, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        return loaded;
    }();
    return library;
}

// A folder of its own for each test, removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two builds' runs of the same test apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("rasconv-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
                   std::to_string(rashost::processId()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Names may hold '/' for a subfolder; the path comes out in the platform's
    // own separators, which the Windows command interpreter needs.
    std::string path(const std::string& name) const {
        return (folder_ / std::filesystem::path(name).make_preferred()).string();
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path folder_;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// rasconv, built beside the test executable.
inline std::string rasconvPath() {
#ifdef _WIN32
    return rashost::executableDirectory() + "\\rasconv.exe";
#else
    return rashost::executableDirectory() + "/rasconv";
#endif
}

// A command line for the shell.  cmd.exe drops the first and the last quote of
// a line that starts with one, so there the whole line is quoted once more.
inline std::string shellLine(const std::string& line) {
#ifdef _WIN32
    return "\"" + line + "\"";
#else
    return line;
#endif
}

// Runs a command line through the shell; its status and all it said.
inline CommandResult runShell(const std::string& line) {
    const std::string command = shellLine(line + " 2>&1");
#ifdef _WIN32
    std::FILE* pipe = _popen(command.c_str(), "rb");
#else
    std::FILE* pipe = popen(command.c_str(), "r");
#endif
    CommandResult result;
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
#ifdef _WIN32
    result.status = _pclose(pipe);
#else
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return result;
}

// Runs rasconv with the arguments (each quoted) through the shell.
inline CommandResult runRasconv(const std::vector<std::string>& args) {
    std::string command = "\"" + rasconvPath() + "\"";
    for (const std::string& arg : args) {
        std::string quoted = arg;
#ifdef _WIN32
        // Backslashes just before the closing quote would escape it ("DIR\"):
        // the C runtime halves them there, so each is doubled.
        for (size_t i = arg.size(); i > 0 && arg[i - 1] == '\\'; --i) quoted += '\\';
#endif
        command += " \"" + quoted + "\"";
    }
    return runShell(command);
}

}  // namespace rasconv_test

#endif  // TESTS_RASCONV_FIXTURES_H
