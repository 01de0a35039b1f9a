// Message 4095: frame and header checks, dispatch over the sub-types, the
// shared field encodings, the status word (sub-type 0) and the splitting of a
// time of week.
#include "corrections/Msg4095Codec.h"

#include <cstring>

#include "corrections/Rtcm3Codec.h"

namespace {

using Decoder = void (*)(CGNSSMsg4095Codec& codec, CGNSSMsg4095Record& record);

// Decode looks an entry up by the 4-bit sub-type and refuses the frame as Unsupported when the
// decoder is null or the version is higher than highestVersion, so a null decoder refuses every
// version.
struct SubTypeEntry {
  // Compared with the 3-bit version from the payload, so 2 accepts versions 0, 1 and 2.
  int32_t highestVersion;  // -1: never decoded
  Decoder decoder;         // null: not decoded
};

// Indexed by sub-type.
constexpr SubTypeEntry kSubTypes[16] = {
    {1, msg4095::DecodeStatusWord},        // 0 status word
    {1, msg4095::DecodeStationValues},     // 1 timed station position
    {1, msg4095::DecodeCompactObservations},  // 2 compact observations
    {2, msg4095::DecodeBlockList},         // 3 block list
    {1, msg4095::DecodeDescriptions},      // 4 descriptions
    {1, msg4095::DecodeNavigationData},    // 5 ephemerides, almanacs
    {1, msg4095::DecodeNavigationFrames},  // 6 sub-frames, data blocks
    {2, msg4095::DecodeObservationEpoch},  // 7 observation epoch
    {0, nullptr},                          // 8 to 12: none
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {1, msg4095::DecodeFixedRecords},      // 13 fixed records
    {1, msg4095::DecodeShortRecord},       // 14 short record
    {1, nullptr},                          // 15 none
};

// A payload must hold the message number, sub-type and version (3 bytes).
constexpr uint32_t kMinPayload = 3;

}  // namespace

// Example with a whole second: 90061000 ms gives seconds (90061000 % 3600000) / 1000 = 61, hour 25
// - 24 = 1 and day 1. Example with a sub-second part: 3723450 ms gives seconds 123 and fraction
// 0.45, and the hour is lost.
void SplitTimeOfWeek(uint32_t timeMs, CGNSSMsg4095SplitTime& split) {
  constexpr uint32_t kWeekMs = 604800000u;
  constexpr uint32_t kHourMs = 3600000u;
  constexpr uint32_t kDayMs = 86400000u;
  if (timeMs == kWeekMs) {
    split = {};
    return;
  }
  split.seconds = static_cast<uint16_t>((timeMs % kHourMs) / 1000u);
  if (timeMs % 1000u != 0) {
    split.flag = 1;
    // The fraction is kept in seconds, in the same unit that SerializeSplitTime produces with
    // Scaled(8, 0.005).
    split.fraction = (timeMs % 1000u) * 0.001;
    split.hour = 0;
    split.day = 0;
  } else {
    split.flag = 0;
    split.fraction = 0.0;
    split.hour = static_cast<uint8_t>(timeMs / kHourMs - 24u * (timeMs / kDayMs));
    split.day = static_cast<uint8_t>(timeMs / kDayMs);
  }
}

uint32_t CGNSSMsg4095Codec::Decode(CGNSSMsg4095Record& record, const uint8_t* frame, uint32_t frameLength) {
  // Both are reset on every call so that a codec can be reused, and the first Refuse of this frame
  // sets the reason.
  m_refused = false;
  m_result = Msg4095Result::Decoded;
  if (m_stream == nullptr || m_mode == kModeNone) {
    m_result = Msg4095Result::NoStream;
    return 0;
  }
  // The frame's own length field must agree with the length given: a board
  // body is not checked by anyone before it gets here.
  if (frame == nullptr || frameLength < kFrameOverhead + kMinPayload || frameLength > kFrameOverhead + kMaxPayload ||
      ((uint32_t{frame[1]} & 3u) << 8 | frame[2]) != frameLength - kFrameOverhead) {
    // The low 2 bits of byte 1 and all of byte 2 form the 10-bit payload length. A 30-byte frame
    // needs the value 24, and any frame needs 9 to 1029 bytes.
    m_result = Msg4095Result::BadFrame;
    return 0;
  }

  const uint8_t* payload = frame + 3;
  // The 12-bit message number spans byte 0 and the high nibble of byte 1. The sub-type's 4-bit
  // mask keeps the index inside the 16-entry table, and the version is the top 3 bits of byte 2.
  m_messageNumber = (uint32_t{payload[0]} << 4) | (payload[1] >> 4);
  const uint32_t subType = payload[1] & 0x0Fu;
  const uint32_t version = payload[2] >> 5;
  const SubTypeEntry& entry = kSubTypes[subType];
  if (m_messageNumber != kMsg4095MessageNumber || entry.decoder == nullptr ||
      static_cast<int32_t>(version) > entry.highestVersion) {
    m_result = Msg4095Result::Unsupported;
    return 0;
  }

  m_payloadStart = payload;
  m_payloadLength = frameLength - kFrameOverhead;
  m_stream->Init(m_payloadStart, static_cast<int32_t>(m_payloadLength));
  // With m_endBit at 0, BitPosition follows the stream unless a decoder calls EndAt.
  m_endBit = 0;
  // The record is zeroed before the decoder runs, so fields that a sub-type skips stay zero and
  // counted strings end with a NUL.
  std::memset(static_cast<void*>(&record), 0, sizeof record);

  entry.decoder(*this, record);

  if (!m_refused) {
    // Bits are rounded up to bytes. For example, 83 bits count as 11 bytes and match an 11-byte
    // payload, and the spare bits of the last byte go unchecked.
    const int64_t consumed = (BitPosition() + 7) / 8;
    if (consumed > static_cast<int64_t>(m_payloadLength)) {
      Refuse(Msg4095Result::TooShort);
    } else if (consumed < static_cast<int64_t>(m_payloadLength)) {
      Refuse(Msg4095Result::TooLong);
    }
  }
  return m_refused ? 0 : m_payloadLength;
}

// ---------------------------------------------------------------------------
// Shared field encodings

void CGNSSMsg4095Codec::SerializeHeader(CGNSSMsg4095Record& record) {
  // 31 header bits plus the 9-bit kind make 40 bits.
  SerializeStationHeader(record);
  record.kind = U16(9);               // kind
}

void CGNSSMsg4095Codec::SerializeStationHeader(CGNSSMsg4095Record& record) {
  // This rereads the same 12 bits that Decode already checked.
  m_messageNumber = U(12);            // message number, 4095
  record.subType = U8(4);             // sub-type
  record.version = U8(3);             // version
  record.stationId = U16(12);         // station ID
}

// Example with the flag set: seconds 100 and fraction 90 give 100450 ms. Example with the flag
// clear: seconds 61, hour 1 and day 1 give (61 + 25 * 3600) * 1000 = 90061000 ms, which inverts
// SplitTimeOfWeek.
uint32_t CGNSSMsg4095Codec::SerializeEpochTime(uint32_t& timeMs) {
  const uint32_t seconds = U(12);  // seconds within the hour
  if (U(1) != 0) {                 // fraction flag
    const uint32_t fraction = U(8);  // units of 0.005 s
    timeMs = seconds * 1000u + fraction * 5u;
  } else {
    const uint32_t hour = U(5);
    const uint32_t day = U(3);
    timeMs = (seconds + (hour + 24u * day) * 3600u) * 1000u;
  }
  return timeMs;
}

void CGNSSMsg4095Codec::SerializeSplitTime(CGNSSMsg4095SplitTime& split) {
  split.seconds = U16(12);
  split.flag = U8(1);
  if (split.flag != 0) {
    split.fraction = Scaled(8, 0.005);
    split.hour = 0;
    split.day = 0;
  } else {
    split.fraction = 0.0;
    split.hour = U8(5);
    split.day = U8(3);
  }
}

// Flag 1 with count 30 gives 30000 ms, flag 0 with count 30 gives 30 ms, and the largest value is
// 1023000 ms.
uint32_t CGNSSMsg4095Codec::Interval() {
  const uint32_t inSeconds = U(1);
  const uint32_t count = U(10);
  return inSeconds != 0 ? count * 1000u : count;
}

double Msg4095AccuracyValue(uint32_t code) {
  static constexpr double kValues[13] = {0, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 3, 4, 5};
  // Codes 13 to 15 read as 0, the same as code 0.
  return code < 13 ? kValues[code] : 0.0;
}

double CGNSSMsg4095Codec::Accuracy() { return Msg4095AccuracyValue(U(4)); }

uint16_t CGNSSMsg4095Codec::LockTime() { return static_cast<uint16_t>(Rtcm3LockTimeSeconds(U(7))); }

void CGNSSMsg4095Codec::Bytes(uint8_t* destination, uint32_t count) {
  if (count == 0) {
    return;
  }
  // Both paths consume count * 8 bits. The whole-byte copy is used only at a byte boundary, and
  // otherwise each byte is read as an 8-bit field.
  if (BitPosition() % 8 == 0) {
    m_stream->GetBytes(destination, static_cast<int32_t>(count));
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    destination[i] = U8(8);
  }
}

uint8_t CGNSSMsg4095Codec::CountedString(char (&text)[256]) {
  const uint8_t count = U8(8);
  // When the bytes are missing, nothing is copied but the count is still returned, and the frame
  // is then refused as TooShort. A count of 255 at most leaves byte 255 as the zeroed NUL.
  if (Need(int64_t{count} * 8)) {
    Bytes(reinterpret_cast<uint8_t*>(text), count);
  }
  return count;
}

// ---------------------------------------------------------------------------
// Sub-type 0

namespace msg4095 {

// The layout is 31 + 8 + 8 + 6 + 3 + 32 = 88 bits, so Decode's final length check accepts only an
// 11-byte payload.
void DecodeStatusWord(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeStationHeader(record);
  CGNSSMsg4095StatusWord& s = record.body.statusWord;
  s.code8a = c.U8(8);
  s.code8b = c.U8(8);
  c.Reserved(6);
  s.code3 = c.U8(3);
  s.value32 = c.U(32);
}

}  // namespace msg4095
