/*
 * Checks the replaceable local clock: a fixed time, a failing clock and the return to real time.
 */
#include <gtest/gtest.h>

#include "clock/clock.h"
#include "clock/testing.h"

namespace {

namespace clk = zyn::iface::clock;

class ClockTest : public ::testing::Test {
protected:
    // The clock choice outlives a single test, so each one must hand the real clock back.
    void TearDown() override { clk::testing::useRealClock(); }
};

TEST_F(ClockTest, FixedTimeIsAnsweredAsGiven) {
    clk::testing::fix(2026, 12, 19, 13, 45, 7);
    const auto now = clk::localNow();
    ASSERT_TRUE(now);
    // The fields follow std::tm: years count from 1900 and months from 0, so 2026 reads 126 and
    // December 11.
    EXPECT_EQ(now->tm_year, 126);
    EXPECT_EQ(now->tm_mon, 11);
    EXPECT_EQ(now->tm_mday, 19);
    EXPECT_EQ(now->tm_hour, 13);
    EXPECT_EQ(now->tm_min, 45);
    EXPECT_EQ(now->tm_sec, 7);
}

TEST_F(ClockTest, FailingClockAnswersEmptyAndTheRealOneComesBack) {
    clk::testing::fail();
    EXPECT_FALSE(clk::localNow());
    clk::testing::useRealClock();
    const auto now = clk::localNow();
    ASSERT_TRUE(now);
    EXPECT_GE(now->tm_year, 120);
}

}  // namespace
