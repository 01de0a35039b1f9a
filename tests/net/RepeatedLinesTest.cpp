// Repeated identical log lines: the first written, the others counted, the
// count written at most once a minute.
#include "net/RepeatedLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RepeatedLinesTest : public ::testing::Test {
 protected:
  void Write(const char* text, int64_t nowMs) {
    lines_.Write(text, nowMs, [this](const std::string& line) { written_.push_back(line); });
  }
  void Flush(int64_t nowMs) {
    lines_.Flush(nowMs, [this](const std::string& line) { written_.push_back(line); });
  }
  CRepeatedLines lines_;
  std::vector<std::string> written_;
};

TEST_F(RepeatedLinesTest, AStormOfOneLineGivesTheFirstThenOneCountAMinute) {
  // 1000 losses in 10 s, then one more after the minute.
  for (int i = 0; i < 1000; ++i) Write("Port Q: DIP connection lost", i * 10);
  EXPECT_EQ(written_, std::vector<std::string>{"Port Q: DIP connection lost"});
  Write("Port Q: DIP connection lost", 59999);
  EXPECT_EQ(written_.size(), 1u);
  Write("Port Q: DIP connection lost", 60000);
  EXPECT_EQ(written_.back(), "Port Q: DIP connection lost (repeated 1000 more times)");
  Write("Port Q: DIP connection lost", 125000);  // nothing held back: as it is
  EXPECT_EQ(written_.back(), "Port Q: DIP connection lost");
  EXPECT_EQ(written_.size(), 3u);
}

TEST_F(RepeatedLinesTest, DifferentLinesAreEachWrittenAndAFlushCountsOnlyAWholeMinute) {
  Write("Port P: Disconnected", 0);
  Write("Port Q: Disconnected", 10);
  Write("Port P: Disconnected", 20);
  Write("Port P: Disconnected", 30);
  EXPECT_EQ(written_, (std::vector<std::string>{"Port P: Disconnected", "Port Q: Disconnected"}));
  Flush(59999);
  EXPECT_EQ(written_.size(), 2u);
  Flush(60000);
  EXPECT_EQ(written_.back(), "Port P: Disconnected (repeated 2 more times)");
  Flush(70000);  // counted once
  Write("Port P: Disconnected", 60001);  // within a minute of the count: held
  EXPECT_EQ(written_.size(), 3u);
  Flush(120000);
  EXPECT_EQ(written_.back(), "Port P: Disconnected (repeated 1 more times)");
}

TEST_F(RepeatedLinesTest, ATextPushedOutOfTheTableStillHasItsCountWritten) {
  Write("line 0", 0);
  Write("line 0", 1);
  for (size_t i = 1; i <= CRepeatedLines::kSlots; ++i) Write(("line " + std::to_string(i)).c_str(), 10 + i);
  // "line 0" was seen longest ago: its count goes out before the new text.
  ASSERT_GE(written_.size(), 2u);
  EXPECT_EQ(written_[written_.size() - 2], "line 0 (repeated 1 more times)");
  EXPECT_EQ(written_.back(), "line " + std::to_string(CRepeatedLines::kSlots));
}

}  // namespace
