// What the board simulator puts into its MPC messages and navigation
// sentences when it replays the real-data scenario: one epoch record turned
// into MPC measurements, and the broadcast ephemerides (moved to the played
// time) turned into the navigation sentences' records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/replay/BoardFormat.h"
#include "sim/scenario/Scenario.h"

namespace sim {

// ---- measurements ---------------------------------------------------------------
// The MPC measurements of one epoch, in the record's satellite order, with the
// remaining counts running down to 0 over the whole epoch (GPS and GLONASS
// together). A satellite with neither a code nor a phase on either band is
// left out. Blocks: C/A from the L1 code and phase (C1C/L1C); L1P the same
// L1 observation (the file has no separate L1 P code, and a P-tracking board
// reports L1P ranges next to C/A); L2P from C2W/L2W (GPS) or C2C/L2C
// (GLONASS). Returns the number written to `out`.
std::size_t BuildMpcEpoch(const Scenario& scenario, const EpochRecord& record, std::span<MpcMeasurement> out);

// ---- navigation data ----------------------------------------------------------
// Conversions of an ephemeris that is already on the played time line
// (ShiftGpsEphemeris / ShiftGlonassEphemeris). `sent` is when the board sends
// the sentence; `leapSeconds` is GPS - UTC at the played time.
SnvSentence SnvFromEphemeris(const GpsEphemeris& eph, const GpsTime& sent);
// The almanac of a satellite as its ephemeris gives it (toa = toe).
SalSentence SalFromEphemeris(const GpsEphemeris& eph, const GpsTime& sent);
SngSentence SngFromEphemeris(const GlonassEphemeris& eph, int leapSeconds);
// The almanac's orbit elements from the ephemeris' state vector (two-body
// orbit, no precession): plausible values, not those a GLONASS satellite sends.
SagSentence SagFromEphemeris(const GlonassEphemeris& eph, int leapSeconds);

// A geostationary SBAS satellite: the scenario's files carry no SBAS
// navigation data, so its ephemeris is made from its nominal longitude.
struct SbasSatellite {
  uint8_t prn = 0;          // 120-151
  double longitude = 0.0;   // degrees east
};
// Reference times on the grid of the board's nominal SBAS output periods.
inline constexpr double kSbasEphemerisGrid = 120.0;  // s
inline constexpr double kSbasAlmanacGrid = 300.0;    // s
SnwSentence SnwForGeostationary(const SbasSatellite& sat, const GpsTime& sent);
SawSentence SawForGeostationary(const SbasSatellite& sat, const GpsTime& sent);

// Klobuchar coefficients: the files carry none, so a set of typical broadcast
// values stands in unless the caller gives others.
struct KlobucharParameters {
  std::array<float, 4> alpha = {1.118e-8f, 7.451e-9f, -5.961e-8f, -5.961e-8f};
  std::array<float, 4> beta = {9.011e4f, 1.638e4f, -1.966e5f, -6.554e4f};
};
// UTC parameters on the grid of the broadcast reference time (4096 s).
inline constexpr double kUtcReferenceGrid = 4096.0;
IonSentence IonAt(const GpsTime& sent, int leapSeconds, const KlobucharParameters& iono);

// GLONASS day of the four-year interval (1..1461) of a GPS time, with the
// leap seconds of that time.
uint16_t GlonassDayNumber(const GpsTime& gps, int leapSeconds);

}  // namespace sim
