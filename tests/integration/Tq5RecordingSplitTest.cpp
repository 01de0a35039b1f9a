// A recording split by its duration (DRD) through tq5 and the board
// simulator: the file closed at the split time ends with the last epoch
// before it, and the next file begins with the first epoch at or after it,
// at 20 Hz and at 10 Hz, on a quiet machine and beside busy loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// The epochs' time tags in order, from their GPS messages (bytes 11 and 12:
// seconds of week modulo 1800 s in 50 ms units; the satellite, byte 14, from
// 1 to 32): a run of messages with one tag is one epoch.
std::vector<uint32_t> EpochTags(const std::string& bytes) {
  std::vector<uint32_t> epochs;
  for (const std::string& m : MpcMessages(bytes)) {
    const auto* b = reinterpret_cast<const uint8_t*>(m.data());
    const uint32_t tag = uint32_t{b[11]} << 8 | b[12];
    if (b[14] >= 1 && b[14] <= 32 && (epochs.empty() || epochs.back() != tag)) epochs.push_back(tag);
  }
  return epochs;
}

// Whether the last message of a byte stream ends its epoch (byte 13: none to
// follow).
bool EndsWithAWholeEpoch(const std::string& bytes) {
  const std::vector<std::string> messages = MpcMessages(bytes);
  return !messages.empty() && messages.back()[13] == 0;
}

uint32_t SplitTagStep(uint32_t from, uint32_t to) { return (to + 36000 - from) % 36000; }

std::string SplitTagText(uint32_t tag) {
  char text[24];
  std::snprintf(text, sizeof text, "%u.%02u s", tag / 20, tag % 20 * 5);
  return text;
}

class Tq5RecordingSplitTest : public Tq5BoardFixture {
 protected:
  std::vector<fs::path> RawFiles() const { return RawDataFiles(root_ / "Storage Disk/GNSS Raw Data"); }

  // MPC recorded at `interval` with DRD 5 on a model 2 whose board clock
  // (real time) starts 20 s before a whole five minutes; `busy` loops share
  // the machine from just before the recording starts to the test's end. The two
  // files meet at the split time: the first ends with a whole epoch just
  // before it, the second begins with the epoch on it, none lost or twice.
  void RecordAcrossASplit(const std::string& interval, int busy) {
    SetModel(2);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "160"})) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    std::vector<std::unique_ptr<Process>> loops;
    for (int i = 0; i < busy; ++i) {
      loops.push_back(std::make_unique<Process>());
      ASSERT_TRUE(loops.back()->Start("/bin/sh", {"-c", "while :; do :; done"}, root_ / "run/busy.out"));
    }
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON," + interval, "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,DRD,5", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
    std::vector<fs::path> files;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (files = RawFiles()).size() >= 2; }, std::chrono::seconds(120),
                                       std::chrono::milliseconds(200)))
        << "no split";
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(OrderClosedThenOpen(tq5_.Pid(), files)) << "not one file closed and one open";
    // A few epochs into the second file.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return EpochTags(ReadFileText(files[1])).size() >= 5; },
                                       std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << "the second file takes no epochs";
    ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));

    const std::string before = ReadFileText(files[0]);
    const std::vector<uint32_t> first = EpochTags(before);
    const std::vector<uint32_t> second = EpochTags(ReadFileText(files[1]));
    ASSERT_GE(first.size(), 2u);
    ASSERT_FALSE(second.empty());
    // The second file begins on the whole five minutes (6000 units of 50 ms).
    EXPECT_EQ(second.front() % 6000, 0u) << "the second file begins at " << SplitTagText(second.front());
    // The first file ends with a whole epoch, the one before the split's.
    EXPECT_TRUE(EndsWithAWholeEpoch(before)) << "the first file ends inside the epoch at " << SplitTagText(first.back());
    const uint32_t step = SplitTagStep(first[first.size() - 2], first.back());
    EXPECT_EQ(SplitTagStep(first.back(), second.front()), step)
        << "the first file ends at " << SplitTagText(first.back()) << ", the second begins at "
        << SplitTagText(second.front()) << " (epochs " << step * 50 << " ms apart)";
    for (const auto& loop : loops) loop->Stop();
  }
};

TEST_F(Tq5RecordingSplitTest, ATwentyHertzSplitBeginsTheNextFileWithTheEpochOnTheSplitTime) {
  RecordAcrossASplit("0.05", 0);
}

TEST_F(Tq5RecordingSplitTest, ATenHertzSplitBesideBusyLoopsBeginsTheNextFileWithTheEpochOnTheSplitTime) {
  RecordAcrossASplit("0.1", 4);
}

}  // namespace
