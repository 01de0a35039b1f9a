// The antenna and receiver code-bias keywords through tq5 and the board
// simulator: heights and geometry, user antennas and receivers that reach the
// board and come back in its lists, and a board that refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr const char* kPco = "$PQRVS,ANP,PCO,TESTANT,+001.00,+002.00,+003.00,+004.00,+005.00,+006.00";
constexpr const char* kGb1 =
    "$PQRVS,RCP,GB1,MYRX,0.500,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
    "0.000,0.000";

class Tq5AntennaTest : public Tq5BoardFixture {
 protected:
  void StartModel(int model, const std::vector<std::string>& boardArgs = {}) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  // Asks again (every 200 ms, up to the harness's wait) until `done`.
  [[nodiscard]] static bool WaitFor(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, kWait, std::chrono::milliseconds(200));
  }

  [[nodiscard]] bool BoardGot(const std::string& sentence, size_t times = 1) {
    return WaitForFile(TranscriptPath(), [&](const std::string& text) {
      size_t found = 0;
      for (size_t at = text.find(sentence); at != std::string::npos; at = text.find(sentence, at + 1)) ++found;
      return found >= times;
    });
  }

  // The first `count` lines of a plain-text answer.
  std::vector<std::string> AskLines(std::string_view line, size_t count) {
    std::vector<std::string> lines;
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    while (lines.size() < count) {
      auto next = portA_.Channel().ReadLine();
      if (!next) break;
      lines.push_back(*next);
    }
    return lines;
  }

  // The lines of a plain-text answer, up to and with the line that starts
  // with `last`.
  std::vector<std::string> AskText(std::string_view line, std::string_view last) {
    std::vector<std::string> lines;
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    while (auto next = portA_.Channel().ReadLine()) {
      lines.push_back(*next);
      if (next->starts_with(last)) break;
    }
    return lines;
  }

  // The user-defined names of the ANP listing.
  std::vector<std::string> UserAntennas() {
    std::vector<std::string> names;
    bool user = false;
    for (const std::string& l : AskText("$PQRVQ,ANP", "RECEIVED ANTENNA:")) {
      if (l.starts_with("LIST OF USERDEFINED ANTENNAS")) {
        user = true;
      } else if (l.starts_with("OWN ANTENNA:")) {
        user = false;
      } else if (user) {
        for (size_t at = 0; at < l.size(); at += 32) {
          const std::string name = l.substr(at, 32);
          names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        }
      }
    }
    return names;
  }

  // The active alarms: no command alarm of port G among them.
  void ExpectNoBoardCommandAlarm() {
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
    while (auto line = portA_.Channel().ReadLine(Millis{1000})) {
      EXPECT_EQ(line->find("$PQRVR,WARN,2,71,"), std::string::npos) << *line;
    }
  }
};

TEST_F(Tq5AntennaTest, HeightsAndUserEntriesReachTheBoardAndComeBack) {
  StartModel(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,ANT,0,0,1.8"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,ANT"), "$PQRVR,ANT,0,0,1.800,0,0*2B");
  EXPECT_EQ(Ask("$PQRVS,ANT,1.5,0.098,0,35959.99"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,ANT"), WithChecksum("PQRVR,ANT,1.500,0.098,0.000,35959.99,0"));
  EXPECT_EQ(Ask("$PQRVS,ANT,1.5,2,0"), kNak);
  EXPECT_EQ(Ask("$PQRVS,ANH,2.5,S"), kNak);
  EXPECT_EQ(Ask("$PQRVS,ANP,OW2,ASH701945C_M"), kNak);

  // A user antenna: to the board, into the table, back from the board.
  EXPECT_EQ(Ask("$PQRVS,ANP,PCO,TESTANT,1,2,3,4,5,6"), kAck);
  EXPECT_TRUE(BoardGot(kPco));
  const std::vector<std::string> text = AskLines("$PQRVQ,ANP,TESTANT", 7);
  ASSERT_EQ(text.size(), 7u);
  EXPECT_EQ(text[0], "TESTANT");
  EXPECT_EQ(text[1], "L1 N:+001.00 E:+002.00 U:+003.00");
  EXPECT_EQ(Ask("$PQRVS,ANP,LOD"), kAck);
  EXPECT_TRUE(BoardGot("$PQRVQ,ANP", 2)) << "the list was not asked again";
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<std::string> names = UserAntennas();
    return std::find(names.begin(), names.end(), "TESTANT") != names.end();
  })) << portA_.Channel().Seen();

  // A user receiver, reloaded, then deleted.
  EXPECT_EQ(Ask("$PQRVS,RCP,GB1,MYRX,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), kAck);
  EXPECT_TRUE(BoardGot(kGb1));
  EXPECT_EQ(Ask("$PQRVS,RCP,LOD"), kAck);
  EXPECT_TRUE(BoardGot("$PQRVQ,RCP", 2)) << "the list was not asked again";
  EXPECT_TRUE(WaitFor([&] { return AskText("$PQRVQ,RCP,MYRX", "MEAN CODE BIASES").size() == 6; }))
      << portA_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVS,RCP,DEL,MYRX"), kAck);
  EXPECT_TRUE(BoardGot("$PQRVS,RCP,DEL,MYRX"));
  EXPECT_EQ(Ask("$PQRVQ,RCP,MYRX"), kNak);
}

TEST_F(Tq5AntennaTest, BoardRefusingAUserAntennaLeavesTheUsersAck) {
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,ANP,PCO nak\n$PQRVS,RCP,GB1 nak\n"));
  StartModel(3, {"--script", script.string()});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,ANP,PCO,TESTANT,1,2,3,4,5,6"), kAck);
  EXPECT_TRUE(BoardGot(kPco));
  EXPECT_EQ(Ask("$PQRVS,RCP,GB1,MYRX,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"), kAck);
  EXPECT_TRUE(BoardGot(kGb1));
  // The board's refusals come back on port G, where command alarms are not
  // the user's: none is listed.
  ExpectNoBoardCommandAlarm();
}

TEST_F(Tq5AntennaTest, SlantHeightOnModelOne) {
  StartModel(1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,ANH,2.5,S"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,ANH"), WithChecksum("PQRVR,ANH,2.500,S"));
  EXPECT_EQ(Ask("$PQRVS,ANP,OWN,ASH701945C_M"), kNak);
}

}  // namespace
