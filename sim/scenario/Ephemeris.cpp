/*
 * Computes GPS and GLONASS satellite positions and clock offsets from broadcast ephemerides,
 * selects the ephemeris for an instant, and moves ephemerides along the time line. GPS uses the
 * closed-form Keplerian model with harmonic corrections. GLONASS integrates the state vector from
 * tb with fourth-order Runge-Kutta in steps of at most 30 s. EphemerisSet keeps both lists;
 * StateAt dispatches on the satellite system to a selector that picks the healthy ephemeris
 * nearest in time within an age limit. The shift functions rewrite the reference times so that the
 * same orbit is reproduced at a later played time.
 */
#include "sim/scenario/Ephemeris.h"

#include <cmath>

namespace sim {

namespace {

// Integration step of the GLONASS equations of motion (s).
constexpr double kGlonassStep = 30.0;
// Longest integration from tb (s); an ephemeris is never used this far out.
constexpr double kGlonassMaxIntegration = kSecondsPerDay;

using State6 = std::array<double, 6>;  // x, y, z, vx, vy, vz

// Derivative of the GLONASS state in the rotating PZ-90 frame: central body,
// second zonal harmonic, centrifugal and Coriolis terms, plus the broadcast
// luni-solar acceleration held constant over the fit interval.
State6 GlonassDerivative(const State6& s, const Vec3& lunisolar) {
  const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  const double r = std::sqrt(r2);
  const double r3 = r2 * r;
  const double w2 = kOmegaEarthGlonass * kOmegaEarthGlonass;
  // The common factor of the J2 acceleration, 1.5 J2 GM a^2 / r^5. The x and y axes scale it by (1
  // - 5z^2/r^2) and the z axis by (3 - 5z^2/r^2).
  const double j2Term = 1.5 * kJ2Glonass * kGmGlonass * kPz90A * kPz90A / (r3 * r2);
  const double z2ratio = 5.0 * s[2] * s[2] / r2;
  const double central = -kGmGlonass / r3;
  // In the rotating frame, w2*x and w2*y are the centrifugal terms, and the +2w*vy and -2w*vx
  // terms are the Coriolis terms; z feels neither.
  return {s[3],
          s[4],
          s[5],
          (central - j2Term * (1.0 - z2ratio) + w2) * s[0] + 2.0 * kOmegaEarthGlonass * s[4] + lunisolar[0],
          (central - j2Term * (1.0 - z2ratio) + w2) * s[1] - 2.0 * kOmegaEarthGlonass * s[3] + lunisolar[1],
          (central - j2Term * (3.0 - z2ratio)) * s[2] + lunisolar[2]};
}

State6 Axpy(const State6& s, double h, const State6& k) {
  State6 out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = s[i] + h * k[i];
  }
  return out;
}

// The classic fourth-order Runge-Kutta step, with the luni-solar term held constant over the step.
void RungeKuttaStep(State6& s, double h, const Vec3& lunisolar) {
  const State6 k1 = GlonassDerivative(s, lunisolar);
  const State6 k2 = GlonassDerivative(Axpy(s, h / 2, k1), lunisolar);
  const State6 k3 = GlonassDerivative(Axpy(s, h / 2, k2), lunisolar);
  const State6 k4 = GlonassDerivative(Axpy(s, h, k3), lunisolar);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
  }
}

// The full GPS time of a time of week, in the week that puts it nearest `near`.
GpsTime NearestWeek(double secondsOfWeek, const GpsTime& near) {
  return near.Plus(WrapWeekDifference(secondsOfWeek, near.seconds));
}

// s reduced to 0 <= s < one week.
double SecondsOfWeek(double s) {
  s = std::fmod(s, kSecondsPerWeek);
  return s < 0.0 ? s + kSecondsPerWeek : s;
}

}  // namespace

SatelliteState GpsSatelliteState(const GpsEphemeris& eph, const GpsTime& t) {
  const double a = eph.sqrtA * eph.sqrtA;
  const double tk = WrapWeekDifference(t.seconds, eph.toe);
  // The Keplerian mean motion plus the broadcast correction deltaN.
  const double n = std::sqrt(GM_GPS / (a * a * a)) + eph.deltaN;
  const double mk = eph.m0 + n * tk;
  double ek = mk;
  // Fixed-point iteration of Kepler's equation. It stops once a step changes E by less than 1e-14
  // rad, or after 30 passes.
  for (int i = 0; i < 30; ++i) {
    const double next = mk + eph.e * std::sin(ek);
    const bool done = std::fabs(next - ek) < 1e-14;
    ek = next;
    if (done) {
      break;
    }
  }
  const double sinE = std::sin(ek);
  const double cosE = std::cos(ek);
  const double nu = std::atan2(std::sqrt(1.0 - eph.e * eph.e) * sinE, cosE - eph.e);
  const double phi = nu + eph.omega;
  const double sin2 = std::sin(2.0 * phi);
  const double cos2 = std::cos(2.0 * phi);
  // The second-harmonic corrections to the argument of latitude, radius and inclination.
  const double u = phi + eph.cus * sin2 + eph.cuc * cos2;
  const double r = a * (1.0 - eph.e * cosE) + eph.crs * sin2 + eph.crc * cos2;
  const double inc = eph.i0 + eph.idot * tk + eph.cis * sin2 + eph.cic * cos2;
  const double xp = r * std::cos(u);
  const double yp = r * std::sin(u);
  // The node longitude in the Earth-fixed frame at t, which includes the Earth's rotation since
  // the start of the week.
  const double node = eph.omega0 + (eph.omegaDot - OMEGA_E) * tk - OMEGA_E * eph.toe;
  const double cosNode = std::cos(node), sinNode = std::sin(node), cosInc = std::cos(inc);

  SatelliteState out;
  out.position = {xp * cosNode - yp * cosInc * sinNode, xp * sinNode + yp * cosInc * cosNode,
                  yp * std::sin(inc)};
  const double dt = WrapWeekDifference(t.seconds, eph.toc.seconds);
  // The polynomial clock plus the relativistic term F e sqrtA sinE; tgd is not applied.
  out.clock = eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + REL_CLOCK_F * eph.e * eph.sqrtA * sinE;
  return out;
}

SatelliteState GlonassSatelliteState(const GlonassEphemeris& eph, const GpsTime& t) {
  const double dt = t.Minus(eph.toe);
  // The negated test also rejects a NaN dt, so a NaN time returns the empty state.
  if (!(std::fabs(dt) <= kGlonassMaxIntegration)) {
    return {};
  }
  State6 s = {eph.position[0], eph.position[1], eph.position[2],
              eph.velocity[0], eph.velocity[1], eph.velocity[2]};
  double remaining = dt;
  while (std::fabs(remaining) > 1e-9) {
    // Full 30 s steps in the direction of dt, then the remainder; for example, dt = -75 runs -30,
    // -30 and -15.
    const double h = std::fabs(remaining) > kGlonassStep ? std::copysign(kGlonassStep, remaining) : remaining;
    RungeKuttaStep(s, h, eph.acceleration);
    remaining -= h;
  }
  SatelliteState out;
  out.position = {s[0], s[1], s[2]};
  out.clock = eph.minusTauN + eph.gammaN * dt;
  return out;
}

// ---------------------------------------------------------------------------
const GpsEphemeris* EphemerisSet::SelectGps(uint8_t prn, const GpsTime& t) const {
  const GpsEphemeris* best = nullptr;
  // Starting at the age limit rejects anything older. Because the test is <=, a tie goes to the
  // later entry in the list.
  double bestAge = kGpsMaxAge;
  for (const GpsEphemeris& eph : gps_) {
    if (eph.prn != prn || eph.health != 0.0) {
      continue;
    }
    const double age = std::fabs(WrapWeekDifference(t.seconds, eph.toe));
    if (age <= bestAge) {
      best = &eph;
      bestAge = age;
    }
  }
  return best;
}

const GlonassEphemeris* EphemerisSet::SelectGlonass(uint8_t slot, const GpsTime& t) const {
  const GlonassEphemeris* best = nullptr;
  double bestAge = kGlonassMaxAge;
  for (const GlonassEphemeris& eph : glonass_) {
    if (eph.slot != slot || eph.health != 0.0) {
      continue;
    }
    const double age = std::fabs(t.Minus(eph.toe));
    if (age <= bestAge) {
      best = &eph;
      bestAge = age;
    }
  }
  return best;
}

std::optional<SatelliteState> EphemerisSet::StateAt(const SatId& sat, const GpsTime& t) const {
  if (sat.system == GnssSystem::Gps) {
    if (const GpsEphemeris* eph = SelectGps(sat.number, t)) {
      return GpsSatelliteState(*eph, t);
    }
  } else if (const GlonassEphemeris* eph = SelectGlonass(sat.number, t)) {
    return GlonassSatelliteState(*eph, t);
  }
  return std::nullopt;
}

std::optional<int> EphemerisSet::GlonassChannel(uint8_t slot) const {
  // Returns the first ephemeris of the slot, whatever its health or time.
  for (const GlonassEphemeris& eph : glonass_) {
    if (eph.slot == slot) {
      return eph.frequencyNumber;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
GpsEphemeris ShiftGpsEphemeris(const GpsEphemeris& eph, const GpsTime& near, double delta) {
  GpsEphemeris out = eph;
  // Resolves toe to the full time nearest `near` before shifting, so a wrong source week does not
  // carry over.
  const GpsTime toe = NearestWeek(eph.toe, near).Plus(delta);
  out.week = toe.week;
  out.toe = toe.seconds;
  out.toc = NearestWeek(eph.toc.seconds, near).Plus(delta);
  // The node term -OMEGA_E * toe moves with toe's time of week; keep the
  // Earth-fixed orbit by moving the node longitude the other way.
  out.omega0 = std::remainder(eph.omega0 + OMEGA_E * (out.toe - eph.toe), 2.0 * kPi);
  out.transmissionTime = SecondsOfWeek(eph.transmissionTime + delta);
  return out;
}

GlonassEphemeris ShiftGlonassEphemeris(const GlonassEphemeris& eph, double delta) {
  GlonassEphemeris out = eph;
  // The GLONASS state vector does not depend on the time of week, so only the times move.
  out.toe = eph.toe.Plus(delta);
  out.frameTime = SecondsOfWeek(eph.frameTime + delta);
  return out;
}

}  // namespace sim
