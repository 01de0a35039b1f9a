// The receiver and engine settings through tq5 and the board simulator: the
// station identifier reaches the board at once, the engine masks at the next
// configuration run, and the model gates hold on each model.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5GnssSettingsTest : public Tq5BoardFixture {
 protected:
  fs::path SettingsPath() const { return root_ / "run/board-sim.settings"; }

  // A receiver of the model on a fresh root with its board, once the board
  // has had its first configuration run and port A answers.
  void StartModel(int model, const std::vector<std::string>& boardArgs = {}) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  [[nodiscard]] bool SettingsHold(const std::vector<std::string>& sentences) {
    return WaitForFile(SettingsPath(), [&](const std::string& text) {
      for (const std::string& s : sentences) {
        if (text.find(s + "\n") == std::string::npos && text.find(s + "\r") == std::string::npos) return false;
      }
      return true;
    });
  }

  struct Exchange {
    const char* line;
    std::string_view answer;
  };
  void ExpectAnswers(const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) EXPECT_EQ(Ask(e.line), e.answer) << e.line;
  }
};

TEST_F(Tq5GnssSettingsTest, HandheldStationIdentifierAndEngineMasks) {
  StartModel(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,STI,100"), kAck);
  EXPECT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& t) { return t.find("$PQRVS,SIT,0100") != std::string::npos; }));
  ExpectAnswers({
      {"$PQRVQ,STI", "$PQRVR,STI,100*28"},
      {"$PQRVS,SIT,AB.C", kNak},
      {"$PQRVS,SIT,ABCDE", kNak},
      {"$PQRVS,SOM,SNR,45", kAck},
      {"$PQRVQ,SOM,SNR", "$PQRVR,SOM,SNR,45,45*49"},
      {"$PQRVS,UNT,IF", kAck},
      {"$PQRVS,UNT,KM", kNak},
      {"$PQRVS,ELM,91", kNak},
      {"$PQRVS,ELM,15", kAck},
      {"$PQRVS,PEM,10", kAck},
      {"$PQRVS,SNM,35", kAck},
      {"$PQRVS,ZDA,250000,1,1,2009", kNak},
      {"$PQRVS,GPS,ON,1C,2L", kAck},
      {"$PQRVQ,GPS", "$PQRVR,GPS,ON,1C,2L*1E"},
      {"$PQRVS,PGS,GLO", kNak},
      {"$PQRVS,UDP,1,1,1,1", kNak},
      {"$PQRVS,PPS,1", kNak},
      {"$PQRVS,GNS,CFG,3", kNak},
      {"$PQRVS,GAL,OFF", kNak},
  });
  EXPECT_TRUE(SettingsHold({"$PQRVS,ELM,15", "$PQRVS,PEM,10", "$PQRVS,SNM,35"})) << ReadFileText(SettingsPath());
}

TEST_F(Tq5GnssSettingsTest, PresetsOnModelOne) {
  StartModel(1);
  if (HasFatalFailure()) return;
  ExpectAnswers({
      {"$PQRVS,GNS,CFG,3", kAck},
      {"$PQRVQ,GNS,CFG", "$PQRVR,GNS,CFG,3*50"},
      {"$PQRVQ,GPS", "$PQRVR,GPS,ON,1C,2L*1E"},
      {"$PQRVS,GAL,ON", kNak},
      {"$PQRVQ,GAL", "$PQRVR,GAL,OFF*52"},
      {"$PQRVS,PHE,R", kNak},
  });
}

TEST_F(Tq5GnssSettingsTest, DynamicsPpsAndEventEdgeOnModelTwo) {
  StartModel(2);
  if (HasFatalFailure()) return;
  ExpectAnswers({
      {"$PQRVS,UDP,1,2,3,4", kAck},
      {"$PQRVQ,UDP", "$PQRVR,UDP,1.00,2.00,3.00,4.00*3E"},
      {"$PQRVS,PPS,0.5,1.25,F", kAck},
      {"$PQRVQ,PPS", "$PQRVR,PPS,0.5,1.2500,F*71"},
      {"$PQRVS,PHE,F", kAck},
      {"$PQRVQ,PHE", "$PQRVR,PHE,F*4C"},
      {"$PQRVS,SVM,20", kAck},
  });
  EXPECT_TRUE(SettingsHold({"$PQRVS,UDP,1,2,3,4"})) << ReadFileText(SettingsPath());
}

TEST_F(Tq5GnssSettingsTest, BoardRefusingTheStationLeavesTheUsersAck) {
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,SIT nak\n"));
  StartModel(3, {"--script", script.string()});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,STI,200"), kAck);
  EXPECT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& t) { return t.find("$PQRVS,SIT,0200") != std::string::npos; }));
  // The board's refusal arrives on port G and changes nothing the user set.
  EXPECT_EQ(Ask("$PQRVQ,STI"), "$PQRVR,STI,200*2B");
  EXPECT_EQ(Ask("$PQRVS,ELM,12"), kAck);
}

TEST_F(Tq5GnssSettingsTest, SensorReadingAskedOnceComesBackOnce) {
  StartModel(1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,OUT,A,MET,ON"), kAck);
  EXPECT_EQ(Ask("$PQRVS,STI,7"), kAck);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,XDR"));
  // No answer to the query: the next line answers the one after it.
  EXPECT_EQ(Ask("$PQRVQ,STI"), "$PQRVR,STI,7*2E");
  ASSERT_TRUE(portA_.Channel().SendLine(WithChecksum("WIXDR,C,21.5,C,TEMP")));
  EXPECT_EQ(portA_.Channel().ReadLine().value_or("<nothing>"), WithChecksum("GPXDR,C,21.5,C,TEMP"));
  ASSERT_TRUE(portA_.Channel().SendLine(WithChecksum("WIXDR,C,21.6,C,TEMP")));
  EXPECT_EQ(Ask("$PQRVQ,STI"), "$PQRVR,STI,7*2E");
}

TEST_F(Tq5GnssSettingsTest, SensorPortsPerModel) {
  StartModel(2);
  if (HasFatalFailure()) return;
  ExpectAnswers({
      {"$PQRVS,OUT,B,MET,ON", kAck},
      {"$PQRVS,OUT,F,TLT,ON", kAck},
      {"$PQRVS,MET,INIT,F,XYZ", kAck},
      {"$PQRVS,OUT,C,MET,ON", kNak},
  });
}

TEST_F(Tq5GnssSettingsTest, HandheldHasNoSensors) {
  StartModel(3);
  if (HasFatalFailure()) return;
  ExpectAnswers({
      {"$PQRVS,OUT,A,MET,ON", kNak},
      {"$PQRVS,MET,INIT,A,XYZ", kNak},
      {"$PQRVQ,TLT", kNak},
      {"$PQRVQ,XDR", kNak},
      {"$PQRVS,SVM,20", kNak},
  });
}

// A GPS second signal chosen under the stored preset survives a restart:
// the start's consistency step leaves it, and the board is configured with
// it again.
class Tq5GpsSignalTest : public Tq5GnssSettingsTest, public ::testing::WithParamInterface<int> {};

TEST_P(Tq5GpsSignalTest, SecondSignalSurvivesARestart) {
  StartModel(GetParam());
  if (HasFatalFailure()) return;
  ExpectAnswers({
      {"$PQRVQ,CFG", "$PQRVR,CFG,DSL*4E"},
      {"$PQRVS,GPS,ON,1C,2L", kAck},
      {"$PQRVQ,GPS", "$PQRVR,GPS,ON,1C,2L*1E"},
  });
  const fs::path board = BoardLogPath(root_.Path());
  ASSERT_TRUE(WaitForFileLine(board, "$PQRVS,GPS,ON,1C,2L,")) << "the board never got the signals";
  // SIGTERM writes the pending save on its way out.
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value()) << "tq5 did not end after SIGTERM";
  const size_t runs = CountLinesWith(ReadFileText(board), kRunEnd);
  StartTq5();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFile(board, [&](const std::string& text) { return CountLinesWith(text, kRunEnd) > runs; }))
      << "no configuration run after the restart";
  WaitUntilPortAAnswers();
  EXPECT_EQ(Ask("$PQRVQ,GPS"), "$PQRVR,GPS,ON,1C,2L*1E");
  // The restart's run left the board with the stored signals.
  const std::string text = ReadFileText(board);
  const size_t gps = text.rfind("$PQRVS,GPS,");
  ASSERT_NE(gps, std::string::npos);
  EXPECT_EQ(text.substr(gps, text.find_first_of("\r\n", gps) - gps), "$PQRVS,GPS,ON,1C,2L,");
}

INSTANTIATE_TEST_SUITE_P(Models, Tq5GpsSignalTest, ::testing::Values(2, 3));

}  // namespace
