// The words a person reads for a filter's result code, by the step that
// returned it.  The codes and their general messages come from the one list
// in ras_results.h.
#ifndef RASHOST_RESULT_MESSAGES_H
#define RASHOST_RESULT_MESSAGES_H

#include <cstdint>
#include <string>

namespace rashost {

enum class HostStep { Probe, Load, Save };

// "ERR_READ", or "result N" for a code the list does not hold.
std::string resultName(int32_t code);
// The list's message, or "unexpected result N".
std::string resultMessage(int32_t code);
// What went wrong in words, for a failure of the given step.
std::string describeResult(HostStep step, int32_t code);

}  // namespace rashost

#endif  // RASHOST_RESULT_MESSAGES_H
