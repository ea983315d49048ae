// Replays every input the fuzzers have found, through the same targets and
// checks the fuzzers run.  A file's name tells its target: load-*, save-* or
// codec-*.  A target that finds a broken promise aborts with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryFoundInputPassesItsTarget) {
    const fs::path folder = RAS_REGRESSION_DIR;
    ASSERT_TRUE(fs::exists(folder / "README.md"));
    int replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (name.rfind("load-", 0) == 0) {
            fuzzLoad(input.data(), input.size());
        } else if (name.rfind("save-", 0) == 0) {
            fuzzSave(input.data(), input.size());
        } else if (name.rfind("codec-", 0) == 0) {
            fuzzCodec(input.data(), input.size());
        } else {
            ADD_FAILURE() << "no target is named by this file";
        }
        ++replayed;
    }
    // A moved or emptied folder would otherwise pass with nothing replayed.
    EXPECT_GT(replayed, 0) << "no regression file was replayed";
    RecordProperty("replayed", replayed);
}

}  // namespace
