// Files whose pixel data ends before the image does: refused by decode, and
// by encode rewriting one, with the row where it ended, standard rows counted as the loader reads them (padded to
// even, unless the file is exactly the size of unpadded rows), byte runs by
// what they decode to; --partial decodes what is there, with a warning.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rasconv_fixtures.h"

namespace {

using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::readBytes;
using rasconv_test::runRasconv;

// Standard 8-bit rows of width bytes, row r filled with r + 1 (mod 256),
// each followed by its pad byte when width is odd; count rows, then cut
// bytes off the end.
Bytes standardRows(uint32_t width, uint32_t rows, bool padded, size_t cut = 0) {
    Bytes pixels;
    for (uint32_t r = 0; r < rows; ++r) {
        pixels.insert(pixels.end(), width, static_cast<uint8_t>(r + 1));
        if (padded && width % 2 == 1) pixels.push_back(0);
    }
    pixels.resize(pixels.size() - cut);
    return pixels;
}

// Byte runs of value 5 covering count pixels, 256 at a time.
Bytes runs(uint32_t count) {
    Bytes tokens;
    for (; count >= 256; count -= 256) tokens.insert(tokens.end(), {0x80, 0xFF, 5});
    if (count > 0) tokens.insert(tokens.end(), {0x80, static_cast<uint8_t>(count - 1), 5});
    return tokens;
}

class Truncation : public rasconv_test::ScratchFolder {};

TEST_F(Truncation, FilesShortOfTheirRowsAreRefusedWithTheRowTheyEndIn) {
    struct Case {
        const char* what;
        Bytes file;
        const char* words;  // empty: decodes
    };
    Bytes cutToken = runs(64 * 1000 / 2);
    cutToken.push_back(0x80);  // a run token cut after its escape byte
    const std::vector<Case> cases = {
        {"padded odd rows, all there", rasterFile({3, 1000, 8, 1, 0, {}, standardRows(3, 1000, true)}), ""},
        {"unpadded odd rows, exactly their size", rasterFile({3, 1000, 8, 1, 0, {}, standardRows(3, 1000, false)}),
         ""},
        {"padded rows short by one byte", rasterFile({3, 1000, 8, 1, 0, {}, standardRows(3, 1000, true, 1)}),
         "file is truncated: 999 of 1000 rows"},
        {"padded rows short by several bytes", rasterFile({5, 1000, 8, 1, 0, {}, standardRows(5, 1000, true, 5)}),
         "file is truncated: 999 of 1000 rows"},
        {"half the rows of an odd width", rasterFile({5, 1000, 8, 1, 0, {}, standardRows(5, 499, true)}),
         "file is truncated: 499 of 1000 rows"},
        {"1-bit rows cut in the last row", rasterFile({17, 10, 1, 1, 0, {}, Bytes(39, 0xAA)}),
         "file is truncated: 9 of 10 rows"},
        {"byte runs, all there", rasterFile({64, 1000, 8, 2, 0, {}, runs(64 * 1000)}), ""},
        {"byte runs cut in half", rasterFile({64, 1000, 8, 2, 0, {}, runs(64 * 1000 / 2)}),
         "file is truncated: 500 of 1000 rows (the byte-run data ends in row 500)"},
        {"byte runs ending in a cut token", rasterFile({64, 1000, 8, 2, 0, {}, cutToken}),
         "file is truncated: 500 of 1000 rows"},
        {"byte runs of nothing", rasterFile({64, 1000, 8, 2, 0, {}, {}}), "file is truncated: 0 of 1000 rows"},
    };
    // encode reads a raster IN through the filter too, to rewrite it.
    const std::vector<std::pair<const char*, const char*>> commands = {{"decode", "out.pgm"}, {"encode", "out.ras"}};
    for (const Case& c : cases) {
        for (const auto& [command, output] : commands) {
            SCOPED_TRACE(std::string(c.what) + ", " + command);
            rasconv_test::writeBytes(path("in.ras"), c.file);
            const auto result = runRasconv({command, path("in.ras"), path(output)});
            if (std::string(c.words).empty()) {
                EXPECT_EQ(result.status, 0) << result.output;
            } else {
                EXPECT_EQ(result.status, 1) << result.output;
                EXPECT_NE(result.output.find(c.words), std::string::npos) << result.output;
                EXPECT_EQ(folderEntries(), std::vector<std::string>{"in.ras"});
            }
            std::filesystem::remove(path(output));
        }
    }
}

TEST_F(Truncation, PartialDecodesWhatIsThereWithAWarning) {
    struct Case {
        const char* what;
        Bytes file;
        size_t rowsThere;
    };
    const std::vector<Case> cases = {
        {"byte runs cut in half", rasterFile({64, 10, 8, 2, 0, {}, runs(64 * 5)}), 5},
        {"standard rows cut", rasterFile({5, 10, 8, 1, 0, {}, standardRows(5, 7, true, 2)}), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rasconv_test::writeBytes(path("in.ras"), c.file);
        const auto result = runRasconv({"decode", "--partial", path("in.ras"), path("out.pgm")});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("warning: file is truncated: " + std::to_string(c.rowsThere) + " of 10 rows"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("the rows past it are zero"), std::string::npos) << result.output;
        const Bytes out = readBytes(path("out.pgm"));
        const uint32_t width = c.file[7];
        ASSERT_GE(out.size(), 10u * width);
        const Bytes lastRow(out.end() - width, out.end());
        EXPECT_EQ(lastRow, Bytes(width, 0));
        EXPECT_NE(out[out.size() - 10 * width], 0);  // the first row is there
    }
}

}  // namespace
