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
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    // The position may go to the board while the start's configuration run
    // still waits for the board's answers: the command takes the answer owed
    // to the position.
    WaitUntilPortAAnswers();
  }
  [[nodiscard]] bool BoardGot(const std::string& sentence) {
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

// The board answers its sentences in order and names none of them: a position
// sent while it still owes answers to sentences before it gets the board's
// answer to the position itself. The simulator holds every answer back from
// the option "$PQRVS,CPD,VRS" on until the position arrives, then gives them
// all, the position's last: first a refused option and an accepted position,
// then accepted sentences and a refused position.
TEST_F(Tq5BaseTest, APositionSentWhileAnswersAreOwedGetsItsOwnAnswer) {
  constexpr const char* kRefusedPos = "$PQRVS,POS,4000.000000,N,01000.000000,E,100.0000";
  clockSpeed_ = 1;  // the board's owed answers and the position's wait on the board's own time
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,CPD,VRS hold $PQRVS,POS\n"
                                    "$PQRVS,CPD,VRS,1 nak\n"
                                    "$PQRVS,POS,4000.000000 nak\n"));
  StartModel(2, {"--script", script.string()});
  if (HasFatalFailure()) return;
  // A static base reports the stored position as it is (antenna mode OFF);
  // its corrections go to port B, leaving port A to the answers.
  EXPECT_EQ(Ask("$PQRVS,ANR,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVS,BAS,B,RT3"), kAck);
  EXPECT_EQ(Ask("$PQRVS,CPD,MOD,BAS"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,CPD,POS"), "$PQRVR,CPD,POS,0000.000000,N,00000.000000,E,0.0000*45");
  // Sends `option` and waits until the board has read it: from then on the
  // board holds its answers back.
  const auto holdAnswersFrom = [this](const char* option) {
    const size_t mark = ReadFileText(TranscriptPath()).size();
    EXPECT_EQ(Ask(option), kAck) << option;
    return WaitForFile(TranscriptPath(), [&](const std::string& text) { return text.find(option, mark) != std::string::npos; });
  };

  ASSERT_TRUE(holdAnswersFrom("$PQRVS,CPD,VRS,1")) << "the option never reached the board";
  EXPECT_EQ(Ask(kPos), kAck) << "the option's refusal was taken for the position's";
  EXPECT_EQ(Ask("$PQRVQ,CPD,POS"), WithChecksum("PQRVR,CPD,POS,3552.379331,N,13823.379928,E,1003.8599"));

  ASSERT_TRUE(holdAnswersFrom("$PQRVS,CPD,VRS,0")) << "the option never reached the board";
  EXPECT_EQ(Ask(kRefusedPos), kNak) << "an acknowledgement owed to another sentence was taken for the position's";
  EXPECT_EQ(Ask("$PQRVQ,CPD,POS"), WithChecksum("PQRVR,CPD,POS,3552.379331,N,13823.379928,E,1003.8599"))
      << "the refused position was stored";
}

// A refused mode change stores nothing, so the board is sent nothing for
// it: no correction outputs switched off, no base or moving-position line.
// The VRS option set after it goes to the board in a later step of the same
// configuration pass, so its line marks where those would have come.
TEST_F(Tq5BaseTest, ARefusedModeChangeSendsNothingToTheBoard) {
  StartModel(2);
  if (HasFatalFailure()) return;
  const size_t mark = ReadFileText(TranscriptPath()).size();
  for (const char* refused : {"$PQRVS,CPD,MOD,BAS,5", "$PQRVS,CPD,MOD,BAS,1,7", "$PQRVS,CPD,MOD,BAS,1,0,B",
                              "$PQRVS,CPD,MOD,XYZ"}) {
    EXPECT_EQ(Ask(refused), kNak) << refused;
    EXPECT_EQ(Ask("$PQRVQ,CPD,MOD"), WithChecksum("PQRVR,CPD,MOD,ROV,0,0")) << refused;
  }
  EXPECT_EQ(Ask("$PQRVS,CPD,VRS,1"), kAck);
  ASSERT_TRUE(BoardGot("$PQRVS,CPD,VRS,1"));
  const std::string after = ReadFileText(TranscriptPath()).substr(mark);
  for (const char* line : {",ALL,A,OFF", "$PQRVS,CPD,BAS", "$PQRVS,POS,MOV", "$PQRVS,CP2,MOD"}) {
    EXPECT_EQ(after.find(line), std::string::npos) << line << " in:\n" << after;
  }
}

TEST_F(Tq5BaseTest, TheHandheldRefusesTheStatusListing) {
  StartModel(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVQ,RTC"), kNak);
}

}  // namespace
