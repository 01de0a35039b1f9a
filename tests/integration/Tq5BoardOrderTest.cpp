// What tq5 sends the board on its own (the configuration run after a mode
// change, the moved position of a height change, the runs after a reset and
// a power cycle) never takes an older value than one a user set: with the
// board answering in 0, 10 and 60 ms, positions set from one or three ports
// while those writers run end with the board holding the position tq5 has
// stored, also after a restart, and every asker answered once. A script's
// position reaches the board, and its answer is the board's.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// A position: latitude and longitude as typed (packed degrees and minutes,
// north and east) and the height.
struct Place {
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << p.latitude << " N " << p.longitude << " E " << p.height << " m";
}

bool SamePlace(const Place& a, const Place& b) {
  return std::abs(a.latitude - b.latitude) < 1e-5 && std::abs(a.longitude - b.longitude) < 1e-5 &&
         std::abs(a.height - b.height) < 1e-3;
}

// The place of the fields from `first` on: latitude, 'N', longitude, 'E',
// height (the board's sentence and tq5's reply print them differently).
std::optional<Place> PlaceOf(const std::string& sentence, size_t first) {
  const std::vector<std::string> f = SentenceFields(sentence);
  if (f.size() < first + 5 || f[first + 1] != "N" || f[first + 3] != "E") return std::nullopt;
  return Place{std::strtod(f[first].c_str(), nullptr), std::strtod(f[first + 2].c_str(), nullptr),
               std::strtod(f[first + 4].c_str(), nullptr)};
}

std::string SetLine(const Place& p) {
  char line[128];
  std::snprintf(line, sizeof line, "$PQRVS,POS,%011.6f,N,%012.6f,E,%.4f", p.latitude, p.longitude, p.height);
  return line;
}

// Positions 1 m apart in latitude (the rows' own), 10 degrees east, 100 m.
Place Nth(int n) { return Place{4600.0 + 0.000540 * n, 1000.0, 100.0}; }

class Tq5BoardOrderTest : public Tq5BoardFixture, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- port F lines\n" << portF_.Channel().Seen() << "---- port B lines\n" << portB_.Channel().Seen();
    }
    Tq5BoardFixture::TearDown();
  }

  // The board answering every sentence `latencyMs` after it read it (in
  // order), and `rules` before that.
  void StartBoard(int latencyMs, const std::string& rules = "") {
    clockSpeed_ = 4;
    SetModel(2);
    const fs::path script = root_ / "board.script";
    const std::string late = " late " + std::to_string(latencyMs) + "\n";
    ASSERT_TRUE(WriteFileText(script, rules + "$PQRVS" + late + "$PQRVQ" + late));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--script", script.string()})) << sim_.Output();
  }

  // tq5 (again), up to the end of its start's configuration run (the
  // `runs`th since the board simulator started), ports A, B and F open.
  void StartReceiver(size_t runs) {
    if (!portF_.Channel().IsOpen()) {
      ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    }
    if (!portB_.Channel().IsOpen()) {
      ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
    }
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(RunsEnded(runs)) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  bool RunsEnded(size_t runs) {
    return WaitForFile(BoardLogPath(root_.Path()), [runs](const std::string& log) {
      return Occurrences(log, std::string(kRunEnd)) >= runs;
    });
  }
  size_t RunsSoFar() { return Occurrences(ReadFileText(BoardLogPath(root_.Path())), std::string(kRunEnd)); }

  // A static base in the antenna mode `antennaMode`, its corrections on
  // port C (no line), at position 0.
  void MakeBase(const char* antennaMode) {
    for (const std::string& setup : {std::string("$PQRVS,ANR,") + antennaMode, std::string("$PQRVS,BAS,C,RT3"),
                                    std::string("$PQRVS,CPD,MOD,BAS"), SetLine(Nth(0))}) {
      ASSERT_EQ(AskFor(setup, "$PQRVR,"), kAck) << setup;
    }
  }

  size_t TranscriptMark() const { return ReadFileText(TranscriptPath()).size(); }
  // Up to a bound: true once the board has read `count` positions (not
  // "POS,MOV") after `mark`.
  bool BoardReadPositions(size_t count, size_t mark) {
    return WaitForFile(TranscriptPath(), [&](const std::string& t) {
      return mark <= t.size() && Occurrences(t.substr(mark), "$PQRVS,POS,") -
                                         Occurrences(t.substr(mark), "$PQRVS,POS,MOV") >=
                                     count;
    });
  }

  // The position the board keeps (its settings file), and tq5's stored one
  // as its query reports it.
  std::optional<Place> BoardPlace() {
    std::istringstream in(ReadFileText(root_ / "run/board-sim.settings"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("POS $PQRVS,POS,")) return PlaceOf(line.substr(4), 2);
    }
    return std::nullopt;
  }
  std::optional<Place> StoredPlace() { return PlaceOf(AskFor("$PQRVQ,CPD,POS", "$PQRVR,CPD,POS"), 3); }

  // Up to a bound: the board's position once it has taken the last one it
  // read but `refused` (the simulator writes its settings file after its
  // transcript).
  std::optional<Place> BoardPlaceSettled(const std::optional<Place>& refused = std::nullopt) {
    const std::string t = ReadFileText(TranscriptPath());
    std::optional<Place> last;
    for (size_t at = t.find("rx $PQRVS,POS,"); at != std::string::npos; at = t.find("rx $PQRVS,POS,", at + 1)) {
      const std::string line = t.substr(at + 3, t.find('\n', at) - at - 3);
      std::optional<Place> p = PlaceOf(line, 2);
      if (p && !(refused && SamePlace(*p, *refused))) last = p;
    }
    std::optional<Place> board;
    const bool taken = testsupport::WaitUntil([&] {
      board = BoardPlace();
      return !last || (board && SamePlace(*board, *last));
    }, kWait);
    EXPECT_TRUE(taken) << "the board never took the last position it read";
    return board;
  }

  // The board holds the position tq5 has stored (in the antenna mode OFF,
  // tq5 reports it as stored).
  void ExpectBoardHoldsStored(const char* when, const std::optional<Place>& refused = std::nullopt) {
    SCOPED_TRACE(when);
    const std::optional<Place> board = BoardPlaceSettled(refused);
    const std::optional<Place> stored = StoredPlace();
    ASSERT_TRUE(board && stored);
    EXPECT_TRUE(SamePlace(*board, *stored)) << "board " << *board << ", stored " << *stored;
  }

  // The one answer of a command line sent on `port` earlier.
  static std::string AnswerOn(PseudoTerminal& port) {
    return port.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>");
  }

  // The answers of proprietary commands a port has seen: every command is
  // answered once; a second answer, or one never asked, shows here.
  static size_t Answers(PseudoTerminal& port) {
    const std::string seen = port.Channel().Seen();
    return Occurrences(seen, "$PQRVR,ACK") + Occurrences(seen, "$PQRVR,NAK");
  }

  // A mode change away from the base and back, then at once a position from
  // each port: the configuration run that the change starts sends the
  // stored position while they are on their way. Each is ACKed; the board
  // ends with the one stored, the last ACKed of them.
  void ModeChangeThenPositions(const std::vector<PseudoTerminal*>& ports, int first) {
    ASSERT_EQ(AskFor("$PQRVS,CPD,MOD,ROV", "$PQRVR,"), kAck);
    const size_t rover = TranscriptMark();
    ASSERT_TRUE(WaitForFile(TranscriptPath(), [rover](const std::string& t) {
      return t.find("$PQRVS,POS,MOV", rover) != std::string::npos;
    })) << "the rover's run never came";
    const size_t mark = TranscriptMark();
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,CPD,MOD,BAS"));
    for (size_t i = 0; i < ports.size(); ++i) ASSERT_TRUE(ports[i]->Channel().SendLine(SetLine(Nth(first + int(i)))));
    EXPECT_EQ(AnswerOn(portA_), kAck) << "CPD,MOD,BAS";
    for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(AnswerOn(*ports[i]), kAck) << "position " << i;
    // The users' positions and the run's.
    ASSERT_TRUE(BoardReadPositions(ports.size() + 1, mark)) << "the base's run never sent the position";
    ExpectBoardHoldsStored("mode change");
  }

  PseudoTerminal portF_;
  PseudoTerminal portB_;
};

// The rows of one receiver each: the board answering in 0, 10 and 60 ms.
// Each case ends with the board holding the stored position; a restart
// keeps them equal.
TEST_P(Tq5BoardOrderTest, TheBoardEndsWithThePositionStoredWhateverSendsItOnItsOwn) {
  StartBoard(GetParam());
  if (HasFatalFailure()) return;
  StartReceiver(1);
  if (HasFatalFailure()) return;
  MakeBase("OFF");
  if (HasFatalFailure()) return;
  size_t askedA = 4, askedF = 0, askedB = 0;

  // A mode change, then a position from A; then from A, F and B at once.
  ModeChangeThenPositions({&portA_}, 1);
  askedA += 3;
  ModeChangeThenPositions({&portA_, &portF_, &portB_}, 2);
  askedA += 3, ++askedF, ++askedB;

  // A power cycle of the board from F, and a restart of the board on its
  // own (its power file written again: a board that reset itself), while a
  // position from A is owed: the position is ACKed or NAKed, once; the run
  // after the board's start sends the stored one.
  int n = 5;
  for (const char* restart : {"$ZUDO,DEBUG,GNSS,RESET,LOW", "board restart"}) {
    SCOPED_TRACE(restart);
    const size_t runs = RunsSoFar();
    ASSERT_TRUE(portA_.Channel().SendLine(SetLine(Nth(n++))));
    if (restart[0] == '$') {
      ASSERT_TRUE(portF_.Channel().SendLine(restart));
      EXPECT_EQ(portF_.Channel().WaitLine("$ZUDO,", Match::kPrefix).value_or("<none>"), "$ZUDO,ACK*61");
    } else {
      ASSERT_TRUE(WriteFileText(BoardPowerPath(root_.Path()), "1\n"));
    }
    const std::string answer = AnswerOn(portA_);
    EXPECT_TRUE(answer == kAck || answer == kNak) << answer;
    ++askedA;
    ASSERT_TRUE(RunsEnded(runs + 1)) << "no run after the board's start";
    ExpectBoardHoldsStored(restart);
  }

  // A height change from F right after a position from A, the antenna mode
  // ON: the board takes the typed position at the new height (its ground
  // mark stays as typed).
  ASSERT_EQ(AskFor("$PQRVS,ANR,ON", "$PQRVR,"), kAck);
  ++askedA;
  const size_t mark = TranscriptMark();
  const Place typed = Nth(n);
  ASSERT_TRUE(portA_.Channel().SendLine(SetLine(typed)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(portF_.Channel().SendLine("$PQRVS,ANH,1.500"));
  EXPECT_EQ(AnswerOn(portA_), kAck);
  EXPECT_EQ(AnswerOn(portF_), kAck);
  askedA += 1, ++askedF;
  ASSERT_TRUE(BoardReadPositions(2, mark)) << "the height change never sent the position";
  const std::optional<Place> reported = StoredPlace();
  ASSERT_TRUE(reported.has_value());
  EXPECT_TRUE(SamePlace(*reported, typed)) << "reported " << *reported << ", typed " << typed;
  const std::optional<Place> board = BoardPlaceSettled();
  ASSERT_TRUE(board.has_value());
  EXPECT_TRUE(SamePlace(Place{board->latitude, board->longitude, typed.height},
                        Place{typed.latitude, typed.longitude, typed.height}))
      << "board " << *board;

  // Every asker answered once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Answers(portA_), askedA);
  EXPECT_EQ(Answers(portF_), askedF);
  EXPECT_EQ(Answers(portB_), askedB);

  // A restart: the start's run sends the stored position, which is the
  // board's already.
  const size_t runs = RunsSoFar();
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
  StartReceiver(runs + 1);
  if (HasFatalFailure()) return;
  const std::optional<Place> after = BoardPlaceSettled();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(SamePlace(*after, *board)) << "before the restart " << *board << ", after " << *after;
  const std::optional<Place> reportedAfter = StoredPlace();
  ASSERT_TRUE(reportedAfter.has_value());
  EXPECT_TRUE(SamePlace(*reportedAfter, typed)) << "reported after the restart " << *reportedAfter;
}

INSTANTIATE_TEST_SUITE_P(BoardLatency, Tq5BoardOrderTest, ::testing::Values(0, 10, 60),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return "Answers" + std::to_string(row.param) + "ms";
                         });

// The board keeps its answer to a user's position back until it reads the
// old position again, which only what tq5 sends on its own sends: the
// configuration run after a mode change, or the moved position of a height
// change, started once the board has read the user's position. Whatever
// sends the stored position on its own waits for the answer owed to a
// position under way and sends the position stored after it: here none
// comes in time, so the user's position is NAKed and the old one stands on
// both sides. A writer that read the stored position while the user's was
// under way sends the old one, the board's answer then comes and the user's
// is stored: the board holds another place than tq5.
using Tq5BoardHeldOrderTest = Tq5BoardOrderTest;

TEST_P(Tq5BoardHeldOrderTest, WhatSendsTheStoredPositionWaitsForThePositionUnderWay) {
  const bool heightChange = GetParam() == 1;
  const Place old = Nth(0);
  const Place typed = Nth(1);
  char rule[160];
  std::snprintf(rule, sizeof rule, "$PQRVS,POS,%011.6f hold $PQRVS,POS,%011.6f\n", typed.latitude, old.latitude);
  StartBoard(0, rule);
  if (HasFatalFailure()) return;
  StartReceiver(1);
  if (HasFatalFailure()) return;
  MakeBase(heightChange ? "ON" : "OFF");
  if (HasFatalFailure()) return;
  if (!heightChange) {
    ASSERT_EQ(AskFor("$PQRVS,CPD,MOD,ROV", "$PQRVR,"), kAck);
    const size_t rover = TranscriptMark();
    ASSERT_TRUE(WaitForFile(TranscriptPath(), [rover](const std::string& t) {
      return t.find("$PQRVS,POS,MOV", rover) != std::string::npos;
    })) << "the rover's run never came";
  }
  // The user's position from B, read by the board before the writer starts.
  char typedSent[48], oldSent[48];
  std::snprintf(typedSent, sizeof typedSent, "$PQRVS,POS,%011.6f,", typed.latitude);
  std::snprintf(oldSent, sizeof oldSent, "$PQRVS,POS,%011.6f,", old.latitude);
  const size_t mark = TranscriptMark();
  ASSERT_TRUE(portB_.Channel().SendLine(SetLine(typed)));
  size_t typedAt = std::string::npos;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& t) {
    return (typedAt = t.find(typedSent, mark)) != std::string::npos;
  })) << "the board never read B's position";
  PseudoTerminal& writer = heightChange ? portF_ : portA_;
  ASSERT_TRUE(writer.Channel().SendLine(heightChange ? "$PQRVS,ANH,1.500" : "$PQRVS,CPD,MOD,BAS"));
  EXPECT_EQ(AnswerOn(writer), kAck);
  const std::string answer = AnswerOn(portB_);
  EXPECT_TRUE(answer == kAck || answer == kNak) << answer;
  // The writer's own position, which releases the board's answers, read and
  // taken by the board.
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& t) {
    return t.find(oldSent, typedAt) != std::string::npos;
  })) << "the stored position was never sent again";
  const std::optional<Place> board = BoardPlaceSettled();
  const std::optional<Place> stored = StoredPlace();
  ASSERT_TRUE(board && stored);
  // The height aside: the moved position's is the antenna's.
  EXPECT_TRUE(SamePlace(Place{board->latitude, board->longitude, 0.0}, Place{stored->latitude, stored->longitude, 0.0}))
      << "board " << *board << ", stored " << *stored << ", B told " << answer;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Answers(portB_), 1u);
}

INSTANTIATE_TEST_SUITE_P(HeldAnswer, Tq5BoardHeldOrderTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return row.param == 0 ? std::string("ModeChangeRun") : std::string("HeightChange");
                         });

// A script on the internal disk sets the position: the board reads it, the
// script's log holds the board's answer, and the stored position follows
// it (a refused one is NAKed and never stored).
using Tq5BoardScriptTest = Tq5BoardOrderTest;

TEST_F(Tq5BoardScriptTest, AScriptsPositionReachesTheBoardAndItsAnswerIsTheBoards) {
  const Place refused{4700.0, 1000.0, 100.0};
  // Answered at once, the refusal among them: a board answers in order.
  StartBoard(0, "$PQRVS,POS,4700.000000 nak\n");
  if (HasFatalFailure()) return;
  StartReceiver(1);
  if (HasFatalFailure()) return;
  MakeBase("OFF");
  if (HasFatalFailure()) return;
  // The internal disk's recording folder, ready once its day's log is there.
  const fs::path disk = root_ / "Storage Disk/GNSS Raw Data";
  ASSERT_TRUE(WaitForDayLog(disk, std::chrono::seconds(60))) << "the internal disk never became ready";
  const Place accepted = Nth(9);
  ASSERT_TRUE(WriteFileText(disk / "p.cmd", SetLine(accepted) + "\r\n" + SetLine(refused) + "\r\n"));
  const size_t mark = TranscriptMark();
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,CMD,LOD,p.cmd,0"));
  EXPECT_EQ(portA_.Channel().WaitLine(kAck, Match::kExact, Millis{30000}).value_or("<none>"), std::string(kAck))
      << ReadFileText(disk / "p.log");
  ASSERT_TRUE(BoardReadPositions(2, mark)) << "the script's positions never reached the board";
  const std::string log = ReadFileText(disk / "p.log");
  const size_t first = log.find(" > " + SetLine(accepted));
  const size_t second = log.find(" > " + SetLine(refused));
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.find(" < $PQRVR,ACK", first), std::string::npos) << log;
  EXPECT_LT(log.find(" < $PQRVR,ACK", first), second) << log;
  EXPECT_NE(log.find(" < $PQRVR,NAK", second), std::string::npos) << log;
  const std::optional<Place> stored = StoredPlace();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(SamePlace(*stored, accepted)) << "stored " << *stored;
  ExpectBoardHoldsStored("script", refused);
}

}  // namespace
