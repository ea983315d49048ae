// libFuzzer entry for the load target; the checks live in target_load.cpp.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzLoad(data, size);
    return 0;
}
