/*
 * Implements the scenario's GNSS helpers: carrier frequencies by system and band, a
 * week-plus-seconds GPS time, conversion to and from the service's CGNSSTime and calendar, a
 * leap-second lookup, and WGS-84 geodesy (ECEF/geodetic conversion, local azimuth and elevation, a
 * troposphere model). GpsTime keeps seconds inside one week through Normalised(), which Plus and
 * both service conversions call. LeapSecondsAt builds each table step's instant with CalendarToGps
 * and GpsTime::Plus and compares it with Minus. The geodesy functions share the Norm and Minus
 * vector helpers defined at the end.
 */
#include "sim/scenario/Gnss.h"

#include <cmath>

namespace sim {

namespace {

// UTC dates from which GPS - UTC grew by one second.
struct LeapStep {
  int year;
  int month;
};
// Kept in date order: LeapSecondsAt counts entries until the first one not yet reached, so any new
// step must go at the end.
constexpr LeapStep kLeapSteps[] = {
    {1981, 7}, {1982, 7}, {1983, 7}, {1985, 7}, {1988, 1}, {1990, 1},
    {1991, 1}, {1992, 7}, {1993, 7}, {1994, 7}, {1996, 1}, {1997, 7},
    {1999, 1}, {2006, 1}, {2009, 1}, {2012, 7}, {2015, 7}, {2017, 1},
};

}  // namespace

// GLONASS carriers are base + k * step for each band, e.g. channel k = 1 on L1 gives 1602e6 +
// 0.5625e6 = 1602.5625 MHz; GPS ignores glonassChannel.
double CarrierFrequency(GnssSystem system, Band band, int glonassChannel) {
  if (system == GnssSystem::Glonass) {
    return band == Band::L1 ? kFreqGloL1Base + glonassChannel * kFreqGloL1Step
                            : kFreqGloL2Base + glonassChannel * kFreqGloL2Step;
  }
  // Any band other than L1 is treated as L2.
  return band == Band::L1 ? FREQ_L1 : kFreqGpsL2;
}

// ---------------------------------------------------------------------------
GpsTime GpsTime::Normalised() const {
  GpsTime t = *this;
  // floor rather than truncation, so negative seconds borrow from the week: seconds = -10 gives
  // weeks = -1, week drops by 1 and seconds become 604790.
  const double weeks = std::floor(t.seconds / kSecondsPerWeek);
  t.week += static_cast<int32_t>(weeks);
  t.seconds -= weeks * kSecondsPerWeek;
  if (t.seconds >= kSecondsPerWeek) {  // rounding of a value just below a week
    t.seconds -= kSecondsPerWeek;
    t.week += 1;
  }
  return t;
}

// Only the seconds change; Normalised then carries whole weeks, so a negative delta that crosses
// the start of a week moves to the previous week.
GpsTime GpsTime::Plus(double delta) const {
  GpsTime t = *this;
  t.seconds += delta;
  return t.Normalised();
}

// Weeks and seconds are subtracted separately before being combined, so the large week count is
// never added to the small fractions; neither operand has to be normalised.
double GpsTime::Minus(const GpsTime& other) const {
  return static_cast<double>(week - other.week) * kSecondsPerWeek + (seconds - other.seconds);
}

// Normalises first so that the clamp sees the real week: a time before week 0 becomes week 0,
// second 0, while a week above 65535 is pinned at 65535 and keeps its seconds.
CGNSSTime ToServiceTime(const GpsTime& time) {
  const GpsTime t = time.Normalised();
  if (t.week < 0) {
    return CGNSSTime(0, 0.0);
  }
  if (t.week > UINT16_MAX) {
    return CGNSSTime(UINT16_MAX, t.seconds);
  }
  return CGNSSTime(static_cast<uint16_t>(t.week), t.seconds);
}

GpsTime FromServiceTime(const CGNSSTime& time) { return GpsTime{time.m_week, time.m_seconds}.Normalised(); }

bool IsValidCalendar(const DateTime& c) {
  return IsValidDate(c.day, c.month, c.year) == 1 && c.hour >= 0 && c.hour < 24 && c.minute >= 0 &&
         c.minute < 60 && c.second >= 0.0 && c.second < 61.0;
}

GpsTime CalendarToGps(const DateTime& c) {
  CGNSSDateTime date;
  date.m_day = static_cast<int16_t>(c.day);
  date.m_month = static_cast<int16_t>(c.month);
  date.m_year = static_cast<int16_t>(c.year);
  date.m_secondsOfDay = c.hour * 3600.0 + c.minute * 60.0 + c.second;
  return FromServiceTime(CalendarToGNSSTime(date, 0.0));
}

// Each step's GPS instant depends on the steps already counted, which is why leap feeds the Plus.
// Before the first step the result is 0, and a time between the 2015 and 2017 steps counts 17
// entries.
int LeapSecondsAt(const GpsTime& gpsTime) {
  int leap = 0;
  for (const LeapStep& step : kLeapSteps) {
    // The step takes effect at 00:00:00 UTC, which is (leap + 1) s of GPS time later.
    const GpsTime at = CalendarToGps({step.year, step.month, 1, 0, 0, 0.0}).Plus(leap + 1);
    if (gpsTime.Minus(at) < 0.0) {
      break;
    }
    ++leap;
  }
  return leap;
}

// Removes the nearest whole number of weeks: a = 1000, b = 604000 gives d = -603000,
// floor((-603000 + 302400) / 604800) = floor(-0.497) = -1, so d becomes 1800; a difference of
// exactly +302400 folds to -302400.
double WrapWeekDifference(double secondsA, double secondsB) {
  double d = secondsA - secondsB;
  d -= std::floor((d + kSecondsPerWeek / 2) / kSecondsPerWeek) * kSecondsPerWeek;
  return d;
}

// ---------------------------------------------------------------------------
Geodetic EcefToGeodetic(const Vec3& r) {
  const double rho2 = r[0] * r[0] + r[1] * r[1];
  double z = r[2];
  double v = kWgs84A;
  // Fixed-point iteration on the z term along the ellipsoid normal: sin(lat) comes from the
  // current z, the radius v from sin(lat), and the new z is r[2] + v e^2 sin(lat); it stops once z
  // moves by less than 1e-5 m, or after 12 passes.
  for (int i = 0; i < 12; ++i) {
    const double sinLat = z / std::sqrt(rho2 + z * z);
    v = kWgs84A / std::sqrt(1.0 - WGS84_E2 * sinLat * sinLat);
    const double next = r[2] + v * WGS84_E2 * sinLat;
    const bool done = std::fabs(next - z) < 1e-5;
    z = next;
    if (done) {
      break;
    }
  }
  Geodetic g;
  // On the polar axis the atan would divide by zero, so latitude takes +-pi/2 from the sign of
  // r[2] and longitude is set to 0.
  g.latitude = rho2 > 1e-12 ? std::atan(z / std::sqrt(rho2)) : (r[2] >= 0.0 ? kPi / 2 : -kPi / 2);
  g.longitude = rho2 > 1e-12 ? std::atan2(r[1], r[0]) : 0.0;
  // Height is the distance along the normal, sqrt(rho^2 + z^2), minus the prime-vertical radius v.
  g.height = std::sqrt(rho2 + z * z) - v;
  return g;
}

// Closed-form inverse of EcefToGeodetic using the same radius v, with the polar component scaled
// by (1 - e^2).
Vec3 GeodeticToEcef(const Geodetic& g) {
  const double sinLat = std::sin(g.latitude);
  const double cosLat = std::cos(g.latitude);
  const double v = kWgs84A / std::sqrt(1.0 - WGS84_E2 * sinLat * sinLat);
  return {(v + g.height) * cosLat * std::cos(g.longitude), (v + g.height) * cosLat * std::sin(g.longitude),
          (v * (1.0 - WGS84_E2) + g.height) * sinLat};
}

// Turns the line of sight into the receiver's east-north-up frame from its latitude and longitude.
// A target at zero range returns the default 0, 0.
AzEl AzimuthElevation(const Vec3& receiver, const Geodetic& g, const Vec3& target) {
  const Vec3 d = Minus(target, receiver);
  const double range = Norm(d);
  AzEl out;
  if (range <= 0.0) {
    return out;
  }
  const double sinLat = std::sin(g.latitude), cosLat = std::cos(g.latitude);
  const double sinLon = std::sin(g.longitude), cosLon = std::cos(g.longitude);
  const double east = -sinLon * d[0] + cosLon * d[1];
  const double north = -sinLat * cosLon * d[0] - sinLat * sinLon * d[1] + cosLat * d[2];
  const double up = cosLat * cosLon * d[0] + cosLat * sinLon * d[1] + sinLat * d[2];
  out.azimuth = std::atan2(east, north);
  // atan2 gives (-pi, pi]; adding 2 pi moves west-of-north directions into the 0..2 pi range the
  // header promises.
  if (out.azimuth < 0.0) {
    out.azimuth += 2.0 * kPi;
  }
  out.elevation = std::asin(up / range);
  return out;
}

double TroposphereDelay(const Geodetic& g, double elevation) {
  // Heights outside -100..10000 m and targets at or below the horizon give no delay; heights from
  // -100 up to 0 are computed as sea level.
  if (g.height < -100.0 || g.height > 1e4 || elevation <= 0.0) {
    return 0.0;
  }
  const double h = g.height < 0.0 ? 0.0 : g.height;
  const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);  // hPa
  const double temperature = 15.0 - 6.5e-3 * h + 273.16;                   // K
  const double humidity = 0.7;
  const double vapour = 6.108 * humidity * std::exp((17.15 * temperature - 4684.0) / (temperature - 38.45));
  // cos(pi/2 - elevation) is sin(elevation), so both terms scale as 1/sin(el): at 30 degrees they
  // are twice the zenith delay.
  const double cosZenith = std::cos(kPi / 2 - elevation);
  const double hydrostatic =
      0.0022768 * pressure / (1.0 - 0.00266 * std::cos(2.0 * g.latitude) - 0.00028 * h / 1e3) / cosZenith;
  const double wet = 0.002277 * (1255.0 / temperature + 0.05) * vapour / cosZenith;
  return hydrostatic + wet;
}

double Norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 Minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace sim
