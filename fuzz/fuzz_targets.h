// The fuzz targets, one per entry point and one for the codec.  Each runs one
// input and aborts when the filter breaks a promise; the libFuzzer mains and
// the regression replay of the ordinary test suite both call them.
#ifndef FUZZ_TARGETS_H
#define FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

// File bytes, then eight option bytes (see target_load.cpp).
void fuzzLoad(const uint8_t* data, size_t size);
// Twenty option bytes, then pixel and palette bytes (see target_save.cpp).
void fuzzSave(const uint8_t* data, size_t size);
// Four option bytes, then a byte-run stream (see target_codec.cpp).
void fuzzCodec(const uint8_t* data, size_t size);

#endif  // FUZZ_TARGETS_H
