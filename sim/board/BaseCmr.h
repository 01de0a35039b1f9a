// The simulated base's own CMR and CMR+ encoder: packets STX 0x02, status
// 0x00, packet type, data length N (u8), N data bytes, a checksum (the low
// byte of the sum of status, type, length and data), ETX 0x03. Multi-byte
// fields are big-endian, bit fields most significant bit first.
//
// Packet type 0x93, CMR messages (N counts bytes 4 ..):
//   header, bytes 4-9: version 3 (3 bits), station ID modulo 32 (5 bits);
//     message type (3 bits), then for types 0 and 3 the satellite count
//     (5 bits), for types 1 and 2 five flag bits 0; the epoch time in ms
//     modulo 240 s (18 bits), the motion state (2 bits, 0 static), 4 bits 0;
//     byte 9: types 0 and 3 the clock offset (0), types 1 and 2 reserved 0.
//   type 1, the station (bytes 10-28): X, Y and Z groups of 6 bytes, each a
//     34-bit two's-complement ECEF coordinate in mm and a 14-bit
//     two's-complement antenna value in mm (after X the antenna height,
//     after Y the east offset (0), after Z the north offset (0)); byte 28:
//     position quality (4 bits, 0) and 4 bits 0.
//   type 2, the description: the short name (8 bytes, right-aligned, leading
//     NULs: the SIT field), the long name (16 bytes, NUL-padded: the
//     receiver's name), the description length (u8) and its bytes (the MSG
//     text, at most 200).
//   types 0 (GPS) and 3 (GLONASS), the observations: per satellite with an
//     L1 range, in the epoch's order (31 at most), an L1 block of 8 bytes:
//       satellite number (5 bits), P code (1 bit, 0), L1 phase valid (1),
//       L2 follows (1); the L1 range modulo 299792.458 m in 1/8 cycles of
//       the satellite's L1 carrier (24 bits); the L1 phase minus the L1
//       range in 1/256 cycle (20 bits signed), folded by whole 2048 cycles
//       into -1024 .. 1024 cycles; C/N0 in 4 dB-Hz steps (4 bits); the
//       count of losses of lock since the base started, modulo 256 (8 bits);
//     then, with "L2 follows", an L2 block of 7 bytes: L2 range valid,
//       P code (GPS 1, GLONASS 0), L2 range valid again, L2 phase valid,
//       full-cycle phase (1), 3 bits 0; the L2 range minus the L1 range in
//       0.01 m (16 bits signed); the L2 phase minus the L1 range in 1/256
//       cycle of L2 (20 bits signed, folded the same way); C/N0 and the
//       loss-of-lock count of L2 as for L1.
//
// Packet type 0x94, CMR+ pages: message id (the station ID modulo 32),
// page index, last page index, then at most 16 bytes of the description that
// a rover joins into a packet of type 0x95. The description, three blocks of
// a type byte and a length byte counting the whole block:
//   1, 6: flags 0, motion state 0, two bytes 0;
//   2, 21: the X, Y and Z groups of type 1, the position quality byte;
//   3, 2 + 24 + text + 1: the short and the long name as in type 2, then the
//     MSG text (at most 190 bytes, so that the joined packet fits 255 bytes)
//     and its NUL.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/board/BaseRtcm3.h"

namespace sim {

// Appends a whole CMR packet of `type` around `data` (at most 255 bytes).
void AppendCmrPacket(uint8_t type, const std::string& data, std::string& out);

class BaseCmrEncoder {
 public:
  // One 0x93 packet of CMR message type 0 to 3; false (nothing appended)
  // for another type, or types 0 and 3 without a satellite of their system.
  bool Encode(uint8_t type, const EpochRecord& epoch, const BaseStationInfo& station, const std::string& text,
              std::string& out);
  // The next 0x94 page of the description (pages in turn, 0 after the last).
  void EncodeNextPage(const BaseStationInfo& station, const std::string& text, std::string& out);

 private:
  // The description bytes that the pages carry (from byte 5 of the 0x95).
  static std::string Description(const BaseStationInfo& station, const std::string& text);
  uint8_t SlipCount(const EpochSatellite& sat, int band);

  uint8_t page_ = 0;
  std::array<std::array<uint8_t, 2>, 2 * (kMaxSatNumber + 1)> slips_{};
};

}  // namespace sim
