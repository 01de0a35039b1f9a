// Broadcast ephemerides of GPS and GLONASS: satellite position and clock at a
// given time, the choice of the ephemeris that covers an instant, and the shift
// of an ephemeris along the time line (for a scenario replayed at another time).
#pragma once

#include <optional>
#include <vector>

#include "sim/scenario/Gnss.h"

namespace sim {

// GPS LNAV ephemeris, fields as broadcast (angles in radians, IS-GPS-200).
struct GpsEphemeris {
  uint8_t prn = 0;
  GpsTime toc;                 // clock reference time
  double af0 = 0, af1 = 0, af2 = 0;
  double iode = 0, crs = 0, deltaN = 0, m0 = 0;
  double cuc = 0, e = 0, cus = 0, sqrtA = 0;
  double toe = 0;              // seconds of week
  int32_t week = 0;            // week of toe as the source gave it
  double cic = 0, omega0 = 0, cis = 0;
  double i0 = 0, crc = 0, omega = 0, omegaDot = 0;
  double idot = 0, codesOnL2 = 0, l2pDataFlag = 0;
  double accuracy = 0, health = 0, tgd = 0, iodc = 0;
  double transmissionTime = 0, fitInterval = 0;
};

// GLONASS ephemeris: the PZ-90 state vector at the reference time tb, in SI
// units (the files carry km, km/s and km/s^2).
struct GlonassEphemeris {
  uint8_t slot = 0;
  GpsTime toe;                 // tb on the GPS time line (UTC + leap seconds)
  int leapSeconds = 0;         // GPS - UTC used for toe
  double minusTauN = 0;        // s: the clock bias -tau_n
  double gammaN = 0;           // relative frequency bias
  double frameTime = 0;        // message frame time, s of the UTC week
  Vec3 position{};             // m
  Vec3 velocity{};             // m/s
  Vec3 acceleration{};         // m/s^2, the luni-solar term
  double health = 0;
  int frequencyNumber = 0;     // k, -7..+13
  double ageDays = 0;
};

// A satellite's position (ECEF at the instant of computation, no Earth
// rotation applied) and clock offset in seconds (relativistic term included,
// group delay not). A GLONASS state more than a day from tb is left empty
// (all zero).
struct SatelliteState {
  Vec3 position{};
  double clock = 0.0;
};

SatelliteState GpsSatelliteState(const GpsEphemeris& eph, const GpsTime& t);
SatelliteState GlonassSatelliteState(const GlonassEphemeris& eph, const GpsTime& t);

// Largest |t - toe| for which an ephemeris is used.
inline constexpr double kGpsMaxAge = 7200.0;
inline constexpr double kGlonassMaxAge = 1800.0;

// The ephemerides of a scenario and the choice of the one to use at an instant:
// healthy, within its age limit and nearest in time. GPS ephemerides are matched
// on their time of week only: files converted from a stream carry 10-bit weeks
// resolved by the converter, often to the wrong week.
class EphemerisSet {
 public:
  void Add(const GpsEphemeris& eph) { gps_.push_back(eph); }
  void Add(const GlonassEphemeris& eph) { glonass_.push_back(eph); }

  const GpsEphemeris* SelectGps(uint8_t prn, const GpsTime& t) const;
  const GlonassEphemeris* SelectGlonass(uint8_t slot, const GpsTime& t) const;

  // Position and clock of a satellite at t, when an ephemeris covers it.
  std::optional<SatelliteState> StateAt(const SatId& sat, const GpsTime& t) const;

  // The frequency number of a GLONASS slot from its ephemerides, if any.
  std::optional<int> GlonassChannel(uint8_t slot) const;

  const std::vector<GpsEphemeris>& Gps() const { return gps_; }
  const std::vector<GlonassEphemeris>& Glonass() const { return glonass_; }

 private:
  std::vector<GpsEphemeris> gps_;
  std::vector<GlonassEphemeris> glonass_;
};

// The ephemeris moved `delta` seconds along the time line: at t + delta it
// gives the position and clock that the original gives at t. The GPS week is
// first set to the one that puts toe nearest `near` (the epoch it serves), and
// the node longitude absorbs the change of toe's time of week, since the
// orbit's Earth-fixed orientation depends on it.
GpsEphemeris ShiftGpsEphemeris(const GpsEphemeris& eph, const GpsTime& near, double delta);
GlonassEphemeris ShiftGlonassEphemeris(const GlonassEphemeris& eph, double delta);

}  // namespace sim
