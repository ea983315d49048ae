// Decoding through the real filter: what each depth and variant becomes in
// each output format, and the files the host refuses before it allocates.
#include <gtest/gtest.h>

#include <ostream>

#include "decode.h"
#include "png_io.h"
#include "pnm_read.h"
#include "rasconv_fixtures.h"

namespace {

using rasconv::OutputFormat;
using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::RasterLayout;
using rasconv_test::textBytes;

// Nothing is put between the two parts, so the header text must end with the newline that precedes
// its samples. The samples travel as bytes because they may hold zeros.
Bytes withRaster(const std::string& header, const Bytes& raster) {
    Bytes bytes = textBytes(header);
    bytes.insert(bytes.end(), raster.begin(), raster.end());
    return bytes;
}

// One row of the table: a raster file to build and the exact bytes the decoder must write for it.
// The field `what` also becomes the test's name, and gtest accepts letters, digits and underscores
// there, so it must be unique and free of spaces.
struct DecodeCase {
    const char* what;
    RasterLayout raster;
    const char* output;  // the output file's name: its extension picks the format
    Bytes expected;
};

// Test logs name the case, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.what; }

class DecodeTest : public rasconv_test::ScratchFolder, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, WritesThePixels) {
    const DecodeCase& c = GetParam();
    rasconv_test::writeBytes(path("in.ras"), rasterFile(c.raster));
    OutputFormat format;
    ASSERT_TRUE(rasconv::outputFormatForPath(c.output, &format));
    std::string error;
    ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path(c.output), format,
                                    rashost::ImageLimits{}, &error))
        << error;
    EXPECT_EQ(rasconv_test::readBytes(path(c.output)), c.expected);
}

// Layouts list width, height, depth, raster type, map type, map bytes and raster bytes. Rows are
// padded to 16 bits, so three 8-bit pixels need a fourth byte. Maps are planar: {10, 40, 20, 50,
// 30, 60} makes entry 1 (40, 50, 60). A set bit is black, so 0xA0 gives 0, 1, 0 in PAM; in PBM the
// row 0x5F keeps its first three bits and becomes 0x40. In byte runs 0x80 0x00 is one literal
// 0x80, and 0x80 0x04 0x80 is five of them, the count being stored less one.
INSTANTIATE_TEST_SUITE_P(
    Variants, DecodeTest,
    ::testing::Values(
        // No map at 4 bits: the 16-level grey ramp, nibble x 17.
        DecodeCase{"fourBitNoMapIsGrey", {3, 1, 4, 1, 0, {}, {0x0F, 0x80}}, "out.pnm",
                   withRaster("P5\n3 1\n255\n", {0, 255, 136})},
        // Two map entries; index 5 is past them and comes out black.
        DecodeCase{"indexPastThePalette", {3, 1, 8, 1, 1, {10, 40, 20, 50, 30, 60}, {1, 5, 0, 0}}, "out.ppm",
                   withRaster("P6\n3 1\n255\n", {40, 50, 60, 0, 0, 0, 10, 20, 30})},
        DecodeCase{"oneBitNoMapIsPbm", {3, 2, 1, 1, 0, {}, {0xA0, 0x00, 0x5F, 0x00}}, "out.pnm",
                   withRaster("P4\n3 2\n", {0xA0, 0x40})},
        DecodeCase{"oneBitToPamWhiteIsOne", {3, 1, 1, 1, 0, {}, {0xA0, 0x00}}, "out.pam",
                   withRaster("P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1, 0})},
        DecodeCase{"eightBitNoMapIsGrey", {2, 1, 8, 1, 0, {}, {7, 200}}, "out.pnm",
                   withRaster("P5\n2 1\n255\n", {7, 200})},
        DecodeCase{"bilevelAsPpm", {2, 1, 1, 1, 0, {}, {0x80, 0x00}}, "out.ppm",
                   withRaster("P6\n2 1\n255\n", {0, 0, 0, 255, 255, 255})},
        DecodeCase{"colourAsPgmByLuma", {1, 1, 24, 1, 0, {}, {0, 0, 255, 0}}, "out.pgm",
                   withRaster("P5\n1 1\n255\n", {77})},
        // 32 bits: pad, blue, green, red; raster type 3: pad, red, green, blue.
        DecodeCase{"thirtyTwoBitXbgr", {1, 1, 32, 1, 0, {}, {0x00, 1, 2, 3}}, "out.ppm",
                   withRaster("P6\n1 1\n255\n", {3, 2, 1})},
        DecodeCase{"thirtyTwoBitTypeThreeXrgb", {1, 1, 32, 3, 0, {}, {0x00, 1, 2, 3}}, "out.ppm",
                   withRaster("P6\n1 1\n255\n", {1, 2, 3})},
        DecodeCase{"twentyFourBitTypeThreeRgb", {1, 1, 24, 3, 0, {}, {1, 2, 3}}, "out.ppm",
                   withRaster("P6\n1 1\n255\n", {1, 2, 3})},
        // Byte runs at odd width: each row's pad byte is inside the stream.
        DecodeCase{"byteRunsOddWidth", {1, 2, 24, 2, 0, {}, {1, 2, 3, 0x80, 0x00, 4, 5, 6, 0}}, "out.ppm",
                   withRaster("P6\n1 2\n255\n", {3, 2, 1, 6, 5, 4})},
        DecodeCase{"byteRunsEscapeRun", {5, 1, 8, 2, 0, {}, {0x80, 0x04, 0x80, 0x00}}, "out.pgm",
                   withRaster("P5\n5 1\n255\n", {0x80, 0x80, 0x80, 0x80, 0x80})}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.what); });

class DecodeRefusalTest : public rasconv_test::ScratchFolder {
protected:
    std::string decodeError(const Bytes& file, const rashost::ImageLimits& limits = rashost::ImageLimits{}) {
        rasconv_test::writeBytes(path("in.ras"), file);
        std::string error;
        EXPECT_FALSE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.ppm"), OutputFormat::Ppm,
                                         limits, &error));
        // Nothing is left behind: neither the output nor a temporary file.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"in.ras"});
        return error;
    }
};

TEST_F(DecodeRefusalTest, HugeClaimsAreRefusedFromTheHeader) {
    // 100 bytes that claim 65535 x 65535 at 32 bits, 17 GB if believed, are
    // truncated, not over a limit that raising would not help: as byte runs
    // or as standard rows.
    for (const uint32_t type : {1u, 2u}) {
        Bytes bomb = rasterFile({65535, 65535, 32, type, 0, {}, {}});
        bomb.resize(100, 0x80);
        const std::string error = decodeError(bomb);
        EXPECT_NE(error.find("file is truncated"), std::string::npos) << error;
        EXPECT_EQ(error.find("--max-"), std::string::npos) << error;
    }
    // Byte runs that could make the image, over the byte limit.
    rashost::ImageLimits tight;
    tight.maxBytes = 1000;
    Bytes runs;
    for (int i = 0; i < 40; ++i) runs.insert(runs.end(), {0x80, 0xFF, 0});
    const std::string error = decodeError(rasterFile({100, 100, 8, 2, 0, {}, runs}), tight);
    EXPECT_NE(error.find("over the limit"), std::string::npos) << error;
    EXPECT_NE(error.find("--max-bytes"), std::string::npos) << error;
}

TEST_F(DecodeRefusalTest, RaisingTheLimitAdmitsTheFile) {
    // Six runs of 256 and one of 64: every one of the 1600 pixels.
    Bytes runs;
    for (int i = 0; i < 6; ++i) runs.insert(runs.end(), {0x80, 0xFF, 9});
    runs.insert(runs.end(), {0x80, 0x3F, 9});
    rasconv_test::writeBytes(path("in.ras"), rasterFile({40, 40, 8, 2, 0, {}, runs}));
    rashost::ImageLimits limits;
    limits.maxPixels = 100;
    std::string error;
    EXPECT_FALSE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.pgm"), OutputFormat::Pgm,
                                     limits, &error));
    limits.maxPixels = 1600;
    EXPECT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.pgm"), OutputFormat::Pgm,
                                    limits, &error))
        << error;
}

TEST_F(DecodeRefusalTest, CausesInWords) {
    struct Case {
        const char* what;
        Bytes file;
        const char* cause;
    };
    Bytes reversedMagic = rasterFile({1, 1, 8, 1, 0, {}, {0, 0}});
    // Swaps the four magic bytes end for end, as a little-endian writer would store them; the rest
    // of the header stays big-endian.
    std::reverse(reversedMagic.begin(), reversedMagic.begin() + 4);
    Bytes shortHeader = rasterFile({1, 1, 8, 1, 0, {}, {}});
    // Three bytes short of the 32-byte header, with the magic number intact.
    shortHeader.resize(29);
    // A short file is called truncated when its bytes agree with the magic number as far as they
    // go, even if there are just three of them. The 14-byte text file is also shorter than a
    // header, but its first bytes differ, so it counts as foreign. For the cut rows, 4 x 4 pixels
    // need 16 bytes and 5 are there.
    const Case cases[] = {
        {"foreign file", textBytes("GIF89a, not a raster file at all..."), "not a Sun raster file"},
        {"magic in the other byte order", reversedMagic, "not a Sun raster file"},
        {"29 bytes", shortHeader, "file is truncated"},
        {"the first 3 bytes of the magic number", Bytes(shortHeader.begin(), shortHeader.begin() + 3),
         "file is truncated"},
        {"a short text file", textBytes("not a picture\n"), "not a Sun raster file"},
        // Uncompressed rows missing: the filter would hand over zeros.
        {"rows cut short", rasterFile({4, 4, 8, 1, 0, {}, {1, 2, 3, 4, 5}}), "file is truncated"},
        {"colour map cut short", rasterFile({4, 1, 8, 1, 1, {}, {}}), "file is truncated"},
        {"depth 16", rasterFile({1, 1, 16, 1, 0, {}, {0, 0}}), "unsupported depth 16"},
        {"depth 0", rasterFile({1, 1, 0, 1, 0, {}, {0, 0}}), "unsupported depth 0"},
        {"no rows", rasterFile({4, 0, 8, 1, 0, {}, {}}), "no pixels"},
    };
    for (const Case& c : cases) {
        Bytes file = c.file;
        if (std::string(c.what) == "colour map cut short") {
            // Map type 1 and a 12-byte map of which 3 bytes are present.
            file[31] = 12;
            file.insert(file.end(), {1, 2, 3});
        }
        const std::string error = decodeError(file);
        EXPECT_NE(error.find(c.cause), std::string::npos) << c.what << ": " << error;
        // The message has to name the input file as well as the cause.
        EXPECT_NE(error.find("in.ras"), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(DecodeRefusalTest, MissingOutputFolderIsNamed) {
    rasconv_test::writeBytes(path("in.ras"), rasterFile({1, 1, 8, 1, 0, {}, {5, 0}}));
    std::string error;
    EXPECT_FALSE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("missing/out.ppm"),
                                     OutputFormat::Ppm, rashost::ImageLimits{}, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A filter whose load delivers one row and then fails: the host must not
// leave a partial output behind, nor disturb an older file of that name.
int32_t failingLoad(LoadRequest* request) {
    // Four bytes, one full row of the 4 x 2 image at 8 bits that the test below feeds in.
    uint8_t row[4] = {1, 2, 3, 4};
    request->rowSink(request->fileInfo, request->bitmap, row, ROW_FLAGS_BASE | ROW_FLAG_FIRST, 0, 1,
                     request->userValue);
    // The error comes after a row has already reached the host, so output may have been started by
    // then. The host reports this code as a truncated file.
    return ERR_READ;
}

TEST_F(DecodeRefusalTest, FailedLoadLeavesTheOldOutput) {
    rasconv_test::writeBytes(path("in.ras"), rasterFile({4, 2, 8, 1, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}}));
    rasconv_test::writeBytes(path("out.pgm"), textBytes("old"));
    rashost::FilterLibrary broken = rasconv_test::filter();
    broken.load = failingLoad;
    std::string error;
    EXPECT_FALSE(rasconv::decodeFile(broken, path("in.ras"), path("out.pgm"), OutputFormat::Pgm,
                                     rashost::ImageLimits{}, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.pgm")), textBytes("old"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"in.ras", "out.pgm"}));
}

TEST_F(DecodeRefusalTest, PngOutputHoldsThePixels) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    struct Case {
        RasterLayout raster;
        int32_t channels;
        Bytes samples;
    };
    const Case cases[] = {
        {{3, 1, 1, 1, 0, {}, {0xA0, 0x00}}, 1, {0, 255, 0}},
        {{2, 1, 8, 1, 0, {}, {7, 200}}, 1, {7, 200}},
        {{2, 1, 24, 1, 0, {}, {1, 2, 3, 4, 5, 6}}, 3, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        rasconv_test::writeBytes(path("in.ras"), rasterFile(c.raster));
        std::string error;
        ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.png"), OutputFormat::Png,
                                        rashost::ImageLimits{}, &error))
            << error;
        const Bytes png = rasconv_test::readBytes(path("out.png"));
        rashost::Image image;
        ASSERT_TRUE(rasconv::parsePng(png.data(), png.size(), rashost::ImageLimits{}, &image, &error)) << error;
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.samples, c.samples);
    }
}

}  // namespace
