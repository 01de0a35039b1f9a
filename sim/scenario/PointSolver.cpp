/*
 * Computes a single-epoch receiver position by iterated weighted least squares. Solve first
 * prepares each satellite: it chooses the L1 code or the ionosphere-free L1/L2 combination, finds
 * the transmit time in two StateAt passes, applies the group delay where needed, and writes orbit,
 * clock and view angles into the caller's views. RunFit then estimates position and one clock for
 * each system that has rows, marking the views it used and their residuals; ComputeDops reads
 * those marks. If that fit fails or misses the plausibility limits, a second RunFit estimates only
 * the clocks at the known position.
 */
#include "sim/scenario/PointSolver.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Three position unknowns plus at most one clock per system, so the normal matrices never exceed 5
// x 5.
constexpr int kMaxParams = 5;  // x, y, z, GPS clock, GLONASS clock
// Passes RunFit allows before it gives up and fails.
constexpr int kMaxIterations = 12;
// Norm of the whole update step, position and clocks together, below which a located fit is
// accepted.
constexpr double kConverged = 1e-4;     // m
// Elevations mean something (mask, weights, troposphere) once the estimate is
// this far from the geocentre and its last step was below kSettled.
constexpr double kLocated = 1.0e6;      // m
constexpr double kSettled = 1.0e3;      // m
// Solve refuses a solved position whose height falls outside this range and uses the known
// position instead.
constexpr double kMinHeight = -1000.0;  // m: plausible receiver heights
constexpr double kMaxHeight = 100000.0;

using Matrix = std::array<std::array<double, kMaxParams>, kMaxParams>;

// Inverts the leading n x n block of a symmetric positive matrix (Gauss-Jordan
// with partial pivoting); false when it is singular.
bool Invert(Matrix& m, int n) {
  // inv starts as the identity and receives every row operation that reduces m to the identity;
  // only the leading n x n entries are touched, so with n = 4 the fifth row and column stay zero.
  Matrix inv{};
  for (int i = 0; i < n; ++i) {
    inv[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1.0;
  }
  for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < static_cast<std::size_t>(n); ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) {
        pivot = r;
      }
    }
    // Even the largest candidate pivot is near zero, so the block is treated as singular; m is
    // left partly reduced, and callers then discard it.
    if (std::fabs(m[pivot][c]) < 1e-12) {
      return false;
    }
    // Rows of m and inv are swapped together so that inv keeps tracking the same operations.
    std::swap(m[pivot], m[c]);
    std::swap(inv[pivot], inv[c]);
    const double d = m[c][c];
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      m[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r) {
      if (r == c || m[r][c] == 0.0) {
        continue;
      }
      const double f = m[r][c];
      for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
        m[r][k] -= f * m[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  // The inverse replaces the input in place.
  m = inv;
  return true;
}

// The satellite position rotated by the Earth's turn during the signal's travel
// to `receiver` (Sagnac effect), and the geometric range.
Vec3 RotateForTravel(const Vec3& sat, const Vec3& receiver, double& range) {
  // The rotation angle is Earth rate times travel time on the unrotated distance, e.g. 0.07 s of
  // travel at 7.29e-5 rad/s gives about 5e-6 rad; the turn is about the z axis, so sat[2] is kept.
  const double theta = OMEGA_E * Norm(Minus(sat, receiver)) / SPEED_OF_LIGHT;
  const double c = std::cos(theta), s = std::sin(theta);
  const Vec3 rotated = {c * sat[0] + s * sat[1], -s * sat[0] + c * sat[1], sat[2]};
  range = Norm(Minus(rotated, receiver));
  return rotated;
}

// A satellite prepared for the fit: the code used and the unrotated position.
struct Prepared {
  double code = 0.0;  // m
  Vec3 position{};
  // Also indexes Fit::clock and the per-system counts.
  int system = 0;     // 0 GPS, 1 GLONASS: clock column
};

// Outcome of RunFit; the default value (ok false, zero clocks, no rows) is what fail returns.
struct Fit {
  bool ok = false;
  Vec3 position{};
  // Receiver clock per system in metres, indexed like Prepared::system.
  double clock[2] = {0.0, 0.0};  // m
  // Rows of the last pass.
  int used = 0;
  double rms = 0.0;
};

}  // namespace

// The known position is converted once, because each Solve needs its geodetic form for the views
// and for the fallback.
PointSolver::PointSolver(const PointSolverOptions& options)
    : options_(options), knownGeodetic_(EcefToGeodetic(options.knownPosition)) {}

namespace {

// Iterated weighted least squares. With estimatePosition false only the clocks
// are estimated at `start`. Marks the satellites used and their residuals.
Fit RunFit(const PointSolverOptions& options, std::span<const Prepared> prep, std::span<SatelliteView> views,
           bool estimatePosition, const Vec3& start) {
  Fit fit;
  fit.position = start;
  // Clears every used mark so that a failed fit leaves no satellite flagged.
  const auto fail = [&views] {
    for (SatelliteView& v : views) {
      v.used = false;
    }
    return Fit{};
  };
  const int positionParams = estimatePosition ? 3 : 0;
  // Starting above kSettled keeps a position fit unlocated on its first pass; a clocks-only fit
  // starts at 0, so at the known position it is located at once.
  double lastStep = estimatePosition ? kSettled * 2 : 0.0;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    // Until located, every satellite with an orbit is used at weight 1 with no troposphere, e.g.
    // on the first pass from the geocentre.
    const bool located = Norm(fit.position) > kLocated && lastStep < kSettled;
    const Geodetic geodetic = EcefToGeodetic(fit.position);
    Matrix normal{};
    std::array<double, kMaxParams> rhs{};
    std::array<int, 2> perSystem{};
    double sumSquares = 0.0;
    int rows = 0;
    // The clock columns depend on which systems have rows: count them first.
    for (std::size_t i = 0; i < prep.size(); ++i) {
      views[i].used = false;
      if (!views[i].hasOrbit) {
        continue;
      }
      if (located) {
        double range = 0.0;
        const Vec3 sat = RotateForTravel(prep[i].position, fit.position, range);
        if (AzimuthElevation(fit.position, geodetic, sat).elevation < options.elevationMask) {
          continue;
        }
      }
      views[i].used = true;
      ++perSystem[static_cast<std::size_t>(prep[i].system)];
    }
    // Clock columns follow the position ones in system order, only for systems with rows: GPS and
    // GLONASS both give columns 3 and 4, GLONASS alone gives 3, and a clocks-only fit starts at
    // column 0.
    std::array<int, 2> column{-1, -1};
    int params = positionParams;
    for (std::size_t s = 0; s < 2; ++s) {
      if (perSystem[s] > 0) {
        column[s] = params++;
      }
    }
    for (std::size_t i = 0; i < prep.size(); ++i) {
      if (!views[i].used) {
        continue;
      }
      double range = 0.0;
      const Vec3 sat = RotateForTravel(prep[i].position, fit.position, range);
      double weight = 1.0;
      double troposphere = 0.0;
      if (located) {
        const double elevation = AzimuthElevation(fit.position, geodetic, sat).elevation;
        const double s2 = std::sin(elevation) * std::sin(elevation);
        // Weight sin^2 / (1 + sin^2) grows with elevation: s2 = 0.25 at 30 degrees gives 0.2, and
        // zenith gives 0.5.
        weight = s2 / (1.0 + s2);
        troposphere = options.troposphere ? TroposphereDelay(geodetic, elevation) : 0.0;
      }
      const auto system = static_cast<std::size_t>(prep[i].system);
      // Modelled code: range plus the receiver clock of the satellite's system, minus the
      // satellite clock turned into metres, plus the troposphere.
      const double model = range + fit.clock[system] - SPEED_OF_LIGHT * views[i].clock + troposphere;
      const double residual = prep[i].code - model;
      views[i].residual = residual;
      std::array<double, kMaxParams> row{};
      for (std::size_t k = 0; k < static_cast<std::size_t>(positionParams); ++k) {
        // The derivative of range by the receiver coordinates is minus the unit vector towards the
        // satellite.
        row[k] = -(sat[k] - fit.position[k]) / range;
      }
      row[static_cast<std::size_t>(column[system])] = 1.0;
      // Accumulates the weighted normal equations N = A^T W A and rhs = A^T W r.
      for (std::size_t a = 0; a < static_cast<std::size_t>(params); ++a) {
        rhs[a] += weight * row[a] * residual;
        for (std::size_t b = 0; b < static_cast<std::size_t>(params); ++b) {
          normal[a][b] += weight * row[a] * row[b];
        }
      }
      sumSquares += residual * residual;
      ++rows;
    }
    // A position fit needs one row more than it has unknowns, e.g. 5 satellites for position plus
    // one clock; a clocks-only fit needs one row per clock.
    const int needed = estimatePosition ? params + 1 : params;
    if (rows < needed || rows == 0 || !Invert(normal, params)) {
      return fail();
    }
    std::array<double, kMaxParams> dx{};
    // dx = N^-1 rhs, using the inverse Invert left in normal.
    for (std::size_t a = 0; a < static_cast<std::size_t>(params); ++a) {
      for (std::size_t b = 0; b < static_cast<std::size_t>(params); ++b) {
        dx[a] += normal[a][b] * rhs[b];
      }
    }
    double step = 0.0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(positionParams); ++k) {
      fit.position[k] += dx[k];
      step += dx[k] * dx[k];
    }
    for (std::size_t s = 0; s < 2; ++s) {
      if (column[s] >= 0) {
        const double d = dx[static_cast<std::size_t>(column[s])];
        fit.clock[s] += d;
        step += d * d;
      }
    }
    fit.used = rows;
    // The rms is taken from residuals computed before this pass's update.
    fit.rms = std::sqrt(sumSquares / rows);
    lastStep = std::sqrt(step);
    // Convergence counts only once the fit is located, so a start from the geocentre must settle
    // first; twelve passes without it fail.
    if (lastStep < kConverged && located) {
      fit.ok = true;
      return fit;
    }
  }
  return fail();
}

// Dilutions of precision of the satellites used, seen from `position`, for
// position and one receiver clock.
void ComputeDops(std::span<const SatelliteView> views, const Vec3& position, PointSolution& out) {
  // Each used satellite contributes its east, north and up direction cosines plus a clock 1. After
  // inversion the diagonal holds the variance factors: HDOP from east and north, VDOP from up,
  // TDOP from the clock.
  const Geodetic geodetic = EcefToGeodetic(position);
  Matrix m{};
  int rows = 0;
  for (const SatelliteView& v : views) {
    if (!v.used) {
      continue;
    }
    const AzEl d = AzimuthElevation(position, geodetic, v.position);
    const std::array<double, 4> row = {std::cos(d.elevation) * std::sin(d.azimuth),
                                       std::cos(d.elevation) * std::cos(d.azimuth), std::sin(d.elevation), 1.0};
    for (std::size_t a = 0; a < 4; ++a) {
      for (std::size_t b = 0; b < 4; ++b) {
        m[a][b] += row[a] * row[b];
      }
    }
    ++rows;
  }
  // Fewer than four satellites, or a singular geometry, zero every DOP, and Solve then takes gdop
  // 0 as implausible.
  if (rows < 4 || !Invert(m, 4)) {
    out.gdop = out.pdop = out.hdop = out.vdop = out.tdop = 0.0;
    return;
  }
  out.gdop = std::sqrt(m[0][0] + m[1][1] + m[2][2] + m[3][3]);
  out.pdop = std::sqrt(m[0][0] + m[1][1] + m[2][2]);
  out.hdop = std::sqrt(m[0][0] + m[1][1]);
  out.vdop = std::sqrt(m[2][2]);
  out.tdop = std::sqrt(m[3][3]);
}

}  // namespace

PointSolution PointSolver::Solve(const ObservationEpoch& epoch, const EphemerisSet& ephemerides,
                                 std::span<SatelliteView> views) const {
  std::array<Prepared, kMaxRinexEpochSatellites> prepared{};
  // Only as many satellites as the epoch, the views and the local array all allow are processed;
  // the rest of views is not written.
  const std::size_t count = std::min(epoch.satellites.size(), std::min(views.size(), prepared.size()));

  for (std::size_t i = 0; i < count; ++i) {
    const SatelliteObservations& obs = epoch.satellites[i];
    SatelliteView& view = views[i];
    // Reset first, so a satellite skipped below is left with hasOrbit false and RunFit ignores it.
    view = SatelliteView{};
    view.sat = obs.sat;
    const bool glonass = obs.sat.system == GnssSystem::Glonass;
    // GPS satellites take channel 0; GLONASS ones look up their slot's frequency number.
    const int channel = glonass ? options_.glonassChannel[obs.sat.number] : 0;
    const bool channelKnown = channel != kUnknownGlonassChannel;
    view.glonassChannel = channel;

    const SignalObservation& l1 = obs.band[0];
    const SignalObservation& l2 = obs.band[1];
    if (!l1.Has(SignalObservation::kHasCode)) {
      continue;
    }
    const bool ionoFree = l2.Has(SignalObservation::kHasCode) && channelKnown;
    double code = l1.pseudorange;
    if (ionoFree) {
      const double f1 = CarrierFrequency(obs.sat.system, Band::L1, channel);
      const double f2 = CarrierFrequency(obs.sat.system, Band::L2, channel);
      // Ionosphere-free combination (f1^2 P1 - f2^2 P2) / (f1^2 - f2^2); for GLONASS channel 0 the
      // factors are about 2.53 and -1.53.
      code = (f1 * f1 * l1.pseudorange - f2 * f2 * l2.pseudorange) / (f1 * f1 - f2 * f2);
    }
    // Transmission time: the code gives it up to the satellite clock, which
    // the first state gives.
    GpsTime transmit = epoch.time.Plus(-l1.pseudorange / SPEED_OF_LIGHT);
    std::optional<SatelliteState> state = ephemerides.StateAt(obs.sat, transmit);
    if (!state) {
      continue;
    }
    // The second pass corrects the transmit time by the satellite clock of the first state and
    // evaluates the orbit again there.
    transmit = transmit.Plus(-state->clock);
    state = ephemerides.StateAt(obs.sat, transmit);
    if (!state) {
      continue;
    }
    double clock = state->clock;
    if (!glonass && !ionoFree) {
      if (const GpsEphemeris* eph = ephemerides.SelectGps(obs.sat.number, transmit)) {
        clock -= eph->tgd;  // the broadcast clock is for the L1/L2 combination
      }
    }
    // Stored at the satellite's own index so that prep and views stay aligned.
    prepared[i] = {code, state->position, glonass ? 1 : 0};
    view.hasOrbit = true;
    view.clock = clock;
    double range = 0.0;
    // Views are rotated and angled from the known position, not from the fit.
    view.position = RotateForTravel(state->position, options_.knownPosition, range);
    const AzEl d = AzimuthElevation(options_.knownPosition, knownGeodetic_, view.position);
    view.elevation = d.elevation;
    view.azimuth = d.azimuth;
  }

  const std::span<const Prepared> prep(prepared.data(), count);
  const std::span<SatelliteView> used(views.data(), count);
  PointSolution out;
  // The position fit starts at the geocentre.
  Fit fit = RunFit(options_, prep, used, true, Vec3{});
  if (fit.ok) {
    out.geodetic = EcefToGeodetic(fit.position);
    ComputeDops(used, fit.position, out);
    const bool plausible = fit.rms <= options_.maxRms && out.gdop > 0.0 && out.gdop <= options_.maxGdop &&
                           out.geodetic.height >= kMinHeight && out.geodetic.height <= kMaxHeight;
    if (plausible) {
      out.source = PointSolution::Source::Solved;
    }
  }
  if (out.source != PointSolution::Source::Solved) {
    // Clocks-only fit at the known position; its result is kept whether it succeeds or not, and
    // position and geodetic are forced to the station's.
    fit = RunFit(options_, prep, used, false, options_.knownPosition);
    out.source = PointSolution::Source::KnownPosition;
    fit.position = options_.knownPosition;
    out.geodetic = knownGeodetic_;
    ComputeDops(used, fit.position, out);
  }
  out.position = fit.position;
  out.satellitesUsed = fit.used;
  out.rms = fit.rms;
  // The GPS clock when GPS satellites were used, else the GLONASS one.
  std::array<bool, 2> any{};
  // A system counts only if one of its satellites was used in the final fit; default entries of
  // skipped satellites are GPS with used false, so they add nothing.
  for (std::size_t i = 0; i < count; ++i) {
    any[static_cast<std::size_t>(prep[i].system)] = any[static_cast<std::size_t>(prep[i].system)] || used[i].used;
  }
  // Clocks are kept in metres by the fit and turned back into seconds here.
  out.clockBias = (any[0] ? fit.clock[0] : fit.clock[1]) / SPEED_OF_LIGHT;
  out.glonassOffset = any[0] && any[1] ? (fit.clock[1] - fit.clock[0]) / SPEED_OF_LIGHT : 0.0;
  return out;
}

}  // namespace sim
