#include "platform/WindowLink.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

TEST_F(WindowLinkTest, QuitSignalsBecomeTheQuitMessage) {
  auto link = platform::WindowLink::Open(window_, Filter, kQuit);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  const auto seen = WaitSeen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, kQuit);
}

}  // namespace
