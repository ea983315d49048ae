// Image files of a few hundred bytes whose headers claim a large image: each
// is refused from what its data can hold before a buffer of the claimed size
// is made (the cost of that is measured by bench/refusal-cost), and files
// like them whose data is whole still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_fixtures.h"
#include "jpeg_io.h"
#include "png_io.h"
#include "rasconv_fixtures.h"
#include "tiff_io.h"

namespace {

using rasconv_test::Bytes;
using rasconv_test::runRasconv;
using rasconv_test::writeBytes;

class ClaimedSize : public rasconv_test::ScratchFolder {};

// An 8-bit PNG of colourType whose zlib stream is raw, interlaced or not.
Bytes pngWithData(uint32_t width, uint32_t height, uint8_t colourType, bool interlaced, const Bytes& raw) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    rasfixture::appendBigEndian32(header, width);
    rasfixture::appendBigEndian32(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    rasconv_test::pngChunk(&out, "IHDR", header);
    rasconv_test::pngChunk(&out, "IDAT", rasconv_test::zlibStored(raw));
    rasconv_test::pngChunk(&out, "IEND", {});
    return out;
}

// The filtered rows of a grey image in Adam7's seven passes.
Bytes adam7Rows(uint32_t width, uint32_t height, const Bytes& grey) {
    static const uint32_t pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    Bytes raw;
    for (const auto& p : pass) {
        if (p[0] >= width) continue;
        for (uint32_t y = p[1]; y < height; y += p[3]) {
            raw.push_back(0);
            for (uint32_t x = p[0]; x < width; x += p[2]) raw.push_back(grey[y * width + x]);
        }
    }
    return raw;
}

// A one-strip TIFF page claiming width x height, holding strip.
rasconv_test::TiffPage tiffClaiming(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                                    uint16_t photometric, Bytes strip) {
    rasconv_test::TiffPage page;
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.samples = samples;
    page.photometric = photometric;
    page.pixels = std::move(strip);
    return page;
}

TEST_F(ClaimedSize, FilesThatCannotHoldTheirImageAreRefusedBeforeItsRows) {
    // An interlaced PNG's rows are all made before its data is read: only
    // the data's size can refuse it in time.
    const Bytes noRows;
    rasconv_test::TiffPage planar = tiffClaiming(12000, 12000, 8, 3, 2, Bytes(64, 0));
    planar.planar = 2;
    // 17 bytes of deflate strip, which no deflate stream makes 288 MB of.
    rasconv_test::TiffPage deflated = tiffClaiming(12000, 12000, 16, 1, 1,
                                                   {0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60, 0x14, 0x0C, 0x77,
                                                    0x00, 0x00, 0x10, 0x00, 0x00, 0x01});
    deflated.compression = 8;
    const Bytes cut(100, 0x5A);
    struct Case {
        const char* what;
        const char* name;
        Bytes file;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"an interlaced grey PNG claiming 16384 x 16384", "grey.png", pngWithData(16384, 16384, 0, true, noRows),
         "file is truncated: its image data cannot hold the 16384 x 16384 pixels"},
        {"an interlaced RGBA PNG claiming 16384 x 16384", "rgba.png", pngWithData(16384, 16384, 6, true, noRows),
         "file is truncated: its image data cannot hold the 16384 x 16384 pixels"},
        {"a TIFF of 65535 samples a pixel", "samples.tif",
         rasconv_test::tiffFile({tiffClaiming(65535, 1, 8, 65535, 1, Bytes(64, 0))}),
         "cannot hold the data of a 65535 x 1 TIFF"},
        {"a 16-bit RGB TIFF claiming 12000 x 12000", "16-bit.tif",
         rasconv_test::tiffFile({tiffClaiming(12000, 12000, 16, 3, 2, Bytes(64, 0))}),
         "cannot hold the data of a 12000 x 12000 TIFF"},
        {"a planar RGB TIFF claiming 12000 x 12000", "planar.tif", rasconv_test::tiffFile({planar}),
         "cannot hold the data of a 12000 x 12000 TIFF"},
        {"a CMYK TIFF claiming 12000 x 12000", "cmyk.tif",
         rasconv_test::tiffFile({tiffClaiming(12000, 12000, 8, 4, 5, Bytes(64, 0))}),
         "cannot hold the data of a 12000 x 12000 TIFF"},
        {"a 16-bit deflate TIFF claiming 12000 x 12000", "deflate.tif", rasconv_test::tiffFile({deflated}),
         "cannot hold the data of a 12000 x 12000 TIFF"},
        {"an arithmetic-coded JPEG cut after 100 bytes", "cut.jpg",
         rasconv_test::arithmeticJpeg(16384, 16384, 0xC9, {0x11, 0x11, 0x11}, {{0, 63}}, cut, false),
         "file is truncated: the JPEG data ends at row 0 of 16384"},
        {"an arithmetic-coded progressive JPEG cut after 100 bytes", "progressive.jpg",
         rasconv_test::arithmeticJpeg(16384, 16384, 0xCA, {0x22, 0x11, 0x11}, {{0, 0}}, cut, false),
         "file is truncated: the JPEG data ends at row 0 of 16384 of scan 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool png = std::string(c.name).find(".png") != std::string::npos;
        const bool tiff = std::string(c.name).find(".tif") != std::string::npos;
        if (png ? !rasconv::pngSupported() : tiff ? !rasconv::tiffSupported() : !rasconv::jpegSupported()) continue;
        writeBytes(path(c.name), c.file);
        // A limit far above the claims, so that the data alone refuses them.
        const auto result = runRasconv({"encode", "--max-bytes", "64G", path(c.name), path("o.ras")});
        EXPECT_EQ(result.status, 1) << result.output;
#ifdef _WIN32
        // The system's TIFF and JPEG decoders find these short as they read
        // them, and say so in words of their own.
        const char* const words = png ? c.words : "truncated";
#else
        const char* const words = c.words;
#endif
        EXPECT_NE(result.output.find(words), std::string::npos) << result.output;
        std::filesystem::remove(path(c.name));
    }
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(ClaimedSize, AJpegOfMoreScansThanAnyRealOneIsStopped) {
    if (!rasconv::jpegSupported()) GTEST_SKIP() << "built without libjpeg";
    // Each scan past the first repeats the AC coefficients: libjpeg only
    // warns of that, and decodes the whole image again for each.
    std::vector<std::pair<uint8_t, uint8_t>> scans = {{0, 0}};
    for (int i = 0; i < 300; ++i) scans.emplace_back(1, 63);
    writeBytes(path("scans.jpg"), rasconv_test::arithmeticJpeg(64, 64, 0xCA, {0x11}, scans, {0}, true));
    const auto result = runRasconv({"encode", path("scans.jpg"), path("o.ras")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("more than 256 scans"), std::string::npos) << result.output;
    // A few such scans are read past with a warning.
    scans.resize(5);
    writeBytes(path("few.jpg"), rasconv_test::arithmeticJpeg(64, 64, 0xCA, {0x11}, scans, {0}, true));
    const auto few = runRasconv({"encode", path("few.jpg"), path("o.ras")});
    EXPECT_EQ(few.status, 0) << few.output;
}

TEST_F(ClaimedSize, WholeArithmeticAndInterlacedFilesStillRead) {
    if (rasconv::jpegSupported()) {
        // Zero bytes are arithmetic-coded data as good as any: a grey image.
        writeBytes(path("a.jpg"), rasconv_test::arithmeticJpeg(64, 48, 0xC9, {0x11}, {{0, 63}}, Bytes(64, 0), true));
        const auto result = runRasconv({"encode", path("a.jpg"), path("a.ras")});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output.find("truncated"), std::string::npos) << result.output;
    }
    if (!rasconv::pngSupported()) return;
    const uint32_t width = 13, height = 11;  // odd sizes: passes of differing widths, and empty ones
    Bytes grey(width * height);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
    Bytes plain;
    for (uint32_t y = 0; y < height; ++y) {
        plain.push_back(0);
        plain.insert(plain.end(), grey.begin() + y * width, grey.begin() + (y + 1) * width);
    }
    writeBytes(path("i.png"), pngWithData(width, height, 0, true, adam7Rows(width, height, grey)));
    writeBytes(path("p.png"), pngWithData(width, height, 0, false, plain));
    for (const char* name : {"i", "p"}) {
        const auto result = runRasconv({"encode", path(std::string(name) + ".png"), path(std::string(name) + ".ras")});
        EXPECT_EQ(result.status, 0) << name << ": " << result.output;
    }
    EXPECT_EQ(rasconv_test::readBytes(path("i.ras")), rasconv_test::readBytes(path("p.ras")));
    // Damage in the first pass (a row's filter type past 4): refused, with
    // nothing left behind (LeakSanitizer watches the asan build).
    Bytes damaged = adam7Rows(width, height, grey);
    damaged[3] = 9;
    writeBytes(path("d.png"), pngWithData(width, height, 0, true, damaged));
    const auto result = runRasconv({"encode", path("d.png"), path("d.ras")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("damaged PNG data"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(path("d.ras")));
}

}  // namespace
