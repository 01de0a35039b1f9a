// Bit reader byte copy, bit reversal and the bit writers.
#include "runtime/BitStream.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo40 = 1099511627776.0;
// Beyond this a rounded value no longer converts to a 64-bit integer safely.
constexpr double kTwo62 = 4611686018427387904.0;

// Swaps single bits, then pairs, nibbles, bytes and halves; 0x00000001 becomes 0x80000000.
uint32_t Reverse32(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

// Writes q as an n-bit field (see PutScaled).
int PutScaledQuotient(double q, CGNSSBitCursor& cursor, uint32_t n, bool isSigned) {
  // A refused width or value sets no overflow flag; only a lack of room does.
  if (n == 0 || !std::isfinite(q)) {
    return 0;
  }
  if (n <= 32) {
    // Keeps the cast to int64_t defined; below this bound PutBits keeps the low n bits of the
    // rounded integer.
    if (std::fabs(q) >= kTwo62) {
      return 0;
    }
    // Signed -2.5 gives -3.0 and so -3 in two's complement; unsigned 2.5 gives 3; an unsigned -0.7
    // becomes -0.2 and is cut to 0.
    const double rounded = (isSigned && q < 0.0) ? q - 0.5 : q + 0.5;
    const auto field = static_cast<int64_t>(rounded);  // integer part
    return PutBits(static_cast<uint32_t>(static_cast<uint64_t>(field)), cursor, n);
  }
  // 33..40 bits, signed only: the value modulo 2^40, high part first. Wider
  // fields cannot be written this way with their sign, so they are refused.
  if (!isSigned || n > 40 || q < -kTwo40 || q >= kTwo40) {
    return 0;
  }
  // Room for the whole field is checked before either part is written, so a refused field leaves
  // no half.
  if (!cursor.Fits(n)) {
    cursor.m_overflow = true;
    return 0;
  }
  // Adding 2^40 gives the 40-bit two's complement: -1 becomes 2^40 - 1, so high is 0xFF and low
  // 0xFFFFFFFF; for n = 36 PutBits keeps only the high part's low 4 bits.
  if (q < 0.0) {
    q += kTwo40;
  }
  const double high = std::trunc(q / kTwo32);
  const double low = std::trunc(q - high * kTwo32);
  PutBits(static_cast<uint32_t>(high), cursor, n - 32);
  PutBits(static_cast<uint32_t>(low), cursor, 32);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t ReverseBitsPow2(uint32_t value, uint32_t width) {
  if (width == 0 || width > 32 || (width & (width - 1)) != 0) {
    return 0;
  }
  // Example: width 8 with value 1: Reverse32 gives 0x80000000, and shifting right by 24 gives
  // 0x80.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return Reverse32(value & mask) >> (32 - width);
}

uint32_t ReverseBits(uint32_t value, uint32_t n) {
  // n split into powers of two, largest first (13 = 8 + 4 + 1): each part
  // reversed on its own and placed above the bits still to come.
  if (n > 32) {
    return 0;
  }
  uint32_t result = 0;
  uint32_t left = n;
  // Example n = 13: part 8 leaves 5 bits, so the reversed low byte goes above bit 5; part 4 leaves
  // 1 and shifts by 1; part 1 goes at bit 0. n = 0 gives 0.
  for (uint32_t part = 32; part != 0; part >>= 1) {
    if (left >= part) {
      left -= part;
      const uint32_t reversed = ReverseBitsPow2(value, part);
      // A shift by 32 is avoided for the full-word part.
      result |= part == 32 ? reversed : reversed << left;
      value = part == 32 ? 0 : value >> part;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------

bool CGNSSBitStream::GetBytes(uint8_t* destination, int32_t count) {
  if (count <= 0 || destination == nullptr || (m_bitOffset & 7u) != 0) {
    return false;
  }
  const int64_t start = GetBitPosition() / 8;
  // Example: length 10, start 8 and count 4 copy 2 bytes and zero 2.
  const int64_t inBuffer = std::clamp<int64_t>(static_cast<int64_t>(m_length) - start, 0, count);
  if (inBuffer > 0) {
    std::memcpy(destination, m_buffer + start, static_cast<size_t>(inBuffer));
  }
  if (inBuffer < count) {
    std::memset(destination + inBuffer, 0, static_cast<size_t>(count - inBuffer));
  }
  const int64_t endBit = (start + count) * 8;
  m_wordIndex = endBit / 32;
  // Refill resets the bit offset to 0, so the offset is set after it.
  Refill();
  m_bitOffset = static_cast<uint32_t>(endBit % 32);
  return true;
}

// ---------------------------------------------------------------------------

int PutBits(uint32_t value, CGNSSBitCursor& cursor, uint32_t n) {
  if (n > 32) {
    return 0;
  }
  if (!cursor.Fits(n)) {
    cursor.m_overflow = true;
    return 0;
  }
  // Clears a fresh byte only inside the buffer.
  if (cursor.m_bit == 0 && cursor.m_byte < cursor.m_end) {
    *cursor.m_byte = 0;
  }
  while (n > 0) {
    const uint32_t room = 8 - cursor.m_bit;
    const uint32_t take = std::min(room, n);
    // Example: value 5 with n = 3 at bit 6: room 2 takes the high bits 10 into the byte's low
    // bits, then the last 1 goes to bit 7 of the next byte.
    const uint32_t chunk = static_cast<uint32_t>(static_cast<uint64_t>(value) >> (n - take)) & ((1u << take) - 1);
    *cursor.m_byte = static_cast<uint8_t>(*cursor.m_byte | (chunk << (room - take)));
    n -= take;
    cursor.m_bit += take;
    if (cursor.m_bit == 8) {
      cursor.m_bit = 0;
      ++cursor.m_byte;
      // The byte at m_end is never written.
      if (cursor.m_byte < cursor.m_end) {
        *cursor.m_byte = 0;
      }
    }
  }
  return 1;
}

int PutScaled(double value, CGNSSBitCursor& cursor, uint32_t n, double scale, bool isSigned) {
  return PutScaledQuotient(value / scale, cursor, n, isSigned);
}

int PutScaledMul(double value, CGNSSBitCursor& cursor, uint32_t n, double scale, bool isSigned) {
  return PutScaledQuotient(value * scale, cursor, n, isSigned);
}

int PutBytes(const uint8_t* source, CGNSSBitCursor& cursor, size_t count) {
  if (count == 0 || cursor.m_bit != 0) {
    return 0;
  }
  // Count is checked in whole bytes, since the cursor is on a boundary.
  if (count > static_cast<size_t>(cursor.m_end - cursor.m_byte)) {
    cursor.m_overflow = true;
    return 0;
  }
  std::memcpy(cursor.m_byte, source, count);
  cursor.m_byte += count;
  // Clears the next byte, as PutBits does when entering one.
  if (cursor.m_byte < cursor.m_end) {
    *cursor.m_byte = 0;
  }
  return 1;
}

void AlignToByte(CGNSSBitCursor& cursor) {
  // The skipped low bits are already 0, since the byte was cleared when the cursor entered it.
  if (cursor.m_bit != 0) {
    cursor.m_bit = 0;
    ++cursor.m_byte;
  }
}
