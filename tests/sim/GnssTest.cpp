// Time, leap seconds and geodesy helpers of the scenario.
#include "sim/scenario/Gnss.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sim {
namespace {

// Each step is checked one second before it and at its first second, so an off-by-one boundary in
// the table shows up on either side.
TEST(GnssTimeTest, LeapSecondsAroundTheirSteps) {
  struct Case {
    DateTime utc;
    int leap;
  } cases[] = {
      {{1980, 1, 6, 0, 0, 0.0}, 0},
      {{1981, 6, 30, 23, 59, 59.0}, 0},
      {{1981, 7, 1, 0, 0, 0.0}, 1},
      {{2008, 12, 31, 23, 59, 59.0}, 14},
      {{2009, 1, 1, 0, 0, 0.0}, 15},
      {{2009, 11, 27, 23, 6, 45.0}, 15},
      {{2016, 12, 31, 23, 59, 59.0}, 17},
      {{2017, 1, 1, 0, 0, 0.0}, 18},
      {{2026, 3, 1, 12, 0, 0.0}, 18},
  };
  for (const Case& c : cases) {
    // The table is looked up with GPS time: UTC plus the leap seconds then in force.
    const GpsTime gps = CalendarToGps(c.utc).Plus(c.leap);
    EXPECT_EQ(LeapSecondsAt(gps), c.leap) << c.utc.year << "-" << c.utc.month << "-" << c.utc.day;
  }
}

TEST(GnssTimeTest, WeeksAndDifferences) {
  EXPECT_EQ(CalendarToGps({2009, 11, 27, 23, 7, 0.0}).week, 1559);
  // 604799.5 + 0.7 = 604800.2 s overflows the week, so it becomes week 1560 at 0.2 s.
  const GpsTime t = GpsTime{1559, 604799.5}.Plus(0.7);
  EXPECT_EQ(t.week, 1560);
  EXPECT_NEAR(t.seconds, 0.2, 1e-9);
  const GpsTime before{1559, 604799.5};
  EXPECT_NEAR(t.Minus(before), 0.7, 1e-9);
  // A negative time of week borrows a week: -1 s in week 1559 is 604799 s in week 1558.
  const GpsTime negative{1559, -1.0};
  EXPECT_EQ(negative.Normalised().week, 1558);
  EXPECT_DOUBLE_EQ(negative.Normalised().seconds, 604799.0);
  // Differences are wrapped by a week: 100 - 604700 = -604600, plus 604800 gives 200; -3180 is
  // already within half a week and stays.
  EXPECT_DOUBLE_EQ(WrapWeekDifference(100.0, 604700.0), 200.0);
  EXPECT_DOUBLE_EQ(WrapWeekDifference(604700.0, 100.0), -200.0);
  EXPECT_DOUBLE_EQ(WrapWeekDifference(515220.0, 518400.0), -3180.0);
  const GpsTime beforeGps{-3, 5.0};
  const GpsTime present{2390, 12.5};
  // A week before the GPS epoch comes out as week 0 in the service's time.
  EXPECT_EQ(ToServiceTime(beforeGps).m_week, 0);
  EXPECT_EQ(FromServiceTime(ToServiceTime(present)).week, 2390);
}

TEST(GeodesyTest, GeodeticRoundTripsAndDirections) {
  const Geodetic points[] = {
      {0.0, 0.0, 0.0}, {0.6249, 2.4160, 50.0}, {-0.9, -1.2, 4000.0}, {kPi / 2 - 1e-9, 0.3, 10.0}, {-kPi / 2, 0.0, -30.0}};
  for (const Geodetic& g : points) {
    const Geodetic back = EcefToGeodetic(GeodeticToEcef(g));
    EXPECT_NEAR(back.latitude, g.latitude, 1e-10);
    EXPECT_NEAR(back.height, g.height, 1e-4);
    // Longitude is compared only below 1.5 rad of latitude, since near the poles it barely moves
    // the point.
    if (std::fabs(g.latitude) < 1.5) {
      EXPECT_NEAR(back.longitude, g.longitude, 1e-10);
    }
  }
  // The equator at longitude 0: up is +x, north +z, east +y.
  const Vec3 origin = GeodeticToEcef({0.0, 0.0, 0.0});
  const Geodetic g0{0.0, 0.0, 0.0};
  const auto at = [&](double x, double y, double z) {
    return AzimuthElevation(origin, g0, {origin[0] + x, origin[1] + y, origin[2] + z});
  };
  EXPECT_NEAR(at(1000.0, 0.0, 0.0).elevation, kPi / 2, 1e-12);
  // Azimuth runs from north towards east: north 0, east pi/2, west 3pi/2.
  EXPECT_NEAR(at(0.0, 0.0, 1000.0).azimuth, 0.0, 1e-12);
  EXPECT_NEAR(at(0.0, 1000.0, 0.0).azimuth, kPi / 2, 1e-12);
  EXPECT_NEAR(at(0.0, -1000.0, 0.0).azimuth, 3 * kPi / 2, 1e-12);
  EXPECT_NEAR(at(1000.0, 0.0, 1000.0).elevation, kPi / 4, 1e-12);
}

TEST(GeodesyTest, TroposphereOfAStandardAtmosphere) {
  const Geodetic sea{0.6, 2.4, 0.0};
  const double zenith = TroposphereDelay(sea, kPi / 2);
  EXPECT_GT(zenith, 2.3);  // about 2.3 m dry plus a little wet delay at sea level
  EXPECT_LT(zenith, 2.7);
  // The slant delay grows about as 1/sin(elevation), so 30 degrees doubles the zenith value.
  EXPECT_NEAR(TroposphereDelay(sea, kPi / 6), zenith * 2.0, 0.05);  // 1 / sin(30 deg)
  EXPECT_LT(TroposphereDelay({0.6, 2.4, 3000.0}, kPi / 2), zenith * 0.75);
  // A satellite below the horizon gets no delay at all.
  EXPECT_EQ(TroposphereDelay(sea, -0.1), 0.0);
}

}  // namespace
}  // namespace sim
