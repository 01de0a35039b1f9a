// The shared GNSS constants and the value that marks a field as not set.
//
// Every value here is fixed at build time. The derived constants hold the
// results of their rules (checked by the tests), so that nothing depends on
// the order in which globals are set up at start-up.
#pragma once

#include <cstdint>

// ---- base constants --------------------------------------------------------
inline constexpr int32_t MAX_SV_PER_SYSTEM = 32;           // satellite slots per constellation
inline constexpr double GM_GPS = 3.986005e14;              // Earth's gravitational constant, m^3/s^2 (GPS)
inline constexpr double OMEGA_E = 7.2921151467e-5;         // Earth rotation rate, rad/s
inline constexpr double SPEED_OF_LIGHT = 299792458.0;      // m/s
inline constexpr double FREQ_L1 = 1575420000.0;            // GPS L1 carrier, Hz (L2: 1227.60 MHz)
inline constexpr double OMEGA_E_DIV_C = 2.432387790989725e-13;  // OMEGA_E / SPEED_OF_LIGHT
inline constexpr double LAMBDA_L1 = 0.1902936727983649;    // L1 wavelength, m (c / 1575.42 MHz)
inline constexpr double LAMBDA_L2 = 0.24421021342456825;   // L2 wavelength, m (c / 1227.60 MHz)
inline constexpr double LAMBDA_WL = 0.8619184003220057;    // wide-lane wavelength, m (c / (f1 - f2))
inline constexpr double WGS84_F = 0.0033528106647474805;   // WGS-84 flattening, 1 / 298.257223563
inline constexpr double WGS84_E2 = 0.0066943799901413165;  // WGS-84 first eccentricity squared, f (2 - f)
inline constexpr double PZ90_F = 0.0033528037430194764;    // PZ-90 flattening, 1 / 298.257839303
inline constexpr double PZ90_E2 = 0.006694366193099747;    // PZ-90 first eccentricity squared, f (2 - f)

// ---- derived constants -----------------------------------------------------
inline constexpr double WGS84_E = 0.08181919084262149;     // sqrt(WGS84_E2)
inline constexpr double WGS84_1_E2 = 0.9933056200098587;   // 1 - WGS84_E2
inline constexpr double PZ90_E = 0.08181910652836383;      // sqrt(PZ90_E2)
inline constexpr double PZ90_1_E2 = 0.9933056338069003;    // 1 - PZ90_E2
// Relativistic clock term: sqrt(GM_GPS) x -2.225300112107237e-17 (-2 / c^2), s/m^0.5.
inline constexpr double REL_CLOCK_F = -4.44280763339306e-10;

// A signed 32-bit identifier or count; the shared instance gl_InvalidValue
// (-1) marks it as not set.
class InvalidValue {
 public:
  constexpr InvalidValue() = default;
  constexpr InvalidValue(int32_t value) : m_value(value) {}  // NOLINT: stored as given

  constexpr int32_t Value() const { return m_value; }

  friend constexpr bool operator==(const InvalidValue& a, const InvalidValue& b) { return a.m_value == b.m_value; }
  friend constexpr bool operator!=(const InvalidValue& a, const InvalidValue& b) { return a.m_value != b.m_value; }

 private:
  int32_t m_value = -1;
};

inline constexpr InvalidValue gl_InvalidValue{-1};
