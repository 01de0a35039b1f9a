// The losses of a port whose line takes no more: one burst is one alarm 24
// (only for the mailboxes whose full post raises it) and one log line with
// what the burst lost, written when it ends and once a minute while it lasts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IO/src/OutputLoss.h"
#include "runtime/Kernel.h"
#include "tests/runtime/KernelTestSupport.h"

namespace {

using Alarm = std::pair<uint32_t, uint32_t>;

class OutputLossTest : public kerneltest::KernelFixture {};

// The write mailboxes of ports A, B and C (0, 1, 2) and the receiver's (19)
// raise no alarm when full; any other does, once a burst.
TEST_F(OutputLossTest, AlarmOnlyWhereAFullPostRaisesIt) {
  const struct {
    uint32_t mailBox;
    bool alarm;
  } cases[] = {{0, false}, {1, false}, {2, false}, {19, false}, {3, true}, {5, true}, {44, true}};
  for (const auto& c : cases) {
    ClearRecorded();
    CGNSSOutputLoss loss;
    for (int64_t at = 0; at < 1000; at += 100) loss.Count('B', c.mailBox, 10, at);
    const std::vector<Alarm> expected = c.alarm ? std::vector<Alarm>{{24, c.mailBox}} : std::vector<Alarm>{};
    EXPECT_EQ(Alarms(), expected) << c.mailBox;
    EXPECT_EQ(loss.Bursts(), 1u) << c.mailBox;
  }
}

// Nothing is written while the burst goes on; its end (2 s without a loss)
// writes one line with the burst's own blocks and bytes, and the next burst
// counts from zero.
TEST_F(OutputLossTest, OneLinePerBurstAtItsEndWithWhatItLost) {
  CGNSSOutputLoss loss;
  EXPECT_EQ(loss.WaitMs(0), CGNSSWaitInfinite);
  for (int64_t at = 0; at < 30000; at += 100) loss.Count('B', 1, 1000, at);  // 300 blocks in 30 s
  loss.Tick(29900 + CGNSSOutputLoss::kBurstGapMs);  // not yet over
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(loss.WaitMs(30000), static_cast<uint32_t>(29900 + CGNSSOutputLoss::kBurstGapMs - 30000 + 1));
  loss.Tick(29900 + CGNSSOutputLoss::kBurstGapMs + 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Port B: output lost, the line takes no more: 300 blocks, 300000 bytes lost in 30 s"});
  EXPECT_EQ(loss.WaitMs(40000), CGNSSWaitInfinite);

  ClearRecorded();
  loss.Count('B', 1, 7, 50000);
  loss.Count('B', 1, 8, 50500);
  loss.Tick(60000);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Port B: output lost, the line takes no more: 2 blocks, 15 bytes lost in 1 s"});
  EXPECT_EQ(loss.Blocks(), 302u);
  EXPECT_EQ(loss.Bytes(), 300015u);
  EXPECT_EQ(loss.Bursts(), 2u);
}

// A burst that lasts is reported once a minute, with what it lost so far; a
// loss after a gap whose end nobody saw closes the old burst first.
TEST_F(OutputLossTest, ALastingBurstIsReportedOnceAMinute) {
  CGNSSOutputLoss loss;
  for (int64_t at = 0; at <= 130000; at += 1000) loss.Count('F', 7, 100, at);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Port F: output lost, the line takes no more: 61 blocks, 6100 bytes lost in 60 s, still losing",
                         "Port F: output lost, the line takes no more: 121 blocks, 12100 bytes lost in 120 s, still losing"}));
  ClearRecorded();
  loss.Count('F', 7, 100, 200000);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Port F: output lost, the line takes no more: 131 blocks, 13100 bytes lost in 130 s"});
  EXPECT_EQ(Alarms(), (std::vector<Alarm>{{24, 7}}));  // the second burst's alarm
}

// The board's line waits its whole write time-out (5 s and more) for a
// reader that takes nothing before it loses a mail, so its losses come
// further apart than the burst gap: each wait began right after the last
// loss, so they are one burst, one alarm, and no line until it ends (or a
// minute on).
TEST_F(OutputLossTest, LossesAfterWholeWaitsForTheLineAreOneBurst) {
  CGNSSOutputLoss loss;
  int64_t at = 1000;
  for (int i = 0; i < 10; ++i) {
    const int64_t began = at;
    at += 5500;
    loss.Count('G', 5, 100, at, began);
    loss.Tick(at);
  }
  EXPECT_EQ(Alarms(), (std::vector<Alarm>{{24, 5}}));
  EXPECT_EQ(loss.Bursts(), 1u);
  EXPECT_TRUE(Lines().empty());
  loss.Tick(at + CGNSSOutputLoss::kBurstGapMs + 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "Port G: output lost, the line takes no more: 10 blocks, 1000 bytes lost in 50 s"});
  // A wait that began after the gap starts a new burst.
  ClearRecorded();
  loss.Count('G', 5, 100, at + 9000, at + 5000);
  EXPECT_EQ(loss.Bursts(), 2u);
  EXPECT_EQ(Alarms(), (std::vector<Alarm>{{24, 5}}));
}

}  // namespace
