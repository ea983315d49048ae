// The netpbm reader: every variant it takes, the scaling of odd maxvals, and
// the inputs it must refuse without reading past its data.
#include <gtest/gtest.h>

#include <ostream>

#include "pnm_read.h"
#include "rasconv_fixtures.h"

namespace {

using rashost::Image;
using rashost::ImageLimits;
using rasconv::parsePnm;
using rasconv_test::Bytes;
using rasconv_test::textBytes;

// Two tables of in-memory files are fed to parsePnm, one of files it accepts and one of files it
// turns down. Each table row becomes a test of its own: the INSTANTIATE call hands the rows to a
// TEST_P body, which takes its row from GetParam. Files with binary samples are joined here from
// header text and raw bytes, while plain ones and bare headers come straight from textBytes. The
// rows share no state, so one can be added without touching the others.
Bytes withRaster(const std::string& header, const Bytes& raster) {
    Bytes bytes = textBytes(header);
    bytes.insert(bytes.end(), raster.begin(), raster.end());
    return bytes;
}

// The expected samples run row by row with the channels interleaved, width * height * channels in
// all. channels is what the reader gives, not what the file holds: a PAM of depth 4 comes out as
// 3.
struct ReadCase {
    const char* what;
    Bytes file;
    int32_t width, height, channels;
    Bytes samples;
};

// Test logs name the case, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }

class PnmReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PnmReadTest, GivesTheSamples) {
    const ReadCase& c = GetParam();
    Image image;
    std::string error;
    // A refusal ends the case here, since the comparisons below mean nothing without an image.
    ASSERT_TRUE(parsePnm(c.file.data(), c.file.size(), ImageLimits{}, &image, &error)) << error;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, c.channels);
    // Vector equality covers the length too, so alpha left among the samples fails even where the
    // leading values match.
    EXPECT_EQ(image.samples, c.samples);
}

// The 16-bit case pins the rounding: 0x8000 is 32768, and 32768 * 255 / 65535 is just over 127.5,
// so 128 is due where dropping the fraction would give 127. In the raw PBM, 0x80 0x7F starts with
// the bits 10000000 01: one black, eight white, one black.
INSTANTIATE_TEST_SUITE_P(
    Variants, PnmReadTest,
    ::testing::Values(
        // 1 is black in PBM; digits may run together in plain PBM.
        ReadCase{"plain PBM with a comment", textBytes("P1\n# made by hand\n3 2\n101\n0 1 0\n"), 3, 2, 1,
                 {0, 255, 0, 255, 0, 255}},
        // Width 10: each row is two bytes, the last six bits of each ignored.
        ReadCase{"raw PBM, odd width", withRaster("P4\n10 1\n", {0x80, 0x7F}), 10, 1, 1,
                 {0, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
        ReadCase{"plain PGM, maxval 15 scaled", textBytes("P2 2 1 15 0 15"), 2, 1, 1, {0, 255}},
        ReadCase{"plain PPM", textBytes("P3\n1 1\n255\n1 2 3\n"), 1, 1, 3, {1, 2, 3}},
        ReadCase{"raw PGM", withRaster("P5 3 1 255\n", {0, 0x80, 255}), 3, 1, 1, {0, 0x80, 255}},
        // Two bytes a sample above maxval 255, high byte first, rounded.
        ReadCase{"raw PGM, 16-bit", withRaster("P5 2 1 65535\n", {0xFF, 0xFF, 0x80, 0x00}), 2, 1, 1, {255, 128}},
        // A sample above maxval counts as maxval.
        ReadCase{"raw PGM, sample past maxval", withRaster("P5 1 1 100\n", {200}), 1, 1, 1, {255}},
        ReadCase{"raw PPM", withRaster("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}), 2, 1, 3, {1, 2, 3, 4, 5, 6}},
        ReadCase{"PAM RGB_ALPHA, alpha dropped",
                 withRaster("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                            {1, 2, 3, 9, 4, 5, 6, 9}),
                 2, 1, 3, {1, 2, 3, 4, 5, 6}},
        ReadCase{"PAM BLACKANDWHITE, 1 is white",
                 withRaster("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}), 2,
                 1, 1, {0, 255}},
        ReadCase{"PAM GRAYSCALE_ALPHA",
                 withRaster("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {7, 0}),
                 1, 1, 1, {7}}),
    [](const ::testing::TestParamInfo<ReadCase>& param) {
        std::string name;
        // GoogleTest wants letters, digits and underscores in these names, and no two alike in a
        // suite, so descriptions must differ in more than punctuation. The cast is there because
        // isalnum is undefined for a negative char.
        for (const char* p = param.param.what; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

struct RefusalCase {
    const char* what;
    Bytes file;
    const char* cause;  // a part of the message
};

// Test logs name the case, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class PnmRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PnmRefusalTest, NamesTheCause) {
    const RefusalCase& c = GetParam();
    Image image;
    std::string error;
    ImageLimits limits;
    // Low enough that 100 x 100 = 10000 pixels is refused, yet far above the sizes in the other
    // cases, so those fail for their own cause.
    limits.maxPixels = 1000;
    EXPECT_FALSE(parsePnm(c.file.data(), c.file.size(), limits, &image, &error));
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PnmRefusalTest,
    ::testing::Values(RefusalCase{"raw PPM one byte short", withRaster("P6 2 1 255\n", {1, 2, 3, 4, 5}), "truncated"},
                      RefusalCase{"raw PBM without rows", textBytes("P4 8 2\n"), "truncated"},
                      RefusalCase{"plain PGM cut short", textBytes("P2 2 2 255 1 2 3"), "truncated"},
                      RefusalCase{"maxval 0", withRaster("P5 1 1 0\n", {0}), "maxval"},
                      RefusalCase{"maxval above 65535", withRaster("P5 1 1 70000\n", {0}), "maxval"},
                      RefusalCase{"zero width", textBytes("P5 0 1 255\n"), "no pixels"},
                      // Refused from the header, before the samples are made.
                      RefusalCase{"over the pixel limit", textBytes("P5 100 100 255\n"), "limit"},
                      RefusalCase{"PAM without ENDHDR", textBytes("P7\nWIDTH 1\nHEIGHT 1\n"), "ENDHDR"},
                      RefusalCase{"PAM depth 5", textBytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n"),
                                  "depth"},
                      RefusalCase{"no size", textBytes("P6\n"), "width"},
                      // netpbm refuses these as well: the file is not what it says.
                      RefusalCase{"plain PGM sample above maxval", textBytes("P2 2 1 15 0 16"),
                                  "sample value 16 is above the maxval 15"},
                      RefusalCase{"plain PPM sample above maxval", textBytes("P3 1 1 255 1 256 3"),
                                  "sample value 256 is above the maxval 255"},
                      // The same limit as for a header read from a pipe.
                      RefusalCase{"header of more than 16 MiB",
                                  withRaster("P5\n#" + std::string(17u << 20, 'x') + "\n1 1 255\n", {0}),
                                  "PNM header longer than 16 MiB"},
                      RefusalCase{"not PNM", textBytes("GIF89a"), "not a PNM"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) {
        std::string name;
        for (const char* p = param.param.what; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A PAM's alpha is dropped: said when it was not opaque everywhere.
TEST(PnmAlpha, ADroppedAlphaThatWasNotOpaqueIsAWarning) {
    const std::string rgba = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const std::string greyAlpha16 = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    struct Case {
        const char* what;
        Bytes file;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"RGB_ALPHA, one pixel half transparent", withRaster(rgba, {1, 2, 3, 255, 4, 5, 6, 128}),
         "its alpha channel was dropped: the colours are kept as stored"},
        {"RGB_ALPHA, opaque", withRaster(rgba, {1, 2, 3, 255, 4, 5, 6, 255}), ""},
        {"GRAYSCALE_ALPHA, 16-bit, fully transparent", withRaster(greyAlpha16, {0, 7, 0, 0, 0, 9, 0, 0}),
         "every pixel is fully transparent"},
        {"GRAYSCALE_ALPHA, 16-bit, opaque", withRaster(greyAlpha16, {0, 7, 0xFF, 0xFF, 0, 9, 0xFF, 0xFF}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(rasconv::parsePnmShared(c.file.data(), c.file.size(), nullptr, ImageLimits{}, &image, &error,
                                            &warnings))
            << error;
        if (c.warning[0] == '\0') {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

}  // namespace
