// rasconv's command line: the GNU forms people type, and the usage errors for
// options that do not apply or do not fit together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using rasconv::ParseOutcome;
using rasconv::Settings;

ParseOutcome parse(std::vector<std::string> args, Settings* settings, std::string* error) {
    args.insert(args.begin(), "rasconv");
    return rasconv::parseCommandLine(args, settings, error);
}

// Four spellings of one command line must fill Settings alike. Between them they cover a value as
// the next word, after = or joined to a short option, options before the command or among the
// operands, and --dep, which is enough of --depth to be told from the rest.
TEST(OptionsTest, GnuFormsSetTheSameSettings) {
    const std::vector<std::vector<std::string>> spellings = {
        {"encode", "--depth", "8", "--rle", "-o", "out", "-j", "4", "a.png", "b.png"},
        {"encode", "--depth=8", "--rle", "-oout", "-j4", "a.png", "b.png"},
        {"--rle", "encode", "a.png", "--jobs=4", "--output-dir=out", "b.png", "--dep", "8"},
        {"-j4", "encode", "--output-dir", "out", "a.png", "--depth=8", "b.png", "--rle"},
    };
    for (const auto& args : spellings) {
        // Fresh for every spelling, so a value set by an earlier one cannot satisfy the checks
        // below.
        Settings s;
        std::string error;
        ASSERT_EQ(parse(args, &s, &error), ParseOutcome::Run) << error;
        EXPECT_EQ(s.command, "encode");
        EXPECT_EQ(s.encode.depth, 8);
        EXPECT_TRUE(s.encode.byteRuns);
        EXPECT_EQ(s.jobs, 4u);
        EXPECT_EQ(s.outputFolder, "out");
        // Operands keep their order even where options stood between them, as in the third
        // spelling.
        EXPECT_EQ(s.operands, (std::vector<std::string>{"a.png", "b.png"}));
    }
}

// After -- even a word spelt like an option is an operand, so --rle.pnm reaches operands whole. A
// lone - needs no such guard. With - as the output there is no extension to tell the format, and
// --to is accepted beside two operands; with b.pnm there it is a usage error, as
// UsageErrorsSayWhatIsWrong shows.
TEST(OptionsTest, DoubleDashEndsTheOptionsAndDashIsAName) {
    Settings s;
    std::string error;
    ASSERT_EQ(parse({"decode", "--", "-odd.ras", "--rle.pnm"}, &s, &error), ParseOutcome::Run) << error;
    EXPECT_EQ(s.operands, (std::vector<std::string>{"-odd.ras", "--rle.pnm"}));
    Settings stdio;
    ASSERT_EQ(parse({"decode", "-", "-", "--to", "png"}, &stdio, &error), ParseOutcome::Run) << error;
    EXPECT_EQ(stdio.operands, (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(stdio.toExtension, "png");
}

// A help or version request is answered before the rest is judged: bogus is no command and info
// has no FILE, yet neither row is a usage error.
TEST(OptionsTest, HelpAndVersionWinWhereverTheyStand) {
    const std::vector<std::pair<std::vector<std::string>, ParseOutcome>> cases = {
        {{"--help"}, ParseOutcome::Help},        {{"-h"}, ParseOutcome::Help},
        {{"decode", "-h"}, ParseOutcome::Help},  {{"bogus", "--help"}, ParseOutcome::Help},
        {{"-V"}, ParseOutcome::Version},         {{"--version"}, ParseOutcome::Version},
        {{"info", "--vers"}, ParseOutcome::Version},
    };
    for (const auto& [args, outcome] : cases) {
        Settings s;
        std::string error;
        EXPECT_EQ(parse(args, &s, &error), outcome) << args.front();
    }
}

TEST(OptionsTest, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* words;  // in the message
    };
    const std::vector<Case> cases = {
        {{}, "no command"},
        {{"convert", "a", "b"}, "unknown command convert"},
        {{"decode", "--rle", "a.ras", "b.pnm"}, "--rle does not apply to decode"},
        {{"decode", "--depth", "8", "a.ras", "b.pnm"}, "--depth does not apply to decode"},
        {{"decode", "--quantize", "a.ras", "b.pnm"}, "--quantize does not apply to decode"},
        {{"encode", "--json", "a.pnm", "b.ras"}, "--json does not apply to encode"},
        {{"encode", "--short", "a.pnm", "b.ras"}, "--short does not apply to encode"},
        {{"check", "--short", "a.ras"}, "--short does not apply to check"},
        {{"info", "--rle", "a.ras"}, "--rle does not apply to info"},
        {{"info", "-o", "d", "a.ras"}, "-o does not apply to info"},
        {{"encode", "--quantize", "a.pnm", "b.ras"}, "--quantize needs --depth"},
        {{"encode", "--depth", "8", "--dither", "a.pnm", "b.ras"}, "--dither needs --quantize"},
        {{"info", "--short", "--json", "a.ras"}, "not both"},
        {{"decode", "-j", "2", "a.ras", "b.pnm"}, "--jobs applies to many files"},
        {{"decode", "--parents", "a.ras", "b.pnm"}, "--parents keeps each FILE's folders under -o DIR"},
        {{"encode", "--quiet", "--verbose", "a.pnm", "b.ras"}, "give one of them"},
        {{"encode", "--colors", "257", "a.pnm", "b.ras"}, "--colors takes a number of colours from 2 to 256"},
        {{"encode", "--colors", "1", "a.pnm", "b.ras"}, "--colors takes a number of colours from 2 to 256"},
        {{"encode", "--colors", "32", "--depth", "4", "a.pnm", "b.ras"}, "does not fit --depth 4"},
        {{"encode", "--colors", "8", "--depth", "24", "a.pnm", "b.ras"}, "give --depth 1, 4 or 8, or none"},
        {{"encode", "--colors", "8", "--remap", "m.ras", "a.pnm", "b.ras"}, "give one of them"},
        {{"encode", "--dither", "a.pnm", "b.ras"}, "--dither needs --quantize, --colors or --remap"},
        {{"decode", "-o", "d", "--to", "png", "a.ras", "-"}, "'-' has no name"},
        {{"decode", "-o", "b.png", "--to", "png", "a.ras"}, "--to names the format"},
        {{"decode", "--to", "png", "a.ras", "-", "b.ras"}, "'-' has no name"},
        {{"decode", "-o", "d", "--to", "gif", "a.ras"}, "decode --to takes"},
        {{"encode", "-o", "d", "--to", "png", "a.pnm"}, "encode --to takes a raster extension"},
        {{"encode", "a.png", "b.png"}, "b.png does not end in .ras"},
        {{"encode", "a.png", "b.txt"}, "--force"},
        {{"encode", "--depth", "16", "a.pnm", "b.ras"}, "--depth takes 1, 4, 8, 24 or 32"},
        {{"encode", "--depth"}, "--depth needs a value"},
        {{"encode", "--rle=yes", "a.pnm", "b.ras"}, "--rle takes no value"},
        {{"decode", "--frobnicate", "a", "b"}, "unknown option --frobnicate"},
        {{"decode", "-x", "a", "b"}, "unknown option -x"},
        {{"decode", "--max", "1", "a", "b"}, "--max is ambiguous: --max-pixels, --max-bytes"},
        {{"decode", "--max-pixels", "99999999999999999999999", "a", "b.pnm"}, "--max-pixels takes a count"},
        {{"decode", "--max-bytes=1T", "a", "b.pnm"}, "--max-bytes takes a count"},
        {{"decode", "-j", "0", "-o", "d", "--to", "pnm", "a"}, "--jobs takes a number"},
        {{"decode", "a.ras"}, "decode takes IN and OUT"},
        {{"info"}, "info needs at least one FILE"},
        {{"check"}, "check needs at least one FILE"},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        EXPECT_EQ(parse(c.args, &s, &error), ParseOutcome::UsageError) << c.words;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

// -o names a folder only when it is one, ends in '/' or has several outputs;
// --to without -o writes beside each FILE; no names at all are the standard
// streams.
TEST(OptionsTest, OutputsAreNamedAsTheirNeighboursName) {
    const std::string folder = testing::TempDir();  // a folder that is there
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> operands;  // after the parse
        std::string outputFolder;
        bool manyFiles;
        std::string toExtension;
    };
    const std::vector<Case> cases = {
        {{"encode", "a.png", "-o", "a.ras"}, {"a.png", "a.ras"}, "", false, ""},
        {{"encode", "-o", "not-there/", "a.png"}, {"a.png"}, "not-there/", true, "ras"},
        {{"encode", "-o", folder, "a.png"}, {"a.png"}, folder, true, "ras"},
        {{"decode", "-o", "d", "a.ras", "b.ras"}, {"a.ras", "b.ras"}, "d", true, "png"},
        {{"decode", "-o", "d", "--parents", "a.ras"}, {"a.ras"}, "d", true, "png"},
        {{"decode", "-o", "-", "a.ras"}, {"a.ras", "-"}, "", false, ""},
        {{"decode", "--to", "pgm", "a.ras"}, {"a.ras"}, "", true, "pgm"},
        {{"decode", "--to", "pgm", "a.ras", "b.ras"}, {"a.ras", "b.ras"}, "", true, "pgm"},
        {{"decode", "--to", "png", "a.ras", "-"}, {"a.ras", "-"}, "", false, "png"},
        {{"decode", "a.ras", "b.png"}, {"a.ras", "b.png"}, "", false, ""},
        {{"encode"}, {"-", "-"}, "", false, ""},
        {{"decode", "--to", "png"}, {"-", "-"}, "", false, "png"},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        ASSERT_EQ(parse(c.args, &s, &error), ParseOutcome::Run) << c.args.back() << ": " << error;
        EXPECT_EQ(s.operands, c.operands) << c.args.back();
        EXPECT_EQ(s.outputFolder, c.outputFolder) << c.args.back();
        EXPECT_EQ(s.manyFiles, c.manyFiles) << c.args.back();
        EXPECT_EQ(s.toExtension, c.toExtension) << c.args.back();
    }
}

// The extension is matched without regard to case and taken from the file name, not from the dot
// in dir.x. Standard output has no extension and passes without --force.
TEST(OptionsTest, RasterNamesAndForce) {
    for (const char* out : {"b.ras", "b.SUN", "dir.x/b.Rs", "b.im1", "b.im8", "b.IM24", "b.im32", "-"}) {
        Settings s;
        std::string error;
        EXPECT_EQ(parse({"encode", "a.png", out}, &s, &error), ParseOutcome::Run) << out << ": " << error;
    }
    Settings forced;
    std::string error;
    // The same operands without --force are a usage error in the table above.
    EXPECT_EQ(parse({"encode", "--force", "a.png", "b.png"}, &forced, &error), ParseOutcome::Run) << error;
    EXPECT_TRUE(forced.force);
}

TEST(OptionsTest, CountsTakeSuffixesAndRefuseWhatDoesNotFit) {
    uint64_t value = 0;
    EXPECT_TRUE(rasconv::parseCount("512K", &value));
    EXPECT_EQ(value, 512u << 10);
    EXPECT_TRUE(rasconv::parseCount("18446744073709551615", &value));
    EXPECT_EQ(value, UINT64_MAX);
    for (const char* bad : {"", "K", "-1", "18446744073709551616", "17179869184G", "1T", "1.5M", "12 "}) {
        EXPECT_FALSE(rasconv::parseCount(bad, &value)) << bad;
    }
}

}  // namespace
