#include "gnss/BoardConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ReceiverHooks.h"
#include "gnss/BoardOutputs.h"
#include "tests/gnss/BoardConfigTestSupport.h"
#include "tests/support/Golden.h"

namespace {

using boardtest::BoardFixture;
using boardtest::Sent;

// Golden transcripts: tests/gnss/golden/<name>.txt (tests/support/Golden.h
// says how they are written again).
std::string Transcript(const std::string& legend, const std::vector<Sent>& sent, int64_t endMs) {
  std::ostringstream out;
  out << "# " << legend << "\n# <ms since the run started> <sentence as written to port G, CR LF left off>\n";
  for (const Sent& s : sent) {
    std::string line = s.sentence;
    const bool closed = line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    if (closed) line.resize(line.size() - 2);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%6lld ", static_cast<long long>(s.atMs));
    out << stamp << line << (closed ? "" : " <no CR LF>") << "\n";
  }
  char end[32];
  std::snprintf(end, sizeof end, "%6lld end\n", static_cast<long long>(endMs));
  out << end;
  return out.str();
}

void CheckGolden(const std::string& name, const std::string& transcript) {
  testsupport::ExpectGolden(testsupport::SourcePath("tests/gnss/golden/" + name + ".txt"), transcript);
}

// The three runs of the sequence for each model: the first after start (one-
// time block, site step and the groups whose trackers report a change), the
// run after a change of one group (an NMEA output at 20 Hz on port A), and
// the full run after a board restart.
class BoardConfigGoldenTest : public BoardFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override { SetUpModel(GetParam()); }
};

TEST_P(BoardConfigGoldenTest, RunsMatchTheirTranscripts) {
  const std::string model = "model" + std::to_string(GetParam());
  // Changed after start, before the first run: only these groups go with
  // the one-time block.
  SetUInt(cfg::elevation_mask::elevation_value, 0, 10);
  SetText(cfg::trackSBAS::state, 0, "OFF");
  const std::vector<Sent> first = Run();
  CheckGolden(model + "-first-run", Transcript(model + ": first run after start, elevation mask and SBAS changed", first, boardtest::g_runMs));
  EXPECT_TRUE(BoardConfig().BoardConfigured());
  EXPECT_FALSE(BoardConfig().FirstStart());

  SetText(cfg::outputNMEAMsg::enable, 1, "ON", 0);
  SetDouble(cfg::outputNMEAMsg::outputRate, 1, 0.05, 0);
  const std::vector<Sent> change = Run();
  CheckGolden(model + "-group-change", Transcript(model + ": NMEA output of port A set to 0.05 s", change, boardtest::g_runMs));
  EXPECT_EQ(BoardConfig().PvtPeriod(), 0.05);

  BoardConfig().OnBoardRestart();
  const std::vector<Sent> full = Run();
  CheckGolden(model + "-full-run", Transcript(model + ": full run after a board restart", full, boardtest::g_runMs));
  EXPECT_EQ(boardtest::g_tableChecks, 3);  // every run checks both tables
}

INSTANTIATE_TEST_SUITE_P(Models, BoardConfigGoldenTest, ::testing::Values(1U, 2U, 3U));

class BoardConfigTest : public BoardFixture {};

TEST_F(BoardConfigTest, AnUnchangedStoreSendsNothingButTheTableChecks) {
  Run();
  const int checks = boardtest::g_tableChecks;
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(boardtest::g_tableChecks, checks + 1);
}

// A factory reset bumps every group, then the board restarts: the full run
// sends every setting, and the run after it finds no change left to send
// (the base or rover step is not sent twice).
TEST_F(BoardConfigTest, AFullRunLeavesNoChangeOfTheWholeStoreToTheNextRun) {
  for (uint32_t model : {1U, 2U, 3U}) {
    SCOPED_TRACE(model);
    SetUpModel(model);
    Run();
    gl_Config->ResetChangeCounters(true);
    BoardConfig().OnBoardRestart();
    const std::vector<Sent> full = Run();
    ASSERT_TRUE(Holds(full, "$PQRVS,POS,MOV\r\n")) << "no base or rover step in the full run";
    EXPECT_TRUE(Run().empty());
  }
}

TEST_F(BoardConfigTest, ARestartDuringARunMakesTheNextRunFull) {
  Run();
  // The board restarts while the run waits at its end (the table checks).
  CGNSSBoardConfigHooks hooks;
  hooks.checkTables = [] { BoardConfig().OnBoardRestart(); };
  SetBoardConfigHooks(hooks);
  Run();
  EXPECT_FALSE(BoardConfig().BoardConfigured());
  SetBoardConfigHooks(CGNSSBoardConfigHooks{});
  const std::vector<Sent> full = Run();
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.front().sentence, "$PQRVS,CTS,A,ON\r\n");  // the one-time block again
  EXPECT_TRUE(BoardConfig().BoardConfigured());
}

// The supervision saw the board identified, then the board restarted before
// the run began: the run is not made (the reset board would get the full run
// without its identity); the run for the count read after the restart is.
TEST_F(BoardConfigTest, ARunForABoardSeenBeforeItRestartedIsNotMade) {
  Run();
  const uint32_t seen = BoardConfig().Restarts();
  BoardConfig().OnBoardRestart();
  Sentences();  // what the first run left
  ConfigureGnss(seen);
  EXPECT_TRUE(Sentences().empty());
  EXPECT_FALSE(BoardConfig().BoardConfigured());
  ConfigureGnss(BoardConfig().Restarts());
  const std::vector<std::string> full = Sentences();
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.front(), "$PQRVS,CTS,A,ON\r\n");
  EXPECT_TRUE(BoardConfig().BoardConfigured());
}

// The first run after a board start switches the board's internal logging
// off unless logging was switched on (the receiver's internal-logging flag,
// set by the switch, whatever its way): then the board goes on logging,
// after the receiver's start as after a board restart.
TEST_F(BoardConfigTest, InternalLoggingSwitchedOnIsKeptByTheFirstRunAfterABoardStart) {
  const struct {
    const char* legend;
    const char* switches[2];  // SetGnssInternalLogging states before the run, nullptr for none
    bool off;                 // the run switches the board's logging off
  } cases[] = {
      {"nothing switched on", {nullptr, nullptr}, true},
      {"switched on", {"ON", nullptr}, false},
      {"switched on automatically", {"AUT", nullptr}, false},
      {"switched on, then off", {"ON", "OFF"}, true},
  };
  const std::string off = "$PQRVS,ATL,OFF\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    SetUpModel(3);
    for (const char* state : c.switches) {
      if (state != nullptr) SetGnssInternalLogging(state, 0, 0.5);
    }
    Sentences();
    std::vector<Sent> run = Run();
    EXPECT_EQ(Holds(run, off), c.off);
    if (c.off) {
      EXPECT_EQ(run.back().sentence, off);
    }
    EXPECT_EQ(BoardConfig().m_internalLogging.load(), !c.off);
    // A later run leaves the logging alone; the full run after a board
    // restart decides as the first.
    EXPECT_FALSE(Holds(Run(), off));
    BoardConfig().OnBoardRestart();
    run = Run();
    EXPECT_EQ(Holds(run, off), c.off);
    EXPECT_EQ(BoardConfig().m_internalLogging.load(), !c.off);
  }
}

TEST_F(BoardConfigTest, TheSpeedChangeWaitsForTheBoard) {
  SetUInt(cfg::config_port::code_baud_rate, 6, 9);
  const std::vector<Sent> sent = Run();
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(sent[0].sentence, "$PQRVS,SPD,A,12\r\n");
  EXPECT_EQ(sent[0].atMs, 0);
  EXPECT_EQ(sent[1].sentence, "$PQRVS,CTS,A,ON\r\n");
  EXPECT_EQ(sent[1].atMs, 3500);  // 3000 ms for the board, 500 ms after the port follows
  EXPECT_EQ(boardtest::g_portApplies, 1);
  EXPECT_EQ(cfg::Get(cfg::config_port::code_baud_rate, 6), 12U);
  for (size_t i = 2; i < sent.size(); ++i) EXPECT_GE(sent[i].atMs - sent[i - 1].atMs, 50) << sent[i].sentence;
}

TEST_F(BoardConfigTest, GalileoIsAlwaysSentOff) {
  Run();
  SetText(cfg::GAL_tracking::state, 0, "ON");
  const std::vector<Sent> sent = Run();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].sentence, "$PQRVS,GAL,OFF\r\n");
  BoardConfig().SetGalileoMarker();
  EXPECT_TRUE(Holds(Run(), "$PQRVS,GAL,OFF\r\n"));
}

// Stored texts that would add fields or sentences keep their sentence from
// the board; a log line says why, and the rest of the run goes on.
TEST_F(BoardConfigTest, TextsWithSeparatorsAreNotSent) {
  struct Case {
    cfg::Key<cfg::Text> key;
    uint32_t instance;
    const char* text;
    const char* keyword;  // the sentence that must not appear
  };
  const Case cases[] = {
      {cfg::siteName::site, 0, "A,B", "$PQRVS,SIT"},
      {cfg::siteName::site, 0, "A*B", "$PQRVS,SIT"},
      {cfg::siteName::site, 0, "A\"B", "$PQRVS,SIT"},
      {cfg::siteName::site, 0, "A\r\nB", "$PQRVS,SIT"},
      {cfg::antenna_name::name, 0, "ANT,X", "$PQRVS,ANP,OWN"},
      {cfg::antenna_name::name, 1, "ANT\nX", "$PQRVS,ANP,OW2"},
      {cfg::antenna_reduction::name, 0, "OUT*1", "$PQRVS,ANP,OUT"},
      {cfg::receiver_name::name, 1, "REF,2", "$PQRVS,RCP,REF"},
  };
  for (const Case& c : cases) {
    SetUpModel(3);
    SetUInt(cfg::pos_base_station::id_base_station, 0, 9999);  // the site goes by name
    SetText(c.key, c.instance, c.text);
    boardtest::g_log.clear();
    const std::vector<Sent> sent = Run();
    for (const Sent& s : sent) EXPECT_NE(s.sentence.rfind(c.keyword, 0), 0U) << c.text << ": " << s.sentence;
    EXPECT_TRUE(Logged("not sent")) << c.text;
    EXPECT_TRUE(Holds(sent, "$PQRVS,ENC,A,QRV\r\n")) << c.text;  // the run went on
  }
  SetUpModel(1);
  SetText(cfg::userMsg::msg, 0, "hello,$PQRVS,PWR,OFF");
  for (const Sent& s : Run()) EXPECT_EQ(s.sentence.find("PWR"), std::string::npos) << s.sentence;
  EXPECT_TRUE(Logged("MSG not sent: message"));
}

// MPC, DPC and PBN periods are quantised, and a changed one is sent twice.
TEST_F(BoardConfigTest, MeasurementPeriodsAreQuantised) {
  struct Case {
    double period;
    const char* sentence;
  };
  const Case cases[] = {{0.95, "$PQRVS,RAW,MPC,A,ON,0.05\r\n"}, {0.5, "$PQRVS,RAW,MPC,A,ON,0.1\r\n"},
                        {5.0, "$PQRVS,RAW,MPC,A,ON,1.0\r\n"},   {0.05, "$PQRVS,RAW,MPC,A,ON,0.05\r\n"}};
  for (const Case& c : cases) {
    SetUpModel(1);
    Run();
    SetText(cfg::raw_output_message::enable, 0, "ON", 0);
    SetDouble(cfg::raw_output_message::outputRate, 0, c.period, 0);
    const std::vector<Sent> sent = Run();
    int count = 0;
    for (const Sent& s : sent) count += s.sentence == c.sentence ? 1 : 0;
    EXPECT_EQ(count, 2) << c.period;
  }
}

// The dynamics limits are reals sent as whole numbers, truncated toward zero;
// a value stored without its range check is held to the unsigned range.
TEST_F(BoardConfigTest, DynamicsLimitsAreTruncatedToWholeNumbers) {
  struct Case {
    double values[4];  // horizontal and vertical velocity and acceleration
    const char* sentence;
  };
  const Case cases[] = {
      {{250.9, 12.5, 0.99, 99.999}, "$PQRVS,UDP,250,12,0,99\r\n"},
      {{-3.5, 5e9, 100000.0, 0.0}, "$PQRVS,UDP,0,4294967295,100000,0\r\n"},
  };
  for (const Case& c : cases) {
    SetUpModel(2);
    Run();
    SetDouble(cfg::fonction_DYN::h_velocity, 0, c.values[0]);
    SetDouble(cfg::fonction_DYN::h_acceleration, 0, c.values[1]);
    SetDouble(cfg::fonction_DYN::v_velocity, 0, c.values[2]);
    SetDouble(cfg::fonction_DYN::v_acceleration, 0, c.values[3]);
    EXPECT_TRUE(Holds(Run(), c.sentence)) << c.sentence;
  }
}

TEST_F(BoardConfigTest, ARawOutputOnARecordingPortCountsOnlyWithTheFlag) {
  SetUpModel(1);
  Run();
  SetText(cfg::raw_output_message::enable, 3, "ON", 8);  // SNV on port S
  SetDouble(cfg::raw_output_message::outputRate, 3, 2.0, 8);
  EXPECT_FALSE(Holds(Run(), "$PQRVS,RAW,SNV,A,ON,2.000\r\n"));
  BoardConfig().SetRecordingPorts(true);
  cfg::MarkChanged(cfg::raw_output_message::kGroup, 3);
  EXPECT_TRUE(Holds(Run(), "$PQRVS,RAW,SNV,A,ON,2.000\r\n"));
}

// KELP NAV is sent on change: a port's start while the board's output stays
// on (beside another port's, or off and on between two runs, each start
// noted as the KLP command notes it) asks the board again; a run without a
// start, or a start of another row, does not.
TEST_F(BoardConfigTest, ANavStartWhileTheBoardsStaysOnAsksTheBoardAgain) {
  constexpr uint32_t kNav = 4, kA = 0, kF = 5;
  const std::string navOn = "$PQRVS,KLP,NAV,A,ON,&EPH,ALM,GIT,GFT\r\n";
  const auto count = [&navOn](const std::vector<Sent>& sent) {
    return std::count_if(sent.begin(), sent.end(), [&navOn](const Sent& s) { return s.sentence == navOn; });
  };
  // Sent on change: period 0 in every slot, as KLP NAV,<port>,ON writes it.
  for (uint32_t slot = 0; slot < kKelpSlots; ++slot) SetDouble(cfg::kelp_output_message::outputRate, kNav, 0.0, slot);
  Run();
  const auto start = [&](uint32_t slot) {
    NoteOutputStart(OutputStartList::kKelp, kKelpRowNav, slot);
    SetText(cfg::kelp_output_message::enable, kNav, "ON", slot);
  };
  start(kA);
  EXPECT_EQ(count(Run()), 1);  // the board's output goes on
  start(kF);
  EXPECT_EQ(count(Run()), 1);  // beside A's
  EXPECT_EQ(count(Run()), 0);
  SetText(cfg::kelp_output_message::enable, kNav, "OFF", kF);
  start(kF);
  EXPECT_EQ(count(Run()), 1);  // off and on between two runs
  NoteOutputStart(OutputStartList::kKelp, kKelpRowRnx, kF);
  SetText(cfg::kelp_output_message::enable, kKelpRowRnx, "ON", kF);
  EXPECT_EQ(count(Run()), 0);
  SetText(cfg::kelp_output_message::enable, kNav, "OFF", kA);
  SetText(cfg::kelp_output_message::enable, kNav, "OFF", kF);
  EXPECT_TRUE(Holds(Run(), "$PQRVS,KLP,NAV,A,OFF\r\n"));
  start(kF);
  EXPECT_EQ(count(Run()), 1);  // the board's output on again: once
}

// A new recording file asks for the navigation data again. The next run
// sends one ON while the board's output stays on, nothing while it is off,
// and nothing but its own switch when it switches the output: off at the
// recording's end (an ask made just before that run finds the output going
// off), on at the next file's start (the ON brings the data once).
TEST_F(BoardConfigTest, ANewFilesAskForTheNavigationDataGoesWithTheRunsOwnSwitch) {
  constexpr uint32_t kNav = 4, kM = 7;
  const std::string navOn = "$PQRVS,KLP,NAV,A,ON,&EPH,ALM,GIT,GFT\r\n";
  const std::string navOff = "$PQRVS,KLP,NAV,A,OFF\r\n";
  const auto count = [](const std::vector<Sent>& sent, const std::string& line) {
    return std::count_if(sent.begin(), sent.end(), [&line](const Sent& s) { return s.sentence == line; });
  };
  SetDouble(cfg::kelp_output_message::outputRate, kNav, 0.0, kM);
  SetText(cfg::kelp_output_message::enable, kNav, "ON", kM);  // counts while recording
  Run();
  const struct {
    const char* what;
    int recording;  // -1 unchanged
    bool ask;
    int ons, offs;
  } steps[] = {
      {"ask, output off", -1, true, 0, 0},
      {"file opened and asks", 1, true, 1, 0},
      {"nothing new", -1, false, 0, 0},
      {"split asks, output stays on", -1, true, 1, 0},
      {"file closed, an ask before the run", 0, true, 0, 1},
      {"next file opened and asks", 1, true, 1, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.recording >= 0) {
      BoardConfig().SetRecordingPorts(step.recording == 1);
      cfg::MarkChanged(cfg::kelp_output_message::kGroup);
    }
    if (step.ask) AskGnssNavDataAgain();
    const std::vector<Sent> sent = Run();
    EXPECT_EQ(count(sent, navOn), step.ons);
    EXPECT_EQ(count(sent, navOff), step.offs);
  }
}

// The raw navigation rows are sent on change too: a port's start while the
// board's output stays on asks the board again, in the form of the row's
// period; a run without a start, or a start of a measurement row, does not.
TEST_F(BoardConfigTest, ARawNavigationStartWhileTheBoardsStaysOnAsksTheBoardAgain) {
  constexpr uint32_t kSnv = 3, kIon = 9, kA = 0, kB = 1, kF = 5;
  SetUpModel(2);
  const auto count = [](const std::vector<Sent>& sent, const std::string& sentence) {
    return std::count_if(sent.begin(), sent.end(), [&sentence](const Sent& s) { return s.sentence == sentence; });
  };
  for (uint32_t slot = 0; slot < kKelpSlots; ++slot) {
    SetDouble(cfg::raw_output_message::outputRate, kSnv, 0.0, slot);
    SetDouble(cfg::raw_output_message::outputRate, kIon, 30.0, slot);
  }
  Run();
  const auto start = [&](uint32_t row, uint32_t slot) {
    NoteOutputStart(OutputStartList::kRaw, row, slot);
    SetText(cfg::raw_output_message::enable, row, "ON", slot);
  };
  const std::string snvOn = "$PQRVS,RAW,SNV,A,ON\r\n";
  start(kSnv, kB);
  EXPECT_EQ(count(Run(), snvOn), 1);  // the board's output goes on
  start(kSnv, kF);
  EXPECT_EQ(count(Run(), snvOn), 1);  // beside B's
  EXPECT_EQ(count(Run(), snvOn), 0);
  SetText(cfg::raw_output_message::enable, kSnv, "OFF", kF);
  start(kSnv, kF);
  EXPECT_EQ(count(Run(), snvOn), 1);  // off and on between two runs
  start(kIon, kA);
  start(kIon, kF);
  const std::vector<Sent> sent = Run();
  EXPECT_EQ(count(sent, "$PQRVS,RAW,ION,A,ON,30.000\r\n"), 1);  // off before: one request for both starts
  EXPECT_EQ(count(sent, snvOn), 0);
  NoteOutputStart(OutputStartList::kRaw, kRawMpc, kF);
  SetText(cfg::raw_output_message::enable, kRawMpc, "ON", kF);
  SetDouble(cfg::raw_output_message::outputRate, kRawMpc, 1.0, kF);
  EXPECT_EQ(count(Run(), "$PQRVS,RAW,MPC,A,ON,1.0\r\n"), 2);  // the period changed: written twice, as before
  NoteOutputStart(OutputStartList::kRaw, kRawMpc, kB);
  SetText(cfg::raw_output_message::enable, kRawMpc, "ON", kB);
  SetDouble(cfg::raw_output_message::outputRate, kRawMpc, 1.0, kB);
  EXPECT_EQ(count(Run(), "$PQRVS,RAW,MPC,A,ON,1.0\r\n"), 0);
  SetText(cfg::raw_output_message::enable, kSnv, "OFF", kB);
  SetText(cfg::raw_output_message::enable, kSnv, "OFF", kF);
  EXPECT_TRUE(Holds(Run(), "$PQRVS,RAW,SNV,A,OFF\r\n"));
  start(kSnv, kF);
  EXPECT_EQ(count(Run(), snvOn), 1);  // the board's output on again: once
}

// The board starts from its own defaults with the service: an output kept
// on in the stored configuration (its groups unchanged since the load) goes
// to the board with the first run, as at its first ON. The recording ports'
// outputs count from the recording's start only, and a configuration that
// asks the board for nothing more than with every output off leaves the
// first run without the output step.
TEST_F(BoardConfigTest, AnOutputKeptOnAcrossTheServicesStartGoesWithTheFirstRun) {
  constexpr uint32_t kF = 5;
  const struct {
    const char* legend;
    uint32_t model;
    void (*keep)();      // the stored outputs
    const char* sent;    // the sentence of the first run, or none
  } cases[] = {
      {"KLP NAV on F", 3,
       [] {
         for (uint32_t slot = 0; slot < kKelpSlots; ++slot) {
           SetDouble(cfg::kelp_output_message::outputRate, kKelpRowNav, 0.0, slot);
         }
         SetText(cfg::kelp_output_message::enable, kKelpRowNav, "ON", kF);
       },
       "$PQRVS,KLP,NAV,A,ON,&EPH,ALM,GIT,GFT\r\n"},
      {"RAW SNV on F", 2,
       [] {
         for (uint32_t slot = 0; slot < kKelpSlots; ++slot) {
           SetDouble(cfg::raw_output_message::outputRate, kRawSnv, 0.0, slot);
         }
         SetText(cfg::raw_output_message::enable, kRawSnv, "ON", kF);
       },
       "$PQRVS,RAW,SNV,A,ON\r\n"},
      {"RAW MPC on F at 1 s", 2, [] { SetText(cfg::raw_output_message::enable, kRawMpc, "ON", kF); },
       "$PQRVS,RAW,MPC,A,ON,1.0\r\n"},
      {"KLP RNX on F at 1 s", 3, [] { SetText(cfg::kelp_output_message::enable, kKelpRowRnx, "ON", kF); },
       "$PQRVS,KLP,RNX,A,ON,1.0,&SCN,0\r\n"},
      {"NMEA on A at 0.05 s", 1,
       [] {
         SetText(cfg::outputNMEAMsg::enable, 1, "ON", 0);
         SetDouble(cfg::outputNMEAMsg::outputRate, 1, 0.05, 0);
       },
       "$PQRVS,KLP,PVT,A,ON,0.05,&COO,ERR,VEL,CLK,LCY,HPR,BLN,MIS,PRR,SVS\r\n"},
      {"the defaults: the recording ports' outputs", 3, [] {}, nullptr},
      {"the defaults and NMEA on A at 1 s", 2,
       [] { SetText(cfg::outputNMEAMsg::enable, 1, "ON", 0); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    SetUpModel(c.model);
    c.keep();
    gl_Config->ResetChangeCounters(false);  // as loaded at the service's start
    const std::vector<Sent> first = Run();
    if (c.sent == nullptr) {
      for (const Sent& s : first) EXPECT_EQ(s.sentence.find("$PQRVS,KLP,PVT,"), std::string::npos) << s.sentence;
      continue;
    }
    EXPECT_TRUE(Holds(first, c.sent));
    EXPECT_FALSE(Holds(Run(), c.sent));  // sent once: the next run has nothing to add
  }
}

TEST_F(BoardConfigTest, PresetsDeriveTheGpsTrackingItems) {
  struct Case {
    uint32_t model;
    const char* preset;
    CGNSSStatus status;
    const char* second;
    const char* third;
  };
  const Case cases[] = {
      {3, "SSL", CGNSSStatusOk, "", ""},   {3, "DSL", CGNSSStatusOk, "2LW", ""},
      {3, "DSE", CGNSSStatusRefused, "", ""},  // board code 0200
      {1, "DSE", CGNSSStatusOk, "2W", ""}, {3, "TSL", CGNSSStatusRefused, "", ""},
      {1, "XYZ", CGNSSStatusRefused, "", ""},
  };
  for (const Case& c : cases) {
    SetUpModel(c.model);
    SetText(cfg::GPS_tracking::second_signal, 0, "");
    EXPECT_EQ(BoardConfig().ApplyGnssConfigPreset(c.preset), c.status) << c.model << " " << c.preset;
    if (c.status == CGNSSStatusOk) {
      EXPECT_EQ(cfg::Get(cfg::GPS_tracking::second_signal), c.second) << c.preset;
      EXPECT_EQ(cfg::Get(cfg::GPS_tracking::third_signal), c.third) << c.preset;
      EXPECT_EQ(cfg::Get(cfg::GAL_tracking::state), "OFF");
    }
  }
  SetUpModel(3);
}

// Without a text (the start's consistency step) the stored preset writes
// only what its sentences give whatever the text: a second signal that GPS
// chose under DSL stays, SSL empties it, the handheld's DSL keeps GLONASS
// off; the state, SBAS and GLONASS are the preset's only with a text.
TEST_F(BoardConfigTest, StoredPresetKeepsTheUsersSignalChoice) {
  struct Case {
    uint32_t model;
    const char* stored;
    const char* second;  // after the step
    const char* glonass;
  };
  const Case cases[] = {
      {2, "DSL", "2L", "ON"},  {1, "DSE", "2L", "ON"}, {3, "DSL", "2L", "OFF"},
      {2, "SSL", "", "ON"},    {3, "SSL", "", "ON"},
  };
  for (const Case& c : cases) {
    SetUpModel(c.model);
    SetText(cfg::CFG_tracking::signal_type, 0, c.stored);
    SetText(cfg::GPS_tracking::second_signal, 0, "2L");
    SetText(cfg::GPS_tracking::third_signal, 0, "2L");
    SetText(cfg::trackSBAS::state, 0, "OFF");
    SetText(cfg::fonction_GLO::glonass_track, 0, "ON");
    BoardConfig().ApplyParameterConsistency();
    EXPECT_EQ(cfg::Get(cfg::GPS_tracking::second_signal), c.second) << c.model << " " << c.stored;
    EXPECT_EQ(cfg::Get(cfg::GPS_tracking::third_signal), "") << c.model << " " << c.stored;
    EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), c.glonass) << c.model << " " << c.stored;
    EXPECT_EQ(cfg::Get(cfg::trackSBAS::state), "OFF") << c.model << " " << c.stored;
  }
  SetUpModel(3);
}

// A third signal that GPS takes under DSE ("2L" beside another second
// signal, on the 800 variant of models 1 and 2) stays at every start, as
// GPS acknowledged it; where GPS would refuse it the step empties it.
TEST_F(BoardConfigTest, StoredDsePresetKeepsAThirdSignalGpsTakes) {
  struct Case {
    uint32_t model;
    bool board800;
    const char* stored;
    const char* second;
    const char* third;  // after the step
  };
  const Case cases[] = {
      {2, true, "DSE", "2W", "2L"}, {1, true, "DSE", "2LW", "2L"}, {2, false, "DSE", "2W", ""},
      {2, true, "DSL", "2W", ""},   {2, true, "DSE", "2L", ""},
  };
  for (const Case& c : cases) {
    SetUpModel(c.model);
    config::ReceiverHooks receiver;
    receiver.modelCode = [] { return boardtest::g_model; };
    receiver.isBoardTypeIn = c.board800 ? +[](uint8_t mask) { return (0xE0 & ~mask) == 0; }
                                        : +[](uint8_t mask) { return (0xF0 & ~mask) == 0; };
    config::SetReceiverHooks(receiver);
    SetText(cfg::CFG_tracking::signal_type, 0, c.stored);
    SetText(cfg::GPS_tracking::second_signal, 0, c.second);
    SetText(cfg::GPS_tracking::third_signal, 0, "2L");
    BoardConfig().ApplyParameterConsistency();
    EXPECT_EQ(cfg::Get(cfg::GPS_tracking::third_signal), c.third) << c.model << " " << c.stored << " " << c.second;
    EXPECT_EQ(cfg::Get(cfg::GPS_tracking::second_signal), c.second) << c.model << " " << c.stored;
  }
  SetUpModel(3);
}

TEST_F(BoardConfigTest, ABaseSendsItsPositionAndCorrections) {
  Run();
  SetText(cfg::fonction_base_rover_DGPS::fct_mode, 0, "BAS");
  SetDouble(cfg::pos_base_station::latitude_station, 0, 0.7853981633974483);    // 45 deg N
  SetDouble(cfg::pos_base_station::longitude_station, 0, -0.0174532925199433);  // 1 deg W
  SetDouble(cfg::pos_base_station::ellipsoide, 0, 123.4567);
  SetText(cfg::outputDIFMsg::enable, 0, "ON", 2);  // RTCM 2 output definition on
  for (uint32_t instance = 0; instance < 43; ++instance) SetUInt(cfg::base_RTCMsg::rate, instance, 0);
  SetUInt(cfg::base_RTCMsg::msg, 4, 14);   // message 18
  SetUInt(cfg::base_RTCMsg::rate, 4, 10);  // at 1 s
  const std::vector<std::string> sent = [&] {
    std::vector<std::string> out;
    for (const Sent& s : Run()) out.push_back(s.sentence);
    return out;
  }();
  const std::vector<std::string> expected = {
      "$PQRVS,RT2,ALL,A,OFF\r\n", "$PQRVS,RT3,ALL,A,OFF\r\n",  "$PQRVS,CMR,ALL,A,OFF\r\n",
      "$PQRVS,CMP,ALL,A,OFF\r\n", "$PQRVS,VIP,Z,OFF\r\n",      "$PQRVS,KLP,RNX,Z,OFF\r\n",
      "$PQRVS,KLP,ATR,Z,OFF\r\n", "$PQRVS,POS,4500.000000,N,00100.000000,W,123.457\r\n",
      "$PQRVS,RT2,18,A,ON,1\r\n", "$PQRVS,RT2,19,A,ON,1\r\n",
  };
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(expected.size()), sent.end()), expected);
}

TEST(BoardConfigFormatTest, ReferencePositionRoundsMinutesOnce) {
  char text[128];
  // 59.9999999' rounds up into the next degree rather than printing 60'.
  const double almost = (10.0 + 59.99999999 / 60.0) * M_PI / 180.0;
  FormatReferencePosition(text, sizeof text, -almost, almost, -1.5);
  EXPECT_STREQ(text, "$PQRVS,POS,1100.000000,S,01100.000000,E,-1.500\r\n");
}

}  // namespace
