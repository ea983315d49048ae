// The words for result codes: every code of the list has its own name and
// message, and the codes that mean different things at different steps are
// told apart.
#include <gtest/gtest.h>

#include <set>

#include "ras_host.h"
#include "result_messages.h"

namespace {

using refhost::HostStep;

TEST(ResultMessages, EveryListedCodeHasItsNameAndMessage) {
    std::set<std::string> names;
#define CHECK_ENTRY(name, value, message)                   \
    EXPECT_EQ(refhost::resultName(value), #name);           \
    EXPECT_EQ(refhost::resultMessage(value), message);      \
    names.insert(refhost::resultName(value));
    RAS_RESULT_LIST(CHECK_ENTRY)
#undef CHECK_ENTRY
    EXPECT_EQ(refhost::resultName(2), "result 2");
}

TEST(ResultMessages, StepDecidesTheWords) {
    EXPECT_EQ(refhost::describeResult(HostStep::Probe, ERR_FORMAT), "not a Sun raster file");
    EXPECT_NE(refhost::describeResult(HostStep::Probe, ERR_READ).find("file is truncated"), std::string::npos);
    EXPECT_NE(refhost::describeResult(HostStep::Load, ERR_READ).find("file is truncated"), std::string::npos);
    EXPECT_NE(refhost::describeResult(HostStep::Save, ERR_WRITE).find("write failed"), std::string::npos);
    // A code with no words of its own at a step falls back to the list, with its name.
    EXPECT_EQ(refhost::describeResult(HostStep::Load, ERR_NO_MEMORY), "out of memory (ERR_NO_MEMORY)");
    EXPECT_EQ(refhost::describeResult(HostStep::Save, 7), "unexpected result 7 (result 7)");
}

}  // namespace
