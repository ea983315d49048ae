// Private temporary files: exclusive, unguessable, private to their owner, and
// gone when the process that made them ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "orlancore.h"
#include "platform.h"
#include "temporary_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using rashost::TemporaryFile;

class TemporaryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("hostlib-temporary-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string folder() const { return rashost::utf8Path(folder_); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    fs::path folder_;
};

TEST_F(TemporaryFiles, AreNewHiddenAndNamedAfterTheirStem) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        TemporaryFile temporary;
        std::string error;
        ASSERT_TRUE(rashost::createTemporaryFile(folder(), "photo.ras", &temporary, &error)) << error;
        const std::string name = rashost::utf8Path(rashost::fsPath(temporary.path).filename());
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.photo\.ras\.[0-9a-f]{16}\.tmp)"))) << name;
        names.insert(name);
        keepTemporaryFile(&temporary);
    }
    // Twenty names, none alike: drawn at random, not counted up.
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(TemporaryFiles, TheFileTakesBytesAndGivesThemBack) {
    TemporaryFile temporary;
    std::string error;
    ASSERT_TRUE(rashost::createTemporaryFile(folder(), "spool", &temporary, &error)) << error;
    ASSERT_EQ(std::fwrite("abc", 1, 3, temporary.file), 3u);
    std::rewind(temporary.file);
    char back[4] = {};
    EXPECT_EQ(std::fread(back, 1, 3, temporary.file), 3u);
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(fs::file_size(rashost::fsPath(temporary.path)), 3u);
    rashost::removeTemporaryFile(&temporary);
    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(temporary.path.empty());
}

// A stop handler removes the files while a save may have one open through the
// core library; on Windows that needs both sides to share the file for
// deletion.
TEST_F(TemporaryFiles, GoWhileTheCoreLibraryHoldsThemOpen) {
    TemporaryFile temporary;
    std::string error;
    ASSERT_TRUE(rashost::createTemporaryFile(folder(), "held", &temporary, &error)) << error;
    const rashost::HostString name = rashost::hostPath(temporary.path);
    const int64_t handle =
        coreOpen(name.c_str(), CORE_ACCESS_READ_WRITE | CORE_ACCESS_CREATE, CORE_PERMISSION_WRITABLE);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(coreWrite(handle, "xyz", 3), 3u);
    rashost::removeTemporaryFile(&temporary);
    coreClose(handle);
    EXPECT_EQ(entries(), 0u);
}

// Named only when complete: until then no folder lists the file, so nothing
// of it can be left behind; naming it makes a new file or replaces an old one
// whole, and leaves nothing else in the folder.
TEST_F(TemporaryFiles, UnnamedFilesAppearOnlyWhenNamed) {
    const fs::path final = folder_ / "out.pgm";
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        if (replacing) std::ofstream(final) << "old contents";
        TemporaryFile temporary;
        std::string error;
        ASSERT_TRUE(rashost::createUnnamedFile(folder(), "out.pgm", &temporary, &error)) << error;
        ASSERT_EQ(std::fwrite("new", 1, 3, temporary.file), 3u);
        ASSERT_EQ(std::fflush(temporary.file), 0);
#ifdef __linux__
        EXPECT_TRUE(temporary.unnamed);
        EXPECT_EQ(entries(), replacing ? 1u : 0u);
#endif
        ASSERT_TRUE(rashost::nameTemporaryFile(&temporary, rashost::utf8Path(final), &error)) << error;
        EXPECT_EQ(temporary.file, nullptr);
        std::ifstream back(final);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "new");
        EXPECT_EQ(entries(), 1u);
    }
}

#ifdef __linux__
// A spool is read by name, yet has none in any folder.
TEST_F(TemporaryFiles, SpoolsAreReadByANameNoFolderHolds) {
    ASSERT_EQ(setenv("TMPDIR", folder().c_str(), 1), 0);
    TemporaryFile spool;
    std::string error;
    ASSERT_TRUE(rashost::createSpoolFile("input", &spool, &error)) << error;
    ASSERT_EQ(std::fwrite("spooled", 1, 7, spool.file), 7u);
    ASSERT_EQ(std::fflush(spool.file), 0);
    EXPECT_EQ(entries(), 0u);
    std::ifstream byName(spool.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(byName), {}), "spooled");
    rashost::removeTemporaryFile(&spool);
    EXPECT_EQ(entries(), 0u);
    unsetenv("TMPDIR");
}
#endif

TEST_F(TemporaryFiles, KeptFilesStayAndLongStemsAreCut) {
    TemporaryFile temporary;
    std::string error;
    const std::string stem(300, 'x');
    ASSERT_TRUE(rashost::createTemporaryFile(folder(), stem, &temporary, &error)) << error;
    const std::string path = temporary.path;
    EXPECT_LT(rashost::fsPath(path).filename().u8string().size(), 160u);
    rashost::keepTemporaryFile(&temporary);
    EXPECT_TRUE(fs::exists(rashost::fsPath(path)));
}

TEST_F(TemporaryFiles, AMissingFolderIsNamedWithTheSystemsReason) {
    for (auto create : {rashost::createTemporaryFile, rashost::createUnnamedFile}) {
        TemporaryFile temporary;
        std::string error;
        EXPECT_FALSE(create(folder() + "/absent", "x", &temporary, &error));
        EXPECT_EQ(error, "cannot make a temporary file in " + folder() + "/absent: " + rashost::systemMessage(ENOENT));
        EXPECT_EQ(temporary.file, nullptr);
    }
}

#ifndef _WIN32
TEST_F(TemporaryFiles, AreForTheirOwnerOnly) {
    TemporaryFile temporary;
    std::string error;
    ASSERT_TRUE(rashost::createTemporaryFile(folder(), "private", &temporary, &error)) << error;
    struct stat about {};
    ASSERT_EQ(::lstat(temporary.path.c_str(), &about), 0);
    EXPECT_TRUE(S_ISREG(about.st_mode));
    EXPECT_EQ(about.st_mode & 07777, 0600u);
    rashost::removeTemporaryFile(&temporary);
}

// A child that exits leaves none of its files behind, and does not remove
// the files of the process it was forked from.
TEST_F(TemporaryFiles, GoWhenTheirProcessExitsButNotWithAForkedChild) {
    TemporaryFile mine;
    std::string error;
    ASSERT_TRUE(rashost::createTemporaryFile(folder(), "parent", &mine, &error)) << error;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TemporaryFile its;
        std::string why;
        // The forked child inherits the list; its exit must spare mine.
        std::exit(rashost::createTemporaryFile(folder(), "child", &its, &why) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(rashost::fsPath(mine.path)));
    EXPECT_EQ(entries(), 1u) << "the child's file is left behind";
    rashost::removeTemporaryFile(&mine);
}
#endif

}  // namespace
