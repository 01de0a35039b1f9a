// The simulator's real-data output received on port G: framed and decoded by
// the port, measurements into the observation buffer and navigation records
// into the satellite tables, as the receiver stores them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "IO/src/DecodeServices.h"
#include "gnss/Measurement.h"
#include "gnss/NavRecords.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "sim/replay/BoardReplay.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/gnss/GnssTestSupport.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// The receiver's part of decoding, reduced to its two stores.
class StoreServices : public CGNSSDecodeServices {
 public:
  bool DecodeMsg4095(const uint8_t*, uint32_t, CGNSSMsg4095Summary&) override { return false; }
  uint32_t OnEpochMessage(uint32_t) override { return 0; }
  void CurrentEpochTime(uint32_t words[2]) override { words[0] = words[1] = 0; }
  bool AttitudeStored(uint32_t /*words*/[2]) override { return false; }
  uint8_t CurrentEpochSlot() override { return 0; }
  bool SystemTimeStamping() override { return false; }
  bool DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) override {
    extra = 0;
    return measurement.DecodeMPC(message, length, tag) == CGNSSStatusOk;
  }
  CGNSSStatus PutEpoch(uint32_t) override { return buffer.AddMeasurement(measurement, tag); }
  uint8_t EpochReadyFlags() override { return 0; }
  void ClearEpochReadyFlags() override {}
  bool StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length, uint32_t& identifier) override {
    identifier = code;
    ++stored;
    switch (code) {
      case 46: return Store<CGNSSRecordSNV>(message, length, &CGNSSSatTables::PutSNV);
      case 47: return Store<CGNSSRecordSNG>(message, length, &CGNSSSatTables::PutSNG);
      case 48: return Store<CGNSSRecordSNW>(message, length, &CGNSSSatTables::PutSNW);
      case 49: return Store<CGNSSRecordSAL>(message, length, &CGNSSSatTables::PutSAL);
      case 50: return Store<CGNSSRecordSAG>(message, length, &CGNSSSatTables::PutSAG);
      case 51: return Store<CGNSSRecordSAW>(message, length, &CGNSSSatTables::PutSAW);
      case 52: return Store<CGNSSRecordION>(message, length, &CGNSSSatTables::PutION);
      default: return false;
    }
  }
  void SetTableMax(bool, int32_t, bool) override {}
  void AddListRecord(bool, const char*) override {}
  void SetSensorValue(CGNSSSensorValue, double) override {}

  CGNSSMeasurement measurement;
  uint8_t tag = 0;
  CGNSSObservationBuffer buffer{0};
  CGNSSSatTables tables;
  int stored = 0;

 private:
  template <class Record>
  bool Store(const uint8_t* message, uint32_t length, CGNSSStatus (CGNSSSatTables::*put)(const Record&)) {
    Record r;
    return r.Parse(message, length) == CGNSSStatusOk && (tables.*put)(r) == CGNSSStatusOk;
  }
};

class ReplayPortTest : public porttest::PortFixture {
 protected:
  void TearDown() override {
    SetDecodeServices(nullptr);
    PortFixture::TearDown();
  }
};

// Three epochs of the file played in week 2400 (GPS - UTC 18 s there), every
// output commanded directly as the board configuration would.
TEST_F(ReplayPortTest, TablesAndQueuesFillWithTheFile) {
  constexpr uint16_t kReplayWeek = 2400;
  ScenarioOptions options;
  options.anchorWeeks = kReplayWeek - test::RealScenario().FileEpoch(0).fileTime.m_week;
  Scenario scenario(options);
  ASSERT_TRUE(scenario.LoadText(test::ObservationText(), test::NavigationText()).ok);
  BoardReplay replay(scenario);
  for (const char* c : {"MPC,A,ON,1.0", "SNV,A,ON", "SNG,A,ON", "SNW,A,ON", "SAL,A,ON", "SAG,A,ON", "SAW,A,ON",
                        "ION,A,ON"}) {
    ASSERT_EQ(replay.Command(std::string("$PQRVS,RAW,") + c), ReplayCommandResult::kApplied);
  }
  StoreServices services;
  SetDecodeServices(&services);
  porttest::FakePort g('G');
  gnsstest::SetNow(kReplayWeek, 0.0, 15.0);  // the service's default until ION comes

  const CGNSSTime first = scenario.FileEpoch(0).fileTime;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("epoch " + std::to_string(i));
    const GpsTime t = GpsTime{kReplayWeek, first.m_seconds}.Plus(static_cast<double>(i));
    gnsstest::SetNow(kReplayWeek, t.seconds + 0.2, gl_TimeReference->GetLeapSeconds());
    std::string out;
    replay.Produce(ToServiceTime(t), out);
    ASSERT_FALSE(out.empty());
    for (std::size_t at = 0; at < out.size(); at += 1000) g.Receive(out.substr(at, 1000));

    // The queues hold the epoch's satellites with the file's pseudoranges.
    const EpochRecord& file = scenario.FileEpoch(i);
    CGNSSMeasurementEpoch gps;
    CGNSSMeasurementEpoch glonass;
    ASSERT_EQ(services.buffer.PopGps(gps), CGNSSStatusOk);
    ASSERT_EQ(services.buffer.PopGlonass(glonass), CGNSSStatusOk);
    EXPECT_EQ(gps.m_count + glonass.m_count, file.satelliteCount);
    for (int k = 0; k < file.satelliteCount; ++k) {
      const EpochSatellite& sat = file.satellites[static_cast<std::size_t>(k)];
      const bool isGlonass = sat.sat.system == GnssSystem::Glonass;
      const CGNSSMeasurement* m = (isGlonass ? glonass : gps).Find(static_cast<uint8_t>(sat.sat.number - 1 + (isGlonass ? 64 : 0)));
      ASSERT_NE(m, nullptr) << "satellite " << k;
      EXPECT_NEAR(m->m_signal[CGNSSSignalCA].range * SPEED_OF_LIGHT, sat.band[0].pseudorange, 1.0);
      EXPECT_NEAR(m->m_signal[CGNSSSignalL2P].range * SPEED_OF_LIGHT, sat.band[1].pseudorange, 1.0);
    }
    EXPECT_DOUBLE_EQ(gps.m_time.m_seconds, t.seconds);
    // From the second epoch on, ION has set the leap seconds that put the
    // GLONASS time tags on the GPS time line.
    if (i > 0) {
      EXPECT_DOUBLE_EQ(glonass.m_time.m_seconds, t.seconds);
    }
  }
  EXPECT_EQ(gl_TimeReference->GetLeapSeconds(), 18.0);

  // Every navigation record was stored once, at the first epoch.
  EXPECT_EQ(services.stored, 14 + 15 + 6 + 6 + 1 + 1 + 1);
  CGNSSRecordSNV snv;
  CGNSSRecordSAL sal;
  int ephemerides = 0;
  int almanacs = 0;
  for (uint8_t index = 0; index < 32; ++index) {
    ephemerides += services.tables.GetSNV(index, snv, 0) == CGNSSStatusOk ? 1 : 0;
    almanacs += services.tables.GetGpsRecord(index, sal, 0) == CGNSSStatusOk ? 1 : 0;
  }
  EXPECT_EQ(ephemerides, 14);  // within the age limit of now; G25 is unhealthy
  EXPECT_EQ(almanacs, 15);
  CGNSSRecordSNG sng;
  CGNSSRecordSAG sag;
  for (uint8_t slot : {8, 13, 14, 15, 17, 23}) {
    EXPECT_EQ(services.tables.GetSNG(static_cast<uint8_t>(63 + slot), sng, 0), CGNSSStatusOk) << "R" << int{slot};
    EXPECT_EQ(services.tables.GetSAG(static_cast<uint8_t>(63 + slot), sag, 0), CGNSSStatusOk) << "R" << int{slot};
  }
  CGNSSRecordSNW snw;
  CGNSSRecordSAW saw;
  EXPECT_EQ(services.tables.GetSNW(129 - 88, snw, 0), CGNSSStatusOk);
  EXPECT_EQ(services.tables.GetSAW(129 - 88, saw, 0), CGNSSStatusOk);
}

}  // namespace
}  // namespace sim
