// KLP, ATO and RNX: one table of sentences with their answers and the store
// after them, per model; the listing per model, the one-port overview, and
// what RNX sends to the board as a base and as a rover.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardOutputs.h"
#include "output/GnssOutTask.h"
#include "runtime/MailBox.h"
#include "tests/commands/OutputCommandsFixture.h"

namespace {

using outputcommandstest::kAck;
using outputcommandstest::kNak;

// Rows of group 3.
constexpr uint32_t kMes = 1, kPvt = 2, kNav = 4, kDat = 5, kRnx = 7;
// Slots.
constexpr uint32_t kA = 0, kR = 10;

// Each test starts from the fixture's set-up with the KELP output keywords registered. On and Rate
// read the enable word and the period stored for a row of group 3 (kMes to kRnx) and a slot. Slot
// letters map to slot numbers as the tables show, for example A to 0, F to 5, R to 10 and I9 to
// 19.
class KelpOutputCommandsTest : public outputcommandstest::OutputCommandsFixture {
 protected:
  void SetUp() override { SetUpWith(RegisterKelpOutputCommands); }
  static std::string On(uint32_t row, uint32_t slot) { return cfg::Get(cfg::kelp_output_message::enable, row, slot); }
  static double Rate(uint32_t row, uint32_t slot) { return cfg::Get(cfg::kelp_output_message::outputRate, row, slot); }
};

// One KLP or RNX sentence, the model it runs on, whether it must get kAck (else kNak), and an
// optional check of the store that runs after it.
struct KlpCase {
  const char* line;
  uint32_t model;
  bool accepted;
  std::function<void()> check;
};

// The table pins down, per model, which periods, switch words and slot letters pass. On model 3,
// PVT takes 0.2 but not 0.15, and a lower-case "on" is refused. NAV refuses 0.5, and a period of
// 5, or none (stored as 0), reaches all 20 slots. B and S pass on model 3, while R and I9 pass
// only on model 2. AB and I10 are refused everywhere. PER 1 reaches both PVT on A and RNX on slot
// 19.
TEST_F(KelpOutputCommandsTest, KlpSetForms) {
  const KlpCase cases[] = {
      {"$PQRVS,KLP,PVT,A,ON,0.2", 3, true, [] { EXPECT_EQ(On(kPvt, kA), "ON"); EXPECT_EQ(Rate(kPvt, kA), 0.2); }},
      {"$PQRVS,KLP,PVT,A,ON,0.15", 3, false, [] { EXPECT_EQ(On(kPvt, kA), "OFF"); }},
      {"$PQRVS,KLP,PVT,A,on,1", 3, false, nullptr},
      {"$PQRVS,KLP,PVT,A", 3, false, nullptr},
      {"$PQRVS,KLP,MES,A,ON", 3, false, [] { EXPECT_EQ(On(kMes, kA), "OFF"); }},
      {"$PQRVS,KLP,NAV,A,ON,0.5", 3, false, nullptr},
      {"$PQRVS,KLP,NAV,A,ON,5", 3, true,
       [] { for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(Rate(kNav, e), 5.0) << e; }},
      {"$PQRVS,KLP,NAV,A,ON", 3, true,
       [] { for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(Rate(kNav, e), 0.0) << e; }},
      {"$PQRVS,KLP,DAT,C,ON,2", 1, true, [] { EXPECT_EQ(Rate(kDat, 19), 2.0); }},
      {"$PQRVS,KLP,PVT,B,ON", 1, false, nullptr},
      {"$PQRVS,KLP,PVT,B,ON", 3, true, nullptr},
      {"$PQRVS,KLP,PVT,S,ON", 3, true, nullptr},
      {"$PQRVS,KLP,PVT,S,ON", 2, false, nullptr},
      {"$PQRVS,KLP,PVT,R,ON", 3, false, nullptr},
      {"$PQRVS,KLP,PVT,R,ON", 2, true, [] { EXPECT_EQ(On(kPvt, kR), "ON"); }},
      {"$PQRVS,KLP,PVT,D,ON", 2, false, nullptr},
      {"$PQRVS,KLP,PVT,I9,ON", 2, true, [] { EXPECT_EQ(On(kPvt, 19), "ON"); }},
      {"$PQRVS,KLP,PVT,I9,ON", 3, false, nullptr},
      {"$PQRVS,KLP,PVT,AB,ON", 2, false, nullptr},
      {"$PQRVS,KLP,PVT,I10,ON", 2, false, nullptr},
      {"$PQRVS,KLP,VER,2", 3, true, [] { EXPECT_EQ(cfg::Get(cfg::kelp_version::version), 2); }},
      {"$PQRVS,KLP,VER,3", 3, false, nullptr},
      {"$PQRVS,KLP,PER,1", 3, true,
       [] {
         EXPECT_EQ(Rate(kPvt, kA), 1.0);
         EXPECT_EQ(Rate(kRnx, 19), 1.0);
       }},
      {"$PQRVS,KLP,PER,0.15", 3, false, nullptr},
      {"$PQRVQ,KLP,PVT,A,ON", 3, false, nullptr},
  };
  // Each case starts from a fresh store, so no case sees the writes of the one before it.
  for (const KlpCase& c : cases) {
    Fresh();
    // The sentence and the model go into the failure message, because the same sentence appears in
    // the table under more than one model.
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
  }
}

// The RNX and PVT periods of slot R are set to 5 directly. PER 2 then leaves PVT on R at 5.
// Switching R on afterwards keeps RNX at 5 but gives PVT the common 2. MES is switched on first so
// that ALL,A,OFF is seen to turn off every one of the 8 rows, MES included.
TEST_F(KelpOutputCommandsTest, CommonPeriodSparesRAndAllOffTakesMes) {
  ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, 5.0, kRnx, kR, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, 5.0, kPvt, kR, false), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,KLP,PER,2", 2), kAck);
  EXPECT_EQ(Rate(kPvt, kR), 5.0);
  EXPECT_EQ(Run("$PQRVS,KLP,RNX,R,ON", 2), kAck);
  EXPECT_EQ(Run("$PQRVS,KLP,PVT,R,ON", 2), kAck);
  EXPECT_EQ(Rate(kRnx, kR), 5.0);  // R keeps its RNX period
  EXPECT_EQ(Rate(kPvt, kR), 2.0);
  ASSERT_EQ(cfg::Set(cfg::kelp_output_message::enable, "ON", kMes, kA), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,KLP,ALL,A,OFF", 2), kAck);
  for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(On(row, kA), "OFF") << row;
  EXPECT_EQ(Run("$PQRVS,KLP,ALL,D,OFF", 2), kNak);
}

// Three ATR lines give exactly two kGnssOutSensors mails, and after those the box is empty. The
// mailbox has to exist before the lines run, so the mails have somewhere to go.
TEST_F(KelpOutputCommandsTest, AtrOnPostsCodeSevenAndNavOnAgainWaitsForTheBoard) {
  cMailBox mailbox(kGnssOutMailBox, 1500, 5, "c_mb_gnss_out_1", 1);
  EXPECT_EQ(Run("$PQRVS,KLP,ATR,A,ON,1", 3), kAck);
  EXPECT_EQ(Run("$PQRVS,KLP,ATR,A,OFF", 3), kAck);
  EXPECT_EQ(Run("$PQRVS,KLP,ATR,C,ON", 3), kAck);
  auto mail = std::make_unique<CGNSSMail>();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(mailbox.Receive(*mail, 0), CGNSSStatusOk);
    EXPECT_EQ(mail->code, kGnssOutSensors);
  }
  EXPECT_NE(mailbox.Receive(*mail, 0), CGNSSStatusOk);
  // NAV on again on change asks the board only once it is configured: not here.
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVS,KLP,NAV,A,ON", 3), kAck);
  EXPECT_EQ(Run("$PQRVS,KLP,NAV,A,ON", 3), kAck);
  EXPECT_EQ(g->Io().Written(), "");
}

// Each start of a port's output (off to on, in both forms) is noted for the
// output tasks; ON again while on, OFF and a refused line note none.
TEST_F(KelpOutputCommandsTest, EachStartOfAPortOutputIsNoted) {
  // Slot 5 is the one letter F selects in these sentences.
  constexpr uint32_t kF = 5;
  const struct {
    const char* line;
    uint32_t row;
    uint32_t slot;
    uint32_t noted;
  } kCases[] = {
      {"$PQRVS,KLP,RNX,F,OFF", kRnx, kF, 0},   {"$PQRVS,KLP,RNX,F,ON,1", kRnx, kF, 1},
      {"$PQRVS,KLP,RNX,F,ON,1", kRnx, kF, 0},  {"$PQRVS,KLP,RNX,F,ON", kRnx, kF, 0},
      {"$PQRVS,KLP,RNX,F,OFF", kRnx, kF, 0},   {"$PQRVS,KLP,RNX,F,ON", kRnx, kF, 1},
      {"$PQRVS,KLP,ALL,F,OFF", kRnx, kF, 0},   {"$PQRVS,KLP,RNX,F,ON,1000", kRnx, kF, 0},
      {"$PQRVS,KLP,RNX,F,ON,1", kRnx, kF, 1},
      {"$PQRVS,KLP,NAV,A,ON", kNav, kA, 1},    {"$PQRVS,KLP,NAV,A,ON", kNav, kA, 0},
      {"$PQRVS,KLP,NAV,A,OFF", kNav, kA, 0},   {"$PQRVS,KLP,NAV,A,ON,0.5", kNav, kA, 0},
      {"$PQRVS,KLP,NAV,A,ON,2", kNav, kA, 1},
      {"$PQRVS,KLP,RNX,F,MAYBE", kRnx, kF, 0},
  };
  // The start counter is read before each line and compared after it, so every row states only its
  // own effect. Traced through RNX on F: OFF gives 0, ON,1 gives 1, ON,1 again gives 0, a bare ON
  // while on gives 0, OFF then ON gives 1, ALL,OFF gives 0, the refused ON,1000 gives 0, and ON,1
  // gives 1.
  for (const auto& c : kCases) {
    const uint32_t before = OutputStarts(OutputStartList::kKelp, c.row, c.slot);
    (void)Run(c.line, 2);
    EXPECT_EQ(OutputStarts(OutputStartList::kKelp, c.row, c.slot) - before, c.noted) << c.line;
  }
}

// Port 0 gets baud code 6, which appears as the field after A. The 7 counts the pairs that follow.
// PVT shows its 0.50, and NAV, switched on without a period, is reported as 300.00. Port M reports
// 1 in that field. An unknown port or a missing port is refused.
TEST_F(KelpOutputCommandsTest, AtoOverview) {
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{6}, 0), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,KLP,PVT,A,ON,0.5", 3), kAck);
  EXPECT_EQ(Run("$PQRVS,KLP,NAV,A,ON", 3), kAck);
  EXPECT_EQ(Run("$PQRVQ,ATO,A", 3),
            "$PQRVR,ATO,A,6,001.00,7,MES,0.00,PVT,0.50,ATR,0.00,NAV,300.00,DAT,0.00,EVT,0.00,RNX,0.00*23\r\n");
  EXPECT_EQ(Run("$PQRVQ,ATO,M", 3).substr(0, 24), "$PQRVR,ATO,M,1,001.00,7,");
  EXPECT_EQ(Run("$PQRVQ,ATO,D", 3), kNak);
  EXPECT_EQ(Run("$PQRVQ,ATO", 3), kNak);
}

// Every enable in the 8 rows and 20 slots is switched off first, so the listing shows only PVT on
// A. The baud codes set for ports 0, 1, 4, 5 and 8 appear on the PRTA, PRTB, PRTE, PRTF and PRTI
// lines. PRTC, which is left unset, shows 0.
TEST_F(KelpOutputCommandsTest, ListingPerModel) {
  for (uint32_t row = 0; row < 8; ++row) {
    for (uint32_t e = 0; e < 20; ++e) ASSERT_EQ(cfg::Set(cfg::kelp_output_message::enable, "OFF", row, e), CGNSSStatusOk);
  }
  const struct {
    uint32_t port;
    uint8_t code;
  } bauds[] = {{0, 6}, {1, 7}, {4, 5}, {5, 3}, {8, 2}};
  for (const auto& b : bauds) ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, b.code, b.port), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,KLP,PVT,A,ON,1", 3), kAck);
  const std::string off = "OFF OFF OFF OFF OFF OFF OFF ";
  const std::string model3 = Run("$PQRVQ,KLP", 3);
  // The 19 characters are "PER:001.00", two spaces, "ELM:5" and CR LF.
  EXPECT_EQ(model3.substr(0, 19), "PER:001.00  ELM:5\r\n");
  const size_t kelp = model3.find("KELP: MES PVT ATR NAV DAT EVT RNX BAUD\r\n");
  ASSERT_NE(kelp, std::string::npos) << model3;
  // The 40 skips the KELP header line: "KELP:" is 5 characters, the seven three-letter columns add
  // 4 each to make 33, " BAUD" reaches 38, and CR LF makes 40.
  const std::string lines = model3.substr(kelp + 40);
  EXPECT_EQ(lines, "PRTA: OFF ON  OFF OFF OFF OFF OFF 6\r\n"
                   "PRTB: " + off + "7\r\n"
                   "PRTC: " + off + "0\r\n"
                   "PRTE: " + off + "5\r\n"
                   "PRTF: " + off + "3\r\n"
                   "PRTI: " + off + "2\r\n"
                   "MEMM: " + off + "1\r\n"
                   "MEMS: " + off + "0\r\n"
                   "MEMU: " + off + "0\r\n");
  const std::string model1 = Run("$PQRVQ,KLP", 1);
  EXPECT_EQ(model1.substr(model1.find("KELP:") + 40),
            "PRTA: OFF ON  OFF OFF OFF OFF OFF 6\r\n"
            "PRTC: " + off + "0\r\n"
            "PRTE: " + off + "5\r\n"
            "MEMM: " + off + "1\r\n"
            "MEMU: " + off + "0\r\n"
            "MEMR: " + off + "0\r\n");
}

// The traced cases show rate_obs stored in tenths of a second: 0.5 becomes 5, 0.2 becomes 2 and 10
// becomes 100. rate_att is kept as given (30). Model 3 refuses 0.2, which model 2 takes. Both
// models refuse 1.5, and model 2 also refuses 0.05, 1801, and 1801 as the second period.
TEST_F(KelpOutputCommandsTest, RnxStoresAndABaseTellsTheBoard) {
  const KlpCase cases[] = {
      {"$PQRVS,RNX,TYP,101,0.5", 3, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs), 5); }},
      {"$PQRVS,RNX,TYP,101,0.2", 3, false, nullptr},
      {"$PQRVS,RNX,TYP,101,0.2", 2, true, [] { EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs), 2); }},
      {"$PQRVS,RNX,TYP,101,0.5", 2, true, nullptr},
      {"$PQRVS,RNX,TYP,101,1.5", 2, false, nullptr},
      {"$PQRVS,RNX,TYP,101,1.5", 3, false, nullptr},
      {"$PQRVS,RNX,TYP,101,0.05", 2, false, nullptr},
      {"$PQRVS,RNX,TYP,101,1801", 2, false, nullptr},
      {"$PQRVS,RNX,TYP,101,1800,1801", 2, false, nullptr},
      {"$PQRVS,RNX,TYP,5", 2, false, nullptr},  // not a scenario
      {"$PQRVS,RNX,TYP", 2, false, nullptr},
      {"$PQRVS,RNX,TYP,4,10,30", 2, true,
       [] {
         EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::scenario), 4);
         EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_obs), 100);
         EXPECT_EQ(cfg::Get(cfg::base_RNX_KLPMsg::rate_att), 30);
       }},
  };
  for (const KlpCase& c : cases) {
    Fresh();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
  }
  // The query gives back the scenario, the observation period converted back to seconds (10.0),
  // and the att period.
  EXPECT_EQ(Run("$PQRVQ,RNX,MSI", 2), "$PQRVR,RNX,MSI,4,10.0,30*40\r\n");

  // A rover only stores; a base with a KELP differential output also sends.
  g->Io().ClearWrites();
  // A rover with the differential entry (4, 0) on stores the sentence but writes nothing to port
  // G.
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::outputDIFMsg::enable, "ON", 4, 0), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RNX,TYP,1,0.5,0", 2), kAck);
  EXPECT_EQ(g->Io().Written(), "");
  // As a base, three lines go to the board on port Z: RNX with the period and &SCN and the
  // scenario, VIP, and ATR. ATR is OFF when the att period is 0, and ON with the period and
  // &ANM,RNM when it is 60.
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RNX,TYP,1,0.5,0", 2), kAck);
  EXPECT_EQ(g->Io().Written(), "$PQRVS,KLP,RNX,Z,ON,0.5,&SCN,1\r\n$PQRVS,VIP,Z,A\r\n$PQRVS,KLP,ATR,Z,OFF\r\n");
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVS,RNX,TYP,2,1,60", 2), kAck);
  EXPECT_EQ(g->Io().Written(), "$PQRVS,KLP,RNX,Z,ON,1,&SCN,2\r\n$PQRVS,VIP,Z,A\r\n$PQRVS,KLP,ATR,Z,ON,60,&ANM,RNM\r\n");
  g->Io().ClearWrites();
  // With rate_obs set to 0 and no periods on the line, RNX and VIP are switched off. ATR still
  // uses the 60 stored by the line before, so a TYP without periods takes them from the store.
  ASSERT_EQ(cfg::Set(cfg::base_RNX_KLPMsg::rate_obs, 0u), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RNX,TYP,2", 2), kAck);
  EXPECT_EQ(g->Io().Written(), "$PQRVS,KLP,RNX,Z,OFF\r\n$PQRVS,VIP,Z,OFF\r\n$PQRVS,KLP,ATR,Z,ON,60,&ANM,RNM\r\n");
  g->Io().ClearWrites();
  // Once the differential entry is off, even a base sends nothing to the board.
  ASSERT_EQ(cfg::Set(cfg::outputDIFMsg::enable, "OFF", 4, 0), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RNX,TYP,2,1", 2), kAck);
  EXPECT_EQ(g->Io().Written(), "");
}

}  // namespace
