// The notice hold: notices held on a thread go out in order at the end of
// its outermost hold; without one, nothing is held.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "KernelTestSupport.h"
#include "platform/HostScheduling.h"
#include "platform/Sync.h"
#include "runtime/EventMask.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"

namespace {

using kerneltest::FnTask;
using kerneltest::LongWaitMs;

class NoticeHoldTest : public kerneltest::KernelFixture {};

TEST_F(NoticeHoldTest, HeldNoticesGoOutInOrderWhenTheOutermostHoldEnds) {
  constexpr uint32_t kBox = 42;
  constexpr uint32_t kTask = 43;
  constexpr uint32_t kEvent = 5;
  cMailBox box(kBox, 16, 20, "", 1);
  // The task answers its event with mail 99, so the box shows the order.
  FnTask task(kTask, [&](FnTask& self) {
    CGNSSEventMask got;
    if (self.WaitEvents(CGNSSEventMask::FromBit(kEvent), LongWaitMs(), got) == CGNSSStatusOk) {
      SendMail(&box, 99, 0, 0, nullptr);
    }
  });
  ASSERT_EQ(task.Start(), CGNSSStatusOk);

  EXPECT_FALSE(HoldNoticeMail(kBox, 7, 0));  // no hold: the caller sends
  {
    const cNoticeHold outer;
    {
      const cNoticeHold inner;
      EXPECT_TRUE(HoldNoticeMail(kBox, 1, 11));
    }
    EXPECT_TRUE(HoldNoticeSignal(kTask, kEvent));
    EXPECT_TRUE(HoldNoticeMail(kBox, 2, 22));
    CGNSSMail mail;
    EXPECT_EQ(box.Receive(mail, 0), CGNSSStatusTimeout);  // the inner end sent nothing
  }
  // The held mails in their order; the task's 99 comes once it got the
  // signal, which went out after mail 1. Whether the task answers before or
  // after the hold's end sends mail 2 is up to the host's scheduler (it runs
  // on another processor at once).
  std::vector<std::pair<uint32_t, uint32_t>> held;
  size_t answer = 0;
  for (size_t i = 0; i < 3; ++i) {
    CGNSSMail mail;
    ASSERT_EQ(box.Receive(mail, LongWaitMs()), CGNSSStatusOk);
    if (mail.code == 99u) {
      answer = i;
    } else {
      held.emplace_back(mail.code, mail.param);
    }
  }
  EXPECT_EQ(held, (std::vector<std::pair<uint32_t, uint32_t>>{{1u, 11u}, {2u, 22u}}));
  EXPECT_GE(answer, 1u);  // the task got its signal, after mail 1
}

// A read of many epochs holds more notices than the hold keeps: the older
// ones go out first, so the order stays.
TEST_F(NoticeHoldTest, AFullHoldSendsTheOlderNoticesFirst) {
  constexpr uint32_t kBox = 44;
  cMailBox box(kBox, 16, 40, "", 1);
  CGNSSMail mail;
  {
    const cNoticeHold hold;
    for (uint32_t code = 1; code <= 20; ++code) ASSERT_TRUE(HoldNoticeMail(kBox, code, 0));
    // Some went out already, the oldest first.
    ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk);
    EXPECT_EQ(mail.code, 1u);
  }
  uint32_t next = 2;
  while (box.Receive(mail, 0) == CGNSSStatusOk) EXPECT_EQ(mail.code, next++);
  EXPECT_EQ(next, 21u);
}

// A task on the real-time output path leaves its notices to a sender behind
// the path: none goes out while the path task still runs, and all go out, in
// order, once it waits. Where the host refuses the class they go out at once.
TEST_F(NoticeHoldTest, APathTaskNoticesGoOutOnceThePathWaits) {
  constexpr uint32_t kBox = 45;
  constexpr uint32_t kRounds = 40;  // reads of one epoch each, while the path task runs on
  cMailBox box(kBox, 16, 2 * kRounds + 4, "", 1);
  bool realTime = false;
  bool heldBack = true;
  std::vector<uint32_t> codes;
  FnTask task(46, [&](FnTask&) {
    realTime = platform::HostRealTimePriorityNow() > 0;
    for (uint32_t round = 0; round < kRounds; ++round) {
      const cNoticeHold hold;
      (void)HoldNoticeMail(kBox, 2 * round + 1, 0);
      (void)HoldNoticeMail(kBox, 2 * round + 2, 0);
    }
    CGNSSMail mail;
    heldBack = box.Receive(mail, 0) == CGNSSStatusTimeout;
    if (!heldBack) codes.push_back(mail.code);
    while (codes.size() < 2 * kRounds && box.Receive(mail, LongWaitMs()) == CGNSSStatusOk) codes.push_back(mail.code);
  }, 170.0);
  task.SetOutputPath(platform::HostPath::kTask);
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  ASSERT_NE(task.WaitForEnd(LongWaitMs()), 0u);
  if (realTime) {
    EXPECT_TRUE(heldBack);
  }
  ASSERT_EQ(codes.size(), 2 * kRounds);
  for (uint32_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], i + 1);
  }
}

// A notice goes to its mailbox by id when the hold ends. The mailbox's owner
// deletes it while the notice is being posted (the post waits at a gate
// until the owner goes on to the delete): the delete waits for the post,
// which ends whole (refused for want of room, with its alarm).
TEST_F(NoticeHoldTest, AMailboxDeletedWhileANoticeIsPostedToItWaitsForThePost) {
  constexpr uint32_t kBox = 47;
  kerneltest::MailGate gate;
  auto box = std::make_unique<kerneltest::GatedMailBox>(kBox, gate);
  // Not on the output path: the hold's end sends from this thread.
  std::thread holder([] {
    const cNoticeHold hold;
    EXPECT_TRUE(HoldNoticeMail(kBox, 9, 0));
  });
  gate.arrived.Wait(platform::kWaitForever);
  gate.go.Release();
  box.reset();
  holder.join();
  EXPECT_EQ(GetMailBox(kBox), nullptr);
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{24u, kBox}}));
}

// Before the shutdown deletes the tasks and mailboxes, the sender behind the
// output path is stopped: when that returns, every notice a path task held is
// in its mailbox. A path notice after it still goes out (where the host gives
// the path its class, through a sender started anew).
TEST_F(NoticeHoldTest, StoppingTheSenderSendsWhatWaitsAndALaterNoticeStillGoesOut) {
  constexpr uint32_t kBox = 48;
  constexpr uint32_t kNotices = 3;
  cMailBox box(kBox, 16, 2 * kNotices, "", 1);
  const auto holdOnThePath = [](uint32_t first) {
    FnTask task(49, [first](FnTask&) {
      for (uint32_t code = first; code < first + kNotices; ++code) {
        const cNoticeHold hold;
        EXPECT_TRUE(HoldNoticeMail(kBox, code, 0));
      }
    }, 170.0);
    task.SetOutputPath(platform::HostPath::kTask);
    ASSERT_EQ(task.Start(), CGNSSStatusOk);
    ASSERT_NE(task.WaitForEnd(LongWaitMs()), 0u);
  };
  CGNSSMail mail;
  holdOnThePath(1);
  StopNoticeSender();
  for (uint32_t code = 1; code <= kNotices; ++code) {
    ASSERT_EQ(box.Receive(mail, 0), CGNSSStatusOk) << code;
    EXPECT_EQ(mail.code, code);
  }
  holdOnThePath(kNotices + 1);
  for (uint32_t code = kNotices + 1; code <= 2 * kNotices; ++code) {
    ASSERT_EQ(box.Receive(mail, LongWaitMs()), CGNSSStatusOk) << code;
    EXPECT_EQ(mail.code, code);
  }
  StopNoticeSender();
}

}  // namespace
