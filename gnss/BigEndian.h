// Big-endian field routines and the 16-bit word sum of the board's binary
// messages. A double travels as its 8 IEEE bytes and a float as its 4, most
// significant byte first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// n (at most 4) bytes, most significant first, as an unsigned value.
inline uint32_t ReadBigEndian32(const uint8_t* bytes, int n) {
  if (n > 4) n = 4;
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Up to 8 bytes; a negative or larger n reads 8.
inline uint64_t ReadBigEndian64(const uint8_t* bytes, int n) {
  if (n < 0 || n > 8) n = 8;
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Writes the low n (at most 4) bytes of value, most significant first.
inline void WriteBigEndian32(uint8_t* bytes, uint32_t value, int n) {
  if (n > 4) n = 4;
  for (int i = n - 1; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Writes the low n (at most 8) bytes of value, most significant first.
inline void WriteBigEndian64(uint8_t* bytes, uint64_t value, int n) {
  if (n > 8) n = 8;
  for (int i = n - 1; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

inline double ReadBigEndianDouble(const uint8_t* bytes) { return std::bit_cast<double>(ReadBigEndian64(bytes, 8)); }
inline void WriteBigEndianDouble(uint8_t* bytes, double value) {
  WriteBigEndian64(bytes, std::bit_cast<uint64_t>(value), 8);
}

// 16-bit sum (carry dropped) of n big-endian 16-bit words; 0 for n = 0.
inline uint16_t SumBigEndianWords(const uint8_t* bytes, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  return static_cast<uint16_t>(sum);
}
