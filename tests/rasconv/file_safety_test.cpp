// What rasconv does to the files it touches, run as a person runs it: an
// existing OUT keeps what it was (mode, links), a device is written straight,
// OUT is never IN, a read-only OUT is left alone, and a failed conversion
// leaves OUT as it was and nothing beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rasconv_fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using rasconv_test::Bytes;
using rasconv_test::rasterFile;
using rasconv_test::readBytes;
using rasconv_test::runRasconv;
using rasconv_test::textBytes;
using rasconv_test::writeBytes;

const Bytes kGreyRaster = rasterFile({3, 2, 8, 1, 0, {}, {1, 2, 3, 4, 5, 6}});
const std::string kGreyPgm = "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06";

class FileSafety : public rasconv_test::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        writeBytes(path("grey.ras"), kGreyRaster);
        writeBytes(path("grey.pgm"), textBytes(kGreyPgm));
    }
    // The command that writes OUT from this folder's fixture of its kind; a
    // decode's OUT must end in .pgm.
    std::vector<std::string> convert(const std::string& command, const std::string& out) const {
        if (command == "decode") return {"decode", path("grey.ras"), out};
        return {"encode", "--force", path("grey.pgm"), out};
    }
};

#ifndef _WIN32

uint32_t modeOf(const std::string& path) {
    struct stat about {};
    return ::stat(path.c_str(), &about) == 0 ? static_cast<uint32_t>(about.st_mode & 07777) : 0xFFFFFFFFu;
}

TEST_F(FileSafety, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    for (const char* command : {"decode", "encode"}) {
        for (const uint32_t mode : {0600u, 0640u, 0755u}) {
            const std::string out = path("kept.pgm");
            writeBytes(out, textBytes("old"));
            ASSERT_EQ(::chmod(out.c_str(), mode), 0);
            const auto result = runRasconv(convert(command, out));
            ASSERT_EQ(result.status, 0) << command << " " << result.output;
            EXPECT_EQ(modeOf(out), mode) << command;
            EXPECT_NE(readBytes(out), textBytes("old"));
        }
        const std::string fresh = path(std::string("fresh-") + command + ".pgm");
        const mode_t mask = ::umask(022);
        ::umask(mask);
        ASSERT_EQ(runRasconv(convert(command, fresh)).status, 0);
        EXPECT_EQ(modeOf(fresh), 0666u & ~static_cast<uint32_t>(mask)) << command;
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"fresh-decode.pgm", "fresh-encode.pgm", "grey.pgm",
                                                         "grey.ras", "kept.pgm"}));
}

// Only root may give a file to another user: there the owner and group of
// a replaced file come back as they were.
TEST_F(FileSafety, AReplacedFileKeepsItsOwnerWhereTheProcessMaySetIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another owner to replace";
    for (const char* command : {"decode", "encode"}) {
        const std::string out = path(std::string("owned-") + command + ".pgm");
        writeBytes(out, textBytes("old"));
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
        const auto result = runRasconv(convert(command, out));
        ASSERT_EQ(result.status, 0) << result.output;
        struct stat about {};
        ASSERT_EQ(::stat(out.c_str(), &about), 0);
        EXPECT_EQ(about.st_uid, 65534u) << command;
        EXPECT_EQ(about.st_gid, 65534u) << command;
    }
}

TEST_F(FileSafety, ALinkAtOutStaysAndItsTargetIsReplaced) {
    fs::create_directories(folder_ / "elsewhere");
    for (const char* command : {"decode", "encode"}) {
        const fs::path target = folder_ / "elsewhere" / (std::string("target-") + command);
        writeBytes(target, textBytes("old"));
        const std::string link = path(std::string("link-") + command + ".pgm");
        fs::create_symlink(target, link);
        const auto result = runRasconv(convert(command, link));
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(fs::is_symlink(link)) << command;
        EXPECT_NE(readBytes(target), textBytes("old")) << command;
    }
    // Nothing left beside the links or the targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "elsewhere"), fs::directory_iterator()), 2);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"elsewhere", "grey.pgm", "grey.ras", "link-decode.pgm",
                                                         "link-encode.pgm"}));
    EXPECT_EQ(readBytes(folder_ / "elsewhere" / "target-decode"), textBytes(kGreyPgm));

    // A link relative to its own folder, through a second link.
    writeBytes(folder_ / "elsewhere" / "relative", textBytes("old"));
    fs::create_symlink("elsewhere/relative", folder_ / "first");
    fs::create_symlink("first", folder_ / "second.pgm");
    const auto result = runRasconv(convert("decode", path("second.pgm")));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(fs::is_symlink(folder_ / "first"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "second.pgm"));
    EXPECT_EQ(readBytes(folder_ / "elsewhere" / "relative"), textBytes(kGreyPgm));
}

// A link in a sticky folder that every user may write (/tmp) is followed only
// when this user or the folder's owner made it, as the kernel's
// protected_symlinks rule has it for open(2): any other was planted there to
// make us write, or create, a file of its owner's choosing.
TEST_F(FileSafety, ALinkPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another owner";
    const uid_t other = 65534;  // nobody
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky shared folder", 01777, 0, other, false},
        {"the folder owner's link", 01777, other, other, true},
        {"this user's own link", 01777, 0, 0, true},
        {"another user's link, folder not sticky", 0777, 0, other, true},
        {"another user's link, sticky folder only its owner writes", 01755, 0, other, true},
    };
    fs::create_directories(folder_ / "home");
    int serial = 0;
    for (const Case& c : cases) {
        for (const char* command : {"decode", "encode"}) {
            for (const bool dangling : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + command + (dangling ? ", dangling link" : ""));
                const fs::path shared = folder_ / ("shared" + std::to_string(serial));
                const fs::path precious = folder_ / "home" / ("precious" + std::to_string(serial++));
                fs::create_directories(shared);
                ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
                ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
                if (!dangling) writeBytes(precious, textBytes("precious"));
                const fs::path link = shared / "out.pgm";
                fs::create_symlink(precious, link);
                ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
                const auto result = runRasconv(convert(command, link.string()));
                EXPECT_TRUE(fs::is_symlink(link));
                if (c.followed) {
                    EXPECT_EQ(result.status, 0) << result.output;
                    EXPECT_TRUE(fs::exists(precious));
                    EXPECT_NE(readBytes(precious), textBytes("precious"));
                } else {
                    EXPECT_NE(result.status, 0);
                    EXPECT_NE(result.output.find("owned by another user; it was not followed"), std::string::npos)
                        << result.output;
                    if (dangling) {
                        EXPECT_FALSE(fs::exists(precious));
                    } else {
                        EXPECT_EQ(readBytes(precious), textBytes("precious"));
                    }
                }
                EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
            }
        }
    }
}

// However OUT is spelled, when it is IN the conversion is refused before IN
// is read, and IN is left as it was.
TEST_F(FileSafety, OutThatIsInIsRefused) {
    fs::create_directories(folder_ / "sub");
    // A decode's OUT must end in .pgm: its IN is a raster file of that name.
    writeBytes(path("r.pgm"), kGreyRaster);
    fs::create_symlink(folder_ / "r.pgm", folder_ / "rlink.pgm");
    fs::create_hard_link(folder_ / "r.pgm", folder_ / "rhard.pgm");
    fs::create_symlink(folder_ / "grey.pgm", folder_ / "link.pgm");
    fs::create_hard_link(folder_ / "grey.pgm", folder_ / "hard.pgm");
    struct Case {
        const char* command;
        const char* in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"decode", "r.pgm", path("r.pgm")},           // the same name
        {"decode", "r.pgm", path("sub/../r.pgm")},    // another spelling
        {"decode", "r.pgm", path("rlink.pgm")},       // a link to IN
        {"decode", "r.pgm", path("rhard.pgm")},       // a second name of IN
        {"decode", "rlink.pgm", path("rhard.pgm")},   // both spelled otherwise
        {"encode", "grey.pgm", path("grey.pgm")},
        {"encode", "grey.pgm", path("sub/../grey.pgm")},
        {"encode", "grey.pgm", path("link.pgm")},
        {"encode", "grey.pgm", path("hard.pgm")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.command, "--force", path(c.in), c.out};
        if (std::string(c.command) == "decode") args = {c.command, path(c.in), c.out};
        const auto result = runRasconv(args);
        EXPECT_EQ(result.status, 1) << c.out << ": " << result.output;
        EXPECT_NE(result.output.find("is the same file as"), std::string::npos) << result.output;
    }
    EXPECT_EQ(readBytes(path("r.pgm")), kGreyRaster);
    EXPECT_EQ(readBytes(path("grey.pgm")), textBytes(kGreyPgm));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"grey.pgm", "grey.ras", "hard.pgm", "link.pgm", "r.pgm",
                                                         "rhard.pgm", "rlink.pgm", "sub"}));
}

// No write bit at all is refused even for root, who could write it anyway.
TEST_F(FileSafety, AReadOnlyOutIsLeftAlone) {
    for (const char* command : {"decode", "encode"}) {
        const std::string out = path(std::string("readonly-") + command + ".pgm");
        writeBytes(out, textBytes("keep me"));
        ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
        const auto result = runRasconv(convert(command, out));
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.output.find("is read-only; it was not replaced"), std::string::npos) << result.output;
        EXPECT_EQ(readBytes(out), textBytes("keep me"));
        EXPECT_EQ(modeOf(out), 0444u);
    }
    EXPECT_EQ(folderEntries().size(), 4u);
}

// A decode's OUT names its format, so it reaches the devices through links.
TEST_F(FileSafety, DevicesAreWrittenStraightAndAFullOneFails) {
    fs::create_symlink("/dev/null", folder_ / "null.pgm");
    fs::create_symlink("/dev/full", folder_ / "full.pgm");
    for (const char* command : {"decode", "encode"}) {
        auto result = runRasconv(convert(command, path("null.pgm")));
        EXPECT_EQ(result.status, 0) << command << " " << result.output;
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        if (fs::exists("/dev/full")) {
            result = runRasconv(convert(command, path("full.pgm")));
            EXPECT_EQ(result.status, 1) << command << " " << result.output;
            EXPECT_NE(result.output.find("No space left on device"), std::string::npos) << result.output;
            EXPECT_TRUE(fs::is_character_file("/dev/full"));
        }
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"full.pgm", "grey.pgm", "grey.ras", "null.pgm"}));
}

// /dev/stdout and /dev/fd/N lead through /proc to a pipe with no name of
// its own: written straight, not taken for a new file to be made.
TEST_F(FileSafety, StandardOutputByItsDeviceNamesReachesAPipe) {
    fs::create_symlink("/dev/stdout", folder_ / "stdout.pgm");
    for (const char* command : {"decode", "encode"}) {
        for (const std::string& out : {std::string("/dev/stdout"), std::string("/dev/fd/1"), path("stdout.pgm")}) {
            // A decode takes its format from OUT's extension.
            if (std::string(command) == "decode" && out.rfind("/dev/", 0) == 0) continue;
            std::string line = "\"" + rasconv_test::rasconvPath() + "\"";
            for (const std::string& arg : convert(command, out)) line += " \"" + arg + "\"";
            line += " | cat > \"" + path("got") + "\"; exit ${PIPESTATUS[0]}";
            const std::string shell = "bash -c '" + line + "'";
            ASSERT_EQ(std::system(shell.c_str()), 0) << command << " " << out;
            const Bytes got = readBytes(path("got"));
            if (std::string(command) == "decode") {
                EXPECT_EQ(got, textBytes(kGreyPgm)) << out;
            } else {
                ASSERT_GE(got.size(), 32u) << out;
                EXPECT_EQ(got[0], 0x59) << out;  // the raster magic number
            }
            fs::remove(path("got"));
        }
    }
    EXPECT_TRUE(fs::is_symlink(folder_ / "stdout.pgm"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"grey.pgm", "grey.ras", "stdout.pgm"}));
}

TEST_F(FileSafety, AFifoGetsTheBytesStraight) {
    for (const char* command : {"decode", "encode"}) {
        const std::string fifo = path("fifo.pgm");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string line = "cat \"" + fifo + "\" > \"" + path("got") + "\" & timeout 60 \"" + rasconv_test::rasconvPath() + "\"";
        for (const std::string& arg : convert(command, fifo)) line += " \"" + arg + "\"";
        // Opening the FIFO both ways never waits, and lets a reader still
        // waiting for a writer go: the test ends even when rasconv failed.
        line += "; status=$?; : 3<>\"" + fifo + "\"; wait; exit $status";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
        EXPECT_TRUE(fs::is_fifo(fifo));
        const Bytes got = readBytes(path("got"));
        if (std::string(command) == "decode") {
            EXPECT_EQ(got, textBytes(kGreyPgm));
        } else {
            ASSERT_GE(got.size(), 32u);
            EXPECT_EQ(got[0], 0x59);  // the raster magic number
        }
        fs::remove(fifo);
        fs::remove(path("got"));
    }
}

#endif

#ifdef _WIN32
// The same promises by Windows' own means: the file's identity from its
// volume and index, the read-only attribute.
TEST_F(FileSafety, OnWindowsOutThatIsInAndAReadOnlyOutAreRefused) {
    writeBytes(path("r.pgm"), kGreyRaster);
    auto result = runRasconv({"decode", path("r.pgm"), path("r.pgm")});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("is the same file as"), std::string::npos) << result.output;
    EXPECT_EQ(readBytes(path("r.pgm")), kGreyRaster);
    const std::string out = path("readonly.pgm");
    writeBytes(out, textBytes("keep me"));
    ASSERT_NE(SetFileAttributesW(fs::path(out).c_str(), FILE_ATTRIBUTE_READONLY), 0);
    result = runRasconv(convert("decode", out));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("is read-only; it was not replaced"), std::string::npos) << result.output;
    EXPECT_EQ(readBytes(out), textBytes("keep me"));
    SetFileAttributesW(fs::path(out).c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

// Whatever stops a conversion, OUT is as it was and nothing is left beside it.
TEST_F(FileSafety, AFailedConversionLeavesOutAsItWas) {
    writeBytes(path("bad.ras"), textBytes("not a raster"));
    writeBytes(path("bad.pgm"), textBytes("P5 3 2 255\n\x01"));  // rows missing
    struct Case {
        std::vector<std::string> args;
    };
    const std::string out = path("out");
    const std::vector<Case> cases = {
        {{"decode", path("bad.ras"), out + ".pgm"}},
        {{"encode", path("bad.pgm"), out + ".ras"}},
        {{"decode", path("absent.ras"), out + ".pgm"}},
        {{"encode", "--depth", "1", path("grey.pgm"), out + ".ras"}},  // too many colours
    };
    writeBytes(out + ".pgm", textBytes("old pgm"));
    writeBytes(out + ".ras", textBytes("old ras"));
    for (const Case& c : cases) {
        const auto result = runRasconv(c.args);
        EXPECT_EQ(result.status, 1) << result.output;
    }
    EXPECT_EQ(readBytes(out + ".pgm"), textBytes("old pgm"));
    EXPECT_EQ(readBytes(out + ".ras"), textBytes("old ras"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"bad.pgm", "bad.ras", "grey.pgm", "grey.ras", "out.pgm",
                                                         "out.ras"}));
}

}  // namespace
