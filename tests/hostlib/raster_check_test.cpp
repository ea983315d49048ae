// The byte-run measure that check (and a decode) uses to tell where encoded
// data ends, and the JSON text of file names that are not UTF-8.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform.h"
#include "raster_check.h"
#include "raster_facts.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string writeStream(const std::string& name, const Bytes& prefix, const Bytes& stream) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(rashost::processId()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    return path.string();
}

TEST(ByteRunMeasureTest, FindsWhereTheDataEndsAndWhatIsLeftOver) {
    struct Case {
        const char* what;
        Bytes stream;
        uint64_t imageBytes;
        uint64_t decoded;
        uint64_t used;
        bool cutShort;
    };
    const std::vector<Case> cases = {
        {"whole literals", {1, 2, 3, 4}, 4, 4, 4, false},
        {"a run across the end", {0x41, 0x80, 0x04, 0x42}, 4, 4, 4, false},
        {"escaped 0x80", {0x80, 0x00, 7}, 2, 2, 3, false},
        {"ends early", {1, 2, 3}, 8, 3, 3, false},
        {"ends after the escape", {1, 2, 0x80}, 8, 2, 3, true},
        {"ends after the count", {1, 0x80, 0x05}, 8, 1, 3, true},
        {"bytes after the image", {0x80, 0x03, 9, 5, 6}, 4, 4, 3, false},
        {"a run past the image counts as whole", {0x80, 0xFF, 1}, 10, 10, 3, false},
        {"nothing stored", {}, 4, 0, 0, false},
    };
    // Data starting past a header and map, as in a file.
    const Bytes header(45, 0xAA);
    for (const Case& c : cases) {
        const std::string path = writeStream("rasconv-measure", header, c.stream);
        rashost::ByteRunExtent extent;
        std::string error;
        ASSERT_TRUE(rashost::measureByteRuns(path, 45, c.imageBytes, &extent, &error)) << c.what << ": " << error;
        EXPECT_EQ(extent.inputBytes, c.stream.size()) << c.what;
        EXPECT_EQ(extent.decodedBytes, c.decoded) << c.what;
        EXPECT_EQ(extent.usedBytes, c.used) << c.what;
        EXPECT_EQ(extent.cutShort, c.cutShort) << c.what;
        std::filesystem::remove(path);
    }
}

TEST(JsonTextTest, EscapesWhatIsNotUtf8AndNothingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.ras", "\"plain.ras\""},
        {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
        {"tab\tnew\nline", "\"tab\\u0009new\\u000aline\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"latin1 caf\xe9", "\"latin1 caf\\udce9\""},
        {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""},
        {"cut \xe2\x82", "\"cut \\udce2\\udc82\""},
        {"past U+10FFFF \xf4\x90\x80\x80", "\"past U+10FFFF \\udcf4\\udc90\\udc80\\udc80\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(rashost::jsonText(text), json) << text;
}

}  // namespace
