// rasconv as a person runs it: exit statuses, messages, standard streams and
// batch mode.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>

#include "rasconv_fixtures.h"
#include "shell_words.h"

namespace {

using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::runRasconv;
using rasconv_test::textBytes;

// grey.ras as encode writes it: each row padded to an even length.
Bytes paddedGrey() { return rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}}); }

class RasconvTest : public rasconv_test::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        rasconv_test::writeBytes(path("grey.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 4, 5, 6}}));
        rasconv_test::writeBytes(path("colour.ras"), rasterFile({1, 1, 24, 2, 0, {}, {1, 2, 3, 0}}));
        rasconv_test::writeBytes(path("text.ras"), textBytes("this is not a raster file, just text"));
    }
};

TEST_F(RasconvTest, InfoJsonHasEveryField) {
    const auto result = runRasconv({"info", "--json", path("colour.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    for (const char* field : {"\"formatCode\":288", "\"width\":1", "\"height\":1", "\"bitsPerPixel\":24",
                              "\"imageSize\":4", "\"compression\":\"byte-run\"", "\"deepColour\":true"}) {
        EXPECT_NE(result.output.find(field), std::string::npos) << field << " in " << result.output;
    }
}

#ifndef _WIN32
// The name a program is started under is whatever its starter says
// (exec -a): the libraries are found beside the real executable, never
// beside that name, where anyone may put a library of their own.
TEST_F(RasconvTest, LibrariesAreFoundBesideTheRealExecutableNotItsGivenName) {
    std::filesystem::create_directories(folder_ / "decoy");
    for (const char* planted : {"rasconv", "librasfilter.so", "liborlancore.so", "librasconv_formats.so"}) {
        rasconv_test::writeBytes(folder_ / "decoy" / planted, textBytes("not a library"));
    }
    const auto result = rasconv_test::runShell("cd '" + path("") + "' && bash -c 'exec -a \"$0\" \"$1\" decode grey.ras grey.png' '" +
                                               path("decoy/rasconv") + "' '" + rasconv_test::rasconvPath() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "grey.png"));
}
#endif

TEST_F(RasconvTest, InfoGoesOnPastABadFileAndFails) {
    const auto result = runRasconv({"info", path("text.ras"), path("grey.ras"), path("absent.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("text.ras: not a Sun raster file"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("absent.ras: cannot open: No such file or directory"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("compression   none"), std::string::npos) << result.output;
}

TEST_F(RasconvTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"convert", "a", "b"},
        {"decode", path("grey.ras")},
        {"decode", path("grey.ras"), path("out.gif")},
        {"encode", "--depth", "16", "a.pnm", "b.ras"},
        {"decode", "--frobnicate", "a", "b"},
        {"decode", "--parents", path("grey.ras"), path("out.pgm")},
        {"info"},
    };
    for (const auto& args : cases) {
        const auto result = runRasconv(args);
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find("rasconv"), std::string::npos);
    }
}

TEST_F(RasconvTest, HelpAndVersion) {
    auto result = runRasconv({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("usage: rasconv info"), std::string::npos);
    result = runRasconv({"--version"});
    EXPECT_EQ(result.status, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(result.output.rfind("rasconv ", 0), 0u) << result.output;
}

TEST_F(RasconvTest, DecodeToStandardOutputPicksTheNaturalType) {
    auto result = runRasconv({"decode", path("grey.ras"), "-"});
    EXPECT_EQ(result.status, 0);
    // The string is built from a literal and would stop at a zero byte, so the samples start at 1.
    // As the output includes standard error, equality also shows that no message was printed.
    const std::string grey = "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06";
    EXPECT_EQ(result.output, grey);
    result = runRasconv({"decode", path("colour.ras"), "-"});
    // The file stores the pixel as 1, 2, 3 and PPM wants red first, so the bytes come out
    // reversed.
    EXPECT_EQ(result.output, "P6\n1 1\n255\n\x03\x02\x01");
}

TEST_F(RasconvTest, FailuresExitWithOneAndNameTheFile) {
    auto result = runRasconv({"decode", path("text.ras"), path("out.ppm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("text.ras: not a Sun raster file"), std::string::npos) << result.output;
    result = runRasconv({"encode", path("text.ras"), path("out.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("not an image rasconv reads"), std::string::npos) << result.output;
    // The input is a good file, leaving the absent filter as the cause of the failure.
    result = runRasconv({"decode", "--filter", path("nothing.so"), path("grey.ras"), path("out.ppm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("cannot load the filter"), std::string::npos) << result.output;
}

TEST_F(RasconvTest, MaxPixelsRaisesTheLimit) {
    // Eleven runs of 256 and one of 184: 3000 pixels, all there.
    Bytes runs;
    for (int i = 0; i < 11; ++i) runs.insert(runs.end(), {0x80, 0xFF, 7});
    runs.insert(runs.end(), {0x80, 0xB7, 7});
    rasconv_test::writeBytes(path("wide.ras"), rasterFile({3000, 1, 8, 2, 0, {}, runs}));
    auto result = runRasconv({"decode", "--max-pixels", "1K", path("wide.ras"), path("out.pgm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("--max-pixels"), std::string::npos) << result.output;
    result = runRasconv({"decode", "--max-pixels", "4K", path("wide.ras"), path("out.pgm")});
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(RasconvTest, BatchConvertsTheGoodAndSummarisesTheBad) {
    std::filesystem::create_directories(folder_ / "out");
    auto result = runRasconv({"decode", "-j", "3", "-o", path("out"), "--to", "pnm", path("grey.ras"),
                              path("colour.ras"), path("text.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("text.ras: not a Sun raster file"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("2 of 3 files converted, 1 failed"), std::string::npos) << result.output;
    EXPECT_EQ(rasconv_test::readBytes(folder_ / "out" / "grey.pnm"), textBytes("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "out" / "colour.pnm"));

    // Back again: every file of the folder to raster files, all succeeding.
    std::filesystem::create_directories(folder_ / "again");
    result = runRasconv({"encode", "--rle", "-o", path("again"), path("out/grey.pnm"), path("out/colour.pnm")});
    EXPECT_EQ(result.status, 0) << result.output;
    result = runRasconv({"info", "--json", path("again/grey.ras"), path("again/colour.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("\"bitsPerPixel\":8"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\"depth\":\"8-bit colour map index\",\"imageSize\":4"), std::string::npos)
        << result.output;
}

// -o is a folder only when it is one, ends in a separator or takes several
// outputs; a folder is made only for an output that is written.
TEST_F(RasconvTest, OutputNameIsAFileUnlessAFolderIsMeant) {
    auto result = runRasconv({"decode", path("grey.ras"), "-o", path("grey.pgm")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "grey.pgm"));
    result = runRasconv({"encode", path("missing.png"), "-o", path("x.ras")});
    EXPECT_EQ(result.status, 1) << result.output;
    result = runRasconv({"decode", "-o", path("none"), path("text.ras"), path("missing.ras")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "x.ras"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "none"));

    // A '/' at the end (a backslash before the closing quote would escape it
    // on Windows' command line).
    result = runRasconv({"decode", "-o", path("made/with/parents") + "/", "--to", "pgm", path("grey.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "made" / "with" / "parents" / "grey.pgm"));
    result = runRasconv({"decode", "-o", path("grey.ras"), "--to", "pgm", path("colour.ras"), path("grey.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("grey.ras: is not a folder"), std::string::npos) << result.output;
}

// Beside each input, under -o DIR at each input's path, and two inputs that
// would write one output refused before either is converted.
TEST_F(RasconvTest, BatchesKeepTheTreeAndRefuseClashesUpFront) {
    for (const char* sub : {"a", "b"}) {
        std::filesystem::create_directories(folder_ / sub);
        std::filesystem::copy_file(folder_ / "grey.ras", folder_ / sub / "x.ras");
    }
    const std::string a = path("a/x.ras");
    const std::string b = path("b/x.ras");
    auto result = runRasconv({"decode", "--to", "pgm", a, b});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "a" / "x.pgm"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "b" / "x.pgm"));

    result = runRasconv({"decode", "-o", path("flat"), "--to", "pgm", a, b});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("would both write"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--parents"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "flat"));

    result = runRasconv({"encode", "-o", path("tree"), "--parents", path("a/x.pgm"), path("b/x.pgm")});
    EXPECT_EQ(result.status, 0) << result.output;
    const std::filesystem::path under = folder_ / "tree" / folder_.relative_path();
    EXPECT_EQ(rasconv_test::readBytes(under / "a" / "x.ras"), paddedGrey());
    EXPECT_TRUE(std::filesystem::exists(under / "b" / "x.ras"));
    // An output that is another FILE is refused before either is touched.
    const Bytes before = rasconv_test::readBytes(folder_ / "a" / "x.ras");
    result = runRasconv({"encode", "--to", "ras", path("a/x.pgm"), path("a/x.ras")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("also to be converted"), std::string::npos) << result.output;
    EXPECT_EQ(rasconv_test::readBytes(folder_ / "a" / "x.ras"), before);
    // One name given twice is a clash too, and --parents cannot part it.
    result = runRasconv({"decode", "-o", path("tree"), "--parents", "--to", "pgm", a, a});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("on its own"), std::string::npos) << result.output;
}

TEST_F(RasconvTest, NoNamesAreStandardInputAndOutput) {
    const std::string rasconv = "\"" + rasconv_test::rasconvPath() + "\"";
    auto result = rasconv_test::runShell(rasconv + " decode < \"" + path("grey.ras") + "\" > \"" + path("out.pgm") +
                                         "\"");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(rasconv_test::readBytes(folder_ / "out.pgm"), textBytes("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06"));
    result = rasconv_test::runShell(rasconv + " encode < \"" + path("out.pgm") + "\" > \"" + path("back.ras") + "\"");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(rasconv_test::readBytes(folder_ / "back.ras"), paddedGrey());
}

// --quiet drops the warning of a partial decode, not the error of a file
// that cannot be read.
TEST_F(RasconvTest, QuietSaysNoWarningsButEveryError) {
    rasconv_test::writeBytes(path("cut.ras"), rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3}}));
    auto result = runRasconv({"decode", "--partial", path("cut.ras"), path("cut.pgm")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("warning"), std::string::npos) << result.output;
    result = runRasconv({"decode", "-q", "--partial", path("cut.ras"), path("cut.pgm")});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    result = runRasconv({"decode", "--quiet", path("text.ras"), path("text.pgm")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("text.ras: not a Sun raster file"), std::string::npos) << result.output;
}

// --colors N stores at most N colours at the smallest depth that holds them;
// --remap takes a raster file's whole map, or an image's colours, for every
// input, and refuses an image of more colours than a map holds.
TEST_F(RasconvTest, ColourCountsAndGivenPalettes) {
    Bytes many = textBytes("P6 20 15 255\n");
    for (int i = 0; i < 300; ++i) many.insert(many.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 256 * 50), 9});
    rasconv_test::writeBytes(path("many.ppm"), many);
    auto result = runRasconv({"encode", "--colors", "5", "--dither", path("many.ppm"), path("five.ras")});
    ASSERT_EQ(result.status, 0) << result.output;
    result = runRasconv({"info", "--json", path("five.ras")});
    EXPECT_NE(result.output.find("\"bitsPerPixel\":4"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\"mapColours\":5"), std::string::npos) << result.output;

    // A map of four entries whose pixels use two: all four are the palette.
    const Bytes map = {10, 200, 0, 60, 20, 210, 0, 90, 30, 220, 0, 120};  // reds, greens, blues
    rasconv_test::writeBytes(path("map.ras"), rasterFile({2, 1, 8, 1, 1, map, {0, 1}}));
    result = runRasconv({"encode", "--remap", path("map.ras"), "-o", path("frames") + "/", path("many.ppm"),
                         path("grey.ras")});
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* frame : {"frames/many.ras", "frames/grey.ras"}) {
        result = runRasconv({"info", "--json", path(frame)});
        EXPECT_NE(result.output.find("\"mapColours\":4"), std::string::npos) << frame << ": " << result.output;
        result = runRasconv({"decode", path(frame), "-"});
        ASSERT_EQ(result.status, 0) << result.output;
        const std::string pixels = result.output.substr(result.output.find("255\n") + 4);
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            const Bytes rgb(pixels.begin() + static_cast<std::ptrdiff_t>(i),
                            pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
            const bool known = rgb == Bytes{10, 20, 30} || rgb == Bytes{200, 210, 220} || rgb == Bytes{0, 0, 0} ||
                               rgb == Bytes{60, 90, 120};
            ASSERT_TRUE(known) << frame << " pixel " << i / 3;
        }
    }
    // An image of few colours is a palette too; one of 300 is not.
    rasconv_test::writeBytes(path("two.ppm"), textBytes("P6 2 1 255\n\x01\x02\x03\xff\xfe\xfd"));
    result = runRasconv({"encode", "--remap", path("two.ppm"), path("many.ppm"), path("two.ras")});
    EXPECT_EQ(result.status, 0) << result.output;
    result = runRasconv({"encode", "--remap", path("many.ppm"), path("two.ppm"), path("none.ras")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("more than 256 colours"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "none.ras"));
}

TEST(ShellWord, QuotesWhatTheShellWouldSplitOrRun) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.ras", "photo.ras"},          {"scans/a-1_b+c,d:e=f@g%.ras", "scans/a-1_b+c,d:e=f@g%.ras"},
#ifdef _WIN32
        // cmd and PowerShell quote with double quotes.
        {"a b; touch X #.ras", "\"a b; touch X #.ras\""}, {"it's.ras", "\"it's.ras\""},
        {"$(reboot).ras", "\"$(reboot).ras\""}, {"", "\"\""},
#else
        {"a b; touch X #.ras", "'a b; touch X #.ras'"}, {"it's.ras", "'it'\\''s.ras'"},
        {"$(reboot).ras", "'$(reboot).ras'"}, {"", "''"},
#endif
        {"-odd.ras", "./-odd.ras"},          {"-", "-"},
    };
    for (const auto& [name, word] : cases) EXPECT_EQ(rasconv::shellWord(name), word) << name;
}

#ifndef _WIN32
// The pipe a hint names runs as it reads when pasted into a shell, whatever
// the file's name holds: a format rasconv does not write, and a compressed
// raster file, which is unwrapped on the way.
TEST_F(RasconvTest, HintsNameAPipeThatRunsSafely) {
    const std::string hostile = "a b; touch X #.ras";
    std::filesystem::copy_file(folder_ / "grey.ras", folder_ / hostile);
    ASSERT_EQ(rasconv_test::runShell("gzip -c < \"" + path("grey.ras") + "\" > \"" + path("it's.ras.gz") + "\"").status,
              0);
    const std::string bin = std::filesystem::path(rasconv_test::rasconvPath()).parent_path().string();
    const struct {
        std::vector<std::string> args;
        const char* says;
        const char* made;  // by the pipe
    } cases[] = {
        {{"decode", hostile, "out.gif"}, "convert it on the way: ", "out.gif"},
        {{"decode", "it's.ras.gz", "out.pgm"}, "unwrap it on the way: ", "out.pgm"},
    };
    for (const auto& c : cases) {
        std::string line = "cd \"" + folder_.string() + "\" && \"" + rasconv_test::rasconvPath() + "\"";
        for (const std::string& arg : c.args) line += " \"" + arg + "\"";
        const auto refused = rasconv_test::runShell(line);
        EXPECT_NE(refused.status, 0);
        const size_t at = refused.output.find(c.says);
        ASSERT_NE(at, std::string::npos) << refused.output;
        std::string pipe = refused.output.substr(at + std::strlen(c.says));
        pipe = pipe.substr(0, pipe.find('\n'));
        if (pipe.back() == ')') pipe.pop_back();
        if (pipe.find("convert") != std::string::npos && rasconv_test::runShell("command -v convert").status != 0) {
            continue;  // ImageMagick is not installed
        }
        const auto ran =
            rasconv_test::runShell("cd \"" + folder_.string() + "\" && export PATH=\"" + bin + ":$PATH\" && " + pipe);
        EXPECT_EQ(ran.status, 0) << pipe << ": " << ran.output;
        EXPECT_TRUE(std::filesystem::exists(folder_ / c.made)) << pipe;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "X")) << pipe;
    }
    EXPECT_EQ(rasconv_test::readBytes(folder_ / "out.pgm"), textBytes("P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06"));
}
#endif

#ifndef _WIN32
// On a terminal (script(1) gives the command one): no binary image is written
// to it, and no names do not wait for a terminal's typing.
TEST_F(RasconvTest, TerminalsGetNoImageAndAreNotRead) {
    if (rasconv_test::runShell("command -v script").status != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string rasconv = "'" + rasconv_test::rasconvPath() + "'";
    const std::string grey = "'" + path("grey.ras") + "'";
    const struct {
        std::string command;
        int status;
        const char* says;
    } cases[] = {
        {rasconv + " decode " + grey + " -", 2, "standard output is a terminal"},
        {rasconv + " encode " + grey + " -", 2, "standard output is a terminal"},
        {rasconv + " decode", 2, "reads standard input when it is not a terminal"},
        {rasconv + " decode " + grey + " - | head -c 2", 0, "P5"},
    };
    for (const auto& c : cases) {
        const auto result = rasconv_test::runShell("script -qec \"" + c.command + "\" /dev/null");
        EXPECT_EQ(result.status, c.status) << c.command << ": " << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << c.command << ": " << result.output;
    }
}
#endif

TEST_F(RasconvTest, EncodeReadsStandardInput) {
    const std::string command = rasconv_test::shellLine("\"" + rasconv_test::rasconvPath() + "\" encode - \"" +
                                                        path("in.ras") + "\" < \"" + path("grey.pnm") + "\"");
    rasconv_test::writeBytes(path("grey.pnm"), textBytes("P5 2 1 255\n\x10\x20"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto result = runRasconv({"decode", path("in.ras"), "-"});
    EXPECT_EQ(result.output, "P5\n2 1\n255\n\x10\x20");
}

}  // namespace
