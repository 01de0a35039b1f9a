// The RTCM 3 coordinate-transformation messages that a base builds from its
// own parameters: 1021 (Helmert / abridged Molodenski), 1022 (Molodenski-
// Badekas, with the rotation point) and 1023 (residuals, ellipsoidal grid).
// Each encoder writes a whole frame (0xD3, 10-bit length, payload, CRC-24Q)
// into the caller's store and returns its length; 0 when a field does not fit
// its width or the frame would not be shorter than the store.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kRtcm1021Store = 121;
inline constexpr size_t kRtcm1022Store = 134;
inline constexpr size_t kRtcm1023Store = 80;
inline constexpr size_t kRtcm1023PayloadBytes = 73;
inline constexpr int kRtcm1023Points = 16;

// The fields of 1021 and 1022 in the units of the configuration.
struct Rtcm3HelmertParams {
  const char* sourceName = "";   // DF144, up to 31 characters
  const char* targetName = "";   // DF146, up to 31 characters
  uint32_t systemId = 0;         // DF147
  uint32_t transformation = 0;   // DF148
  uint32_t plateNumber = 0;      // DF149
  uint32_t computation = 0;      // DF150
  uint32_t heightIndicator = 0;  // DF151
  double latitudeOrigin = 0.0;   // deg, DF152
  double longitudeOrigin = 0.0;  // deg, DF153
  double nsExtension = 0.0;      // deg, DF154
  double ewExtension = 0.0;      // deg, DF155
  double dx = 0.0, dy = 0.0, dz = 0.0;  // m, DF156-DF158
  double rx = 0.0, ry = 0.0, rz = 0.0;  // arcsec, DF159-DF161
  double scale = 0.0;                   // ppm, DF162
  double xp = 0.0, yp = 0.0, zp = 0.0;  // m, DF163-DF165 (1022 only)
  double as = 0.0, bs = 0.0, at = 0.0, bt = 0.0;  // m above 6 370 000 / 6 350 000, DF166-DF169
  uint32_t horizontalQuality = 0;  // DF214
  uint32_t verticalQuality = 0;    // DF215
};

struct Rtcm3GridResidualParams {
  double latitude = 0.0;   // arcsec, DF199
  double longitude = 0.0;  // arcsec, DF200
  double height = 0.0;     // m, DF201
};

// The fields of 1023 in the units of the configuration.
struct Rtcm3GridParams {
  uint32_t systemId = 0;         // DF147
  uint32_t horizontalShift = 0;  // DF190
  uint32_t verticalShift = 0;    // DF191
  double latitudeOrigin = 0.0;   // deg, DF192
  double longitudeOrigin = 0.0;  // deg, DF193
  double nsGrid = 0.0;           // arcsec, DF194
  double ewGrid = 0.0;           // arcsec, DF195
  double meanLatitude = 0.0;     // arcsec, DF196
  double meanLongitude = 0.0;    // arcsec, DF197
  double meanHeight = 0.0;       // m, DF198
  Rtcm3GridResidualParams residuals[kRtcm1023Points];
  uint32_t horizontalInterpolation = 0;  // DF212
  uint32_t verticalInterpolation = 0;    // DF213
  uint32_t horizontalQuality = 0;        // DF216
  uint32_t verticalQuality = 0;          // DF217
  uint32_t modifiedJulianDay = 0;        // DF051
};

// 1021, or 1022 when `rotationPoint`.
size_t EncodeRtcm3Helmert(const Rtcm3HelmertParams& p, bool rotationPoint, uint8_t* out, size_t store);
size_t EncodeRtcm3Grid1023(const Rtcm3GridParams& p, uint8_t* out, size_t store);

// The Modified Julian Day of a GPS week and time of week.
uint32_t GpsModifiedJulianDay(uint32_t week, double timeOfWeek);
