// Geodesy of the receiver: a position on an ellipsoid (`CGNSSPosition`) with
// its ECEF and geodetic forms, local offsets and distances; the two datums
// the system knows (WGS 84 and PZ-90); and the reference position record
// (`CRefPosition`), which keeps one point on both datums.
//
// Lengths are metres, angles radians.
#pragma once

#include <cstdint>

#include "runtime/Constants.h"

struct GeodeticDatum {
  double a;             // semi-major axis, m
  double f;             // flattening
  double e2;            // first eccentricity squared
  double e;             // first eccentricity
  double one_minus_e2;  // 1 - e2
  double tx, ty, tz;    // translation from WGS 84, m
  double sin_rx, sin_ry, sin_rz;
  double cos_rx, cos_ry, cos_rz;
  double scale;
};

inline constexpr GeodeticDatum WGS84_DATUM = {6378137.0, 0.0033528106647474805, WGS84_E2, WGS84_E, WGS84_1_E2,
                                              0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0};
// PZ-90 differs from WGS 84 by a shift of 4.0 m along Z only.
inline constexpr GeodeticDatum PZ90_DATUM = {6378136.0, 0.0033528037430194764, PZ90_E2, PZ90_E, PZ90_1_E2,
                                             0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0};

// A position without its datum.
struct CGNSSCoordinates {
  double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
  uint8_t valid = 0;
};

class CGNSSPosition {
 public:
  // The ECEF to geodetic iteration stops after this many rounds: every point
  // from pole to pole and from -500 m to orbit heights converges in 5.
  static constexpr int kMaxIterations = 10;

  CGNSSPosition() { Init(WGS84_DATUM); }

  void Init(const GeodeticDatum& datum);
  void Assign(const CGNSSPosition& other) { *this = other; }
  void SetECEF(double x, double y, double z);

  // Latitude, longitude and ellipsoidal height on the position's datum:
  // true, or false (all three 0) for coordinates that are not finite.
  bool ToGeodetic(double& lat, double& lon, double& h) const;
  // The same, with the metres per radian of latitude (M + h) and of
  // longitude ((N + h) cos lat).
  bool ToGeodeticWithRadii(double& lat, double& lon, double& h, double& mFactor, double& nFactor) const;
  // Replaces X, Y, Z by the point of the geodetic coordinates (latitudes
  // beyond a pole are reflected over it); valid and W are kept.
  void FromGeodetic(double lat, double lon, double h);
  // Moves the point by metres north, east and up in its local horizon.
  void ApplyLocalOffset(double north, double east, double up);

  double Distance(const CGNSSPosition& other) const;
  // sqrt(X^2 + Y^2 + Z^2); 0.0 for kind 1.
  double GeocentricDistance(uint32_t kind) const;

  void SaveCoordinates(CGNSSCoordinates& out) const;
  void LoadCoordinates(const CGNSSCoordinates& in);

  double X() const { return m_x; }
  double Y() const { return m_y; }
  double Z() const { return m_z; }
  double W() const { return m_w; }
  void SetW(double w) { m_w = w; }
  bool Valid() const { return m_valid != 0; }
  void SetValid(bool valid) { m_valid = valid ? 1 : 0; }
  const GeodeticDatum& Datum() const { return m_datum; }

 private:
  double m_x = 0.0, m_y = 0.0, m_z = 0.0, m_w = 0.0;
  uint8_t m_valid = 0;
  GeodeticDatum m_datum = WGS84_DATUM;
};

// One frame of a reference position.
struct CRefFrame {
  CGNSSPosition position;
  uint32_t fractionsValid = 0;
  double fracX = 0.0, fracY = 0.0, fracZ = 0.0;  // cm below the centimetre, each in (-1, 1)
  uint8_t auxValid = 0;
  double aux[3] = {};
  uint8_t heightValid = 0;
  double antennaHeight = 0.0;  // m
};

class CRefPosition {
 public:
  // Status of a packed-decimal position that cannot be a coordinate.
  static constexpr uint32_t kBadBcd = 6;

  CRefPosition();

  void ClearValues();
  void CopyFrom(const CRefPosition& other) { *this = other; }

  void SetEcef(double x, double y, double z);
  void SetGeodetic(double lat, double lon, double h);
  void SetTransformedEcef(double x, double y, double z);
  // Three five-byte packed-decimal coordinates (X, Y, Z) in centimetres into
  // the WGS 84 position: 0; or 6, with nothing stored and the valid flag
  // cleared, for a digit above 9 or a magnitude beyond 2^31 - 1 cm.
  uint32_t SetEcefFromBcd(const uint8_t bytes[15]);

  const CRefFrame& Wgs84() const { return m_frames[0]; }
  const CRefFrame& Pz90() const { return m_frames[1]; }
  CRefFrame& Wgs84() { return m_frames[0]; }

 private:
  void Forward();
  void Reverse();

  CRefFrame m_frames[2];
};
