// The engine settings ELM, PEM, DYN, PPS, PHE, POP and LCS over models 1 to
// 3, and the PMU reply of the power unit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GnssCommandsTestSupport.h"
#include "app/PowerSettings.h"
#include "config/ConfigKeys.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;
using gnsscmdtest::GnssCommandsTest;
using gnsscmdtest::Reply;
using gnsscmdtest::Row;

// The rows build on one another: each check expects the value the last accepted row stored, so a
// refused row such as ELM,91 after ELM,15 proves that a NAK leaves the stored mask alone, and
// reordering the rows changes what they expect.
TEST_F(GnssCommandsTest, MasksAndDynamics) {
  // Each helper returns a check bound to one value; ELM,91 is refused and ELM,90 accepted, so 90
  // is the highest mask, while 300, -1 and a second field also leave 90 stored.
  auto elm = [](uint32_t v) { return [v] { EXPECT_EQ(cfg::Get(cfg::elevation_mask::elevation_value), v); }; };
  auto pem = [](uint32_t v) { return [v] { EXPECT_EQ(cfg::Get(cfg::satellite_elevation_mask::elevation_satellite), v); }; };
  // DYN,0 and DYN,9 are refused while 1 and 8 pass, so the accepted dynamics codes run from 1 to
  // 8.
  auto dyn = [](uint32_t v) { return [v] { EXPECT_EQ(cfg::Get(cfg::fonction_DYN::dynamics_rcv), v); }; };
  const Row rows[] = {
      {"$PQRVS,ELM,15", 3, kAck, "", elm(15)},
      {"$PQRVQ,ELM", 1, Reply("$PQRVR,ELM,15"), ""},
      {"$PQRVS,ELM,91", 2, kNak, "", elm(15)},
      {"$PQRVS,ELM,90", 2, kAck, "", elm(90)},
      {"$PQRVS,ELM,300", 3, kNak, "", elm(90)},
      {"$PQRVS,ELM,-1", 3, kNak, "", elm(90)},
      {"$PQRVS,ELM,5,6", 3, kNak, "", elm(90)},
      {"$PQRVQ,ELM,5", 3, kNak, "", nullptr},
      {"$PQRVS,PEM,10", 3, kAck, "", pem(10)},
      {"$PQRVQ,PEM", 2, Reply("$PQRVR,PEM,10"), ""},
      {"$PQRVS,PEM,-5", 1, kNak, "", pem(10)},
      {"$PQRVS,PEM,91", 1, kNak, "", pem(10)},
      {"$PQRVS,DYN,8", 3, kAck, "", dyn(8)},
      {"$PQRVQ,DYN", 3, Reply("$PQRVR,DYN,8"), ""},
      {"$PQRVS,DYN,0", 3, kNak, "", dyn(8)},
      {"$PQRVS,DYN,9", 1, kNak, "", dyn(8)},
      {"$PQRVS,DYN,1", 2, kAck, "", dyn(1)},
  };
  RunRows(rows);
}

// PPS fields may be given in part: PPS,0.5 keeps offset 1.5 and edge F, and an empty first field
// keeps the rate 0.5 while offset and edge change.
TEST_F(GnssCommandsTest, PpsAndEventEdge) {
  // The values are captured by copy, since the checks run after the helper has returned.
  auto pps = [](double rate, double offset, char edge) {
    return [=] {
      EXPECT_EQ(cfg::Get(cfg::PPS_settings::rate), rate);
      EXPECT_EQ(cfg::Get(cfg::PPS_settings::offset), offset);
      EXPECT_EQ(cfg::Get(cfg::PPS_settings::edge), edge);
    };
  };
  // The query prints the rate with one decimal and the offset with four (2 and 1.5 give
  // "2.0,1.5000"); rates 0.3, 0.5, 2 and 60 pass, 0.25, 2.5, 61 and -1 do not; model 3 refuses PPS
  // entirely and PHE passes only on model 2.
  const Row rows[] = {
      {"$PQRVS,PPS,2,1.5,F", 2, kAck, "", pps(2, 1.5, 'F')},
      {"$PQRVQ,PPS", 2, Reply("$PQRVR,PPS,2.0,1.5000,F"), ""},
      {"$PQRVS,PPS,0.5", 1, kAck, "", pps(0.5, 1.5, 'F')},
      {"$PQRVS,PPS,,-999.9999,R", 1, kAck, "", pps(0.5, -999.9999, 'R')},
      {"$PQRVQ,PPS", 1, Reply("$PQRVR,PPS,0.5,-999.9999,R"), ""},
      {"$PQRVS,PPS,0.3", 2, kAck, "", pps(0.3, -999.9999, 'R')},
      {"$PQRVS,PPS,60", 2, kAck, "", pps(60, -999.9999, 'R')},
      {"$PQRVS,PPS,0.25", 2, kNak, "", pps(60, -999.9999, 'R')},
      {"$PQRVS,PPS,2.5", 2, kNak, "", nullptr},
      {"$PQRVS,PPS,61", 2, kNak, "", nullptr},
      {"$PQRVS,PPS,-1", 2, kNak, "", nullptr},
      // A refused offset or edge leaves the period (and the offset) as they were.
      {"$PQRVS,PPS,1,1000", 2, kNak, "", pps(60, -999.9999, 'R')},
      {"$PQRVS,PPS,1,0,X", 2, kNak, "", pps(60, -999.9999, 'R')},
      {"$PQRVS,PPS,1,0,R,4", 2, kNak, "", nullptr},
      {"$PQRVS,PPS,1", 3, kNak, "", pps(60, -999.9999, 'R')},
      {"$PQRVQ,PPS", 3, kNak, "", nullptr},
      {"$PQRVS,PHE,F", 2, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::event_marker::edge), 'F'); }},
      {"$PQRVQ,PHE", 2, Reply("$PQRVR,PHE,F"), ""},
      {"$PQRVS,PHE,X", 2, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::event_marker::edge), 'F'); }},
      {"$PQRVS,PHE,R", 1, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::event_marker::edge), 'F'); }},
      {"$PQRVS,PHE,R", 3, kNak, "", nullptr},
      {"$PQRVQ,PHE", 1, kNak, "", nullptr},
  };
  RunRows(rows);
}

// Five rates set to one value, among them the last NMEA entry (32, 22) of the 33 by 23 grid and
// KELP instance 0, so the POP rows can tell which rates a change of update rate resets to 1.0.
void SetSomeRates(double rate) {
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, rate, 3, 5, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, rate, 32, 22, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, rate, 7, 19, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::raw_output_message::outputRate, rate, 1, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, rate, 0, 0, false), CGNSSStatusOk);
}

// POP from 10 to 20 resets every NMEA rate, KELP instances 1, 2 and 7 and raw instances 0 and 1
// (elements 0 to 19) to 1.0; writing 20 again keeps the 5.0 set beforehand, model 3 refuses 15,
// and a PQRVR line gets no answer and stores nothing.
TEST_F(GnssCommandsTest, PositionUpdateRateResetsOutputRatesOnChange) {
  auto allNmea = [](double rate) {
    for (uint32_t i = 0; i < 33; ++i) {
      // ASSERT stops the loops at the first wrong entry and names its message and element.
      for (uint32_t e = 0; e < 23; ++e) ASSERT_EQ(cfg::Get(cfg::outputNMEAMsg::outputRate, i, e), rate) << i << "," << e;
    }
  };
  const Row rows[] = {
      {"$PQRVS,POP,10", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::pop_info::pop), 10); }},
      {"$PQRVS,POP,20", 1, kAck, "",
       [&] {
         EXPECT_EQ(cfg::Get(cfg::pop_info::pop), 20);
         allNmea(1.0);
         for (uint32_t i : {1u, 2u, 7u}) {
           for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(cfg::Get(cfg::kelp_output_message::outputRate, i, e), 1.0);
         }
         for (uint32_t i : {0u, 1u}) {
           for (uint32_t e = 0; e < 20; ++e) EXPECT_EQ(cfg::Get(cfg::raw_output_message::outputRate, i, e), 1.0);
         }
         // KELP instance 0 is not a rate the update period touches.
         EXPECT_EQ(cfg::Get(cfg::kelp_output_message::outputRate, 0, 0), 5.0);
       },
       [] { SetSomeRates(5.0); }},
      {"$PQRVQ,POP", 2, Reply("$PQRVR,POP,20"), ""},
      // The same value again changes nothing.
      {"$PQRVS,POP,20", 2, kAck, "",
       [] {
         EXPECT_EQ(cfg::Get(cfg::outputNMEAMsg::outputRate, 3, 5), 5.0);
         EXPECT_EQ(cfg::Get(cfg::raw_output_message::outputRate, 1, 0), 5.0);
       },
       [] { SetSomeRates(5.0); }},
      {"$PQRVS,POP,15", 3, kNak, "",
       [] {
         EXPECT_EQ(cfg::Get(cfg::pop_info::pop), 20);
         EXPECT_EQ(cfg::Get(cfg::outputNMEAMsg::outputRate, 3, 5), 5.0);
       }},
      {"$PQRVR,POP,10", 3, "", "", [] { EXPECT_EQ(cfg::Get(cfg::pop_info::pop), 20); }},
  };
  RunRows(rows);
}

TEST_F(GnssCommandsTest, LocalCoordinateSystem) {
  const Row rows[] = {
      {"$PQRVS,LCS,OFF", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_system::state), "OFF"); }},
      {"$PQRVQ,LCS", 3, Reply("$PQRVR,LCS,OFF"), ""},
      {"$PQRVS,LCS,HOR,MNS", 1, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_sign_of_residual::sign_hor), "MNS"); }},
      {"$PQRVS,LCS,VER,MNS", 2, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_sign_of_residual::sign_ver), "MNS"); }},
      {"$PQRVS,LCS,HOR,PLS", 3, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_sign_of_residual::sign_hor), "PLS"); }},
      {"$PQRVS,LCS,VER,XYZ", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_sign_of_residual::sign_ver), "MNS"); }},
      {"$PQRVS,LCS,XYZ,PLS", 3, kNak, "", nullptr},
      {"$PQRVS,LCS,MAYBE", 3, kNak, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_system::state), "OFF"); }},
      {"$PQRVS,LCS,ON,PLS,1", 3, kNak, "", nullptr},
      {"$PQRVS,LCS,ON", 2, kAck, "", [] { EXPECT_EQ(cfg::Get(cfg::LCS_system::state), "ON"); }},
      {"$PQRVQ,LCS", 1, Reply("$PQRVR,LCS,ON"), ""},
  };
  RunRows(rows);
}

// The count read first is the reference: LCS,OFF reports no change of the residual signs, while
// LCS,ON reports one although neither sign was written.
TEST_F(GnssCommandsTest, LcsOnMarksTheResidualSignsChanged) {
  CGNSSChangeCount seen = cfg::GetChangeCount(cfg::LCS_sign_of_residual::kGroup);
  EXPECT_EQ(Run("$PQRVS,LCS,OFF"), kAck);
  EXPECT_EQ(cfg::GetIfChanged(cfg::LCS_sign_of_residual::kGroup, &seen), 0);
  EXPECT_EQ(Run("$PQRVS,LCS,ON"), kAck);
  EXPECT_NE(cfg::GetIfChanged(cfg::LCS_sign_of_residual::kGroup, &seen), 0);
}

// The PMU reply is taken without answer on both ports but stores its MIN and MAX voltages only on
// the power unit's port T; on port A it changes nothing, and PMU set and query are refused there.
TEST_F(GnssCommandsTest, PowerUnitReplyCountsOnlyOnItsPort) {
  const float lowBefore = gl_PowerSettings->GetLowPowerOnVoltage();
  const float highBefore = gl_PowerSettings->GetHighPowerOnVoltage();
  const std::string reply = "$PQRVR,PMU,PAR,EXT,11.5,BAT,7.2,SYS,12.0,MIN,9.5,MAX,30.25,ASW,1";
  // Port A: taken without effect.
  EXPECT_EQ(Run(reply), "");
  EXPECT_EQ(gl_PowerSettings->GetLowPowerOnVoltage(), lowBefore);
  EXPECT_EQ(gl_PowerSettings->GetHighPowerOnVoltage(), highBefore);
  EXPECT_EQ(Run("$PQRVS,PMU,PAR,EXT,1"), kNak);
  EXPECT_EQ(Run("$PQRVQ,PMU"), kNak);

  // A port stream of its own, opened on the fake transport, so the reply arrives through port T as
  // a full line with its line end.
  auto powerUnit = std::make_unique<CGNSSPortStream>('T', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(*powerUnit);
  powerUnit->ProcessCommand((reply + "\r\n").c_str(), 1);
  EXPECT_EQ(FakeTransport::Take('T'), "");
  // MIN 9.5 became the low power-on voltage and MAX 30.25 the high one; the EXT, BAT, SYS and ASW
  // fields of the reply are not checked.
  EXPECT_EQ(gl_PowerSettings->GetLowPowerOnVoltage(), 9.5f);
  EXPECT_EQ(gl_PowerSettings->GetHighPowerOnVoltage(), 30.25f);
  // A reply that does not parse leaves the values but marks them not valid.
  powerUnit->ProcessCommand("$PQRVR,PMU,PAR,EXT,x\r\n", 1);
  EXPECT_EQ(gl_PowerSettings->GetLowPowerOnVoltage(), 9.5f);
}

}  // namespace
