// The byte-run codec written again from its token rules, one byte at a time
// and with nothing taken from the filter: the oracle its tests and its fuzzer
// hold the fast codec to.
#ifndef TESTS_REFERENCE_CODEC_H
#define TESTS_REFERENCE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace refcodec {

// The encoding of in: runs of three or more (and a pair that ends the data)
// as tokens 0x80 (count - 1) value of at most 256 bytes, an escape alone as
// 0x80 0x00, a pair of escapes as a token, other pairs and singles as they
// are.
std::vector<uint8_t> encode(const std::vector<uint8_t>& in);

// The bytes the tokens of stream decode to, taken until inputCount bytes have
// been taken (tested between whole tokens; bytes past the stream read as
// zero, as they do from the filter's read buffer at the end of a file), of
// which the first `limit` are kept.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint64_t inputCount,
                            uint64_t limit = UINT64_MAX);

// What the scanning kernels find from the start of data (length >= 1 for the
// run length): how many bytes equal the first; how many the encoder writes as
// they are (none is the escape or the first of three equal bytes); how many
// come before the first escape.
size_t runLength(const uint8_t* data, size_t length);
size_t literalStretch(const uint8_t* data, size_t length);
size_t upToEscape(const uint8_t* data, size_t length);

}  // namespace refcodec

#endif  // TESTS_REFERENCE_CODEC_H
