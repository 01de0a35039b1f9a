// The notice hold: notices held on a thread go out in order at the end of
// its outermost hold; without one, nothing is held.
#include <gtest/gtest.h>

#include "KernelTestSupport.h"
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
  CGNSSMail mail;
  ASSERT_EQ(box.Receive(mail, LongWaitMs()), CGNSSStatusOk);
  EXPECT_EQ(mail.code, 1u);
  EXPECT_EQ(mail.param, 11u);
  ASSERT_EQ(box.Receive(mail, LongWaitMs()), CGNSSStatusOk);
  EXPECT_EQ(mail.code, 2u);
  EXPECT_EQ(mail.param, 22u);
  ASSERT_EQ(box.Receive(mail, LongWaitMs()), CGNSSStatusOk);
  EXPECT_EQ(mail.code, 99u);  // the task got its signal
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

}  // namespace
