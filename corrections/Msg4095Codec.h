// Codec of the proprietary message 4095: one frame in, one decoded record out.
//
// The codec walks the frame's payload field by field through a bit-stream
// reader. A reader and a codec are built on the caller's stack for each frame:
//
//   CGNSSBitStream stream;
//   CGNSSMsg4095Codec codec;
//   codec.Connect(&stream);
//   CGNSSMsg4095Record record;
//   if (codec.Decode(record, frame, frameLength) != 0) { ...use record... }
//
// `frame` is a whole RTCM 3 frame: preamble, 10-bit payload length, payload,
// CRC-24Q. Frames from the port framer had their CRC checked; the bodies of
// the board's binary messages have not, so the codec trusts nothing: the
// frame's length field must match the length given, every count is checked
// against the record's room and every run against the payload before it is
// read, and the fields must fill the payload exactly. `Decode` answers the
// number of payload bytes decoded, or 0 when the frame is refused;
// `LastResult` tells why. The record is written only for frames whose header
// is accepted (then cleared first); a refused frame leaves what was read of it.
#pragma once

#include <array>
#include <cstdint>

#include "corrections/Msg4095Record.h"
#include "runtime/BitStream.h"

// Why the last frame was decoded or refused.
enum class Msg4095Result : uint8_t {
  Decoded,
  NoStream,     // no reader connected
  BadFrame,     // too short for a header, longer than 1029 bytes, or its length field disagrees
  Unsupported,  // a message number other than 4095, a sub-type without decoder, a version too high
  TooShort,     // the fields need more bits than the payload (or their block) holds
  TooLong,      // the fields end before the payload does
  BadValue,     // a count or length beyond the record's room or below a block's fixed part
};

// Splits a time of week in milliseconds into the split epoch-time form:
// whole seconds go with hour and day, sub-second times as seconds within the
// hour with their fraction; exactly one week gives all zero.
void SplitTimeOfWeek(uint32_t timeMs, CGNSSMsg4095SplitTime& split);

// The value of a 4-bit accuracy code (0 for codes above 12).
double Msg4095AccuracyValue(uint32_t code);

class CGNSSMsg4095Codec {
 public:
  static constexpr int32_t kModeNone = 0;
  static constexpr uint32_t kFrameOverhead = 6;   // preamble, length, CRC
  static constexpr uint32_t kMaxPayload = 1023;
  static constexpr uint32_t kScratchSize = 256;

  CGNSSMsg4095Codec() = default;

  // Connects the reader that `Decode` reads the payload with, and takes its
  // direction as the codec's mode.
  void Connect(CGNSSBitStream* stream) {
    m_stream = stream;
    m_mode = stream != nullptr ? stream->GetDirection() : kModeNone;
  }

  // Decodes one whole frame into record: the payload length, or 0 when the
  // frame is refused.
  uint32_t Decode(CGNSSMsg4095Record& record, const uint8_t* frame, uint32_t frameLength);

  Msg4095Result LastResult() const { return m_result; }
  int32_t Mode() const { return m_mode; }
  uint32_t MessageNumber() const { return m_messageNumber; }
  uint32_t PayloadLength() const { return m_payloadLength; }
  const uint8_t* PayloadStart() const { return m_payloadStart; }
  CGNSSBitStream* Stream() const { return m_stream; }

  // ---- shared field encodings (the sub-type decoders use these) -------------
  // The 40-bit header: message number, sub-type, version, station ID, kind.
  void SerializeHeader(CGNSSMsg4095Record& record);
  // Its first 31 bits, which the sub-types with a header of their own open
  // with: message number, sub-type, version, station ID.
  void SerializeStationHeader(CGNSSMsg4095Record& record);
  // The 21-bit epoch time as a time of week in ms (within the hour only in
  // its fractional form); also returned.
  uint32_t SerializeEpochTime(uint32_t& timeMs);
  // The 21-bit epoch time in its split form.
  void SerializeSplitTime(CGNSSMsg4095SplitTime& split);
  // 11 bits: unit flag (0 ms, 1 s) and a 10-bit count, in ms.
  uint32_t Interval();
  // 7 bits: 0..90 degrees, 91..126 negative (90 - value), 127 unknown.
  int8_t Elevation() { return ElevationFromWire(U(7)); }
  static int8_t ElevationFromWire(uint32_t value) {
    return static_cast<int8_t>(value <= 90 || value == 127 ? static_cast<int32_t>(value) : 90 - static_cast<int32_t>(value));
  }
  // 8 bits in units of 2 degrees.
  uint16_t Azimuth() { return static_cast<uint16_t>(U(8) * 2u); }
  // 4-bit accuracy code to its value.
  double Accuracy();
  // 7-bit lock-time indicator in seconds.
  uint16_t LockTime();
  // n reserved bits (any width), read and dropped.
  void Reserved(uint32_t n) {
    for (; n > 32; n -= 32) m_stream->GetBits(m_reserved, 32);
    m_stream->GetBits(m_reserved, n);
  }
  // Ends the message at a bit position after fields that a decoder read
  // straight from the payload; the length test counts up to there.
  void EndAt(int64_t bit) { m_endBit = bit; }

  // ---- plain reads ------------------------------------------------------------
  uint32_t U(uint32_t n) { return m_stream->GetBits(m_transferU, n); }
  uint8_t U8(uint32_t n) { return static_cast<uint8_t>(U(n)); }
  uint16_t U16(uint32_t n) { return static_cast<uint16_t>(U(n)); }
  int32_t S(uint32_t n) {
    m_stream->GetSignedBits(m_transferS, n);
    return m_transferS;
  }
  // Unsigned field (up to 32 bits) x scale.
  double Scaled(uint32_t n, double scale) {
    m_stream->GetScaledDouble(m_transferD, n, scale);
    return m_transferD;
  }
  // Two's-complement field (up to 64 bits) x scale.
  double SignedScaled(uint32_t n, double scale) {
    m_stream->GetScaledDoubleWide(m_transferD, n, scale);
    return m_transferD;
  }
  float Float(uint32_t n, double scale) { return static_cast<float>(Scaled(n, scale)); }
  float SignedFloat(uint32_t n, double scale) { return static_cast<float>(SignedScaled(n, scale)); }
  uint32_t Reversed(uint32_t n) { return m_stream->GetBitsReversed(m_transferU, n); }
  // Copies count bytes as they stand (at any bit position); the caller has
  // checked the room.
  void Bytes(uint8_t* destination, uint32_t count);
  // An 8-bit count, then that many bytes into a 256-byte text field (the
  // record is zeroed, so the text ends with a NUL).
  uint8_t CountedString(char (&text)[256]);

  // ---- length checks ------------------------------------------------------------
  int64_t BitPosition() const { return m_stream->GetBitPosition() > m_endBit ? m_stream->GetBitPosition() : m_endBit; }
  int64_t PayloadBits() const { return static_cast<int64_t>(m_payloadLength) * 8; }
  // Bits of the payload not read yet (negative after a read past its end).
  int64_t BitsLeft() const { return PayloadBits() - BitPosition(); }
  // True when the next `bits` bits lie inside the payload; otherwise the frame
  // is refused as too short.
  bool Need(int64_t bits) {
    if (bits <= BitsLeft()) {
      return true;
    }
    Refuse(Msg4095Result::TooShort);
    return false;
  }
  // Refuses the frame (the first reason stays).
  void Refuse(Msg4095Result reason) {
    if (!m_refused) {
      m_refused = true;
      m_result = reason;
    }
  }
  bool Refused() const { return m_refused; }

  // Where skipped bytes go (blocks that are stepped over).
  uint8_t* Scratch() { return m_scratch.data(); }

  // The system headers that sub-type 7 kept, per system, from the last epoch
  // that carried each system's masks (all zero in a new codec). A mask-less
  // system of a later epoch takes its masks from here.
  CGNSSMsg4095EpochSystem& KeptSystem(uint32_t system) { return m_keptSystems[system]; }

 private:
  CGNSSBitStream* m_stream = nullptr;
  int32_t m_mode = kModeNone;
  uint32_t m_reserved = 0;  // every reserved field lands here
  uint32_t m_messageNumber = kMsg4095MessageNumber;
  uint32_t m_transferU = 0;
  int32_t m_transferS = 0;
  double m_transferD = 0.0;
  uint32_t m_payloadLength = 0;
  const uint8_t* m_payloadStart = nullptr;
  Msg4095Result m_result = Msg4095Result::NoStream;
  bool m_refused = false;
  int64_t m_endBit = 0;
  std::array<uint8_t, kScratchSize> m_scratch{};
  std::array<CGNSSMsg4095EpochSystem, kMsg4095EpochSystems> m_keptSystems{};
};

// The sub-type decoders, one per sub-type that is decoded.
namespace msg4095 {
void DecodeStatusWord(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);   // 0
void DecodeStationValues(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 1
void DecodeCompactObservations(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 2
void DecodeBlockList(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);    // 3
void DecodeDescriptions(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 4
void DecodeNavigationData(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 5
void DecodeNavigationFrames(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 6
void DecodeObservationEpoch(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 7
void DecodeFixedRecords(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);  // 13
void DecodeShortRecord(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);   // 14
}  // namespace msg4095
