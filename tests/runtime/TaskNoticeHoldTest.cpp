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

TEST_F(NoticeHoldTest, AFullHoldLetsTheCallerSendAtOnce) {
  const cNoticeHold hold;
  int held = 0;
  while (held < 100 && HoldNoticeMail(44, 1, 0)) ++held;  // mailbox 44 does not exist: dropped at the end
  EXPECT_EQ(held, 8);
}

}  // namespace
