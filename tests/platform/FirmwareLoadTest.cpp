// The wait of a program that must keep off the board's line while another
// program's GNSS firmware load runs: it sleeps until the load lets its lock go,
// writes its report, falls silent for too long or the waiting program is told
// to quit, and still works, looking, where no inotify instance is left.
#include "platform/FirmwareLoad.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/HostFile.h"
#include "platform/Window.h"
#include "tests/support/Files.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/WaitUntil.h"

namespace platform {

void PrintTo(FirmwareLoadWait outcome, std::ostream* out) {
  switch (outcome) {
    case FirmwareLoadWait::kNone: *out << "kNone"; return;
    case FirmwareLoadWait::kEnded: *out << "kEnded"; return;
    case FirmwareLoadWait::kSilent: *out << "kSilent"; return;
    case FirmwareLoadWait::kStopped: *out << "kStopped"; return;
  }
  *out << "FirmwareLoadWait " << static_cast<int>(outcome);
}

}  // namespace platform

namespace {

using platform::FirmwareLoadWait;
using testsupport::UniqueFd;

// Long enough that only a fault misses the event waited for, far shorter
// than the silence limit that would end a wait that missed it.
constexpr std::chrono::seconds kLoadWaitBound{30};

bool InotifyInstanceLeft() {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The waiting program's side: a stop wait as tq5's (its quit on an eventfd
// here) that keeps the time-outs the load's wait asks it for, and the wait
// itself on a thread of its own.
class FirmwareLoadWaitTest : public ::testing::Test {
 protected:
  FirmwareLoadWaitTest() : quit_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  std::string LockPath() const { return platform::FirmwareLoadLockPath(); }

  platform::FirmwareLoadStopWait StopWait() {
    return [this](int fd, uint32_t ms) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back(ms);
      }
      asks_.notify_all();
      pollfd fds[2] = {{quit_.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
      (void)::poll(fds, 2, static_cast<int>(ms));  // the clock runs at real speed
      return (fds[0].revents & POLLIN) != 0;
    };
  }

  // A wait still running at the end (a test that failed) is told to quit.
  void TearDown() override {
    if (!wait_.valid()) return;
    const uint64_t one = 1;
    (void)!::write(quit_.Get(), &one, sizeof one);
    wait_.wait();
  }

  void StartWait() {
    wait_ = std::async(std::launch::async, [this] {
      return platform::WaitForFirmwareLoadEnd([this] { ++onWaits_; }, StopWait());
    });
  }

  // The silence limit less the clock's milliseconds since `since`: the least
  // a wait that started its silence at `since` or later may ask for now.
  static int64_t SilenceLeftSince(int64_t since) {
    return static_cast<int64_t>(platform::kFirmwareLoadSilenceMs) - (platform::MonotonicMs() - since);
  }

  // Until the wait has asked for its `count`-th wait; the times it asked for.
  std::vector<uint32_t> AskedAfter(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    asks_.wait_for(guard, kLoadWaitBound, [&] { return asked_.size() >= count; });
    return asked_;
  }

  // The wait's outcome once it has ended within the bound; one still running
  // then is told to quit, so that the test ends, and reads as nothing.
  std::optional<FirmwareLoadWait> Outcome() {
    if (wait_.wait_for(kLoadWaitBound) == std::future_status::ready) return wait_.get();
    const uint64_t one = 1;
    (void)!::write(quit_.Get(), &one, sizeof one);
    (void)wait_.get();
    uint64_t taken = 0;
    (void)!::read(quit_.Get(), &taken, sizeof taken);
    return std::nullopt;
  }

  TempDeviceRoot root_;
  UniqueFd quit_;
  std::atomic<int> onWaits_{0};
  std::mutex lock_;
  std::condition_variable asks_;
  std::vector<uint32_t> asked_;
  std::future<FirmwareLoadWait> wait_;
};

TEST_F(FirmwareLoadWaitTest, NoLoadRunningIsNoWait) {
  EXPECT_EQ(platform::WaitForFirmwareLoadEnd([this] { ++onWaits_; }, StopWait()), FirmwareLoadWait::kNone)
      << "no lock file";
  {
    const UniqueFd ended = testsupport::HoldLockFile(LockPath());  // a load that ran and ended
    ASSERT_TRUE(ended.Valid());
  }
  EXPECT_EQ(platform::WaitForFirmwareLoadEnd([this] { ++onWaits_; }, StopWait()), FirmwareLoadWait::kNone)
      << "a lock file no one holds";
  EXPECT_EQ(onWaits_, 0);
}

// The holder lets go: the lock file held by another open file description
// (a Harlin started alone), or by a program started under the lock once its
// starter has ended (a Harlin under Kavlo). The wait sleeps up to the silence
// limit, not a look's period, keeps waiting while the lock is held (the
// starter's close lets nothing go) and ends once it is let go.
TEST_F(FirmwareLoadWaitTest, TheWaitSleepsUntilTheHolderLetsGo) {
  if (!InotifyInstanceLeft()) GTEST_SKIP() << "no inotify instance left for this user: the wait looks instead";
  struct Holder {
    const char* legend;
    std::function<void()> take;
    std::function<void()> letGo;
  };
  UniqueFd held;
  pid_t harlin = -1;
  std::optional<platform::WorkLock> kavlo;
  const std::vector<Holder> holders = {
      {"a lock held on another open file description", [&] { held = testsupport::HoldLockFile(LockPath()); },
       [&] { held.Reset(); }},
      {"a program started under the lock",
       [&] {
         kavlo.emplace(LockPath());
         ASSERT_EQ(kavlo->TryTake(), platform::WorkLock::Outcome::kTaken);
         harlin = ::fork();
         if (harlin == 0) {
           ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
           ::_exit(127);
         }
         ASSERT_GT(harlin, 0);
       },
       [&] {
         ASSERT_GT(harlin, 0);
         ::kill(harlin, SIGKILL);
         int status = 0;
         ASSERT_EQ(::waitpid(harlin, &status, 0), harlin);
       }},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.legend);
    {
      std::lock_guard<std::mutex> guard(lock_);
      asked_.clear();
    }
    onWaits_ = 0;
    holder.take();
    ASSERT_TRUE(platform::WorkLockHeld(LockPath()));
    const int64_t begun = platform::MonotonicMs();
    StartWait();
    const std::vector<uint32_t> asked = AskedAfter(1);
    ASSERT_FALSE(asked.empty()) << "the wait never waited";
    // The silence limit less what passed on the clock before it asked, however
    // long that was; a look's period is far less.
    EXPECT_GE(asked.front(), SilenceLeftSince(begun)) << "a look's period: " << asked.front();
    if (kavlo) kavlo.reset();  // the starter ends, the lock stays the started program's
    // Left alone, it does not wake: three look periods pass without a wait
    // asked for again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * platform::kFirmwareLoadLookMs));
    EXPECT_EQ(AskedAfter(1).size(), 1U) << "the wait woke with nothing to wake it";
    EXPECT_EQ(wait_.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended while the lock was held";
    holder.letGo();
    EXPECT_EQ(Outcome(), FirmwareLoadWait::kEnded);
    EXPECT_EQ(onWaits_, 1);
    EXPECT_FALSE(platform::WorkLockHeld(LockPath()));
  }
}

// Each change the report's writer makes (Harlin creates it anew, then
// appends its lines) wakes the wait, which starts the silence anew: its next
// wait runs up to the whole limit again, although the first was well under
// way. The report does not exist when the wait begins.
TEST_F(FirmwareLoadWaitTest, AReportChangeWakesTheWaitAndStartsTheSilenceAnew) {
  if (!InotifyInstanceLeft()) GTEST_SKIP() << "no inotify instance left for this user: the wait looks instead";
  constexpr auto kUnderWay = std::chrono::milliseconds(1500);
  UniqueFd load = testsupport::HoldLockFile(LockPath());
  ASSERT_TRUE(load.Valid());
  const std::string report = root_.Host("/Loading.txt");
  UniqueFd harlin;
  struct Change {
    const char* legend;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"the report created",
       [&] { harlin.Reset(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); }},
      {"a line written", [&] { (void)!::write(harlin.Get(), "Start LOG\r\n", 11); }},
      {"another line written", [&] { (void)!::write(harlin.Get(), "Sending block\r\n", 15); }},
      {"the report made anew",
       [&] { harlin.Reset(::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); }},
  };
  StartWait();
  ASSERT_EQ(AskedAfter(1).size(), 1U) << "the wait never waited";
  std::this_thread::sleep_for(kUnderWay);
  size_t asks = 1;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.legend);
    const int64_t changed = platform::MonotonicMs();
    change.make();
    // One change may wake it more than once (a close beside a truncation).
    const std::vector<uint32_t> asked = AskedAfter(asks + 1);
    ASSERT_GT(asked.size(), asks) << "no wake for the change";
    asks = asked.size();
    // Anew from the change: the whole limit less what passed on the clock
    // since, however long that was (a silence that went on from the first
    // wait would have lost the span under way too).
    EXPECT_GE(asked.back(), SilenceLeftSince(changed)) << "the silence went on from " << asked.front();
  }
  load.Reset();
  EXPECT_EQ(Outcome(), FirmwareLoadWait::kEnded);
}

// A load that keeps writing its report (created only after the wait began)
// keeps the wait going well past the silence limit; once the report stays
// unchanged for longer than the limit, the wait gives up on the load, which
// still holds the lock.
TEST_F(FirmwareLoadWaitTest, AReportThatKeepsChangingKeepsTheWaitPastTheSilenceLimit) {
  constexpr uint32_t kSilenceMs = 2000;
  constexpr auto kWritingFor = std::chrono::milliseconds(kSilenceMs * 9 / 4);
  const UniqueFd load = testsupport::HoldLockFile(LockPath());
  ASSERT_TRUE(load.Valid());
  std::atomic<bool> writing{true};
  auto wait = std::async(std::launch::async, [&] {
    const FirmwareLoadWait outcome = platform::WaitForFirmwareLoadEnd({}, StopWait(), kSilenceMs);
    return std::make_pair(outcome, writing.load());
  });
  ASSERT_FALSE(AskedAfter(1).empty()) << "the wait never waited";
  std::thread harlin([&] {
    const UniqueFd report(::open(root_.Host("/Loading.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < kWritingFor) {
      (void)!::write(report.Get(), "Sending block\r\n", 15);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    writing = false;
  });
  const bool ended = wait.wait_for(kLoadWaitBound) == std::future_status::ready;
  if (!ended) {
    const uint64_t one = 1;
    (void)!::write(quit_.Get(), &one, sizeof one);
  }
  harlin.join();
  const auto [outcome, stillWriting] = wait.get();
  EXPECT_TRUE(ended) << "the wait outlived the report's silence";
  EXPECT_EQ(outcome, FirmwareLoadWait::kSilent);
  EXPECT_FALSE(stillWriting) << "the wait gave up on a report that kept changing";
  EXPECT_TRUE(platform::WorkLockHeld(LockPath()));
}

// tq5's quit, posted to its window while the load runs: the wait on the
// window's queue and the load's events ends with it, at once, and leaves the
// load alone.
TEST_F(FirmwareLoadWaitTest, AQuitToTheWindowEndsTheWaitAndLeavesTheLoadAlone) {
  constexpr uint32_t kQuitDuringLoad = 7;
  UniqueFd load = testsupport::HoldLockFile(LockPath());
  ASSERT_TRUE(load.Valid());
  root_.Put("/Loading.txt", "Start LOG\r\n");
  platform::Window window("OstrelLoadWait", "Ostrel", nullptr);
  std::atomic<int> waits{0};
  uint32_t found = 0;
  constexpr platform::Window::Match kIsQuit = [](uint32_t message, uintptr_t) { return message == kQuitDuringLoad; };
  const platform::FirmwareLoadStopWait quitWait = [&](int fd, uint32_t ms) {
    ++waits;
    return window.WaitForQueuedOrReadable(kIsQuit, fd, ms, &found);
  };
  auto wait = std::async(std::launch::async, [&] { return platform::WaitForFirmwareLoadEnd({}, quitWait); });
  // Posted once the wait waits on the window (or after the bound, so that
  // the test ends all the same).
  std::atomic<bool> waitedOnTheWindow{false};
  std::thread quitter([&] {
    waitedOnTheWindow = testsupport::WaitUntil([&] { return waits > 0; }, kLoadWaitBound);
    window.Post(1);
    window.Post(kQuitDuringLoad);
  });
  const bool ended = wait.wait_for(kLoadWaitBound) == std::future_status::ready;
  quitter.join();
  if (!ended) load.Reset();  // ends the wait, so that the test ends
  EXPECT_TRUE(waitedOnTheWindow) << "the load's wait never waited on the window";
  EXPECT_TRUE(ended) << "the quit did not end the wait";
  EXPECT_EQ(wait.get(), FirmwareLoadWait::kStopped);
  EXPECT_EQ(found, kQuitDuringLoad);
  EXPECT_TRUE(platform::WorkLockHeld(LockPath()));
  EXPECT_EQ(root_.Get("/Loading.txt"), "Start LOG\r\n");
}

// A busy machine's user may have no inotify instance left: the wait then
// looks at the lock every kFirmwareLoadLookMs, and still ends when the holder
// lets go while it waits. The waiter runs in a user namespace of its own whose
// inotify instances are none, in a child that tells each of its waits and its
// outcome on a pipe.
TEST_F(FirmwareLoadWaitTest, WithoutAnInotifyInstanceTheWaitStillSeesTheHolderLetGo) {
  UniqueFd load = testsupport::HoldLockFile(LockPath());
  ASSERT_TRUE(load.Valid());
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const UniqueFd told(pipeEnds[0]);
  UniqueFd tell(pipeEnds[1]);
  constexpr char kNoNamespace = 'n';
  constexpr char kWaiting = 'w';
  constexpr char kAskedALook = 'l';
  constexpr char kAskedMore = 'm';
  const pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    const int out = tell.Release();
    ::close(load.Release());  // the lock stays this test's own
    const auto say = [out](char what) { (void)!::write(out, &what, 1); };
    const int limit = ::unshare(CLONE_NEWUSER) == 0
                          ? ::open("/proc/sys/user/max_inotify_instances", O_WRONLY | O_CLOEXEC)
                          : -1;
    if (limit < 0 || ::write(limit, "0", 1) != 1 || InotifyInstanceLeft()) {
      say(kNoNamespace);
      ::_exit(0);
    }
    const platform::FirmwareLoadStopWait stopWait = [&](int fd, uint32_t ms) {
      say(ms <= platform::kFirmwareLoadLookMs ? kAskedALook : kAskedMore);
      pollfd watched{fd, POLLIN, 0};
      (void)::poll(&watched, 1, static_cast<int>(ms));
      return false;
    };
    const FirmwareLoadWait outcome = platform::WaitForFirmwareLoadEnd([&] { say(kWaiting); }, stopWait);
    say(static_cast<char>('0' + static_cast<int>(outcome)));
    ::_exit(0);
  }
  tell.Reset();
  const auto next = [&told](int ms) {
    pollfd fd{told.Get(), POLLIN, 0};
    char said = '?';
    if (::poll(&fd, 1, ms) <= 0 || ::read(told.Get(), &said, 1) != 1) said = '?';
    return said;
  };
  constexpr int kBoundMs = static_cast<int>(std::chrono::milliseconds(kLoadWaitBound).count());
  const char first = next(kBoundMs);
  const char firstWait = first == kWaiting ? next(kBoundMs) : '?';
  load.Reset();  // while the waiter waits
  char last = next(kBoundMs);
  while (last == kAskedALook) last = next(kBoundMs);
  ::kill(waiter, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  if (first == kNoNamespace) {
    OSTREL_SKIP_UNLESS_CI() << "no user namespace here to take the inotify instances away in";
  }
  ASSERT_EQ(first, kWaiting) << "the waiter said no word of its wait";
  EXPECT_EQ(firstWait, kAskedALook) << "'m': a wait longer than a look's period; '?': none";
  EXPECT_EQ(last, static_cast<char>('0' + static_cast<int>(FirmwareLoadWait::kEnded)))
      << "'?': no outcome within the bound";
}

}  // namespace
