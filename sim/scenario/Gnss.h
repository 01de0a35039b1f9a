// Basic GNSS vocabulary of the board simulator's scenario: satellite
// identities, a precise GPS time, carrier frequencies, the leap-second table and
// the few geodetic helpers the scenario needs (ECEF <-> geodetic, azimuth and
// elevation, a standard-atmosphere troposphere).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/Constants.h"
#include "runtime/GnssTime.h"

namespace sim {

// ---- constants -------------------------------------------------------------
// Beside the shared ones (runtime/Constants.h: GM_GPS, OMEGA_E, SPEED_OF_LIGHT,
// FREQ_L1, WGS84_E2, REL_CLOCK_F).
inline constexpr double kFreqGpsL2 = 1227.60e6;            // Hz
inline constexpr double kWgs84A = 6378137.0;               // m, WGS-84 semi-major axis

// GLONASS (ICD 2008, PZ-90) values.
inline constexpr double kGmGlonass = 3.9860044e14;         // m^3/s^2
inline constexpr double kOmegaEarthGlonass = 7.292115e-5;  // rad/s
inline constexpr double kPz90A = 6378136.0;                // m
inline constexpr double kJ2Glonass = 1.0826257e-3;         // second zonal harmonic
inline constexpr double kFreqGloL1Base = 1602.0e6;         // Hz, channel 0
inline constexpr double kFreqGloL1Step = 0.5625e6;         // Hz per channel
inline constexpr double kFreqGloL2Base = 1246.0e6;
inline constexpr double kFreqGloL2Step = 0.4375e6;

inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegPerRad = 180.0 / kPi;

using Vec3 = std::array<double, 3>;

// ---- satellites ------------------------------------------------------------
enum class GnssSystem : uint8_t { Gps, Glonass };

struct SatId {
  GnssSystem system = GnssSystem::Gps;
  uint8_t number = 0;  // GPS PRN 1..32, GLONASS slot 1..32

  friend bool operator==(const SatId&, const SatId&) = default;
};

inline constexpr uint8_t kMaxSatNumber = 32;

// The two carriers the scenario keeps (GPS L1/L2, GLONASS G1/G2).
enum class Band : uint8_t { L1 = 0, L2 = 1 };
inline constexpr int kBandCount = 2;

// Carrier frequency in Hz; `glonassChannel` is the frequency number k.
double CarrierFrequency(GnssSystem system, Band band, int glonassChannel);

// ---- time -------------------------------------------------------------------
// GPS time as a full week and seconds of week, with exact differences (unlike a
// single double of seconds since 1980, which keeps only ~0.1 us).
struct GpsTime {
  int32_t week = 0;
  double seconds = 0.0;  // 0 <= seconds < 604800 after Normalised()

  GpsTime Normalised() const;
  GpsTime Plus(double delta) const;
  // this - other, in seconds.
  double Minus(const GpsTime& other) const;
};

// The service's time type and back (weeks outside 0..65535 are clamped).
CGNSSTime ToServiceTime(const GpsTime& time);
GpsTime FromServiceTime(const CGNSSTime& time);

// A UTC or GPS calendar date and time (the time scale is the caller's).
struct DateTime {
  int year = 1980;
  int month = 1;
  int day = 6;
  int hour = 0;
  int minute = 0;
  double second = 0.0;
};

// Calendar date to GPS week and seconds (no leap seconds applied: a calendar
// in GPS time gives GPS time).
GpsTime CalendarToGps(const DateTime& calendar);
// A date the service's calendar takes (1990..2099) and a time of day.
bool IsValidCalendar(const DateTime& calendar);

// GPS - UTC in whole seconds at the GPS time given (table of IERS leap seconds).
int LeapSecondsAt(const GpsTime& gpsTime);

// Seconds a - b folded into [-302400, 302400): differences of times of week
// whose week numbers are unreliable (broadcast ephemerides).
double WrapWeekDifference(double secondsA, double secondsB);

// ---- geodesy ----------------------------------------------------------------
struct Geodetic {
  double latitude = 0.0;   // rad
  double longitude = 0.0;  // rad
  double height = 0.0;     // m above the WGS-84 ellipsoid
};

Geodetic EcefToGeodetic(const Vec3& ecef);
Vec3 GeodeticToEcef(const Geodetic& geodetic);

struct AzEl {
  double azimuth = 0.0;    // rad, 0..2 pi from north through east
  double elevation = 0.0;  // rad
};

// Direction of `target` seen from the receiver at `receiver` (both ECEF).
AzEl AzimuthElevation(const Vec3& receiver, const Geodetic& receiverGeodetic, const Vec3& target);

// Tropospheric delay in metres of a standard atmosphere (Saastamoinen, 15 C at
// sea level, 1013.25 hPa, 70 % humidity) for a receiver at `geodetic`.
double TroposphereDelay(const Geodetic& geodetic, double elevation);

double Norm(const Vec3& v);
Vec3 Minus(const Vec3& a, const Vec3& b);

}  // namespace sim
