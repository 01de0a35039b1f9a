// RAW and RWO: one table of sentences with their answers and the store
// after them, per model; the listing per model and the one-port overview.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardOutputs.h"
#include "tests/commands/OutputCommandsFixture.h"

namespace {

using outputcommandstest::kAck;
using outputcommandstest::kNak;

// Rows of group 4.
constexpr uint32_t kMpc = 0, kDpc = 1, kSnv = 3, kSbd = 10;
// Slots.
constexpr uint32_t kA = 0, kR = 10, kI3 = 13;

// Registers the handlers of RegisterRawOutputCommands for each test; On and Rate read the
// raw-output store by row of group 4 and slot, so the tests check what a sentence stored and not
// only its answer.
class RawOutputCommandsTest : public outputcommandstest::OutputCommandsFixture {
 protected:
  void SetUp() override { SetUpWith(RegisterRawOutputCommands); }
  static std::string On(uint32_t row, uint32_t slot) { return cfg::Get(cfg::raw_output_message::enable, row, slot); }
  static double Rate(uint32_t row, uint32_t slot) { return cfg::Get(cfg::raw_output_message::outputRate, row, slot); }
};

// One row of RawSetForms: the sentence, the model Run answers as, whether ACK is expected, and an
// optional store check; a null check compares only the answer.
struct RawCase {
  const char* line;
  uint32_t model;
  bool accepted;
  std::function<void()> check;
};

TEST_F(RawOutputCommandsTest, RawSetForms) {
  // Rate limits differ per row: MPC takes 0.2 but not 0.15 or 1000, SNV refuses 0.5 but writes 30,
  // or 0 without a rate, into all 20 slots, and SBD refuses any rate yet gets 1.0 from ON alone. B
  // and I3 exist only on model 2, and D, S, AB, I0, I10 and I1x are refused.
  const RawCase cases[] = {
      {"$PQRVS,RAW,MPC,A,ON,1", 2, true, [] { EXPECT_EQ(On(kMpc, kA), "ON"); EXPECT_EQ(Rate(kMpc, kA), 1.0); }},
      {"$PQRVS,RAW,MPC,A,ON,0.2", 1, true, [] { EXPECT_EQ(Rate(kMpc, kA), 0.2); }},
      {"$PQRVS,RAW,MPC,A,ON", 3, false, [] { EXPECT_EQ(On(kMpc, kA), "OFF"); }},  // no RAW on model 3
      {"$PQRVS,RAW,MPC,A,ON,0.15", 2, false, [] { EXPECT_EQ(On(kMpc, kA), "OFF"); }},
      {"$PQRVS,RAW,MPC,A,ON,1000", 2, false, nullptr},
      {"$PQRVS,RAW,MPC,A,MAYBE", 2, false, nullptr},
      {"$PQRVS,RAW,XYZ,A,ON", 2, false, nullptr},
      {"$PQRVS,RAW,SNV,A,ON,0.5", 2, false, [] { EXPECT_EQ(On(kSnv, kA), "OFF"); }},
      {"$PQRVS,RAW,SNV,A,ON,30", 2, true,
       [] { for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(Rate(kSnv, e), 30.0) << e; }},
      {"$PQRVS,RAW,SNV,A,ON", 2, true,
       [] { for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(Rate(kSnv, e), 0.0) << e; }},
      {"$PQRVS,RAW,SBD,A,ON,1", 2, false, [] { EXPECT_EQ(On(kSbd, kA), "OFF"); }},
      {"$PQRVS,RAW,SBD,A,ON", 2, true, [] { EXPECT_EQ(On(kSbd, kA), "ON"); EXPECT_EQ(Rate(kSbd, kA), 1.0); }},
      {"$PQRVS,RAW,DPC,B,ON", 1, false, nullptr},  // B only on model 2
      {"$PQRVS,RAW,DPC,B,ON", 2, true, [] { EXPECT_EQ(On(kDpc, 1), "ON"); }},
      {"$PQRVS,RAW,DPC,D,ON", 2, false, nullptr},
      {"$PQRVS,RAW,DPC,S,ON", 2, false, nullptr},
      {"$PQRVS,RAW,DPC,R,ON", 1, true, [] { EXPECT_EQ(On(kDpc, kR), "ON"); }},
      {"$PQRVS,RAW,MPC,I3,ON,2", 2, true, [] { EXPECT_EQ(Rate(kMpc, kI3), 2.0); }},
      {"$PQRVS,RAW,MPC,I3,ON,2", 1, false, nullptr},
      {"$PQRVS,RAW,MPC,AB,ON", 2, false, nullptr},
      {"$PQRVS,RAW,MPC,I0,ON", 2, false, nullptr},
      {"$PQRVS,RAW,MPC,I10,ON", 2, false, nullptr},
      {"$PQRVS,RAW,MPC,I1x,ON", 2, false, nullptr},
      {"$PQRVS,RAW,MPC,A", 2, false, nullptr},
      {"$PQRVQ,RAW,MPC,A,ON", 2, false, nullptr},
      {"$PQRVS,RAW,PER,0.5", 2, true,
       [] {
         // PER stores the common period in raw_per and writes 0.5 into the MPC and DPC periods in
         // slots 0 and 19, while SNV keeps 1.0.
         EXPECT_EQ(cfg::Get(cfg::per_output_message::raw_per), 0.5);
         EXPECT_EQ(Rate(kMpc, kA), 0.5);
         EXPECT_EQ(Rate(kDpc, 19), 0.5);
         EXPECT_EQ(Rate(kMpc, kR), 1.0);  // R keeps its own
         EXPECT_EQ(Rate(kSnv, kA), 1.0);
       }},
      {"$PQRVS,RAW,PER,0.15", 2, false, nullptr},
  };
  // Fresh restores the store before each row, so a refused line's OFF check shows it changed
  // nothing rather than reflecting an earlier row.
  for (const RawCase& c : cases) {
    Fresh();
    EXPECT_EQ(Run(c.line, c.model), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (c.check) c.check();
  }
}

TEST_F(RawOutputCommandsTest, SwitchFormsTakeTheCommonPeriodExceptOnR) {
  EXPECT_EQ(Run("$PQRVS,RAW,PER,2"), kAck);
  // Writes the store directly so slot R holds a period different from the common one before it is
  // switched on.
  ASSERT_EQ(cfg::Set(cfg::raw_output_message::outputRate, 5.0, kMpc, kR, false), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RAW,MPC,A,ON"), kAck);
  EXPECT_EQ(Run("$PQRVS,RAW,MPC,R,ON"), kAck);
  EXPECT_EQ(Rate(kMpc, kA), 2.0);
  EXPECT_EQ(Rate(kMpc, kR), 5.0);
  EXPECT_EQ(Run("$PQRVS,RAW,ALL,A,OFF"), kAck);
  for (uint32_t row = 0; row < 11; ++row) EXPECT_EQ(On(row, kA), "OFF") << row;
  EXPECT_EQ(On(kMpc, kR), "ON");
  EXPECT_EQ(Run("$PQRVS,RAW,ALL,X,OFF"), kNak);
}

TEST_F(RawOutputCommandsTest, NavigationRowOnAgainOnChangeAsksTheBoard) {
  // Clearing the recorded writes lets Written show only what these commands send to the board.
  g->Io().ClearWrites();
  EXPECT_EQ(Run("$PQRVS,RAW,SAL,M,ON"), kAck);  // first time: stored only
  EXPECT_EQ(g->Io().Written(), "");
  // ON again while already on with a period of 0 forwards a RAW request to the board, written for
  // slot A although the command named M.
  EXPECT_EQ(Run("$PQRVS,RAW,SAL,M,ON"), kAck);
  EXPECT_EQ(g->Io().Written(), "$PQRVS,RAW,SAL,A,ON\r\n");
  g->Io().ClearWrites();
  // With a period of 60 the following ON again is only a store update, so nothing is written.
  EXPECT_EQ(Run("$PQRVS,RAW,SAL,M,ON,60"), kAck);
  EXPECT_EQ(Run("$PQRVS,RAW,SAL,M,ON"), kAck);  // its period was 60, not on change
  EXPECT_EQ(g->Io().Written(), "");
}

// Each start of a port's output (off to on, in both forms) is noted for the
// board configuration; ON again while on, OFF, ALL OFF and a refused line
// note none.
TEST_F(RawOutputCommandsTest, EachStartOfAPortOutputIsNoted) {
  constexpr uint32_t kF = 5;
  const struct {
    const char* line;
    uint32_t row;
    uint32_t slot;
    uint32_t noted;
  } kCases[] = {
      {"$PQRVS,RAW,SNV,F,OFF", kSnv, kF, 0},    {"$PQRVS,RAW,SNV,F,ON", kSnv, kF, 1},
      {"$PQRVS,RAW,SNV,F,ON", kSnv, kF, 0},     {"$PQRVS,RAW,SNV,F,ON,30", kSnv, kF, 0},
      {"$PQRVS,RAW,SNV,F,OFF", kSnv, kF, 0},    {"$PQRVS,RAW,SNV,F,ON,30", kSnv, kF, 1},
      {"$PQRVS,RAW,ALL,F,OFF", kSnv, kF, 0},    {"$PQRVS,RAW,SNV,F,ON", kSnv, kF, 1},
      {"$PQRVS,RAW,SNV,F,OFF", kSnv, kF, 0},    {"$PQRVS,RAW,SNV,F,MAYBE", kSnv, kF, 0},
      {"$PQRVS,RAW,SNV,F,ON,0.5", kSnv, kF, 0}, {"$PQRVS,RAW,SNV,F,OFF,30", kSnv, kF, 0},
      {"$PQRVS,RAW,MPC,A,ON,1", kMpc, kA, 1},
  };
  // The cases share one store and run in order, so each count depends on the rows before: a second
  // ON finds the output on and notes nothing, while ON,30 after OFF, or ON after ALL OFF, is a new
  // start and notes one.
  for (const auto& c : kCases) {
    const uint32_t before = OutputStarts(OutputStartList::kRaw, c.row, c.slot);
    (void)Run(c.line, 2);
    EXPECT_EQ(OutputStarts(OutputStartList::kRaw, c.row, c.slot) - before, c.noted) << c.line;
  }
}

TEST_F(RawOutputCommandsTest, RwoOverview) {
  EXPECT_EQ(Run("$PQRVS,RAW,MPC,A,ON,1"), kAck);
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{6}, 0), CGNSSStatusOk);
  // The reply gives port, baud code 6, common period, the row count 11, then each row's name,
  // period and B; only MPC, switched on at 1, shows a nonzero period.
  EXPECT_EQ(Run("$PQRVQ,RWO,A"),
            "$PQRVR,RWO,A,6,001.00,11,MPC,1.00,B,DPC,0.00,B,PBN,0.00,B,SNV,0.00,B,SNG,0.00,B,SNW,0.00,B,SAL,0.00,B,"
            "SAG,0.00,B,SAW,0.00,B,ION,0.00,B,SBD,0.00,B*75\r\n");
  // Switched on without a rate, SAG reports 3600.00 and SBD 1.00 in the overview.
  EXPECT_EQ(Run("$PQRVS,RAW,SAG,A,ON"), kAck);
  EXPECT_EQ(Run("$PQRVS,RAW,SBD,A,ON"), kAck);
  const std::string sag = Run("$PQRVQ,RWO,A");
  EXPECT_NE(sag.find(",SAG,3600.00,B,"), std::string::npos) << sag;
  EXPECT_NE(sag.find(",SBD,1.00,B*"), std::string::npos) << sag;
  EXPECT_EQ(Run("$PQRVQ,RWO,A", 3), kNak);
  EXPECT_EQ(Run("$PQRVQ,RWO,D"), kNak);
  EXPECT_EQ(Run("$PQRVQ,RWO"), kNak);
  EXPECT_EQ(Run("$PQRVQ,RWO,A,B"), kNak);
}

TEST_F(RawOutputCommandsTest, ListingPerModel) {
  // Baud codes 6, 7, 3 and 2 on port indices 0, 1, 5 and 8 appear in the last column of ports A,
  // B, F and I.
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{6}, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{7}, 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{3}, 5), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, uint8_t{2}, 8), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::data_streaming::enable, "ON", 1), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,RAW,MPC,A,ON,1"), kAck);
  EXPECT_EQ(Run("$PQRVS,RAW,SBD,U,ON"), kAck);
  // Eleven OFF cells padded to four characters; an output that is on shows as ON followed by two
  // spaces.
  const std::string off = "OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF ";
  const std::string head =
      "PER:001.00     ELM:5\r\n"
      "RAW:  MPC DPC PBN SNV SNG SNW SAL SAG SAW ION SBD BAUD\r\n";
  const std::string lineA = "PRTA: ON  OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF 6\r\n";
  const std::string c = "PRTC: " + off + "0\r\n";
  const std::string m = "MEMM: " + off + "1\r\n";
  const std::string u = "MEMU: OFF OFF OFF OFF OFF OFF OFF OFF OFF OFF ON  0\r\n";
  const std::string r = "MEMR: " + off + "0\r\n";
  EXPECT_EQ(Run("$PQRVQ,RAW", 1), head + lineA + c + m + u + r);
  std::string model2 = head + lineA + "PRTB: " + off + "7\r\n" + c + "PRTF: " + off + "3\r\n" + "PRTI: " + off + "2\r\n" +
                       m + u + r;
  // I1 to I9 take three spaces after the colon to line up with the four-letter names; only I2
  // shows 1 in the last column.
  for (char n = '1'; n <= '9'; ++n) model2 += std::string("I") + n + ":   " + off + (n == '2' ? "1" : "0") + "\r\n";
  EXPECT_EQ(Run("$PQRVQ,RAW", 2), model2);
  EXPECT_EQ(Run("$PQRVQ,RAW", 3), kNak);
  EXPECT_EQ(Run("$PQRVQ,RAW,A", 2), kNak);
}

}  // namespace
