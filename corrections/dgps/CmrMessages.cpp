// CMR station coordinates (0x93) and station description (0x95).
#include "corrections/dgps/CmrMessages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr uint8_t kStx = 0x02;
// Lifts negative atan2 results into the 0 .. 2 pi range that GetAntennaGeometry promises.
constexpr double kRtcmCircle = 6.28318530717958;

// A 34-bit two's-complement coordinate in mm (bytes 0-3, bits 7-6 of byte 4).
double Coordinate(const uint8_t* g) {
  // Bytes 0-3 hold the top 32 bits, signed; times 4 plus the top two bits of byte 4 appends the
  // low 2 bits and keeps the sign. Example: FF FF FF FF with byte 4 = 0xC0 gives -1 * 4 + 3 = -1
  // mm.
  const int32_t high = static_cast<int32_t>(uint32_t{g[0]} << 24 | uint32_t{g[1]} << 16 | uint32_t{g[2]} << 8 | g[3]);
  return static_cast<double>(int64_t{high} * 4 + (g[4] >> 6));
}

// The 14-bit two's-complement antenna value in mm (bits 5-0 of byte 4, byte 5).
int16_t AntennaValue(const uint8_t* g) {
  const uint32_t v = (uint32_t{g[4]} & 0x3Fu) << 8 | g[5];
  // Sign-extends 14 bits by flipping bit 13 and subtracting 0x2000: 0x3FFF gives 8191 - 8192 = -1,
  // and 0x1FFF gives 16383 - 8192 = 8191.
  return static_cast<int16_t>(static_cast<int32_t>(v ^ 0x2000u) - 0x2000);
}

}  // namespace

void CCmrMessageBase::ReadCoordinates(const uint8_t* groups) {
  for (int axis = 0; axis < 3; ++axis) {
    // Groups are 6 bytes each (X at 0, Y at 6, Z at 12), and the antenna value of each group fills
    // height, east and north in that order.
    m_coordinatesMm[axis] = Coordinate(groups + 6 * axis);
    m_antenna[axis] = AntennaValue(groups + 6 * axis);
  }
  m_position.SetEcef(m_coordinatesMm[0] * 0.001, m_coordinatesMm[1] * 0.001, m_coordinatesMm[2] * 0.001);
  m_position.Wgs84().position.SetValid(true);
  m_antennaHeight = m_antenna[0] * 0.001;
  m_antennaHeightValid = 1;
}

void CCmrMessageBase::GetAntennaGeometry(double& a, double& b, double& height, double& azimuth, double& distance) const {
  a = 0.0;
  b = 0.0;
  height = m_antenna[0] * 0.001;
  const double east = m_antenna[1] * 0.001;
  const double north = m_antenna[2] * 0.001;
  // With no horizontal offset there is no direction, so azimuth and distance are both reported as
  // 0.
  if (m_antenna[1] == 0 && m_antenna[2] == 0) {
    azimuth = 0.0;
    distance = 0.0;
    return;
  }
  distance = std::sqrt(east * east + north * north);
  // atan2(east, north) measures from north toward east; with north 0 the else branch gives pi/2
  // for east > 0 and 3 pi/2 otherwise.
  if (m_antenna[2] != 0) {
    azimuth = std::atan2(east, north);
    if (azimuth < 0.0) azimuth += kRtcmCircle;
  } else {
    azimuth = east > 0.0 ? std::numbers::pi / 2 : 3 * std::numbers::pi / 2;
  }
}

uint32_t CCmrMsg1::Decode(const uint8_t* packet, size_t length, const CGNSSTime& now) {
  if (length < kCmrMsg1Length || packet[0] != kStx || packet[1] != 0x00 || packet[2] != 0x93) return kCmrBadHeader;
  m_messageType = GetBitField(packet[5], 7, 5);
  if (m_messageType != 1) return kCmrBadHeader;
  m_version = GetBitField(packet[4], 7, 5);
  m_stationId = GetBitField(packet[4], 4, 0);
  m_flag4 = GetBitField(packet[5], 4, 4);
  m_flag3 = GetBitField(packet[5], 3, 3);
  m_flag1 = GetBitField(packet[5], 1, 1);
  // Eighteen bits of milliseconds come from byte 6, byte 7 and the top two bits of byte 8, and are
  // placed within 240 s of now.
  const uint32_t ms = uint32_t{packet[6]} << 10 | uint32_t{packet[7]} << 2 | GetBitField(packet[8], 7, 6);
  m_time = CGNSSTime::ResolveModulo(ms * 0.001, 240.0, now);
  m_motion = GetBitField(packet[8], 5, 4);
  m_byte9 = packet[9];
  ReadCoordinates(packet + 10);
  m_field4 = GetBitField(packet[28], 7, 4);
  // Every failing path returns before this line, so bit 0 is set only by a full decode.
  m_flags |= 1u;
  return 0;
}

uint32_t CCmrMsg2::Decode(const uint8_t* packet, size_t length) {
  if (length < 3 || packet[0] != kStx || (packet[1] != 0x00 && packet[1] != 0x20) || packet[2] != 0x95) {
    return kCmrBadHeader;
  }
  // Tested after the header, so a short packet with a valid header reports kCmrBadLayout, not
  // kCmrBadHeader.
  if (length < kCmrMsg2MinLength) return kCmrBadLayout;
  m_stationId = packet[4];
  // Marker bytes 1, 2 and 3 at offsets 5, 11 and 32 must match before the blocks that follow them
  // are read.
  if (packet[5] != 1) return kCmrBadLayout;
  m_marker = packet[5];
  m_flag4 = GetBitField(packet[7], 4, 4);
  m_flag3 = GetBitField(packet[7], 3, 3);
  m_flag1 = GetBitField(packet[7], 1, 1);
  m_motion = GetBitField(packet[8], 5, 4);
  m_byte9 = packet[9];
  m_byte10 = packet[10];
  if (packet[11] != 2) return kCmrBadLayout;
  ReadCoordinates(packet + 13);
  m_field4 = GetBitField(packet[31], 7, 4);
  if (packet[32] != 3) return kCmrBadLayout;

  const uint8_t* shortName = packet + 34;
  size_t skip = 0;
  while (skip < 8 && shortName[skip] == 0) ++skip;
  std::memset(m_shortName, 0, sizeof m_shortName);
  std::memcpy(m_shortName, shortName + skip, 8 - skip);
  std::memset(m_longName, 0, sizeof m_longName);
  std::memcpy(m_longName, packet + 42, 16);
  // The description runs to its NUL, but never past the data (the checksum
  // and ETX follow it) nor past the record's room.
  const uint8_t* text = packet + kCmrMsg2MinLength;
  // If fewer than kCmrTrailer bytes follow the fixed part, the description is empty. Example:
  // length 70 gives dataEnd 68, so 10 bytes are available.
  const size_t dataEnd = length >= kCmrMsg2MinLength + kCmrTrailer ? length - kCmrTrailer : kCmrMsg2MinLength;
  // Holding one byte back keeps m_description terminated after the memset.
  const size_t available = std::min(dataEnd - kCmrMsg2MinLength, sizeof m_description - 1);
  const void* nul = std::memchr(text, 0, available);
  const size_t copied = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : available;
  std::memset(m_description, 0, sizeof m_description);
  std::memcpy(m_description, text, copied);
  m_flags |= 1u;
  return 0;
}
