// The library's entry notification does nothing and reports success for every
// reason the loader gives it: a FALSE on process attach would make
// LoadLibrary fail, and the host could not use the filter at all.
#include <gtest/gtest.h>

extern "C" int __stdcall DllMain(void* instance, unsigned long reason, void* reserved);

namespace {

struct Notification {
    const char* name;
    unsigned long reason;
};

constexpr Notification kNotifications[] = {
    {"process detach", 0},
    {"process attach", 1},
    {"thread attach", 2},
    {"thread detach", 3},
};

TEST(DllMain, ReturnsTrueForEveryReason) {
    int marker = 0;
    for (const Notification& notification : kNotifications) {
        SCOPED_TRACE(notification.name);
        EXPECT_EQ(DllMain(nullptr, notification.reason, nullptr), 1);
        // The reserved argument is non-null for process notifications made at
        // process start and exit; it changes nothing.
        EXPECT_EQ(DllMain(&marker, notification.reason, &marker), 1);
    }
}

}  // namespace
