// A test on the recording core: it starts from a clean core and ends by
// checking that the filter gave back everything it took, on every path.
#ifndef TESTS_CLEAN_CORE_TEST_H
#define TESTS_CLEAN_CORE_TEST_H

#include <gtest/gtest.h>

#include "raster_fixture.h"
#include "recording_core.h"

class CleanCoreTest : public ::testing::Test {
protected:
    testcore::RecordingCore& core = testcore::RecordingCore::instance();
    void SetUp() override { core.reset(); }
    void TearDown() override {
        EXPECT_EQ(core.liveBlocks(), 0u);
        EXPECT_EQ(core.openHandles(), 0u);
        EXPECT_EQ(core.badReleases(), 0);
        EXPECT_LE(core.largestPalette(), 256);
        EXPECT_TRUE(rasfixture::allocationsNameTheirSource(core.calls()));
    }
};

#endif  // TESTS_CLEAN_CORE_TEST_H
