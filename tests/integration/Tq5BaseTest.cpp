// A receiver made a base through its commands, with the board simulator: the
// position goes to the board and is kept once the board confirms it, the base
// outputs and the message rates reach the board, and the handheld refuses the
// correction status.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr const char* kPos = "$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599";

class Tq5BaseTest : public Tq5BoardFixture {
 protected:
  void StartModel(int model, const std::vector<std::string>& boardArgs = {}) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), kRunEnd)) << "no configuration run";
    WaitUntilPortAAnswers();
  }
  bool BoardGot(const std::string& sentence) {
    return WaitForFile(TranscriptPath(), [&](const std::string& text) { return text.find(sentence) != std::string::npos; });
  }
};

TEST_F(Tq5BaseTest, CommandsMakeABase) {
  StartModel(2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask(kPos), kAck);
  EXPECT_TRUE(BoardGot(kPos));
  EXPECT_EQ(Ask("$PQRVS,BAS,B,RT3"), kAck);
  EXPECT_EQ(Ask("$PQRVS,CPD,MOD,BAS"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,BAS"), "$PQRVR,BAS,B,RT3*5C");
  EXPECT_EQ(Ask("$PQRVQ,CPD,MOD"), "$PQRVR,CPD,MOD,BAS,0,0*3A");
  for (const char* rate : {"$PQRVS,RT3,1004,A,ON,1", "$PQRVS,RT3,1006,A,ON,13", "$PQRVS,RT3,1012,A,ON,1",
                           "$PQRVS,RT3,1033,A,ON,31"}) {
    EXPECT_TRUE(BoardGot(rate)) << rate;
  }
  EXPECT_EQ(Ask("$PQRVS,RTC,TYP,1005,5"), kAck);
  EXPECT_TRUE(BoardGot("$PQRVS,RT3,1005,A,ON,5"));
}

TEST_F(Tq5BaseTest, ABoardThatRefusesThePositionLeavesNoneStored) {
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,POS nak\n"));
  StartModel(2, {"--script", script.string()});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask(kPos), kNak);
  // A static base reports the stored position as it is (antenna mode OFF):
  // still none.
  EXPECT_EQ(Ask("$PQRVS,ANR,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVS,CPD,MOD,BAS"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,CPD,MOD"), "$PQRVR,CPD,MOD,BAS,0,0*3A");
  EXPECT_EQ(Ask("$PQRVQ,CPD,POS"), "$PQRVR,CPD,POS,0000.000000,N,00000.000000,E,0.0000*45");
}

TEST_F(Tq5BaseTest, TheHandheldRefusesTheStatusListing) {
  StartModel(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVQ,RTC"), kNak);
}

}  // namespace
