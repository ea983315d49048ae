// The JPEG scanner against libjpeg: the Windows build's decoder pads a JPEG
// whose data runs out, so the scanner must find the row the data ends at as
// libjpeg does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_io.h"
#include "jpeg_scan.h"
#include "output_file.h"
#include "rasconv_fixtures.h"

namespace {

using rasconv_test::Bytes;

class JpegScanTest : public rasconv_test::ScratchFolder {
protected:
    // A smooth 40 x 37 picture (4:2:0 blocks hang over the edges in colour)
    // as this build's JPEG writer makes it.
    Bytes smoothJpeg(bool grey) {
        const int32_t width = 40, height = 37;
        rashost::OutputFile out;
        std::string error;
        EXPECT_TRUE(rashost::openOutput(&out, path("smooth.jpg"), &error)) << error;
        rasconv::JpegWriter* writer = rasconv::startJpeg(
            &out, width, height, grey ? rashost::PixelKind::Grey : rashost::PixelKind::Rgb, 90, &error);
        EXPECT_NE(writer, nullptr) << error;
        std::vector<uint8_t> row;
        for (int32_t y = 0; writer != nullptr && y < height; ++y) {
            row.clear();
            for (int32_t x = 0; x < width; ++x) {
                if (grey) {
                    row.push_back(static_cast<uint8_t>(50 + 3 * x + 2 * y));
                } else {
                    row.insert(row.end(), {static_cast<uint8_t>(40 + 3 * x), static_cast<uint8_t>(30 + 4 * y),
                                           static_cast<uint8_t>(200 - x - y)});
                }
            }
            EXPECT_TRUE(rasconv::writeJpegRow(writer, row.data(), &error)) << error;
        }
        EXPECT_TRUE(writer != nullptr && rasconv::finishJpeg(writer, &error)) << error;
        rasconv::destroyJpeg(writer);
        EXPECT_TRUE(rashost::commitOutput(&out, &error)) << error;
        return rasconv_test::readBytes(path("smooth.jpg"));
    }
};

// Every cut of a grey and a colour file, and one whose header claims more
// rows than its data holds: where libjpeg reads every row, so does the
// scanner; where it names the row the data ends at, the scanner names it.
TEST_F(JpegScanTest, FindsTheRowWhereTheDataEndsAsTheDecoderDoes) {
    if (!rasconv::jpegSupported()) GTEST_SKIP() << "built without libjpeg";
    for (const bool grey : {true, false}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const Bytes whole = smoothJpeg(grey);
        const rasconv::JpegScan scan = rasconv::scanJpeg(whole.data(), whole.size());
        ASSERT_TRUE(scan.frameFound && scan.rowsKnown);
        EXPECT_EQ(scan.width, 40u);
        EXPECT_EQ(scan.height, 37u);
        EXPECT_EQ(scan.components, grey ? 1 : 3);
        EXPECT_TRUE(scan.endMarker);
        EXPECT_EQ(scan.scans, 1);
        EXPECT_EQ(scan.rowsWithData, 37u);
        EXPECT_LE(scan.minimumBytes, whole.size());
        Bytes taller = whole;
        for (size_t i = 0; i + 9 < taller.size(); ++i) {
            if (taller[i] == 0xFF && taller[i + 1] == 0xC0) {
                taller[i + 5] = 0x04, taller[i + 6] = 0x00;  // 1024 rows
                break;
            }
        }
        std::vector<Bytes> files = {taller};
        for (size_t size = 0; size < whole.size(); ++size) files.emplace_back(whole.begin(), whole.begin() + size);
        for (const Bytes& file : files) {
            const rasconv::JpegScan cut = rasconv::scanJpeg(file.data(), file.size());
            rashost::Image image;
            std::string error;
            std::vector<std::string> warnings;
            const bool read = rasconv::parseJpeg(file.data(), file.size(), rashost::ImageLimits{}, &image, &warnings, &error);
            const size_t at = error.find("ends at row ");
            if (read) {
                EXPECT_TRUE(cut.rowsKnown && cut.rowsWithData == cut.height) << file.size() << " bytes";
                EXPECT_EQ(cut.endMarker, warnings.empty()) << file.size() << " bytes";
            } else if (at != std::string::npos) {
                ASSERT_TRUE(cut.rowsKnown) << file.size() << " bytes: " << error;
                EXPECT_EQ(std::to_string(cut.rowsWithData), error.substr(at + 12, error.find(' ', at + 12) - at - 12))
                    << file.size() << " bytes: " << error;
            }
        }
    }
}

}  // namespace
