/*
 * Tests Semaphore: its count stays between zero and its maximum, and a Release that would pass the
 * maximum is refused whole while still reporting the previous count. Timed waits run on the
 * service clock, which ClockSetSpeed can speed up. Semaphores of one name share one count while
 * any of them exists, and Release wakes a waiter on another thread. TearDown resets the clock so
 * that a changed speed does not reach later tests.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace {

using platform::Semaphore;
using platform::WaitResult;

class SyncTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClockReset(); }
};

TEST_F(SyncTest, CountingSemaphoreNeverPassesItsMaximum) {
  Semaphore s(0, 3);
  uint32_t previous = 99;
  // Trace: 0+2 is 2, which is allowed, and the previous count is 0; 2+2 would be 4, which is over
  // 3, so it is refused and reports 2; a further 1 reaches 3, and three waits empty it.
  EXPECT_TRUE(s.Release(2, &previous));
  EXPECT_EQ(previous, 0U);
  EXPECT_FALSE(s.Release(2, &previous));  // refused whole, nothing added
  EXPECT_EQ(previous, 2U);
  EXPECT_TRUE(s.Release(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(s.Wait(0), WaitResult::Timeout);

  Semaphore binary(1, 1);
  // A binary semaphore that starts full refuses any release.
  EXPECT_FALSE(binary.Release());
  EXPECT_EQ(binary.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(binary.Wait(0), WaitResult::Timeout);
}

TEST_F(SyncTest, TimedWaitRunsOnTheServiceClock) {
  // At 1000 times speed, the 60000 ms timeout passes on the service clock in about 60 ms of real
  // time, well under the 5 s bound.
  platform::ClockSetSpeed(1000.0);
  Semaphore s(0, 1);
  const auto realStart = std::chrono::steady_clock::now();
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(s.Wait(60000), WaitResult::Timeout);
  EXPECT_GE(platform::MonotonicMs() - start, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(SyncTest, SemaphoresOfOneNameShareOneCount) {
  {
    Semaphore a("Sem800", 1, 1);
    Semaphore b("Sem800", 0, 5);  // counts of an existing name are ignored
    Semaphore other("Sem801", 1, 1);
    EXPECT_EQ(b.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(a.Wait(0), WaitResult::Timeout);
    EXPECT_EQ(other.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(a.Release());
    EXPECT_FALSE(b.Release());  // the shared maximum is 1
    EXPECT_EQ(b.Wait(0), WaitResult::Signaled);
  }
  // Once every user is gone the name starts afresh.
  Semaphore again("Sem800", 0, 1);
  // The new semaphore starts at its own initial count of 0, not at the old shared count.
  EXPECT_EQ(again.Wait(0), WaitResult::Timeout);
}

TEST_F(SyncTest, ReleaseWakesAWaiterOnAnotherThread) {
  Semaphore s(0, 1);
  WaitResult result = WaitResult::Failed;
  // The waiter may begin waiting before or after Release; either way the count is kept, so the
  // wait returns Signaled.
  std::thread waiter([&] { result = s.Wait(platform::kWaitForever); });
  s.Release();
  waiter.join();
  EXPECT_EQ(result, WaitResult::Signaled);
}

}  // namespace
