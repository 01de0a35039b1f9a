// tq5 and the board simulator's real-data scenario on a fresh device root,
// tq5's clock sped up: the board's default PVT output keeps supervision fed,
// so the board is never power-cycled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// Every 20 s of service time the supervision checks the board's epochs and
// then posts the storage check, whose trace line shows that the step ran.
constexpr const char* kStorageCheckLine = "Storage check: ";
// Four such steps: the board is identified by 20 s, before the last three;
// the first of those notes the newest epoch, the two others compare with it.
constexpr size_t kSupervisionSteps = 4;
constexpr Millis kSupervisionWait{(kSupervisionSteps + 1) * 20000 / kClockSpeed + 20000};

class Tq5BoardDataTest : public Tq5BoardFixture {};

TEST_F(Tq5BoardDataTest, RunningServiceKeepsItsBoard) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  TraceOn();
  const size_t steps = OutputCount(kStorageCheckLine);
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));

  // The supervision's steps run; a second power-on ends the wait early.
  const auto stepsDone = [&](const std::string& out) {
    return Occurrences(out, kStorageCheckLine) >= steps + kSupervisionSteps ||
           CountPower(ReadFileText(TranscriptPath()), "on") > 1;
  };
  ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out", stepsDone, kSupervisionWait))
      << "the supervision's steps did not all run";
  ASSERT_FALSE(tq5_.Exited()) << "tq5 ended";

  const std::string transcript = ReadFileText(TranscriptPath());
  EXPECT_EQ(CountPower(transcript, "on"), 1u);
  const std::string trace = ReadDailyLog(root_.Path());
  EXPECT_EQ(trace.find("WARN,30,"), std::string::npos);
  EXPECT_EQ(trace.find("Cycling No PVT received"), std::string::npos);
  EXPECT_EQ(tq5_.Output().find("Cycling No PVT received"), std::string::npos);  // printed, when it comes

  // KELP commands only as the configuration sends them: none twice, and none
  // for PVT, which the first configuration run after the start leaves to the
  // board's default.
  std::vector<std::string> kelp;
  for (const std::string& line : sim::ReceivedLines(transcript)) {
    if (line.starts_with("$PQRVS,KLP")) kelp.push_back(line.substr(0, line.find('*')));
  }
  EXPECT_EQ(std::count_if(kelp.begin(), kelp.end(), [](const std::string& l) { return l.starts_with("$PQRVS,KLP,PVT"); }),
            0)
      << transcript;
  std::sort(kelp.begin(), kelp.end());
  EXPECT_EQ(std::adjacent_find(kelp.begin(), kelp.end()), kelp.end()) << transcript;
}

TEST(Tq5ClockSpeed, BadValuesAreRefused) {
  TempRoot root;
  for (const char* value : {"0", "-1", "abc", "10x", "nan", "inf", "1001", ""}) {
    SCOPED_TRACE(value);
    Process tq5;
    ASSERT_TRUE(harness::StartReceiver(tq5, OSTREL_TQ5, {"--root", root.Path().string(), "--clock-speed", value}, root / "out"));
    const auto status = tq5.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(ExitCode(*status), 2);
    EXPECT_NE(tq5.Output().find("--clock-speed needs a number above 0"), std::string::npos) << tq5.Output();
  }
  EXPECT_FALSE(fs::exists(root / "Program Files"));  // nothing started
}

// A word of the command line other than the options ("-F", "-f " with its
// blank) gets the usage on standard error and exit status 2; nothing starts.
TEST(Tq5CommandLine, OtherWordsGetTheUsage) {
  TempRoot root;
  for (const char* word : {"-F", "-f ", "f"}) {
    SCOPED_TRACE(word);
    Process tq5;
    ASSERT_TRUE(harness::StartReceiver(tq5, OSTREL_TQ5, {"--root", root.Path().string(), word}, root / "out"));
    const auto status = tq5.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(ExitCode(*status), 2);
    EXPECT_NE(tq5.Output().find("usage: tq5 "), std::string::npos) << tq5.Output();
  }
  EXPECT_FALSE(fs::exists(root / "Program Files"));
}

}  // namespace
