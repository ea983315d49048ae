// rasconv check and info as a person or a script runs them, and rasconv on
// pipes: standard input and output, FIFOs, raster files as encode input.
#include <filesystem>

#include <gtest/gtest.h>

#include <utility>

#include "rasconv_fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using rasconv_test::Bytes;
using rasconv_test::RasterLayout;
using rasconv_test::rasterFile;
using rasconv_test::runRasconv;
using rasconv_test::runShell;
using rasconv_test::textBytes;

// Overwrites the length field, bytes 16 to 19 of the header, with the highest byte first: 8 is
// stored as 0, 0, 0, 8. The data stays as it is, so a case can make the field agree or disagree
// with what is stored. The file must hold at least 20 bytes.
Bytes withLength(Bytes file, uint32_t length) {
    for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    return file;
}

// Adds bytes behind a finished file without touching its header, so its length field does not
// count them.
Bytes appended(Bytes file, const Bytes& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
}

class CheckInfoTest : public rasconv_test::ScratchFolder {};

TEST_F(CheckInfoTest, CheckReportsEachFindingWithItsCodeAndPlace) {
    const Bytes grey = {1, 2, 3, 0, 4, 5, 6, 0};  // 3 x 2 at 8 bits, rows padded
    const Bytes threeColours = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    struct Case {
        const char* name;
        Bytes file;
        const char* finding;  // in the JSON; null for a sound file
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"sound", rasterFile({3, 2, 8, 1, 0, {}, grey}), nullptr, false},
        {"truncated", withLength(rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4}}), 8),
         "\"code\":\"truncated-rows\",\"damage\":true,\"place\":\"row 1\"", true},
        {"short-runs", rasterFile({4, 3, 8, 2, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}}),
         "\"code\":\"byte-runs-end-early\",\"damage\":true,\"place\":\"row 2\"", true},
        {"cut-token", rasterFile({4, 2, 8, 2, 0, {}, {1, 2, 3, 4, 5, 6, 0x80}}), "\"code\":\"token-cut-short\"", true},
        {"trailing", withLength(appended(rasterFile({3, 2, 8, 1, 0, {}, grey}), {9, 9, 9}), 8),
         "\"code\":\"trailing-bytes\",\"damage\":false,\"place\":\"offset 40\"", false},
        {"trailing-runs", rasterFile({2, 1, 8, 2, 0, {}, {0x80, 0x01, 7, 9, 9}}),
         "\"code\":\"trailing-bytes\",\"damage\":false,\"place\":\"offset 35\"", false},
        {"length", withLength(rasterFile({3, 2, 8, 1, 0, {}, grey}), 6), "\"code\":\"length-field\"", false},
        {"map-length", rasterFile({4, 1, 8, 1, 1, {10, 20, 30, 40, 50, 60, 0}, {0, 1, 1, 0}}),
         "\"code\":\"map-length\"", false},
        {"past-map", rasterFile({4, 1, 8, 1, 1, threeColours, {0, 2, 3, 200}}),
         "2 pixels have colour map indices past the map's 3 entries", true},
        {"unpadded", rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 4, 5, 6}}), "\"code\":\"unpadded-rows\"", false},
        {"raw-map", rasterFile({4, 1, 8, 1, 2, {}, {0, 1, 5, 200}}), "\"code\":\"raw-map\"", false},
        {"type-4", rasterFile({4, 1, 8, 4, 0, {}, {0, 1, 5, 200}}), "\"code\":\"type-read-as-rows\"", false},
        {"depth-16", rasterFile({2, 1, 16, 1, 0, {}, {1, 2, 3, 4}}), "\"code\":\"unsupported-depth\"", true},
        {"no-map-length", withLength(rasterFile({4, 1, 8, 1, 0, {}, {0, 1, 5, 200, 7, 7}}), 4),
         "\"code\":\"map-length-without-map\"", false},
    };
    for (const Case& c : cases) {
        const std::string file = path(std::string(c.name) + ".ras");
        Bytes bytes = c.file;
        if (std::string(c.name) == "no-map-length") bytes[31] = 2;  // a map length, without a map
        rasconv_test::writeBytes(file, bytes);
        const auto result = runRasconv({"check", "--json", file});
        EXPECT_EQ(result.status, c.damaged ? 1 : 0) << c.name << ": " << result.output;
        if (c.finding == nullptr) {
            EXPECT_NE(result.output.find("\"sound\":true"), std::string::npos) << result.output;
            EXPECT_NE(result.output.find("\"findings\":[]"), std::string::npos) << result.output;
        } else {
            EXPECT_NE(result.output.find(c.finding), std::string::npos) << c.name << ": " << result.output;
        }
        EXPECT_NE(result.output.find(std::string("\"damaged\":") + (c.damaged ? "true" : "false")),
                  std::string::npos)
            << c.name << ": " << result.output;
    }
}

TEST_F(CheckInfoTest, CheckTextSaysWhichReadersMisreadTheFile) {
    rasconv_test::writeBytes(path("runs24.ras"), rasterFile({2, 1, 24, 2, 0, {}, {0, 0, 255, 0, 255, 0}}));
    const auto result = runRasconv({"check", path("runs24.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("runs24.ras: sound, but some common readers misread it"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ImageMagick differs (byte-runs-colour): reads 24- and 32-bit byte runs with red "
                                 "and blue swapped"),
              std::string::npos)
        << result.output;
}

TEST_F(CheckInfoTest, JsonGivesEveryFileAnObjectFailuresToo) {
    rasconv_test::writeBytes(path("grey.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
    rasconv_test::writeBytes(path("text.ras"), textBytes("not a raster file at all, just some text"));
    for (const char* command : {"info", "check"}) {
        const auto result = runRasconv({command, "--json", path("text.ras"), path("grey.ras")});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("\"error\":\"not a Sun raster file\""), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("grey.ras\",\""), std::string::npos) << result.output;
    }
}

TEST_F(CheckInfoTest, InfoNamesTheFieldsInWords) {
    rasconv_test::writeBytes(path("mapped.ras"),
                             rasterFile({3, 2, 8, 1, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 1, 2, 0, 2, 1, 0, 0}}));
    rasconv_test::writeBytes(path("bw.ras"), rasterFile({16, 1, 1, 1, 0, {}, {0xF0, 0x0F}}));
    rasconv_test::writeBytes(path("rgb.ras"), rasterFile({2, 1, 32, 3, 0, {}, {0, 1, 2, 3, 0, 4, 5, 6}}));
    // In a user's words by default; the header's fields and the filter's
    // figures only with --verbose.
    auto result = runRasconv({"info", path("mapped.ras"), path("bw.ras"), path("rgb.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    for (const char* words :
         {"type          Sun raster image, standard (raster type 1)", "size          3 x 2 pixels",
          "depth         8-bit colour map index\n", "colour map    3 colours\n", "compression   none",
          "pixel data    8 bytes, as the image needs (2 rows of 4 bytes, each padded to an even length)",
          "file size     49 bytes", "damage        none that its size shows", "1-bit black and white\n",
          "pixel data    2 bytes, as the image needs (1 row of 2 bytes)",
          "type          Sun raster image, RGB order (raster type 3)",
          "depth         32-bit colour (a pad byte and 24-bit colour), stored red, green, blue"}) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words << " in\n" << result.output;
    }
    for (const char* internal : {"format code", "probe size", "deep colour", "map type", "offset"}) {
        EXPECT_EQ(result.output.find(internal), std::string::npos) << internal << " in\n" << result.output;
    }
    result = runRasconv({"info", "--verbose", path("mapped.ras"), path("rgb.ras")});
    for (const char* words :
         {"map fields    3 colours (map type 1, length 9)", "rows          3 bytes, padded to 4 bytes",
          "data offset   41", "length field  8 bytes (as stored)", "raster type   3, RGB order",
          "format code   55 (None)", "probe size    8 bytes (rows padded to 4 bytes"}) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words << " in\n" << result.output;
    }
    // What the size shows of damage: a file cut in its rows, or in its map.
    rasconv_test::writeBytes(path("cut.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3}}));
    Bytes cutMap = rasterFile({2, 1, 8, 1, 1, Bytes(768, 7), {0, 1}});
    cutMap.resize(32 + 100);
    rasconv_test::writeBytes(path("cutmap.ras"), cutMap);
    result = runRasconv({"info", path("cut.ras"), path("cutmap.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    for (const char* words : {"pixel data    3 bytes, the image needs 8 bytes (2 rows of 4 bytes",
                              "damage        file is truncated: 0 of 2 rows (3 of 8 bytes of pixel data)",
                              "damage        file is truncated inside its colour map: 100 of 768 bytes"}) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words << " in\n" << result.output;
    }
    result = runRasconv({"info", "--short", path("bw.ras"), path("rgb.ras")});
    EXPECT_EQ(result.output, path("bw.ras") + " SUN 16x1 1-bit black and white standard 34 bytes\n" + path("rgb.ras") +
                                 " SUN 2x1 32-bit colour (a pad byte and 24-bit colour) RGB order 40 bytes\n");
    result = runRasconv({"info", "--json", path("mapped.ras")});
    for (const char* field : {"\"rasterTypeName\":\"standard\"", "\"mapTypeName\":\"RGB colour map\"",
                              "\"mapLength\":9", "\"mapColours\":3", "\"lengthField\":8", "\"dataBytes\":8",
                              "\"fileSize\":49", "\"rowsPadded\":true", "\"depth\":\"8-bit colour map index\""}) {
        EXPECT_NE(result.output.find(field), std::string::npos) << field << " in " << result.output;
    }
}

#ifndef _WIN32
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST_F(CheckInfoTest, JsonEscapesFileNamesThatAreNotUtf8) {
    const std::string name = path("caf\xe9-\xc3\xa9.ras");
    rasconv_test::writeBytes(name, textBytes("not a raster file at all, just some text"));
    const auto result = runRasconv({"info", "--json", name});
    EXPECT_NE(result.output.find("caf\\udce9-\xc3\xa9.ras\",\"error\""), std::string::npos) << result.output;
    const std::string json = result.output.substr(0, result.output.find('\n'));
    EXPECT_EQ(json.find('\xe9'), std::string::npos) << json;
}

TEST_F(CheckInfoTest, StandardInputAndFifosAreReadLikeFiles) {
    const Bytes grey = rasterFile({3, 2, 8, 2, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}});
    rasconv_test::writeBytes(path("grey.ras"), grey);
    const std::string rasconv = quoted(rasconv_test::rasconvPath());
    auto result = runShell("cat " + quoted(path("grey.ras")) + " | " + rasconv + " decode - " + quoted(path("out.pgm")));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(rasconv_test::readBytes(path("out.pgm")), textBytes("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06"));
    result = runShell("cat " + quoted(path("grey.ras")) + " | " + rasconv + " info --short -");
    EXPECT_EQ(result.output, "- SUN 3x2 8-bit grey byte-run 40 bytes\n");
    result = runShell("head -c 36 " + quoted(path("grey.ras")) + " | " + rasconv + " check -");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("byte-runs-end-early (row 1)"), std::string::npos) << result.output;
    // A PNG to a pipe, and a raster file from one, back to a raster file on standard output.
    result = runShell(rasconv + " decode " + quoted(path("grey.ras")) + " - --to png | " + rasconv + " encode - - | " +
                      rasconv + " decode - -");
    EXPECT_EQ(result.output, "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06") << result.output;
    // A FIFO is not "truncated": it is read whole first.
    ASSERT_EQ(mkfifo(path("fifo.ras").c_str(), 0600), 0);
    result = runShell("cat " + quoted(path("grey.ras")) + " > " + quoted(path("fifo.ras")) + " & " + rasconv +
                      " decode " + quoted(path("fifo.ras")) + " -");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06");
    // Nothing is left behind in the temporary folder named for the run.
    result = runShell("TMPDIR=" + quoted(path("")) + " sh -c 'cat " + path("grey.ras") + " | " + rasconv +
                      " info - >/dev/null'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"fifo.ras", "grey.ras", "out.pgm"}));
}
TEST_F(CheckInfoTest, ClosedStandardOutputIsOneMessage) {
    rasconv_test::writeBytes(path("grey.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
    const std::string rasconv = quoted(rasconv_test::rasconvPath());
    const std::string file = quoted(path("grey.ras"));
    for (const std::string& args : {"info " + file + " " + file + " " + file, "check --json " + file,
                                    "decode " + file + " -", "encode " + file + " -", std::string("--help")}) {
        const auto result = runShell("{ " + rasconv + " " + args + " >&-; }");
        EXPECT_EQ(result.status, 1) << args;
        EXPECT_EQ(result.output, "rasconv: cannot write to standard output: Bad file descriptor\n") << args;
    }
    // A full one is named the same way, whichever command wrote to it, also
    // when it fills in the middle of a decode.
    if (!std::filesystem::exists("/dev/full")) return;
    rasconv_test::writeBytes(path("big.ras"), rasterFile({1024, 1024, 8, 1, 0, {}, Bytes(1024 * 1024, 7)}));
    const std::string big = quoted(path("big.ras"));
    for (const std::string& args : {"decode " + file + " -", "encode " + file + " -", "decode " + big + " -"}) {
        const auto result = runShell("{ " + rasconv + " " + args + " > /dev/full; }");
        EXPECT_EQ(result.status, 1) << args;
        EXPECT_EQ(result.output, "rasconv: cannot write to standard output: No space left on device\n") << args;
    }
}

TEST_F(CheckInfoTest, EncodeWarnsOfReadersOnATerminal) {
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    rasconv_test::writeBytes(path("grey.pgm"), textBytes("P5 3 2 255\n\x01\x02\x03\x04\x05\x06"));
    // script gives rasconv a terminal for its standard streams.
    const auto result = runShell("script -qec " +
                                 quoted(rasconv_test::rasconvPath() + " encode --rle " + path("grey.pgm") + " " +
                                        path("grey.ras")) +
                                 " /dev/null");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("grey.ras: ImageMagick loses the last bytes"), std::string::npos) << result.output;
}

TEST_F(CheckInfoTest, BatchProgressCountsConvertedAndFailedFiles) {
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    rasconv_test::writeBytes(path("grey.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
    rasconv_test::writeBytes(path("text.ras"), textBytes("not a raster file at all, just some text"));
    const auto result = runShell("script -qec " +
                                 quoted(rasconv_test::rasconvPath() + " decode -j1 -o " + path("out") +
                                        " --to pgm " + path("grey.ras") + " " + path("text.ras")) +
                                 " /dev/null");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("\r2 of 2 files: 1 converted, 1 failed"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("rasconv: 1 of 2 files converted, 1 failed"), std::string::npos) << result.output;
}

TEST_F(CheckInfoTest, StandardInputIsSpooledWithinTheLimits) {
    // 100000 bytes after a raster magic number are more than 1K allows; the
    // same without it are not a raster file, which the first block shows.
    const std::pair<const char*, const char*> cases[] = {
        {"printf '\\131\\246\\152\\225'; head -c 100000 /dev/zero",
         "rasconv: standard input: holds more than 67615 bytes"},
        {"head -c 100000 /dev/zero", "rasconv: standard input: not a Sun raster file"},
    };
    for (const auto& [stream, words] : cases) {
        const auto result = runShell("(" + std::string(stream) + ") | " + quoted(rasconv_test::rasconvPath()) +
                                     " info --max-bytes 1K -");
        EXPECT_EQ(result.status, 1) << stream;
        EXPECT_NE(result.output.find(words), std::string::npos) << stream << ": " << result.output;
    }
    // Past what its header can need, a stream is counted, not copied: check
    // still tells how much follows the image.
    rasconv_test::writeBytes(path("grey.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
    const auto result = runShell("(cat " + quoted(path("grey.ras")) + "; head -c 300000 /dev/zero) | " +
                                 quoted(rasconv_test::rasconvPath()) + " check -");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("300000 bytes after the end of the image"), std::string::npos) << result.output;
}

TEST_F(CheckInfoTest, ACopiedRasconvSaysWhereItLookedForItsFilter) {
    std::filesystem::create_directories(folder_ / "bin");
    std::filesystem::copy_file(rasconv_test::rasconvPath(), folder_ / "bin" / "rasconv");
    const auto result = runShell(quoted(path("bin/rasconv")) + " info x.ras");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("cannot find the filter librasfilter.so: looked in " + path("bin") + " and "),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("--filter PATH"), std::string::npos) << result.output;
}
#endif

TEST_F(CheckInfoTest, AnImageTooLargeForTheFormatNamesItsInput) {
    Bytes wide = textBytes("P5 65536 1 255\n");
    wide.resize(wide.size() + 65536, 7);
    rasconv_test::writeBytes(path("wide.pgm"), wide);
    const auto result = runRasconv({"encode", path("wide.pgm"), path("wide.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "rasconv: " + path("wide.pgm") +
                                 ": image of 65536 x 1 pixels is too large for a Sun raster file (at most 65535 x "
                                 "65535)\n");
}

TEST_F(CheckInfoTest, EncodeRewritesARasterFileAndWarnsOfReaders) {
    rasconv_test::writeBytes(path("old.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}));
    auto result = runRasconv({"encode", path("old.ras"), path("new.ras"), "--rle", "--verbose"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("new.ras: ImageMagick loses the last bytes"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Pillow shears"), std::string::npos) << result.output;
    result = runRasconv({"info", "--short", path("new.ras")});
    EXPECT_NE(result.output.find("8-bit grey byte-run"), std::string::npos) << result.output;
    result = runRasconv({"decode", path("new.ras"), "-"});
    EXPECT_EQ(result.output, "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06");
    // Many files at once: one line a file, with --verbose.
    result = runRasconv({"encode", "--rle", "--verbose", "-o", path("many"), path("old.ras"), path("new.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("old.ras: ImageMagick loses"), std::string::npos) << result.output;
    // Standard error is not a terminal here: without --verbose, no word.
    result = runRasconv({"encode", "--rle", path("old.ras"), path("quiet.ras")});
    EXPECT_EQ(result.output, "");
}

}  // namespace
