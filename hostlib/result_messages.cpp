#include "result_messages.h"

#include "ras_contract.h"

namespace rashost {

std::string resultName(int32_t code) {
#define RASHOST_NAME_CASE(name, value, message) \
    case value: return #name;
    switch (code) {
        RAS_RESULT_LIST(RASHOST_NAME_CASE)
    default: return "result " + std::to_string(code);
    }
#undef RASHOST_NAME_CASE
}

std::string resultMessage(int32_t code) {
#define RASHOST_MESSAGE_CASE(name, value, message) \
    case value: return message;
    switch (code) {
        RAS_RESULT_LIST(RASHOST_MESSAGE_CASE)
    default: return "unexpected result " + std::to_string(code);
    }
#undef RASHOST_MESSAGE_CASE
}

std::string describeResult(HostStep step, int32_t code) {
    // The same code means different things at different steps: a read error
    // while probing is a file too short for a header, a format error is a
    // foreign file.
    switch (step) {
    case HostStep::Probe:
        if (code == ERR_READ) return "file is truncated (shorter than a raster header)";
        if (code == ERR_FORMAT) return "not a Sun raster file";
        break;
    case HostStep::Load:
        if (code == ERR_READ) return "file is truncated (header or colour map cut short)";
        if (code == ERR_FORMAT) return "no row layout for this depth";
        if (code == ERR_OPEN) return "cannot open file";
        break;
    case HostStep::Save:
        if (code == ERR_CREATE) return "cannot create file";
        if (code == ERR_WRITE) return "write failed (disk full?)";
        if (code == ERR_FORMAT) return "image too large for a Sun raster file";
        break;
    }
    return resultMessage(code) + " (" + resultName(code) + ")";
}

}  // namespace rashost
