// Settings commands that are refused change nothing, through tq5 and the
// board simulator: every query reads as before, the board is sent nothing,
// and the heights a refused antenna command carried never move the stored
// base. Also the settings the start-up would undo (GLONASS on the handheld
// with DSL) and the Ethernet pairs without a first name.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// The queries whose answers a refused command must leave as they were, with
// the number of lines each answers.
struct Query {
  const char* line;
  int lines;
};
constexpr Query kQueries[] = {
    {"$PQRVQ,CPD", 10}, {"$PQRVQ,CPD,POS", 1}, {"$PQRVQ,CPD,ANT", 1}, {"$PQRVQ,BAS", 1},
    {"$PQRVQ,ANT", 1},  {"$PQRVQ,ANH", 1},
};

// A refused command and the models that take its keyword and form.
struct Refused {
  const char* line;
  std::vector<int> models;
};
const std::vector<int> kAllModels = {1, 2, 3};

// The rover's input ports: a port the store does not take, first or second.
// The heading baseline: a value out of range after a good one, and a mode
// word refused after a good input port. The network options: GLONASS's
// refused after GPS's. The base outputs: port N, a port the model does not
// take, a second output's bad port. The antenna: a refused azimuth or
// distance after good heights, a vertical form below 0, ANH below 0 and,
// on model 1, a slant whose vertical height falls below 0.
const Refused kRefused[] = {
    {"$PQRVS,CPD,REM,MAN,Z", kAllModels},
    {"$PQRVS,CPD,REM,MAN,B,F", kAllModels},
    {"$PQRVS,CPD,ARR,OFS,10,100", kAllModels},
    {"$PQRVS,CPD,ARR,PAR,10,50", kAllModels},
    {"$PQRVS,CPD,ARR,MOD,XYZ,B", kAllModels},
    {"$PQRVS,CPD,NET,0,5", kAllModels},
    {"$PQRVS,BAS,N,RT2", kAllModels},
    {"$PQRVS,BAS,D,RT3", kAllModels},
    {"$PQRVS,BAS,A,RT3,Z,CMR", kAllModels},
    {"$PQRVS,ANT,0,0,2.0,36060", kAllModels},
    {"$PQRVS,ANT,1.5,0.1,0.05,0,7", kAllModels},
    {"$PQRVS,ANT,0,0,-1", kAllModels},
    {"$PQRVS,ANH,-1", kAllModels},
    {"$PQRVS,ANH,0.098,S", {1}},
};

constexpr const char* kBasePosition = "$PQRVS,POS,3552.379331,N,13823.379928,E,100.0";

class Tq5RefusedSettingsTest : public Tq5BoardFixture {
 protected:
  void StartModel(int model) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  // Ends tq5 in order and starts it again on the same root and board.
  void Restart() {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value()) << "tq5 did not end after SIGTERM";
    StartTq5();
    if (!HasFatalFailure()) WaitUntilPortAAnswers();
  }

  // Every answer line of the queries, in order.
  std::string Snapshot() {
    std::string text;
    for (const Query& q : kQueries) {
      EXPECT_TRUE(portA_.Channel().SendLine(q.line));
      for (int i = 0; i < q.lines; ++i) {
        text += portA_.Channel().ReadLine().value_or(std::string("<no answer to ") + q.line + ">") + "\n";
      }
    }
    return text;
  }

  [[nodiscard]] bool BoardGot(const std::string& sentence, size_t times = 1) {
    return WaitForFile(TranscriptPath(), [&](const std::string& text) { return Occurrences(text, sentence) >= times; });
  }

  // Sets the VRS option, which the board is sent once more.
  void SetVrs(const std::string& sentence) {
    const size_t before = Occurrences(ReadFileText(TranscriptPath()), sentence);
    ASSERT_EQ(Ask(sentence), kAck) << sentence;
    ASSERT_TRUE(BoardGot(sentence, before + 1)) << sentence;
  }

  // The lines the board received in the first `mark` bytes of the
  // transcript, and after them.
  std::vector<std::string> BoardLinesBefore(size_t mark) {
    return sim::ReceivedLines(ReadFileText(TranscriptPath()).substr(0, mark));
  }
  std::vector<std::string> BoardLinesAfter(size_t mark) {
    return sim::ReceivedLines(ReadFileText(TranscriptPath()).substr(mark));
  }

  // A static base sending CMR on port C (port A stays free for the
  // answers), at the typed position 100 m up, its antenna 1 m high with the
  // ground mark as reference, once the board has had the base settings.
  void MakeBase() {
    for (const char* line : {"$PQRVS,ANR,ON", "$PQRVS,ANT,0,0,1.0"}) ASSERT_EQ(Ask(line), kAck) << line;
    ASSERT_EQ(Ask(kBasePosition), kAck);
    for (const char* line : {"$PQRVS,BAS,C,CMR", "$PQRVS,CPD,MOD,BAS"}) ASSERT_EQ(Ask(line), kAck) << line;
    // The base's own run sends the stored reference position (the command's
    // position and that one), then its outputs. A change stored while a
    // configuration run went on may bring one more run; the VRS option comes
    // in a later step of the run that takes it than the base settings, so
    // once a second VRS value is there, every run the set-up brought about
    // is past those settings.
    ASSERT_TRUE(BoardGot("$PQRVS,POS,3552.379331,N,13823.379928,E,", 2)) << "the base settings never reached the board";
    for (const char* vrs : {"$PQRVS,CPD,VRS,1", "$PQRVS,CPD,VRS,2"}) {
      SetVrs(vrs);
      if (HasFatalFailure()) return;
    }
  }

  void RefusalsChangeNothing(int model) {
    StartModel(model);
    if (HasFatalFailure()) return;
    MakeBase();
    if (HasFatalFailure()) return;
    const std::string before = Snapshot();
    const size_t mark = ReadFileText(TranscriptPath()).size();
    for (const Refused& r : kRefused) {
      if (std::find(r.models.begin(), r.models.end(), model) == r.models.end()) continue;
      EXPECT_EQ(Ask(r.line), kNak) << r.line << " on model " << model;
      EXPECT_EQ(Snapshot(), before) << "after " << r.line << " on model " << model;
    }
    // The VRS option reaches the board in a later step of the configuration
    // run than any setting above: once it is there, anything those had
    // stored would have been sent before it. Nothing new reached the board:
    // each line after the refusals is the marker or one the board had
    // already got (a run after a restart of the board sends every setting
    // again).
    SetVrs("$PQRVS,CPD,VRS,0");
    if (HasFatalFailure()) return;
    const std::vector<std::string> earlier = BoardLinesBefore(mark);
    for (const std::string& line : BoardLinesAfter(mark)) {
      if (line == "$PQRVS,CPD,VRS,0") continue;
      EXPECT_NE(std::find(earlier.begin(), earlier.end(), line), earlier.end())
          << line << " sent after the refusals on model " << model;
    }
    // The antenna height the refused commands carried was never stored: the
    // same height again leaves the reference height where it was.
    ASSERT_EQ(Ask("$PQRVS,ANT,0,0,1.0"), kAck);
    ASSERT_EQ(Ask("$PQRVS,CPD,VRS,2"), kAck);  // the marker's option back as it was
    EXPECT_EQ(Snapshot(), before) << "after the antenna height again on model " << model;
  }
};

TEST_F(Tq5RefusedSettingsTest, ARefusedSettingChangesNothingOnModelOne) { RefusalsChangeNothing(1); }
TEST_F(Tq5RefusedSettingsTest, ARefusedSettingChangesNothingOnModelTwo) { RefusalsChangeNothing(2); }
TEST_F(Tq5RefusedSettingsTest, ARefusedSettingChangesNothingOnModelThree) { RefusalsChangeNothing(3); }

// The handheld with the preset DSL tracks no GLONASS and every start switches
// it off: GLONASS on is refused there with nothing changed. Under SSL it is
// taken, and stays through a restart.
TEST_F(Tq5RefusedSettingsTest, GlonassOnTheHandheldIsRefusedOrKept) {
  StartModel(3);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ask("$PQRVQ,CFG"), WithChecksum("PQRVR,CFG,DSL"));
  EXPECT_EQ(Ask("$PQRVS,GLO,ON"), kNak);
  EXPECT_EQ(Ask("$PQRVQ,GLO"), WithChecksum("PQRVR,GLO,OFF"));
  ASSERT_EQ(Ask("$PQRVS,CFG,SSL"), kAck);
  ASSERT_EQ(Ask("$PQRVS,GLO,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVS,GLO,ON"), kAck);
  Restart();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVQ,GLO"), WithChecksum("PQRVR,GLO,ON"));
  // DSL again switches GLONASS off, and a restart keeps it so.
  ASSERT_EQ(Ask("$PQRVS,CFG,DSL"), kAck);
  EXPECT_EQ(Ask("$PQRVQ,GLO"), WithChecksum("PQRVR,GLO,OFF"));
  EXPECT_EQ(Ask("$PQRVS,GLO,ON"), kNak);
  Restart();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVQ,GLO"), WithChecksum("PQRVR,GLO,OFF"));
}

// The sub-network mask line of the ETH listing.
constexpr std::string_view kMaskLine = " SUB NETWORK MASK             | ";

// For ETH an absent first name counts as no pair: the pairs after it are
// stored. A refused pair stores none of the others.
TEST_F(Tq5RefusedSettingsTest, EthernetPairsAfterAnAbsentFirstNameAreStored) {
  StartModel(2);
  if (HasFatalFailure()) return;
  const auto mask = [this] {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVQ,PAR,ETH"));
    const auto line = portA_.Channel().WaitLine(kMaskLine, Match::kPrefix);
    const std::string value = line ? line->substr(kMaskLine.size()) : std::string("<none>");
    // The rest of the section, to its closing rule.
    EXPECT_TRUE(portA_.Channel().WaitLine(" EMAIL NOTIFICATION LEVEL     | ", Match::kPrefix).has_value())
        << "the ETH section's e-mail line never came";
    EXPECT_TRUE(portA_.Channel().WaitLine("==============================+", Match::kPrefix).has_value())
        << "the ETH section's closing rule never came";
    return value;
  };
  ASSERT_EQ(mask(), "255.255.255.0");
  EXPECT_EQ(Ask("$PQRVS,ETH,PAR,,,MSK,255.255.0.0"), kAck);
  EXPECT_EQ(mask(), "255.255.0.0");
  EXPECT_EQ(Ask("$PQRVS,ETH,PAR,MSK,255.0.0.0,ADD,10.0.0.300"), kNak);
  EXPECT_EQ(mask(), "255.255.0.0");
  EXPECT_EQ(Ask("$PQRVS,ETH,PAR,,,MSK,255.255.255.0"), kAck);
  EXPECT_EQ(mask(), "255.255.255.0");
}

}  // namespace
