// Decoders of the CMR reference-station messages: the station coordinates of
// packet type 0x93 (CMR message type 1) and the station description of packet
// type 0x95, with the antenna geometry they carry.
//
// A framed CMR packet (STX, status, type, length, data, checksum, ETX) comes
// with its framed length; its own length byte is not trusted. A packet too
// short for the bytes its type reads is refused, and the 0x95 description is
// copied only up to the packet's data end and the record's room, always
// terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/Message.h"
#include "output/Geodesy.h"

// The bits high .. low of a byte, right-aligned.
inline uint8_t GetBitField(uint8_t byte, uint32_t high, uint32_t low) {
  return static_cast<uint8_t>((byte >> low) & ((1u << (high - low + 1)) - 1u));
}

// Results of the CMR decoders besides 0.
inline constexpr uint32_t kCmrBadHeader = 3;  // STX, status, packet or message type; 0x93 too short
inline constexpr uint32_t kCmrBadLayout = 6;  // 0x95: a marker byte wrong, or too short

inline constexpr size_t kCmrMsg1Length = 29;   // 0x93: bytes 0 .. 28 are read
inline constexpr size_t kCmrMsg2MinLength = 58;  // 0x95: bytes 0 .. 57, up to the long name
inline constexpr size_t kCmrTrailer = 2;        // checksum and ETX after the data

inline constexpr uint8_t kCmrRecordTypeMsg1 = '(';
inline constexpr uint8_t kCmrRecordTypeMsg2 = ',';

class CCmrMessageBase : public CGNSSMessage {
 public:
  // Antenna geometry of the offsets: a and b are 0; height in m; azimuth in
  // radians from north through east (0 .. 2 pi); horizontal distance in m.
  void GetAntennaGeometry(double& a, double& b, double& height, double& azimuth, double& distance) const;

  uint8_t m_stationId = 0;
  uint8_t m_flag4 = 0, m_flag3 = 0, m_flag1 = 0;  // header flags (bits 4, 3 and 1), carried
  uint8_t m_motion = 0;                           // motion state, 2 bits
  double m_coordinatesMm[3] = {};                 // X, Y, Z, mm
  int16_t m_antenna[3] = {};                      // antenna height, east offset, north offset, mm
  double m_antennaHeight = 0.0;                   // m
  uint8_t m_antennaHeightValid = 0;
  uint8_t m_field4 = 0;                           // the 4 bits after the coordinates, carried
  CRefPosition m_position;

 protected:
  // Reads the X, Y and Z groups at groups (18 bytes) and sets the position.
  void ReadCoordinates(const uint8_t* groups);
};

// Packet type 0x93, CMR message type 1: the station coordinates.
class CCmrMsg1 : public CCmrMessageBase {
 public:
  CCmrMsg1() { m_recordType = kCmrRecordTypeMsg1; }
  // The epoch time is resolved around now (CGNSSTime::Now when not given).
  uint32_t Decode(const uint8_t* packet, size_t length) { return Decode(packet, length, CGNSSTime::Now()); }
  uint32_t Decode(const uint8_t* packet, size_t length, const CGNSSTime& now);

  uint8_t m_version = 0;      // 3 bits
  uint8_t m_messageType = 0;  // 1
  uint8_t m_byte9 = 0;        // carried
};

// Packet type 0x95: the station description.
class CCmrMsg2 : public CCmrMessageBase {
 public:
  static constexpr size_t kDescriptionRoom = 256;
  CCmrMsg2() { m_recordType = kCmrRecordTypeMsg2; }
  uint32_t Decode(const uint8_t* packet, size_t length);

  uint8_t m_marker = 0;  // byte 5, always 1
  uint8_t m_byte9 = 0, m_byte10 = 0;  // carried
  char m_shortName[9] = {};    // leading NULs dropped, terminated
  char m_longName[17] = {};    // as received, terminated
  char m_description[kDescriptionRoom] = {};  // up to its NUL, the data end or the room
};
