// Most-significant-bit-first bit reader and writers over byte buffers.
//
// Binary messages (the board's binary output, RTCM 3, message 4095) pack
// fields of any width with no alignment; the first bit of a stream is the
// most significant bit of its first byte, and a field's most significant bit
// comes first. The reader is built on the stack per message and never
// allocates. Bits beyond the end of its buffer read as 0 and the position
// keeps advancing; the reader remembers that it ran past the end (`PastEnd`,
// `Status`), so that a decoder can refuse a short frame with one test after
// its last field. No read, `GetBytes` included, touches memory outside the
// buffer.
//
// The writers append fields at a cursor that knows where its buffer ends: a
// field that does not fit is refused whole (nothing written, result 0) and
// the cursor's overflow flag is set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/Status.h"

// ---------------------------------------------------------------------------
// Bit functions

// Bit n of the word; 0 for n >= 32.
constexpr uint32_t TestBit(uint32_t word, uint32_t n) { return n < 32 ? (word >> n) & 1u : 0u; }

// Number of set bits of a 32-bit word (0..32).
constexpr uint32_t CountBits32(uint32_t word) { return static_cast<uint32_t>(std::popcount(word)); }

// The low `width` bits of the value in reversed order; width is a power of
// two up to 32 (any other width gives 0).
uint32_t ReverseBitsPow2(uint32_t value, uint32_t width);

// The low n bits (0..32) of the value in reversed order: bit n-1 becomes
// bit 0. n > 32 gives 0.
uint32_t ReverseBits(uint32_t value, uint32_t n);

// ---------------------------------------------------------------------------
// Reader

class CGNSSBitStream final {
 public:
  // What `GetKind` answers: the stream is read from (the message decoders
  // keep it as their direction).
  static constexpr int32_t kKindRead = 2;

  CGNSSBitStream() = default;
  CGNSSBitStream(const uint8_t* buffer, int32_t length) { Init(buffer, length); }

  // The operations, in the order of the stream's operation table.

  // The next n bits (0..32) unsigned; also stored in out.
  virtual uint32_t GetBits(uint32_t& out, uint32_t n) {
    if (n > 32) [[unlikely]] {
      return RefuseWidth(out);
    }
    out = ReadRaw(n);
    return out;
  }

  // The next n bits (1..32): returns the raw bits; out receives them
  // sign-extended from bit n-1.
  virtual uint32_t GetSignedBits(int32_t& out, uint32_t n) {
    if (n - 1u >= 32u) [[unlikely]] {
      out = 0;
      uint32_t none = 0;
      return RefuseWidth(none);
    }
    const uint32_t raw = ReadRaw(n);
    out = SignExtend(raw, n);
    return raw;
  }

  // out = unsigned n-bit field (0..32) x scale.
  virtual void GetScaledFloat(float& out, uint32_t n, float scale) {
    uint32_t raw = 0;
    GetBits(raw, n);
    out = static_cast<float>(raw) * scale;
  }

  virtual void GetScaledDouble(double& out, uint32_t n, double scale) {
    uint32_t raw = 0;
    GetBits(raw, n);
    out = static_cast<double>(raw) * scale;
  }

  // out = signed n-bit field (1..32) x scale.
  virtual void GetSignedScaledFloat(float& out, uint32_t n, float scale) {
    int32_t value = 0;
    GetSignedBits(value, n);
    out = static_cast<float>(value) * scale;
  }

  // out = signed n-bit field (1..64) x scale. Above 32 bits the first 32 bits
  // are the signed high part, the remaining n - 32 the unsigned low part.
  virtual void GetScaledDoubleWide(double& out, uint32_t n, double scale) {
    if (n <= 32) {
      int32_t value = 0;
      GetSignedBits(value, n);
      out = static_cast<double>(value) * scale;
      return;
    }
    if (n > 64) [[unlikely]] {
      uint32_t none = 0;
      RefuseWidth(none);
      out = 0.0;
      return;
    }
    const auto high = static_cast<int32_t>(ReadRaw(32));
    const uint32_t low = ReadRaw(n - 32);
    const int64_t value = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(high)) << (n - 32)) |
                          static_cast<int64_t>(low);
    out = static_cast<double>(value) * scale;
  }

  // A sign bit, then n - 1 bits of magnitude (n 1..33) times the scale;
  // negative when the sign bit is set.
  virtual void GetSignMagnitudeFloat(float& out, uint32_t n, float scale) {
    uint32_t magnitude = 0;
    const bool negative = ReadSignMagnitude(magnitude, n);
    out = static_cast<float>(magnitude) * scale;
    out = negative ? -out : out;
  }

  virtual void GetSignMagnitudeDouble(double& out, uint32_t n, double scale) {
    uint32_t magnitude = 0;
    const bool negative = ReadSignMagnitude(magnitude, n);
    out = static_cast<double>(magnitude) * scale;
    out = negative ? -out : out;
  }

  // Copies count whole bytes when the position is on a byte boundary and
  // count > 0 (true); otherwise nothing happens (false). Bytes beyond the end
  // of the buffer are given as 0 and the position still advances past them.
  virtual bool GetBytes(uint8_t* destination, int32_t count);

  // The next n bits (0..32) with their order reversed: the first bit read
  // becomes bit 0.
  virtual uint32_t GetBitsReversed(uint32_t& out, uint32_t n) {
    if (n > 32) [[unlikely]] {
      return RefuseWidth(out);
    }
    out = ReverseBits(ReadRaw(n), n);
    return out;
  }

  // Clears all state and starts reading at the first bit of the buffer;
  // length bytes are readable (a negative length counts as 0).
  virtual void Init(const uint8_t* buffer, int32_t length) {
    m_buffer = buffer;
    m_length = (buffer != nullptr && length > 0) ? length : 0;
    m_wordIndex = 0;
    m_badWidth = false;
    Refill();
  }

  virtual void Finish() {}

  // Bytes consumed, a partly read byte counted.
  virtual int64_t GetBytePosition() const { return (GetBitPosition() + 7) / 8; }

  virtual int64_t GetBitPosition() const { return m_wordIndex * 32 + m_bitOffset; }

  virtual int32_t GetKind() const { return kKindRead; }

  // The decoders call the kind their direction.
  int32_t GetDirection() const { return GetKind(); }

  // ---- faults --------------------------------------------------------------
  // True when a read went beyond the end of the buffer.
  bool PastEnd() const { return GetBitPosition() > static_cast<int64_t>(m_length) * 8; }
  // True when a read asked for a width its operation cannot give (it read
  // nothing and gave 0).
  bool BadWidth() const { return m_badWidth; }
  // CGNSSStatusOk; CGNSSStatusOutOfRange after a refused width;
  // CGNSSStatusShortRead when a read ran past the end of the buffer.
  CGNSSStatus Status() const {
    if (m_badWidth) {
      return CGNSSStatusOutOfRange;
    }
    return PastEnd() ? CGNSSStatusShortRead : CGNSSStatusOk;
  }

  int32_t Length() const { return m_length; }

 private:
  static int32_t SignExtend(uint32_t raw, uint32_t n) {
    const uint32_t shift = 32 - n;
    return static_cast<int32_t>(raw << shift) >> shift;
  }

  // Sign bit, then the n - 1 bit magnitude (n 1..33); true when negative.
  bool ReadSignMagnitude(uint32_t& magnitude, uint32_t n) {
    if (n - 1u >= 33u) [[unlikely]] {
      RefuseWidth(magnitude);
      return false;
    }
    const uint32_t sign = ReadRaw(1);
    magnitude = ReadRaw(n - 1);
    return sign != 0;
  }

  uint32_t RefuseWidth(uint32_t& out) {
    m_badWidth = true;
    out = 0;
    return 0;
  }

  // Loads the word m_wordIndex big-endian into the cache (bytes beyond the
  // buffer as 0) and rewinds the bit offset.
  void Refill() {
    m_bitOffset = 0;
    const int64_t remaining = static_cast<int64_t>(m_length) - 4 * m_wordIndex;
    if (remaining >= 4) {
      uint32_t word;
      std::memcpy(&word, m_buffer + 4 * m_wordIndex, sizeof word);
      if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap32(word);
      }
      m_cache = word;
    } else if (remaining > 0) {
      const uint8_t* p = m_buffer + 4 * m_wordIndex;
      uint32_t word = 0;
      for (int64_t i = 0; i < remaining; ++i) {
        word |= static_cast<uint32_t>(p[i]) << (24 - 8 * i);
      }
      m_cache = word;
    } else {
      m_cache = 0;
    }
  }

  // The next n bits (0..32) unsigned. A field spans at most two words.
  uint32_t ReadRaw(uint32_t n) {
    const uint32_t b = m_bitOffset;
    if (b + n < 32) {
      m_bitOffset = b + n;
      return static_cast<uint32_t>(static_cast<uint64_t>(m_cache << b) >> (32 - n));
    }
    const uint32_t extra = b + n - 32;  // bits to take from the next word
    uint32_t value = (m_cache & (0xFFFFFFFFu >> b)) << extra;
    ++m_wordIndex;
    Refill();
    if (extra != 0) {
      value |= m_cache >> (32 - extra);
      m_bitOffset = extra;
    }
    return value;
  }

  const uint8_t* m_buffer = nullptr;
  int32_t m_length = 0;
  uint32_t m_cache = 0;
  int64_t m_wordIndex = 0;  // 64-bit: reads past the end keep advancing
  uint32_t m_bitOffset = 0;
  bool m_badWidth = false;
};

// ---------------------------------------------------------------------------
// Writers

// Write cursor over a caller's buffer: the current byte and the bit offset
// 0..7 within it (0: the byte's most significant bit is next). The writers
// clear each byte as the cursor enters it, so the buffer need not be cleared
// beforehand.
struct CGNSSBitCursor {
  CGNSSBitCursor() = default;
  CGNSSBitCursor(uint8_t* buffer, size_t size) : m_byte(buffer), m_begin(buffer), m_end(buffer + size) {}

  // Bytes written so far, a partly written byte counted.
  size_t BytesUsed() const { return static_cast<size_t>(m_byte - m_begin) + (m_bit != 0 ? 1u : 0u); }
  size_t BitsUsed() const { return static_cast<size_t>(m_byte - m_begin) * 8 + m_bit; }
  // True when n more bits fit in the buffer.
  bool Fits(size_t n) const { return m_bit + n <= static_cast<size_t>(m_end - m_byte) * 8; }

  uint8_t* m_byte = nullptr;
  uint32_t m_bit = 0;
  uint8_t* m_begin = nullptr;
  uint8_t* m_end = nullptr;
  bool m_overflow = false;  // a field was refused for want of room
};

// Writes the low n bits (0..32) of the value, bit n-1 first: 1. n > 32 or no
// room: 0, nothing written.
int PutBits(uint32_t value, CGNSSBitCursor& cursor, uint32_t n);

// Writes value / scale as an n-bit field: 1..32 bits rounded half away from
// zero (signed, two's complement) or + 0.5 and truncated (unsigned); 33..40
// bits signed only, not rounded, high n - 32 bits first then the low 32.
// 0 with nothing written for n = 0, n > 40, unsigned above 32 bits, a value
// that is not finite or lies beyond what the width can take, or no room.
int PutScaled(double value, CGNSSBitCursor& cursor, uint32_t n, double scale, bool isSigned);

// The same with value x scale.
int PutScaledMul(double value, CGNSSBitCursor& cursor, uint32_t n, double scale, bool isSigned);

// Copies count bytes at a byte boundary and clears the byte after them: 1.
// Count 0, the cursor off a byte boundary, or no room: 0.
int PutBytes(const uint8_t* source, CGNSSBitCursor& cursor, size_t count);

// Moves to the next byte boundary when the bit offset is not 0.
void AlignToByte(CGNSSBitCursor& cursor);
