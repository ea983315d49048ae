// A failure of the host library: its stable code (the list in rashost.h, the
// words `rasconv check` uses) beside the cause in words.  The words never name
// the file, nor any front end's options: the front end names the file once
// and words its own hint from the code.
#ifndef RASHOST_FAILURE_H
#define RASHOST_FAILURE_H

#include <cstdint>
#include <string>

#include "rashost.h"

namespace rashost {

enum class FailureCode : int32_t {
#define RASHOST_FAILURE_MEMBER(c, cpp, value, word) cpp = value,
    RAS_FAILURE_LIST(RASHOST_FAILURE_MEMBER)
#undef RASHOST_FAILURE_MEMBER
};

// "truncated-rows"; "unknown" for a value not in the list.
const char* failureWord(FailureCode code);

struct Failure {
    FailureCode code = FailureCode::None;
    std::string words;
    int systemError = 0;  // errno behind cannot-open, read-failed and cannot-write
};

// Sets *failure and returns false, for `return fail(...)`.
inline bool fail(Failure* failure, FailureCode code, std::string words, int systemError = 0) {
    failure->code = code;
    failure->words = std::move(words);
    failure->systemError = systemError;
    return false;
}

// The words alone, for the callers that take a string.
inline bool failWords(std::string* error, const Failure& failure) {
    *error = failure.words;
    return false;
}

}  // namespace rashost

#endif  // RASHOST_FAILURE_H
