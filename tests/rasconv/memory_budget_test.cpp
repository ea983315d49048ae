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

#include "format_fixtures.h"
#include "jpeg_io.h"
#include "memory_budget.h"
#include "rasconv_fixtures.h"
#include "size_guard.h"
#include "tiff_io.h"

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

// Every input is sized from its header before it is read, wherever the
// header lies and wherever the input comes from, and what its reader holds
// beside the image is counted: a stream was not sized at all, a TIFF whose
// directory follows its strip was not found, a progressive JPEG's
// coefficients were not counted.
TEST_F(MemoryBudgetTest, EveryInputIsSizedFromItsHeaderWhereverItLies) {
    const Bytes grey = greyPgm();
    writeBytes(path("grey.pgm"), grey);
    rasconv_test::TiffPage page;
    page.width = 2000;
    page.height = 2000;
    page.pixels = Bytes(grey.end() - 2000 * 2000, grey.end());  // the directory follows these 4 MB
    writeBytes(path("grey.tif"), rasconv_test::tiffFile({page}));
    // 2000 x 2000 grey: 4 MB of samples and 8 MB of coefficients.
    writeBytes(path("grey.jpg"), rasconv_test::arithmeticJpeg(2000, 2000, 0xCA, {0x11}, {{0, 0}}, Bytes(64, 0), true));
    const std::string rasconv = "\"" + rasconv_test::rasconvPath() + "\"";
    struct Case {
        const char* what;
        const char* input;
        std::vector<std::string> options;
        bool converts;
        bool viaPipe = false;
    };
    const std::vector<Case> cases = {
        {"a TIFF whose directory follows its strip", "grey.tif", {"--rle", "--depth", "32", "--max-bytes", "40M"}, false},
        {"the same TIFF within the budget", "grey.tif", {"--rle", "--depth", "32", "--max-bytes", "64M"}, true},
        {"a progressive JPEG and its coefficients", "grey.jpg", {"--max-bytes", "10M"}, false},
        {"the same JPEG within the budget", "grey.jpg", {"--max-bytes", "16M"}, true},
#ifndef _WIN32
        {"a PGM on a pipe", "grey.pgm", {"--rle", "--depth", "32", "--max-bytes", "40M"}, false, true},
        {"a PGM on a pipe within the budget", "grey.pgm", {"--rle", "--depth", "32", "--max-bytes", "64M"}, true, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.input;
        if (name.find(".tif") != std::string::npos && !rasconv::tiffSupported()) continue;
        if (name.find(".jpg") != std::string::npos && !rasconv::jpegSupported()) continue;
        rasconv_test::CommandResult result;
        if (c.viaPipe) {
            std::string line = "cat \"" + path(c.input) + "\" | " + rasconv + " encode";
            for (const std::string& option : c.options) line += " " + option;
            result = rasconv_test::runShell(line + " - \"" + path("out.ras") + "\"");
        } else {
            std::vector<std::string> args = {"encode"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {path(c.input), path("out.ras")});
            result = runRasconv(args);
        }
        if (c.converts) {
            EXPECT_EQ(result.status, 0) << result.output;
        } else {
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_NE(result.output.find("of memory, over the budget of"), std::string::npos) << result.output;
        }
        std::filesystem::remove(path("out.ras"));
    }
}

// Without --max-bytes, the budget holds a decode of any raster file the
// size guard admits: a 12.6 MB byte-run file of 16384 x 16384 x 32, which
// check and the library read, was refused as 1026 MiB over 1024 MiB.
TEST_F(MemoryBudgetTest, TheDefaultBudgetHoldsWhatTheDefaultGuardAdmits) {
    const rashost::ImageLimits limits;
    struct Case {
        uint32_t width, height, depth;
    };
    for (const Case& c : {Case{16384, 16384, 32}, Case{65535, 4096, 32}, Case{65535, 4096, 24}, Case{16383, 16384, 24}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.depth));
        writeBytes(path("edge.ras"), rasconv_test::rasterFile({c.width, c.height, c.depth, 2, 0, {}, {0x80, 0xFF, 0}}));
        rashost::RasterProbe probe;
        std::string error;
        ASSERT_TRUE(rashost::probeRaster(rasconv_test::filter(), path("edge.ras"), &probe, &error)) << error;
        ASSERT_TRUE(rashost::checkDecodableSize(probe, limits, &error)) << error;
        EXPECT_LE(rasconv::decodeMemoryNeed(probe), rasconv::defaultBudget(limits));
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
