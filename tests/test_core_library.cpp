// The real core library, as hosts load it: the host's access and permission
// codes on real files, seeking, memory blocks and their tracking, the palette
// copy, and bad arguments answered without bringing the process down.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core_diagnostics.h"
#include "orlancore.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The tests hand path.c_str() straight to coreOpen, so the element types must match. Where they
// differ, the build stops here with this message instead of at each call.
static_assert(std::is_same_v<fs::path::value_type, HostChar>, "paths reach coreOpen in the host's char type");

// The address of this array marks a block as belonging to these tests: collectOurs compares
// pointers, not text. Pass this same array to coreAlloc, because an equal literal elsewhere may
// have another address and its block would go unseen.
constexpr char16_t kSource[] = u"tests\\core_library";

// Each test gets a directory of its own under the system's temporary folder.
class CoreFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Two random numbers go into the directory name, so that test processes running at the
        // same time are unlikely to share a directory.
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("orlancore-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The overload taking an error code does not throw for a file system error, so a directory
        // that cannot be removed does not fail a test whose checks have passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path file(const char* name) const { return dir_ / name; }

    // The stream closes, and so flushes, when the function returns; a coreOpen that follows
    // therefore finds the bytes in the file.
    static void writeFile(const fs::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as an empty vector, so a comparison with expected bytes
    // fails instead of throwing.
    static Bytes readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Byte i holds i modulo 256, so a byte read back tells its own offset: offset 42 holds 42.
    // Beyond 256 bytes the values repeat.
    static Bytes counting(size_t n) {
        Bytes out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
        return out;
    }

    fs::path dir_;
};

// Read-write access alone refuses a missing file, as the table in the next test shows; the create
// flag is what lets a new one be made.
constexpr int32_t kCreate = CORE_ACCESS_READ_WRITE | CORE_ACCESS_CREATE;

TEST_F(CoreFiles, AccessCodesOnMissingAndExistingFiles) {
    struct Case {
        const char* what;
        bool exists;  // a 100-byte file is there beforehand
        int32_t access;
        int32_t permission;
        bool opens;
        // Not looked at when the open is refused, because the loop moves on before the size check.
        size_t sizeAfter;  // when the file is there afterwards
    };
    const Case cases[] = {
        {"read only, missing", false, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE, false, 0},
        {"read-write without create, missing", false, CORE_ACCESS_READ_WRITE, CORE_PERMISSION_WRITABLE, false, 0},
        {"create, missing", false, kCreate, CORE_PERMISSION_WRITABLE, true, 0},
        {"read only, existing", true, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE, true, 100},
        // Opening for writing starts from an empty file: no older tail survives.
        {"create, existing", true, kCreate, CORE_PERMISSION_WRITABLE, true, 0},
        {"read-write, existing", true, CORE_ACCESS_READ_WRITE, CORE_PERMISSION_WRITABLE, true, 0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // A new name for each row keeps the files made by earlier rows from changing what a later
        // row finds.
        const fs::path path = dir_ / ("access" + std::to_string(serial++));
        if (c.exists) writeFile(path, counting(100));
        const int64_t handle = coreOpen(path.c_str(), c.access, c.permission);
        EXPECT_EQ(handle != -1, c.opens) << c.what;
        if (handle == -1) {
            // A refused open must not leave a file behind: where none existed before, none may
            // exist now.
            EXPECT_EQ(fs::exists(path), c.exists) << c.what;
            continue;
        }
        EXPECT_EQ(coreSeek(handle, 0, CORE_SEEK_CURRENT), 0) << c.what << ": a new handle starts at 0";
        // The handle is closed before the size is taken, so the size is that of the finished file.
        coreClose(handle);
        // This has to be an assertion that ends the test, since file_size throws when the file is
        // missing.
        ASSERT_TRUE(fs::exists(path)) << c.what;
        EXPECT_EQ(fs::file_size(path), c.sizeAfter) << c.what;
    }
}

TEST_F(CoreFiles, WritesReadBackAndShortReadsOnlyAtTheEnd) {
    const fs::path path = file("data");
    const int64_t out = coreOpen(path.c_str(), kCreate, CORE_PERMISSION_WRITABLE);
    ASSERT_NE(out, -1);
    const Bytes data = counting(60);
    EXPECT_EQ(coreWrite(out, data.data(), 60), 60u);
    // Writing nothing returns 0, which here equals the count asked for and so is a full write. The
    // comparison with the whole file below shows that it added nothing.
    EXPECT_EQ(coreWrite(out, data.data(), 0), 0u);
    coreClose(out);
    EXPECT_EQ(readFile(path), data);

    const int64_t in = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    ASSERT_NE(in, -1);
    // The filler 0xEE (238) lies outside the stored values 0 to 59, so a byte that coreRead left
    // alone can be told from one it wrote.
    Bytes back(100, 0xEE);
    EXPECT_EQ(coreRead(in, back.data(), 25), 25u);
    // After 25 of the 60 bytes, 35 are left, so a request for 75 returns 35. The next read starts
    // at the end and returns 0.
    EXPECT_EQ(coreRead(in, back.data() + 25, 75), 35u);
    EXPECT_EQ(coreRead(in, back.data() + 60, 10), 0u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    EXPECT_EQ(back[60], 0xEE) << "a short read wrote past what it read";
    coreClose(in);
}

TEST_F(CoreFiles, ReadOnlyHandleRefusesWrites) {
    const fs::path path = file("readonly");
    writeFile(path, counting(10));
    const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    ASSERT_NE(handle, -1);
    const Bytes junk(4, 0xFF);
    // Any count short of 4 reports the refusal; the exact value is left open. The file's unchanged
    // contents, compared after the close, settle that nothing was written.
    EXPECT_LT(coreWrite(handle, junk.data(), 4), 4u);
    coreClose(handle);
    EXPECT_EQ(readFile(path), counting(10));
}

TEST_F(CoreFiles, CreatedFileIsReadableAndWritableByItsOwner) {
    const fs::path path = file("created");
    const int64_t handle = coreOpen(path.c_str(), kCreate, CORE_PERMISSION_WRITABLE);
    ASSERT_NE(handle, -1);
    coreClose(handle);
    const fs::perms perms = fs::status(path).permissions();
    EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    // And the owner can open it again both ways.
    const int64_t again = coreOpen(path.c_str(), CORE_ACCESS_READ_WRITE, CORE_PERMISSION_WRITABLE);
    EXPECT_NE(again, -1);
    if (again != -1) coreClose(again);
}

#ifndef _WIN32
// A host writes only names it made; a link planted at one must not carry the
// write to its target, which would be emptied.  Reading through links works.
TEST_F(CoreFiles, WritingRefusesALinkAndLeavesItsTargetAlone) {
    const fs::path target = file("target");
    writeFile(target, counting(10));
    const fs::path link = file("link");
    fs::create_symlink(target, link);
    // Both ways of opening for writing are tried, with and without create. The braces around the
    // second value give the list a single element type, which the loop needs.
    for (const int32_t access : {kCreate, int32_t{CORE_ACCESS_READ_WRITE}}) {
        EXPECT_EQ(coreOpen(link.c_str(), access, CORE_PERMISSION_WRITABLE), -1) << access;
    }
    // Opening an existing file for writing empties it, so ten intact bytes show that neither
    // attempt reached the target.
    EXPECT_EQ(readFile(target), counting(10));
    const int64_t in = coreOpen(link.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    EXPECT_NE(in, -1);
    if (in != -1) coreClose(in);
}
#endif

TEST_F(CoreFiles, SeekOriginsInTurn) {
    const fs::path path = file("seek");
    writeFile(path, counting(100));
    const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    ASSERT_NE(handle, -1);
    struct Step {
        int64_t offset;
        int32_t origin;
        int64_t expected;
    };
    // Each step starts where the one before left the handle.
    const Step steps[] = {
        {10, CORE_SEEK_START, 10},
        {5, CORE_SEEK_CURRENT, 15},
        {0, CORE_SEEK_CURRENT, 15},
        {0, CORE_SEEK_END, 100},
        {-1, CORE_SEEK_END, 99},
        {-10, CORE_SEEK_CURRENT, 89},
        {0, 3, -1},                 // no such origin
        {0, -1, -1},
        {0, CORE_SEEK_CURRENT, 89}, // a refused seek leaves the position alone
        {-1, CORE_SEEK_START, -1},  // before the start
        {0, CORE_SEEK_CURRENT, 89},
        {1, CORE_SEEK_START, 1},
        {-1, CORE_SEEK_CURRENT, 0},
        {250, CORE_SEEK_START, 250}, // past the end is a position, not an error
    };
    for (const Step& s : steps) {
        EXPECT_EQ(coreSeek(handle, s.offset, s.origin), s.expected) << "seek " << s.offset << " from " << s.origin;
    }
    uint8_t byte = 0;
    // The last step left the handle at 250 in a 100-byte file, so there is nothing to read. Going
    // back to 42 must make reading work again, and the byte there is 42 because of how counting
    // fills the file.
    EXPECT_EQ(coreRead(handle, &byte, 1), 0u);
    EXPECT_EQ(coreSeek(handle, 42, CORE_SEEK_START), 42);
    EXPECT_EQ(coreRead(handle, &byte, 1), 1u);
    EXPECT_EQ(byte, 42);
    coreClose(handle);
}

#if defined(__linux__)
// Positions are 64-bit: a file past 4 GiB (sparse here) seeks and measures.
TEST_F(CoreFiles, PositionsBeyondFourGigabytes) {
    const fs::path path = file("large");
    const int64_t handle = coreOpen(path.c_str(), kCreate, CORE_PERMISSION_WRITABLE);
    ASSERT_NE(handle, -1);
    // This is 5,368,709,123. Cut to 32 bits it would become 1,073,741,827, so a position narrowed
    // anywhere on the way shows up as a wrong result.
    const int64_t far = (int64_t{5} << 30) + 3;
    ASSERT_EQ(coreSeek(handle, far, CORE_SEEK_START), far);
    const uint8_t byte = 0x5A;
    ASSERT_EQ(coreWrite(handle, &byte, 1), 1u);
    // One byte written at offset far makes the file far + 1 bytes long. Stepping back by one then
    // puts the handle on that byte for the read.
    EXPECT_EQ(coreSeek(handle, 0, CORE_SEEK_END), far + 1);
    EXPECT_EQ(coreSeek(handle, -1, CORE_SEEK_CURRENT), far);
    uint8_t back = 0;
    EXPECT_EQ(coreRead(handle, &back, 1), 1u);
    EXPECT_EQ(back, byte);
    coreClose(handle);
}
#endif

TEST(CoreBadArguments, FileServicesRefuseWithoutAborting) {
    uint8_t buffer[8] = {};
    // None of these values came from coreOpen. The first is its own failure result; the last has
    // 32 zero low bits, so narrowing it to 32 bits would turn it into 0, which can be a real
    // descriptor.
    for (int64_t handle : {int64_t{-1}, INT64_MAX, int64_t{1} << 40}) {
        EXPECT_EQ(coreRead(handle, buffer, sizeof buffer), 0u) << handle;
        EXPECT_EQ(coreWrite(handle, buffer, sizeof buffer), 0u) << handle;
        EXPECT_EQ(coreSeek(handle, 0, CORE_SEEK_CURRENT), -1) << handle;
        EXPECT_EQ(coreSeek(handle, 0, CORE_SEEK_END), -1) << handle;
        EXPECT_EQ(coreClose(handle), -1) << handle;
    }
    EXPECT_EQ(coreOpen(nullptr, CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE), -1);
    EXPECT_EQ(coreOpen(nullptr, kCreate, CORE_PERMISSION_WRITABLE), -1);
}

// The handle is good here, so the null buffer is the one bad argument in each call.
TEST_F(CoreFiles, NullBufferOnAnOpenHandleIsRefused) {
    const fs::path path = file("nullbuffer");
    writeFile(path, counting(10));
    const int64_t handle = coreOpen(path.c_str(), CORE_ACCESS_READ_WRITE, CORE_PERMISSION_WRITABLE);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(coreRead(handle, nullptr, 4), 0u);
    EXPECT_EQ(coreWrite(handle, nullptr, 4), 0u);
    coreClose(handle);
}

// ---- Memory ----------------------------------------------------------------

TEST(CoreMemory, SizesThatCannotBeHadGiveNull) {
    struct Case {
        const char* what;
        uint64_t count;
        uint64_t size;
    };
    // Some products wrap in 64 bits to a size that looks harmless: 2^63 x 2 becomes 0, and (2^32 +
    // 1) squared becomes 2^33 + 1. Others do not wrap but are too large to grant, such as 2^62.
    // With max - 15, adding as few as 16 bytes of bookkeeping would wrap to 0.
    const Case cases[] = {
        {"2^32 x 2^32 is 2^64", uint64_t{1} << 32, uint64_t{1} << 32},
        {"max x 2", UINT64_MAX, 2},
        {"2 x max", 2, UINT64_MAX},
        {"2^63 x 2", uint64_t{1} << 63, 2},
        {"(2^32 + 1) squared", (uint64_t{1} << 32) + 1, (uint64_t{1} << 32) + 1},
        {"1 x max", 1, UINT64_MAX},
        {"1 x (max - 15)", 1, UINT64_MAX - 15},
        {"max x 1", UINT64_MAX, 1},
        {"1 x 2^62", 1, uint64_t{1} << 62},
        {"2^20 x 2^42", uint64_t{1} << 20, uint64_t{1} << 42},
    };
    // Counts are compared with this starting value, not with zero, so blocks that are already live
    // do not matter.
    const int64_t live = coreLiveBlockCount();
    for (const Case& c : cases) {
        void* block = coreAlloc(c.count, c.size, __LINE__, kSource);
        EXPECT_EQ(block, nullptr) << c.what;
        // A block granted against expectation is given back, so that one failing row does not
        // upset the counts of the rows after it.
        if (block != nullptr) coreFree(block, __LINE__, kSource);
        EXPECT_EQ(coreLiveBlockCount(), live) << c.what << ": a refusal left a live block";
    }
}

TEST(CoreMemory, ZeroSizedBlocksAreGrantedAndFreeable) {
    const int64_t live = coreLiveBlockCount();
    void* a = coreAlloc(0, 16, __LINE__, kSource);
    void* b = coreAlloc(16, 0, __LINE__, kSource);
    void* c = coreAlloc(0, 0, __LINE__, kSource);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // Blocks of no size still need addresses of their own; if two shared one, the separate frees
    // below would release the same block twice.
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(coreLiveBlockCount(), live + 3);
    coreFree(a, __LINE__, kSource);
    coreFree(b, __LINE__, kSource);
    coreFree(c, __LINE__, kSource);
    EXPECT_EQ(coreLiveBlockCount(), live);
}

struct SeenBlock {
    int32_t line;
    uint64_t size;
};

// The callback for coreForEachLiveBlock. The context is the caller's vector, and blocks recorded
// under another source pointer are skipped, so the list holds only blocks from these tests.
void collectOurs(int32_t line, const char16_t* file, uint64_t size, void* context) {
    if (file == kSource) static_cast<std::vector<SeenBlock>*>(context)->push_back({line, size});
}

TEST(CoreMemory, LiveBlocksAreCountedAndListedBySourcePosition) {
    const int64_t live = coreLiveBlockCount();
    std::vector<void*> blocks;
    for (uint64_t i = 1; i <= 5; ++i) {
        // The line numbers are made up, 1001 to 1005, and the sizes run from 8 to 40 bytes, so
        // that each block can be recognised in the listing.
        void* block = coreAlloc(i, 8, static_cast<int32_t>(1000 + i), kSource);
        ASSERT_NE(block, nullptr);
        // Usable for any object a host may keep in it, and all of it writable.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        std::memset(block, 0x5A, i * 8);
        blocks.push_back(block);
        EXPECT_EQ(coreLiveBlockCount(), live + static_cast<int64_t>(i));
    }
    std::vector<SeenBlock> seen;
    coreForEachLiveBlock(collectOurs, &seen);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].line, static_cast<int32_t>(1001 + i)) << "oldest first";
        EXPECT_EQ(seen[i].size, (i + 1) * 8);
    }
    // Freed out of order, the count follows each release.
    const size_t order[] = {2, 0, 4, 1, 3};
    int64_t expected = live + 5;
    for (size_t index : order) {
        coreFree(blocks[index], __LINE__, kSource);
        EXPECT_EQ(coreLiveBlockCount(), --expected);
    }
    seen.clear();
    coreForEachLiveBlock(collectOurs, &seen);
    EXPECT_TRUE(seen.empty());
    // A null callback must be accepted and do nothing.
    coreForEachLiveBlock(nullptr, nullptr);
}

TEST(CoreMemory, FreeingNullIsHarmless) {
    const int64_t live = coreLiveBlockCount();
    coreFree(nullptr, __LINE__, kSource);
    coreFree(nullptr, 0, nullptr);
    EXPECT_EQ(coreLiveBlockCount(), live);
}

TEST(CoreMemory, CopyAndFill) {
    Bytes from = {1, 2, 3, 4, 5, 6};
    Bytes to(8, 0xEE);
    // The copy starts at the second byte of an eight-byte area, which leaves one filler byte on
    // each side to show a write outside the six.
    coreCopy(to.data() + 1, from.data(), 6);
    EXPECT_EQ(to, (Bytes{0xEE, 1, 2, 3, 4, 5, 6, 0xEE}));
    coreFill(to.data() + 2, 0x1A5, 3);  // the low byte of the value
    EXPECT_EQ(to, (Bytes{0xEE, 1, 0xA5, 0xA5, 0xA5, 5, 6, 0xEE}));
    // Nothing to do is done without touching the pointers.
    coreCopy(nullptr, nullptr, 0);
    coreFill(nullptr, 0, 0);
}

// Short fills take a path of their own; every length around its boundaries,
// at every alignment, fills exactly its bytes with the value's low byte.
TEST(CoreMemory, FillsExactlyTheirBytesAtEveryShortLength) {
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t count = 1; count <= 80; ++count) {
            Bytes area(offset + count + 32, 0xEE);
            // The bits above the low byte must be ignored: for a count of 17 the call passes 0x311
            // and the bytes must be 0x11. Counts stop at 80, so the value never equals the filler
            // 0xEE.
            coreFill(area.data() + offset, 0x300 + static_cast<int32_t>(count), count);
            const auto value = static_cast<uint8_t>(count);
            for (size_t i = 0; i < area.size(); ++i) {
                const bool inside = i >= offset && i < offset + count;
                // The assertion ends the test at the first wrong byte, so a single mistake does
                // not produce thousands of messages.
                ASSERT_EQ(area[i], inside ? value : 0xEE) << "offset " << offset << ", count " << count << ", byte " << i;
            }
        }
    }
}

// Large blocks are mapped on their own and, once freed, may be kept for the
// thread to reuse; kept blocks are not live, and whatever thread frees a
// block, the count and the list follow exactly.
TEST(CoreMemory, LargeBlocksFreedAndTakenAgainAreCountedExactly) {
    const int64_t live = coreLiveBlockCount();
    // 3 MiB appears twice, so two equal blocks are live together and one kept block cannot serve
    // both requests. The odd 7 bytes put the end of the third block off any round boundary.
    const uint64_t sizes[] = {uint64_t{256} << 10, uint64_t{3} << 20, (uint64_t{8} << 20) + 7, uint64_t{3} << 20};
    // Round 0 frees on this thread, so round 1 may be handed those blocks again. Round 1 frees on
    // another thread that then ends, and round 2 must still find the counts right.
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> blocks;
        for (uint64_t size : sizes) {
            auto* block = static_cast<uint8_t*>(coreAlloc(1, size, __LINE__, kSource));
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
            // Writing the first and last byte checks that both ends of the block are usable
            // without filling megabytes in each round.
            block[0] = 1;
            block[size - 1] = 2;
            blocks.push_back(block);
        }
        EXPECT_EQ(coreLiveBlockCount(), live + 4);
        std::vector<SeenBlock> seen;
        coreForEachLiveBlock(collectOurs, &seen);
        ASSERT_EQ(seen.size(), 4u);
        // The listing must follow the order of allocation in every round, even when a block is one
        // that was kept and handed out again.
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].size, sizes[i]);
        if (round == 1) {
            // Freed on another thread, into that thread's keeping.
            std::thread other([&] {
                for (void* block : blocks) coreFree(block, __LINE__, kSource);
            });
            // The join must come before the count is read, since only then are all the frees
            // finished; the thread also uses the local vector by reference.
            other.join();
        } else {
            for (void* block : blocks) coreFree(block, __LINE__, kSource);
        }
        EXPECT_EQ(coreLiveBlockCount(), live) << "round " << round;
    }
    // Kept blocks do not count as live, so letting them go must leave the count as it is. The
    // allocation that follows checks that large blocks can still be had afterwards.
    coreReleaseCachedBlocks();
    EXPECT_EQ(coreLiveBlockCount(), live);
    void* again = coreAlloc(1, uint64_t{3} << 20, __LINE__, kSource);
    ASSERT_NE(again, nullptr);
    std::memset(again, 0x5A, size_t{3} << 20);
    coreFree(again, __LINE__, kSource);
    EXPECT_EQ(coreLiveBlockCount(), live);
}

// ---- Palette -----------------------------------------------------------------

TEST(CorePalette, CopiesAtMost256EntriesAndNothingElse) {
    std::vector<PaletteEntry> entries(300);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The second byte, i >> 1, tells entries apart where the first repeats: entry 256 starts
        // with 0 like entry 0, but has 128 there instead of 0. An entry copied from the wrong
        // place is therefore noticed.
        entries[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 1), static_cast<uint8_t>(~i),
                                  static_cast<uint8_t>(i * 3)};
    }
    struct Case {
        int32_t count;
        size_t copied;
    };
    // Counts above 256 are cut to 256, the size of the palette, and a negative count copies
    // nothing.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {255, 255}, {256, 256}, {257, 256}, {300, 256}, {-1, 0}};
    for (const Case& c : cases) {
        BitmapDesc bitmap;
        // A known pattern in the whole record, with a copy kept beside it, lets the checks below
        // find changes outside the entries that were asked for.
        std::memset(&bitmap, 0xC5, sizeof bitmap);
        BitmapDesc before = bitmap;
        coreSetPalette(&bitmap, entries.data(), c.count);
        EXPECT_EQ(std::memcmp(&bitmap, &before, offsetof(BitmapDesc, palette)), 0)
            << c.count << ": a field other than the palette changed";
        EXPECT_EQ(std::memcmp(bitmap.palette, entries.data(), c.copied * sizeof(PaletteEntry)), 0) << c.count;
        // With 256 entries copied the length here is 0, so the comparison holds without reading
        // past the palette.
        EXPECT_EQ(std::memcmp(bitmap.palette + c.copied, before.palette + c.copied,
                              (256 - c.copied) * sizeof(PaletteEntry)),
                  0)
            << c.count << ": entries beyond the count changed";
    }
}

TEST(CorePalette, KeepsItsOwnCopy) {
    PaletteEntry entries[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    BitmapDesc bitmap{};
    coreSetPalette(&bitmap, entries, 2);
    // Changing the caller's array after the call must not show in the bitmap; it would if only the
    // pointer had been stored.
    entries[0].blue = 99;
    EXPECT_EQ(bitmap.palette[0].blue, 1);
    EXPECT_EQ(bitmap.palette[1].red, 7);
    // Missing pointers are refused, not followed.
    coreSetPalette(nullptr, entries, 2);
    coreSetPalette(&bitmap, nullptr, 2);
    EXPECT_EQ(bitmap.palette[1].red, 7);
}

}  // namespace
