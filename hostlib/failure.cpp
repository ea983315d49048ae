#include "failure.h"

namespace rashost {

const char* failureWord(FailureCode code) {
    switch (code) {
#define RASHOST_FAILURE_WORD(c, cpp, value, word) \
    case FailureCode::cpp: return word;
        RAS_FAILURE_LIST(RASHOST_FAILURE_WORD)
#undef RASHOST_FAILURE_WORD
    }
    return "unknown";
}

}  // namespace rashost
