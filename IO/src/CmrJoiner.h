// Joins the pages of a CMR message sent in pages (packet type 0x94) into one
// CMR packet of type 0x95.
//
// A page packet: STX, status, type 0x94, length, then message id (byte 4),
// page index (byte 5), last page index (byte 6), page data from byte 7
// (length - 3 bytes), checksum, ETX. The joined packet is STX, status 0,
// type 0x95, a length byte, the message id, the data of every page, a
// checksum byte 0 and ETX.
#pragma once

#include <cstdint>

class CGNSSCmrJoiner {
 public:
  static constexpr uint32_t kMaxPacket = 255;

  CGNSSCmrJoiner() { Reset(); }

  void Reset();

  // Takes one page packet (whole, STX to ETX; `length` bytes). A page out of
  // order, or of another message, loses the message being joined; a page 0
  // always starts a new one.
  void AddPage(const uint8_t* packet, uint32_t length);

  bool Complete() const { return complete != 0; }
  const uint8_t* Packet() const { return data; }
  uint32_t Length() const { return joinedLength; }

  // State bytes, then the joined packet.
  uint8_t complete;
  uint8_t messageId;
  uint8_t nextPage;
  uint8_t lastPage;
  uint8_t joinedLength;
  uint8_t data[kMaxPacket];
};
