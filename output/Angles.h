// Angle units of the command language, the heading guard against 360, the
// local north/east/up frame at an ECEF point and the course and speed over
// ground from an ECEF velocity.
#pragma once

#include <cstdint>

#include "output/Geodesy.h"

// Angle unit codes (the letters a to f).
enum AngleUnit : uint32_t {
  kAnglePackedDms = 97,   // dddmmss.ss
  kAngleDegrees = 98,
  kAngleGrads = 99,
  kAngleRadians = 100,
  kAngleArcSeconds = 101,
  kAnglePackedDm = 102,   // dddmm.mmmm, the NMEA form
};

// Converts `value` in place from one unit to another: 1, or 0 for an unknown
// unit, a packed value with 60 or more minutes (or seconds), or a value that
// is not finite or too large for its packed degrees. The same unit twice
// answers 1 at once.
int ConvertAngle(double& value, uint32_t fromUnit, uint32_t toUnit);

// Keeps a heading of `decimals` decimals from printing as 360: an angle of
// 360 - half a unit of the last decimal or more is lowered by that half unit.
void AdjustAngleNear360(double& angleDeg, uint32_t decimals);

class CLocalFrame {
 public:
  CLocalFrame(double a, double b);

  // Places the frame at an ECEF point (one Bowring step).
  void SetOrigin(double x, double y, double z);
  void SetRotation(double sinLat, double cosLat, double sinLon, double cosLon);
  // v = R v.
  void Rotate(double v[3]) const;

  const double (&Matrix() const)[3][3] { return m_r; }
  double Kz() const { return m_kz; }
  double Rc() const { return m_rc; }
  double N() const { return m_n; }
  double Nh() const { return m_nh; }
  bool Valid() const { return m_valid != 0; }

 private:
  double m_r[3][3];
  double m_a, m_b, m_e2, m_ep2;
  double m_kz, m_rc, m_n, m_nh;
  float m_rf[3][3];
  uint32_t m_valid = 0;
};

class CGNSSCourseSpeed {
 public:
  static constexpr double kNoValue = -1000.0;
  static constexpr double kNoVelocity = -1677.7216;

  CGNSSCourseSpeed() { Reset(); }

  void Reset();
  // Course and speed from the stored velocity at an ECEF position; the
  // velocity then holds north, east and up.
  void Update(double x, double y, double z);

  double course = kNoValue;  // rad in [0, 2 pi) clockwise from north
  double speed = kNoValue;   // m/s
  double checkA = kNoVelocity, checkB = kNoVelocity, checkC = kNoVelocity;
  uint32_t slowMode = 0;
  uint32_t spare[2] = {};
  uint32_t computed = 0;
  double velocity[3] = {kNoVelocity, kNoVelocity, kNoVelocity};
  CLocalFrame frame{6378137.0, 6356752.3141};
};
