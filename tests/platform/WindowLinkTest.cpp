#include "platform/WindowLink.h"

#include "platform/Dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

constexpr uint32_t kAllowed = 0x0509;
constexpr uint32_t kRefused = 0x0111;
constexpr uint32_t kQuit = 0x0509;

class WindowLinkTest : public ::testing::Test {
 protected:
  WindowLinkTest() : window_("Ostrel", "Ostrel", [this](uint32_t m, uintptr_t w, intptr_t) { return Seen(m, w); }) {}

  void SetUp() override {
    platform::BlockQuitSignals();
    loop_ = std::thread([this] { window_.Run(); });
  }
  void TearDown() override {
    window_.PostQuit(0);
    loop_.join();
  }

  intptr_t Seen(uint32_t message, uintptr_t wParam) {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.push_back({message, wParam});
    changed_.notify_all();
    return 0;
  }

  // Waits until `count` messages arrived (at most 10 s).
  std::vector<std::pair<uint32_t, uintptr_t>> WaitSeen(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

  static bool Filter(uint32_t message) { return message == kAllowed; }

  TempDeviceRoot root_;
  platform::Window window_;
  std::thread loop_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, uintptr_t>> seen_;
};

TEST_F(WindowLinkTest, OneWindowPerNameOnARootAndFilteredMessages) {
  EXPECT_FALSE(platform::FindWindow("Ostrel", "Ostrel"));
  auto link = platform::WindowLink::Open(window_, Filter, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(platform::FindWindow("Ostrel", "Ostrel"));
  EXPECT_EQ(platform::WindowLink::Open(window_, Filter, 0), nullptr);  // claimed already

  EXPECT_TRUE(platform::PostToWindow("Ostrel", "Ostrel", kRefused, 1));
  EXPECT_TRUE(platform::PostToWindow("Ostrel", "Ostrel", kAllowed, 7));
  const auto seen = WaitSeen(1);
  ASSERT_EQ(seen.size(), 1u);  // the refused one was dropped, in order before it
  EXPECT_EQ(seen[0], (std::pair<uint32_t, uintptr_t>{kAllowed, 7}));

  link.reset();
  EXPECT_FALSE(platform::FindWindow("Ostrel", "Ostrel"));
  EXPECT_FALSE(platform::PostToWindow("Ostrel", "Ostrel", kAllowed, 8));
  // A socket left behind does not keep the next window off the root.
  link = platform::WindowLink::Open(window_, Filter, 0);
  EXPECT_NE(link, nullptr);
}

// Another program looks for the window over and over (a program that posts
// to the service) while programs claim its name and end: no claim ever
// finds the name held by a look.
TEST_F(WindowLinkTest, ALookForAWindowNeverKeepsAProgramFromClaimingIt) {
  const auto sink = [](uint32_t, uintptr_t, intptr_t) {};
  { ASSERT_NE(platform::WindowLink::OpenFor("Ostrel", "Ostrel", sink, Filter), nullptr); }
  const pid_t looker = ::fork();
  if (looker == 0) {
    for (;;) (void)platform::FindWindow("Ostrel", "Ostrel");
  }
  ASSERT_GT(looker, 0);
  constexpr int kClaims = 500;
  int refused = 0;
  for (int i = 0; i < kClaims; ++i) {
    if (platform::WindowLink::OpenFor("Ostrel", "Ostrel", sink, Filter) == nullptr) ++refused;
  }
  ::kill(looker, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(looker, &status, 0), looker);
  EXPECT_EQ(refused, 0) << "of " << kClaims << " claims";
}

TEST_F(WindowLinkTest, QuitSignalsBecomeTheQuitMessage) {
  auto link = platform::WindowLink::Open(window_, Filter, kQuit);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  const auto seen = WaitSeen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, kQuit);
}

// A dialog run from a handler of the owner's loop: another program answers it
// through its own link while the owner's loop keeps serving its messages and
// timers.
TEST(DialogTest, AnotherProgramAnswersWhileTheOwnersLoopRuns) {
  TempDeviceRoot root;
  constexpr uint32_t kOpen = 0x0400;
  constexpr uint32_t kPing = 0x0401;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  const auto note = [&](std::string event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  };
  // Waits for the event and forgets what came before it.
  const auto waitFor = [&](const std::string& event) {
    std::unique_lock<std::mutex> guard(lock);
    const bool seen = changed.wait_for(guard, std::chrono::seconds(10), [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
    if (seen) events.erase(events.begin(), std::find(events.begin(), events.end(), event) + 1);
    return seen;
  };
  platform::Window* owner = nullptr;
  platform::Window window("Owner", "Owner", [&](uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == kPing) note("ping");
    if (message != kOpen) return 0;
    platform::Dialog dialog("Test Box", [&](platform::Dialog& d, uint32_t m, uintptr_t button) {
      if (m == platform::kDialogMsgInit) d.SetItemText(7, "first\nline");
      if (m == platform::kDialogMsgCommand && button == 3) {
        d.SetItemText(7, "second");
        note("second");
      }
      if (m == platform::kDialogMsgCommand && button == 2) d.End(2);
      if (m == platform::kDialogMsgClose) d.End(platform::kDialogClosed);
    });
    note("result " + std::to_string(dialog.Run(*owner)));
    return 0;
  });
  owner = &window;
  // Outside the owner's loop a dialog cannot run.
  platform::Dialog outside("Test Box", [](platform::Dialog&, uint32_t, uintptr_t) {});
  EXPECT_EQ(outside.Run(window), platform::kDialogNotShown);

  const std::string items = platform::WindowRunPath("Dialog", "Test Box", ".items");
  EXPECT_EQ(items.substr(items.rfind('/') + 1), "window-Dialog-Test_Box.items");
  std::thread loop([&] { window.Run(); });
  // The ping behind the opening is served by the dialog's loop, once it shows.
  ASSERT_TRUE(window.Post(kOpen));
  ASSERT_TRUE(window.Post(kPing));
  ASSERT_TRUE(waitFor("ping"));
  EXPECT_EQ(testsupport::ReadFileText(items), "7 first line\n");
  EXPECT_TRUE(platform::FindWindow("Dialog", "Test Box"));
  EXPECT_TRUE(platform::PostToWindow("Dialog", "Test Box", 0x0509, 2));  // not an answer: dropped
  EXPECT_TRUE(platform::PostToWindow("Dialog", "Test Box", platform::kDialogMsgCommand, 3));
  ASSERT_TRUE(waitFor("second"));
  EXPECT_EQ(testsupport::ReadFileText(items), "7 second\n");
  window.SetTimer(5, 20, [&](uint32_t) { note("timer"); });
  EXPECT_TRUE(waitFor("timer"));
  window.KillTimer(5);
  EXPECT_TRUE(platform::PostToWindow("Dialog", "Test Box", platform::kDialogMsgCommand, 2));
  EXPECT_TRUE(waitFor("result 2"));
  EXPECT_FALSE(std::filesystem::exists(items));
  EXPECT_FALSE(platform::FindWindow("Dialog", "Test Box"));

  // Closed by the close message; the owner asked to quit ends it too.
  ASSERT_TRUE(window.Post(kOpen));
  ASSERT_TRUE(window.Post(kPing));
  ASSERT_TRUE(waitFor("ping"));
  EXPECT_TRUE(platform::PostToWindow("Dialog", "Test Box", platform::kDialogMsgClose, 0));
  EXPECT_TRUE(waitFor("result 16"));
  ASSERT_TRUE(window.Post(kOpen));
  ASSERT_TRUE(window.Post(kPing));
  ASSERT_TRUE(waitFor("ping"));
  window.PostQuit(0);
  loop.join();
  EXPECT_TRUE(waitFor("result 0"));
}

}  // namespace
