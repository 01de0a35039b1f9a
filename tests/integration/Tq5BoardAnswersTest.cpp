// A base's position command with the board simulator refusing, losing,
// delaying and holding back its answers: a command is told ACK, and the
// position stored, only when the board's answer is surely to its own
// sentence; every command waiting at once (the stop's among them) gets its
// own answer, never another's.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// A position at a latitude (packed degrees and minutes, north), 10 degrees
// east, 100 m high: as typed, as the command sends it to the board (whose
// rules tell the positions apart by their latitude; the configuration run,
// which sends a stored position again, writes the longitude with a leading
// zero), and as the position query reports it.
struct Position {
  const char* latitude;
  std::string Set() const { return std::string("$PQRVS,POS,") + latitude + ",N,01000.000000,E,100.0000"; }
  std::string Sent() const { return std::string("$PQRVS,POS,") + latitude + ",N,1000.000000,E,100.0000"; }
  std::string Reported() const {
    return WithChecksum(std::string("PQRVR,CPD,POS,") + latitude + ",N,01000.000000,E,100.0000");
  }
};
constexpr Position kAccepted{"3900.000000"};
constexpr Position kRefused{"4000.000000"};
constexpr Position kHeldA{"4100.000000"};
constexpr Position kReleasingF{"4200.000000"};
constexpr Position kHeldRefused{"4300.000000"};
constexpr Position kRefusedAfterAlmanac{"4400.000000"};
constexpr Position kRefusedAfterLoss{"4500.000000"};

// The board: takes "$PQRVS,PEM,7" without an answer; refuses the refused
// positions; holds its answers back from A's position of case 4 on until F's
// has come, from the refused positions of cases 1 and 2 on until the
// setting sent after them ("$PQRVS,ELM"), and from the held refused
// position on until the stop's "$PQRVS,OUT,ALL,A,OFF": the answer to the
// sentence sent after a position comes while the position's command waits.
// The rules match the command's sentences only: a stored position that the
// configuration run sends again is answered at once.
constexpr const char* kScript =
    "$PQRVS,PEM,7 silent\n"
    "$PQRVS,POS,4000.000000,N,1000.000000 nak\n"
    "$PQRVS,POS,4100.000000,N,1000.000000 hold $PQRVS,POS,4200.000000\n"
    "$PQRVS,POS,4400.000000,N,1000.000000 hold $PQRVS,ELM\n"
    "$PQRVS,POS,4400.000000,N,1000.000000 nak\n"
    "$PQRVS,POS,4500.000000,N,1000.000000 hold $PQRVS,ELM\n"
    "$PQRVS,POS,4500.000000,N,1000.000000 nak\n"
    "$PQRVS,POS,4300.000000,N,1000.000000 hold $PQRVS,OUT\n"
    "$PQRVS,POS,4300.000000,N,1000.000000 nak\n";

class Tq5BoardAnswersTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << "---- port F lines\n" << portF_.Channel().Seen();
    Tq5BoardFixture::TearDown();
  }

  // tq5 (again) on the root and the board, up to the end of its start's
  // configuration run (the `runs`th since the board simulator started).
  void StartReceiver(size_t runs) {
    if (!portF_.Channel().IsOpen()) {
      ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    }
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFile(BoardLogPath(root_.Path()), [runs](const std::string& log) {
      return Occurrences(log, std::string(kRunEnd)) >= runs;
    })) << "no configuration run";
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    TraceOn();
  }

  // The answer of a command line: the first "$PQRVR," line after it.
  std::string AnswerOnA(std::string_view line) { return AskFor(std::string(line), "$PQRVR,"); }
  std::string AnswerOnF(std::string_view line) {
    EXPECT_TRUE(portF_.Channel().SendLine(line));
    return portF_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer to " + std::string(line) + ">");
  }
  std::string ReadAnswerOnA() {
    return portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>");
  }
  std::string StoredPosition() { return AskFor("$PQRVQ,CPD,POS", "$PQRVR,CPD,POS"); }

  // Up to a bound: true once the board has read `sentence` (after the
  // transcript held `mark` bytes).
  [[nodiscard]] bool BoardRead(const std::string& sentence, size_t mark) {
    return WaitForFile(TranscriptPath(),
                       [&](const std::string& t) { return t.find(sentence, mark) != std::string::npos; });
  }
  size_t TranscriptMark() const { return ReadFileText(TranscriptPath()).size(); }

  // The active alarms hold no 207 ("Invalid Position"): the listing is read
  // up to the answer of a query asked behind it.
  void ExpectNoPositionAlarm() {
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,CPD,MOD"));
    while (auto line = portA_.Channel().ReadLine()) {
      if (line->starts_with("$PQRVR,CPD,MOD")) return;
      EXPECT_FALSE(line->starts_with("$PQRVR,WARN,207,")) << *line;
    }
    ADD_FAILURE() << "no end of the alarm listing";
  }

  harness::PseudoTerminal portF_;
};

// Model 2 made a base (antenna mode OFF, so that the position is reported as
// stored; its corrections on port B, leaving ports A and F to the answers).
// The rows run in turn against one receiver; a row that leaves a sentence
// owing an answer that never comes (a lost one) runs after the restart, last.
TEST_F(Tq5BoardAnswersTest, APositionIsAckedAndStoredOnlyWithItsOwnAnswer) {
  // Twice real time: a command's 2 s wait (1 s of real time) leaves room on
  // a loaded machine for the sentence that releases its held answer.
  clockSpeed_ = 2;
  SetModel(2);
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, kScript));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--script", script.string()})) << sim_.Output();
  StartReceiver(1);
  if (HasFatalFailure()) return;
  for (const char* setup : {"$PQRVS,ANR,OFF", "$PQRVS,BAS,B,RT3", "$PQRVS,CPD,MOD,BAS"}) {
    ASSERT_EQ(Ask(setup), kAck) << setup;
  }

  // Control: a position the board takes.
  EXPECT_EQ(AnswerOnA(kAccepted.Set()), kAck);
  EXPECT_EQ(StoredPosition(), kAccepted.Reported());

  // Case 4: two positions, from A and then from F, waiting at once, both
  // accepted: both are ACKed, no position alarm, the later one stored.
  {
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portA_.Channel().SendLine(kHeldA.Set()));
    ASSERT_TRUE(BoardRead(kHeldA.Sent(), mark)) << "A's position never reached the board";
    ASSERT_TRUE(portF_.Channel().SendLine(kReleasingF.Set()));
    EXPECT_EQ(ReadAnswerOnA(), kAck) << "two waiters: A's wait took no answer";
    EXPECT_EQ(portF_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kAck);
    EXPECT_EQ(StoredPosition(), kReleasingF.Reported());
    ExpectNoPositionAlarm();
  }

  // Control: a refused position alone.
  EXPECT_EQ(AnswerOnA(kRefused.Set()), kNak);
  EXPECT_EQ(StoredPosition(), kReleasingF.Reported());

  // Case 1: the almanac query (answered by "$GPALM" sentences), then a
  // refused position, then a setting that the board takes, sent from F.
  {
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,ALM"));
    ASSERT_TRUE(portA_.Channel().WaitLine("$GPALM", Match::kPrefix)) << "the board never answered the almanac query";
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portA_.Channel().SendLine(kRefusedAfterAlmanac.Set()));
    ASSERT_TRUE(BoardRead(kRefusedAfterAlmanac.Sent(), mark)) << "the position never reached the board";
    EXPECT_EQ(AnswerOnF("$PQRVS,ELM,12"), kAck);
    EXPECT_EQ(ReadAnswerOnA(), kNak) << "the refused position took the setting's ACK";
    EXPECT_EQ(StoredPosition(), kReleasingF.Reported());
  }

  // Case 3: a position the board holds, then refuses; the stop's own command
  // ("$PQRVS,OUT,ALL,A,OFF") releases the answers. The position is NAKed,
  // and the stop's command takes its own ACK without waiting its full 2 s.
  {
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portA_.Channel().SendLine(kHeldRefused.Set()));
    ASSERT_TRUE(BoardRead(kHeldRefused.Sent(), mark)) << "the position never reached the board";
    const size_t outputMark = tq5_.Output().size();
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    EXPECT_EQ(ReadAnswerOnA(), kNak) << "the stop's ACK was taken for the position's";
    ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
    const std::string stop = tq5_.Output().substr(outputMark);
    EXPECT_NE(stop.find("GNSS,PWR,OFF Ack receive"), std::string::npos) << "the stop never switched the board off";
    EXPECT_EQ(stop.find("GNSS Answer Timeout"), std::string::npos) << "the stop's command never got its own answer";
  }
  StartReceiver(2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(StoredPosition(), kReleasingF.Reported()) << "the refused position was saved by the stop";

  // Case 2: a setting that the board takes without an answer, then a refused
  // position, then a setting that the board takes, sent from F.
  {
    const size_t mark = TranscriptMark();
    EXPECT_EQ(AnswerOnF("$PQRVS,PEM,7"), kAck);
    ASSERT_TRUE(BoardRead("$PQRVS,PEM,7", mark)) << "the unanswered setting never reached the board";
    ASSERT_TRUE(portA_.Channel().SendLine(kRefusedAfterLoss.Set()));
    ASSERT_TRUE(BoardRead(kRefusedAfterLoss.Sent(), mark)) << "the position never reached the board";
    EXPECT_EQ(AnswerOnF("$PQRVS,ELM,14"), kAck);
    EXPECT_EQ(ReadAnswerOnA(), kNak) << "the refused position took the setting's ACK";
    EXPECT_EQ(StoredPosition(), kReleasingF.Reported());
  }
}

}  // namespace
