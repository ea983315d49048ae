// Encoding through the real filter: every depth and both variants give back
// the source pixels, the files carry the conventions every reader expects,
// and a failed save leaves nothing behind.
#include <gtest/gtest.h>

#include "decode.h"
#include "encode.h"
#include "png_io.h"
#include "platform.h"
#include "pnm_read.h"
#include "rasconv_fixtures.h"

namespace {

using rashost::Image;
using rasconv_test::Bytes;
using rasconv_test::textBytes;

// Synthetic images: odd widths, runs of 0x80 (the escape byte), flat areas.
Image synthetic(int32_t width, int32_t height, int32_t palette) {
    // Rows repeat in threes: one all 0x80, one whose left half is flat, one varied. The image
    // therefore has at most `palette` + 2 colours, which is how 13 stays within the 16 that depth
    // 4 can hold. Values of `palette` above 256 would make varied colours repeat, since blue is v
    // cut to a byte.
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            if (y % 3 == 0) {
                rgb[0] = rgb[1] = rgb[2] = 0x80;
            } else if (y % 3 == 1 && x < width / 2) {
                // At width 1 the half is zero pixels wide, so the whole row falls through to the
                // varied branch.
                rgb[0] = 10, rgb[1] = 20, rgb[2] = 30;
            } else {
                // Example: x = 2, y = 2 and palette 13 give 40 % 13 = 1, hence the colour (37,
                // 139, 1). The casts wrap larger products to a byte.
                const uint32_t v = static_cast<uint32_t>(x * 7 + y * 13) % static_cast<uint32_t>(palette);
                rgb[0] = static_cast<uint8_t>(v * 37), rgb[1] = static_cast<uint8_t>(v * 11 + 0x80),
                rgb[2] = static_cast<uint8_t>(v);
            }
            image.samples.insert(image.samples.end(), rgb, rgb + 3);
        }
    }
    return image;
}

// Takes the green sample as the grey value instead of computing a luma, so the source must have
// three channels. With `bilevel` set, green of 0x80 and above becomes 255 and the rest 0: the 0x80
// rows turn white and the flat halves, with green 20, turn black.
Image greyscale(const Image& colour, bool bilevel) {
    Image grey = colour;
    grey.channels = 1;
    grey.samples.clear();
    for (size_t i = 0; i < colour.samples.size(); i += 3) {
        const uint8_t v = colour.samples[i + 1];
        grey.samples.push_back(bilevel ? (v >= 0x80 ? 255 : 0) : v);
    }
    return grey;
}

// Writes raw PNM with a maximum of 255, so samples go out unchanged. It reads `samples` directly,
// which means the image must hold its own pixels, one byte per sample.
Bytes pnmOf(const Image& image) {
    Bytes out = textBytes((image.channels == 3 ? "P6\n" : "P5\n") + std::to_string(image.width) + " " +
                          std::to_string(image.height) + "\n255\n");
    out.insert(out.end(), image.samples.begin(), image.samples.end());
    return out;
}

class EncodeTest : public rasconv_test::ScratchFolder {
protected:
    bool encode(const Image& image, const rasconv::EncodeOptions& options, std::string* error) {
        rasconv_test::writeBytes(path("in.pnm"), pnmOf(image));
        return rasconv::encodeFile(rasconv_test::filter(), path("in.pnm"), path("out.ras"), options, error);
    }
    Image decodeBack() {
        std::string error;
        EXPECT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("out.ras"), path("back.ppm"),
                                        rasconv::OutputFormat::Ppm, rashost::ImageLimits{}, &error))
            << error;
        const Bytes bytes = rasconv_test::readBytes(path("back.ppm"));
        Image back;
        EXPECT_TRUE(rasconv::parsePnm(bytes.data(), bytes.size(), rashost::ImageLimits{}, &back, &error)) << error;
        return back;
    }
    static Bytes asRgb(const Image& image) {
        if (image.channels == 3) return image.samples;
        Bytes rgb;
        for (uint8_t v : image.samples) rgb.insert(rgb.end(), {v, v, v});
        return rgb;
    }
};

TEST_F(EncodeTest, EveryDepthAndVariantGivesBackTheSource) {
    struct Kind {
        const char* what;
        bool grey, bilevel;
        int32_t palette;
        std::vector<int32_t> depths;  // the depths that hold it without loss
    };
    const Kind kinds[] = {
        {"bilevel", true, true, 2, {1, 4, 8, 24, 32}},
        {"grey", true, false, 200, {8, 24, 32}},
        {"sixteen colours", false, false, 13, {4, 8, 24, 32}},
        {"many colours", false, false, 250, {24, 32}},
    };
    for (const Kind& kind : kinds) {
        for (const int32_t width : {1, 3, 7, 17, 37}) {
            Image image = synthetic(width, 7, kind.palette);
            if (kind.grey) image = greyscale(image, kind.bilevel);
            for (const int32_t depth : kind.depths) {
                for (const bool byteRuns : {false, true}) {
                    SCOPED_TRACE(std::string(kind.what) + ", width " + std::to_string(width) + ", depth " +
                                 std::to_string(depth) + (byteRuns ? ", byte runs" : ", standard"));
                    rasconv::EncodeOptions options;
                    options.depth = depth;
                    options.byteRuns = byteRuns;
                    std::string error;
                    ASSERT_TRUE(encode(image, options, &error)) << error;
                    const Bytes file = rasconv_test::readBytes(path("out.ras"));
                    ASSERT_GE(file.size(), 32u);
                    EXPECT_EQ(file[15], depth);
                    EXPECT_EQ(file[23], byteRuns ? 2 : 1);
                    EXPECT_EQ(asRgb(decodeBack()), asRgb(image));
                }
            }
        }
    }
}

TEST_F(EncodeTest, BilevelAndGreyFilesCarryNoMap) {
    const Image colour = synthetic(17, 4, 200);
    for (const bool bilevel : {true, false}) {
        std::string error;
        ASSERT_TRUE(encode(greyscale(colour, bilevel), rasconv::EncodeOptions{}, &error)) << error;
        const Bytes file = rasconv_test::readBytes(path("out.ras"));
        EXPECT_EQ(file[15], bilevel ? 1 : 8);
        // Map type and map length both zero; the rows follow the header.
        EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 32), Bytes(8, 0));
        const size_t stride = bilevel ? 4 : 18;
        EXPECT_EQ(file.size(), 32 + stride * 4);
    }
}

TEST_F(EncodeTest, PadBytesAreZeroAndThe32BitPadIsOpaque) {
    Image image = synthetic(3, 2, 250);
    image.samples.assign(image.samples.size(), 0x11);
    std::string error;
    rasconv::EncodeOptions options;
    options.depth = 24;
    ASSERT_TRUE(encode(image, options, &error)) << error;
    Bytes file = rasconv_test::readBytes(path("out.ras"));
    ASSERT_EQ(file.size(), 32u + 2 * 10);
    EXPECT_EQ(file[32 + 9], 0);
    EXPECT_EQ(file[32 + 19], 0);
    options.depth = 32;
    ASSERT_TRUE(encode(image, options, &error)) << error;
    file = rasconv_test::readBytes(path("out.ras"));
    ASSERT_EQ(file.size(), 32u + 2 * 12);
    for (size_t pixel = 0; pixel < 6; ++pixel) EXPECT_EQ(file[32 + 4 * pixel], 0xFF) << pixel;
}

TEST_F(EncodeTest, RefusalsNameTheInputAndWriteNothing) {
    std::string error;
    rasconv::EncodeOptions options;
    options.depth = 4;
    EXPECT_FALSE(encode(synthetic(37, 3, 250), options, &error));
    EXPECT_NE(error.find("in.pnm"), std::string::npos) << error;
    EXPECT_NE(error.find("depth 4 holds 16"), std::string::npos) << error;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"in.pnm"});

    rasconv_test::writeBytes(path("in.pnm"), textBytes("not an image"));
    EXPECT_FALSE(rasconv::encodeFile(rasconv_test::filter(), path("in.pnm"), path("out.ras"), {}, &error));
    EXPECT_NE(error.find("not an image rasconv reads (PNM, PAM, PNG, JPEG or TIFF)"), std::string::npos) << error;
}

TEST_F(EncodeTest, MissingFolderIsNamedWithItsCause) {
    rasconv_test::writeBytes(path("in.pnm"), pnmOf(synthetic(3, 3, 4)));
    std::string error;
    EXPECT_FALSE(rasconv::encodeFile(rasconv_test::filter(), path("in.pnm"), path("nowhere/out.ras"), {}, &error));
    EXPECT_EQ(error.rfind("cannot create ", 0), 0u) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(EncodeTest, PngGoesBothWays) {
    if (!rasconv::pngSupported()) {
        // The build without libpng answers in words instead.
        std::string error;
        rasconv_test::writeBytes(path("in.ras"), rasconv_test::rasterFile({1, 1, 8, 1, 0, {}, {5, 0}}));
        EXPECT_FALSE(rasconv::decodeFile(rasconv_test::filter(), path("in.ras"), path("out.png"),
                                         rasconv::OutputFormat::Png, rashost::ImageLimits{}, &error));
        EXPECT_NE(error.find("PNG support not built"), std::string::npos) << error;
        return;
    }
    // A raster file to PNG and back gives the same raster file, at every natural depth.
    const Image colour = synthetic(37, 5, 250);
    for (const Image& image : {colour, greyscale(colour, false), greyscale(colour, true), synthetic(17, 9, 13)}) {
        std::string error;
        ASSERT_TRUE(encode(image, rasconv::EncodeOptions{}, &error)) << error;
        const Bytes first = rasconv_test::readBytes(path("out.ras"));
        ASSERT_TRUE(rasconv::decodeFile(rasconv_test::filter(), path("out.ras"), path("out.png"),
                                        rasconv::OutputFormat::Png, rashost::ImageLimits{}, &error))
            << error;
        ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("out.png"), path("again.ras"), {}, &error))
            << error;
        EXPECT_EQ(rasconv_test::readBytes(path("again.ras")), first);
    }
}

// A raw PBM of the image (grey samples, 0 = black), with the bits past each
// row's last pixel set, as PBM allows them to be anything.
Bytes pbmOf(const Image& image) {
    // The comment line in the header makes the reader skip it before it finds the width.
    Bytes out = textBytes("P4\n# bits\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    const auto width = static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        Bytes row((width + 7) / 8, 0);
        for (size_t x = 0; x < width; ++x) {
            // PBM packs from the top bit down and a set bit means black: pixel 0 is 0x80, pixel 7
            // is 0x01, and pixel 8 starts the next byte.
            if (image.samples[static_cast<size_t>(y) * width + x] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        // At width 3 this sets 0x1F, the five bits after the last pixel. A width divisible by 8
        // has no such bits; without the condition the shift would be by 0 and blacken eight real
        // pixels.
        if (width % 8 != 0) row.back() |= static_cast<uint8_t>(0xFF >> (width % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

TEST_F(EncodeTest, RawPbmGivesTheFileItsGreyTwinGives) {
    // The packed rows of a raw PBM are encoded without being expanded first;
    // at every depth and variant the file must be the one the same pixels
    // give as 0 and 255 grey samples.
    for (const int32_t width : {1, 3, 7, 8, 17, 37}) {
        const Image mixed = greyscale(synthetic(width, 5, 200), true);
        Image white = mixed;
        Image black = mixed;
        white.samples.assign(white.samples.size(), 255);
        black.samples.assign(black.samples.size(), 0);
        for (const Image* image : {&mixed, static_cast<const Image*>(&white), static_cast<const Image*>(&black)}) {
            for (const int32_t depth : {0, 1, 4, 8, 24, 32}) {
                for (const bool byteRuns : {false, true}) {
                    SCOPED_TRACE("width " + std::to_string(width) + ", depth " + std::to_string(depth) +
                                 (byteRuns ? ", byte runs" : ", standard") +
                                 (image == &mixed ? ", mixed" : image == &white ? ", white" : ", black"));
                    rasconv::EncodeOptions options;
                    options.depth = depth;
                    options.byteRuns = byteRuns;
                    std::string error;
                    ASSERT_TRUE(encode(*image, options, &error)) << error;
                    const Bytes fromGrey = rasconv_test::readBytes(path("out.ras"));
                    rasconv_test::writeBytes(path("in.pbm"), pbmOf(*image));
                    ASSERT_TRUE(rasconv::encodeFile(rasconv_test::filter(), path("in.pbm"), path("out.ras"), options,
                                                    &error))
                        << error;
                    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")), fromGrey);
                    EXPECT_EQ(asRgb(decodeBack()), asRgb(*image));
                }
            }
        }
    }
}

TEST_F(EncodeTest, RawSamplesAreBorrowedAndOthersCopied) {
    const Image colour = synthetic(17, 3, 250);
    const Image grey = greyscale(colour, false);
    const Image bilevel = greyscale(colour, true);
    struct Case {
        const char* what;
        Bytes file;
        bool borrowed, packed;
        Bytes samples;  // as parsePnm gives them
    };
    Bytes plain = textBytes("P2 2 1 255 7 9");
    Bytes scaled = textBytes("P5 2 1 15\n");
    scaled.insert(scaled.end(), {0, 15});
    const Case cases[] = {
        {"P6", pnmOf(colour), true, false, colour.samples},
        {"P5", pnmOf(grey), true, false, grey.samples},
        {"P4", pbmOf(bilevel), true, true, bilevel.samples},
        {"P2", plain, false, false, {7, 9}},
        {"P5 maxval 15", scaled, false, false, {0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rasconv_test::writeBytes(path("in.pnm"), c.file);
        Image image;
        std::string error;
        ASSERT_TRUE(rasconv::loadImage(path("in.pnm"), rashost::ImageLimits{}, &image, &error)) << error;
        EXPECT_EQ(image.borrowed != nullptr, c.borrowed);
        EXPECT_EQ(image.packedBits, c.packed);
        Image parsed;
        ASSERT_TRUE(rasconv::parsePnm(c.file.data(), c.file.size(), rashost::ImageLimits{}, &parsed, &error)) << error;
        EXPECT_EQ(parsed.samples, c.samples);
        EXPECT_EQ(image.width, parsed.width);
        EXPECT_EQ(image.height, parsed.height);
        if (!c.packed) {
            EXPECT_EQ(Bytes(image.data(), image.data() + image.byteCount()), c.samples);
        }
        // The same bytes held in memory rather than a file.
        Image fromMemory;
        ASSERT_TRUE(rasconv::readImage(Bytes(c.file), rashost::ImageLimits{}, &fromMemory, &error)) << error;
        EXPECT_EQ(Bytes(fromMemory.data(), fromMemory.data() + fromMemory.byteCount()),
                  Bytes(image.data(), image.data() + image.byteCount()));
    }
}

TEST_F(EncodeTest, ShortRawPbmIsRefused) {
    Bytes file = pbmOf(greyscale(synthetic(17, 5, 2), true));
    file.pop_back();
    rasconv_test::writeBytes(path("in.pbm"), file);
    std::string error;
    EXPECT_FALSE(rasconv::encodeFile(rasconv_test::filter(), path("in.pbm"), path("out.ras"), {}, &error));
    EXPECT_NE(error.find("file is truncated"), std::string::npos) << error;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"in.pbm"});
}

TEST_F(EncodeTest, OnlyRegularFilesAreMapped) {
    rasconv_test::writeBytes(path("in.pnm"), textBytes("P5 1 1 255\n\x2a"));
    size_t size = 0;
    const std::shared_ptr<const uint8_t> mapped = rashost::mapFile(path("in.pnm"), &size);
    if (mapped != nullptr) {  // Windows reads instead
        EXPECT_EQ(Bytes(mapped.get(), mapped.get() + size), rasconv_test::readBytes(path("in.pnm")));
    }
    rasconv_test::writeBytes(path("empty.pnm"), {});
    for (const std::string& name : {path("empty.pnm"), path("missing.pnm"), path("")}) {
        EXPECT_EQ(rashost::mapFile(name, &size), nullptr) << name;
        EXPECT_EQ(size, 0u);
    }
    // What cannot be mapped is read, with the reader's own words for failures.
    Image image;
    std::string error;
    EXPECT_FALSE(rasconv::loadImage(path("empty.pnm"), rashost::ImageLimits{}, &image, &error));
    EXPECT_EQ(error, "file is empty");
    EXPECT_FALSE(rasconv::loadImage(path(""), rashost::ImageLimits{}, &image, &error));
    EXPECT_EQ(error, "is a directory");
}

// A filter whose save writes part of a file and then fails, as a full disk
// would make it.
int32_t failingSave(SaveRequest* request) {
#ifdef _WIN32
    // The file name is made of wide characters on Windows, hence the separate open call. Mode "wb"
    // empties an existing file of that name in both branches.
    std::FILE* file = _wfopen(request->fileName, L"wb");
#else
    std::FILE* file = std::fopen(request->fileName, "wb");
#endif
    if (file != nullptr) {
        std::fputs("partial", file);
        std::fclose(file);
    }
    // Returned even if the file could not be opened, so the host sees a failed save either way.
    return ERR_WRITE;
}

TEST_F(EncodeTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
    rasconv_test::writeBytes(path("in.pnm"), pnmOf(synthetic(3, 3, 4)));
    rasconv_test::writeBytes(path("out.ras"), textBytes("old"));
    rashost::FilterLibrary broken = rasconv_test::filter();
    broken.save = failingSave;
    std::string error;
    EXPECT_FALSE(rasconv::encodeFile(broken, path("in.pnm"), path("out.ras"), {}, &error));
    EXPECT_NE(error.find("write failed"), std::string::npos) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")), textBytes("old"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"in.pnm", "out.ras"}));
}

}  // namespace
