#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Clock.h"
#include "platform/HostScheduling.h"
#include "platform/Sync.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::Semaphore;
using platform::Thread;
using platform::WaitResult;

constexpr uint32_t kLongWaitMs = 10000;

// The host's state letter of a thread of this process ('S': asleep), or 0.
char HostThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClockReset(); }
};

TEST_F(ThreadTest, RunsOnlyOnceResumedAndReportsItsExitCode) {
  Semaphore ran(0, 1);
  auto thread = Thread::CreateSuspended([&] {
    ran.Release();
    return 42U;
  }, 30000);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(ran.Wait(50), WaitResult::Timeout);
  EXPECT_FALSE(thread->Ended());
  EXPECT_EQ(thread->ExitCode(), platform::kThreadStillActive);

  EXPECT_EQ(thread->Resume(), 1U);
  EXPECT_EQ(ran.Wait(kLongWaitMs), WaitResult::Signaled);
  EXPECT_TRUE(thread->Join(kLongWaitMs));
  EXPECT_EQ(thread->ExitCode(), 42U);
}

// A suspended thread runs on to its next suspension point (a wait) and
// shows as stopped there until resumed; it is not stopped while it runs or
// waits unsuspended.
TEST_F(ThreadTest, ASuspendedThreadShowsStoppedAtItsNextWaitUntilResumed) {
  Semaphore go(0, 1);
  Semaphore passed(0, 1);
  Semaphore finish(0, 1);
  std::atomic<pid_t> tid{0};
  auto thread = Thread::CreateSuspended([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (go.Wait(platform::kWaitForever) != WaitResult::Signaled) return 1U;
    passed.Release();
    return finish.Wait(platform::kWaitForever) == WaitResult::Signaled ? 0U : 2U;
  }, 0);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  // Waiting, not suspended: not stopped. The suspension below must find the
  // thread asleep in its first wait, past that wait's suspension point, which
  // a loaded machine may take long to reach: the host says when it sleeps.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return tid.load() != 0 && HostThreadState(tid.load()) == 'S'; },
                                     std::chrono::milliseconds(kLongWaitMs)))
      << "the thread never slept in its first wait";
  EXPECT_EQ(passed.Wait(50), WaitResult::Timeout);
  EXPECT_FALSE(thread->Stopped());
  thread->Suspend();
  go.Release();
  // Woken, it runs on to its next wait and stops there.
  EXPECT_EQ(passed.Wait(kLongWaitMs), WaitResult::Signaled);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return thread->Stopped(); }, std::chrono::milliseconds(kLongWaitMs)));
  finish.Release();
  EXPECT_FALSE(thread->Join(50));
  thread->Resume();
  EXPECT_TRUE(thread->Join(kLongWaitMs));
  EXPECT_FALSE(thread->Stopped());
  EXPECT_EQ(thread->ExitCode(), 0U);
}

// Its start is a thread's first suspension point: suspended there (created
// so, or suspended again before it began), it shows stopped and runs none of
// its code until resumed.
TEST_F(ThreadTest, AThreadSuspendedBeforeItsEntryShowsStoppedAtItsStart) {
  std::atomic<bool> ran{false};
  auto thread = Thread::CreateSuspended([&] {
    ran = true;
    return 0U;
  }, 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return thread->Stopped(); }, std::chrono::milliseconds(kLongWaitMs)));
  EXPECT_FALSE(ran);
  thread->Resume();
  EXPECT_TRUE(thread->Join(kLongWaitMs));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread->Stopped());
}

TEST_F(ThreadTest, ExitThreadEndsFromANestedCallAndUnwinds) {
  std::atomic<bool> unwound{false};
  std::atomic<bool> pastExit{false};
  struct Guard {
    std::atomic<bool>& flag;
    ~Guard() { flag = true; }
  };
  auto nested = [&] {
    Guard guard{unwound};
    platform::ExitThread(7);
  };
  auto thread = Thread::CreateSuspended([&] {
    nested();
    pastExit = true;
    return 0U;
  }, 0);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(thread->Join(kLongWaitMs));
  EXPECT_EQ(thread->ExitCode(), 7U);
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(pastExit);
}

TEST_F(ThreadTest, JoinTimesOutOnTheServiceClockWhileTheThreadRuns) {
  platform::ClockSetSpeed(100.0);
  Semaphore finish(0, 1);
  auto thread = Thread::CreateSuspended([&] { return finish.Wait(platform::kWaitForever) == WaitResult::Signaled ? 1U : 2U; }, 0);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  const int64_t before = platform::MonotonicMs();
  EXPECT_FALSE(thread->Join(1000));
  EXPECT_GE(platform::MonotonicMs() - before, 1000);
  finish.Release();
  EXPECT_TRUE(thread->Join(platform::kWaitForever));
  EXPECT_EQ(thread->ExitCode(), 1U);
}

TEST_F(ThreadTest, PriorityIsKeptOnTheDeviceScale) {
  auto thread = Thread::CreateSuspended([] { return 0U; }, 0);
  ASSERT_NE(thread, nullptr);
  const struct {
    int given, kept;
  } cases[] = {{160, 160}, {0, 0}, {255, 255}, {-5, 0}, {300, 255}};
  for (const auto& c : cases) {
    thread->SetPriority(c.given);
    EXPECT_EQ(thread->Priority(), c.kept) << c.given;
  }
  thread->Resume();
  EXPECT_TRUE(thread->Join(kLongWaitMs));
}

// The path's tasks ask the host for a short slice, set before they start or
// while they run; the others keep the host's default. A host that does not
// take or report slices leaves the case without effect.
TEST_F(ThreadTest, UrgentDevicePrioritiesGetTheHostsShortSlice) {
  const uint64_t before = platform::HostSliceNs();
  struct Case {
    int priority;
    bool shortSlice;
  } const cases[] = {{Thread::kHostPathPriority, true}, {170, true}, {Thread::kHostPathPriority + 1, false}, {225, false}};
  for (const Case& c : cases) {
    std::atomic<uint64_t> atStart{1};
    std::atomic<uint64_t> afterChange{1};
    Semaphore started(0, 1);
    Semaphore changed(0, 1);
    auto thread = Thread::CreateSuspended([&] {
      atStart = platform::HostSliceNs();
      started.Release();
      changed.Wait(kLongWaitMs);
      afterChange = platform::HostSliceNs();
      return 0U;
    }, 0);
    ASSERT_NE(thread, nullptr);
    thread->SetPriority(c.priority);
    thread->Resume();
    ASSERT_EQ(started.Wait(kLongWaitMs), WaitResult::Signaled);
    thread->SetPriority(c.shortSlice ? 220 : 175);  // the other way while it runs
    changed.Release();
    ASSERT_TRUE(thread->Join(kLongWaitMs));
    if (atStart == 0 && afterChange == 0) continue;  // the host reports no slice
    EXPECT_EQ(atStart == Thread::kHostPathSliceNs, c.shortSlice) << c.priority << ": " << atStart;
    EXPECT_EQ(afterChange == Thread::kHostPathSliceNs, !c.shortSlice) << c.priority << ": " << afterChange;
  }
  EXPECT_EQ(platform::HostSliceNs(), before);  // the test's own thread is left alone
}

// The output path's threads run in the host's real-time class, ordered by
// their device priority, on one shared processor; a thread one of them makes
// starts in the normal class on every processor. Where the host refuses the
// class, a path thread gets the slice of its priority.
TEST_F(ThreadTest, PathThreadsShareOneProcessorInTheRealTimeClassWherePermitted) {
  EXPECT_GT(Thread::HostRealTimePriority(165), Thread::HostRealTimePriority(170));
  EXPECT_GT(Thread::HostRealTimePriority(170), Thread::HostRealTimePriority(Thread::kHostPathPriority));
  EXPECT_EQ(Thread::HostRealTimePriority(200), 1);
  cpu_set_t start;
  ASSERT_EQ(sched_getaffinity(0, sizeof start, &start), 0);
  struct Seen {
    int realTime = -1;
    cpu_set_t cpus{};
    uint64_t slice = 1;
    int childRealTime = -1;
    cpu_set_t childCpus{};
  };
  for (const int priority : {170, Thread::kHostPathPriority}) {
    Seen seen;
    auto thread = Thread::CreateSuspended([&] {
      seen.realTime = platform::HostRealTimePriorityNow();
      sched_getaffinity(0, sizeof seen.cpus, &seen.cpus);
      seen.slice = platform::HostSliceNs();
      auto child = Thread::CreateSuspended([&] {
        seen.childRealTime = platform::HostRealTimePriorityNow();
        sched_getaffinity(0, sizeof seen.childCpus, &seen.childCpus);
        return 0U;
      }, 0);
      if (child == nullptr) return 1U;
      child->Resume();
      return child->Join(kLongWaitMs) ? 0U : 1U;
    }, 0);
    ASSERT_NE(thread, nullptr);
    thread->SetHostPath(platform::HostPath::kTask);
    thread->SetPriority(priority);
    thread->Resume();
    ASSERT_TRUE(thread->Join(kLongWaitMs));
    ASSERT_EQ(thread->ExitCode(), 0U);
    EXPECT_EQ(seen.childRealTime, 0) << priority;
    EXPECT_TRUE(CPU_EQUAL(&seen.childCpus, &start)) << priority;
    if (seen.realTime == 0) {  // refused: the short slice, where the host takes one
      EXPECT_TRUE(seen.slice == Thread::kHostPathSliceNs || seen.slice == 0) << priority;
      continue;
    }
    EXPECT_EQ(seen.realTime, Thread::HostRealTimePriority(priority));
    ASSERT_GE(platform::HostPathCpu(), 0);
    EXPECT_EQ(CPU_COUNT(&seen.cpus), 1) << priority;
    EXPECT_TRUE(CPU_ISSET(platform::HostPathCpu(), &seen.cpus)) << priority;
  }
  EXPECT_EQ(platform::HostRealTimePriorityNow(), 0);  // the test's own thread is left alone
}

// Linux cannot stop a thread where it stands: a suspended thread runs on to
// its next wait and stops there.
TEST_F(ThreadTest, SuspendedThreadStopsAtItsNextWait) {
  Semaphore go(0, 10);
  Semaphore done(0, 10);
  std::atomic<bool> stop{false};
  auto thread = Thread::CreateSuspended([&] {
    while (go.Wait(kLongWaitMs) == WaitResult::Signaled && !stop) done.Release();
    return 0U;
  }, 0);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  go.Release();
  ASSERT_EQ(done.Wait(kLongWaitMs), WaitResult::Signaled);

  EXPECT_EQ(thread->Suspend(), 0U);
  go.Release(2);
  // A wait that had begun before the suspension may still finish once.
  const int whileSuspended = done.Wait(100) == WaitResult::Signaled ? 1 : 0;
  EXPECT_EQ(done.Wait(100), WaitResult::Timeout);

  EXPECT_EQ(thread->Resume(), 1U);
  for (int i = whileSuspended; i < 2; ++i) EXPECT_EQ(done.Wait(kLongWaitMs), WaitResult::Signaled);
  stop = true;
  go.Release();
  EXPECT_TRUE(thread->Join(kLongWaitMs));
}

TEST_F(ThreadTest, AThreadNeverResumedIsDiscardedWithoutRunning) {
  std::atomic<bool> ran{false};
  auto thread = Thread::CreateSuspended([&] {
    ran = true;
    return 0U;
  }, 0);
  ASSERT_NE(thread, nullptr);
  thread.reset();
  EXPECT_FALSE(ran);
}

// The host shows a thread under its name (top -H, /proc, a debugger), cut to
// the 15 characters the host keeps.
TEST_F(ThreadTest, TheHostShowsTheThreadsNameCutTo15Characters) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {{"InRelay", "InRelay"}, {"OutPort_A", "OutPort_A"}, {"Differential_In_1", "Differential_In"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Semaphore ran(0, 1);
    std::string seenInside;
    auto thread = Thread::CreateSuspended([&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seenInside = name;
      ran.Release();
      return 0U;
    }, 0, c.given);
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_EQ(ran.Wait(kLongWaitMs), WaitResult::Signaled);
    ASSERT_TRUE(thread->Join(kLongWaitMs));
    EXPECT_EQ(seenInside, c.shown);
  }
}

}  // namespace
