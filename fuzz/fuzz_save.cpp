// libFuzzer entry for the save target; the checks live in target_save.cpp.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSave(data, size);
    return 0;
}
