// Where a host finds the filter when given no path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filter_library.h"
#include "platform.h"

namespace {

TEST(FilterSearch, LooksBesideTheBinaryThenInLibBesideTheProgramsFolder) {
    const std::vector<std::string> folders = refhost::filterSearchFolders();
    const std::filesystem::path executable = refhost::fsPath(refhost::executableDirectory());
    // Linked into this program, the host library's folder is the program's:
    // it is looked in once.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(refhost::fsPath(folders[0]), executable.lexically_normal());
    EXPECT_EQ(refhost::fsPath(folders[1]), (executable.parent_path() / "lib").lexically_normal());
}

TEST(FilterSearch, FindsTheFilterBesideTheProgram) {
    refhost::FilterLibrary filter;
    std::string error;
    ASSERT_TRUE(refhost::openDefaultFilterLibrary(&filter, &error)) << error;
    EXPECT_NE(filter.info, nullptr);
    refhost::closeFilterLibrary(&filter);
}

}  // namespace
