// The external position sentence parser.
#include "output/ExternalPosition.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/Angles.h"
#include "runtime/Trace.h"

namespace {

// The longest line taken, CR LF excluded; the buffer adds one byte for the closing NUL.
constexpr size_t kMaxLine = 128;
constexpr size_t kSearched = 256;
// Two texts, ten numbers and hemisphere letters, then the extra and checksum fields: a missing or
// unreadable field makes the count fall short.
constexpr int kConversions = 14;

}  // namespace

void ResetExternalPosition(CExternalPosition& record) {
  record.type = CExternalPosition::kType;
  record.headerText[0] = '\0';
  record.keywordText[0] = '\0';
  record.extra = 0;
  record.checksum = 0;
}

uint32_t ParseExternalPositionSentence(CExternalPosition& record, const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return kExternalPositionRefused;
  const size_t searched = size < kSearched ? size : kSearched;
  size_t end = 0;
  while (end + 1 < searched && !(bytes[end] == '\r' && bytes[end + 1] == '\n')) ++end;
  // end indexes the CR: for "A\r\n" of size 3 the scan stops at 1 and the line is taken; with no
  // CR LF in the searched bytes, end + 1 reaches searched and the line is refused.
  if (end + 1 >= searched || end > kMaxLine) return kExternalPositionRefused;
  char line[kMaxLine + 1];
  std::memcpy(line, bytes, end);
  line[end] = '\0';
  // A NUL inside the line would end the scan early and hide the rest.
  if (std::strlen(line) != end) return kExternalPositionRefused;

  ResetExternalPosition(record);
  uint8_t computed = 0;
  // XOR of the characters after the first, up to but not including the '*'.
  for (size_t i = 1; i < end && line[i] != '*'; ++i) computed ^= static_cast<uint8_t>(line[i]);

  unsigned extra = 0, received = 0;
  double lat = 0, lon = 0;
  char latH = 0, lonH = 0;
  // A text longer than its width leaves characters that the next ',' cannot match, so the count
  // stops short of 14.
  const int n = std::sscanf(line, "%6[^,],%8[^,],%lf,%c,%lf,%c,%lf,%lf,%lf,%lf,%lf,%lf,%2x*%2x", record.headerText,
                            record.keywordText, &lat, &latH, &lon, &lonH, &record.height, &record.value1,
                            &record.value2, &record.value3, &record.azimuth, &record.distance, &extra, &received);
  if (n != kConversions) return kExternalPositionRefused;
  // Stored before the checks: a refused line still leaves these values in the record, with the
  // position untouched.
  record.latitude = lat;
  record.latHemisphere = latH;
  record.longitude = lon;
  record.lonHemisphere = lonH;
  record.extra = static_cast<uint8_t>(extra);
  record.checksum = static_cast<uint8_t>(received);
  if (received != computed) {
    TracePrintf(" Bad checksum\n");
    return kExternalPositionRefused;
  }
  if (ConvertAngle(lat, kAnglePackedDm, kAngleRadians) != 1) {
    TracePrintf(" Bad Lat\n");
    return kExternalPositionRefused;
  }
  // Any letter but 'S' here, or 'W' below, keeps the angle positive.
  if (latH == 'S') lat = -lat;
  if (ConvertAngle(lon, kAnglePackedDm, kAngleRadians) != 1) {
    TracePrintf(" Bad long\n");
    return kExternalPositionRefused;
  }
  if (lonH == 'W') lon = -lon;
  record.latitude = lat;
  record.longitude = lon;
  record.position.SetGeodetic(lat, lon, record.height);
  // FromGeodetic keeps the valid flag, so the WGS 84 frame is marked valid here.
  record.position.Wgs84().position.SetValid(true);
  return 0;
}

void GetExternalPositionFields(const CExternalPosition& record, double& value1, double& value2, double& value3,
                               double& azimuthRad, double& distance) {
  value1 = record.value1;
  value2 = record.value2;
  value3 = record.value3;
  distance = record.distance;
  // Whole degrees in full, so that azimuths of 256 degrees and more hold.
  const double x = record.azimuth * 0.01;
  const double degrees = std::trunc(x);
  // For 123.45: 123 + 0.45 x 100/60 = 123.75 degrees, then times pi/180; trunc rounds toward zero,
  // so -123.45 gives -123.75 degrees.
  azimuthRad = ((x - degrees) * 1.6666666666666667 + degrees) * 3.14159265358979 * 0.005555555555555556;
}
