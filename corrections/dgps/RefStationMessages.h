// Decoders of the reference-station messages that the differential-input
// tracker keeps per station: the proprietary 'T' packet (station time, compact
// measurement blocks, station position in packed decimal) and the RTCM 2
// messages that describe the station (types 3, 32, 16, 36, 22, 23 and 24).
//
// Every byte here may come from a radio or an unknown network peer: each
// decoder is given the framed length (or the framer's word count) and reads
// nothing beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IO/src/Rtcm2Framer.h"
#include "gnss/Measurement.h"
#include "output/Geodesy.h"

// ---------------------------------------------------------------------------
// 'T' packet

// Results of DecodeTPacket (the position setter's 6 passes through as well).
enum : uint32_t {
  kTPacketDecoded = 0,
  kTPacketNoStx = 1,
  kTPacketNotT = 3,
  kTPacketBadLength = 8,   // below 30 bytes, not the framed length, or blocks that do not fit
  kTPacketBadEtx = 12,
  kTPacketBadValue = 13,   // byte 2 above 99
  kTPacketBadStation = 14,
  kTPacketBadChecksum = 15,
  kTPacketTooLong = 21,    // a length field of 354 or more
};

inline constexpr size_t kTPacketMinLength = 30;
inline constexpr size_t kTPacketMaxLength = 353;
inline constexpr uint32_t kTPacketMaxBlocks = 12;
inline constexpr size_t kTPacketLongBlock = 27;
inline constexpr size_t kTPacketShortBlock = 14;

struct CRefDataPacket {
  uint8_t value2 = 0;         // byte 2, 0..99 (carried, not interpreted)
  uint8_t stationNumber = 0;  // 0..99
  CGNSSTime time;             // the packet time, resolved around now
  uint8_t field2 = 0;         // flags bits 0-1 (carried)
  bool longBlocks = false;    // flags bit 7: 27-byte blocks with the L2 part
  uint8_t count = 0;          // measurement records decoded
  CGNSSMeasurement measurements[kTPacketMaxBlocks];
  CRefPosition position;
  uint16_t number4 = 0;       // the trailing 4-digit number, 0..9999 (carried)
};

// Decodes one framed 'T' packet of `length` bytes into record; the status
// above. Fields read before a failing test stay written.
uint32_t DecodeTPacket(CRefDataPacket& record, const uint8_t* packet, size_t length);

// ---------------------------------------------------------------------------
// RTCM 2 station messages

// Result of the RTCM 2 decoders besides 0: a word count the layout cannot take.
inline constexpr uint32_t kRtcm2BadLength = 6;

// Internal message indexes of the types decoded here.
inline constexpr uint8_t kRtcm2IndexType3 = 7;
inline constexpr uint8_t kRtcm2IndexType16 = 13;
inline constexpr uint8_t kRtcm2IndexType22 = 18;
inline constexpr uint8_t kRtcm2IndexType23 = 19;
inline constexpr uint8_t kRtcm2IndexType24 = 20;
inline constexpr uint8_t kRtcm2IndexType32 = 22;
inline constexpr uint8_t kRtcm2IndexType36 = 24;

class CRtcm2MessageBase : public CGNSSMessage {
 public:
  explicit CRtcm2MessageBase(uint8_t kind) : m_kind(kind) {}

  // Copies the header of a framed message: its index, station, sequence,
  // word count, health and time.
  void SetHeader(const CGNSSRtcm2Framer& message);

  // Data word i (1-based) of a framed message: 24 bits, bit 23 sent first.
  static uint32_t DataWord(const CGNSSRtcm2Framer& message, uint32_t i) { return message.words[i + 1] & 0xFFFFFFu; }

  uint8_t m_kind;
  int32_t m_stationId = -1;  // 10 bits
  uint8_t m_sequence = 0;
  uint8_t m_wordCount = 0;   // data words
  uint8_t m_health = 0;
};

// Types 3 (WGS 84) and 32 (PZ-90): the station's ECEF position.
class CRtcm2Msg3 : public CRtcm2MessageBase {
 public:
  explicit CRtcm2Msg3(uint8_t kind = kRtcm2IndexType3) : CRtcm2MessageBase(kind) {}
  void Reset() { m_position.ClearValues(); }
  uint32_t Decode(const CGNSSRtcm2Framer& message);

  CRefPosition m_position;
};

// Types 16 and 36: a text of up to 90 characters.
class CRtcm2Message : public CRtcm2MessageBase {
 public:
  static constexpr uint32_t kMaxWords = 30;
  explicit CRtcm2Message(uint8_t kind = kRtcm2IndexType16) : CRtcm2MessageBase(kind) { Reset(); }
  void Reset();
  uint32_t Decode(const CGNSSRtcm2Framer& message);

  char m_text[3 * kMaxWords + 1];
};

// Type 22: extended station parameters. Validity bits (m_flags): 0 any, 1 the
// L1 offsets, 2 the L2 offsets, 3 the antenna height.
class CRtcm2Msg22 : public CRtcm2MessageBase {
 public:
  explicit CRtcm2Msg22() : CRtcm2MessageBase(kRtcm2IndexType22) { Reset(); }
  void Reset();
  uint32_t Decode(const CGNSSRtcm2Framer& message);

  double m_l1[3];  // L1 phase-centre offsets dX, dY, dZ, m
  double m_l2[3];  // L2 phase-centre offsets, m
  double m_height;  // antenna height, m
  uint8_t m_flag21, m_flag20, m_flag19;
  uint8_t m_noHeight;
};

// Type 23: antenna descriptor, setup ID and antenna serial number.
class CRtcm2Msg23 : public CRtcm2MessageBase {
 public:
  static constexpr uint32_t kMaxWords = 21;
  explicit CRtcm2Msg23() : CRtcm2MessageBase(kRtcm2IndexType23) { Reset(); }
  void Reset();
  uint32_t Decode(const CGNSSRtcm2Framer& message);

  uint8_t m_flag22 = 0, m_flag21 = 0;
  uint8_t m_descriptorLength = 0;  // 0..31
  char m_descriptor[32];
  uint8_t m_setupId;
  uint8_t m_serialLength;  // 0..31
  char m_serial[32];
};

// Type 24: the antenna reference point. Validity bits (m_flags): 0 any, 1 the
// antenna height.
class CRtcm2Msg24 : public CRtcm2MessageBase {
 public:
  static constexpr uint32_t kMaxWords = 6;
  explicit CRtcm2Msg24() : CRtcm2MessageBase(kRtcm2IndexType24) { Reset(); }
  void Reset();
  uint32_t Decode(const CGNSSRtcm2Framer& message);

  CRefPosition m_position;
  uint8_t m_systemBit;
  uint8_t m_heightPresent;
  double m_height;  // m
};
