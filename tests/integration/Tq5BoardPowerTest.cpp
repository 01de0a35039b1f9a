// The boards' power and the start-up's settings through tq5 and the board
// simulator: the heading board of a Vardine has its own power line, so
// "$PQRVS,HDB,OFF" never costs the main board its power or its positions;
// and the stored settings are made consistent at start-up even when the
// board never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "config/ConfigKeys.h"
#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5BoardPowerTest : public Tq5BoardFixture {
 protected:
  fs::path HeadingPowerPath() const { return root_ / "device/board-h-power"; }

  // The next "$GPGGA" line on port A, past whatever came before.
  bool NextPosition() { return portA_.Channel().WaitLine("$GPGGA,", Match::kPrefix, Millis{10000}).has_value(); }
};

TEST_F(Tq5BoardPowerTest, HeadingBoardOffKeepsTheMainBoardAndItsPositions) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5({"-f"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
  WaitUntilPortAAnswers();
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,NME,GGA,A,ON,1"));
  ASSERT_TRUE(portA_.Channel().WaitLine(kAck));
  ASSERT_TRUE(NextPosition()) << "no positions before";
  const size_t sentBefore = sim::ReceivedLines(ReadFileText(TranscriptPath())).size();

  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,HDB,ON"));
  ASSERT_TRUE(portA_.Channel().WaitLine(kAck));
  EXPECT_EQ(ReadFileText(HeadingPowerPath()).substr(0, 1), "1");
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,HDB,OFF"));
  ASSERT_TRUE(portA_.Channel().WaitLine(kAck));
  EXPECT_EQ(ReadFileText(HeadingPowerPath()).substr(0, 1), "0");

  // The main board stays on and keeps its settings: no power cycle, no new
  // configuration run from scratch, and the positions go on.
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "1");
  ASSERT_TRUE(NextPosition());
  ASSERT_TRUE(NextPosition());
  const std::string transcript = ReadFileText(TranscriptPath());
  EXPECT_EQ(CountPower(transcript, "off"), 0u);
  EXPECT_EQ(CountPower(transcript, "on"), 1u);  // a quick off-on may show as an "on" only
  const auto received = sim::ReceivedLines(transcript);
  for (size_t i = sentBefore; i < received.size(); ++i) EXPECT_NE(received[i], "$PQRVQ,RID") << "board identified again";
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,HDB"));
  EXPECT_TRUE(portA_.Channel().WaitLine(WithChecksum("PQRVR,HDB,OFF")));
}

// A preset of one signal with a second one stored: the start-up clears the
// second, although the board stays silent and is never configured.
TEST_F(Tq5BoardPowerTest, StartUpMakesTheSettingsConsistentWithASilentBoard) {
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [] {
    return cfg::Set(cfg::CFG_tracking::signal_type, "SSL") == CGNSSStatusOk &&
           cfg::Set(cfg::GPS_tracking::second_signal, "2W") == CGNSSStatusOk;
  }));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--silent"})) << sim_.Output();
  StartTq5({"-f"});
  ASSERT_FALSE(HasFatalFailure());
  // Port A answers from the moment it opens; the start-up has passed its
  // settings once it asks the board who it is.
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID")) << "no start-up";
  WaitUntilPortAAnswers();
  const std::string answer = Ask("$PQRVQ,GPS");
  ASSERT_TRUE(answer.starts_with("$PQRVR,GPS,ON,")) << answer;
  EXPECT_EQ(answer.find(",2W"), std::string::npos) << answer;
  EXPECT_EQ(std::count(answer.begin(), answer.end(), ','), 3) << answer;  // one signal only
}

}  // namespace
