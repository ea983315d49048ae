// The words for result codes: every code of the list has a name and a
// message no other code has, and the codes that mean different things at
// different steps are told apart.
#include <gtest/gtest.h>

#include <set>

#include "ras_contract.h"
#include "result_messages.h"

namespace {

using rashost::HostStep;

// The words come from the one list, so holding them against it proves
// nothing; what the list cannot promise by itself is that a reader can tell
// every code from every other.
TEST(ResultMessages, EveryListedCodeHasANameAndAMessageOfItsOwn) {
    std::set<std::string> names;
    std::set<std::string> messages;
    size_t listed = 0;
#define COLLECT_ENTRY(name, value, message)                \
    ++listed;                                              \
    names.insert(rashost::resultName(value));              \
    messages.insert(rashost::resultMessage(value));
    RAS_RESULT_LIST(COLLECT_ENTRY)
#undef COLLECT_ENTRY
    EXPECT_EQ(names.size(), listed) << "two codes share a name";
    EXPECT_EQ(messages.size(), listed) << "two codes share a message";
    EXPECT_EQ(names.count(""), 0u);
    EXPECT_EQ(messages.count(""), 0u);
    // A code the list does not hold is named by its number.
    EXPECT_EQ(rashost::resultName(2), "result 2");
}

TEST(ResultMessages, StepDecidesTheWords) {
    EXPECT_EQ(rashost::describeResult(HostStep::Probe, ERR_FORMAT), "not a Sun raster file");
    EXPECT_NE(rashost::describeResult(HostStep::Probe, ERR_READ).find("file is truncated"), std::string::npos);
    EXPECT_NE(rashost::describeResult(HostStep::Load, ERR_READ).find("file is truncated"), std::string::npos);
    EXPECT_NE(rashost::describeResult(HostStep::Save, ERR_WRITE).find("write failed"), std::string::npos);
    // A code with no words of its own at a step falls back to the list, with its name.
    EXPECT_EQ(rashost::describeResult(HostStep::Load, ERR_NO_MEMORY), "out of memory (ERR_NO_MEMORY)");
    EXPECT_EQ(rashost::describeResult(HostStep::Save, 7), "unexpected result 7 (result 7)");
}

}  // namespace
