// The external position sentence: a comma-separated position line that an
// external device sends to a reference station, parsed into a reference
// position with the antenna offsets that come with it.
//
//   header,keyword,ddmm.mmmm,N|S,dddmm.mmmm,E|W,height,value1,value2,value3,
//   azimuth,distance,hh*hh<CR><LF>
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/Message.h"
#include "output/Geodesy.h"

class CExternalPosition : public CGNSSMessage {
 public:
  static constexpr uint8_t kType = '8';

  uint8_t type = kType;
  char headerText[7] = {};   // at most 6 characters
  char keywordText[9] = {};  // at most 8 characters
  double latitude = 0.0;     // packed ddmm.mmmm as received, radians after a parse
  char latHemisphere = 0;
  double longitude = 0.0;    // packed dddmm.mmmm as received, radians after a parse
  char lonHemisphere = 0;
  double height = 0.0;       // m
  double value1 = 0.0, value2 = 0.0, value3 = 0.0;  // slant height, antenna radius, vertical offset
  double azimuth = 0.0;      // whole degrees x 100 + minutes
  double distance = 0.0;     // m
  uint8_t extra = 0;         // the two-digit hexadecimal field before the checksum
  uint8_t checksum = 0;      // as received
  CRefPosition position;
};

// Status of a refused line.
inline constexpr uint32_t kExternalPositionRefused = 6;

// Type '8', both texts empty, extra and checksum 0; the position is kept.
void ResetExternalPosition(CExternalPosition& record);

// Parses the first line (ended by CR LF) of `bytes`: 0 when the record's
// position was set, else 6 with the position left as it was. A line of more
// than 128 characters, no CR LF within the first 256 bytes, a field that does
// not fit, a missing field, a wrong checksum or an angle that does not
// convert is refused.
uint32_t ParseExternalPositionSentence(CExternalPosition& record, const uint8_t* bytes, size_t size);

// The offsets of the record, the azimuth converted to radians.
void GetExternalPositionFields(const CExternalPosition& record, double& value1, double& value2, double& value3,
                               double& azimuthRad, double& distance);
