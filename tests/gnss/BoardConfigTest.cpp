#include "gnss/BoardConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gnss/BoardConfigTestSupport.h"

namespace {

using boardtest::BoardFixture;
using boardtest::Sent;

// Golden transcripts: tests/gnss/golden/<name>.txt. With
// OSTREL_REGENERATE_GOLDEN=1 the test writes them instead of comparing;
// review the diff before keeping it.
std::filesystem::path GoldenPath(const std::string& name) {
  return std::filesystem::path(OSTREL_TESTS_SOURCE_DIR) / "gnss" / "golden" / (name + ".txt");
}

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
  const std::filesystem::path path = GoldenPath(name);
  const char* regenerate = std::getenv("OSTREL_REGENERATE_GOLDEN");
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    std::ofstream(path, std::ios::binary) << transcript;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden " << path << " (run with OSTREL_REGENERATE_GOLDEN=1)";
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(transcript, golden.str()) << "golden " << path;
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
  SetUInt(20, 0, 58, 10);
  SetText(48, 0, 25, "OFF");
  const std::vector<Sent> first = Run();
  CheckGolden(model + "-first-run", Transcript(model + ": first run after start, elevation mask and SBAS changed", first, boardtest::g_runMs));
  EXPECT_TRUE(BoardConfig().BoardConfigured());
  EXPECT_FALSE(BoardConfig().FirstStart());

  SetText(7, 1, 12, "ON", 0);
  SetDouble(7, 1, 13, 0.05, 0);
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

TEST_F(BoardConfigTest, TheSpeedChangeWaitsForTheBoard) {
  SetUInt(6, 6, 18, 9);
  const std::vector<Sent> sent = Run();
  ASSERT_GE(sent.size(), 2U);
  EXPECT_EQ(sent[0].sentence, "$PQRVS,SPD,A,12\r\n");
  EXPECT_EQ(sent[0].atMs, 0);
  EXPECT_EQ(sent[1].sentence, "$PQRVS,CTS,A,ON\r\n");
  EXPECT_EQ(sent[1].atMs, 3500);  // 3000 ms for the board, 500 ms after the port follows
  EXPECT_EQ(boardtest::g_portApplies, 1);
  CGNSSValue code;
  gl_Config->GetValue(&code, 6, 6, 18, 0);
  EXPECT_EQ(code.AsUInt32(), 12U);
  for (size_t i = 2; i < sent.size(); ++i) EXPECT_GE(sent[i].atMs - sent[i - 1].atMs, 50) << sent[i].sentence;
}

TEST_F(BoardConfigTest, GalileoIsAlwaysSentOff) {
  Run();
  SetText(108, 0, 25, "ON");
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
    uint32_t group, instance, item;
    const char* text;
    const char* keyword;  // the sentence that must not appear
  };
  const Case cases[] = {
      {42, 0, 127, "A,B", "$PQRVS,SIT"},       {42, 0, 127, "A*B", "$PQRVS,SIT"},
      {42, 0, 127, "A\"B", "$PQRVS,SIT"},      {42, 0, 127, "A\r\nB", "$PQRVS,SIT"},
      {1, 0, 8, "ANT,X", "$PQRVS,ANP,OWN"},    {1, 1, 8, "ANT\nX", "$PQRVS,ANP,OW2"},
      {2, 0, 8, "OUT*1", "$PQRVS,ANP,OUT"},    {92, 1, 8, "REF,2", "$PQRVS,RCP,REF"},
  };
  for (const Case& c : cases) {
    SetUpModel(3);
    SetUInt(11, 0, 34, 9999);  // the site goes by name
    SetText(c.group, c.instance, c.item, c.text);
    boardtest::g_log.clear();
    const std::vector<Sent> sent = Run();
    for (const Sent& s : sent) EXPECT_NE(s.sentence.rfind(c.keyword, 0), 0U) << c.text << ": " << s.sentence;
    EXPECT_TRUE(Logged("not sent")) << c.text;
    EXPECT_TRUE(Holds(sent, "$PQRVS,ENC,A,QRV\r\n")) << c.text;  // the run went on
  }
  SetUpModel(1);
  SetText(27, 0, 67, "hello,$PQRVS,PWR,OFF");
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
    SetText(4, 0, 12, "ON", 0);
    SetDouble(4, 0, 13, c.period, 0);
    const std::vector<Sent> sent = Run();
    int count = 0;
    for (const Sent& s : sent) count += s.sentence == c.sentence ? 1 : 0;
    EXPECT_EQ(count, 2) << c.period;
  }
}

TEST_F(BoardConfigTest, ARawOutputOnARecordingPortCountsOnlyWithTheFlag) {
  SetUpModel(1);
  Run();
  SetText(4, 3, 12, "ON", 8);  // SNV on port S
  SetDouble(4, 3, 13, 2.0, 8);
  EXPECT_FALSE(Holds(Run(), "$PQRVS,RAW,SNV,A,ON,2.000\r\n"));
  BoardConfig().SetRecordingPorts(true);
  gl_Config->MarkChanged(4, 3);
  EXPECT_TRUE(Holds(Run(), "$PQRVS,RAW,SNV,A,ON,2.000\r\n"));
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
    SetText(111, 0, 303, "");
    EXPECT_EQ(BoardConfig().ApplyGnssConfigPreset(c.preset), c.status) << c.model << " " << c.preset;
    if (c.status == CGNSSStatusOk) {
      CGNSSValue v;
      gl_Config->GetValue(&v, 111, 0, 303, 0);
      EXPECT_STREQ(v.AsString(), c.second) << c.preset;
      gl_Config->GetValue(&v, 111, 0, 304, 0);
      EXPECT_STREQ(v.AsString(), c.third) << c.preset;
      gl_Config->GetValue(&v, 108, 0, 25, 0);
      EXPECT_STREQ(v.AsString(), "OFF");
    }
  }
  SetUpModel(3);
}

TEST_F(BoardConfigTest, ABaseSendsItsPositionAndCorrections) {
  Run();
  SetText(13, 0, 44, "BAS");
  SetDouble(11, 0, 39, 0.7853981633974483);   // 45 deg N
  SetDouble(11, 0, 40, -0.0174532925199433);  // 1 deg W
  SetDouble(11, 0, 41, 123.4567);
  SetText(26, 0, 12, "ON", 2);      // RTCM 2 output definition on
  for (uint32_t instance = 0; instance < 43; ++instance) SetUInt(28, instance, 68, 0);
  SetUInt(28, 4, 67, 14);           // message 18
  SetUInt(28, 4, 68, 10);           // at 1 s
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
