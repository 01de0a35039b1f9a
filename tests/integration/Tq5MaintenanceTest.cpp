// The maintenance sentence and the port taps through tq5 and the board
// simulator: the help text byte for byte, the board port's speed form, a
// refused preset that reaches nothing, a two-way daisy chain from port A
// to the board and back, port A's traffic copied to port F, and the
// configuration deleted before a reboot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Golden.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;


class Tq5MaintenanceTest : public Tq5BoardFixture {
 protected:
  void SetUp() override {
    // Port F's line: the second port of the tap tests.
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
    StartTq5();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  std::vector<std::string> Received() { return sim::ReceivedLines(ReadFileText(TranscriptPath())); }

  PseudoTerminal portF_;
};

// The golden holds the lines as sent: Latin-1 bytes, checksums, CR LF.
TEST_F(Tq5MaintenanceTest, HelpByteForByte) {
  std::ifstream file(testsupport::SourcePath("tests/commands/golden/debug-help.txt"), std::ios::binary);
  ASSERT_TRUE(file.good());
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
  }
  ASSERT_EQ(expected.size(), 63u);
  ASSERT_TRUE(portA_.Channel().SendLine("$ZUDO,DEBUG,HELP"));
  for (const std::string& line : expected) {
    EXPECT_EQ(portA_.Channel().ReadLine().value_or("<none>"), line);
  }
}

TEST_F(Tq5MaintenanceTest, BoardPortSpeedTellsTheBoardFirst) {
  EXPECT_EQ(Ask("$ZUDO,DEBUG,PRT,G,13"), kZudoAck);
  const std::vector<std::string> received = Received();
  EXPECT_NE(std::find(received.begin(), received.end(), "$PQRVS,SPD,A,13"), received.end());
  EXPECT_EQ(Ask("$ZUDO,DEBUG"), "$ZUDO,NAK*6C");
  EXPECT_EQ(Ask("$ZUDO,DEBUG,ALARM,213"), "$ZUDO,NAK*6C");
}

// "SSLX" passes the preset's look at three characters but not the store:
// refused before anything changes, so nothing of the preset reaches the board.
// A preset's tracking settings go to the board at the next configuration
// pass, in its engine step; the GLONASS bias changed after the refusal goes
// in a later step of that pass or of a later one, so its line marks where
// they would have come.
TEST_F(Tq5MaintenanceTest, RefusedPresetChangesNothing) {
  const size_t before = Received().size();
  EXPECT_EQ(Ask("$PQRVS,CFG,SSLX"), "$PQRVR,NAK*3F");
  EXPECT_EQ(Ask("$PQRVQ,CFG"), WithChecksum("PQRVR,CFG,DSL"));
  EXPECT_EQ(Ask("$PQRVS,AGB,ON"), kAck);
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& text) {
    const std::vector<std::string> lines = sim::ReceivedLines(text);
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())), lines.end(),
                     "$PQRVS,AGB,ON") != lines.end();
  })) << "no configuration pass after the refusal";
  const std::vector<std::string> received = Received();
  for (size_t i = before; i < received.size(); ++i) {
    EXPECT_FALSE(received[i].starts_with("$PQRVS,GPS") || received[i].starts_with("$PQRVS,CFG")) << received[i];
  }
}

// DSY A to G and G to A: port A talks straight to the board, whose own RID
// line comes back; DSY OFF, obeyed while chained, gives both ports back.
TEST_F(Tq5MaintenanceTest, TwoWayChainReachesTheBoard) {
  EXPECT_EQ(Ask("$PQRVS,DSY,A,G"), kAck);
  EXPECT_EQ(Ask("$PQRVS,DSY,G,A"), kAck);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
  EXPECT_TRUE(portA_.Channel().WaitLine("$PQRVR,RID,GNSS,", Match::kPrefix)) << portA_.Channel().Seen();
  // The board's own ACK to the forwarded "DSY,OFF" may still come through
  // the chain, before or after the service's: read past it.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DSY,OFF"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kAck));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,DSY"));
  EXPECT_TRUE(portA_.Channel().WaitLine("$PQRVR,DSY,OFF*56")) << portA_.Channel().Seen();
  // The service answers port A itself again.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
  EXPECT_TRUE(portA_.Channel().WaitLine("$PQRVR,RID,LV,", Match::kPrefix)) << portA_.Channel().Seen();
  // A quick off-on may reach the board as one write of "1": an "on" again.
  const std::string transcript = ReadFileText(TranscriptPath());
  EXPECT_EQ(CountPower(transcript, "off"), 0u) << "no power cycle";
  EXPECT_EQ(CountPower(transcript, "on"), 1u) << "no power cycle";
}

// SPY A to F: what port A receives and what it sends both reach port F's
// line, while port A is still served; SPY,OFF ends the copy.
TEST_F(Tq5MaintenanceTest, SpyCopiesBothDirectionsOfPortAToPortF) {
  EXPECT_EQ(Ask("$PQRVS,SPY,A,F"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,SPY"), WithChecksum("PQRVR,SPY,A,F,0"));
  ASSERT_TRUE(portF_.Channel().WaitLine(WithChecksum("PQRVR,SPY,A,F,0"))) << portF_.Channel().Seen();
  const std::string answer = Ask("$PQRVQ,RID");
  ASSERT_TRUE(answer.starts_with("$PQRVR,RID,LV,")) << answer;
  EXPECT_TRUE(portF_.Channel().WaitLine("$PQRVQ,RID")) << portF_.Channel().Seen();
  EXPECT_TRUE(portF_.Channel().WaitLine(answer)) << portF_.Channel().Seen();

  EXPECT_EQ(Ask("$PQRVS,SPY,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,SPY"), WithChecksum("PQRVR,SPY,OFF"));
  ASSERT_TRUE(portF_.Channel().SendLine("$PQRVQ,WARN"));  // port F is served on its own again
  EXPECT_TRUE(portF_.Channel().WaitLine("$PQRVR,WARN", Match::kPrefix)) << portF_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVQ,RID"), answer);
  // Nothing of port A's traffic reaches F after the copy ended.
  EXPECT_FALSE(portF_.Channel().WaitLine("$PQRVQ,RID", Match::kExact, Millis{1000}));
}

// CONFIG,DEL: the restarted tq5 answers with the defaults. One setting has
// been saved long before; the other is changed just before the deletion, its
// save still due (10 s of service time), so neither the save delay nor the
// stop may write it back.
TEST_F(Tq5MaintenanceTest, ConfigDelRestartsOnTheDefaults) {
  const pid_t pid = tq5_.Pid();
  TraceOn();
  EXPECT_EQ(Ask("$PQRVS,LOG,PAR,OFF,5,10"), "$PQRVR,ACK*32");
  ASSERT_TRUE(WaitForSaveAfter(tq5_.Output().size())) << "the change was never saved";
  EXPECT_EQ(Ask("$PQRVS,CFG,SSL"), "$PQRVR,ACK*32");
  EXPECT_EQ(Ask("$PQRVQ,CFG"), WithChecksum("PQRVR,CFG,SSL"));

  EXPECT_EQ(Ask("$ZUDO,DEBUG,CONFIG,DEL"), kZudoAck);
  // The old run answers SSL until it stops; only a run on the defaults
  // answers DSL.
  const std::string preset = WithChecksum("PQRVR,CFG,DSL");
  const bool onDefaults = testsupport::WaitUntil(
      [&] {
        return portA_.Channel().SendLine("$PQRVQ,CFG") &&
               portA_.Channel().WaitLine(preset, Match::kExact, Millis{500}).has_value();
      },
      kWait, Millis{0});
  ASSERT_TRUE(onDefaults) << "the restarted run kept the deleted settings";
  // A late answer to an earlier query may come first: read past it.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,LOG,PAR"));
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,LOG,", Match::kPrefix).value_or("<none>"), "$PQRVR,LOG,ON,1,5*16");
  EXPECT_FALSE(tq5_.Exited());
  EXPECT_EQ(tq5_.Pid(), pid);
}

// The reboot of CONFIG,DEL stops every board output first, so the board
// keeps none of them across the restart: "$PQRVS,OUT,ALL,A,OFF" reaches it
// before the restarted run's first sentence (its reset, or its question for
// the board's identity).
TEST_F(Tq5MaintenanceTest, ConfigDelStopsTheBoardsOutputsBeforeTheRestart) {
  const size_t before = Received().size();
  EXPECT_EQ(Ask("$ZUDO,DEBUG,CONFIG,DEL"), kZudoAck);
  size_t stopAt = 0;
  size_t restartAt = 0;
  const auto restarted = [&](const std::string& text) {
    const std::vector<std::string> lines = sim::ReceivedLines(text);
    stopAt = restartAt = 0;
    for (size_t i = before; i < lines.size(); ++i) {
      if (stopAt == 0 && lines[i] == "$PQRVS,OUT,ALL,A,OFF") stopAt = i;
      if (lines[i] == "$PQRVS,RST" || lines[i] == "$PQRVQ,RID") {
        restartAt = i;
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(WaitForFile(TranscriptPath(), restarted)) << "no restart";
  EXPECT_NE(stopAt, 0u) << "the board's outputs were not stopped";
  EXPECT_LT(stopAt, restartAt);
}

}  // namespace
