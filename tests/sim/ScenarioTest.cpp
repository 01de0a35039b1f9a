// The real-data scenario: records of the file's epochs, and the loop that
// replays them at the present time.
#include "sim/scenario/Scenario.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// 2009-11-27 23:07:00 GPS, the file's first epoch, and its 186 epochs at 1 Hz.
constexpr int kFileWeek = 1559;
// 5 × 86400 + 23 × 3600 + 7 × 60 = 515220 s into week 1559.
constexpr double kFirstSeconds = 5 * 86400.0 + 23 * 3600.0 + 7 * 60.0;
// One loop is the file's span plus one interval: last epoch at 185 s + 1 s = 186 s.
constexpr double kLoop = 186.0;

// Every file epoch carries its own index, the leap seconds of that time (15), and a solved
// position within 10 m of the station. Velocity is zero because the file has no Doppler.
TEST(ScenarioTest, RecordsOfTheRealFile) {
  const Scenario& s = test::RealScenario();
  ASSERT_EQ(s.EpochCount(), 186u);
  EXPECT_DOUBLE_EQ(s.Interval(), 1.0);
  EXPECT_DOUBLE_EQ(s.LoopLength(), kLoop);

  double worst = 0.0;
  for (std::size_t i = 0; i < s.EpochCount(); ++i) {
    const EpochRecord& r = s.FileEpoch(i);
    EXPECT_EQ(r.epochIndex, i);
    EXPECT_EQ(r.leapSeconds, 15);
    EXPECT_EQ(r.pvt.source, PointSolution::Source::Solved) << i;
    worst = std::max(worst, Norm(Minus(r.pvt.position, kScenarioStation)));
    EXPECT_NEAR(r.pvt.geodetic.height, EcefToGeodetic(kScenarioStation).height, 10.0);
    EXPECT_EQ(r.pvt.velocity, (Vec3{0.0, 0.0, 0.0}));  // no Doppler in the file
  }
  EXPECT_LT(worst, 10.0);

  const EpochRecord& first = s.FileEpoch(0);
  EXPECT_EQ(first.time.m_week, kFileWeek);
  EXPECT_DOUBLE_EQ(first.time.m_seconds, kFirstSeconds);
  ASSERT_EQ(first.satelliteCount, 15);
  int used = 0;
  for (int i = 0; i < first.satelliteCount; ++i) {
    const EpochSatellite& sat = first.satellites[static_cast<std::size_t>(i)];
    EXPECT_TRUE(sat.hasOrbit);
    EXPECT_GT(sat.elevation, 0.0);
    EXPECT_LE(sat.elevation, 90.0);
    EXPECT_GE(sat.azimuth, 0.0);
    EXPECT_LT(sat.azimuth, 360.0);
    used += sat.used ? 1 : 0;
    if (sat.sat == SatId{GnssSystem::Glonass, 14}) {
      EXPECT_EQ(sat.glonassChannel, -7);  // from the ephemeris
      EXPECT_DOUBLE_EQ(sat.band[0].pseudorange, 19271851.392);
    }
    // R08 is tracked at 9 degrees: in the view, not in the solution.
    if (sat.sat == SatId{GnssSystem::Glonass, 8}) {
      EXPECT_LT(sat.elevation, 10.0);
      EXPECT_FALSE(sat.used);
    }
  }
  // The satellites flagged used must add up to the solution's own count.
  EXPECT_EQ(used, first.pvt.satellitesUsed);
}

// Checks what every played record must satisfy: the present second, a shift
// of whole weeks plus whole loops, and the file's own data.
void ExpectPlayed(const Scenario& s, const EpochRecord& r, const CGNSSTime& present, int32_t anchorWeeks) {
  const GpsTime now = FromServiceTime(present);
  const GpsTime time = FromServiceTime(r.time);
  // The played epoch is the latest slot at or before the present, so present minus played lies in
  // [0, 1).
  EXPECT_GE(now.Minus(time), 0.0);
  EXPECT_LT(now.Minus(time), 1.0);
  const double shift = time.Minus(FromServiceTime(r.fileTime));
  EXPECT_DOUBLE_EQ(r.shift, shift);
  // Played time is file time shifted by whole anchor weeks plus whole 186 s loops, with nothing
  // fractional in the shift.
  EXPECT_DOUBLE_EQ(shift, anchorWeeks * 604800.0 + static_cast<double>(r.loop) * kLoop);
  const EpochRecord& file = s.FileEpoch(r.epochIndex);
  EXPECT_EQ(FromServiceTime(file.fileTime).Minus(FromServiceTime(r.fileTime)), 0.0);
  EXPECT_EQ(r.satelliteCount, file.satelliteCount);
  EXPECT_EQ(r.pvt.position, file.pvt.position);
  EXPECT_DOUBLE_EQ(r.satellites[0].band[0].pseudorange, file.satellites[0].band[0].pseudorange);
  // Leap seconds follow the present time, not the file: 18 after week 1900 and 15 before.
  EXPECT_EQ(r.leapSeconds, now.week > 1900 ? 18 : 15);
}

// "A day later": 86400 / 186 = 464 loops (464 × 186 = 86304), leaving 96 s, so epoch 96. Half a
// second before the first epoch falls in loop -1, at its last epoch, 185.
TEST(ScenarioTest, LoopMapsThePresentOntoTheFile) {
  const Scenario& s = test::RealScenario();
  struct Case {
    const char* legend;
    double fromFirst;  // present time from the file's first epoch
    uint32_t index;    // file epoch expected
    int64_t loop;
  } cases[] = {
      {"the file's own first epoch", 0.0, 0, 0},
      {"within a second", 17.7, 17, 0},
      {"last epoch", 185.99, 185, 0},
      {"second pass", 186.0, 0, 1},
      {"just before the file: previous pass", -0.5, 185, -1},
      {"a day later", 86400.0, static_cast<uint32_t>(86400 % 186), 86400 / 186},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const CGNSSTime present = ToServiceTime(GpsTime{kFileWeek, kFirstSeconds}.Plus(c.fromFirst));
    EpochRecord r;
    ASSERT_TRUE(s.EpochAt(present, r));
    EXPECT_EQ(r.epochIndex, c.index);
    EXPECT_EQ(r.loop, c.loop);
    ExpectPlayed(s, r, present, 0);
  }
  // Today, anywhere in the week.
  for (const double seconds : {0.0, 10.0, kFirstSeconds + 3.0, 604799.5}) {
    SCOPED_TRACE(seconds);
    EpochRecord r;
    ASSERT_TRUE(s.EpochAt(CGNSSTime(2390, seconds), r));
    ExpectPlayed(s, r, CGNSSTime(2390, seconds), 0);
  }
}

TEST(ScenarioTest, AnchorWeeksPlayTheFileAtItsOwnTimeOfWeek) {
  ScenarioOptions options;
  // 2390 - 1559 = 831 weeks, so in week 2390 the file's first epoch lands on its own time of week,
  // 515220 s.
  options.anchorWeeks = 2390 - kFileWeek;
  Scenario s(options);
  ASSERT_TRUE(s.LoadText(test::ObservationText(), test::NavigationText()).ok);
  EpochRecord r;
  ASSERT_TRUE(s.EpochAt(CGNSSTime(2390, kFirstSeconds + 3.0), r));
  // 3 s after the anchored first epoch is epoch 3 in loop 0, and the shift is whole weeks only.
  EXPECT_EQ(r.epochIndex, 3u);
  EXPECT_EQ(r.loop, 0);
  EXPECT_DOUBLE_EQ(r.shift, options.anchorWeeks * 604800.0);
  ExpectPlayed(s, r, CGNSSTime(2390, kFirstSeconds + 3.0), options.anchorWeeks);
  // Twenty seconds into the week lies before the anchored first epoch, yet it must still map to a
  // whole number of loops from the anchored start.
  ASSERT_TRUE(s.EpochAt(CGNSSTime(2390, 20.0), r));
  ExpectPlayed(s, r, CGNSSTime(2390, 20.0), options.anchorWeeks);
}

TEST(ScenarioTest, ConsecutivePresentSecondsPlayConsecutiveEpochs) {
  const Scenario& s = test::RealScenario();
  EpochRecord previous;
  ASSERT_TRUE(s.EpochAt(CGNSSTime(2390, 604800.0 - 400.0), previous));
  // Starting 400 s before the week ends, k = 400 crosses into the next week, and several loop ends
  // fall within the 599 steps. Each step must be exactly 1 s later and advance the epoch index by
  // one modulo 186.
  for (int k = 1; k < 600; ++k) {  // across a loop end and the end of the week
    EpochRecord r;
    ASSERT_TRUE(s.EpochAt(CGNSSTime(2390, 604800.0 - 400.0 + k), r));
    EXPECT_DOUBLE_EQ(FromServiceTime(r.time).Minus(FromServiceTime(previous.time)), 1.0) << k;
    EXPECT_EQ(r.epochIndex, (previous.epochIndex + 1) % 186) << k;
    previous = r;
  }
}

TEST(ScenarioTest, GapsInTheFileAreSilentSlots) {
  // Drop the file's third epoch (23:07:02): its slot plays nothing.
  std::string obs = test::ObservationText();
  const std::size_t from = obs.find("> 2009 11 27 23 07 02");
  const std::size_t to = obs.find("> 2009 11 27 23 07 03");
  ASSERT_NE(from, std::string::npos);
  obs.erase(from, to - from);
  Scenario s;
  ASSERT_TRUE(s.LoadText(obs, test::NavigationText()).ok);
  // The epoch count drops to 185, but the loop keeps the file's 186 s span, so the missing second
  // stays as an empty slot.
  EXPECT_EQ(s.EpochCount(), 185u);
  EXPECT_DOUBLE_EQ(s.LoopLength(), kLoop);
  EpochRecord r;
  EXPECT_TRUE(s.EpochAt(CGNSSTime(kFileWeek, kFirstSeconds + 1.0), r));
  EXPECT_FALSE(s.EpochAt(CGNSSTime(kFileWeek, kFirstSeconds + 2.0), r));
  ASSERT_TRUE(s.EpochAt(CGNSSTime(kFileWeek, kFirstSeconds + 3.0), r));
  // Indices are compacted: the 23:07:03 epoch, once 3, is now 2.
  EXPECT_EQ(r.epochIndex, 2u);
}

TEST(ScenarioTest, RefusedInputLeavesTheScenarioEmpty) {
  Scenario s;
  // The failed load's message names the observation path it could not open.
  RinexResult r = s.Load("/nonexistent/a.obs", "/nonexistent/a.nav");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot open /nonexistent/a.obs"), std::string::npos);

  ASSERT_TRUE(s.LoadText(test::ObservationText(), test::NavigationText()).ok);
  std::string nav = test::NavigationText();
  nav.replace(nav.find("G06 2009"), 3, "X06");
  // A refused load after a successful one empties the scenario: no epochs, and EpochAt fails even
  // at the file's own first epoch.
  r = s.LoadText(test::ObservationText(), nav);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.Describe(), "navigation, line 18: unknown satellite system 'X'");
  EXPECT_EQ(s.EpochCount(), 0u);
  EpochRecord out;
  EXPECT_FALSE(s.EpochAt(CGNSSTime(kFileWeek, kFirstSeconds), out));
}

}  // namespace
}  // namespace sim
