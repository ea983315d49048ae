// rasconv stopped by a signal in the middle of its work: a real process,
// killed once its temporary file is there, must end by that signal and leave
// OUT as it was and nothing else behind.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <windows.h>

#include "rasconv_fixtures.h"

namespace {

namespace fs = std::filesystem;

class StopSignals : public rasconv_test::ScratchFolder {};

// Ctrl+Break to a decode of its own process group, mid-run: the console
// control handler removes the temporary file before the process ends.
TEST_F(StopSignals, TheConsoleControlHandlerRemovesTheTemporaryFile) {
    rasconv_test::Bytes pixels;
    for (uint32_t token = 0; token < (16384u * 16384u) / 256u; ++token) pixels.insert(pixels.end(), {0x80, 0xFF, 7});
    rasconv_test::writeBytes(path("big.ras"), rasconv_test::rasterFile({16384, 16384, 8, 2, 0, {}, pixels}));
    rasconv_test::writeBytes(path("out.pgm"), rasconv_test::textBytes("old"));
    std::wstring line = L"\"" + fs::path(rasconv_test::rasconvPath()).wstring() + L"\" decode \"" +
                        fs::path(path("big.ras")).wstring() + L"\" \"" + fs::path(path("out.pgm")).wstring() + L"\"";
    // Control events travel through a console; a test run without one (as
    // under Wine, headless) makes its own for the child to share.
    if (GetConsoleWindow() == nullptr) AllocConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               nullptr, &startup, &process));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto temporaries = [&] {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder_)) count += entry.path().extension() == ".tmp";
        return count;
    };
    while (temporaries() == 0 && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t seen = temporaries();
    const bool sent = seen > 0 && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) != 0;
    const DWORD why = GetLastError();
    if (!sent) TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_GT(seen, 0u) << "the decode never got going";
    if (!sent) GTEST_SKIP() << "no console to send Ctrl+Break through (error " << why << ")";
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(rasconv_test::readBytes(path("out.pgm")), rasconv_test::textBytes("old"));
}

}  // namespace

#else

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rasconv_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using rasconv_test::Bytes;
using rasconv_test::readBytes;
using rasconv_test::textBytes;
using rasconv_test::writeBytes;

// 16384 x 16384 grey in byte runs: 3 MiB of file, 256 MiB to decode and
// write, long enough to be caught in the middle.
Bytes bigByteRunRaster() {
    Bytes pixels;
    pixels.reserve(3u << 20);
    for (uint32_t token = 0; token < (16384u * 16384u) / 256u; ++token) {
        pixels.insert(pixels.end(), {0x80, 0xFF, 0x07});
    }
    return rasconv_test::rasterFile({16384, 16384, 8, 2, 0, {}, pixels});
}

// Starts rasconv with the signals at their defaults, as a shell's foreground
// job has them (a background job of a script ignores SIGINT).
pid_t startRasconv(const std::vector<std::string>& args) {
    std::vector<std::string> all = {rasconv_test::rasconvPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ) != 0) child = -1;
    posix_spawnattr_destroy(&attributes);
    return child;
}

// Outputs being written into folder by the process pid: the files it holds
// open there, named or not (an unnamed file shows as "folder/#N (deleted)").
size_t outputsBeingWritten(pid_t pid, const fs::path& folder) {
    size_t count = 0;
    std::error_code ignored;
    const std::string prefix = fs::canonical(folder).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        if (target.string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

size_t temporaryFilesIn(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".tmp") ++count;
    }
    return count;
}

class StopSignals : public rasconv_test::ScratchFolder {};

TEST_F(StopSignals, RemoveEveryTemporaryFileAndEndByTheSignal) {
    const Bytes big = bigByteRunRaster();
    for (const char* name : {"a.ras", "b.ras", "c.ras"}) writeBytes(path(name), big);
    fs::create_directories(folder_ / "out");
    struct Case {
        int signal;
        bool batch;
        size_t temporariesFirst;  // how many outputs to wait for
    };
    const std::vector<Case> cases = {
        {SIGINT, false, 1}, {SIGTERM, false, 1}, {SIGHUP, false, 1}, {SIGKILL, false, 1},
        {SIGINT, true, 3},  {SIGTERM, true, 2},  {SIGHUP, true, 1},  {SIGKILL, true, 3},
    };
    // SIGKILL cannot be caught: what is being written has no name to leave.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.batch ? " in a batch" : " in a decode"));
        // A batch may finish a file before the signal: an old OUT is kept
        // only where the run is sure to be caught in the middle.
        if (!c.batch) writeBytes(folder_ / "out" / "a.pgm", textBytes("old"));
        const std::vector<std::string> args =
            c.batch ? std::vector<std::string>{"decode", "-j", "3", "-o", path("out"), "--to", "pgm", path("a.ras"),
                                               path("b.ras"), path("c.ras")}
                    : std::vector<std::string>{"decode", path("a.ras"), path("out/a.pgm")};
        const pid_t child = startRasconv(args);
        ASSERT_GT(child, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (outputsBeingWritten(child, folder_ / "out") < c.temporariesFirst &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(outputsBeingWritten(child, folder_ / "out"), c.temporariesFirst) << "the run never got going";
        kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Ended by the signal: the shell shows 128 + its number.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(temporaryFilesIn(folder_ / "out"), 0u);
        if (!c.batch) {
            EXPECT_EQ(readBytes(folder_ / "out" / "a.pgm"), textBytes("old"));
        }
        // A file the batch finished first is whole; none is half there.
        for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
            if (c.batch) {
                EXPECT_EQ(fs::file_size(entry.path()), 268435475u) << entry.path();
            }
        }
        fs::remove_all(folder_ / "out");
        fs::create_directories(folder_ / "out");
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"a.ras", "b.ras", "c.ras", "out"}));
}

// Before its first temporary file rasconv has nothing to remove and no
// thread to remove it: a stop while it writes to standard output (a pipe
// nobody reads yet, so it is caught blocked in the middle) still ends it by
// that signal at once.
TEST_F(StopSignals, EndByTheSignalBeforeAnyTemporaryFile) {
    writeBytes(path("a.ras"), bigByteRunRaster());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, signal);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<std::string> all = {rasconv_test::rasconvPath(), "decode", path("a.ras"), "-"};
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(ends[1]);
        ASSERT_EQ(spawned, 0);
        // The first bytes of the output: rasconv is at work, and blocks
        // once the pipe is full.
        char first[16];
        ASSERT_EQ(read(ends[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(ends[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), signal);
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"a.ras"}));
}

// A reader of standard output that goes away raises SIGPIPE in the thread
// that writes: the spool of standard input goes all the same, and the
// process ends by SIGPIPE as before.
TEST_F(StopSignals, ABrokenPipeLeavesNoSpoolBehind) {
    writeBytes(path("a.ras"), bigByteRunRaster());
    fs::create_directories(folder_ / "spool");
    const std::string line = "cat \"" + path("a.ras") + "\" | TMPDIR=\"" + path("spool") + "\" \"" +
                             rasconv_test::rasconvPath() +
                             "\" decode - - --to pgm | head -c 10 > /dev/null; exit ${PIPESTATUS[1]}";
    const int raw = std::system(("bash -c '" + line + "'").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGPIPE);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "spool"), fs::directory_iterator()), 0);
}

}  // namespace

#endif
