/*
 * Encoding measures one maximal run at a time and picks its token form from the run's length and
 * whether it ends the data. Decoding pulls bytes through a reader that counts them and pushes
 * values through a writer that stops at the limit. The scanning functions stand apart from both
 * and share only the escape value.
 */
#include "reference_codec.h"

namespace refcodec {

namespace {

constexpr uint8_t kEscape = 0x80;

void single(std::vector<uint8_t>& out, uint8_t value) {
    out.push_back(value);
    if (value == kEscape) out.push_back(0x00);
}

void runToken(std::vector<uint8_t>& out, uint8_t value, size_t count) {
    out.insert(out.end(), {kEscape, static_cast<uint8_t>(count - 1), value});
}

}  // namespace

std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t value = in[i];
        size_t count = 1;
        while (i + count < in.size() && in[i + count] == value) ++count;
        const bool endsData = i + count == in.size();
        if (count == 1) {
            single(out, value);
        } else if (count == 2 && !endsData) {
            if (value == kEscape) {
                runToken(out, value, 2);
            } else {
                out.insert(out.end(), {value, value});
            }
        } else {
            // Subtracting one first leaves 1 to 256 bytes for the rest: 512 gives one whole token
            // and a rest of 256, 513 gives two and a rest of 1.
            const size_t whole = (count - 1) / 256;
            for (size_t t = 0; t < whole; ++t) runToken(out, value, 256);
            const size_t rest = count - 256 * whole;
            if (rest >= 2) {
                runToken(out, value, rest);
            } else {
                single(out, value);
            }
        }
        i += count;
    }
    return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint64_t inputCount, uint64_t limit) {
    std::vector<uint8_t> out;
    uint64_t taken = 0;
    auto take = [&]() -> uint8_t {
        // Reads past the end count as taken too, so 80 05 with inputCount 2 yields six zeros.
        const uint8_t b = taken < stream.size() ? stream[taken] : uint8_t{0};
        ++taken;
        return b;
    };
    auto put = [&](uint8_t value, uint64_t count) {
        // Values beyond the limit are dropped while their tokens are still consumed.
        for (uint64_t i = 0; i < count && out.size() < limit; ++i) out.push_back(value);
    };
    while (taken < inputCount) {
        const uint8_t first = take();
        if (first != kEscape) {
            put(first, 1);
            continue;
        }
        const uint8_t count = take();
        if (count == 0) {
            put(kEscape, 1);
            continue;
        }
        put(take(), uint64_t{count} + 1);
    }
    return out;
}

size_t runLength(const uint8_t* data, size_t length) {
    size_t i = 1;
    while (i < length && data[i] == data[0]) ++i;
    return i;
}

size_t literalStretch(const uint8_t* data, size_t length) {
    size_t i = 0;
    // A pair passes even at the end of the data: 41 41 42 42 gives 4, though encode writes the
    // last two as a token.
    while (i < length && data[i] != kEscape &&
           !(i + 2 < length && data[i] == data[i + 1] && data[i] == data[i + 2])) {
        ++i;
    }
    return i;
}

size_t upToEscape(const uint8_t* data, size_t length) {
    size_t i = 0;
    while (i < length && data[i] != kEscape) ++i;
    return i;
}

}  // namespace refcodec
