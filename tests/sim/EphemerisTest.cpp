// Broadcast orbits: checks independent of the formulas (orbit radius, vis-viva
// speed, the Jacobi integral of the GLONASS equations), the choice of the
// ephemeris for an instant, and the shift along the time line.
#include "sim/scenario/Ephemeris.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

const RinexNavigationFile& RealNavigation() {
  static const RinexNavigationFile nav = [] {
    RinexNavigationFile n;
    EXPECT_TRUE(ReadRinexNavigation(test::NavigationText(), n).ok);
    return n;
  }();
  return nav;
}

EphemerisSet RealSet() {
  EphemerisSet set;
  for (const GpsEphemeris& e : RealNavigation().gps) {
    set.Add(e);
  }
  for (const GlonassEphemeris& e : RealNavigation().glonass) {
    set.Add(e);
  }
  return set;
}

// 2009-11-27 23:07:00 GPS, the first epoch of the observations.
const GpsTime kFirstEpoch{1559, 5 * 86400.0 + 23 * 3600.0 + 7 * 60.0};

Vec3 RotateZ(const Vec3& v, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

TEST(EphemerisTest, OrbitRadiiOfEverySatellite) {
  const EphemerisSet set = RealSet();
  int gps = 0;
  int glonass = 0;
  for (uint8_t n = 1; n <= kMaxSatNumber; ++n) {
    if (const auto s = set.StateAt({GnssSystem::Gps, n}, kFirstEpoch)) {
      EXPECT_NEAR(Norm(s->position), 26560e3, 400e3) << "G" << int(n);
      EXPECT_LT(std::fabs(s->clock), 1e-3) << "G" << int(n);
      ++gps;
    }
    if (const auto s = set.StateAt({GnssSystem::Glonass, n}, kFirstEpoch)) {
      EXPECT_NEAR(Norm(s->position), 25510e3, 200e3) << "R" << int(n);
      ++glonass;
    }
  }
  EXPECT_EQ(gps, 14);  // of 15: G25 is flagged unhealthy (63)
  EXPECT_EQ(glonass, 6);
}

TEST(EphemerisTest, GpsInertialSpeedFollowsVisViva) {
  // Undo the Earth's rotation between two positions 1 s apart: the inertial
  // speed must match sqrt(mu (2/r - 1/a)) up to the small harmonic terms.
  for (const GpsEphemeris& eph : RealNavigation().gps) {
    const GpsTime t = kFirstEpoch;
    const Vec3 before = RotateZ(GpsSatelliteState(eph, t.Plus(-0.5)).position, -OMEGA_E * 0.5);
    const Vec3 after = RotateZ(GpsSatelliteState(eph, t.Plus(0.5)).position, OMEGA_E * 0.5);
    const double speed = Norm(Minus(after, before));
    const double r = Norm(GpsSatelliteState(eph, t).position);
    const double a = eph.sqrtA * eph.sqrtA;
    EXPECT_NEAR(speed, std::sqrt(GM_GPS * (2.0 / r - 1.0 / a)), 0.5) << "G" << int(eph.prn);
  }
}

// Jacobi integral of motion in the rotating frame with the J2 potential; it is
// constant along any true solution when no luni-solar term acts.
double Jacobi(const Vec3& r, const Vec3& v) {
  const double rn = Norm(r);
  const double z2 = r[2] * r[2] / (rn * rn);
  const double j2 = -kGmGlonass * kJ2Glonass * kPz90A * kPz90A / (2.0 * rn * rn * rn) * (3.0 * z2 - 1.0);
  const double w2 = kOmegaEarthGlonass * kOmegaEarthGlonass;
  return (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / 2.0 - w2 * (r[0] * r[0] + r[1] * r[1]) / 2.0 -
         kGmGlonass / rn - j2;
}

TEST(EphemerisTest, GlonassIntegrationKeepsJacobiIntegralAndReturns) {
  for (GlonassEphemeris eph : RealNavigation().glonass) {
    SCOPED_TRACE(int(eph.slot));
    eph.acceleration = {0.0, 0.0, 0.0};
    const double c0 = Jacobi(eph.position, eph.velocity);
    // Velocity at the far end by a symmetric difference of positions.
    const GpsTime end = eph.toe.Plus(1800.0);
    const Vec3 p = GlonassSatelliteState(eph, end).position;
    const Vec3 pPlus = GlonassSatelliteState(eph, end.Plus(0.05)).position;
    const Vec3 pMinus = GlonassSatelliteState(eph, end.Plus(-0.05)).position;
    const Vec3 v = {(pPlus[0] - pMinus[0]) / 0.1, (pPlus[1] - pMinus[1]) / 0.1, (pPlus[2] - pMinus[2]) / 0.1};
    EXPECT_NEAR(Jacobi(p, v) / c0, 1.0, 1e-8);

    // Integrating back from the far end lands on the broadcast state.
    GlonassEphemeris back = eph;
    back.toe = end;
    back.position = p;
    back.velocity = v;
    EXPECT_LT(Norm(Minus(GlonassSatelliteState(back, eph.toe).position, eph.position)), 0.01);
    EXPECT_EQ(GlonassSatelliteState(eph, eph.toe).position, eph.position);
  }
}

TEST(EphemerisTest, SelectionByAgeHealthAndNearestTime) {
  EphemerisSet set = RealSet();
  // R08 has two records, 2009-11-27 and (misdated) 2009-11-30 23:15 UTC: the
  // one three days away is never chosen.
  const GlonassEphemeris* r08 = set.SelectGlonass(8, kFirstEpoch);
  ASSERT_NE(r08, nullptr);
  EXPECT_NEAR(r08->toe.Minus(kFirstEpoch), 8 * 60.0 + 15.0, 1e-9);

  const GpsEphemeris* g03 = set.SelectGps(3, kFirstEpoch);
  ASSERT_NE(g03, nullptr);
  const GpsTime toe{kFirstEpoch.week, g03->toe};
  struct Case {
    const char* legend;
    double fromToe;
    bool found;
  } cases[] = {
      {"at toe", 0.0, true},
      {"two hours before", -kGpsMaxAge, true},
      {"beyond two hours", kGpsMaxAge + 1.0, false},
      {"a week later (matched on the time of week)", 604800.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set.SelectGps(3, toe.Plus(c.fromToe)) != nullptr, c.found) << c.legend;
  }
  EXPECT_EQ(set.SelectGlonass(8, r08->toe.Plus(kGlonassMaxAge + 1.0)), nullptr);

  GpsEphemeris sick = *g03;
  sick.prn = 30;
  sick.health = 1.0;
  set.Add(sick);
  EXPECT_EQ(set.SelectGps(30, toe), nullptr);
  EXPECT_FALSE(set.StateAt({GnssSystem::Gps, 30}, toe).has_value());
}

TEST(EphemerisTest, ShiftedEphemerisGivesTheSameOrbitLater) {
  const GpsEphemeris& gps = RealNavigation().gps.front();
  const GlonassEphemeris& glonass = RealNavigation().glonass.back();
  const double shifts[] = {186.0, 7 * 186.0, -2 * 604800.0, 852 * 604800.0 + 93 * 186.0,
                           // across the end of the week: toe (Saturday 00:00) moves past it
                           86400.0 + 1000.0};
  for (const double delta : shifts) {
    SCOPED_TRACE(delta);
    const GpsEphemeris g = ShiftGpsEphemeris(gps, kFirstEpoch, delta);
    const SatelliteState a = GpsSatelliteState(gps, kFirstEpoch);
    const SatelliteState b = GpsSatelliteState(g, kFirstEpoch.Plus(delta));
    EXPECT_LT(Norm(Minus(a.position, b.position)), 1e-3);
    EXPECT_NEAR(a.clock, b.clock, 1e-15);
    const GpsTime shiftedToe{g.week, g.toe};
    EXPECT_NEAR(shiftedToe.Minus(kFirstEpoch.Plus(delta)), gps.toe - kFirstEpoch.seconds, 1e-6);

    const GlonassEphemeris r = ShiftGlonassEphemeris(glonass, delta);
    const SatelliteState c = GlonassSatelliteState(glonass, kFirstEpoch);
    const SatelliteState d = GlonassSatelliteState(r, kFirstEpoch.Plus(delta));
    EXPECT_LT(Norm(Minus(c.position, d.position)), 1e-3);
    EXPECT_DOUBLE_EQ(c.clock, d.clock);
  }
}

}  // namespace
}  // namespace sim
