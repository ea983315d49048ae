// An input file shortened while encode has it mapped: the reads past its new
// end raise SIGBUS, which the host turns into zeros and a mark on the
// mapping, and the save that would have been made from them is not kept.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <string>
#include <vector>

#include "encode.h"
#include "encode_prepare.h"
#include "platform.h"
#include "rasconv_fixtures.h"

namespace {

using rasconv_test::Bytes;
using rasconv_test::textBytes;

class ChangedInput : public rasconv_test::ScratchFolder {};

TEST_F(ChangedInput, AFileShortenedWhileMappedIsNotSaved) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps SIGBUS for itself";
#endif
    // Raw 8-bit grey at maxval 255: the image borrows the mapped bytes.
    Bytes file = textBytes("P5\n512 512\n255\n");
    for (int i = 0; i < 512 * 512; ++i) file.push_back(static_cast<uint8_t>(i % 200 + 1));
    rasconv_test::writeBytes(path("in.pgm"), file);
    rasconv_test::writeBytes(path("out.ras"), textBytes("old"));
    rashost::Image image;
    std::string error;
    ASSERT_TRUE(rasconv::loadImage(path("in.pgm"), rashost::ImageLimits{}, &image, &error)) << error;
    ASSERT_NE(image.borrowed, nullptr) << "this build reads rather than maps";
    EXPECT_FALSE(rashost::mappingChanged(image.borrowed));

    // Cut to less than one page of samples while the mapping lives.
    std::filesystem::resize_file(path("in.pgm"), 1000);
    rashost::EncodePlan plan;
    ASSERT_TRUE(rashost::planEncoding(image, 0, false, &plan, &error)) << error;
    EXPECT_FALSE(rashost::saveImage(rasconv_test::filter(), path("out.ras"), image, plan, false, &error));
    EXPECT_TRUE(rashost::mappingChanged(image.borrowed));
    EXPECT_NE(error.find("the input changed while it was read"), std::string::npos) << error;
    EXPECT_EQ(rasconv_test::readBytes(path("out.ras")), textBytes("old"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"in.pgm", "out.ras"}));

    // A mapping made again of the file as it now is has nothing to answer for.
    rashost::Image again;
    EXPECT_FALSE(rasconv::loadImage(path("in.pgm"), rashost::ImageLimits{}, &again, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

}  // namespace

#endif
