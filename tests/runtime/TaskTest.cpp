#include "runtime/Task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "KernelTestSupport.h"
#include "platform/Thread.h"

namespace {

using kerneltest::FnTask;
using kerneltest::LongWaitMs;
using kerneltest::ParkedTask;

class TaskTest : public kerneltest::KernelFixture {};

CGNSSEventMask Bits(std::initializer_list<uint32_t> bits) {
  CGNSSEventMask mask;
  for (uint32_t b : bits) mask.Set(b);
  return mask;
}

TEST_F(TaskTest, IdsNamesAndTheTable) {
  cTask zero(0, "zero", 180.0, 0, 1000);
  cTask sixtyFour(64, "sixty-four", 180.0, 0, 1000);
  EXPECT_EQ(zero.Id(), 65U);
  EXPECT_EQ(sixtyFour.Id(), 66U);
  EXPECT_EQ(GetTask(65), nullptr);
  EXPECT_EQ(GetTask(66), nullptr);
  EXPECT_EQ(GetTask(64), nullptr);
  {
    cTask named(31, "a name longer than sixteen", 225.0, 0, 0x50000);
    EXPECT_EQ(GetTask(31), &named);
    EXPECT_STREQ(named.Name(), "a name longer th");
    EXPECT_EQ(named.Run(), 23U);
    EXPECT_EQ(named.HasThread(), 0U);
    EXPECT_EQ(named.HasNoThread(), 1U);
    EXPECT_EQ(named.WaitForEnd(0), 1U);  // no thread to wait for
  }
  EXPECT_EQ(GetTask(31), nullptr);
}

// A task's thread runs under the task's name, as the host's tools show it.
TEST_F(TaskTest, TheThreadCarriesTheTasksName) {
  std::string seen;
  FnTask task(27, [&](FnTask&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }, 180.0, "Cycling");
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  ASSERT_EQ(task.WaitForEnd(LongWaitMs()), 1U);
  EXPECT_EQ(seen, "Cycling");
}

TEST_F(TaskTest, StartTwiceKeepsOneThreadAtTheTruncatedPriority) {
  ParkedTask task(27, 160.9);
  EXPECT_EQ(task.Signal(1), CGNSSStatusFailed);  // not running: the bit is lost
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  platform::Thread* thread = task.PlatformThread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Priority(), 160);
  EXPECT_EQ(task.HasThread(), 1U);
  EXPECT_EQ(task.Start(), CGNSSStatusOk);
  EXPECT_EQ(task.PlatformThread(), thread);

  EXPECT_EQ(task.Suspend(), CGNSSStatusOk);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.Signal(1), CGNSSStatusFailed);
  EXPECT_EQ(task.Start(), CGNSSStatusOk);  // a suspended thread is not doubled either
  EXPECT_EQ(task.PlatformThread(), thread);
  EXPECT_FALSE(task.IsRunning());
  EXPECT_EQ(task.Resume(), CGNSSStatusOk);
  EXPECT_EQ(task.Signal(1), CGNSSStatusOk);
}

// Another thread asks about a task while it starts, as a reboot asked of task
// "Sysstop" just before it runs does (the signal refused, then whether its
// thread has ended): every answer is that of a task that has not started yet
// or runs, never that of one whose thread has ended.
TEST_F(TaskTest, QuestionsAboutTheThreadWhileTheTaskStartsSeeItNotEnded) {
  ParkedTask task(27);
  std::atomic<bool> asking{false};
  uint32_t answersBeforeTheThread = 0;
  uint32_t endedAnswers = 0;
  bool signalled = false;
  std::thread asker([&] {
    asking.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongWaitMs());
    while (std::chrono::steady_clock::now() < limit) {
      if (task.Signal(1) == CGNSSStatusOk) {
        signalled = true;
        return;
      }
      if (task.HasThread() == 0) {
        ++answersBeforeTheThread;
      } else if (task.WaitForEnd(0) != 0) {
        ++endedAnswers;
      }
    }
  });
  while (!asking.load()) std::this_thread::yield();
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  asker.join();
  EXPECT_TRUE(signalled) << "the task was never taken as running";
  EXPECT_EQ(endedAnswers, 0U) << "after " << answersBeforeTheThread << " answers of no thread yet";
}

TEST_F(TaskTest, TwoSignalsOfOneBitWakeOneWait) {
  ParkedTask task(5);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  EXPECT_EQ(task.Signal(3), CGNSSStatusOk);
  EXPECT_EQ(task.Signal(3), CGNSSStatusOk);
  CGNSSEventMask result;
  EXPECT_EQ(task.WaitEvents(Bits({3}), LongWaitMs(), result), CGNSSStatusOk);
  EXPECT_TRUE(result.Equals(Bits({3})));
  EXPECT_EQ(task.WaitEvents(Bits({3}), 0, result), CGNSSStatusTimeout);
  EXPECT_TRUE(result.Equals(Bits({3})));  // untouched by the time-out
}

// The waiter alternates between the two sets: a wait whose mask misses leaves
// the bits in the set it examined, and the wait after next finds them there.
TEST_F(TaskTest, AWaitOnOtherBitsKeepsTheSignalledOnes) {
  ParkedTask task(5);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  CGNSSEventMask result = Bits({9});
  ASSERT_EQ(task.Signal(5), CGNSSStatusOk);
  EXPECT_EQ(task.WaitEvents(Bits({1}), LongWaitMs(), result), CGNSSStatusFailed);
  EXPECT_FALSE(result.Differs(0));

  ASSERT_EQ(task.Signal(1), CGNSSStatusOk);  // lands in the other set
  EXPECT_EQ(task.WaitEvents(Bits({1, 5}), LongWaitMs(), result), CGNSSStatusOk);
  EXPECT_TRUE(result.Equals(Bits({1})));

  ASSERT_EQ(task.Signal(2), CGNSSStatusOk);  // back in the set that kept bit 5
  EXPECT_EQ(task.WaitEvents(Bits({5}), LongWaitMs(), result), CGNSSStatusOk);
  EXPECT_TRUE(result.Equals(Bits({2, 5})));  // the whole set, also bits outside the mask

  ASSERT_EQ(task.Signal(64), CGNSSStatusOk);  // no such bit: a wake-up with nothing
  EXPECT_EQ(task.WaitEvents(CGNSSEventMask(0xFFFFFFFF, 0xFFFFFFFF), LongWaitMs(), result), CGNSSStatusFailed);
}

TEST_F(TaskTest, AWaitTimesOutOnTheServiceClock) {
  platform::ClockSetSpeed(1000.0);
  ParkedTask task(5);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  CGNSSEventMask result;
  const auto realStart = std::chrono::steady_clock::now();
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(task.WaitEvents(Bits({1}), 60000, result), CGNSSStatusTimeout);
  EXPECT_GE(platform::MonotonicMs() - start, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(TaskTest, TheLoopEndsOnStopAndExitThreadEndsTheCallingThread) {
  std::atomic<bool> pastExit{false};
  FnTask looping(6, [](FnTask& self) {
    CGNSSEventMask result;
    while (!(self.WaitEvents(CGNSSEventMask::FromBit(CGNSSEventStop), LongWaitMs(), result) == CGNSSStatusOk &&
             result.Has(CGNSSEventStop))) {
    }
  });
  FnTask exiting(7, [&](FnTask& self) {
    self.ExitThread(9);
    pastExit = true;
  });
  ASSERT_EQ(looping.Start(), CGNSSStatusOk);
  ASSERT_EQ(exiting.Start(), CGNSSStatusOk);
  ASSERT_EQ(looping.Signal(CGNSSEventStop), CGNSSStatusOk);

  for (FnTask* task : {&looping, &exiting}) {
    EXPECT_EQ(task->WaitForEnd(LongWaitMs()), 1U);
    EXPECT_FALSE(task->IsRunning());
    EXPECT_EQ(task->Signal(1), CGNSSStatusFailed);
  }
  EXPECT_EQ(looping.PlatformThread()->ExitCode(), 0U);
  EXPECT_EQ(exiting.PlatformThread()->ExitCode(), 9U);
  EXPECT_FALSE(pastExit);
}

// The three I/O tasks each run one loop of their transport.
TEST_F(TaskTest, IoTasksRunTheirTransportsLoop) {
  struct Transport : cTaskTransport {
    std::atomic<int> read{0}, write{0}, event{0};
    uint32_t ReadThread() override { return static_cast<uint32_t>(++read); }
    uint32_t WriteThread() override { return static_cast<uint32_t>(++write); }
    uint32_t EventThread() override { return static_cast<uint32_t>(++event); }
  };
  Transport t;
  cTask_input input(1, "InPort_A", 180.0, 0, 30000, &t);
  cTask_output output(2, "OutPort_A", 185.0, 0, 30000, &t);
  cTask_server server(0, "Server", 180.0, 0, 30000, &t);
  for (cTask* task : std::initializer_list<cTask*>{&input, &output, &server}) {
    ASSERT_EQ(task->Start(), CGNSSStatusOk);
    EXPECT_EQ(task->WaitForEnd(LongWaitMs()), 1U);
  }
  EXPECT_EQ(t.read, 1);
  EXPECT_EQ(t.write, 1);
  EXPECT_EQ(t.event, 1);
}

}  // namespace
