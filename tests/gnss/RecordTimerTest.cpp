/*
 * Tests that CGNSSRecordTimer, once started, posts code 108 to the receiver mailbox on counts 0,
 * 30, 60 and so on, and that stopping it posts 109 and resets the count. Before each test the
 * fixture starts the kernel and creates that mailbox; Posted drains whatever arrived since the
 * previous call.
 */
#include "gnss/RecordTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gnss/MotionEstimator.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"

namespace {

class RecordTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitKernel(nullptr);
    mailbox_ = std::make_unique<cMailBox>(CGNSSRecordTimer::kMailBox, 220, 100, "receiver", 1);
  }
  void TearDown() override {
    mailbox_.reset();
    ExitKernel();
  }
  // The codes posted to the receiver mailbox since the last call.
  std::vector<uint32_t> Posted() {
    std::vector<uint32_t> codes;
    auto mail = std::make_unique<CGNSSMail>();
    while (mailbox_->Receive(*mail, 0) == CGNSSStatusOk) codes.push_back(mail->code);
    return codes;
  }
  std::unique_ptr<cMailBox> mailbox_;
};

TEST_F(RecordTimerTest, FeedsTheEstimatorEveryThirtyCounts) {
  CGNSSRecordTimer timer;
  timer.Tick();  // off: nothing counts
  EXPECT_EQ(Posted(), std::vector<uint32_t>{});
  timer.Start();
  for (int i = 0; i < 61; ++i) timer.Tick();
  EXPECT_EQ(Posted(), (std::vector<uint32_t>{108, 108, 108}));  // counts 0, 30, 60
  EXPECT_EQ(timer.Get(), 61U);

  CGNSSMotionEstimator estimator;
  // A null estimator gives 0; otherwise the estimator's own value is returned.
  EXPECT_EQ(timer.GetMotionValue(static_cast<const CGNSSMotionEstimator*>(nullptr)), 0.0);
  EXPECT_EQ(timer.GetMotionValue(&estimator), estimator.GetValue());

  timer.Start();  // a start without a stop keeps the count
  timer.Tick();
  EXPECT_EQ(timer.Get(), 62U);
  timer.Stop();
  EXPECT_EQ(Posted(), std::vector<uint32_t>{109});
  EXPECT_EQ(timer.Get(), 0U);
  timer.Start();
  timer.Tick();  // counting again from 0
  EXPECT_EQ(Posted(), std::vector<uint32_t>{108});
}

}  // namespace
