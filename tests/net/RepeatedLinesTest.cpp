// The links' repeated log lines: a link's first failure written, its repeats
// counted and summed at most once a minute, the log kept in order, and a
// change of state never held back.
#include "net/RepeatedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = CRepeatedLines::Kind;
using Lines = std::vector<std::string>;

class RepeatedLinesTest : public ::testing::Test {
 protected:
  bool Write(uint8_t link, Kind kind, const std::string& text, int64_t nowMs) {
    return lines_.Write(link, kind, text, nowMs, [this](const std::string& line) { written_.push_back(line); });
  }
  void Flush(int64_t nowMs) {
    lines_.Flush(nowMs, [this](const std::string& line) { written_.push_back(line); });
  }
  // One redial of port P against a caster nobody listens on.
  void Unreachable(int64_t nowMs) {
    Write('P', Kind::kStep, "Port P: Trying to connect to caster (IP:10.0.0.1 PRT:2101)", nowMs);
    Write('P', Kind::kStep, "Connect failed: remote server not found", nowMs);
    Write('P', Kind::kFailure, "Port P: Caster (IP:10.0.0.1 PRT:2101) inaccessible", nowMs);
    Write('P', Kind::kStep, "Port P: Automatic redial programmed in 10s", nowMs);
  }
  CRepeatedLines lines_;
  Lines written_;
};

TEST_F(RepeatedLinesTest, AStormOfOneFailureGivesTheFirstThenOneCountAMinute) {
  // 1000 losses in 10 s, then one more after the minute.
  for (int i = 0; i < 1000; ++i) Write('Q', Kind::kFailure, "Port Q: DIP connection lost", i * 10);
  EXPECT_EQ(written_, Lines{"Port Q: DIP connection lost"});
  Write('Q', Kind::kFailure, "Port Q: DIP connection lost", 59999);
  EXPECT_EQ(written_.size(), 1u);
  Write('Q', Kind::kFailure, "Port Q: DIP connection lost", 60000);
  EXPECT_EQ(written_.back(), "Port Q: DIP connection lost (repeated 1001 more times)");
  EXPECT_EQ(written_.size(), 2u);
  EXPECT_EQ(lines_.NextDueMs(), -1) << "nothing held";
}

TEST_F(RepeatedLinesTest, ALinkThatStaysDownWritesItsFirstRedialThenOneCountAMinute) {
  // A redial every 10 s for ten minutes.
  for (int64_t t = 0; t < 600000; t += 10000) Unreachable(t);
  Flush(600000);
  const Lines first{"Port P: Trying to connect to caster (IP:10.0.0.1 PRT:2101)",
                    "Connect failed: remote server not found", "Port P: Caster (IP:10.0.0.1 PRT:2101) inaccessible",
                    "Port P: Automatic redial programmed in 10s"};
  ASSERT_GE(written_.size(), first.size());
  EXPECT_EQ(Lines(written_.begin(), written_.begin() + 4), first);
  // The steps of the redial carry no count of their own: one line a minute.
  // (The first minute's count ends where its last redial began.)
  for (size_t i = 4; i < written_.size(); ++i) {
    const char* count = i == 4 ? "5" : "6";
    EXPECT_EQ(written_[i], std::string("Port P: Caster (IP:10.0.0.1 PRT:2101) inaccessible (repeated ") + count +
                               " more times)")
        << i;
  }
  EXPECT_EQ(written_.size(), 4u + 10u);
}

TEST_F(RepeatedLinesTest, AStateChangeIsNeverHeldAndComesAfterTheLinksCount) {
  Unreachable(0);
  Unreachable(10000);
  Unreachable(20000);
  written_.clear();
  EXPECT_TRUE(Write('P', Kind::kState, "Port P: connected to caster (IP:10.0.0.1 PRT:2101)", 25000));
  EXPECT_EQ(written_, (Lines{"Port P: Caster (IP:10.0.0.1 PRT:2101) inaccessible (repeated 2 more times)",
                             "Port P: connected to caster (IP:10.0.0.1 PRT:2101)"}));
  // The next failure after it begins a new episode: written at once, and a
  // second "connected" within the minute is written too.
  written_.clear();
  Unreachable(30000);
  EXPECT_TRUE(Write('P', Kind::kState, "Port P: connected to caster (IP:10.0.0.1 PRT:2101)", 31000));
  EXPECT_EQ(written_.size(), 5u);
  EXPECT_EQ(written_.back(), "Port P: connected to caster (IP:10.0.0.1 PRT:2101)");
}

TEST_F(RepeatedLinesTest, ALinksCountComesBeforeItsNextDifferentLineAndNeverHoldsAnotherLink) {
  Write('P', Kind::kFailure, "Port P: NTRIP client connection lost", 0);
  Write('P', Kind::kFailure, "Port P: NTRIP client connection lost", 10);
  // Another link's lines are its own: written, the count of P still held.
  EXPECT_TRUE(Write('Q', Kind::kFailure, "Port Q: NTRIP client connection lost", 20));
  EXPECT_TRUE(Write('Q', Kind::kStep, "Port Q: Automatic redial programmed in 10s", 30));
  EXPECT_EQ(written_.size(), 3u);
  // P's next different line: its count first.
  EXPECT_TRUE(Write('P', Kind::kFailure, "Port P: NTRIP client MountPoint MP1 already used", 40));
  EXPECT_EQ(Lines(written_.end() - 2, written_.end()),
            (Lines{"Port P: NTRIP client connection lost (repeated 1 more times)",
                   "Port P: NTRIP client MountPoint MP1 already used"}));
}

TEST_F(RepeatedLinesTest, AFlushWritesOnlyAWholeMinutesCountsAndTellsWhenTheNextIsDue) {
  Write('P', Kind::kFailure, "Port P: DIP connection lost", 0);
  Write('P', Kind::kFailure, "Port P: DIP connection lost", 20);
  Write('P', Kind::kFailure, "Port P: DIP connection lost", 30);
  EXPECT_EQ(lines_.NextDueMs(), 60000);
  Flush(59999);
  EXPECT_EQ(written_.size(), 1u);
  Flush(60000);
  EXPECT_EQ(written_.back(), "Port P: DIP connection lost (repeated 2 more times)");
  Flush(70000);  // counted once
  EXPECT_EQ(written_.size(), 2u);
  Write('P', Kind::kFailure, "Port P: DIP connection lost", 60001);  // within a minute of the count: held
  EXPECT_EQ(written_.size(), 2u);
  Flush(120000);
  EXPECT_EQ(written_.back(), "Port P: DIP connection lost (repeated 1 more times)");
}

TEST_F(RepeatedLinesTest, AFailureOutOfStepWithTheFirstHasItsOwnCount) {
  // Two failures of one link that do not come together.
  for (int64_t t = 0; t < 60000; t += 10000) {
    Write('E', Kind::kFailure, "Port E: NTRIP client connection lost", t);
    if (t % 20000 == 0) Write('E', Kind::kFailure, "GSM PSD: Connect Error (no packet data)", t + 1);
  }
  Flush(60001);
  EXPECT_EQ(Lines(written_.end() - 2, written_.end()),
            (Lines{"Port E: NTRIP client connection lost (repeated 5 more times)",
                   "GSM PSD: Connect Error (no packet data) (repeated 2 more times)"}));
}

TEST_F(RepeatedLinesTest, AnAlarmIsDueOnceAMinuteWithinAnEpisodeAndAgainAfterAChangeOfState) {
  EXPECT_TRUE(lines_.AlarmDue('P', 127, 0));
  EXPECT_FALSE(lines_.AlarmDue('P', 127, 59999));
  EXPECT_TRUE(lines_.AlarmDue('Q', 128, 10)) << "another link's";
  EXPECT_TRUE(lines_.AlarmDue('P', 127, 60000));
  Write('P', Kind::kState, "Port P: NTRIP client connected (MountPoint:MP1)", 61000);
  EXPECT_TRUE(lines_.AlarmDue('P', 127, 62000));
}

}  // namespace
