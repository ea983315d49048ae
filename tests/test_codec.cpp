// The byte-run codec: the token stream both ways, the byte source's refill
// rule, a decode area that is never overrun, and the fast scanning kernels
// against their portable twins and the reference codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host_string.h"
#include "ras_internal.h"
#include "recording_core.h"
#include "reference_codec.h"

namespace {

using testcore::CallRecord;
using testcore::RecordingCore;
using testcore::Service;
using Bytes = std::vector<uint8_t>;

// An output area is followed by kGuard bytes of this value, so a write of another value past the
// area shows as a changed byte inside the test's own vector instead of landing in foreign heap
// memory.
constexpr uint8_t kGuardByte = 0xEE;
constexpr size_t kGuard = 64;

Bytes repeat(size_t count, uint8_t value) { return Bytes(count, value); }

// Joins pieces in the case tables, as in repeat(258, 0x5A) + Bytes{0x51}. The left operand is a
// copy, so neither argument changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Longer data is cut after 64 bytes and its total size appended, which keeps a failure message
    // for a megabyte input readable.
    for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
        if (i > 0) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    if (bytes.size() > 64) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// ---- Running the codec ---------------------------------------------------

// Encodes into an area of exactly twice the input, followed by a guard.
Bytes encode(const Bytes& input) {
    // Twice the input is the worst case: a lone 80 becomes 80 00, while other single bytes stay
    // one byte. An escape between other bytes, as in 80 41 80 41, therefore costs six bytes for
    // four, and a single 80 reaches the bound exactly.
    Bytes area(2 * input.size() + kGuard, kGuardByte);
    const uint64_t count = ras::encodeByteRuns(input.data(), input.size(), area.data());
    // An ASSERT cannot be used here because it returns without a value, so the checks in this
    // helper record a failure and carry on.
    EXPECT_LE(count, 2 * input.size()) << "input " << hex(input);
    for (size_t i = 2 * input.size(); i < area.size(); ++i) {
        if (area[i] != kGuardByte) {
            ADD_FAILURE() << "encoder wrote past twice the input, at " << i << ", input " << hex(input);
            // One report is enough; without the break a long overrun would add a failure for each
            // changed guard byte.
            break;
        }
    }
    // A count above the bound has already been reported; clamping it keeps guard bytes out of the
    // returned encoding and keeps resize from growing the vector.
    area.resize(std::min<uint64_t>(count, 2 * input.size()));
    return area;
}

// Here written is the decoder's own return value, left unclamped so that tests can compare it
// directly, while bytes is cut to the area's size if that value claims more.
struct Decoded {
    Bytes bytes;        // the first `written` bytes of the output area
    uint64_t written;
    bool guardIntact;   // nothing was written past the output area
};

// Decodes a stream held in a file of the recording core through a byte source
// of bufferSize bytes, as the loader does.  The buffer starts out as garbage.
Decoded decodeFile(const Bytes& stream, uint64_t inputCount, uint64_t outputSize, uint32_t bufferSize,
                   uint8_t garbage = 0xA5) {
    RecordingCore& core = RecordingCore::instance();
    // The reset empties the call log before the stream is opened, so after this helper returns the
    // log describes this one decode, its open and close included. The refill test counts the reads
    // from it.
    core.reset();
    core.addFile("stream", stream);
    const HostString name = hostString("stream");
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    // The garbage stands in for whatever an earlier use left in the buffer. If a short read failed
    // to clear the rest, these bytes would be decoded as data.
    Bytes buffer(bufferSize, garbage);
    // The last field is the read position, starting at 0 in a buffer that holds no file data yet.
    // The refill that follows must come before the decode, and it accounts for the first read in
    // the tests that count them.
    ras::ByteSource source{handle, buffer.data(), bufferSize, 0};
    ras::refillByteSource(&source);
    Bytes area(outputSize + kGuard, kGuardByte);
    Decoded result;
    result.written = ras::decodeByteRuns(&source, inputCount, area.data(), outputSize);
    result.guardIntact = std::all_of(area.begin() + static_cast<std::ptrdiff_t>(outputSize), area.end(),
                                     [](uint8_t b) { return b == kGuardByte; });
    // Clamped for the same reason as in encode: a wrong return value must show up as a failed
    // comparison, not as guard bytes in the result.
    area.resize(std::min(result.written, outputSize));
    result.bytes = std::move(area);
    coreClose(handle);
    return result;
}

Decoded decodeAll(const Bytes& stream, uint64_t outputSize, uint32_t bufferSize = 4096) {
    // The stream's own length is the input count, so decoding goes on until the last token has
    // been taken, even when the output area is already full.
    return decodeFile(stream, stream.size(), outputSize, bufferSize);
}

// ---- Encoder -----------------------------------------------------------

TEST(Encoder, WorkedExamples) {
    struct Case {
        const char* what;
        Bytes input;
        Bytes output;
    };
    // The long cases sit around the 256-byte token limit. For 257 bytes of 5A, one token takes 256
    // and the byte left over is written plainly: 80 FF 5A 5A. With 258, two are left and they
    // become a second token, 80 01 5A, even though 51 follows; a pair is written plainly only when
    // it is the whole run.
    const Case cases[] = {
        {"empty", {}, {}},
        {"41", {0x41}, {0x41}},
        {"41 42", {0x41, 0x42}, {0x41, 0x42}},
        {"41 41", {0x41, 0x41}, {0x80, 0x01, 0x41}},
        {"41 41 42", {0x41, 0x41, 0x42}, {0x41, 0x41, 0x42}},
        {"41 42 42", {0x41, 0x42, 0x42}, {0x41, 0x80, 0x01, 0x42}},
        {"41 41 41", {0x41, 0x41, 0x41}, {0x80, 0x02, 0x41}},
        {"41 41 41 42", {0x41, 0x41, 0x41, 0x42}, {0x80, 0x02, 0x41, 0x42}},
        {"41 42 42 42 41", {0x41, 0x42, 0x42, 0x42, 0x41}, {0x41, 0x80, 0x02, 0x42, 0x41}},
        {"41 41 42 42", {0x41, 0x41, 0x42, 0x42}, {0x41, 0x41, 0x80, 0x01, 0x42}},
        {"41 41 42 42 43 43", {0x41, 0x41, 0x42, 0x42, 0x43, 0x43}, {0x41, 0x41, 0x42, 0x42, 0x80, 0x01, 0x43}},
        {"41 80", {0x41, 0x80}, {0x41, 0x80, 0x00}},
        {"80 41", {0x80, 0x41}, {0x80, 0x00, 0x41}},
        {"80 80", {0x80, 0x80}, {0x80, 0x01, 0x80}},
        {"80 80 41", {0x80, 0x80, 0x41}, {0x80, 0x01, 0x80, 0x41}},
        {"41 80 80", {0x41, 0x80, 0x80}, {0x41, 0x80, 0x01, 0x80}},
        {"80 80 80 41", {0x80, 0x80, 0x80, 0x41}, {0x80, 0x02, 0x80, 0x41}},
        {"255 x 5A", repeat(255, 0x5A), {0x80, 0xFE, 0x5A}},
        {"256 x 5A", repeat(256, 0x5A), {0x80, 0xFF, 0x5A}},
        {"257 x 5A", repeat(257, 0x5A), {0x80, 0xFF, 0x5A, 0x5A}},
        {"258 x 5A, then 51", repeat(258, 0x5A) + Bytes{0x51}, {0x80, 0xFF, 0x5A, 0x80, 0x01, 0x5A, 0x51}},
        {"512 x 5A, then 51", repeat(512, 0x5A) + Bytes{0x51}, {0x80, 0xFF, 0x5A, 0x80, 0xFF, 0x5A, 0x51}},
        {"513 x 5A, then 51", repeat(513, 0x5A) + Bytes{0x51},
         {0x80, 0xFF, 0x5A, 0x80, 0xFF, 0x5A, 0x5A, 0x51}},
        {"51, then 513 x 5A", Bytes{0x51} + repeat(513, 0x5A), {0x51, 0x80, 0xFF, 0x5A, 0x80, 0xFF, 0x5A, 0x5A}},
        {"257 x 80, then 51", repeat(257, 0x80) + Bytes{0x51}, {0x80, 0xFF, 0x80, 0x80, 0x00, 0x51}},
        {"258 x 80, then 51", repeat(258, 0x80) + Bytes{0x51}, {0x80, 0xFF, 0x80, 0x80, 0x01, 0x80, 0x51}},
        {"513 x 80", repeat(513, 0x80), {0x80, 0xFF, 0x80, 0x80, 0xFF, 0x80, 0x80, 0x00}},
        // Two rows of stride 4: the run crosses the row boundary.
        {"rows 41 42 42 42 | 42 42 43 44", {0x41, 0x42, 0x42, 0x42, 0x42, 0x42, 0x43, 0x44},
         {0x41, 0x80, 0x04, 0x42, 0x43, 0x44}},
        {"a lone 80", {0x80}, {0x80, 0x00}},
        {"a pair of 80 in the middle", {0x41, 0x80, 0x80, 0x42}, {0x41, 0x80, 0x01, 0x80, 0x42}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(encode(c.input)), hex(c.output)) << c.what;
        // The reference encoder has to pass the same table, which ties the oracle used by the
        // later tests to examples worked out by hand.
        EXPECT_EQ(hex(refcodec::encode(c.input)), hex(c.output)) << "reference encoder, " << c.what;
    }
}

// ---- Decoder -----------------------------------------------------------

TEST(Decoder, TokenStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        uint64_t inputCount;
        Bytes output;
    };
    // The count is tested only where a token begins. With count 1 on 80 00 41, the escape is taken
    // at 0 and its 00 belongs to the same token, so the output is 80 and 41 stays unread.
    const Case cases[] = {
        {"a literal pair as a run token", {0x41, 0x80, 0x01, 0x42}, 4, {0x41, 0x42, 0x42}},
        // The token that begins before the count is reached is completed.
        {"count 2 on 41 80 02 43", {0x41, 0x80, 0x02, 0x43}, 2, {0x41, 0x43, 0x43, 0x43}},
        {"count 1 on 80 00 41", {0x80, 0x00, 0x41}, 1, {0x80}},
        {"count 0", {0x41, 0x42}, 0, {}},
        {"an escaped 80", {0x80, 0x00}, 2, {0x80}},
        {"a run of 256", {0x80, 0xFF, 0x07}, 3, repeat(256, 0x07)},
        {"a run token of 80", {0x80, 0x02, 0x80, 0x41}, 4, {0x80, 0x80, 0x80, 0x41}},
        {"a run token of one value after another", {0x80, 0x01, 0x41, 0x80, 0x01, 0x41}, 6, repeat(4, 0x41)},
        {"a count short of the stream stops between tokens", {0x41, 0x42, 0x43, 0x44}, 2, {0x41, 0x42}},
    };
    for (const Case& c : cases) {
        // Small buffers put a refill inside the tokens: with size 1 each byte of 80 02 43 comes
        // from a different read. With 4096 the whole stream is in memory after the first one.
        for (uint32_t bufferSize : {1u, 2u, 3u, 4096u}) {
            // The longest output in the table is 256 bytes, so an area of 1024 does not cut
            // anything and written must equal the full decoded size.
            const Decoded d = decodeFile(c.stream, c.inputCount, 1024, bufferSize);
            EXPECT_EQ(hex(d.bytes), hex(c.output)) << c.what << ", buffer " << bufferSize;
            EXPECT_EQ(d.written, c.output.size()) << c.what << ", buffer " << bufferSize;
        }
    }
}

TEST(Decoder, CountZeroTakesNothing) {
    RecordingCore& core = RecordingCore::instance();
    core.reset();
    // The stream starts with a complete run token, so a decoder that looked at its input before
    // testing the count would have something to write and the untouched area would show it.
    core.addFile("stream", {0x80, 0x05, 0x41});
    const HostString name = hostString("stream");
    const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
    // With a one-byte buffer, taking a single byte would trigger a refill and so appear in the
    // call log.
    Bytes buffer(1);
    ras::ByteSource source{handle, buffer.data(), 1, 0};
    ras::refillByteSource(&source);
    // Sampled after the first refill, so the open and that read are not held against the decoder.
    const size_t callsBefore = core.calls().size();
    Bytes area(8, kGuardByte);
    EXPECT_EQ(ras::decodeByteRuns(&source, 0, area.data(), area.size()), 0u);
    EXPECT_EQ(core.calls().size(), callsBefore);
    EXPECT_EQ(source.position, 0u);
    EXPECT_EQ(area, Bytes(8, kGuardByte));
}

// A token cut off by the end of the file takes its missing bytes as zero,
// however the read buffer was filled before and however large it is.
TEST(Decoder, TokenCutByTheEndOfTheFileDecodesTheSameEveryTime) {
    struct Case {
        const char* what;
        Bytes stream;
        Bytes output;
    };
    // For 80 05 the missing value reads as 00, giving 5 + 1 = 6 zeros. For a lone 80 it is the
    // count that reads as 00, which makes the pair 80 00, an escaped 80.
    const Case cases[] = {
        {"a lone 80", {0x80}, {0x80}},
        {"41 then a lone 80", {0x41, 0x80}, {0x41, 0x80}},
        {"80 05 without its value", {0x80, 0x05}, repeat(6, 0x00)},
        {"41 80 FF without its value", {0x41, 0x80, 0xFF}, Bytes{0x41} + repeat(256, 0x00)},
    };
    for (const Case& c : cases) {
        for (uint32_t bufferSize : {1u, 2u, 3u, 4u, 4096u}) {
            // Leftovers of 00 would give the right answer by luck; the other two would not. After
            // a lone 80, a leftover 80 read as the count would turn the token into a run of 129
            // bytes.
            for (uint8_t garbage : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xA5}}) {
                const Decoded d = decodeFile(c.stream, c.stream.size(), 1024, bufferSize, garbage);
                EXPECT_EQ(hex(d.bytes), hex(c.output))
                    << c.what << ", buffer " << bufferSize << ", garbage " << int{garbage};
            }
        }
    }
}

// Every form the decoder accepts, wherever it stands, decodes like the
// reference, also from streams the encoder would never write.
TEST(Decoder, ArbitraryTokenStreamsMatchTheReference) {
    // The seed is fixed and the standard defines this engine's output, so a failing trial comes
    // back on the next run. The draws are reduced with % because the results of the library's
    // distributions may differ between implementations.
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes stream;
        const int tokens = static_cast<int>(random() % 40);
        for (int t = 0; t < tokens; ++t) {
            // Half the draws give run tokens, a quarter plain bytes below 80 and a quarter escaped
            // 80s.
            switch (random() % 4) {
            case 0: stream.push_back(static_cast<uint8_t>(random() % 0x80)); break;
            case 1: stream.insert(stream.end(), {0x80, 0x00}); break;
            default:
                // The count byte is 1 to 255. A 0 would end the token after two bytes and leave
                // the third to be read as a token of its own. The value may be 80, and the
                // elements of a braced list are evaluated left to right, so the draws keep their
                // order.
                stream.insert(stream.end(), {0x80, static_cast<uint8_t>(1 + random() % 255),
                                             static_cast<uint8_t>(random())});
            }
        }
        const uint32_t bufferSize = 1 + static_cast<uint32_t>(random() % 9);
        const Bytes expected = refcodec::decode(stream, stream.size());
        // The reference runs first because its result sets the size of the output area, which then
        // fits with nothing to spare.
        const Decoded d = decodeAll(stream, expected.size(), bufferSize);
        ASSERT_EQ(hex(d.bytes), hex(expected)) << "stream " << hex(stream) << ", buffer " << bufferSize;
    }
}

// A stream that decodes to more than the area holds fills the area and drops
// the rest, whichever kind of token crosses the end.
TEST(Decoder, NeverWritesPastTheOutputArea) {
    const Bytes streams[] = {
        {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A},  // one plain stretch
        {0x80, 0xFF, 0x07},                                              // one run of 256
        {0x80, 0x00, 0x80, 0x00, 0x80, 0x00},                            // escaped bytes
        {0x41, 0x80, 0x05, 0x42, 0x80, 0x00, 0x43, 0x44, 0x80, 0x02, 0x80, 0x45},
        refcodec::encode(repeat(700, 0x11) + Bytes{1, 2, 3, 0x80, 0x80, 4} + repeat(300, 0x80)),
    };
    for (const Bytes& stream : streams) {
        const Bytes whole = refcodec::decode(stream, stream.size());
        // Growing the area one byte at a time puts its end at each point of the output: before a
        // token, inside a run and between literals. The last stream decodes to 700 + 6 + 300 =
        // 1006 bytes. The two sizes past the full length check that the decoder stops with its
        // input and does not pad the area.
        for (uint64_t size = 0; size <= whole.size() + 2; ++size) {
            for (uint32_t bufferSize : {1u, 3u, 4096u}) {
                const Decoded d = decodeAll(stream, size, bufferSize);
                // The guard is checked before the contents, so an overrun is reported as such.
                ASSERT_TRUE(d.guardIntact) << "area " << size << ", stream " << hex(stream);
                ASSERT_EQ(d.written, std::min<uint64_t>(size, whole.size())) << "area " << size;
                ASSERT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), whole.begin()))
                    << "area " << size << ", stream " << hex(stream);
            }
        }
    }
}

// The buffer is refilled the moment its last byte is taken, not when the
// next byte is wanted: a decode that ends on the buffer's last byte has
// already read the next piece of the file.
TEST(ByteSource, RefillsAsSoonAsTheLastByteIsTaken) {
    // The tokens are 41, 42, 80 02 43, 44, 80 00, 45, 80 FF 46 and 47; adding up their lengths
    // gives the prefixes below. A prefix inside a token would not do, since the decoder would
    // finish that token and take more bytes than the formula for the reads assumes.
    const Bytes stream = {0x41, 0x42, 0x80, 0x02, 0x43, 0x44, 0x80, 0x00, 0x45, 0x80, 0xFF, 0x46, 0x47};
    // Whole-token prefixes of the stream: the decoder takes exactly them.
    for (uint64_t prefix : {1u, 2u, 5u, 6u, 8u, 9u, 12u, 13u}) {
        for (uint32_t bufferSize = 1; bufferSize <= 7; ++bufferSize) {
            const Decoded d = decodeFile(stream, prefix, 4096, bufferSize);
            EXPECT_EQ(hex(d.bytes), hex(refcodec::decode(stream, prefix)));
            const std::vector<CallRecord> reads = RecordingCore::instance().callsOf(Service::Read);
            // With prefix 6 and buffer 3 there are three reads: the one before decoding, one after
            // the third byte and one after the sixth. A source that waited until the next byte was
            // wanted would make two.
            EXPECT_EQ(reads.size(), 1 + prefix / bufferSize) << "prefix " << prefix << ", buffer " << bufferSize;
            for (size_t r = 0; r < reads.size(); ++r) {
                EXPECT_EQ(reads[r].count, bufferSize) << "every refill asks for the whole buffer";
                // The last read starts at the prefix rounded down to a whole number of buffers,
                // which is at most 13, the file's length. No earlier read is short, so the offsets
                // stay multiples of the buffer size.
                EXPECT_EQ(reads[r].offset, static_cast<int64_t>(r * bufferSize)) << "read " << r;
            }
        }
    }
}

// Rows are taken from the same source: pieces that straddle refills come out
// contiguous, skipped bytes are consumed all the same, and the refill rule
// holds for them too.
TEST(ByteSource, TakesAndSkipsAcrossRefills) {
    const Bytes file = [] {
        Bytes b(50);
        // The values run from 1 to 50 without repeating, so a piece taken from the wrong place
        // cannot compare equal by chance, and none of them matches the guard byte.
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 1);
        return b;
    }();
    // The pieces add up to 28 of the file's 50 bytes. The zero-length skip must leave the source
    // where it is, and the final skip of 5 ends at byte 28, which is a buffer edge for sizes 1, 2,
    // 4 and 7.
    const uint64_t pieces[] = {3, 0, 7, 1, 12, 5};  // taken, skipped, taken, ...
    for (uint32_t bufferSize : {1u, 2u, 4u, 7u, 64u}) {
        RecordingCore& core = RecordingCore::instance();
        core.reset();
        core.addFile("rows", file);
        const HostString name = hostString("rows");
        const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
        Bytes buffer(bufferSize);
        ras::ByteSource source{handle, buffer.data(), bufferSize, 0};
        ras::refillByteSource(&source);
        uint64_t at = 0;
        for (size_t p = 0; p < std::size(pieces); ++p) {
            // The extra byte is a guard right behind the piece; it also means the vector is not
            // empty when the piece is.
            Bytes got(pieces[p] + 1, kGuardByte);
            const bool skip = p % 2 == 1;
            // A null destination asks for the bytes to be consumed without being stored.
            ras::takeBytes(&source, skip ? nullptr : got.data(), pieces[p]);
            if (!skip) {
                EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, file.begin() + static_cast<std::ptrdiff_t>(at)))
                    << "piece " << p << ", buffer " << bufferSize;
                EXPECT_EQ(got.back(), kGuardByte) << "piece " << p << ", buffer " << bufferSize;
            }
            // Skipped pieces advance the expected position too; otherwise the next taken piece
            // would be compared with the wrong part of the file.
            at += pieces[p];
        }
        // Buffer 7 gives 1 + 28 / 7 = 5 reads, the last of them caused by the skip that ends on
        // the buffer's edge. Buffer 64 gives 1.
        EXPECT_EQ(core.callsOf(Service::Read).size(), 1 + at / bufferSize) << "buffer " << bufferSize;
        coreClose(handle);
    }
}

TEST(Decoder, EachRunTokenIsOneFill) {
    const Bytes stream = {0x41, 0x80, 0x00, 0x80, 0x05, 0x07, 0x42, 0x43, 0x80, 0xFF, 0x09, 0x80, 0x01, 0x80, 0x44};
    struct Fill {
        uint64_t offset;
        int32_t value;
        uint64_t count;
    };
    // The offsets count decoded bytes: 41 and the escaped 80 fill 0 and 1, the run of six 07s
    // starts at 2, the literals 42 and 43 follow at 8 and 9, and the run of 256 starts at 10. The
    // pair of 80s is at 266 and 44 at 268, which makes 269 bytes.
    const Fill expected[] = {{2, 0x07, 6}, {10, 0x09, 256}, {266, 0x80, 2}};
    for (uint32_t bufferSize : {1u, 2u, 4096u}) {
        RecordingCore& core = RecordingCore::instance();
        core.reset();
        core.addFile("stream", stream);
        const HostString name = hostString("stream");
        const int64_t handle = coreOpen(name.c_str(), CORE_ACCESS_READ_ONLY, CORE_PERMISSION_READABLE);
        Bytes buffer(bufferSize);
        ras::ByteSource source{handle, buffer.data(), bufferSize, 0};
        ras::refillByteSource(&source);
        // Larger than the 269 bytes produced, so no run is cut short and the recorded counts are
        // those of the tokens.
        Bytes area(300);
        ASSERT_EQ(ras::decodeByteRuns(&source, stream.size(), area.data(), area.size()), 269u);
        // The log reaches back to the reset and so covers the refills as well. Literals, escaped
        // bytes and the handling of a short read must all manage without the fill service for this
        // count to hold.
        const std::vector<CallRecord> fills = core.callsOf(Service::Fill);
        ASSERT_EQ(fills.size(), std::size(expected)) << "buffer " << bufferSize;
        for (size_t i = 0; i < fills.size(); ++i) {
            EXPECT_EQ(fills[i].block, area.data() + expected[i].offset) << "fill " << i;
            EXPECT_EQ(fills[i].value, expected[i].value) << "fill " << i;
            EXPECT_EQ(fills[i].count, expected[i].count) << "fill " << i;
        }
        EXPECT_TRUE(core.callsOf(Service::Alloc).empty());
    }
}

// ---- Both ways ------------------------------------------------------------

// Inputs of one kind, by length; the seed varies the content between lengths.
using Generator = Bytes (*)(size_t length, std::mt19937& random);

// Takes the low byte of each draw. Repeats and escapes are rare here, so most of the output is
// plain stretches.
Bytes uniformBytes(size_t length, std::mt19937& random) {
    Bytes out(length);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// Two byte values, the escape among them at a chosen density.
template <int EscapePercent>
Bytes escapeDense(size_t length, std::mt19937& random) {
    Bytes out(length);
    for (auto& b : out) {
        // The draw is 0 to 99, so 0 percent yields no escape and 100 percent turns the whole input
        // into one run of them. The other bytes are 40 or 41, close enough in number that pairs
        // and longer runs of them come up often.
        b = static_cast<int>(random() % 100) < EscapePercent ? uint8_t{0x80} : static_cast<uint8_t>(0x40 + random() % 2);
    }
    return out;
}

// Runs of the lengths where the token rules change, of values that matter.
Bytes runsOfEdgeLengths(size_t length, std::mt19937& random) {
    // These lengths lie on both sides of each change of rule: single, pair and run at 1 to 3, a
    // full token at 256, and two full tokens at 512. Among the values, 7F and 81 are the
    // neighbours of the escape.
    static const size_t lengths[] = {1, 2, 3, 4, 255, 256, 257, 258, 511, 512, 513};
    static const uint8_t values[] = {0x00, 0x80, 0x7F, 0x81, 0xFF, 0x41};
    Bytes out;
    while (out.size() < length) {
        // About a third of the runs get a free length from 1 to 600; the others come from the
        // table.
        const size_t run = random() % 3 == 0 ? 1 + random() % 600 : lengths[random() % std::size(lengths)];
        const uint8_t value = values[random() % std::size(values)];
        // The last run is cut so that the result has the requested length. Neighbouring runs can
        // draw the same value and then merge into a longer one.
        out.insert(out.end(), std::min(run, length - out.size()), value);
    }
    return out;
}

// Rows of a small image: a gradient with repeated and padded stretches.
Bytes imageLike(size_t length, std::mt19937& random) {
    Bytes out(length);
    const size_t stride = 2 + random() % 40;
    for (size_t i = 0; i < length; ++i) {
        const size_t x = i % stride;
        // The last column is zero padding; before it, three columns share a value and the next
        // three are 9 higher. Row 0 with stride 8 is 0 0 0 9 9 9 18 0, and row 1 starts 1 1 1. The
        // largest value is 13 * 9 + 3 = 120, so this kind contains no escape.
        out[i] = x + 1 == stride ? 0 : static_cast<uint8_t>((x / 3) * 9 + (i / stride) % 4);
    }
    return out;
}

void expectRoundTrip(const Bytes& input, uint32_t bufferSize, const char* kind) {
    // Clears the log so that the check after encoding sees the encoder's calls alone. That check
    // has to come before decodeAll, which resets the core again and makes calls of its own.
    RecordingCore::instance().reset();
    const Bytes encoded = encode(input);
    // The encoder works in the caller's area alone: no core service at all.
    ASSERT_TRUE(RecordingCore::instance().calls().empty()) << kind << ", length " << input.size();
    ASSERT_EQ(hex(encoded), hex(refcodec::encode(input))) << kind << ", length " << input.size();
    // The area has exactly the input's size, so a decoder that produced one byte too many would
    // have to drop it or hit the guard.
    const Decoded d = decodeAll(encoded, input.size(), bufferSize);
    ASSERT_TRUE(d.guardIntact) << kind << ", length " << input.size();
    ASSERT_EQ(d.written, input.size()) << kind << ", length " << input.size();
    // The vectors are compared directly, over their full length, and a mismatch prints the kind
    // and sizes instead of the contents.
    ASSERT_TRUE(d.bytes == input) << kind << ", length " << input.size() << ", buffer " << bufferSize;
}

TEST(RoundTrip, EveryLengthUpTo2000OfEveryKind) {
    struct Kind {
        const char* name;
        Generator make;
    };
    const Kind kinds[] = {
        {"uniform", uniformBytes},
        {"no escapes", escapeDense<0>},
        {"escapes 10%", escapeDense<10>},
        {"escapes 50%", escapeDense<50>},
        {"escapes only", escapeDense<100>},
        {"runs", runsOfEdgeLengths},
        {"image rows", imageLike},
    };
    // The turn counter is not restarted between kinds. Since 2001 lengths leave a remainder of 6
    // when divided by the 7 sizes, each kind starts one place further back in the list, and over
    // the seven kinds a given length meets every buffer size. Adding a kind, a size or a length
    // changes that pairing.
    const uint32_t bufferSizes[] = {4096, 1, 2, 3, 5, 64, 255};
    std::mt19937 random(2026);
    size_t turn = 0;
    for (const Kind& kind : kinds) {
        for (size_t length = 0; length <= 2000; ++length) {
            expectRoundTrip(kind.make(length, random), bufferSizes[turn++ % std::size(bufferSizes)], kind.name);
            // A failed ASSERT returns from expectRoundTrip alone. Without this check the loops
            // would go on and repeat the failure for thousands of inputs.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(RoundTrip, LongInputs) {
    std::mt19937 random(99);
    expectRoundTrip(uniformBytes(1 << 20, random), 65536, "uniform");
    expectRoundTrip(runsOfEdgeLengths(1 << 20, random), 65536, "runs");
    // 2^20 escapes make 4096 tokens of three bytes, 12288 in all, or exactly three buffers of
    // 4096. Tokens straddle the buffer edges, and the last byte of the stream is also the last of
    // a buffer, so one more read follows at the end of the file.
    expectRoundTrip(repeat(1 << 20, 0x80), 4096, "one run of escapes");
    // One byte more than 4096 full tokens: the encoding is 12288 bytes plus a single 00. As 4095
    // is a multiple of 3, the refills here fall between tokens, unlike in the case above.
    expectRoundTrip(repeat((1 << 20) + 1, 0x00), 4095, "one run of zeros");
    expectRoundTrip(escapeDense<30>(300001, random), 7, "escapes 30%");
}

// ---- Scanning kernels ------------------------------------------------------

// A buffer that ends exactly where the data ends, so a kernel that reads past
// the end is caught by the address sanitizer; shift sets the misalignment.
struct Placed {
    Bytes storage;
    size_t shift;
    // Computed on each call instead of stored, so the pointer stays right when a Placed is copied
    // or moved along with its storage.
    const uint8_t* data() const { return storage.data() + shift; }
    size_t length() const { return storage.size() - shift; }
};

Placed place(const Bytes& data, size_t shift) {
    // The filler in front moves the data away from the start of the allocation; data() and
    // length() leave it out, so the kernels are not given it.
    Placed p{Bytes(shift, 0x33), shift};
    p.storage.insert(p.storage.end(), data.begin(), data.end());
    return p;
}

// Literal bytes with no pair and no escape: each differs from its neighbours.
Bytes plainLiterals(size_t length, std::mt19937& random) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) {
        uint8_t b;
        // Comparing with the previous byte is enough, because the next byte is in turn compared
        // with this one. Bytes two apart may still be equal, which matters to the pair test below.
        do {
            b = static_cast<uint8_t>(random());
        } while (b == 0x80 || (i > 0 && b == out[i - 1]));
        out[i] = b;
    }
    return out;
}

void expectKernelsAgree(const Placed& p, const std::string& what) {
    // The reference value is the expectation for both kernels, so the portable one is tested even
    // where the fast one is in normal use. The length must be at least 1.
    const size_t run = refcodec::runLength(p.data(), p.length());
    ASSERT_EQ(ras::runLength(p.data(), p.length()), run) << what;
    ASSERT_EQ(ras::runLengthPortable(p.data(), p.length()), run) << what;
}

// Most of these lie at or next to a multiple of 8, 16, 32 or 64, where a kernel that works in
// blocks would pass from whole blocks to the remaining bytes.
const size_t kKernelLengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 80, 81, 127, 128, 129, 200};

TEST(Kernels, RunLengthStopsAtAMismatchAtEveryOffset) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0x7F}, uint8_t{0xFF}}) {
        for (size_t length : kKernelLengths) {
            const Bytes base(length, value);
            for (size_t shift : {0u, 3u}) {
                const Placed whole = place(base, shift);
                ASSERT_EQ(ras::runLength(whole.data(), whole.length()), length);
                expectKernelsAgree(whole, "one run, length " + std::to_string(length));
                // Starts at 1 because byte 0 defines the run and cannot be a mismatch. Offsets up
                // to 80 reach beyond a first block of 64 bytes.
                for (size_t k = 1; k <= 80 && k < length; ++k) {
                    // A neighbour value and one that differs only in the high bit.
                    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                        Bytes mismatch = base;
                        mismatch[k] = static_cast<uint8_t>(value ^ flip);
                        const Placed m = place(mismatch, shift);
                        ASSERT_EQ(ras::runLength(m.data(), m.length()), k) << "mismatch at " << k;
                        expectKernelsAgree(m, "mismatch at " + std::to_string(k) + ", length " +
                                                  std::to_string(length));
                    }
                }
            }
        }
    }
}

// Every start position of data with pairs, escapes and runs mixed in.
TEST(Kernels, AgreeOnRandomDataFromEveryStart) {
    std::mt19937 random(11);
    const Generator kinds[] = {uniformBytes, escapeDense<5>, escapeDense<40>, runsOfEdgeLengths, imageLike};
    for (Generator make : kinds) {
        for (int trial = 0; trial < 20; ++trial) {
            // At least one byte long, as runLength requires; the loop below likewise stops before
            // the empty tail.
            const Bytes data = make(1 + random() % 300, random);
            for (size_t start = 0; start < data.size(); ++start) {
                // Each tail is copied into storage of its own, so its end is the end of the vector
                // for each start, while start % 5 varies the misalignment independently of the
                // content.
                const Placed p = place(Bytes(data.begin() + static_cast<std::ptrdiff_t>(start), data.end()), start % 5);
                expectKernelsAgree(p, "start " + std::to_string(start));
            }
        }
    }
}

// The copying kernels: the same count and the same copied bytes from the
// fast kernel, its portable twin and a byte-at-a-time definition, and no
// write at or past the room they are given.

using CopyKernel = size_t (*)(const uint8_t* data, size_t length, uint8_t* out, size_t outRoom);

// Runs one copying kernel into an area of outRoom bytes followed by a guard;
// the copied bytes must be the input's first min(count, outRoom).
void expectCopy(CopyKernel kernel, const char* name, const Placed& p, size_t outRoom, size_t expected,
                const std::string& what) {
    Bytes area(outRoom + kGuard, kGuardByte);
    const size_t count = kernel(p.data(), p.length(), area.data(), outRoom);
    // The count is the length of the stretch found, not the number of bytes stored. With a stretch
    // of 20 and room for 7 the kernel must return 20 and write the first 7.
    ASSERT_EQ(count, expected) << name << ", " << what << ", room " << outRoom;
    const size_t copied = std::min(count, outRoom);
    ASSERT_TRUE(std::equal(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(copied), p.data()))
        << name << ", " << what << ", room " << outRoom;
    // Starts at the room's end, not at the count: a kernel may leave scratch bytes between the
    // two, but nothing beyond the room.
    for (size_t i = outRoom; i < area.size(); ++i) {
        ASSERT_EQ(area[i], kGuardByte) << name << " wrote past its room at " << i << ", " << what;
    }
}

void expectLiteralStretchKernels(const Placed& p, const std::string& what) {
    const size_t expected = refcodec::literalStretch(p.data(), p.length());
    // The encoder always leaves room for the whole input.
    for (size_t room : {p.length(), p.length() + 1, p.length() + 17}) {
        expectCopy(ras::encodeLiteralStretch, "encodeLiteralStretch", p, room, expected, what);
        expectCopy(ras::encodeLiteralStretchPortable, "encodeLiteralStretchPortable", p, room, expected, what);
    }
}

void expectUpToEscapeKernels(const Placed& p, const std::string& what) {
    // With room 0 the area is all guard, so a single stored byte is caught. Half the expected
    // count ends the room inside the stretch, and expected + 1 leaves space for the escape itself,
    // which must still not be counted.
    const size_t expected = refcodec::upToEscape(p.data(), p.length());
    // The decoder's room may end anywhere: before, at or after the escape.
    for (size_t room : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{17},
                        expected / 2, expected, expected + 1, p.length(), p.length() + 17}) {
        expectCopy(ras::decodeUpToEscape, "decodeUpToEscape", p, room, expected, what);
        expectCopy(ras::decodeUpToEscapePortable, "decodeUpToEscapePortable", p, room, expected, what);
    }
}

TEST(Kernels, LiteralStretchStopsAtAnEscapeOrATripleButNotAPair) {
    std::mt19937 random(17);
    for (size_t length : kKernelLengths) {
        // The base has nothing that stops a stretch, so its expected count is the whole length,
        // and each variant below plants a single feature at k.
        const Bytes base = plainLiterals(length, random);
        for (size_t shift : {0u, 5u}) {
            expectLiteralStretchKernels(place(base, shift), "no stop, length " + std::to_string(length));
            // Offset 0 is included, unlike in the run test: an escape or a triple at the very
            // start must give a count of 0.
            for (size_t k = 0; k <= 80 && k < length; ++k) {
                const std::string at = " at " + std::to_string(k) + ", length " + std::to_string(length);
                Bytes escape = base;
                escape[k] = 0x80;
                expectLiteralStretchKernels(place(escape, shift), "escape" + at);
                if (k + 1 < length) {
                    Bytes pair = base;
                    pair[k + 1] = pair[k];
                    // Byte k + 2 may happen to equal byte k, and the copied value would then form
                    // a triple. Flipping the low bit breaks it. If that turns 81 into 80, the
                    // stretch stops at k + 2, which still satisfies the check below.
                    if (k + 2 < length && pair[k + 2] == pair[k]) pair[k + 2] ^= 1;
                    const Placed q = place(pair, shift);
                    // The output goes to a temporary vector that lives until the call has
                    // returned; only the count matters here. It must exceed k + 1, meaning that
                    // both bytes of the pair were passed.
                    ASSERT_GT(ras::encodeLiteralStretch(q.data(), q.length(), Bytes(q.length()).data(), q.length()), k + 1)
                        << "a pair stopped the span" << at;
                    expectLiteralStretchKernels(q, "pair" + at);
                }
                if (k + 2 < length) {
                    Bytes triple = base;
                    // Byte k differs from the one before it, so the triple starts exactly at k and
                    // the expected count is k.
                    triple[k + 1] = triple[k];
                    triple[k + 2] = triple[k];
                    expectLiteralStretchKernels(place(triple, shift), "triple" + at);
                }
            }
        }
    }
}

TEST(Kernels, UpToEscapeStopsAtAnEscapeWhateverTheRoom) {
    std::mt19937 random(19);
    for (size_t length : kKernelLengths) {
        Bytes base(length);
        for (auto& b : base) {
            // Only the escape is redrawn. Pairs and runs may stay, since this kernel does not look
            // at repeats.
            do {
                b = static_cast<uint8_t>(random());
            } while (b == 0x80);
        }
        for (size_t shift : {0u, 3u}) {
            expectUpToEscapeKernels(place(base, shift), "no escape, length " + std::to_string(length));
            for (size_t k = 0; k <= 80 && k < length; ++k) {
                Bytes escape = base;
                escape[k] = 0x80;
                expectUpToEscapeKernels(place(escape, shift), "escape at " + std::to_string(k) + ", length " +
                                                             std::to_string(length));
            }
        }
    }
}

TEST(Kernels, CopyingKernelsAgreeOnRandomDataFromEveryStart) {
    std::mt19937 random(23);
    const Generator kinds[] = {uniformBytes, escapeDense<5>, escapeDense<40>, runsOfEdgeLengths, imageLike};
    for (Generator make : kinds) {
        for (int trial = 0; trial < 10; ++trial) {
            // Lengths from 0 to 199, and the start below runs up to the size itself, so the
            // copying kernels also get empty input, which must give a count of 0 and no write.
            const Bytes data = make(random() % 200, random);
            for (size_t start = 0; start <= data.size(); ++start) {
                const Placed p = place(Bytes(data.begin() + static_cast<std::ptrdiff_t>(start), data.end()), start % 3);
                const std::string what = "start " + std::to_string(start);
                expectLiteralStretchKernels(p, what);
                expectUpToEscapeKernels(p, what);
                // Fatal failures in the helpers return only from the helpers, so the test has to
                // stop itself at the first bad tail.
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
