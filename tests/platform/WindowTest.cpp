#include "platform/Window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::Semaphore;
using platform::WaitResult;

constexpr uint32_t kWindowWaitMs = 60000;
constexpr uint32_t kDouble = 100;      // answers wParam * 2
constexpr uint32_t kNestedSend = 200;  // sends kDouble with lParam from the loop itself
constexpr uint32_t kKill = 300;        // kills timer wParam

class WindowTest : public ::testing::Test {
 protected:
  WindowTest()
      : window_("OstrelWindow", "Ostrel", [this](uint32_t m, uintptr_t w, intptr_t l) { return Handle(m, w, l); }) {}

  void TearDown() override {
    if (loop_.joinable()) {
      window_.PostQuit(0);
      loop_.join();
    }
    platform::ClockReset();
  }

  void StartLoop() {
    loop_ = std::thread([this] { window_.Run(); });
  }

  // Runs the loop to its quit: it handles messages 1 and 2, once each, in
  // order, as if no wait outside it had looked at them.
  void ExpectTheLoopToHandleOneAndTwo() {
    window_.PostQuit(0);
    EXPECT_EQ(window_.Run(), 0);
    std::lock_guard<std::mutex> guard(lock_);
    EXPECT_EQ(seen_, (std::vector<uint32_t>{1, 2}));
  }

  intptr_t Handle(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back(message);
      if (!window_.IsLoopThread()) offLoop_ = true;
    }
    switch (message) {
      case kDouble:
        return static_cast<intptr_t>(wParam * 2);
      case kNestedSend:
        return window_.Send(kDouble, static_cast<uintptr_t>(lParam));
      case kKill:
        return window_.KillTimer(static_cast<uint32_t>(wParam)) ? 1 : 0;
      default:
        return 0;
    }
  }

  // A timer callback that counts its expiries and tells the test of each.
  struct Expiries {
    std::atomic<int> count{0};
    std::atomic<bool> offLoop{false};
    Semaphore fired{0, 1000};
  };
  platform::Window::TimerCallback Counter(Expiries& e) {
    return [this, &e](uint32_t) {
      if (!window_.IsLoopThread()) e.offLoop = true;
      ++e.count;
      e.fired.Release();
    };
  }

  platform::Window window_;
  std::thread loop_;
  std::mutex lock_;
  std::vector<uint32_t> seen_;
  bool offLoop_ = false;
};

TEST_F(WindowTest, MessagesRunInOrderOnTheLoopThreadAndSendsAnswer) {
  StartLoop();
  for (uint32_t m = 1; m <= 5; ++m) EXPECT_TRUE(window_.Post(m));
  EXPECT_EQ(window_.Send(kDouble, 21), 42);
  EXPECT_EQ(window_.Send(kNestedSend, 0, 8), 16);  // a send from the loop itself runs at once
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(seen_, (std::vector<uint32_t>{1, 2, 3, 4, 5, kDouble, kNestedSend, kDouble}));
  EXPECT_FALSE(offLoop_);
}

TEST_F(WindowTest, TimersRepeatOnTheLoopThreadUntilKilled) {
  platform::ClockSetSpeed(100.0);
  StartLoop();
  Expiries first;
  Expiries second;
  ASSERT_EQ(window_.SetTimer(1, 1000, Counter(first)), 1U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first.fired.Wait(kWindowWaitMs), WaitResult::Signaled);

  EXPECT_EQ(window_.Send(kKill, 1), 1);  // on the loop: no expiry can be under way
  const int counted = first.count;
  // A later timer firing several periods on shows that the first stays quiet.
  ASSERT_EQ(window_.SetTimer(2, 3000, Counter(second)), 2U);
  EXPECT_EQ(second.fired.Wait(kWindowWaitMs), WaitResult::Signaled);
  EXPECT_EQ(first.count, counted);
  EXPECT_FALSE(first.offLoop);

  EXPECT_EQ(window_.Send(kKill, 2), 1);
  EXPECT_FALSE(window_.KillTimer(2));
}

TEST_F(WindowTest, SettingAnExistingTimerRestartsIt) {
  platform::ClockSetSpeed(100.0);
  StartLoop();
  Expiries slow;
  Expiries fast;
  EXPECT_EQ(window_.SetTimer(0, 1000, Counter(fast)), 0U);  // id 0 is refused
  ASSERT_EQ(window_.SetTimer(7, 100000000, Counter(slow)), 7U);
  ASSERT_EQ(window_.SetTimer(7, 1000, Counter(fast)), 7U);
  EXPECT_EQ(fast.fired.Wait(kWindowWaitMs), WaitResult::Signaled);
  EXPECT_EQ(slow.count, 0);
  EXPECT_EQ(window_.Send(kKill, 7), 1);
}

TEST_F(WindowTest, QuitEndsTheLoopAfterQueuedMessagesAndLaterSendsAnswerZero) {
  EXPECT_TRUE(window_.Post(1));
  window_.PostQuit(3);
  EXPECT_EQ(window_.Run(), 3);
  EXPECT_EQ(window_.Send(kDouble, 5), 0);
  std::lock_guard<std::mutex> guard(lock_);
  EXPECT_EQ(seen_, std::vector<uint32_t>{1});
}

// The start-up's wait outside the loop: it sleeps until the message it looks
// for is posted (by another thread, while it waits), and the loop later
// handles every message, in order, as if nobody had looked.
TEST_F(WindowTest, AWaitBeforeTheLoopWakesForItsMessageAndLeavesTheQueueToTheLoop) {
  constexpr platform::Window::Match kIsTwo = [](uint32_t message, uintptr_t) { return message == 2; };
  EXPECT_TRUE(window_.Post(1));
  uint32_t found = 0;
  EXPECT_FALSE(window_.WaitForQueued(kIsTwo, 10, &found)) << "message 1 is not looked for";
  EXPECT_EQ(found, 0U);

  const pid_t waiter = ::gettid();
  std::thread poster([&] {
    // Posted once the waiter sleeps in its wait.
    const std::string stat = "/proc/self/task/" + std::to_string(waiter) + "/stat";
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      const std::string text = testsupport::ReadFileText(stat);
      const size_t close = text.rfind(')');
      return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    }, std::chrono::milliseconds(kWindowWaitMs))) << "the waiter never slept in its wait";
    window_.Post(2);
  });
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(window_.WaitForQueued(kIsTwo, kWindowWaitMs, &found));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kWindowWaitMs / 2));
  poster.join();
  EXPECT_EQ(found, 2U);

  ExpectTheLoopToHandleOneAndTwo();
}

// The thread `tid` of this process: whether it sleeps (state S), and how
// often it went to sleep so far.
bool ThreadAsleep(pid_t tid) {
  const std::string text = testsupport::ReadFileText("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}
long SleepsOf(pid_t tid) {
  const std::string text = testsupport::ReadFileText("/proc/self/task/" + std::to_string(tid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

// The start-up's wait for a quit beside a child's end: one wait on the
// message queue and a descriptor. It sleeps until one of them has something
// (never waking by itself meanwhile), stays asleep through a message it does
// not look for, and ends for the descriptor (false) or its message (true);
// the loop later handles every message, in order, as if nobody had looked.
TEST_F(WindowTest, AWaitOnADescriptorWakesForItOrItsMessageOnly) {
  constexpr platform::Window::Match kIsTwo = [](uint32_t message, uintptr_t) { return message == 2; };
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const pid_t waiter = ::gettid();
  const auto asleep = [waiter] {
    return testsupport::WaitUntil([waiter] { return ThreadAsleep(waiter); }, std::chrono::milliseconds(kWindowWaitMs));
  };
  // What the helpers saw; a helper that gives up still ends the wait it
  // watches (the descriptor, or message 2), so that the test fails with what
  // it saw instead of waiting for ever.
  std::atomic<bool> sleptFirst{false};
  std::atomic<bool> quiet{false};
  std::atomic<bool> sleptAgain{false};
  std::thread other([&] {
    sleptFirst = asleep();
    if (sleptFirst) {
      // Asleep in the wait: left alone, it does not wake.
      const long before = SleepsOf(waiter);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      quiet = ThreadAsleep(waiter) && SleepsOf(waiter) == before;
      window_.Post(1);
      // Woken by message 1, it sleeps again.
      sleptAgain = testsupport::WaitUntil([&] { return SleepsOf(waiter) > before && ThreadAsleep(waiter); },
                                          std::chrono::milliseconds(kWindowWaitMs));
    }
    (void)!::write(ends[1], "e", 1);
  });
  uint32_t found = 0;
  EXPECT_FALSE(window_.WaitForQueuedOrReadable(kIsTwo, ends[0], platform::kWaitForever, &found));
  other.join();
  EXPECT_TRUE(sleptFirst) << "the wait never slept, within " << kWindowWaitMs << " ms";
  if (sleptFirst) {
    EXPECT_TRUE(quiet) << "the wait woke with nothing to wake it";
    EXPECT_TRUE(sleptAgain) << "the wait did not sleep again after message 1, within " << kWindowWaitMs << " ms";
  }
  EXPECT_EQ(found, 0U);
  char drained = 0;
  EXPECT_EQ(::read(ends[0], &drained, 1), 1);

  std::atomic<bool> sleptForTwo{false};
  std::thread poster([&] {
    sleptForTwo = asleep();
    window_.Post(2);
  });
  EXPECT_TRUE(window_.WaitForQueuedOrReadable(kIsTwo, ends[0], platform::kWaitForever, &found));
  poster.join();
  EXPECT_TRUE(sleptForTwo) << "the second wait never slept, within " << kWindowWaitMs << " ms";
  EXPECT_EQ(found, 2U);
  ::close(ends[0]);
  ::close(ends[1]);

  ExpectTheLoopToHandleOneAndTwo();
}

// A wait on a descriptor with a time limit (a firmware load's wait, whose
// limit is the load's silence): it ends after its time, false, when neither
// its message nor the descriptor came, and a look without waiting still finds
// a message queued; the loop later handles them all.
TEST_F(WindowTest, ATimedWaitOnADescriptorEndsAfterItsTimeAndLeavesTheQueueToTheLoop) {
  constexpr platform::Window::Match kIsTwo = [](uint32_t message, uintptr_t) { return message == 2; };
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  platform::ClockSetSpeed(1000.0);  // the 60 s below pass in 60 ms
  EXPECT_TRUE(window_.Post(1));
  uint32_t found = 0;
  auto wait = std::async(std::launch::async,
                         [&] { return window_.WaitForQueuedOrReadable(kIsTwo, ends[0], 60000, &found); });
  const bool ended = wait.wait_for(std::chrono::milliseconds(kWindowWaitMs)) == std::future_status::ready;
  if (!ended) window_.Post(2);  // ends the wait, so that the test ends
  EXPECT_TRUE(ended) << "the wait outlived its time by " << kWindowWaitMs << " ms of real time";
  EXPECT_FALSE(wait.get());
  EXPECT_EQ(found, 0U);

  EXPECT_TRUE(window_.Post(2));
  EXPECT_TRUE(window_.WaitForQueuedOrReadable(kIsTwo, ends[0], 0, &found));
  EXPECT_EQ(found, 2U);
  ::close(ends[0]);
  ::close(ends[1]);

  ExpectTheLoopToHandleOneAndTwo();
}

// A window made when no descriptor was left has no eventfd: a wait on a
// descriptor still waits for its message or the descriptor, instead of
// answering at once (its caller would then look again and again).
TEST_F(WindowTest, WithoutItsEventfdAWaitOnADescriptorStillWaitsForItsMessageOrTheDescriptor) {
  constexpr platform::Window::Match kIsTwo = [](uint32_t message, uintptr_t) { return message == 2; };
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  std::unique_ptr<platform::Window> lone;
  {
    // The window's eventfd finds no descriptor left: the limit is the lowest
    // free one.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    lone = std::make_unique<platform::Window>("OstrelLone", "Ostrel", [](uint32_t, uintptr_t, intptr_t) { return 0; });
    const int refused = ::dup(0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_LT(refused, 0) << "the limit left a descriptor free";
  }
  uint32_t found = 0;
  auto wait = std::async(std::launch::async,
                         [&] { return lone->WaitForQueuedOrReadable(kIsTwo, ends[0], platform::kWaitForever, &found); });
  EXPECT_NE(wait.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
      << "the wait answered with nothing to answer";
  lone->Post(1);
  lone->Post(2);
  EXPECT_TRUE(wait.get());
  EXPECT_EQ(found, 2U);

  // Messages 1 and 2 stay queued for a loop; nothing matches now but the
  // descriptor.
  constexpr platform::Window::Match kIsThree = [](uint32_t message, uintptr_t) { return message == 3; };
  auto second = std::async(std::launch::async,
                           [&] { return lone->WaitForQueuedOrReadable(kIsThree, ends[0], platform::kWaitForever); });
  EXPECT_NE(second.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
      << "the wait answered with nothing to answer";
  (void)!::write(ends[1], "e", 1);
  const bool ended = second.wait_for(std::chrono::milliseconds(kWindowWaitMs)) == std::future_status::ready;
  if (!ended) lone->Post(3);  // ends the wait, so that the test ends
  EXPECT_TRUE(ended) << "the descriptor did not end the wait";
  EXPECT_FALSE(second.get());
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(WindowTest, AWaitForAMessageIsRefusedWhileTheLoopRuns) {
  StartLoop();
  EXPECT_EQ(window_.Send(kDouble, 1), 2);  // the loop runs
  EXPECT_TRUE(window_.Post(2));
  EXPECT_FALSE(window_.WaitForQueued([](uint32_t, uintptr_t) { return true; }, kWindowWaitMs));
  EXPECT_FALSE(window_.WaitForQueuedOrReadable([](uint32_t, uintptr_t) { return true; }, -1, platform::kWaitForever));
}

}  // namespace
