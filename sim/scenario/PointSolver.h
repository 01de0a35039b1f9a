// Single-point position from one epoch of pseudoranges and broadcast
// ephemerides: weighted least squares over position, the receiver clock and a
// GLONASS-GPS clock offset, with the ionosphere-free combination where both
// codes are there, a standard troposphere and an elevation mask. Where the
// solution fails its checks, the station's known position stands in (with the
// receiver clock estimated there), so that every epoch has a position.
#pragma once

#include <span>

#include "sim/scenario/Ephemeris.h"
#include "sim/scenario/Gnss.h"
#include "sim/scenario/Rinex.h"

namespace sim {

// One satellite of the epoch as the receiver sees it.
struct SatelliteView {
  SatId sat;
  int glonassChannel = 0;     // frequency number k (GLONASS; kUnknownGlonassChannel when
                              // not known), 0 for GPS
  bool hasOrbit = false;      // an ephemeris covers the epoch and a code was measured
  Vec3 position{};            // ECEF at the reception instant (Earth rotation applied)
  double clock = 0.0;         // satellite clock offset (s) for the code used
  double elevation = 0.0;     // rad, seen from the station's known position
  double azimuth = 0.0;       // rad
  bool used = false;          // in the position solution
  double residual = 0.0;      // m, code residual of the final solution
};

struct PointSolution {
  enum class Source : uint8_t { Solved, KnownPosition, None };
  Source source = Source::None;
  Vec3 position{};           // ECEF, m
  Geodetic geodetic;
  Vec3 velocity{};           // ECEF, m/s (zero: no Doppler in the scenario)
  double clockBias = 0.0;    // receiver clock - GPS time, s
  double clockDrift = 0.0;   // s/s
  double glonassOffset = 0.0;  // GLONASS receiver clock - GPS receiver clock, s
  double gdop = 0, pdop = 0, hdop = 0, vdop = 0, tdop = 0;
  int satellitesUsed = 0;
  double rms = 0.0;          // m, code residuals
};

struct PointSolverOptions {
  Vec3 knownPosition{};           // the station: fallback position and origin of the view
  double elevationMask = 10.0 / kDegPerRad;  // rad
  bool troposphere = true;
  double maxRms = 30.0;           // m: beyond this the solution is refused
  double maxGdop = 30.0;
  // Frequency number by GLONASS slot (index 1..32); kUnknownGlonassChannel
  // where not known, which leaves that satellite on its L1 code alone.
  std::array<int, kMaxSatNumber + 1> glonassChannel = UnknownChannels();

  static constexpr std::array<int, kMaxSatNumber + 1> UnknownChannels() {
    std::array<int, kMaxSatNumber + 1> channels{};
    channels.fill(kUnknownGlonassChannel);
    return channels;
  }
};

class PointSolver {
 public:
  explicit PointSolver(const PointSolverOptions& options);

  // Solves one epoch. `views` receives one entry per satellite of the epoch (in
  // the epoch's order) and must hold at least that many.
  PointSolution Solve(const ObservationEpoch& epoch, const EphemerisSet& ephemerides,
                      std::span<SatelliteView> views) const;

 private:
  PointSolverOptions options_;
  Geodetic knownGeodetic_;
};

}  // namespace sim
