// RTCM 3 message codec: one framed RTCM 3 frame in, one decoded record out.
//
// The port framer finds the preamble and checks length and CRC-24Q before a
// frame gets here; the codec reads the payload's fields into `Rtcm3Message`
// through a bit-stream reader. A codec and its reader are built on the
// caller's stack for each frame:
//
//   CGNSSBitStream stream;
//   CRtcm3Codec codec;
//   codec.Connect(&stream);
//   Rtcm3Message record;
//   if (codec.Process(record, frame, frameLength) != 0) { ...use record... }
//
// `Process` answers the number of payload bytes decoded, or 0 when the frame
// is refused: no stream, a message number outside 1001-1099 or without a
// decoder, counts beyond the record's room, or fields that do not fill the
// payload exactly. A refused frame leaves nothing of its fields in the
// record (only the message number is written). `LastResult` tells why.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "corrections/Rtcm3Message.h"
#include "runtime/BitStream.h"

// Why the last frame was decoded or refused.
enum class Rtcm3Result : uint8_t {
  Decoded,
  NoStream,     // no reader connected
  BadFrame,     // a frame too short to hold a message number, or longer than 1029 bytes
  Unsupported,  // message number outside 1001-1099 or without a decoder
  TooShort,     // the fields need more bits than the payload holds
  TooLong,      // the fields end before the payload does
  BadValue,     // a count or length beyond what the record or the payload can hold
};

// Per-message counters of a decoding path (the caller owns them; the codec
// only adds to them). Index: message number - 1001.
struct Rtcm3Counters {
  static constexpr uint32_t kFirst = 1001;
  static constexpr uint32_t kCount = 99;
  std::array<uint32_t, kCount> decoded{};
  std::array<uint32_t, kCount> refused{};
  uint32_t unsupported = 0;  // frames whose number has no decoder
};

class CRtcm3Codec;

// A field function of the message table: visits the message's fields in wire order.
using Rtcm3FieldFunction = void (*)(CRtcm3Codec& codec, Rtcm3Message& record);

// A conversion applied to a field after it is read: (value just read,
// stream direction, the field's previous content) -> value to store.
using Rtcm3Converter = int32_t (*)(int32_t value, int32_t direction, int32_t previous);
using Rtcm3ScaledConverter = double (*)(double value, int32_t direction, double previous);

// ---- conversion functions ----------------------------------------------
// Lock-time indicator (7 bits) to lock time in seconds; above 127 gives 0.
int32_t Rtcm3LockTimeIndicator(int32_t value, int32_t direction, int32_t previous);
// GPS week from its 10-bit field: the week with those low 10 bits nearest to
// the receiver's current GNSS week.
int32_t Rtcm3WeekFromTenBits(int32_t value, int32_t direction, int32_t previous);
// value + the field's previous content.
int32_t Rtcm3AddPrevious(int32_t value, int32_t direction, int32_t previous);
// GLONASS frequency channel number: field - 7.
int32_t Rtcm3GlonassChannelFromField(int32_t value, int32_t direction, int32_t previous);
// value x 1024.
int32_t Rtcm3ShiftUpTen(int32_t value, int32_t direction, int32_t previous);

// The week whose low 10 bits are `tenBits` and which lies nearest to
// `currentWeek` (ties go to the later week).
uint32_t Rtcm3ResolveGpsWeek(uint32_t tenBits, uint32_t currentWeek);

// Lock time in seconds of a 7-bit lock-time indicator.
uint32_t Rtcm3LockTimeSeconds(uint32_t indicator);

// The MSM content of a message number: the bit set of the fields present and
// whether the fine fields have extended resolution; false when the number is
// not an MSM of the table.
bool Rtcm3MsmContent(uint32_t messageNumber, uint8_t& content, bool& extended);

// In-place insertion sort of `count` records of `recordSize` bytes by
// `compare`: ascending, records that compare equal end in reverse order of
// arrival. Does nothing for records above 512 bytes or a count below 2.
void SortRecords(void* base, size_t count, size_t recordSize, int (*compare)(const void*, const void*));

// The message table: field function of message 1001 + i, null where there is none.
extern const std::array<Rtcm3FieldFunction, Rtcm3Counters::kCount> kRtcm3MessageTable;

class CRtcm3Codec {
 public:
  static constexpr int32_t kDirectionNone = 0;
  static constexpr int32_t kDirectionRead = CGNSSBitStream::kKindRead;
  static constexpr uint32_t kFrameOverhead = 6;  // preamble, length, CRC

  CRtcm3Codec() = default;

  // Connects the reader that `Process` reads the payload with, and takes its direction.
  void Connect(CGNSSBitStream* stream) {
    m_stream = stream;
    m_direction = stream != nullptr ? stream->GetDirection() : kDirectionNone;
  }
  // Counters to add each frame's outcome to (null: none).
  void SetCounters(Rtcm3Counters* counters) { m_counters = counters; }

  // Decodes one whole frame (preamble to CRC) into record: the number of
  // payload bytes decoded, or 0 when the frame is refused.
  uint32_t Process(Rtcm3Message& record, const uint8_t* frame, uint32_t frameLength);

  Rtcm3Result LastResult() const { return m_result; }
  int32_t Direction() const { return m_direction; }
  uint32_t PayloadLength() const { return m_payloadLength; }
  const uint8_t* PayloadStart() const { return m_payloadStart; }

  // ---- field primitives ---------------------------------------------------
  // A width-bit field (two's complement when isSigned), passed through the
  // converter (null: none) and stored in the field's own width.
  template <typename T>
  void IntField(T& value, uint32_t width, Rtcm3Converter converter, bool isSigned) {
    const auto previous = static_cast<int32_t>(value);
    int32_t read = 0;
    if (isSigned) {
      m_stream->GetSignedBits(read, width);
    } else {
      m_stream->GetBits(m_scratch[0], width);
      read = static_cast<int32_t>(m_scratch[0]);
    }
    value = static_cast<T>(converter != nullptr ? converter(read, m_direction, previous) : read);
  }

  // A width-bit field (up to 64 bits signed, 32 unsigned) times the
  // resolution, passed through the converter (null: none).
  template <typename T>
  void ScaledField(T& value, uint32_t width, Rtcm3ScaledConverter converter, bool isSigned, double resolution) {
    const double previous = value;
    if (isSigned) {
      m_stream->GetScaledDoubleWide(m_scratchDouble, width, resolution);
    } else {
      m_stream->GetScaledDouble(m_scratchDouble, width, resolution);
    }
    const double stored = converter != nullptr ? converter(m_scratchDouble, m_direction, previous) : m_scratchDouble;
    value = static_cast<T>(stored);
  }

  // An 8-bit count, then that many bytes; text has room for capacity bytes
  // including a closing NUL. False (frame refused) when the count does not fit.
  bool CountedString(uint8_t& count, char* text, size_t capacity);
  // A count of countWidth bits, then that many 8-bit characters; as above.
  bool String(uint32_t countWidth, uint8_t& count, char* text, size_t capacity);

  // ---- reads for the field lists -------------------------------------------
  uint32_t U(uint32_t n) { return m_stream->GetBits(m_scratch[0], n); }
  uint8_t U8(uint32_t n) { return static_cast<uint8_t>(U(n)); }
  uint16_t U16(uint32_t n) { return static_cast<uint16_t>(U(n)); }
  int32_t S(uint32_t n) {
    int32_t value = 0;
    m_stream->GetSignedBits(value, n);
    return value;
  }
  // Unsigned field of up to 64 bits.
  uint64_t U64(uint32_t n) {
    if (n <= 32) {
      return U(n);
    }
    const uint64_t high = U(n - 32);
    return (high << 32) | U(32);
  }
  // Unsigned (up to 64 bits) / two's-complement (up to 64 bits) field times a resolution.
  double Scaled(uint32_t n, double resolution) { return static_cast<double>(U64(n)) * resolution; }
  double SignedScaled(uint32_t n, double resolution) {
    m_stream->GetScaledDoubleWide(m_scratchDouble, n, resolution);
    return m_scratchDouble;
  }
  float Float(uint32_t n, double resolution) { return static_cast<float>(Scaled(n, resolution)); }
  float SignedFloat(uint32_t n, double resolution) { return static_cast<float>(SignedScaled(n, resolution)); }
  double SignMagnitude(uint32_t n, double resolution) {
    m_stream->GetSignMagnitudeDouble(m_scratchDouble, n, resolution);
    return m_scratchDouble;
  }
  uint32_t Reversed(uint32_t n) { return m_stream->GetBitsReversed(m_scratch[1], n); }
  // Copies count bytes (byte-aligned or not); the caller has checked room and payload.
  void Bytes(uint8_t* destination, size_t count);

  // ---- length checks -------------------------------------------------------
  // Bits of the payload not read yet (negative after a read past its end).
  int64_t BitsLeft() const { return static_cast<int64_t>(m_payloadLength) * 8 - m_stream->GetBitPosition(); }
  // Bytes consumed so far, a partly read byte counted.
  int64_t BytesConsumed() const { return m_stream->GetBytePosition(); }
  // True when the next `bits` bits lie inside the payload; otherwise the
  // frame is refused as too short.
  bool Need(int64_t bits) {
    if (bits <= BitsLeft()) {
      return true;
    }
    Refuse(Rtcm3Result::TooShort);
    return false;
  }
  // Refuses the frame for the given reason (the first reason stays).
  void Refuse(Rtcm3Result reason) {
    if (!m_refused) {
      m_refused = true;
      m_result = reason;
    }
  }
  bool Refused() const { return m_refused; }

  // The MSM field function (all MSM numbers of the table).
  static void Msm(CRtcm3Codec& codec, Rtcm3Message& record);

 private:
  CGNSSBitStream* m_stream = nullptr;
  int32_t m_direction = kDirectionNone;
  uint32_t m_scratch[2] = {};
  double m_scratchDouble = 0.0;
  uint32_t m_payloadLength = 0;
  const uint8_t* m_payloadStart = nullptr;
  Rtcm3Counters* m_counters = nullptr;
  Rtcm3Result m_result = Rtcm3Result::NoStream;
  bool m_refused = false;
};
