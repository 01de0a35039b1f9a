// The simulated base's 1019 and 1020: the recording's ephemerides, sent per
// satellite of the epoch, read back field by field through the receiver's own
// RTCM 3 decoder (an independent reading of the simulator's encoder).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/board/BaseCorrectionOutput.h"
#include "sim/board/BaseEphemeris.h"
#include "tests/sim/BaseBlocks.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// Angles in the decoded frame are in semicircles. Multiplying by kSemicircle gives radians to
// compare with the ephemeris. Each tolerance below is one step of the field's scale.
constexpr double kSemicircle = 3.14159265358979323846;

TEST(BaseEphemeris, GpsEphemerisReadsBackFieldByField) {
  const Scenario& scenario = test::RealScenario();
  ASSERT_FALSE(scenario.Ephemerides().Gps().empty());
  for (const GpsEphemeris& eph : scenario.Ephemerides().Gps()) {
    std::string frame;
    ASSERT_TRUE(EncodeGpsEphemeris(eph, frame));
    Rtcm3Message record;
    ASSERT_TRUE(test::DecodeRtcm3(std::vector<uint8_t>(frame.begin(), frame.end()), record));
    const Rtcm3GpsEphemeris& got = record.gpsEphemeris;
    ASSERT_EQ(got.messageNumber, 1019);
    EXPECT_EQ(got.satelliteId, eph.prn);
    // The frame carries the week modulo 1024. For example, week 2400 is sent as 352.
    EXPECT_EQ(got.week % 1024, eph.week % 1024);
    EXPECT_EQ(got.toe, static_cast<uint32_t>(eph.toe));
    EXPECT_EQ(got.toc, static_cast<uint32_t>(eph.toc.seconds));
    EXPECT_EQ(got.iode, static_cast<uint8_t>(eph.iode));
    EXPECT_EQ(got.iodc, static_cast<uint16_t>(eph.iodc));
    EXPECT_EQ(got.health, static_cast<uint8_t>(eph.health));
    EXPECT_NEAR(got.sqrtA, eph.sqrtA, 0x1p-19);
    EXPECT_NEAR(got.e, eph.e, 0x1p-33);
    EXPECT_NEAR(got.m0 * kSemicircle, eph.m0, 0x1p-31 * kSemicircle);
    EXPECT_NEAR(got.omega0 * kSemicircle, eph.omega0, 0x1p-31 * kSemicircle);
    EXPECT_NEAR(got.i0 * kSemicircle, eph.i0, 0x1p-31 * kSemicircle);
    EXPECT_NEAR(got.omega * kSemicircle, eph.omega, 0x1p-31 * kSemicircle);
    EXPECT_NEAR(got.omegaDot * kSemicircle, eph.omegaDot, 0x1p-43 * kSemicircle);
    EXPECT_NEAR(static_cast<double>(got.deltaN) * kSemicircle, eph.deltaN, 0x1p-43 * kSemicircle);
    EXPECT_NEAR(static_cast<double>(got.idot) * kSemicircle, eph.idot, 0x1p-43 * kSemicircle);
    EXPECT_NEAR(got.af0, eph.af0, 0x1p-31);
    EXPECT_NEAR(got.af1, eph.af1, 0x1p-43);
    EXPECT_NEAR(got.crs, eph.crs, 0x1p-5);
    EXPECT_NEAR(got.crc, eph.crc, 0x1p-5);
    EXPECT_NEAR(got.cuc, eph.cuc, 0x1p-29);
    EXPECT_NEAR(got.cis, eph.cis, 0x1p-29);
    EXPECT_NEAR(got.tgd, eph.tgd, 0x1p-31);
  }
}

TEST(BaseEphemeris, GlonassEphemerisReadsBackFieldByField) {
  const Scenario& scenario = test::RealScenario();
  ASSERT_FALSE(scenario.Ephemerides().Glonass().empty());
  for (const GlonassEphemeris& eph : scenario.Ephemerides().Glonass()) {
    std::string frame;
    ASSERT_TRUE(EncodeGlonassEphemeris(eph, frame));
    Rtcm3Message record;
    ASSERT_TRUE(test::DecodeRtcm3(std::vector<uint8_t>(frame.begin(), frame.end()), record));
    const Rtcm3GlonassEphemeris& got = record.glonassEphemeris;
    ASSERT_EQ(got.messageNumber, 1020);
    EXPECT_EQ(got.satelliteId, eph.slot);
    EXPECT_EQ(got.frequencyChannel, eph.frequencyNumber);
    // tb: the time of day of toe in Moscow time (UTC + 3 h).
    const double utc = std::fmod(eph.toe.seconds - eph.leapSeconds + 10800.0, 86400.0);
    // tb is rounded to the nearest 900 s and wraps at the day. For example, 86000 / 900 = 95.6
    // rounds to 96, and 96 × 900 = 86400 wraps to 0.
    EXPECT_EQ(got.tb, static_cast<uint32_t>(std::lround(utc / 900.0) * 900 % 86400));
    EXPECT_EQ(got.tkSecondsOfDay % 30, 0u);
    EXPECT_EQ(got.m, 1);
    for (std::size_t a = 0; a < 3; ++a) {
      // The frame is in kilometres and the ephemeris in metres, so both the value and its step are
      // scaled by 1000.
      EXPECT_NEAR(got.position[a] * 1000.0, eph.position[a], 1000.0 * 0x1p-12);
      EXPECT_NEAR(got.velocity[a] * 1000.0, eph.velocity[a], 1000.0 * 0x1p-21);
      EXPECT_NEAR(got.acceleration[a] * 1000.0, eph.acceleration[a], 1000.0 * 0x1p-31);
    }
    // The ephemeris stores minus tauN, so it is negated for the comparison.
    EXPECT_NEAR(got.tauN, -eph.minusTauN, 0x1p-31);
    EXPECT_NEAR(got.gammaN, eph.gammaN, 0x1p-41);
  }
}

// The date of tb: 2009-11-27 is day 697 of 2008-2011 (the 366 days of 2008,
// then day 331 of 2009), in the fourth interval since 1996.
TEST(BaseEphemeris, GlonassDateIsTheFourYearDay) {
  GlonassEphemeris eph;
  eph.slot = 1;
  eph.leapSeconds = 15;
  // Subtracting the 15 leap seconds gives 12:00 UTC, and adding 3 h gives 15:00 Moscow time, which
  // is the tb of 54000 s expected below.
  eph.toe = GpsTime{1559, 5 * 86400.0 + 12 * 3600.0 + 15};  // Friday 2009-11-27 12:00 UTC
  std::string frame;
  ASSERT_TRUE(EncodeGlonassEphemeris(eph, frame));
  Rtcm3Message record;
  ASSERT_TRUE(test::DecodeRtcm3(std::vector<uint8_t>(frame.begin(), frame.end()), record));
  EXPECT_EQ(record.glonassEphemeris.nt, 366 + 330 + 1);
  EXPECT_EQ(record.glonassEphemeris.n4, 4);
  EXPECT_EQ(record.glonassEphemeris.tb, 15u * 3600u);
}

TEST(BaseEphemeris, BlocksOfTheEpochsSatellitesAtTheirRate) {
  const Scenario& scenario = test::RealScenario();
  BaseCorrectionOutput base, withoutNavigation;
  for (BaseCorrectionOutput* b : {&base, &withoutNavigation}) {
    ASSERT_EQ(b->Command("$PQRVS,RT3,1019,A,ON,10"), OutputCommand::kApplied);
    ASSERT_EQ(b->Command("$PQRVS,RT3,1020,A,ON,10"), OutputCommand::kApplied);
  }
  std::string out;
  withoutNavigation.Produce(scenario.FileEpoch(0), out);
  // Without ephemerides, neither 1019 nor 1020 writes anything, although both were switched on.
  EXPECT_TRUE(out.empty());
  // Only a pointer to the scenario's store is handed over, and the shared scenario outlives base.
  base.SetEphemerides(&scenario.Ephemerides());
  const EpochRecord& epoch = scenario.FileEpoch(0);
  base.Produce(epoch, out);
  std::vector<uint8_t> gps, glonass;
  for (const test::Block& block : test::Blocks(out)) {
    ASSERT_EQ(block.code, "RT3");
    Rtcm3Message record;
    ASSERT_TRUE(test::DecodeRtcm3(block.data, record));
    if (record.messageNumber == 1019) gps.push_back(record.gpsEphemeris.satelliteId);
    if (record.messageNumber == 1020) glonass.push_back(record.glonassEphemeris.satelliteId);
  }
  const GpsTime fileTime = FromServiceTime(epoch.fileTime);
  std::vector<uint8_t> wantGps, wantGlonass;
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const SatId& sat = epoch.satellites[static_cast<std::size_t>(i)].sat;
    // A satellite is expected only if it is in the epoch and SelectGps finds an ephemeris for it
    // at the file time.
    if (sat.system == GnssSystem::Gps && scenario.Ephemerides().SelectGps(sat.number, fileTime) != nullptr) {
      wantGps.push_back(sat.number);
    }
    if (sat.system == GnssSystem::Glonass && scenario.Ephemerides().SelectGlonass(sat.number, fileTime) != nullptr) {
      wantGlonass.push_back(sat.number);
    }
  }
  // The minimum counts keep the equality checks below from passing on near-empty lists.
  EXPECT_GT(wantGps.size(), 3u);
  EXPECT_GT(wantGlonass.size(), 2u);
  // The comparison includes order: the blocks follow the order of the epoch's satellites.
  EXPECT_EQ(gps, wantGps);
  EXPECT_EQ(glonass, wantGlonass);
  // Not again before ten seconds have passed.
  out.clear();
  base.Produce(scenario.FileEpoch(1), out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace sim
