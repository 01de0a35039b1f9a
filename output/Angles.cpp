// Angle units, the local frame and course over ground.
#include "output/Angles.h"
#include "output/SentenceFields.h"

#include <cmath>

using sentence::kDegreesPerRadian;

namespace {

// Conversion factors in inverse pairs: 1 grad is pi/200 rad, and 1 arcsecond is pi/648000 rad.
constexpr double kRadiansPerDegree = 0.0174532925199433;
constexpr double kRadiansPerGrad = 0.01570796326794897;
constexpr double kGradsPerRadian = 63.661977236758204;
constexpr double kRadiansPerArcSecond = 4.848136811095361e-6;
constexpr double kArcSecondsPerRadian = 206264.80624709628;
// 1/60, one minute in degrees.
constexpr double kDegreesPerMinute = 0.016666666666666666;
// Packed degrees are truncated to a 32-bit integer.
constexpr double kMaxPackedDegrees = 2147483647.0;
constexpr double kHalfPi = 1.5707963267949;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kTwoPi = 6.28318530717959;

// Converts v to radians in place. It returns false for an unknown unit or a packed value out of
// range, and v is then left unchanged.
bool ToRadians(double& v, uint32_t unit) {
  switch (unit) {
    case kAngleDegrees: v *= kRadiansPerDegree; return true;
    case kAngleGrads: v *= kRadiansPerGrad; return true;
    case kAngleRadians: return true;
    case kAngleArcSeconds: v *= kRadiansPerArcSecond; return true;
    case kAnglePackedDm: {
      const double sign = v < 0.0 ? -1.0 : 1.0;
      const double packed = std::fabs(v) * 0.01;
      // Checked before the int32 cast, which cannot hold a larger value.
      if (packed >= kMaxPackedDegrees) return false;
      const auto deg = static_cast<int32_t>(packed);
      const double min = (packed - deg) * 100.0;
      if (min >= 60.0) return false;
      // Example: 4530.5 gives packed 45.305, which is 45 degrees and 30.5 minutes, so 45.508333
      // degrees; 4560.0 is refused for its 60 minutes.
      v = (min * kDegreesPerMinute + deg) * sign * kRadiansPerDegree;
      return true;
    }
    case kAnglePackedDms: {
      const double sign = v < 0.0 ? -1.0 : 1.0;
      const double packed = std::fabs(v);
      if (packed * 0.0001 >= kMaxPackedDegrees) return false;
      const double deg = std::trunc(packed * 0.0001);
      const double min = std::trunc((packed - deg * 10000.0) * 0.01);
      const double sec = packed - deg * 10000.0 - min * 100.0;
      if (min >= 60.0 || sec >= 60.0) return false;
      // Example: 1234530.5 splits into 123 degrees, 45 minutes and 30.5 seconds, which is
      // 123.758472 degrees.
      v = (deg + min / 60.0 + sec / 3600.0) * sign * kRadiansPerDegree;
      return true;
    }
    default: return false;
  }
}

bool FromRadians(double& v, uint32_t unit) {
  switch (unit) {
    case kAngleDegrees: v *= kDegreesPerRadian; return true;
    case kAngleGrads: v *= kGradsPerRadian; return true;
    case kAngleRadians: return true;
    case kAngleArcSeconds: v *= kArcSecondsPerRadian; return true;
    case kAnglePackedDm: {
      const double sign = v < 0.0 ? -1.0 : 1.0;
      const double d = std::fabs(v) * kDegreesPerRadian;
      if (d >= kMaxPackedDegrees) return false;
      const double deg = std::trunc(d);
      // Example: 45.508333 degrees keeps 45 and turns 0.508333 into 30.5 minutes, so 45.305 times
      // 100 gives 4530.5.
      v = ((d - deg) * 60.0 * 0.01 + deg) * sign * 100.0;
      return true;
    }
    case kAnglePackedDms: {
      const double sign = v < 0.0 ? -1.0 : 1.0;
      const double d = std::fabs(v) * kDegreesPerRadian;
      if (d >= kMaxPackedDegrees) return false;
      double deg = std::trunc(d);
      double min = std::trunc((d - deg) * 60.0);
      double sec = ((d - deg) * 60.0 - min) * 60.0;
      // Seconds that would print as 60 at four decimals carry into the minute.
      if (sec >= 59.99995) {
        sec = 0.0;
        min += 1.0;
      }
      // A carried minute can make 60, which rolls into the degrees: 10.99999999 degrees gives 59
      // minutes and 59.99996 seconds, then 60 minutes, and finally 110000.
      if (min >= 60.0) {
        min -= 60.0;
        deg += 1.0;
      }
      v = (deg * 10000.0 + min * 100.0 + sec) * sign;
      return true;
    }
    default: return false;
  }
}

}  // namespace

int ConvertAngle(double& value, uint32_t fromUnit, uint32_t toUnit) {
  // The same unit answers 1 at once, even for an unknown code or a value that is not finite.
  if (fromUnit == toUnit) return 1;
  // Checked before any packed value is truncated to 32 bits.
  if (!std::isfinite(value)) return 0;
  if (!ToRadians(value, fromUnit)) return 0;
  // Radians need no second step.
  if (toUnit == kAngleRadians) return 1;
  return FromRadians(value, toUnit) ? 1 : 0;
}

void AdjustAngleNear360(double& angleDeg, uint32_t decimals) {
  double step = 0.5;
  // step is half a unit of the last decimal: with 1 decimal it is 0.05, so 359.96 becomes 359.91
  // and prints as 359.9.
  for (uint32_t i = 0; i < decimals; ++i) step *= 0.1;
  if (angleDeg >= 360.0 - step) angleDeg -= step;
}

// ---------------------------------------------------------------------------
// CLocalFrame

CLocalFrame::CLocalFrame(double a, double b)
    : m_r{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      m_a(a),
      m_b(b),
      m_e2((a * a - b * b) / (a * a)),
      m_ep2((a * a - b * b) / (b * b)),
      m_kz(a),
      m_rc(a),
      m_n(a),
      m_nh(a),
      m_rf{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} {}

void CLocalFrame::SetOrigin(double x, double y, double z) {
  const double p = std::sqrt(x * x + y * y);
  double sinLon = 0.0, cosLon = 1.0;
  // On the polar axis (p within 1 mm) longitude is undefined and is taken as 0.
  if (p > 0.001) {
    sinLon = y / p;
    cosLon = x / p;
  }
  // sinU and cosU belong to the reduced latitude, the first guess of the Bowring step.
  const double r = std::sqrt((m_b * p) * (m_b * p) + (m_a * z) * (m_a * z));
  double sinU = 0.0, cosU = 1.0;
  if (r > 0.001) {
    sinU = m_a * z / r;
    cosU = m_b * p / r;
  }
  // The Bowring step: tan(lat) = (z + e'^2 b sin^3 u) / (p - e^2 a cos^3 u).
  const double num = z + m_ep2 * m_b * sinU * sinU * sinU;
  const double den = p - m_e2 * m_a * cosU * cosU * cosU;
  const double q = std::sqrt(num * num + den * den);
  double sinLat = 0.0, cosLat = 1.0;
  if (q > 0.001) {
    sinLat = num / q;
    cosLat = den / q;
  }
  SetRotation(sinLat, cosLat, sinLon, cosLon);
  // m_n is the prime vertical radius. m_nh is the distance from the point to where its normal
  // meets the z axis, which equals N plus the height.
  m_n = m_a / std::sqrt(1.0 - m_e2 * sinLat * sinLat);
  const double t = m_n * m_e2 * sinLat + z;
  m_nh = std::sqrt(t * t + p * p);
  // m_kz is (1 - e^2) N plus that height, and m_rc is the radius of the point's parallel, (N + h)
  // cos(lat).
  m_kz = (1.0 - m_e2) * m_n + (m_nh - m_n);
  m_rc = m_nh * cosLat;
}

void CLocalFrame::SetRotation(double sinLat, double cosLat, double sinLon, double cosLon) {
  // The rows are the north, east and up unit vectors at the origin, so Rotate turns an ECEF vector
  // into north, east and up.
  const double rows[3][3] = {{-sinLat * cosLon, -sinLat * sinLon, cosLat},
                             {-sinLon, cosLon, 0.0},
                             {cosLat * cosLon, cosLat * sinLon, sinLat}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m_r[i][j] = rows[i][j];
      // The float copy m_rf is kept equal to m_r.
      m_rf[i][j] = static_cast<float>(rows[i][j]);
    }
  }
  m_valid = 1;
}

void CLocalFrame::Rotate(double v[3]) const {
  // v is copied first because it is overwritten in place.
  const double in[3] = {v[0], v[1], v[2]};
  for (int i = 0; i < 3; ++i) v[i] = m_r[i][0] * in[0] + m_r[i][1] * in[1] + m_r[i][2] * in[2];
}

// ---------------------------------------------------------------------------
// CGNSSCourseSpeed

void CGNSSCourseSpeed::Reset() {
  course = speed = kNoValue;
  checkA = checkB = checkC = kNoVelocity;
  velocity[0] = velocity[1] = velocity[2] = kNoVelocity;
  slowMode = 0;
  spare[0] = spare[1] = 0;
  computed = 0;
  // The semi-axes are 6378137 m and 6356752.3141 m; a new frame also clears m_valid.
  frame = CLocalFrame(6378137.0, 6356752.3141);
}

void CGNSSCourseSpeed::Update(double x, double y, double z) {
  // computed is set even when no velocity is known, so callers that test it do not try again.
  computed = 1;
  // Only checkA and checkB mark a missing velocity; velocity itself is not tested.
  if (checkA == kNoVelocity || checkB == kNoVelocity) {
    course = speed = kNoValue;
    return;
  }
  frame.SetOrigin(x, y, z);
  // The rotation is in place: afterwards velocity holds north, east and up, and a second call
  // would rotate it again.
  frame.Rotate(velocity);
  const double north = velocity[0];
  const double east = velocity[1];
  speed = std::sqrt(north * north + east * east);
  const double threshold = slowMode != 0 ? 0.05 : 0.1;
  // Below 0.1 m/s, or 0.05 m/s in slow mode, the course is set to 0.
  if (speed <= threshold) {
    course = 0.0;
    return;
  }
  // Due east gives pi/2 and due west gives 3 pi/2.
  if (north == 0.0) {
    course = east >= 0.0 ? kHalfPi : kThreeHalfPi;
    return;
  }
  course = std::atan2(east, north);
  // atan2 gives a result in (-pi, pi], and negatives move into [0, 2 pi): atan2(-1, 1) = -pi/4
  // becomes 7 pi/4.
  if (course < 0.0) {
    course += kTwoPi;
  } else if (course >= kTwoPi) {
    course -= kTwoPi;
  }
}
