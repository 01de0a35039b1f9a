#include "runtime/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "runtime/MailBox.h"

namespace {

using kerneltest::LongWaitMs;

// Timers run on the main window's loop; here it runs on a thread of its own,
// with the clock 100 times faster so that a second passes in 10 ms.
class TimerTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    platform::ClockSetSpeed(100.0);
    InitKernel(&window_);
    receiver_ = std::make_unique<cMailBox>(19, 220, 30, "", 1);
    loop_ = std::thread([this] { window_.Run(); });
  }
  void TearDown() override {
    window_.PostQuit(0);
    loop_.join();
    KernelFixture::TearDown();
  }

  platform::Window window_{"Ostrel", "Ostrel", nullptr};
  std::thread loop_;
  std::unique_ptr<cMailBox> receiver_;
};

TEST_F(TimerTest, AOneShotMailTimerPostsOnceAndStops) {
  const struct {
    uint32_t code, expected;
  } cases[] = {{0, CGNSSMailTimer}, {66, 66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    cTimer timer = cTimer::cTimerMail();
    ASSERT_EQ(timer.BindMailBoxCode(19, c.code), CGNSSStatusOk);
    EXPECT_NE(timer.Start(1000, 0), 0U);
    CGNSSMail mail;
    ASSERT_EQ(receiver_->Receive(mail, LongWaitMs() * 10), CGNSSStatusOk);
    EXPECT_EQ(mail.code, c.expected);
    EXPECT_EQ(timer.PlatformId(), 0U);
    EXPECT_EQ(receiver_->Receive(mail, 5000), CGNSSStatusTimeout);
  }
}

TEST_F(TimerTest, APeriodicEventTimerSignalsUntilStopped) {
  kerneltest::ParkedTask task(27);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  cTimer timer = cTimer::cTimerEvent();
  ASSERT_EQ(timer.BindTaskEvent(4, 27), CGNSSStatusOk);
  ASSERT_NE(timer.Start(500, 1), 0U);
  const CGNSSEventMask bit4 = CGNSSEventMask::FromBit(4);
  for (int woken = 0; woken < 3;) {
    CGNSSEventMask result;
    const CGNSSStatus status = task.WaitEvents(bit4, LongWaitMs() * 10, result);
    ASSERT_NE(status, CGNSSStatusTimeout);
    if (status == CGNSSStatusOk && result.Equals(bit4)) ++woken;
  }
  timer.Stop();
  EXPECT_EQ(timer.PlatformId(), 0U);
  CGNSSEventMask result;
  task.WaitEvents(bit4, 0, result);  // an expiry from before the stop may be pending
  EXPECT_EQ(task.WaitEvents(bit4, 5000, result), CGNSSStatusTimeout);
}

// An expiry reads its timer under the table's lock and posts after it. Stop
// waits for such a post (here it waits at a gate until the owner goes on to
// stop the timer), so that the owner may delete the mailbox at once after.
TEST_F(TimerTest, StopWaitsForAnExpiryThatIsStillPosting) {
  constexpr uint32_t kBox = 40;
  kerneltest::MailGate gate;
  auto box = std::make_unique<kerneltest::GatedMailBox>(kBox, gate);
  cTimer timer = cTimer::cTimerMail();
  ASSERT_EQ(timer.BindMailBox(kBox), CGNSSStatusOk);
  ASSERT_NE(timer.Start(1000, 0), 0U);
  gate.arrived.Wait(platform::kWaitForever);
  gate.go.Release();
  timer.Stop();
  // The post has ended: refused, for want of room, with its alarm.
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{24u, kBox}}));
  box.reset();
}

TEST_F(TimerTest, BindingsAreCheckedAndAFirstBindingKept) {
  cTimer mail = cTimer::cTimerMail();
  cTimer event = cTimer::cTimerEvent();
  EXPECT_EQ(mail.BindMailBox(40), CGNSSStatusFailed);  // no mailbox 40
  EXPECT_EQ(mail.BindMailBoxObject(nullptr, 0), CGNSSStatusFailed);
  EXPECT_EQ(mail.BindTaskEvent(1, 27), CGNSSStatusRefused);
  EXPECT_EQ(event.BindMailBox(19), CGNSSStatusRefused);
  EXPECT_EQ(mail.BindMailBox(19), CGNSSStatusOk);
  EXPECT_EQ(mail.BindMailBoxCode(19, 5), CGNSSStatusIgnored);
  EXPECT_EQ(mail.BindMailBoxObject(receiver_.get(), 5), CGNSSStatusIgnored);
  EXPECT_EQ(event.BindTaskEvent(1, 27), CGNSSStatusOk);
  EXPECT_EQ(event.BindTaskEvent(2, 28), CGNSSStatusIgnored);
}

// Ports are reopened during the service's life, so a destroyed timer gives
// its slot back; a timer that finds none is refused and logged.
TEST_F(TimerTest, SlotsAreReusedAndATimerWithoutOneIsRefused) {
  std::vector<std::unique_ptr<cTimer>> timers;
  for (uint32_t i = 0; i < cTimerTable::kSize; ++i) {
    timers.push_back(std::make_unique<cTimer>(cTimer::kKindMail));
    EXPECT_EQ(timers.back()->Index(), i);
  }
  cTimer refused = cTimer::cTimerMail();
  EXPECT_EQ(refused.Index(), cTimer::kNoSlot);
  ASSERT_EQ(refused.BindMailBox(19), CGNSSStatusOk);
  EXPECT_EQ(refused.Start(1000, 0), 0U);
  EXPECT_EQ(Lines().size(), 1U);

  timers[7].reset();
  cTimer reused = cTimer::cTimerMail();
  EXPECT_EQ(reused.Index(), 7U);
  ASSERT_EQ(reused.BindMailBox(19), CGNSSStatusOk);
  ASSERT_NE(reused.Start(1000, 0), 0U);
  CGNSSMail mail;
  EXPECT_EQ(receiver_->Receive(mail, LongWaitMs() * 10), CGNSSStatusOk);
}

TEST_F(TimerTest, NoTimerStartsWithoutAMainWindow) {
  InitKernel(nullptr);
  cTimer timer = cTimer::cTimerMail();
  ASSERT_EQ(timer.BindMailBoxObject(receiver_.get(), 0), CGNSSStatusOk);
  EXPECT_EQ(timer.Start(1000, 1), 0U);
}

}  // namespace
