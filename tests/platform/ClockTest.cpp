/*
 * Checks the platform test clock. ClockAdvance moves the tick count and UTC together. The 32-bit
 * tick wraps without stepping back. SetUtcNowMs moves only UTC. ClockReset restores the host's UTC
 * while the tick count goes on from where it was. ClockSetSpeed shortens real sleeps. The fixture
 * resets the clock after each test, so moved or sped-up time never carries into the next test.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClockReset(); }
};

TEST_F(ClockTest, AdvanceMovesTickAndUtcTogether) {
  const uint32_t tick = platform::TickCount();
  const int64_t utc = platform::UtcNowMs();
  platform::ClockAdvance(5000);
  EXPECT_GE(platform::TickCount() - tick, 5000u);
  EXPECT_GE(platform::UtcNowMs() - utc, 5000);
}

TEST_F(ClockTest, TickWrapsAt32Bits) {
  const uint32_t tick = platform::TickCount();
  // This moves the tick to 10 ms short of 2^32, so the 20 ms step after it must wrap past zero.
  platform::ClockAdvance(int64_t{0x100000000} - tick - 10);
  const uint32_t before = platform::TickCount();
  platform::ClockAdvance(20);
  const uint32_t after = platform::TickCount();
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, 0x100u);
  EXPECT_GE(after - before, 20u);
}

TEST_F(ClockTest, SettingUtcMovesOnlyTheServiceClock) {
  platform::SetUtcNowMs(int64_t{1'000'000'000'000});
  EXPECT_NEAR(static_cast<double>(platform::UtcNowMs()), 1.0e12, 1000.0);
}

// However far a test moved the time line, the reset gives the host's UTC
// back, and the tick count goes on from where it was.
TEST_F(ClockTest, ResetGivesBackTheHostsUtc) {
  platform::ClockSetSpeed(1000.0);
  platform::ClockAdvance(int64_t{86'400'000});
  const uint32_t tick = platform::TickCount();
  platform::ClockReset();
  const int64_t host =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(platform::UtcNowMs()), static_cast<double>(host), 1000.0);
  EXPECT_LT(platform::TickCount() - tick, 1000u);  // unsigned: a step back would be huge
}

TEST_F(ClockTest, SpeedShortensRealWaits) {
  platform::ClockSetSpeed(1000.0);
  const auto start = std::chrono::steady_clock::now();
  const int64_t before = platform::MonotonicMs();
  // At speed 1000, 20 s of clock time passes in about 20 ms of real time, well under the 2 s
  // bound.
  platform::SleepMs(20000);
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_LT(real, std::chrono::seconds(2));
  EXPECT_GE(platform::MonotonicMs() - before, 20000);
}

}  // namespace
