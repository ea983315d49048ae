// The output file's buffer: fitted to a small output, it still takes rows of
// any width in place, and every byte reaches the file in order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "output_file.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Binary mode and stream buffer iterators give each byte as stored, with no newline translation or
// skipped white space. A file that cannot be opened gives an empty vector, which no case expects.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OutputFile, RowsWiderThanTheBufferAreMadeInPlaceAndWrittenInOrder) {
    std::random_device seed;
    const fs::path folder = fs::temp_directory_path() / ("hostlib-output-" + std::to_string(seed()));
    fs::create_directories(folder);
    struct Case {
        const char* what;
        size_t fitted;  // 0: left to the first write
        std::vector<size_t> rows;
    };
    const Case cases[] = {
        {"fitted to 16 bytes, rows of 10 and 100000", 16, {10, 100000, 10}},
        {"default size, a row past it", 0, {3, rashost::kOutputBufferSize + 5, 7}},
        {"fitted exactly", 300, {100, 100, 100}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        const fs::path path = folder / ("out" + std::to_string(serial++) + ".bin");
        rashost::OutputFile out;
        std::string error;
        ASSERT_TRUE(rashost::openOutput(&out, rashost::utf8Path(path), &error)) << error;
        if (c.fitted != 0) rashost::fitOutputBuffer(&out, c.fitted);
        Bytes expected;
        uint8_t value = 1;
        for (size_t row : c.rows) {
            uint8_t* space = rashost::outputSpace(&out, row);
            ASSERT_NE(space, nullptr) << c.what;
            std::memset(space, value, row);
            rashost::outputWritten(&out, row);
            expected.insert(expected.end(), row, value++);
        }
        ASSERT_TRUE(rashost::writeOutput(&out, "end", 3)) << c.what;
        expected.insert(expected.end(), {'e', 'n', 'd'});
        ASSERT_TRUE(rashost::commitOutput(&out, &error)) << c.what << ": " << error;
        EXPECT_EQ(readFile(path), expected) << c.what;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
