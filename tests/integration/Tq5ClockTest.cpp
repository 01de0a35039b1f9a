// The clock from the board's epochs through tq5: once an epoch in the first
// second of a UTC minute has set the clock, the date command ZDA is stored
// and answered but moves neither the clock nor the board; on a silent board
// it sets the clock (the log goes to the typed day) and reaches the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;
using Clock = std::chrono::steady_clock;

constexpr const char* kZda = "$PQRVS,ZDA,083015.50,1,1,2009";
constexpr const char* kBoardZda = "$PQRVS,ZDA,";
constexpr const char* kBoardSit = "$PQRVS,SIT,1234";

class Tq5ClockTest : public Tq5BoardFixture {
 protected:
  bool Has2009Log() const { return fs::exists(RawFolder() / "20090101.log"); }

  // A handheld on a silent board, answering on port A, with the board's line
  // open: tq5 answers on port A before its start-up opens the board's line,
  // and a date typed before then would reach no board. The start-up's
  // identity query shows the line open.
  void StartOnASilentBoard() {
    SetModel(3);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--silent"})) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID")) << "tq5 never opened the board's line";
  }

  bool BoardGot(std::string_view prefix) const {
    for (const std::string& line : sim::ReceivedLines(ReadFileText(TranscriptPath()))) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
};

TEST_F(Tq5ClockTest, ATrackingBoardKeepsTheClockAgainstZda) {
  SetModel(3);
  // The board's clock starts some 15 s before 23:09:00 UTC.
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "120"})) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,NME,GGA,A,ON,1", "$PQRVR,"), std::string(kAck));
  // Past the first epoch in second 0 of a minute, which sets the clock.
  bool pastMinute = false;
  for (const auto until = Clock::now() + std::chrono::seconds(85); !pastMinute && Clock::now() < until;) {
    const auto line = portA_.Channel().ReadLine(Millis{1500});
    pastMinute = line && line->starts_with("$GPGGA,") && line->size() > 14 && line->substr(11, 2) == "01";
  }
  ASSERT_TRUE(pastMinute) << "no GGA past a whole minute";

  EXPECT_EQ(AskFor(kZda, "$PQRVR,"), std::string(kAck));
  // The command handler writes to the board before it answers, and the
  // board's line keeps the order of its writes: a date sent to the board
  // would come before the site name of the station number set next.
  EXPECT_EQ(AskFor("$PQRVS,STI,1234", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [this](const std::string&) { return BoardGot(kBoardSit); }))
      << "the station number never reached the board";
  EXPECT_FALSE(BoardGot(kBoardZda)) << "the date went to the board";
  EXPECT_FALSE(Has2009Log()) << "the clock went to the typed date";
}

TEST_F(Tq5ClockTest, ASilentBoardLetsZdaSetTheClockAndReachTheBoard) {
  StartOnASilentBoard();
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskFor(kZda, "$PQRVR,"), std::string(kAck));
  EXPECT_TRUE(WaitForFile(TranscriptPath(), [this](const std::string&) { return BoardGot(kBoardZda); }))
      << "the date never reached the board";
  for (const std::string& line : sim::ReceivedLines(ReadFileText(TranscriptPath()))) {
    if (line.starts_with(kBoardZda)) {
      EXPECT_TRUE(line.starts_with("$PQRVS,ZDA,0830") && line.ends_with(",01,01,2009")) << line;
    }
  }
  // The clock now reads the typed day: the log goes to its file.
  EXPECT_TRUE(testsupport::WaitUntil(
      [this] {
        if (Has2009Log()) return true;
        AskFor("$PQRVQ,WARN", "$PQRVR,WARN");
        return false;
      },
      std::chrono::seconds(15), Millis{0}))
      << "the clock did not take the typed date";
}

// A date typed before the board's time came, then the board's time: the
// day's log moves to the typed day and then to the board's day, and keeps
// its start-up lines all the way (the purge at the second change never
// takes the file that is being written). The board is silent while the date
// is typed, then its line comes back with a board that tracks.
TEST_F(Tq5ClockTest, TheDaysLogKeepsItsLinesThroughZdaAndTheBoardsTime) {
  StartOnASilentBoard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(20)));
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    return text.find(": Receiver Startup\r\n") != std::string::npos;
  }));
  EXPECT_EQ(AskFor(kZda, "$PQRVR,"), std::string(kAck));
  const fs::path typedDay = RawFolder() / "20090101.log";
  ASSERT_TRUE(WaitForPath(typedDay)) << "the typed date did not reach the log";
  // Its whole lines so far.
  const std::string typed = ReadFileText(typedDay);
  const std::vector<std::string> before = TextLines(typed.substr(0, typed.rfind('\n') + 1));

  // The board's clock starts some 15 s before 23:09:00 UTC on 2009-11-27.
  sim_.Stop();
  ASSERT_TRUE(WaitForPathGone(BoardLinePath(root_.Path())));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "120"})) << sim_.Output();
  const fs::path boardDay = RawFolder() / "20091127.log";
  ASSERT_TRUE(WaitForPath(boardDay, Millis{60000})) << "the board's time never reached the log";
  ASSERT_TRUE(WaitForPathGone(typedDay));
  const std::vector<std::string> after = TextLines(ReadFileText(boardDay));
  ASSERT_GE(after.size(), before.size()) << Joined(after);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
            before);
  EXPECT_NE(std::find_if(before.begin(), before.end(),
                         [](const std::string& line) { return line.ends_with(": Receiver Startup"); }),
            before.end());
}

}  // namespace
