// Where a host finds the filter when given no path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filter_library.h"
#include "platform.h"

namespace {

TEST(FilterSearch, LooksBesideTheBinaryThenInLibBesideTheProgramsFolder) {
    const std::vector<std::string> folders = rashost::filterSearchFolders();
    const std::filesystem::path executable = rashost::fsPath(rashost::executableDirectory());
    // Linked into this program, the host library's folder is the program's:
    // it is looked in once.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(rashost::fsPath(folders[0]), executable.lexically_normal());
    EXPECT_EQ(rashost::fsPath(folders[1]), (executable.parent_path() / "lib").lexically_normal());
}

TEST(FilterSearch, FindsTheFilterBesideTheProgram) {
    rashost::FilterLibrary filter;
    std::string error;
    ASSERT_TRUE(rashost::openDefaultFilterLibrary(&filter, &error)) << error;
    EXPECT_NE(filter.info, nullptr);
    rashost::closeFilterLibrary(&filter);
}

}  // namespace
