// A base's position command with the board simulator refusing, losing,
// delaying and holding back its answers: a command is told ACK, and the
// position stored, only when the board's answer is surely to its own
// sentence; every command waiting at once (the stop's among them) gets its
// own answer, never another's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>
#include <thread>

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
  const size_t setupMark = TranscriptMark();
  for (const char* setup : {"$PQRVS,ANR,OFF", "$PQRVS,BAS,B,RT3", "$PQRVS,CPD,MOD,BAS"}) {
    ASSERT_EQ(Ask(setup), kAck) << setup;
  }
  // The configuration run that makes the base sends the stored position once
  // no position waits for the board's answer, and ends its base step with
  // "$PQRVS,CP2,MOD,OFF". Under way during a case, it would wait for the
  // case's held position, while the setting from F that releases it (stored
  // only, the board takes it at the next run) waits for the run's end: the
  // position's command would end at its time-out, and the board's hold with
  // it never be released.
  ASSERT_TRUE(BoardRead("$PQRVS,CP2,MOD,OFF", setupMark)) << "the base's configuration run never ended";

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

// The board's line counted as the board reads it, with the board answering
// in order after the latency of the parameter (ms): every writer's bytes
// (port F's daisy chain among them) counted wherever a sentence starts, every
// reply kind taken, a waiter told its own answer whatever is written after
// it. Each row: the refused position NAKed, the accepted one ACKed, and the
// board's position and tq5's stored one the same afterwards.
constexpr Position kRefusedAlways{"4600.000000"};
constexpr Position kAfterJunk{"4650.000000"};
constexpr Position kAfterTimeTag{"4800.000000"};
constexpr Position kAfterPaste{"4900.000000"};
constexpr Position kAmidPassThrough{"5000.000000"};
constexpr Position kBeforeLateSetting{"4700.000000"};

// The refused position is refused whenever it comes; the answers to F's
// chained settings are held from "ELM,21" on until the next position; the
// accepted position of the last row is held until F's "ELM,23", whose own
// answer then comes 2.1 s late.
constexpr const char* kCountScript =
    "$PQRVS,POS,4600.000000,N,1000.000000 nak\n"
    "$PQRVS,ELM,21 hold $PQRVS,POS\n"
    "$PQRVS,POS,4700.000000,N,1000.000000 hold $PQRVS,ELM,23\n"
    "$PQRVS,ELM,23 late 2100\n";

class Tq5BoardLineCountTest : public Tq5BoardAnswersTest, public ::testing::WithParamInterface<int> {
 protected:
  // The latitude of the position the board keeps, from its settings file.
  std::string BoardLatitude() const {
    const std::string settings = ReadFileText(root_ / "run/board-sim.settings");
    const size_t line = settings.find("\nPOS $PQRVS,POS,");
    const size_t at = settings.starts_with("POS ") ? 0 : line == std::string::npos ? line : line + 1;
    if (at == std::string::npos) return "<none>";
    const size_t from = at + std::string_view("POS $PQRVS,POS,").size();
    return settings.substr(from, settings.find(',', from) - from);
  }
  // The stored position is `expected`, and the board keeps the same; the
  // query is answered by its reply, no stray answer before it.
  void ExpectStoredEverywhere(const Position& expected, const char* row) {
    EXPECT_EQ(AnswerOnA("$PQRVQ,CPD,POS"), expected.Reported()) << row << ": stored, or an answer given twice";
    EXPECT_EQ(BoardLatitude(), expected.latitude) << row << ": the board's position";
  }
  // A position on A: its answer, the next line A reads.
  std::string PositionOnA(const Position& position) { return AnswerOnA(position.Set()); }
  // Up to a bound: the board has read `count` lines holding `text` since `mark`.
  bool BoardReadCount(const std::string& text, size_t count, size_t mark) {
    return WaitForFile(TranscriptPath(),
                       [&](const std::string& t) { return Occurrences(t.substr(std::min(mark, t.size())), text) >= count; });
  }
};

TEST_P(Tq5BoardLineCountTest, EveryWriterAndEveryReplyIsCountedAndEachWaiterTakesItsOwnAnswer) {
  const int latencyMs = GetParam();
  // Real time: a command's 2 s wait is the board's 2 s.
  clockSpeed_ = 1;
  SetModel(2);
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, kCountScript));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(),
                            {"--script", script.string(), "--latency", std::to_string(latencyMs)}))
      << sim_.Output();
  StartReceiver(1);
  if (HasFatalFailure()) return;
  const size_t setupMark = TranscriptMark();
  for (const char* setup : {"$PQRVS,ANR,OFF", "$PQRVS,BAS,B,RT3", "$PQRVS,CPD,MOD,BAS", "$PQRVS,DSY,F,G"}) {
    ASSERT_EQ(Ask(setup), kAck) << setup;
  }
  // The rows begin once the run that the mode change starts has sent its
  // last setting: a run that sends the stored position while a newer one is
  // being set is not what they are about.
  ASSERT_TRUE(BoardRead("$PQRVS,CP2,MOD,", setupMark)) << "the mode change's run never ended";

  // Junk, a space and a NUL before a chained setting: the board reads each
  // setting (and holds its answers until the position); the position is refused.
  {
    const size_t mark = TranscriptMark();
    using namespace std::string_literals;
    ASSERT_TRUE(portF_.Channel().Send("x$PQRVS,ELM,21\r\n $PQRVS,ELM,22\r\n\0$PQRVS,ELM,24\r\n"s));
    ASSERT_TRUE(BoardReadCount("$PQRVS,ELM,2", 3, mark)) << "the chained settings never reached the board";
    EXPECT_EQ(PositionOnA(kRefusedAlways), kNak) << "junk before '$': took a setting's ACK";
    EXPECT_EQ(PositionOnA(kAfterJunk), kAck);
    ExpectStoredEverywhere(kAfterJunk, "junk");
  }

  // A time tag query passed through: its reply is framed as an event, and
  // answers it. The refused position is refused, the accepted one taken.
  {
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portF_.Channel().SendLine("$PQRVQ,PTT"));
    ASSERT_TRUE(BoardRead("$PQRVQ,PTT", mark)) << "the query never reached the board";
    EXPECT_EQ(PositionOnA(kRefusedAlways), kNak);
    EXPECT_EQ(PositionOnA(kAfterTimeTag), kAck) << "the time tag's reply left the count behind";
    ExpectStoredEverywhere(kAfterTimeTag, "time tag");
  }

  // A paste of 300 settings through F, then positions at once.
  {
    const size_t mark = TranscriptMark();
    std::string paste;
    for (int i = 0; i < 300; ++i) paste += "$PQRVS,ELM,30\r\n";
    ASSERT_TRUE(portF_.Channel().Send(paste));
    ASSERT_TRUE(BoardReadCount("$PQRVS,ELM,30", 300, mark)) << "the paste never reached the board whole";
    EXPECT_EQ(PositionOnA(kAfterPaste), kAck) << "after a long paste";
    EXPECT_EQ(PositionOnA(kRefusedAlways), kNak) << "after a long paste";
    ExpectStoredEverywhere(kAfterPaste, "paste");
  }

  // A setting chained every 50 ms all along: the positions are answered
  // while the settings after them are still owed.
  {
    std::atomic<bool> stop{false};
    std::thread chained([&] {
      while (!stop.load()) {
        if (!portF_.Channel().SendLine("$PQRVS,ELM,40")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const size_t mark = TranscriptMark();
    EXPECT_TRUE(BoardReadCount("$PQRVS,ELM,40", 3, mark)) << "the chained settings never reached the board";
    EXPECT_EQ(PositionOnA(kAmidPassThrough), kAck) << "amid chained settings";
    EXPECT_EQ(PositionOnA(kRefusedAlways), kNak) << "amid chained settings";
    stop = true;
    chained.join();
    ExpectStoredEverywhere(kAmidPassThrough, "chained every 50 ms");
  }

  // An accepted position whose answer comes as F's setting is read, that
  // setting's own answer 2.1 s late: the position is ACKed all the same.
  {
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portA_.Channel().SendLine(kBeforeLateSetting.Set()));
    ASSERT_TRUE(BoardRead(kBeforeLateSetting.Sent(), mark)) << "the position never reached the board";
    ASSERT_TRUE(portF_.Channel().SendLine("$PQRVS,ELM,23"));
    EXPECT_EQ(ReadAnswerOnA(), kAck) << "a late answer written after the position changed its answer";
    ExpectStoredEverywhere(kBeforeLateSetting, "a late answer after");
  }
  ExpectNoPositionAlarm();
}

INSTANTIATE_TEST_SUITE_P(BoardLatency, Tq5BoardLineCountTest, ::testing::Values(0, 60, 600),
                         [](const ::testing::TestParamInfo<int>& latency) {
                           return "Answers" + std::to_string(latency.param) + "ms";
                         });

}  // namespace
