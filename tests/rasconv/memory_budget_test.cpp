// --max-bytes as the memory of the whole run: a conversion that needs more
// than the budget is refused before it reads the image, one that fits waits
// for others to finish rather than failing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memory_budget.h"
#include "rasconv_fixtures.h"

namespace {

using rasconv_test::Bytes;
using rasconv_test::runRasconv;
using rasconv_test::textBytes;
using rasconv_test::writeBytes;

// A 2000 x 2000 grey PGM: 4 MB of samples; at 32 bits in byte runs the
// filter holds three times 16 MB of rows for it.
Bytes greyPgm() {
    Bytes file = textBytes("P5\n2000 2000\n255\n");  // the header rasconv writes
    for (int i = 0; i < 2000 * 2000; ++i) file.push_back(static_cast<uint8_t>(i * 7 % 251));
    return file;
}

class MemoryBudgetTest : public rasconv_test::ScratchFolder {};

TEST_F(MemoryBudgetTest, AConversionOverTheBudgetIsRefusedAndOneWithinItRuns) {
    writeBytes(path("grey.pgm"), greyPgm());
    struct Case {
        std::vector<std::string> options;
        bool converts;
    };
    const std::vector<Case> cases = {
        {{"--rle", "--depth", "32", "--max-bytes", "40M"}, false},  // 4 MB + 3 x 16 MB
        {{"--depth", "32", "--max-bytes", "40M"}, true},            // standard rows: a few at a time
        {{"--rle", "--depth", "32", "--max-bytes", "64M"}, true},
        {{"--rle", "--max-bytes", "40M"}, true},                     // 8 bits: 4 MB + 3 x 4 MB
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("grey.pgm"), path("out.ras")});
        const auto result = runRasconv(args);
        if (c.converts) {
            EXPECT_EQ(result.status, 0) << result.output;
        } else {
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_NE(result.output.find("of memory, over the budget of 40 MiB (raise it with --max-bytes)"),
                      std::string::npos)
                << result.output;
            EXPECT_FALSE(std::filesystem::exists(path("out.ras")));
        }
        std::filesystem::remove(path("out.ras"));
    }
}

// Three jobs that fit the budget only one at a time all convert: each waits
// for the one before to give its memory back.
TEST_F(MemoryBudgetTest, JobsWaitForTheBudgetRatherThanFail) {
    const Bytes grey = greyPgm();
    for (const char* name : {"a.pgm", "b.pgm", "c.pgm"}) writeBytes(path(name), grey);
    auto result = runRasconv({"encode", "--rle", "--max-bytes", "24M", "-j", "3", "-o", path("ras"), path("a.pgm"),
                              path("b.pgm"), path("c.pgm")});
    ASSERT_EQ(result.status, 0) << result.output;
    result = runRasconv({"decode", "--max-bytes", "24M", "-j", "3", "-o", path("back"), "--to", "pgm",
                         path("ras/a.ras"), path("ras/b.ras"), path("ras/c.ras")});
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* name : {"a.pgm", "b.pgm", "c.pgm"}) {
        EXPECT_EQ(rasconv_test::readBytes(folder_ / "back" / name), grey) << name;
    }
}

// The budget itself: holds add up, a hold past the whole is refused at once,
// and a waiting hold goes ahead when another is given back.
TEST(MemoryBudgetHolds, AddUpWaitAndRefuseWhatCanNeverFit) {
    rasconv::MemoryBudget budget;
    budget.total = 100;
    std::string error;
    rasconv::MemoryHold refused;
    EXPECT_FALSE(rasconv::holdMemory(&budget, 101, &refused, &error));
    EXPECT_EQ(budget.held, 0u);
    auto first = std::make_unique<rasconv::MemoryHold>();
    ASSERT_TRUE(rasconv::holdMemory(&budget, 70, first.get(), &error));
    std::atomic<bool> through{false};
    std::thread waiting([&] {
        rasconv::MemoryHold second;
        std::string why;
        EXPECT_TRUE(rasconv::holdMemory(&budget, 60, &second, &why));
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(through.load());
    first.reset();
    waiting.join();
    EXPECT_TRUE(through.load());
    EXPECT_EQ(budget.held, 0u);
    rasconv::MemoryHold none;
    EXPECT_TRUE(rasconv::holdMemory(nullptr, 1u << 30, &none, &error));
}

}  // namespace
