// GPS, GNS, GLO, GAL, PGS and PGN, over models 1 to 3 and
// both board variants where the rules depend on them.
#include <gtest/gtest.h>

#include <string>

#include "GnssCommandsTestSupport.h"
#include "config/ConfigKeys.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;
using gnsscmdtest::g_board800;
using gnsscmdtest::GnssCommandsTest;
using gnsscmdtest::Reply;
using gnsscmdtest::Row;

// Compares all four GPS tracking keys, so a refused command can be shown to have left the stored
// signals exactly as they were.
void ExpectGps(const char* state, const char* first, const char* second, const char* third) {
  EXPECT_EQ(cfg::Get(cfg::GPS_tracking::state), state);
  EXPECT_EQ(cfg::Get(cfg::GPS_tracking::first_signal), first);
  EXPECT_EQ(cfg::Get(cfg::GPS_tracking::second_signal), second);
  EXPECT_EQ(cfg::Get(cfg::GPS_tracking::third_signal), third);
}

// Writes a known GPS baseline under a given signal type: GPS on, 1C first, the given second
// signal, no third; a failed Set aborts only this helper, as gtest's ASSERT does in a void
// function.
void SetSignals(const char* signalType, const char* second) {
  ASSERT_EQ(cfg::Set(cfg::CFG_tracking::signal_type, signalType), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::GPS_tracking::state, "ON"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::GPS_tracking::first_signal, "1C"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::GPS_tracking::second_signal, second), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::GPS_tracking::third_signal, ""), CGNSSStatusOk);
}

// One GPS set over a model and both variants: accepted on the smaller board,
// on the 800 variant; the signal configuration in force beforehand.
struct GpsCase {
  // The sentence sent as is; Run adds only the line end.
  const char* line;
  uint32_t model;
  // Signal type stored before the line is sent, one of DSL, DSE or SSL here.
  const char* signalType;
  bool acceptedSmall, accepted800;
};

// Each case runs on both board variants from the same baseline ON, 1C, 2W, 2L; for example
// "ON,1C,2LW" is refused on model 1 with DSL on the smaller board, taken on the 800 variant, and
// taken on both for model 3.
TEST_F(GnssCommandsTest, GpsSignalRules) {
  const GpsCase cases[] = {
      {"$PQRVS,GPS,ON", 3, "DSL", true, true},
      {"$PQRVS,GPS,OFF", 1, "DSL", false, true},
      {"$PQRVS,GPS,OFF", 2, "DSL", false, true},
      {"$PQRVS,GPS,OFF", 3, "DSL", false, true},
      {"$PQRVS,GPS,MAYBE", 1, "DSL", false, false},
      {"$PQRVS,GPS,,1C", 1, "DSL", false, false},
      {"$PQRVS,GPS,ON,,2L", 1, "DSL", false, false},
      {"$PQRVS,GPS,ON,1C,,2L", 1, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C", 1, "SSL", true, true},
      {"$PQRVS,GPS,ON,2L", 1, "DSL", false, false},
      {"$PQRVS,GPS,ON,1C,2L", 1, "DSL", true, true},
      {"$PQRVS,GPS,ON,1C,2W", 2, "DSL", true, true},
      {"$PQRVS,GPS,ON,1C,2W", 2, "SSL", false, false},
      {"$PQRVS,GPS,ON,1C,5Q", 1, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C,2X", 1, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C,2LW", 1, "DSL", false, true},
      {"$PQRVS,GPS,ON,1C,2LW", 2, "DSE", false, true},
      {"$PQRVS,GPS,ON,1C,2LW", 3, "DSL", true, true},
      {"$PQRVS,GPS,ON,1C,2W,2L", 1, "DSE", false, true},
      {"$PQRVS,GPS,ON,1C,2W,2L", 2, "DSL", false, false},
      {"$PQRVS,GPS,ON,1C,2W,2L", 3, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C,2L,2L", 1, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C,2W,5Q", 1, "DSE", false, false},
      {"$PQRVS,GPS,ON,1C,2W,2L,1", 1, "DSE", false, false},
  };
  for (const GpsCase& c : cases) {
    for (bool board800 : {false, true}) {
      SCOPED_TRACE(std::string(c.line) + " model " + std::to_string(c.model) + " " + c.signalType +
                   (board800 ? " 800" : " small"));
      // Both globals are read by the handlers, so they are set before the baseline and the command
      // of every pass.
      g_board800 = board800;
      commandstest::g_model = c.model;
      SetSignals(c.signalType, "2W");
      // The third slot is filled after SetSignals clears it, so a refused command that wrote any
      // single slot would show up in ExpectGps.
      ASSERT_EQ(cfg::Set(cfg::GPS_tracking::third_signal, "2L"), CGNSSStatusOk);
      const bool accepted = board800 ? c.accepted800 : c.acceptedSmall;
      EXPECT_EQ(Run(c.line), accepted ? kAck : kNak);
      // Only refused lines are checked, since an accepted one may rewrite any of the four keys.
      if (!accepted) ExpectGps("ON", "1C", "2W", "2L");
    }
  }
}

TEST_F(GnssCommandsTest, GpsStoresAndAnswers) {
  // The rows share one configuration in order: each query reads back what the set row just before
  // it stored, such as 1C and 2L after the first row.
  const Row rows[] = {
      {"$PQRVS,GPS,ON,1C,2L", 1, kAck, "", [] { ExpectGps("ON", "1C", "2L", ""); }, [] { SetSignals("DSL", "2W"); }},
      {"$PQRVQ,GPS", 1, Reply("$PQRVR,GPS,ON,1C,2L"), ""},
      {"$PQRVS,GPS,ON,1C", 3, kAck, "", [] { ExpectGps("ON", "1C", "", ""); }},
      {"$PQRVQ,GPS", 3, Reply("$PQRVR,GPS,ON,1C"), ""},
      // The state alone leaves the signals as they are.
      {"$PQRVS,GPS,ON", 2, kAck, "", [] { ExpectGps("ON", "1C", "2LW", ""); }, [] { SetSignals("DSL", "2LW"); }},
      {"$PQRVQ,GPS", 2, Reply("$PQRVR,GPS,ON,1C,2LW"), ""},
      {"$PQRVQ,GPS,1", 2, kNak, ""},
      {"$PQRVR,GPS,ON", 2, "", ""},
  };
  // The last two rows above show that a query with an extra field is refused and that a reply-form
  // sentence sent in gets no answer at all.
  RunRows(rows);
  // The richer board's forms.
  g_board800 = true;
  const Row rich[] = {
      {"$PQRVS,GPS,ON,1C,2W,2L", 1, kAck, "", [] { ExpectGps("ON", "1C", "2W", "2L"); }, [] { SetSignals("DSE", ""); }},
      {"$PQRVQ,GPS", 1, Reply("$PQRVR,GPS,ON,1C,2W,2L"), ""},
      {"$PQRVS,GPS,OFF", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::GPS_tracking::state), "OFF"); }},
      {"$PQRVQ,GPS", 1, Reply("$PQRVR,GPS,OFF"), ""},
  };
  RunRows(rich);
}

TEST_F(GnssCommandsTest, GnsPresetsAndTheirQuery) {
  struct Case {
    uint32_t preset;
    const char* signalType;
    const char* glonass;
    const char* second;
  };
  const Case cases[] = {
      {0, "SSL", "OFF", ""}, {1, "SSL", "ON", ""},    {2, "DSL", "OFF", "2W"},
      {3, "DSL", "OFF", "2L"}, {4, "DSL", "ON", "2W"}, {5, "DSL", "ON", "2L"},
  };
  // Galileo is switched on before each preset so the check after it proves every preset 0 to 5
  // turns it off; preset 4, for example, gives DSL, GLONASS on and 2W, and the query answers 4.
  for (uint32_t model : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("preset " + std::to_string(c.preset) + " model " + std::to_string(model));
      commandstest::g_model = model;
      ASSERT_EQ(cfg::Set(cfg::GAL_tracking::state, "ON"), CGNSSStatusOk);
      EXPECT_EQ(Run("$PQRVS,GNS,CFG," + std::to_string(c.preset)), kAck);
      EXPECT_EQ(cfg::Get(cfg::CFG_tracking::signal_type), c.signalType);
      EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), c.glonass);
      EXPECT_EQ(cfg::Get(cfg::GAL_tracking::state), "OFF");
      ExpectGps("ON", "1C", c.second, "");
      EXPECT_EQ(Run("$PQRVQ,GNS,CFG"), Reply("$PQRVR,GNS,CFG," + std::to_string(c.preset)));
    }
  }
  // Preset 6, a missing number and an unknown sub-key are refused; model 3 refuses both the set
  // and the query, leaving GLONASS on; the query with ANY still answers 5, the preset left by the
  // last pass of the loop.
  const Row rows[] = {
      {"$PQRVS,GNS,CFG,6", 1, kNak, ""},
      {"$PQRVS,GNS,CFG", 1, kNak, ""},
      {"$PQRVS,GNS,XYZ,1", 2, kNak, ""},
      {"$PQRVS,GNS,CFG,1", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "ON"); }},
      {"$PQRVQ,GNS,CFG", 3, kNak, ""},
      {"$PQRVQ,GNS,ANY", 1, Reply("$PQRVR,GNS,CFG,5"), ""},
      {"$PQRVR,GNS,1", 3, "", ""},
  };
  RunRows(rows);
}

TEST_F(GnssCommandsTest, GlonassGalileoPrimaryAndPreset) {
  // GLONASS and Galileo switches, the primary system, PGN and the signal type, all on the smaller
  // board; on model 2 Galileo can be switched off but not on, and model 3 refuses both its set and
  // its query.
  const Row rows[] = {
      {"$PQRVS,GLO,OFF", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "OFF"); }},
      {"$PQRVQ,GLO", 3, Reply("$PQRVR,GLO,OFF"), ""},
      {"$PQRVS,GLO,ON", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "ON"); }},
      {"$PQRVS,GLO,YES", 1, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "ON"); }},
      // The handheld with DSL tracks no GLONASS (every start switches it off):
      // ON is refused there, with nothing changed; with SSL it is taken.
      {"$PQRVS,GLO,OFF", 3, kAck, "", nullptr,
       [] { ASSERT_EQ(cfg::Set(cfg::CFG_tracking::signal_type, "DSL"), CGNSSStatusOk); }},
      {"$PQRVS,GLO,ON", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "OFF"); }},
      {"$PQRVS,GLO,ON", 2, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "ON"); }},
      {"$PQRVS,GLO,ON", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::fonction_GLO::glonass_track), "ON"); },
       [] { ASSERT_EQ(cfg::Set(cfg::CFG_tracking::signal_type, "SSL"), CGNSSStatusOk); }},
      {"$PQRVS,GAL,OFF", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::GAL_tracking::state), "OFF"); }},
      {"$PQRVS,GAL,ON", 2, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::GAL_tracking::state), "OFF"); }},
      {"$PQRVS,GAL,X", 2, kNak, ""},
      {"$PQRVQ,GAL", 1, Reply("$PQRVR,GAL,OFF"), "", nullptr,
       [] { ASSERT_EQ(cfg::Set(cfg::GAL_tracking::state, "ON"), CGNSSStatusOk); }},
      {"$PQRVS,GAL,OFF", 3, kNak, ""},
      {"$PQRVQ,GAL", 3, kNak, ""},
      {"$PQRVS,PGS,GPS", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::primary_system::system), "GPS"); }},
      {"$PQRVS,PGS,GLO", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::primary_system::system), "GPS"); }},
      {"$PQRVS,PGS,GLO", 1, kNak, ""},
      {"$PQRVQ,PGS", 1, Reply("$PQRVR,PGS,GPS"), ""},
      {"$PQRVS,PGN,1,GPS", 2, kNak, ""},
      {"$PQRVS,PGN,1,GPS", 1, kNak, ""},
      {"$PQRVS,CFG,DSL", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::CFG_tracking::signal_type), "DSL"); }},
      {"$PQRVQ,CFG", 1, Reply("$PQRVR,CFG,DSL"), ""},
      {"$PQRVS,CFG,TSL", 1, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::CFG_tracking::signal_type), "DSL"); }},
      // The smaller handheld board has no DSE.
      {"$PQRVS,CFG,DSE", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::CFG_tracking::signal_type), "DSL"); }},
  };
  // PGN with 1,GPS is refused on models 1 and 2, and the smaller board takes only GPS as the
  // primary system; on model 1 GLO is refused.
  RunRows(rows);
  // The 800 variant takes GLONASS as the primary system.
  g_board800 = true;
  // Galileo stays refused as primary here, and the stored GLO is kept; on model 3 both GPS and GLO
  // are taken.
  const Row rich[] = {
      {"$PQRVS,PGS,GLO", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::primary_system::system), "GLO"); }},
      {"$PQRVS,PGS,GAL", 1, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::primary_system::system), "GLO"); }},
      {"$PQRVS,PGS,GPS", 3, kAck, "", nullptr},
      {"$PQRVS,PGS,GLO", 3, kAck, "", nullptr},
  };
  // g_board800 stays true for the rest of the test.
  RunRows(rich);
}

}  // namespace
