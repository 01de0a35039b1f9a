/*
 * Tests that the board output setters write the expected sentences to port 'G'. Each test sets
 * configuration values through the fixture's Set helpers, then calls one output function
 * (correction outputs, single outputs, internal logging, the ATL script). It then compares what
 * Sentences() collected. Sentences() empties the collected list, so each check sees only what was
 * written since the previous check. Run() configures the whole board where a test needs the board
 * configured first.
 */
#include "gnss/BoardOutputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/MassStorage.h"
#include "tests/gnss/BoardConfigTestSupport.h"

namespace {

using boardtest::BoardFixture;
using Lines = std::vector<std::string>;

class BoardOutputsTest : public BoardFixture {};

TEST_F(BoardOutputsTest, CorrectionOutputsFollowTheBaseRates) {
  // Instances 0 to 42 get rate 0 first, so only the six sets below carry a rate into the
  // sentences.
  for (uint32_t instance = 0; instance < 43; ++instance) SetUInt(cfg::base_RTCMsg::rate, instance, 0);
  struct Message {
    uint32_t instance, index, rate;
  };
  // Set index, internal message index, rate in tenths.
  const Message messages[] = {{4, 14, 10}, {0, 5, 5}, {9, 21, 15}, {13, 58, 15}, {21, 66, 10}, {30, 82, 10}};
  for (const Message& m : messages) {
    SetUInt(cfg::base_RTCMsg::msg, m.instance, m.index);
    SetUInt(cfg::base_RTCMsg::rate, m.instance, m.rate);
  }
  struct Case {
    uint32_t kind;
    bool on;
    uint32_t gpsOnly;
    const char* msm;
    Lines sentences;
  };
  // An off case writes one ALL ... OFF sentence per output family rather than one per message;
  // kCorrectionAll with on true still writes only off sentences.
  const Case cases[] = {
      {kCorrectionRtcm2, true, 0, "OFF",
       {"$PQRVS,RT2,1,A,ON,0.5\r\n", "$PQRVS,RT2,18,A,ON,1\r\n", "$PQRVS,RT2,19,A,ON,1\r\n",
        "$PQRVS,RT2,31,A,ON,1\r\n"}},
      {kCorrectionRtcm2, true, 1, "OFF",  // GLONASS messages left out
       {"$PQRVS,RT2,1,A,ON,0.5\r\n", "$PQRVS,RT2,18,A,ON,1\r\n", "$PQRVS,RT2,19,A,ON,1\r\n"}},
      {kCorrectionRtcm3, true, 1, "ON", {"$PQRVS,RT3,1001,A,ON,1\r\n", "$PQRVS,RT3,1071,A,ON,1\r\n"}},
      {kCorrectionRtcm3, true, 0, "OFF", {"$PQRVS,RT3,1001,A,ON,1\r\n", "$PQRVS,RT3,1009,A,ON,1\r\n"}},
      {kCorrectionRtcm3, false, 0, "OFF", {"$PQRVS,RT3,ALL,A,OFF\r\n"}},
      {kCorrectionDbn, false, 0, "OFF", {"$PQRVS,RAW,RPC,A,OFF\r\n", "$PQRVS,NME,BPS,A,OFF\r\n"}},
      {kCorrectionAll, true, 0, "OFF",
       {"$PQRVS,RT2,ALL,A,OFF\r\n", "$PQRVS,RT3,ALL,A,OFF\r\n", "$PQRVS,CMR,ALL,A,OFF\r\n", "$PQRVS,CMP,ALL,A,OFF\r\n",
        "$PQRVS,VIP,Z,OFF\r\n", "$PQRVS,KLP,RNX,Z,OFF\r\n", "$PQRVS,KLP,ATR,Z,OFF\r\n"}},
  };
  // Both settings are written before each call, so each case sees its own gpsOnly and MSM state,
  // not the previous case's.
  for (const Case& c : cases) {
    SetUInt(cfg::fonction_base_rover_DGPS::diffdat_use, 0, c.gpsOnly);
    SetText(cfg::MSM_state_info::state, 0, c.msm);
    SetGnssCorrectionOutputs(c.kind, c.on);
    EXPECT_EQ(Sentences(), c.sentences) << c.kind << " on " << c.on << " gps-only " << c.gpsOnly;
  }
}

TEST_F(BoardOutputsTest, KelpAndDbnOutputsCarryTheirRates) {
  SetUInt(cfg::base_RNX_KLPMsg::scenario, 0, 2);   // scenario
  SetUInt(cfg::base_RNX_KLPMsg::rate_obs, 0, 5);   // observations every 0.5 s
  SetUInt(cfg::base_RNX_KLPMsg::rate_att, 0, 10);  // attitude every 10 s
  SetUInt(cfg::base_DBNMsg::rate_meas, 0, 20);     // measurements every 2 s
  SetUInt(cfg::base_DBNMsg::rate_pos, 0, 1);
  SetGnssCorrectionOutputs(kCorrectionKelp, true);
  SetGnssCorrectionOutputs(kCorrectionDbn, true);
  // The Kelp call writes ATR, RNX and VIP; the Dbn call writes RAW and NME. rate_obs 5 appears as
  // 0.5, rate_meas 20 as 2 and rate_att 10 as 10.
  EXPECT_EQ(Sentences(), (Lines{"$PQRVS,KLP,ATR,Z,ON,10,&ANM,RNM\r\n", "$PQRVS,KLP,RNX,Z,ON,0.5,&SCN,2\r\n",
                                "$PQRVS,VIP,Z,A\r\n", "$PQRVS,RAW,RPC,A,ON,2\r\n", "$PQRVS,NME,BPS,A,ON,1\r\n"}));
}

TEST_F(BoardOutputsTest, SingleOutputs) {
  EnableGnssNavOutput();  // not before the board is configured
  EnableGnssRawNavData(2);
  EnableGnssRawNavData(10);
  EXPECT_EQ(Sentences(), Lines{});
  // Run() returns and drops its own sentences, so the check below sees only the four enable calls
  // after it.
  Run();
  EnableGnssNavOutput();
  EnableGnssAlmanacOutput();
  EnableGnssRawNavData(3);
  EnableGnssRawNavData(9);
  EXPECT_EQ(Sentences(), (Lines{"$PQRVS,KLP,NAV,A,ON,&EPH,ALM,GIT,GFT\r\n", "$PQRVS,NME,ALM,A,ON\r\n",
                                "$PQRVS,RAW,SNV,A,ON\r\n", "$PQRVS,RAW,ION,A,ON\r\n"}));
}

TEST_F(BoardOutputsTest, InternalLoggingWithoutScript) {
  CGNSSPortStream disk('M', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(disk);
  SetUInt(cfg::atl::scenario, 0, 1);
  // "AUT" with way 1 sends the off form but still copies what is written.
  SetGnssInternalLogging("AUT", 1, 1.0);
  EXPECT_EQ(Sentences(), Lines{"$PQRVS,ATL,OFF\r\n"});
  EXPECT_EQ(board_->CopyTarget(0), &disk);
  // Logging counts as on here even though the board got the off form.
  EXPECT_TRUE(BoardConfig().m_internalLogging.load());

  SetGnssInternalLogging("ON", 2, 0.5);
  EXPECT_EQ(Sentences(), Lines{"$PQRVS,ATL,A,0.50,SCN,1\r\n"});
  EXPECT_EQ(board_->SpyTarget(), &disk);
  EXPECT_TRUE(board_->GDirectPath());

  // A nonzero period set by hand shows that switching off stores 0.
  BoardConfig().m_loggingPeriod.store(5);
  SetGnssInternalLogging("OFF", 0, 0.5);
  EXPECT_EQ(Sentences(), Lines{"$PQRVS,ATL,OFF\r\n"});
  EXPECT_FALSE(BoardConfig().m_internalLogging.load());
  EXPECT_EQ(board_->SpyTarget(), nullptr);
  EXPECT_EQ(board_->CopyTarget(0), nullptr);
  EXPECT_FALSE(board_->GDirectPath());
  EXPECT_EQ(BoardConfig().m_loggingPeriod.load(), 0U);
  board_->SetCopyTarget(0, nullptr);
}

// The script's "$" lines go to the board one sentence each; a line too long
// for a board command is skipped and logged, never cut or joined.
TEST_F(BoardOutputsTest, AtlScriptLinesGoOneSentenceEach) {
  CGNSSMassStorage internal(kVolumeInternal, "/Storage Disk/GNSS Raw Data", kMountStorageDisk, "vfat");
  const std::string longLine = "$PQRVS,XYZ," + std::string(300, 'A');
  root_.Put("/Storage Disk/GNSS Raw Data/atl.ini", "# comment\r\n$PQRVS,ATL,A,1.00,SCN,0\r\n" + longLine +
                                                       "\n$PQRVS,KLP,MES,Z,ON,1\r\n$PQRVS,FOO\n$PQRVS,BAR,ON,1,2");
  // The file exists but is not found until the volume is mounted.
  EXPECT_FALSE(HasAtlScript());  // the volume is not mounted
  ASSERT_EQ(internal.Mount(), CGNSSStatusOk);
  EXPECT_TRUE(HasAtlScript());

  RunAtlScript("ON");
  EXPECT_EQ(Sentences(), (Lines{"$PQRVS,ATL,A,1.00,SCN,0\r\n", "$PQRVS,KLP,MES,Z,ON,1\r\n", "$PQRVS,FOO\r\n",
                                "$PQRVS,BAR,ON,1,2\r\n"}));
  EXPECT_TRUE(Logged("atl.ini line 3 skipped"));

  RunAtlScript("OFF");  // lines without ",ON" stay out
  EXPECT_EQ(Sentences(), (Lines{"$PQRVS,KLP,MES,Z,OFF\r\n", "$PQRVS,BAR,OFF\r\n"}));

  // While the configuration runs the MES output, the script leaves it alone.
  SetText(cfg::kelp_output_message::enable, 1, "ON", 0);
  SetDouble(cfg::kelp_output_message::outputRate, 1, 1.0, 0);
  Run();
  // The MES output belongs to the configuration now, so the script's KLP,MES line is left out.
  RunAtlScript("ON");
  EXPECT_EQ(Sentences(), (Lines{"$PQRVS,ATL,A,1.00,SCN,0\r\n", "$PQRVS,FOO\r\n", "$PQRVS,BAR,ON,1,2\r\n"}));

  // With the script there, internal logging runs it instead of the ATL sentence.
  SetGnssInternalLogging("OFF", 0, 1.0);
  // Only BAR's off form is sent: MES is still held by the configuration, so the script skips it as
  // in the ON run above.
  EXPECT_EQ(Sentences(), Lines{"$PQRVS,BAR,OFF\r\n"});
}

}  // namespace
