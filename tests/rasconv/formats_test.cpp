// The image formats beside PNM: JPEG and TIFF both ways, what PNG damage
// and alpha become, and the formats rasconv only recognises.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "encode.h"
#include "file_kind.h"
#include "format_fixtures.h"
#include "jpeg_io.h"
#include "output_file.h"
#include "png_io.h"
#include "rasconv_fixtures.h"
#include "shell_words.h"
#include "tiff_io.h"

namespace {

using rasconv::FileKind;
using rashost::Image;
using rasconv::OutputFormat;
using rasconv::ReadNotes;
using rasconv_test::Bytes;

// A smooth picture JPEG keeps well: gradients, no edges.
Bytes gradientPnm(int width, int height, bool grey) {
    // The header ends in exactly one newline, and the binary samples start right after it: one
    // byte a pixel for P5, three for P6.
    std::string header = std::string(grey ? "P5" : "P6") + " " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    Bytes out(header.begin(), header.end());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The casts wrap above 255, so the ramps stay unbroken up to x = 71 (40 + 213 = 253)
            // and y = 56 (30 + 224 = 254). At 40 x 30, the size compared within a tolerance, the
            // peaks are 157 and 146.
            const auto r = static_cast<uint8_t>(40 + 3 * x), g = static_cast<uint8_t>(30 + 4 * y);
            if (grey) {
                // The sum is taken as int, so two large samples cannot overflow before the
                // halving.
                out.push_back(static_cast<uint8_t>((r + g) / 2));
            } else {
                out.insert(out.end(), {r, g, static_cast<uint8_t>(200 - x - y)});
            }
        }
    }
    return out;
}

Bytes checkerPbm(int width, int height) {
    std::string text = "P1 " + std::to_string(width) + " " + std::to_string(height) + "\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) text += ((x / 3 + y / 2) % 2) ? "1 " : "0 ";
        text += "\n";
    }
    return rasconv_test::textBytes(text);
}

// Every pixel of an image as 8-bit grey or RGB samples (packed bits opened up).
std::vector<uint8_t> samplesOf(const Image& image) {
    // Samples that are already whole bytes are copied as they lie; the branch below brings packed
    // images to the same form, so that the two can be compared.
    if (!image.packedBits) return std::vector<uint8_t>(image.data(), image.data() + image.byteCount());
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.height; ++y) {
        // The leftmost pixel is the top bit of its byte, and a set bit is black, hence 0 for 1 and
        // 255 for 0. Pixel 10 is in byte 1 (10 >> 3), shifted down by 7 - 2 = 5. Going by width
        // and not by bytes leaves out the padding bits at the end of a row.
        for (int32_t x = 0; x < image.width; ++x) out.push_back(((image.row(y)[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255);
    }
    return out;
}

// Both lists must have the same length and not be empty: b is indexed by the size of a, and an
// empty a would divide zero by zero. The test that calls this asserts equal sizes first. The
// subtraction is done in int, so a smaller a[i] gives a negative difference and not a wrapped one.
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

class FormatsTest : public rasconv_test::ScratchFolder {
protected:
    Image load(const std::string& name, ReadNotes* notes = nullptr) {
        Image image;
        std::string error;
        EXPECT_TRUE(rasconv::loadImage(path(name), rashost::ImageLimits{}, &image, &error, notes)) << name << ": " << error;
        return image;
    }
    // The file reads as these samples, with one warning that says warning,
    // or with none when warning is empty.
    void expectRead(const std::string& name, const std::vector<uint8_t>& samples, const char* warning) {
        ReadNotes notes;
        const Image image = load(name, &notes);
        EXPECT_EQ(samplesOf(image), samples);
        if (*warning == '\0') {
            EXPECT_TRUE(notes.warnings.empty()) << notes.warnings[0];
        } else {
            ASSERT_EQ(notes.warnings.size(), 1u);
            EXPECT_NE(notes.warnings[0].find(warning), std::string::npos) << notes.warnings[0];
        }
    }
    Image failToLoad(const std::string& name, std::string* error, const rashost::ImageLimits& limits = {}) {
        Image image;
        EXPECT_FALSE(rasconv::loadImage(path(name), limits, &image, error)) << name;
        return image;
    }
    // The file as the raster file rasconv makes of it, read back.
    void encodeThenDecode(const std::string& in, const std::string& out, OutputFormat format) {
        std::string error;
        ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path(in), path("step.ras"), rasconv::EncodeOptions{}, &error))
            << error;
        ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("step.ras"), path(out), format,
                                        rashost::ImageLimits{}, &error))
            << error;
    }
};

TEST(FileKinds, TellFormatsByTheirFirstBytes) {
    struct Case {
        std::string bytes;
        FileKind kind;
        const char* phrase;
    };
    const Case cases[] = {
        {std::string("\x59\xA6\x6A\x95", 4) + std::string(28, '\0'), FileKind::SunRaster, "a Sun raster file"},
        {"\x89PNG\r\n\x1A\n....", FileKind::Png, "a PNG image"},
        {"\xFF\xD8\xFF\xE0..JFIF", FileKind::Jpeg, "a JPEG image"},
        {std::string("II*\0\x08\0\0\0", 8), FileKind::Tiff, "a TIFF image"},
        {std::string("MM\0*\0\0\0\x08", 8), FileKind::Tiff, "a TIFF image"},
        {"P6 1 1 255\n...", FileKind::Pnm, "a PNM image"},
        {"GIF89a\x01\0\x01\0", FileKind::Gif, "a GIF image"},
        {std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0", 14), FileKind::Bmp, "a BMP image"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), FileKind::WebP, "a WebP image"},
        {std::string("\0\0\0\x1C" "ftypavif", 12), FileKind::Avif, "an AVIF image"},
        {"%PDF-1.7\n", FileKind::Pdf, "a PDF document"},
        {"<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", FileKind::Svg, "an SVG image"},
        {"\x1F\x8B\x08\0", FileKind::Gzip, "a gzip-compressed file"},
        {"hello, world\n", FileKind::Unknown, "a file of unknown kind"},
        {"BM", FileKind::Unknown, "a file of unknown kind"},  // too short for a BMP header
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        const FileKind kind = rasconv::sniffFileKind(data, c.bytes.size());
        EXPECT_EQ(kind, c.kind) << c.phrase;
        EXPECT_EQ(rasconv::kindPhrase(kind), c.phrase);
    }
}

TEST_F(FormatsTest, JpegAndTiffCarryGreyColourAndBlackAndWhite) {
    if (!rasconv::jpegSupported() || !rasconv::tiffSupported()) GTEST_SKIP() << "built without libjpeg or libtiff";
    struct Case {
        const char* name;
        Bytes pnm;
        int32_t channels;  // of the image read back
    };
    const Case cases[] = {{"colour", gradientPnm(40, 30, false), 3},
                          {"grey", gradientPnm(40, 30, true), 1},
                          {"bilevel", checkerPbm(37, 9), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasconv_test::writeBytes(path("in.pnm"), c.pnm);
        const std::vector<uint8_t> original = samplesOf(load("in.pnm"));
        for (const char* extension : {"tif", "TIFF", "jpg", "jpeg"}) {
            SCOPED_TRACE(extension);
            const std::string out = std::string("out.") + extension;
            OutputFormat format;
            ASSERT_TRUE(rasconv::outputFormatForPath(out, &format));
            encodeThenDecode("in.pnm", out, format);
            const bool tiff = format == OutputFormat::Tiff;
            EXPECT_EQ(rasconv::sniffFile(path(out)), tiff ? FileKind::Tiff : FileKind::Jpeg);
            const Image back = load(out);
            ASSERT_EQ(samplesOf(back).size(), original.size());
            EXPECT_EQ(back.channels, c.channels);
            // Bilevel TIFF stays one bit a pixel; JPEG has no such thing.
            EXPECT_EQ(back.packedBits, tiff && std::string(c.name) == "bilevel");
            if (tiff) {
                EXPECT_EQ(samplesOf(back), original);
            } else if (std::string(c.name) != "bilevel") {
                EXPECT_LT(meanDifference(samplesOf(back), original), 2.0);
            }
            // And back again: JPEG and TIFF are inputs of encode.
            std::string error;
            EXPECT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path(out), path("again.ras"), rasconv::EncodeOptions{},
                                            &error))
                << error;
        }
    }
}

TEST_F(FormatsTest, SizeGuardRefusesFromTheHeader) {
    if (!rasconv::tiffSupported()) GTEST_SKIP() << "built without libtiff";
    // 60000 x 60000 claimed, a few bytes present: refused for its size, not
    // read as far as the missing strip.
    rasconv_test::TiffPage huge;
    huge.width = 60000;
    huge.height = 60000;
    huge.pixels = Bytes(16, 0);
    rasconv_test::writeBytes(path("huge.tif"), rasconv_test::tiffFile({huge}));
    std::string error;
    failToLoad("huge.tif", &error);
    EXPECT_NE(error.find("over the size limit"), std::string::npos) << error;

    rasconv_test::writeBytes(path("in.pnm"), gradientPnm(40, 30, false));
    encodeThenDecode("in.pnm", "small.tif", OutputFormat::Tiff);
    rashost::ImageLimits tight;
    tight.maxPixels = 1000;
    failToLoad("small.tif", &error, tight);
    EXPECT_NE(error.find("over the size limit"), std::string::npos) << error;
    if (!rasconv::jpegSupported()) return;
    encodeThenDecode("in.pnm", "small.jpg", OutputFormat::Jpeg);
    failToLoad("small.jpg", &error, tight);
    EXPECT_NE(error.find("over the size limit"), std::string::npos) << error;
}

TEST_F(FormatsTest, DamagedJpegAndTiffGiveOneMessageNamingTheFile) {
    if (!rasconv::jpegSupported() || !rasconv::tiffSupported()) GTEST_SKIP() << "built without libjpeg or libtiff";
    rasconv_test::writeBytes(path("in.pnm"), gradientPnm(64, 64, false));
    encodeThenDecode("in.pnm", "whole.jpg", OutputFormat::Jpeg);
    const Bytes jpeg = rasconv_test::readBytes(path("whole.jpg"));
    rasconv_test::TiffPage page;
    page.width = 16;
    page.height = 16;
    page.samples = 3;
    page.photometric = 2;
    page.pixels = Bytes(16 * 16 * 3, 0x80);
    // The strip holds half the rows; and a file cut before its directory.
    rasconv_test::TiffPage shortPage = page;
    shortPage.pixels.resize(page.pixels.size() / 2);
    const Bytes shortTiff = rasconv_test::tiffFile({shortPage});
    const Bytes tiff = rasconv_test::tiffFile({page});
    const Bytes cutTiff(tiff.begin(), tiff.begin() + 400);
    // A grey TIFF claiming 16384 x 16384, with 16 bytes of its strip.
    rasconv_test::TiffPage claimingPage;
    claimingPage.width = 16384;
    claimingPage.height = 16384;
    claimingPage.pixels = Bytes(16, 0x80);
    // The frame header made to claim more rows, or more of everything,
    // than the data holds, though the file still ends with its end marker.
    auto claiming = [&](uint16_t width, uint16_t height) {
        Bytes out = jpeg;
        for (size_t i = 0; i + 9 < out.size(); ++i) {
            if (out[i] != 0xFF || out[i + 1] != 0xC0) continue;
            out[i + 5] = static_cast<uint8_t>(height >> 8), out[i + 6] = static_cast<uint8_t>(height);
            out[i + 7] = static_cast<uint8_t>(width >> 8), out[i + 8] = static_cast<uint8_t>(width);
            break;
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* words;
    };
    const Case cases[] = {
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)), "truncated"},
        {"header.jpg", Bytes(jpeg.begin(), jpeg.begin() + 30), "JPEG"},
        {"taller.jpg", claiming(64, 1024), "file is truncated: the JPEG data ends at row 64 of 1024"},
        {"claiming.jpg", claiming(16384, 16384), "bytes cannot hold the data of a 16384 x 16384 JPEG"},
        {"junk.tif", rasconv_test::textBytes(std::string("II*\0", 4) + "\xFF\xFF\xFF\x7F garbage"), "TIFF"},
        {"short.tif", shortTiff, "truncated"},
        {"cut.tif", cutTiff, "truncated"},
#ifdef _WIN32
        // The system's TIFF decoder finds the strip short as it reads it.
        {"claiming.tif", rasconv_test::tiffFile({claimingPage}), "truncated or damaged at row 0 of 16384"},
#else
        {"claiming.tif", rasconv_test::tiffFile({claimingPage}), "bytes cannot hold the data of a 16384 x 16384 TIFF"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasconv_test::writeBytes(path(c.name), c.bytes);
        const rasconv_test::CommandResult result = rasconv_test::runRasconv({"encode", path(c.name), path("out.ras")});
        EXPECT_EQ(result.status, 1);
        // One line, from rasconv, about this file: nothing of the library's own.
        EXPECT_EQ(result.output.rfind("rasconv: " + path(c.name) + ": ", 0), 0u) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_NE(result.output.find(c.words), std::string::npos) << result.output;
    }
    // Only the end marker missing: every row is there, read with a warning.
    rasconv_test::writeBytes(path("no-end.jpg"), Bytes(jpeg.begin(), jpeg.end() - 2));
    const std::vector<uint8_t> whole = samplesOf(load("whole.jpg"));
    ASSERT_NO_FATAL_FAILURE(expectRead("no-end.jpg", whole, "end marker (EOI)"));
    const rasconv_test::CommandResult result = rasconv_test::runRasconv({"encode", path("no-end.jpg"), path("out.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("rasconv: " + path("no-end.jpg") + ": warning: "), std::string::npos) << result.output;
}

TEST_F(FormatsTest, TiffLayoutsAndWhatTheyLose) {
    if (!rasconv::tiffSupported()) GTEST_SKIP() << "built without libtiff";
    auto page = [](uint16_t bits, uint16_t samples, uint16_t photometric, Bytes pixels, std::vector<uint16_t> extra = {}) {
        rasconv_test::TiffPage p;
        p.width = 4;
        p.height = 2;
        p.bits = bits;
        p.samples = samples;
        p.photometric = photometric;
        p.pixels = std::move(pixels);
        p.extra = std::move(extra);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<rasconv_test::TiffPage> pages;
        std::vector<uint8_t> samples;  // of the image read
        const char* warning;           // or empty
    };
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    Bytes rgba;
    for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 128});
    const std::vector<Case> cases = {
        {"min-is-black bits", {page(1, 1, 1, {0xA0, 0x50})}, {255, 0, 255, 0, 0, 255, 0, 255}, ""},
        {"min-is-white bits", {page(1, 1, 0, {0xA0, 0x50})}, {0, 255, 0, 255, 255, 0, 255, 0}, ""},
        {"min-is-white grey", {page(8, 1, 0, {0, 1, 2, 3, 250, 251, 252, 255})}, {255, 254, 253, 252, 5, 4, 3, 0}, ""},
        {"rgb", {page(8, 3, 2, rgb)}, rgb, ""},
        {"rgb, unassociated alpha", {page(8, 4, 2, rgba, {2})}, rgb, "not composited"},
        // Two bits a pixel, grey then alpha: 1 0 1 0 and 0 1 0 1, opaque.
        {"min-is-black bits with alpha", {page(1, 2, 1, {0xDD, 0x77}, {2})}, {255, 0, 255, 0, 0, 255, 0, 255},
         "not composited"},
        {"two pages", {page(8, 3, 2, rgb), page(8, 3, 2, Bytes(24, 0))}, rgb, "holds 2 images"},
        // Stored bottom row first: read upright, however the rows are laid out.
        {"rgb from the bottom", {[&] {
             rasconv_test::TiffPage p = page(8, 3, 2, rgb);
             p.orientation = 4;
             return p;
         }()},
         {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ""},
        {"grey from the bottom", {[&] {
             rasconv_test::TiffPage p = page(8, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
             p.orientation = 4;
             return p;
         }()},
         {5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // The system's TIFF decoder has no layout for black and white with alpha.
        if (std::string(c.name) == "min-is-black bits with alpha") continue;
#endif
        rasconv_test::writeBytes(path("in.tif"), rasconv_test::tiffFile(c.pages));
        ASSERT_NO_FATAL_FAILURE(expectRead("in.tif", c.samples, c.warning));
    }
}

TEST_F(FormatsTest, PngDamageAfterTheRowsAndAlphaAreWarnings) {
    if (!rasconv::pngSupported()) GTEST_SKIP() << "built without libpng";
    const Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    auto rgba = [&](uint8_t first, uint8_t rest) {
        Bytes out;
        for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], i == 0 ? first : rest});
        return out;
    };
    auto layout = [](uint8_t colourType, Bytes samples) {
        rasconv_test::PngLayout l;
        l.width = 2;
        l.height = 2;
        l.colourType = colourType;
        l.samples = std::move(samples);
        return l;
    };
    const rasconv_test::PngLayout whole = layout(2, rgb);
    rasconv_test::PngLayout noEnd = whole;
    noEnd.end = false;
    const rasconv_test::PngLayout opaque = layout(6, rgba(255, 255));
    const rasconv_test::PngLayout half = layout(6, rgba(0, 255));
    const rasconv_test::PngLayout clear = layout(6, rgba(0, 0));
    rasconv_test::PngLayout keyed = layout(3, {0, 1, 1, 0});
    keyed.palette = {10, 20, 30, 40, 50, 60};
    keyed.transparency = {0};
    struct Case {
        const char* name;
        Bytes file;
        std::vector<uint8_t> samples;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"whole", rasconv_test::pngFile(whole), rgb, ""},
        {"without IEND", rasconv_test::pngFile(noEnd), rgb, "IEND"},
        {"opaque alpha", rasconv_test::pngFile(opaque), rgb, ""},
        {"some transparent", rasconv_test::pngFile(half), rgb, "alpha channel was dropped"},
        {"all transparent", rasconv_test::pngFile(clear), rgb, "fully transparent"},
        {"palette with a transparent entry", rasconv_test::pngFile(keyed), {10, 20, 30, 40, 50, 60, 40, 50, 60, 10, 20, 30},
         "alpha channel was dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasconv_test::writeBytes(path("in.png"), c.file);
        ASSERT_NO_FATAL_FAILURE(expectRead("in.png", c.samples, c.warning));
    }

    // Through rasconv: the warning names the file, the exit status is 0.
    rasconv_test::writeBytes(path("no-end.png"), rasconv_test::pngFile(noEnd));
    rasconv_test::CommandResult result = rasconv_test::runRasconv({"encode", path("no-end.png"), path("out.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("rasconv: " + path("no-end.png") + ": warning: "), std::string::npos) << result.output;

    // Rows missing: an error, even though the end is missing too; the rows
    // there are counted, and other damage is said to be damage.
    const Bytes full = rasconv_test::pngFile(noEnd);
    rasconv_test::PngLayout four = layout(0, Bytes(64 * 4, 0x55));
    four.width = 64;
    four.height = 4;
    const Bytes fourRows = rasconv_test::pngFile(four);
    Bytes claiming(fourRows.begin(), fourRows.begin() + 8);
    Bytes header(fourRows.begin() + 16, fourRows.begin() + 29);
    header[7] = 100;  // the height's low byte
    rasconv_test::pngChunk(&claiming, "IHDR", header);
    claiming.insert(claiming.end(), fourRows.begin() + 33, fourRows.end());
    Bytes badCrc = fourRows;
    badCrc[badCrc.size() - 13] ^= 1;  // the last byte of the IDAT chunk's CRC
#ifdef _WIN32
    // The system's PNG decoder does not say how many rows it read.
    const char* const cutWords = "truncated";
    const char* const claimingWords = "truncated";
#else
    const char* const cutWords = "file is truncated: 0 of 2 rows";
    const char* const claimingWords = "file is truncated: 4 of 100 rows";
#endif
    const std::vector<std::pair<Bytes, const char*>> refused = {
        {Bytes(full.begin(), full.end() - 10), cutWords},
        {claiming, claimingWords},
        {badCrc, "damaged PNG data: IDAT"},
    };
    for (const auto& [bytes, words] : refused) {
        SCOPED_TRACE(words);
        rasconv_test::writeBytes(path("bad.png"), bytes);
        std::string error;
        failToLoad("bad.png", &error);
        EXPECT_NE(error.find(words), std::string::npos) << error;
    }
}

TEST_F(FormatsTest, EveryCutAndFlippedByteIsReadOrRefusedInWords) {
    // Our own files of each format, cut at every length and with bytes
    // changed at random: each read ends, with an image that holds what it
    // says or with a reason (AddressSanitizer watches the rest).
    std::vector<std::pair<std::string, Bytes>> files;
    rasconv_test::writeBytes(path("in.pnm"), gradientPnm(24, 16, false));
    for (const auto& [name, format] : {std::pair{"x.jpg", OutputFormat::Jpeg}, std::pair{"x.tif", OutputFormat::Tiff},
                                       std::pair{"x.png", OutputFormat::Png}}) {
        std::string why;
        if (!rasconv::outputFormatBuilt(format, &why)) continue;
        encodeThenDecode("in.pnm", name, format);
        files.emplace_back(name, rasconv_test::readBytes(path(name)));
    }
    rasconv_test::PngLayout alpha;
    alpha.width = 3;
    alpha.height = 2;
    alpha.colourType = 6;
    alpha.samples = Bytes(24, 0x7F);
    files.emplace_back("alpha.png", rasconv_test::pngFile(alpha));
    rasconv_test::TiffPage bits;
    bits.width = 13;
    bits.height = 3;
    bits.bits = 1;
    bits.pixels = Bytes(6, 0xA5);
    files.emplace_back("bits.tif", rasconv_test::tiffFile({bits, bits}));
    std::mt19937 random(5);
    for (const auto& [name, whole] : files) {
        SCOPED_TRACE(name);
        std::vector<Bytes> damaged;
        for (size_t n = 1; n < whole.size(); ++n) damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        for (int k = 0; k < 1500; ++k) {
            Bytes changed = whole;
            for (int flips = 1 + k % 3; flips > 0; --flips) {
                changed[random() % changed.size()] = static_cast<uint8_t>(random());
            }
            damaged.push_back(std::move(changed));
        }
        for (const Bytes& bytes : damaged) {
            Image image;
            std::string error;
            ReadNotes notes;
            rashost::ImageLimits limits;
            limits.maxPixels = 1 << 20;
            limits.maxBytes = 1 << 24;
            if (rasconv::readImage(Bytes(bytes), limits, &image, &error, &notes)) {
                ASSERT_GT(image.width, 0);
                ASSERT_GT(image.height, 0);
                ASSERT_TRUE(image.channels == 1 || image.channels == 3) << image.channels;
                ASSERT_TRUE(image.borrowed != nullptr || image.samples.size() == image.byteCount());
            } else {
                ASSERT_FALSE(error.empty());
            }
        }
    }
}

TEST_F(FormatsTest, FormatsNotReadAreNamedWithThePipeThatWorks) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* phrase;
    };
    const Case cases[] = {
        {"x.gif", std::string("GIF89a\x01\0\x01\0\x80\0\0", 13), "a GIF image, which rasconv does not read"},
        {"x.bmp", std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0\x28\0", 16), "a BMP image, which rasconv does not read"},
        {"x.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "a WebP image, which rasconv does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rasconv_test::writeBytes(path(c.name), rasconv_test::textBytes(c.bytes));
        const rasconv_test::CommandResult result = rasconv_test::runRasconv({"encode", path(c.name), path("out.ras")});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.phrase), std::string::npos) << result.output;
        // Names are quoted for the shell as rasconv quotes them (a Windows
        // path, with its backslashes, is quoted).
        EXPECT_NE(result.output.find("convert " + rasconv::shellWord(path(c.name)) + " ppm:- | rasconv encode - " +
                                     rasconv::shellWord(path("out.ras"))),
                  std::string::npos)
            << result.output;
    }
    // The other way round: an image that is not a raster file, given to decode.
    rasconv_test::writeBytes(path("in.pnm"), gradientPnm(4, 4, false));
    rasconv_test::CommandResult result = rasconv_test::runRasconv({"decode", path("in.pnm"), path("out.ppm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("a PNM image: use encode"), std::string::npos) << result.output;
    result = rasconv_test::runRasconv({"info", path("in.pnm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("a PNM image: use encode (rasconv encode " + rasconv::shellWord(path("in.pnm")) +
                                 " OUT.ras)"),
              std::string::npos)
        << result.output;
    rasconv_test::writeBytes(path("x.gif"), rasconv_test::textBytes(std::string("GIF89a\x01\0\x01\0\x80\0\0", 13)));
    result = rasconv_test::runRasconv({"decode", path("x.gif"), path("out.ppm")});
    EXPECT_NE(result.output.find("a GIF image, not a Sun raster file"), std::string::npos) << result.output;
}

TEST_F(FormatsTest, ABuildWithoutALibrarySaysSo) {
    std::string why;
    for (const OutputFormat format : {OutputFormat::Jpeg, OutputFormat::Tiff}) {
        const bool built = format == OutputFormat::Jpeg ? rasconv::jpegSupported() : rasconv::tiffSupported();
        EXPECT_EQ(rasconv::outputFormatBuilt(format, &why), built);
        if (built) continue;
        rasconv_test::writeBytes(path("in.pnm"), gradientPnm(4, 4, false));
        std::string error;
        ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("in.pnm"), path("in.ras"), rasconv::EncodeOptions{}, &error));
        const std::string out = format == OutputFormat::Jpeg ? "out.jpg" : "out.tif";
        EXPECT_FALSE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path(out), format, rashost::ImageLimits{}, &error));
        EXPECT_NE(error.find("support not built"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path(out)));
    }
}

}  // namespace
