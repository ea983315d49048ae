// Alpha in the pad byte of 32-bit pixels: check notes it, decode warns of it
// or keeps it (--alpha), encode --alpha writes it where ImageMagick reads it.
#include <gtest/gtest.h>

#include "decode.h"
#include "encode.h"
#include "png_io.h"
#include "rasconv_fixtures.h"

namespace {

using rasconv::OutputFormat;
using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::RasterLayout;

// Four pixels red, green, blue, grey with alpha 255, 128, 0, 64, as the
// standard (B G R) and the RGB-ordered variant store them.
const Bytes kRgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 64};
const RasterLayout kStandard{4, 1, 32, 1, 0, {}, {255, 0, 0, 255, 128, 0, 255, 0, 0, 255, 0, 0, 64, 30, 20, 10}};
const RasterLayout kRgbOrder{4, 1, 32, 3, 0, {}, {255, 255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 255, 64, 10, 20, 30}};

class PadAlphaTest : public rasconv_test::ScratchFolder {
protected:
    Bytes decode(const RasterLayout& raster, const char* output, OutputFormat format, bool alpha) {
        rasconv_test::writeBytes(path("in.ras"), rasterFile(raster));
        rasconv::WriteSettings settings;
        settings.alpha = alpha;
        std::string error;
        EXPECT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path(output), format,
                                        rashost::ImageLimits{}, settings, &error))
            << error;
        return rasconv_test::readBytes(path(output));
    }
};

TEST_F(PadAlphaTest, DecodeKeepsThePadBytesAsAlpha) {
    for (const RasterLayout& raster : {kStandard, kRgbOrder}) {
        const Bytes pam = decode(raster, "out.pam", OutputFormat::Pam, true);
        const std::string header = "P7\nWIDTH 4\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        Bytes expected(header.begin(), header.end());
        expected.insert(expected.end(), kRgba.begin(), kRgba.end());
        EXPECT_EQ(pam, expected) << "raster type " << raster.rasterType;
        if (!rasconv::pngSupported()) continue;
        const Bytes png = decode(raster, "out.png", OutputFormat::Png, true);
        rashost::Image image;
        image.keepAlpha = true;
        std::string error;
        ASSERT_TRUE(rasconv::parsePng(png.data(), png.size(), rashost::ImageLimits{}, &image, &error)) << error;
        EXPECT_EQ(image.channels, 4);
        EXPECT_EQ(image.samples, kRgba);
    }
}

TEST_F(PadAlphaTest, CheckAndDecodeSayWhenThePadBytesVary) {
    rasconv_test::writeBytes(path("alpha.ras"), rasterFile(kStandard));
    RasterLayout opaque = kStandard;
    for (size_t i = 0; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 0;
    rasconv_test::writeBytes(path("opaque.ras"), rasterFile(opaque));
    const auto check = rasconv_test::runRasconv({"check", path("alpha.ras"), path("opaque.ras")});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("pad-alpha (pixel data): the pad bytes of the 32-bit pixels vary (0 to 255)"),
              std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("pad-alpha", check.output.find("opaque.ras")), std::string::npos) << check.output;
    const auto decoded = rasconv_test::runRasconv({"decode", path("alpha.ras"), path("out.ppm")});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_NE(decoded.output.find("warning: the pad bytes of its 32-bit pixels vary (0 to 255): they hold alpha, "
                                  "which was dropped (--alpha keeps it)"),
              std::string::npos)
        << decoded.output;
    const auto kept = rasconv_test::runRasconv({"decode", "--alpha", path("alpha.ras"), path("out.pam")});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.output, "");
    const auto refused = rasconv_test::runRasconv({"decode", "--alpha", path("alpha.ras"), path("out.ppm")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("PNG, TIFF or PAM"), std::string::npos) << refused.output;
}

TEST_F(PadAlphaTest, EncodeWritesAlphaInThePadByte) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    // The PNG of kRgba, from the decode above, back to the standard file.
    rasconv_test::writeBytes(path("in.png"), decode(kStandard, "in.png", OutputFormat::Png, true));
    rasconv::EncodeOptions options;
    options.alpha = true;
    std::string error;
    ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("in.png"), path("out.ras"), options, &error)) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")), rasterFile(kStandard));
    // Without alpha the pad byte is opaque.
    rasconv_test::writeBytes(path("in.ppm"), rasconv_test::textBytes("P6\n1 1\n255\n\x01\x02\x03"));
    ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("in.ppm"), path("out.ras"), options, &error)) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")), rasterFile({1, 1, 32, 1, 0, {}, {255, 3, 2, 1}}));
    // Grey with alpha (a PAM) is kept as grey colour and its alpha.
    rasconv_test::writeBytes(path("in.pam"), rasconv_test::textBytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\n"
                                                                     "TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x80\x20\x40"));
    ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("in.pam"), path("out.ras"), options, &error)) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")),
              rasterFile({2, 1, 32, 1, 0, {}, {0x80, 0x10, 0x10, 0x10, 0x40, 0x20, 0x20, 0x20}}));
    const auto mixed = rasconv_test::runRasconv({"encode", "--alpha", "--depth", "8", path("in.png"), path("o.ras")});
    EXPECT_EQ(mixed.status, 2) << mixed.output;
}

}  // namespace
