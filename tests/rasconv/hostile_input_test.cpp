// Inputs made to exhaust the machine: endless streams, headers that claim
// more than the guard allows, PNG size bombs, sizes whose products do not
// fit 64 bits.  Each is refused with a message and exit status 1, having
// read no more than its header says, never by running out of memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_fixtures.h"
#include "png_io.h"
#include "rasconv_fixtures.h"

namespace {

using rasfixture::appendBigEndian32;
using rasconv_test::Bytes;
using rasconv_test::runRasconv;
using rasconv_test::runShell;
using rasconv_test::textBytes;
using rasconv_test::writeBytes;

class HostileInput : public rasconv_test::ScratchFolder {};

// A PNG signature and an IHDR chunk claiming width x height of 8-bit grey,
// then nothing: the size is all the check may look at.
Bytes pngClaiming(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendBigEndian32(png, 13);
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    appendBigEndian32(png, width);
    appendBigEndian32(png, height);
    png.insert(png.end(), {8, 0, 0, 0, 0});
    appendBigEndian32(png, 0);  // the CRC: never reached
    return png;
}

#ifndef _WIN32
TEST_F(HostileInput, EndlessInputsStopAtWhatTheirHeaderAllows) {
    const std::string rasconv = "\"" + rasconv_test::rasconvPath() + "\"";
    const std::string out = "\"" + path("o.ras") + "\"";
    struct Case {
        const char* what;
        std::string line;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"zeros as a file", rasconv + " encode --force /dev/zero " + out, "not an image rasconv reads"},
        {"zeros on standard input", rasconv + " encode - " + out + " < /dev/zero", "not an image rasconv reads"},
        {"a PNM header over the guard, then zeros for ever",
         "{ printf 'P5 100000 100000 255\\n'; cat /dev/zero; } | " + rasconv + " encode - " + out,
         "over the size limit"},
    };
    for (const Case& c : cases) {
        const auto result = runShell(c.line);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.words), std::string::npos) << c.what << ": " << result.output;
    }
    // A PNM header within the guard is read to its size and no further.
    const auto result = runShell("{ printf 'P5 4 2 255\\n'; cat /dev/zero; } | " + rasconv + " encode - " + out);
    EXPECT_EQ(result.status, 0) << result.output;
}

// A stream is read as far as its own header allows (a 1 x 1 image followed
// by endless zeros stops within a few MiB, where the limits' 2 GiB took
// 3.3 GB of memory), and a PNM header by the same rules as a file's.
TEST_F(HostileInput, AStreamIsReadAsFarAsItsHeaderAllowsAndAsAFileIs) {
    const std::string rasconv = "\"" + rasconv_test::rasconvPath() + "\"";
    const std::string out = "\"" + path("o.ras") + "\"";
    Bytes png;
    if (rasconv::pngSupported()) {
        rasconv_test::PngLayout layout;
        layout.width = 1;
        layout.height = 1;
        layout.colourType = 0;
        layout.samples = {7};
        png = rasconv_test::pngFile(layout);
        writeBytes(path("one.png"), png);
        const auto endless = runShell("cat \"" + path("one.png") + "\" /dev/zero | " + rasconv + " encode - " + out);
        EXPECT_EQ(endless.status, 1) << endless.output;
        EXPECT_NE(endless.output.find("input goes on past the 16777"), std::string::npos) << endless.output;
        const auto whole = runShell(rasconv + " encode - " + out + " < \"" + path("one.png") + "\"");
        EXPECT_EQ(whole.status, 0) << whole.output;
    }
    struct Case {
        const char* what;
        size_t comment;
        const char* words;  // null: converts
    };
    const Case cases[] = {
        {"a 2 MB comment", 2u << 20, nullptr},
        {"a 17 MiB comment", 17u << 20, "PNM header longer than 16 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("c.pgm"), textBytes("P5\n#" + std::string(c.comment, 'x') + "\n2 1 255\n\x01\x02"));
        const auto file = runRasconv({"encode", path("c.pgm"), path("o.ras")});
        const auto pipe = runShell("cat \"" + path("c.pgm") + "\" | " + rasconv + " encode - " + out);
        for (const auto& result : {file, pipe}) {
            EXPECT_EQ(result.status, c.words == nullptr ? 0 : 1) << result.output;
            if (c.words != nullptr) {
                EXPECT_NE(result.output.find(c.words), std::string::npos) << result.output;
            }
        }
    }
}

// With less address space than the image needs, the allocation that fails is
// a message and exit status 1: the host's own (the samples read from a pipe)
// and the filter's (a byte-run file's decode area) alike.
TEST_F(HostileInput, MemoryThatCannotBeHadIsAMessageNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
#endif
    Bytes runs;
    for (uint32_t token = 0; token < (16384u * 16384u) / 256u; ++token) runs.insert(runs.end(), {0x80, 0xFF, 7});
    writeBytes(path("big.ras"), rasconv_test::rasterFile({16384, 16384, 8, 2, 0, {}, runs}));
    const std::string rasconv = "\"" + rasconv_test::rasconvPath() + "\"";
    const std::string limit = "ulimit -v 200000; ";  // KiB: less than the 256 MiB either needs
    struct Case {
        const char* what;
        std::string line;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"the host's samples", limit + "{ printf 'P5 16000 16000 255\\n'; head -c 256000000 /dev/zero; } | " +
                                   rasconv + " encode - \"" + path("o.ras") + "\"",
         "rasconv: out of memory"},
        {"the filter's decode area", limit + rasconv + " decode \"" + path("big.ras") + "\" \"" + path("o.pgm") + "\"",
         "out of memory"},
    };
    for (const Case& c : cases) {
        // popen's own shell takes the limit; the test process keeps its own.
        const auto result = runShell(c.line);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.words), std::string::npos) << c.what << ": " << result.output;
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"big.ras"});
}
#endif

TEST_F(HostileInput, SizesPastTheGuardAreRefusedFromTheHeader) {
    // The limits at their largest: products of header fields may not fit.
    const std::string most = "17179869183G";
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> options;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"a 65-byte PNG claiming 2147483647 x 1", pngClaiming(2147483647u, 1), {}, "too large for a Sun raster file"},
        {"a PNG claiming 70000 x 3000", pngClaiming(70000, 3000), {}, "too large for a Sun raster file"},
        {"a PNG over the pixel limit", pngClaiming(60000, 60000), {}, "over the size limit"},
        {"a PNG over a raised but finite limit", pngClaiming(2000, 2000), {"--max-pixels", "1M"},
         "over the size limit"},
        {"a PAM whose samples overflow 64 bits",
         textBytes("P7\nWIDTH 4294967295\nHEIGHT 4294967295\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
         {"--max-pixels", most, "--max-bytes", most},
         "over the size limit"},
        {"a PGM of 2^31-1 squared at 16 bits", textBytes("P5 2147483647 2147483647 65535\n"),
         {"--max-pixels", most, "--max-bytes", most},
         "file is truncated"},
    };
    for (const Case& c : cases) {
        // A build without libpng refuses every PNG before its header is read.
        if (std::string(c.what).find("PNG") != std::string::npos && !rasconv::pngSupported()) continue;
        writeBytes(path("in"), c.file);
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("in"), path("o.ras")});
        const auto result = runRasconv(args);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.words), std::string::npos) << c.what << ": " << result.output;
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"in"});
}

}  // namespace
