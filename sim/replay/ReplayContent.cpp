/*
 * Turns one scenario epoch record into MPC measurement blocks, and turns time-shifted broadcast
 * ephemerides, SBAS nominal longitudes and ionospheric/UTC values into navigation-sentence
 * records. BuildMpcEpoch walks the record's satellites and calls SignalOf for each band. SignalOf
 * fills fixed measurement constants, a strength from SnrOf and a Doppler from DopplerOf. DopplerOf
 * reads the neighbouring file epochs through the Scenario, so a record's epochIndex must be its
 * position in that scenario. The sentence builders are independent pure functions; the GLONASS
 * ones share the Moscow-time shift and GlonassDayNumber.
 */
#include "sim/replay/ReplayContent.h"

#include <cmath>

namespace sim {

namespace {

// ---- measurements ---------------------------------------------------------------
// Values the files do not give, filled the way a tracking board would:
constexpr uint8_t kGoodness = 22;        // any non-zero value marks a present block
constexpr uint8_t kPolarity = 5;         // the value a cleared measurement holds on the service
constexpr uint8_t kLockLostWarning = 0x40;
constexpr double kL2SnrDrop = 6.0;       // dB-Hz below L1 when the file gives no strength

// A linear search over the first satelliteCount entries that returns the first match, or null when
// the satellite is not in the record.
const EpochSatellite* FindSatellite(const EpochRecord& rec, const SatId& sat) {
  for (int i = 0; i < rec.satelliteCount; ++i) {
    if (rec.satellites[static_cast<std::size_t>(i)].sat == sat) return &rec.satellites[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// A null record, an absent satellite and a band without phase all give null, so DopplerOf treats
// each of them as a neighbour it cannot use.
const SignalObservation* PhaseOf(const EpochRecord* rec, const SatId& sat, int band) {
  if (rec == nullptr) return nullptr;
  const EpochSatellite* s = FindSatellite(*rec, sat);
  if (s == nullptr) return nullptr;
  const SignalObservation& o = s->band[static_cast<std::size_t>(band)];
  return o.Has(SignalObservation::kHasPhase) ? &o : nullptr;
}

// The Doppler of a signal: the file's when it has one, else minus the rate of
// its carrier phase between the neighbouring file epochs (central where both
// are there), 0 when no neighbour tracks the phase without a loss of lock.
double DopplerOf(const Scenario& scenario, const EpochRecord& rec, const EpochSatellite& sat, int band) {
  const SignalObservation& o = sat.band[static_cast<std::size_t>(band)];
  if (o.Has(SignalObservation::kHasDoppler)) return o.doppler;
  if (!o.Has(SignalObservation::kHasPhase)) return 0.0;
  const std::size_t i = rec.epochIndex;
  const EpochRecord* before = i > 0 ? &scenario.FileEpoch(i - 1) : nullptr;
  const EpochRecord* after = i + 1 < scenario.EpochCount() ? &scenario.FileEpoch(i + 1) : nullptr;
  // A loss of lock at this epoch means the phase broke since the previous epoch, so the earlier
  // phase cannot be differenced against this one.
  const SignalObservation* a = o.Has(SignalObservation::kLossOfLock) ? nullptr : PhaseOf(before, sat.sat, band);
  const SignalObservation* b = PhaseOf(after, sat.sat, band);
  // A loss of lock at the next epoch breaks the phase after this one, so the forward neighbour is
  // dropped as well.
  if (b != nullptr && b->Has(SignalObservation::kLossOfLock)) b = nullptr;
  // Example: the previous epoch has phase 1000 at t=0 and the next has 1010 at t=2, so the central
  // difference is -(1010-1000)/2 = -5 per second. With only one neighbour, the difference is
  // one-sided against this epoch.
  const SignalObservation* from = a != nullptr ? a : &o;
  const SignalObservation* to = b != nullptr ? b : &o;
  // Neither neighbour is usable, so both ends fell back to this observation.
  if (from == to) return 0.0;
  const EpochRecord& fromRec = a != nullptr ? *before : rec;
  const EpochRecord& toRec = b != nullptr ? *after : rec;
  // The interval is taken from the file times, not the played times, so it matches the epochs the
  // phases came from.
  const double dt = FromServiceTime(toRec.fileTime).Minus(FromServiceTime(fromRec.fileTime));
  // A zero or negative interval from duplicate or out-of-order epochs gives 0 instead of dividing.
  return dt > 0.0 ? -(to->phase - from->phase) / dt : 0.0;
}

// The file's signal strength, else one that grows with the elevation.
uint8_t SnrOf(const EpochSatellite& sat, int band) {
  const SignalObservation& o = sat.band[static_cast<std::size_t>(band)];
  // Example: at 30 degrees elevation with band index 1 this gives 32 + 18*0.5 - 6 = 35. A negative
  // elevation is clamped to 0, giving 32 less the band drop.
  double snr = o.Has(SignalObservation::kHasSnr)
                   ? o.snr
                   : 32.0 + 18.0 * std::sin(std::max(0.0, sat.elevation) / kDegPerRad) - band * kL2SnrDrop;
  snr = std::round(snr);
  // Clamps the rounded value into the uint8 range, so an out-of-range file value saturates at 0 or
  // 255.
  return static_cast<uint8_t>(snr < 0 ? 0 : (snr > 255 ? 255 : snr));
}

MpcSignal SignalOf(const Scenario& scenario, const EpochRecord& rec, const EpochSatellite& sat, int band) {
  MpcSignal s;
  const SignalObservation& o = sat.band[static_cast<std::size_t>(band)];
  // The block is returned as constructed, before kGoodness is set. BuildMpcEpoch relies on that to
  // tell an absent band from a present one.
  if (!o.Has(SignalObservation::kHasCode) && !o.Has(SignalObservation::kHasPhase)) return s;
  // The first epoch of the file (also each time the loop starts over) begins
  // a new lock, as does a loss of lock the file marks.
  if (o.Has(SignalObservation::kLossOfLock) || rec.epochIndex == 0) s.warning = kLockLostWarning;
  s.goodness = kGoodness;
  s.polarity = kPolarity;
  s.snr = SnrOf(sat, band);
  s.phase = o.Has(SignalObservation::kHasPhase) ? o.phase : 0.0;
  // Pseudorange in metres becomes range in seconds; for example, 20,000 km gives about 0.0667 s.
  s.range = o.Has(SignalObservation::kHasCode) ? o.pseudorange / SPEED_OF_LIGHT : 0.0;
  // Computed even for a code-only band; DopplerOf returns 0 there unless the file gives a Doppler.
  s.doppler = DopplerOf(scenario, rec, sat, band);
  // No code smoothing: smoothing 0 and count 0.
  return s;
}

// ---- navigation data ------------------------------------------------------------
constexpr double kSecondsPerDayD = 86400.0;
constexpr double kMoscowOffset = 10800.0;        // GLONASS time = UTC + 3 h
constexpr int32_t kDaysToGlonassInterval = 5839;  // 1980-01-06 to 1996-01-01, a leap year
constexpr int32_t kDaysPerInterval = 1461;
constexpr double kGlonassNominalPeriod = 43200.0;       // s, draconic
constexpr double kGlonassNominalInclination = 63.0;     // degrees
constexpr double kGeostationaryRadius = 42164170.0;     // m
constexpr uint8_t kSbasUraIndex = 2;

// User range accuracy (m) upper bounds of URA indexes 0..14.
constexpr double kUraBounds[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24.0, 48.0,
                                 96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

// Returns the first index whose bound is at least the given accuracy: 5.0 m falls between 4.85 and
// 6.85, so it gives 3. Values above 6144 m, and NaN (every comparison is false), give 15.
uint16_t UraIndex(double metres) {
  uint16_t i = 0;
  for (double bound : kUraBounds) {
    if (metres <= bound) return i;
    ++i;
  }
  return 15;
}

// Floors before the cast, so 3725.9 s becomes 3725.
uint32_t WholeSeconds(double s) { return static_cast<uint32_t>(std::floor(s)); }
uint32_t RoundU32(double v) { return static_cast<uint32_t>(std::lround(v)); }
uint16_t WeekOf(const GpsTime& t) { return static_cast<uint16_t>(t.week); }

// Single-precision form for the sentence fields stored as float; Semicircles keeps double
// precision for the fields that need it.
float Semicircles32(double radians) { return static_cast<float>(radians / kPi); }
double Semicircles(double radians) { return radians / kPi; }

// a - b folded into [0, m).
double PositiveModulo(double a, double m) {
  // Example: PositiveModulo(-10, 86400) gives 86390, because fmod keeps the sign of the dividend.
  const double r = std::fmod(a, m);
  return r < 0 ? r + m : r;
}

double SecondsOfDay(const GpsTime& t) { return PositiveModulo(t.seconds, kSecondsPerDayD); }

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Mean anomaly of true anomaly nu on an orbit of eccentricity e.
double MeanAnomaly(double nu, double e) {
  // Uses the half-angle relation between true and eccentric anomaly. For nu in (-pi, pi) the
  // result stays in the same range, and Kepler's equation then gives the mean anomaly.
  const double ea = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(nu / 2.0));
  return ea - e * std::sin(ea);
}

}  // namespace

// Stops once `out` is full, so surplus satellites are dropped. The remaining counts cover only the
// measurements actually written.
std::size_t BuildMpcEpoch(const Scenario& scenario, const EpochRecord& rec, std::span<MpcMeasurement> out) {
  std::size_t n = 0;
  for (int i = 0; i < rec.satelliteCount && n < out.size(); ++i) {
    const EpochSatellite& sat = rec.satellites[static_cast<std::size_t>(i)];
    MpcMeasurement m;
    m.block[kMpcCa] = SignalOf(scenario, rec, sat, static_cast<int>(Band::L1));
    m.block[kMpcL2p] = SignalOf(scenario, rec, sat, static_cast<int>(Band::L2));
    // A satellite with no code and no phase on either band produces no measurement and uses no
    // channel.
    if (m.block[kMpcCa].goodness == 0 && m.block[kMpcL2p].goodness == 0) continue;
    // The L1P block is an exact copy of C/A, warning and Doppler included.
    m.block[kMpcL1p] = m.block[kMpcCa];
    const bool glonass = sat.sat.system == GnssSystem::Glonass;
    // GLONASS measurements carry their time tag in UTC.
    m.tagSeconds = rec.time.m_seconds - (glonass ? rec.leapSeconds : 0);
    // GLONASS slots are offset by 64 so that both systems share the one satellite byte; slot 1
    // becomes 65.
    m.satellite = static_cast<uint8_t>(glonass ? 64 + sat.sat.number : sat.sat.number);
    // Without an orbit, elevation and azimuth keep the measurement's default values.
    if (sat.hasOrbit) {
      m.elevation = sat.elevation;
      m.azimuth = sat.azimuth;
    }
    // Channels are numbered from 1 in write order, so skipped satellites leave no gaps.
    m.channel = static_cast<uint8_t>(n + 1);
    out[n++] = m;
  }
  // Example: with n = 3 the counts are 2, 1 and 0, so the last measurement of the epoch carries 0.
  for (std::size_t k = 0; k < n; ++k) out[k].remaining = static_cast<uint8_t>(n - 1 - k);
  return n;
}

// The week and seconds come from the send time, not from the ephemeris. Angles are converted from
// radians to semicircles and issue-of-data values are rounded to integers.
SnvSentence SnvFromEphemeris(const GpsEphemeris& eph, const GpsTime& sent) {
  SnvSentence s;
  s.week = WeekOf(sent);
  s.seconds = WholeSeconds(sent.seconds);
  s.tgd = static_cast<float>(eph.tgd);
  s.iodc = RoundU32(eph.iodc);
  s.toc = RoundU32(eph.toc.seconds);
  s.af2 = static_cast<float>(eph.af2);
  s.af1 = static_cast<float>(eph.af1);
  s.af0 = static_cast<float>(eph.af0);
  s.iode = RoundU32(eph.iode);
  s.deltaN = Semicircles32(eph.deltaN);
  s.m0 = Semicircles(eph.m0);
  s.e = eph.e;
  s.sqrtA = eph.sqrtA;
  s.toe = RoundU32(eph.toe);
  s.cic = static_cast<float>(eph.cic);
  s.crc = static_cast<float>(eph.crc);
  s.cis = static_cast<float>(eph.cis);
  s.crs = static_cast<float>(eph.crs);
  s.cuc = static_cast<float>(eph.cuc);
  s.cus = static_cast<float>(eph.cus);
  s.omega0 = Semicircles(eph.omega0);
  s.omega = Semicircles(eph.omega);
  s.i0 = Semicircles(eph.i0);
  s.omegaDot = Semicircles32(eph.omegaDot);
  s.idot = Semicircles32(eph.idot);
  s.uraIndex = UraIndex(eph.accuracy);
  s.health = static_cast<uint16_t>(eph.health);
  // A fit interval greater than 4 sets the flag; 4 itself and 0 leave it 0.
  s.fitFlag = eph.fitInterval > 4.0 ? 1 : 0;
  s.prn = eph.prn;
  return s;
}

SalSentence SalFromEphemeris(const GpsEphemeris& eph, const GpsTime& sent) {
  SalSentence s;
  s.prn = eph.prn;
  s.health = static_cast<uint16_t>(eph.health);
  s.e = static_cast<float>(eph.e);
  s.toa = RoundU32(eph.toe);
  s.i0 = Semicircles32(eph.i0);
  s.omegaDot = Semicircles32(eph.omegaDot);
  s.sqrtA = eph.sqrtA;
  s.omega0 = Semicircles(eph.omega0);
  s.omega = Semicircles(eph.omega);
  s.m0 = Semicircles(eph.m0);
  s.af0 = static_cast<float>(eph.af0);
  s.af1 = static_cast<float>(eph.af1);
  // Taken from eph.week, which ShiftGpsEphemeris sets to the week of the shifted toe.
  s.almanacWeek = static_cast<uint16_t>(eph.week);
  s.week = WeekOf(sent);
  s.seconds = WholeSeconds(sent.seconds);
  return s;
}

uint16_t GlonassDayNumber(const GpsTime& gps, int leapSeconds) {
  // Adds three hours and removes the leap seconds, moving GPS time to Moscow time.
  const GpsTime moscow = gps.Plus(kMoscowOffset - leapSeconds);
  // Counts days since the start of the GPS week count; the floor makes a negative seconds value
  // fall into the previous day.
  const int32_t days = moscow.week * 7 + static_cast<int32_t>(std::floor(moscow.seconds / kSecondsPerDayD));
  int32_t inInterval = (days - kDaysToGlonassInterval) % kDaysPerInterval;
  // In C++, % truncates toward zero, so a time before the interval's start gives a negative
  // remainder that is folded back here.
  if (inInterval < 0) inInterval += kDaysPerInterval;
  // Makes the result 1-based, so the first day of an interval is 1.
  return static_cast<uint16_t>(inInterval + 1);
}

SngSentence SngFromEphemeris(const GlonassEphemeris& eph, int leapSeconds) {
  SngSentence s;
  s.tb = RoundU32(SecondsOfDay(eph.toe.Plus(kMoscowOffset - leapSeconds)));
  s.dayNumber = GlonassDayNumber(eph.toe, leapSeconds);
  // frameTime is already in UTC, so only the three hours are added, with no leap seconds, before
  // folding into a day.
  s.tk = RoundU32(PositiveModulo(eph.frameTime + kMoscowOffset, kSecondsPerDayD));
  s.minusTauN = static_cast<float>(eph.minusTauN);
  s.gammaN = static_cast<float>(eph.gammaN);
  // Converts metres to kilometres; position stays in double precision, while velocity and
  // acceleration become float.
  s.x = eph.position[0] / 1000.0;
  s.y = eph.position[1] / 1000.0;
  s.z = eph.position[2] / 1000.0;
  s.vx = static_cast<float>(eph.velocity[0] / 1000.0);
  s.vy = static_cast<float>(eph.velocity[1] / 1000.0);
  s.vz = static_cast<float>(eph.velocity[2] / 1000.0);
  s.ax = static_cast<float>(eph.acceleration[0] / 1000.0);
  s.ay = static_cast<float>(eph.acceleration[1] / 1000.0);
  s.az = static_cast<float>(eph.acceleration[2] / 1000.0);
  s.tauGps = 0.0;  // the files give no GLONASS - GPS time offset
  s.ageDays = static_cast<uint8_t>(std::lround(eph.ageDays));
  s.health = static_cast<uint8_t>(eph.health);
  s.valid = 1;
  s.frequencyNumber = static_cast<int8_t>(eph.frequencyNumber);
  s.slot = eph.slot;
  return s;
}

SagSentence SagFromEphemeris(const GlonassEphemeris& eph, int leapSeconds) {
  SagSentence s;
  s.slot = eph.slot;
  s.frequencyNumber = static_cast<int16_t>(eph.frequencyNumber);
  // Only a health value of exactly 0 counts as healthy.
  s.healthy = eph.health == 0.0 ? 1 : 0;
  s.tauN = static_cast<float>(-eph.minusTauN);

  // Inertial frame aligned with the Earth-fixed one at tb.
  const Vec3& r = eph.position;
  // Adds the Earth's rotation, omega × r, to the Earth-fixed velocity to obtain the inertial
  // velocity.
  const Vec3 v = {eph.velocity[0] - kOmegaEarthGlonass * r[1], eph.velocity[1] + kOmegaEarthGlonass * r[0],
                  eph.velocity[2]};
  const double rn = Norm(r);
  const Vec3 h = Cross(r, v);
  const double hn = Norm(h);
  // The vis-viva equation solved for the semi-major axis.
  const double a = 1.0 / (2.0 / rn - Dot(v, v) / kGmGlonass);
  const Vec3 vh = Cross(v, h);
  // The eccentricity vector (v × h)/GM - r/|r|; its length is e and it points to perigee.
  const Vec3 ev = {vh[0] / kGmGlonass - r[0] / rn, vh[1] / kGmGlonass - r[1] / rn, vh[2] / kGmGlonass - r[2] / rn};
  const double e = Norm(ev);
  const double inc = std::acos(h[2] / hn);
  // For an angular momentum of (sin i sin node, -sin i cos node, cos i), this atan2 recovers the
  // node.
  const double node = std::atan2(h[0], -h[1]);  // inertial longitude of the ascending node
  const double cosNode = std::cos(node);
  const double sinNode = std::sin(node);
  const double sinInc = std::sin(inc);
  const double u = std::atan2(r[2] / sinInc, r[0] * cosNode + r[1] * sinNode);  // argument of latitude
  const double perigee = std::atan2(ev[2] / sinInc, ev[0] * cosNode + ev[1] * sinNode);
  const double meanMotion = std::sqrt(kGmGlonass / (a * a * a));
  const double period = 2.0 * kPi / meanMotion;

  // Time since the last ascending node, then the first node of the GLONASS day.
  const double sinceNode =
      PositiveModulo(MeanAnomaly(u - perigee, e) - MeanAnomaly(-perigee, e), 2.0 * kPi) / meanMotion;
  const double tb = SecondsOfDay(eph.toe.Plus(kMoscowOffset - leapSeconds));
  const double nodeTime = tb - sinceNode;
  // Example: tb = 1000 s and sinceNode = 3000 s give nodeTime = -2000. With a period of 40500 s
  // this folds to 38500, the first node at or after the start of the day.
  const double tLambda = PositiveModulo(nodeTime, period);
  // The inertial frame matches the Earth-fixed one at tb. Rotating by the Earth's turn between tb
  // and tLambda gives the node's Earth-fixed longitude, kept within [-pi, pi].
  const double lambda = std::remainder(node - kOmegaEarthGlonass * (tLambda - tb), 2.0 * kPi);

  s.eccentricity = static_cast<float>(e);
  // Converts the inclination to semicircles and subtracts the nominal 63 degrees expressed in
  // semicircles (63/180).
  s.deltaI = static_cast<float>(inc / kPi - kGlonassNominalInclination / 180.0);
  s.omega = Semicircles32(std::remainder(perigee, 2.0 * kPi));
  s.lambda = Semicircles32(lambda);
  s.tLambda = static_cast<float>(tLambda);
  // The two-body period less the nominal one; the rate of change is not derived, so it is sent as
  // 0.
  s.deltaT = static_cast<float>(period - kGlonassNominalPeriod);
  s.deltaTDot = 0.0f;
  s.dayNumber = GlonassDayNumber(eph.toe, leapSeconds);
  return s;
}

SnwSentence SnwForGeostationary(const SbasSatellite& sat, const GpsTime& sent) {
  SnwSentence s;
  // Example: a send time 3725 s into the day gives t0 = 3720 on the 120 s grid.
  const double t0 = std::floor(SecondsOfDay(sent) / kSbasEphemerisGrid) * kSbasEphemerisGrid;
  // The grid index modulo 256; 3720 / 120 gives an iodn of 31.
  s.iodn = static_cast<uint8_t>(static_cast<uint32_t>(t0 / kSbasEphemerisGrid) & 0xFFu);
  s.uraIndex = kSbasUraIndex;
  s.t0 = WholeSeconds(t0);
  const double lon = sat.longitude / kDegPerRad;
  // A fixed point on the equator at geostationary radius, at the satellite's nominal longitude.
  s.x = kGeostationaryRadius * std::cos(lon);
  s.y = kGeostationaryRadius * std::sin(lon);
  s.z = 0.0;
  s.seconds = WholeSeconds(sent.seconds);
  s.week = WeekOf(sent);
  s.prn = sat.prn;
  return s;
}

SawSentence SawForGeostationary(const SbasSatellite& sat, const GpsTime& sent) {
  SawSentence s;
  const double lon = sat.longitude / kDegPerRad;
  s.x = static_cast<float>(kGeostationaryRadius * std::cos(lon));
  s.y = static_cast<float>(kGeostationaryRadius * std::sin(lon));
  // Example: 3725 s into the day floors to 3600 on the 300 s grid.
  s.t0 = WholeSeconds(std::floor(SecondsOfDay(sent) / kSbasAlmanacGrid) * kSbasAlmanacGrid);
  s.seconds = WholeSeconds(sent.seconds);
  s.week = WeekOf(sent);
  s.prn = sat.prn;
  return s;
}

IonSentence IonAt(const GpsTime& sent, int leapSeconds, const KlobucharParameters& iono) {
  IonSentence s;
  for (std::size_t i = 0; i < 4; ++i) {
    s.alpha[i] = iono.alpha[i];
    s.beta[i] = iono.beta[i];
  }
  // GPS - UTC in whole seconds only (the files give no fractional offset),
  // and no leap second announced: the "next" one is the present count.
  s.a0 = 0.0;
  s.a1 = 0.0;
  // Floors the time of week to the 4096 s grid; for example, 100000 s gives 98304 s.
  s.tot = WholeSeconds(std::floor(sent.seconds / kUtcReferenceGrid) * kUtcReferenceGrid);
  s.wnt = WeekOf(sent);
  s.leapSeconds = static_cast<int16_t>(leapSeconds);
  s.wnlsf = WeekOf(sent);
  // With the future count equal to the present one, the week and day of the announced leap second
  // change nothing.
  s.dn = 1;
  s.leapSecondsFuture = static_cast<int16_t>(leapSeconds);
  s.week = WeekOf(sent);
  s.seconds = WholeSeconds(sent.seconds);
  return s;
}

}  // namespace sim
