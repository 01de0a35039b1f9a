// Positions on the ellipsoid, datums and the reference position record.
#include "output/Geodesy.h"

#include <cmath>
#include <cstdint>

namespace {

// The constants of the two conversions.
constexpr double kPi = 3.14159265358979;
constexpr double kGeodesyTwoPi = 6.28318530717958;
constexpr double kGeodesyHalfPi = 1.5707963267949;
// The iteration ends when the Z term moves less than this (m).
constexpr double kConvergence = 0.001;
// Beyond this many turns an angle is not a position: reduced once, not looped.
constexpr double kMaxTurns = 1e6;

// Rotates (u, v) by the angle of sine s and cosine c; nothing when s is 0.
void PlaneRotate(double& u, double& v, double s, double c) {
  // With PZ90_DATUM's zero sines, every rotation in Forward and Reverse returns here and leaves
  // the values as they were.
  if (s == 0.0) return;
  const double u0 = u;
  u = u0 * c - v * s;
  v = v * c + u0 * s;
}

// The part of a coordinate below one centimetre, in centimetres.
double Fraction(double v) {
  const double c = 100.0 * v;
  // Out of int32 range, or NaN, the cast below is undefined, so such a value gives 0.
  if (!(std::fabs(c) < 2147483647.0)) return 0.0;
  // The cast truncates toward zero, so the fraction keeps v's sign: 1.23456 gives 0.456, and
  // -1.23456 gives -0.456.
  return c - static_cast<double>(static_cast<int32_t>(c));
}

void StoreFractions(CRefFrame& frame) {
  frame.fracX = Fraction(frame.position.X());
  frame.fracY = Fraction(frame.position.Y());
  frame.fracZ = Fraction(frame.position.Z());
  frame.fractionsValid = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// CGNSSPosition

void CGNSSPosition::Init(const GeodeticDatum& datum) {
  m_x = m_y = m_z = m_w = 0.0;
  m_valid = 0;
  m_datum = datum;
}

void CGNSSPosition::SetECEF(double x, double y, double z) {
  m_x = x;
  m_y = y;
  m_z = z;
  m_valid = 1;
}

bool CGNSSPosition::ToGeodetic(double& lat, double& lon, double& h) const {
  // Zeroed first so that a refusal leaves all three at 0.
  lat = lon = h = 0.0;
  if (!std::isfinite(m_x) || !std::isfinite(m_y) || !std::isfinite(m_z)) return false;
  const double a = m_datum.a;
  const double e2 = m_datum.e2;
  lon = std::atan2(m_y, m_x);
  const double p2 = m_x * m_x + m_y * m_y;
  // In the equatorial plane the latitude is 0 and h = p - a; the iteration would end in 0 / 0.
  if (m_z == 0.0) {
    h = std::sqrt(p2) - a;
    return true;
  }
  // t converges to Z + e2 N sin(lat); s is the sine of the latitude that t gives.
  double t = m_z;
  for (int round = 0; round < kMaxIterations; ++round) {
    const double previous = t;
    const double s = t / std::sqrt(t * t + p2);
    t = m_z + e2 * s * a / std::sqrt(1.0 - e2 * s * s);
    // Ends at a change under 1 mm, or after kMaxIterations rounds without one.
    if (std::fabs(t - previous) < kConvergence) break;
  }
  const double s = t / std::sqrt(t * t + p2);
  // At a pole (p2 = 0) s is exactly plus or minus 1, and the latitude is set to plus or minus pi/2
  // directly.
  lat = std::fabs(s) == 1.0 ? s * kGeodesyHalfPi : std::atan2(s, std::sqrt(1.0 - s * s));
  // t / s is the length of the normal from the point to the axis, N + h; subtracting N leaves h.
  h = t / s - a / std::sqrt(1.0 - e2 * s * s);
  return true;
}

bool CGNSSPosition::ToGeodeticWithRadii(double& lat, double& lon, double& h, double& mFactor,
                                        double& nFactor) const {
  mFactor = nFactor = 0.0;
  if (!ToGeodetic(lat, lon, h)) return false;
  const double sinLat = std::sin(lat);
  const double w2 = 1.0 - m_datum.e2 * sinLat * sinLat;
  const double n = m_datum.a / std::sqrt(w2);
  const double m = m_datum.a * (1.0 - m_datum.e2) / (w2 * std::sqrt(w2));
  // At the equator on WGS 84, M = a(1 - e2), about 6335439 m, so 1 m north is about 1.58e-7 rad of
  // latitude.
  mFactor = m + h;
  nFactor = (n + h) * std::cos(lat);
  return true;
}

void CGNSSPosition::FromGeodetic(double lat, double lon, double h) {
  // Far outside any turn: reduced in one step so that the loops below end.
  if (std::fabs(lat) > kMaxTurns * kGeodesyTwoPi) lat = std::fmod(lat, kGeodesyTwoPi);
  if (std::fabs(lon) > kMaxTurns * kGeodesyTwoPi) lon = std::fmod(lon, kGeodesyTwoPi);
  // An infinite or NaN angle skips the loops: subtracting turns from infinity would never end.
  if (std::isfinite(lat) && std::isfinite(lon)) {
    while (std::fabs(lat) > kGeodesyHalfPi) {
      // Reflection over the pole: a latitude of 100 degrees becomes 80, and the longitude moves
      // half a turn.
      lat = lat > 0.0 ? kPi - lat : -kPi - lat;
      lon = lon > 0.0 ? lon - kPi : lon + kPi;
    }
    while (std::fabs(lon) > kPi) lon = lon > 0.0 ? lon - kGeodesyTwoPi : lon + kGeodesyTwoPi;
  }
  const double sinLat = std::sin(lat);
  const double cosLat = std::cos(lat);
  const double n = m_datum.a / std::sqrt(1.0 - m_datum.e2 * sinLat * sinLat);
  m_x = (n + h) * cosLat * std::cos(lon);
  m_y = (n + h) * cosLat * std::sin(lon);
  m_z = (n * (1.0 - m_datum.e2) + h) * sinLat;
}

void CGNSSPosition::ApplyLocalOffset(double north, double east, double up) {
  double lat = 0.0, lon = 0.0, h = 0.0, m = 0.0, n = 0.0;
  if (!ToGeodeticWithRadii(lat, lon, h, m, n)) return;
  lat += north / m;
  lon += east / n;
  h += up;
  FromGeodetic(lat, lon, h);
}

double CGNSSPosition::Distance(const CGNSSPosition& other) const {
  const double dx = m_x - other.m_x, dy = m_y - other.m_y, dz = m_z - other.m_z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double CGNSSPosition::GeocentricDistance(uint32_t kind) const {
  if (kind == 1) return 0.0;
  return std::sqrt(m_x * m_x + m_y * m_y + m_z * m_z);
}

// The datum is not saved; LoadCoordinates puts every loaded point on WGS 84.
void CGNSSPosition::SaveCoordinates(CGNSSCoordinates& out) const { out = {m_x, m_y, m_z, m_w, m_valid}; }

void CGNSSPosition::LoadCoordinates(const CGNSSCoordinates& in) {
  Init(WGS84_DATUM);
  m_x = in.x;
  m_y = in.y;
  m_z = in.z;
  m_w = in.w;
  m_valid = in.valid;
}

// ---------------------------------------------------------------------------
// CRefPosition

CRefPosition::CRefPosition() {
  ClearValues();
  // ClearValues re-inits only the WGS 84 frame, so the PZ-90 datum is set once, here.
  m_frames[1].position.Init(PZ90_DATUM);
}

void CRefPosition::ClearValues() {
  m_frames[0].position.Init(WGS84_DATUM);
  for (CRefFrame& frame : m_frames) {
    frame.fractionsValid = 0;
    frame.fracX = frame.fracY = frame.fracZ = 0.0;
    frame.auxValid = 0;
    frame.aux[0] = frame.aux[1] = frame.aux[2] = 0.0;
    frame.heightValid = 0;
    frame.antennaHeight = 0.0;
  }
}

void CRefPosition::SetEcef(double x, double y, double z) {
  m_frames[0].position.SetECEF(x, y, z);
  StoreFractions(m_frames[0]);
  // Forward follows every WGS 84 change, so the two frames describe one point.
  Forward();
}

void CRefPosition::SetGeodetic(double lat, double lon, double h) {
  m_frames[0].position.FromGeodetic(lat, lon, h);
  StoreFractions(m_frames[0]);
  Forward();
}

void CRefPosition::SetTransformedEcef(double x, double y, double z) {
  m_frames[1].position.SetECEF(x, y, z);
  StoreFractions(m_frames[1]);
  Reverse();
}

void CRefPosition::Forward() {
  const GeodeticDatum& d = PZ90_DATUM;
  const CGNSSPosition& from = m_frames[0].position;
  // With PZ90_DATUM only Z moves: a WGS 84 Z of 1000.0 m becomes 996.0 m here, and Reverse adds
  // the 4.0 m back.
  double x = (from.X() - d.tx) / d.scale;
  double y = (from.Y() - d.ty) / d.scale;
  double z = (from.Z() - d.tz) / d.scale;
  PlaneRotate(y, x, d.sin_rz, d.cos_rz);
  PlaneRotate(x, z, d.sin_ry, d.cos_ry);
  PlaneRotate(z, y, d.sin_rx, d.cos_rx);
  m_frames[1].position.SetECEF(x, y, z);
  StoreFractions(m_frames[1]);
}

void CRefPosition::Reverse() {
  const GeodeticDatum& d = PZ90_DATUM;
  const CGNSSPosition& from = m_frames[1].position;
  double x = from.X(), y = from.Y(), z = from.Z();
  // Swapping the two axes in a call rotates by the opposite angle, and the order is Forward's
  // reversed, so this undoes Forward.
  PlaneRotate(y, z, d.sin_rx, d.cos_rx);
  PlaneRotate(z, x, d.sin_ry, d.cos_ry);
  PlaneRotate(x, y, d.sin_rz, d.cos_rz);
  m_frames[0].position.SetECEF(d.scale * x + d.tx, d.scale * y + d.ty, d.scale * z + d.tz);
  StoreFractions(m_frames[0]);
}

uint32_t CRefPosition::SetEcefFromBcd(const uint8_t bytes[15]) {
  constexpr int64_t kMaxCentimetres = 2147483647;
  double values[3] = {};
  for (int axis = 0; axis < 3; ++axis) {
    const uint8_t* field = bytes + 5 * axis;
    // Ten digits, counted in 64 bits so that a corrupt field cannot wrap.
    int64_t count = 0;
    for (int i = 0; i < 5; ++i) {
      // The first byte's top bit is the sign, so its tens digit has three bits: the field 0x80
      // 0x00 0x00 0x12 0x34 is -1234 cm, or -12.34 m.
      const uint8_t tens = i == 0 ? static_cast<uint8_t>((field[0] >> 4) & 0x07) : static_cast<uint8_t>(field[i] >> 4);
      const uint8_t units = static_cast<uint8_t>(field[i] & 0x0F);
      if (tens > 9 || units > 9) {
        m_frames[0].position.SetValid(false);
        return kBadBcd;
      }
      count = count * 100 + tens * 10 + units;
    }
    // Ten digits reach 7999999999; anything above 2^31 - 1 cm is refused.
    if (count > kMaxCentimetres) {
      m_frames[0].position.SetValid(false);
      return kBadBcd;
    }
    const double metres = static_cast<double>(count) * 0.01;
    values[axis] = (field[0] & 0x80) != 0 ? -metres : metres;
  }
  // All three axes decode before anything is stored; the fractions and the PZ-90 frame are not
  // updated here.
  m_frames[0].position.SetECEF(values[0], values[1], values[2]);
  return 0;
}
