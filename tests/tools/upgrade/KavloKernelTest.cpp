// Kavlo's own kernel: a task found by its id outlives what is done with it
// through the table, and a timer signals its task by id, so that a task
// deleted while a timer runs is never signalled after its delete.
#include "tools/upgrade/runtime/KavloKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/Sync.h"

namespace kavlo {
namespace {

// A task that waits for event 1 and counts the events it got; its derived
// part tells its gate when its delete has begun.
class CountingTask : public Task {
 public:
  explicit CountingTask(uint32_t id, platform::Semaphore* deleting = nullptr)
      : Task(id, "counting", 180.0, 0), m_deleting(deleting) {}
  ~CountingTask() override {
    if (m_deleting != nullptr) m_deleting->Release();
  }
  CountingTask(const CountingTask&) = delete;
  CountingTask& operator=(const CountingTask&) = delete;

  std::atomic<uint32_t> ticks{0};
  platform::Semaphore ticked{0, 1000};

 protected:
  void Run() override {
    for (;;) {
      uint32_t set = 0;
      if (WaitEvents(1u << 0 | 1u << 1, kWaitForever, &set) != kOk || (set & 1u) != 0) return;
      ticks.fetch_add(1);
      ticked.Release();
    }
  }

 private:
  platform::Semaphore* m_deleting;
};

// A thread that found a task by its id acts on it to the end: the task's
// delete (on another thread, begun while the act waits at a gate) waits for
// the act. The act then gives the delete time to end before it goes on,
// which a delete that did not wait would use.
TEST(KavloKernelTest, ATaskFoundByItsIdIsDeletedOnlyOnceTheActOnItHasEnded) {
  constexpr uint32_t kId = 9;
  platform::Semaphore deleting(0, 1);
  platform::Semaphore deleted(0, 1);
  platform::Semaphore found(0, 1);
  auto* task = new CountingTask(kId, &deleting);
  std::atomic<bool> actEnded{false};
  std::thread user([&] {
    EXPECT_TRUE(UseTask(kId, [&](Task& t) {
      found.Release();
      deleting.Wait(platform::kWaitForever);
      EXPECT_EQ(deleted.Wait(100), platform::WaitResult::Timeout) << "the delete did not wait for the act";
      EXPECT_EQ(t.Name(), "counting");
      EXPECT_EQ(t.Signal(1), kFailed);  // not running
      actEnded.store(true);
    }));
  });
  found.Wait(platform::kWaitForever);
  std::thread owner([&] {
    delete task;
    EXPECT_TRUE(actEnded.load());
    deleted.Release();
  });
  owner.join();
  user.join();
  EXPECT_EQ(GetTask(kId), nullptr);
  EXPECT_FALSE(UseTask(kId, [](Task&) { ADD_FAILURE() << "a use after the delete found the task"; }));
  EXPECT_EQ(SignalTask(kId, 1), kFailed);
}

// A timer signals the task that holds its id when it expires: a running
// task gets each expiry; once the task has gone, the expiries find none,
// and a task that takes the id later gets them.
TEST(KavloKernelTest, ATimerSignalsWhicheverTaskHoldsItsIdAndNoneOnceItHasGone) {
  constexpr uint32_t kId = 11;
  EventTimer timer(kId, 1);
  timer.Start(10, true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto task = std::make_unique<CountingTask>(kId);
    ASSERT_EQ(task->Id(), kId);
    ASSERT_TRUE(task->Start());
    for (int tick = 0; tick < 3; ++tick) {
      EXPECT_EQ(task->ticked.Wait(platform::kWaitForever), platform::WaitResult::Signaled);
    }
    EXPECT_EQ(SignalTask(kId, 0), kOk);  // the stop
    task.reset();
    EXPECT_EQ(GetTask(kId), nullptr);
  }
  timer.Stop();
}

}  // namespace
}  // namespace kavlo
