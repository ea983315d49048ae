// fltInfo: what the header bytes of a file make of the host's FileInfo, and
// the two core calls that are all a probe may cost.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host_string.h"
#include "ras_contract.h"
#include "raster_file.h"
#include "recording_core.h"

namespace {

// Packed record fields are copied out before gtest takes them by reference.
template <typename T>
T field(T value) {
    return value;
}

using testcore::CallRecord;
using testcore::RecordingCore;
using testcore::Service;

constexpr uint32_t kJunk = 0xFFFFFFFFu;

// A 4 x 4, 8-bit header whose fields the probe must not look at hold junk,
// in a file of fileLength bytes (cut short, or padded with 0x77).
struct Header {
    rasfixture::RasterFile fields{.width = 4, .height = 4, .mapType = kJunk, .length = kJunk, .mapLength = kJunk};
    size_t fileLength = 32;
};

std::vector<uint8_t> headerBytes(const Header& h) {
    std::vector<uint8_t> bytes = rasfixture::rasterFile(h.fields);
    bytes.resize(h.fileLength, 0x77);
    return bytes;
}

int64_t openTestFile(const std::vector<uint8_t>& bytes) {
    RecordingCore::instance().addFile("probe.ras", bytes);
    const HostString name = hostString("probe.ras");
    return coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
}

// The FileInfo a successful probe fills.
struct Filled {
    int32_t width, height, depth, formatCode;
    int64_t imageSize;
    const char16_t* name;
    int32_t deepColour;
};

struct ProbeCase {
    const char* what;
    Header header;
    int32_t result;
    Filled info;  // for RESULT_OK only
};

// Named by what the case is about, so test names stay the same from build to
// build (the default printer shows the bytes, pointers included).
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.what; }

Header withType(uint32_t type) {
    Header h;
    h.fields.rasterType = type;
    return h;
}

Header withSize(uint32_t depth, uint32_t width, uint32_t height) {
    Header h;
    h.fields.depth = depth;
    h.fields.width = width;
    h.fields.height = height;
    return h;
}

Header withMagic(uint32_t magic) {
    Header h;
    h.fields.magic = magic;
    return h;
}

Header withLength(size_t length) {
    Header h;
    h.fileLength = length;
    return h;
}

const ProbeCase kProbeCases[] = {
    // The header is 32 bytes, but the probe reads 30: that is the count hosts
    // see it ask for, and a 30-byte file with the magic is a raster file to them.
    {"a 30-byte file", withLength(30), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"a 29-byte file", withLength(29), ERR_READ, {}},
    {"an empty file", withLength(0), ERR_READ, {}},
    {"magic in the other byte order", withMagic(0x956AA659), ERR_FORMAT, {}},
    {"magic with its last byte off", withMagic(0x59A66A94), ERR_FORMAT, {}},
    {"magic with its first byte off", withMagic(0x58A66A95), ERR_FORMAT, {}},
    {"a longer file", withLength(4096), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},

    // Raster types: only type 2 is the byte-run format; 4 and 5 are named.
    {"type 0", withType(0), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"type 1", withType(1), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"type 2", withType(2), RESULT_OK, {4, 4, 8, FORMAT_RAS_RLE, 16, u"Run Length", 0}},
    {"type 3", withType(3), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"type 4", withType(4), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"Embedded TIFF", 0}},
    {"type 5", withType(5), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"Embedded IFF", 0}},
    {"type 6", withType(6), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"type field 00 01 00 02", withType(0x00010002), RESULT_OK, {4, 4, 8, FORMAT_RAS_RLE, 16, u"Run Length", 0}},
    {"type field 00 02 00 00", withType(0x00020000), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},
    {"type field 00 00 01 02", withType(0x00000102), RESULT_OK, {4, 4, 8, FORMAT_RAS, 16, u"None", 0}},

    // Each field is its low 16 bits, unsigned.
    {"width field 00 01 00 05", withSize(8, 0x00010005, 1), RESULT_OK, {5, 1, 8, FORMAT_RAS, 8, u"None", 0}},
    {"height field FF FF 00 02", withSize(8, 4, 0xFFFF0002), RESULT_OK, {4, 2, 8, FORMAT_RAS, 8, u"None", 0}},
    {"depth field 80 00 00 18", withSize(0x80000018, 1, 1), RESULT_OK, {1, 1, 24, FORMAT_RAS, 4, u"None", 1}},
    {"width field 00 00 FF FF", withSize(8, 0xFFFF, 1), RESULT_OK, {65535, 1, 8, FORMAT_RAS, 65536, u"None", 0}},

    // Image size: rows padded to 4 bytes, the product in 64 bits.
    {"1 bit, 10 x 3", withSize(1, 10, 3), RESULT_OK, {10, 3, 1, FORMAT_RAS, 12, u"None", 0}},
    {"24 bits, 5 x 2", withSize(24, 5, 2), RESULT_OK, {5, 2, 24, FORMAT_RAS, 32, u"None", 1}},
    {"4 bits, 3 x 7", withSize(4, 3, 7), RESULT_OK, {3, 7, 4, FORMAT_RAS, 28, u"None", 0}},
    {"32 bits, 65535 x 65535", withSize(32, 65535, 65535), RESULT_OK, {65535, 65535, 32, FORMAT_RAS,
     17179344900, u"None", 1}},
    {"depth 65535, 65535 x 1", withSize(65535, 65535, 1), RESULT_OK,
     {65535, 1, 65535, FORMAT_RAS, 536854532, u"None", 1}},
    {"width 0", withSize(8, 0, 9), RESULT_OK, {0, 9, 8, FORMAT_RAS, 0, u"None", 0}},
    {"depth 0", withSize(0, 9, 9), RESULT_OK, {9, 9, 0, FORMAT_RAS, 0, u"None", 0}},

    // Deep colour: more than 8 bits; depths the loader refuses still probe.
    {"depth 8", withSize(8, 2, 2), RESULT_OK, {2, 2, 8, FORMAT_RAS, 8, u"None", 0}},
    {"depth 9", withSize(9, 2, 2), RESULT_OK, {2, 2, 9, FORMAT_RAS, 8, u"None", 1}},
    {"depth 16", withSize(16, 2, 2), RESULT_OK, {2, 2, 16, FORMAT_RAS, 8, u"None", 1}},
    {"depth 24", withSize(24, 2, 2), RESULT_OK, {2, 2, 24, FORMAT_RAS, 16, u"None", 1}},
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override { RecordingCore::instance().reset(); }
};

std::u16string nameIn(const FileInfo& info) {
    const char16_t* end = std::char_traits<char16_t>::find(info.compressionName, 20, u'\0');
    return end == nullptr ? std::u16string(info.compressionName, 20) : std::u16string(info.compressionName, end);
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST_P(ProbeTest, FillsFileInfoFromTheHeaderBytes) {
    const ProbeCase& c = GetParam();
    FileInfo info;
    std::memset(&info, 0xEE, sizeof info);
    InfoRequest request{};
    request.fileHandle = openTestFile(headerBytes(c.header));
    request.fileInfo = &info;
    const size_t firstCall = RecordingCore::instance().calls().size();

    ASSERT_EQ(fltInfo(&request), c.result);

    // Whatever the outcome, a probe costs one seek to the start and one
    // 30-byte read, and allocates nothing: hosts probe every file with every
    // filter they have before choosing one, so a probe must stay this cheap,
    // and the calls are what they observe of it.
    const std::vector<CallRecord>& calls = RecordingCore::instance().calls();
    ASSERT_EQ(calls.size() - firstCall, 2u);
    EXPECT_EQ(calls[firstCall].service, Service::Seek);
    EXPECT_EQ(calls[firstCall].handle, field(request.fileHandle));
    EXPECT_EQ(calls[firstCall].offset, 0);
    EXPECT_EQ(calls[firstCall].origin, CORE_SEEK_START);
    EXPECT_EQ(calls[firstCall + 1].service, Service::Read);
    EXPECT_EQ(calls[firstCall + 1].handle, field(request.fileHandle));
    EXPECT_EQ(calls[firstCall + 1].count, 30u);
    EXPECT_EQ(calls[firstCall + 1].offset, 0);
    if (c.result != RESULT_OK) return;

    EXPECT_EQ(field(info.width), c.info.width);
    EXPECT_EQ(field(info.height), c.info.height);
    EXPECT_EQ(field(info.bitsPerPixel), c.info.depth);
    EXPECT_EQ(field(info.formatCode), c.info.formatCode);
    EXPECT_EQ(field(info.imageSize), c.info.imageSize);
    EXPECT_EQ(narrow(nameIn(info)), narrow(c.info.name));
    EXPECT_EQ(field(info.deepColour), c.info.deepColour);
}

INSTANTIATE_TEST_SUITE_P(HeaderBytes, ProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& param) {
                             std::string name;
                             for (const char* p = param.param.what; *p != '\0'; ++p)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

// The host may hand over a handle positioned anywhere; the probe reads from
// the start and leaves the handle where its read left it.
TEST(ProbePosition, ReadsFromTheStartAndLeavesTheHandleAfterItsRead) {
    RecordingCore::instance().reset();
    Header h = withSize(8, 3, 3);
    h.fileLength = 200;
    const int64_t handle = openTestFile(headerBytes(h));
    ASSERT_EQ(coreSeek(handle, 117, CORE_SEEK_START), 117);
    FileInfo info{};
    InfoRequest request{};
    request.fileHandle = handle;
    request.fileInfo = &info;
    ASSERT_EQ(fltInfo(&request), RESULT_OK);
    EXPECT_EQ(field(info.width), 3);
    EXPECT_EQ(coreSeek(handle, 0, CORE_SEEK_CURRENT), 30);
    EXPECT_EQ(RecordingCore::instance().openHandles(), 1u);
}

// A name fills the 20-unit field with its terminator, and a shorter name
// written over a longer one still reads as itself.
TEST(ProbeNames, ShorterNameOverALongerOneIsTerminated) {
    RecordingCore::instance().reset();
    FileInfo info;
    std::memset(&info, 0xEE, sizeof info);
    InfoRequest request{};
    request.fileInfo = &info;
    request.fileHandle = openTestFile(headerBytes(withType(4)));
    ASSERT_EQ(fltInfo(&request), RESULT_OK);
    EXPECT_EQ(narrow(nameIn(info)), "Embedded TIFF");
    request.fileHandle = openTestFile(headerBytes(withType(1)));
    ASSERT_EQ(fltInfo(&request), RESULT_OK);
    EXPECT_EQ(narrow(nameIn(info)), "None");
}

}  // namespace
