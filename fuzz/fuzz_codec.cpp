// libFuzzer entry for the codec target; the checks live in target_codec.cpp.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzCodec(data, size);
    return 0;
}
