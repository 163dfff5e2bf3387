// The test harness itself (main.cpp): two tests that fail on purpose while they capture the error
// stream, and one after them that must still run and capture. Run by its own CTest case, which
// passes when the run shows exactly that; never part of a suite.
#include "client_fixture.h"

#include <cstdio>

using HarnessFixture = test_support::ClientFixture;

TEST_F(HarnessFixture, FailsOnPurposeWhileTheFixtureCaptures) {
    capture_stderr();
    std::fputs("held by the fixture's capture\n", stderr);
    FAIL() << "on purpose";
}

TEST(Harness, FailsOnPurposeWhileTheTestCaptures) {
    testing::internal::CaptureStderr();
    FAIL() << "on purpose";
}

TEST(Harness, TheNextTestStillRunsAndCapturesWhatItWrites) {
    testing::internal::CaptureStderr();
    std::fputs("its own", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "its own");
}
