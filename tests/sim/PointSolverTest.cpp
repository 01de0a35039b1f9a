// Point solution on the real epochs, and its fallback to the known position.
#include "sim/scenario/PointSolver.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// Shared fixture: the recorded observation epochs, every GPS and GLONASS ephemeris from the
// navigation text in one set, and solver options built from both.
struct RealData {
  RinexObservationFile obs;
  EphemerisSet ephemerides;
  PointSolverOptions options;
};

const RealData& Data() {
  // Built once on the first call by an immediately invoked lambda. A read failure is only recorded
  // through EXPECT_TRUE and the data is still returned, so each test then fails on its own checks.
  static const RealData data = [] {
    RealData d;
    RinexNavigationFile nav;
    EXPECT_TRUE(ReadRinexObservations(test::ObservationText(), d.obs).ok);
    EXPECT_TRUE(ReadRinexNavigation(test::NavigationText(), nav).ok);
    for (const GpsEphemeris& e : nav.gps) {
      d.ephemerides.Add(e);
    }
    for (const GlonassEphemeris& e : nav.glonass) {
      d.ephemerides.Add(e);
    }
    d.options.knownPosition = kScenarioStation;
    // Copies the GLONASS frequency channel the observation file records for slots 1 through
    // kMaxSatNumber. Slot numbers index both arrays directly, so index 0 is never copied.
    for (int slot = 1; slot <= kMaxSatNumber; ++slot) {
      d.options.glonassChannel[slot] = d.obs.glonassChannel[static_cast<std::size_t>(slot)];
    }
    return d;
  }();
  return data;
}

// Euclidean distance in metres from the solved position to the surveyed station, taken as the norm
// of their difference.
double DistanceToStation(const PointSolution& s) { return Norm(Minus(s.position, kScenarioStation)); }

TEST(PointSolverTest, EveryRealEpochWithinTenMetresWithSmallResiduals) {
  const PointSolver solver(Data().options);
  // Solve fills this array with one view per satellite, where views[i] belongs to
  // epoch.satellites[i]; the inner loop depends on that match. The array is reused across epochs,
  // and only the used entries are checked.
  std::array<SatelliteView, kMaxRinexEpochSatellites> views{};
  double worst = 0.0;
  for (const ObservationEpoch& epoch : Data().obs.epochs) {
    const PointSolution s = solver.Solve(epoch, Data().ephemerides, views);
    // ASSERT ends the test at the first epoch that fell back to the known position, so the checks
    // below always look at a real fit.
    ASSERT_EQ(s.source, PointSolution::Source::Solved);
    worst = std::max(worst, DistanceToStation(s));
    EXPECT_LT(s.rms, 5.0);
    EXPECT_GE(s.satellitesUsed, 13);
    for (std::size_t i = 0; i < epoch.satellites.size(); ++i) {
      if (views[i].used) {
        EXPECT_LT(std::fabs(views[i].residual), 20.0);
        EXPECT_GE(views[i].elevation, 9.5 / kDegPerRad);  // the mask, seen from the station
      }
    }
    // A receiver clock steered to GPS time, and a GLONASS offset of the
    // order of a microsecond at most.
    EXPECT_LT(std::fabs(s.clockBias), 1e-6);
    EXPECT_LT(std::fabs(s.glonassOffset), 1e-6);
    EXPECT_GT(s.gdop, 1.0);
    EXPECT_LT(s.gdop, 3.0);
    // Both DOP identities, GDOP² = PDOP² + TDOP² and PDOP² = HDOP² + VDOP², must hold to 1e-9, so
    // each epoch's DOPs must be consistent with one another.
    EXPECT_NEAR(s.gdop * s.gdop, s.pdop * s.pdop + s.tdop * s.tdop, 1e-9);
    EXPECT_NEAR(s.pdop * s.pdop, s.hdop * s.hdop + s.vdop * s.vdop, 1e-9);
  }
  EXPECT_LT(worst, 10.0);
  // Records the worst horizontal-plus-vertical error in the test report for each run.
  RecordProperty("worst_error_m", std::to_string(worst));
}

// One row of the fallback table: a mutation of the first epoch or of the ephemeris set, the
// expected source, the bound on the distance to the station, and the least number of satellites
// used.
struct FallbackCase {
  const char* legend;
  std::function<void(ObservationEpoch&, EphemerisSet&)> mutate;
  PointSolution::Source source;
  double maxError;   // m from the station
  int minUsed;       // satellites in the fit
  bool sameClock;    // receiver clock as with every satellite
};

TEST(PointSolverTest, FallsBackToTheStationWhereTheSolutionFails) {
  const ObservationEpoch& first = Data().obs.epochs.front();
  const PointSolver solver(Data().options);
  std::array<SatelliteView, kMaxRinexEpochSatellites> views{};
  // Fit of the unmodified first epoch. Its clockBias is the value that rows marked sameClock are
  // compared against.
  const PointSolution reference = solver.Solve(first, Data().ephemerides, views);

  // Returns a mutation that drops every non-GPS satellite and then keeps the first n of the rest.
  // The epoch needs at least n GPS satellites, or resize pads it with default-constructed entries.
  const auto keepFirstGps = [](std::size_t n) {
    return [n](ObservationEpoch& e, EphemerisSet&) {
      std::erase_if(e.satellites, [](const SatelliteObservations& s) { return s.sat.system != GnssSystem::Gps; });
      e.satellites.resize(n);
    };
  };
  const FallbackCase cases[] = {
      {"as recorded", [](ObservationEpoch&, EphemerisSet&) {}, PointSolution::Source::Solved, 3.0, 14, true},
      {"GPS only", keepFirstGps(9), PointSolution::Source::Solved, 5.0, 9, true},
      {"five GPS satellites (GDOP 6, two low)", keepFirstGps(5), PointSolution::Source::Solved, 30.0, 5, false},
      // Still fitted for the receiver clock at the known position.
      {"four satellites: no check left", keepFirstGps(4), PointSolution::Source::KnownPosition, 0.0, 4, true},
      {"L1 codes only (no ionosphere correction)",
       [](ObservationEpoch& e, EphemerisSet&) {
         for (SatelliteObservations& s : e.satellites) {
           s.band[1] = SignalObservation{};
         }
       },
       PointSolution::Source::Solved, 15.0, 14, false},
      {"one code off by 2 km",
       [](ObservationEpoch& e, EphemerisSet&) { e.satellites[2].band[0].pseudorange += 2000.0; },
       PointSolution::Source::KnownPosition, 0.0, 14, false},
      {"no ephemerides", [](ObservationEpoch&, EphemerisSet& set) { set = EphemerisSet{}; },
       PointSolution::Source::KnownPosition, 0.0, 0, false},
  };
  // Each row starts from a fresh copy of the first epoch and of the ephemerides, so one row's
  // mutation never reaches the next. Only views is shared.
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.legend);
    ObservationEpoch epoch = first;
    EphemerisSet set = Data().ephemerides;
    c.mutate(epoch, set);
    const PointSolution s = solver.Solve(epoch, set, views);
    EXPECT_EQ(s.source, c.source);
    EXPECT_LE(DistanceToStation(s), c.maxError);
    EXPECT_GE(s.satellitesUsed, c.minUsed);
    if (c.sameClock) {
      // 2e-8 s times the speed of light is about 6 m of range.
      EXPECT_NEAR(s.clockBias, reference.clockBias, 2e-8);  // 6 m
    }
    // minUsed 0 marks the row with no ephemerides. There the fit must report exactly zero
    // satellites and a GDOP of 0.
    if (c.minUsed == 0) {
      EXPECT_EQ(s.satellitesUsed, 0);
      EXPECT_EQ(s.gdop, 0.0);
    }
  }
}

}  // namespace
}  // namespace sim
