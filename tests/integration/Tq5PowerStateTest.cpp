// The stored board power state across starts of tq5: a receiver switched off
// by "$PQRVS,PWR,OFF" keeps its board off at the next start, gives up on the
// silent board and powers itself off again; started with -f it switches the
// board on and keeps running. tq5's clock is sped up, so the 20 s of board
// identification take two seconds.
#include <gtest/gtest.h>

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

// Past the 20 s of board identification and a 20 s supervision period.
constexpr Millis kServicePastIdentification{60000 / kClockSpeed};

class Tq5PowerStateTest : public Tq5BoardFixture {
 protected:
  // The simulator and a first tq5 with the stored default "ON": the board is
  // configured, then switched off by command, which ends tq5.
  void SwitchOffByCommand() {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
    EXPECT_EQ(portA_.Channel().ReadLine().value_or("<no answer>"), kAck);
    ExpectPowerOff();
    ASSERT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
    powerOnsBefore_ = CountPower(ReadFileText(TranscriptPath()), "on");
  }

  // tq5 ends by itself with status 0 and its log ends with the power-off.
  void ExpectPowerOff() {
    const auto status = tq5_.WaitExit(kPowerOffWait);
    ASSERT_TRUE(status.has_value()) << "tq5 did not power off";
    EXPECT_EQ(ExitCode(*status), 0);
    std::istringstream in(ReadDailyLog(root_.Path()));
    std::string last;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) last = line;
    }
    EXPECT_EQ(last.size() >= 10 ? last.substr(10) : last, "Receiver Power Off");  // without "hh:mm:ss: "
  }

  // The number of configuration runs the board has received.
  size_t RunEnds() const {
    size_t count = 0;
    for (const std::string& line : sim::ReceivedLines(ReadFileText(TranscriptPath()))) count += line == kRunEnd ? 1 : 0;
    return count;
  }

  size_t powerOnsBefore_ = 0;
};

TEST_F(Tq5PowerStateTest, RestartAfterPowerOffLeavesTheBoardOffAndPowersOffAgain) {
  SwitchOffByCommand();
  if (HasFatalFailure()) return;

  StartTq5();
  if (HasFatalFailure()) return;
  ExpectPowerOff();
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  EXPECT_EQ(CountPower(ReadFileText(TranscriptPath()), "on"), powerOnsBefore_) << "the board was switched on";
  EXPECT_EQ(RunEnds(), 1u);
}

TEST_F(Tq5PowerStateTest, RestartWithForceSwitchesTheBoardOnAndKeepsRunning) {
  SwitchOffByCommand();
  if (HasFatalFailure()) return;

  StartTq5({"-f"});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitForFile(BoardPowerPath(root_.Path()), [](const std::string& t) { return t.starts_with("1"); }));
  // The board starts, is identified and configured anew.
  EXPECT_TRUE(WaitForFile(TranscriptPath(), [this](const std::string&) { return RunEnds() == 2; }))
      << "no configuration run after the forced start";
  EXPECT_GT(CountPower(ReadFileText(TranscriptPath()), "on"), powerOnsBefore_);
  // The stored "OFF" does not end a receiver whose board answered.
  EXPECT_FALSE(tq5_.WaitExit(kServicePastIdentification).has_value()) << "tq5 powered off";
}

}  // namespace
