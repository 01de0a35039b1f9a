#include "corrections/Crc24q.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The CRC register is kept aligned to the top of a 32-bit word (its low byte
// stays 0): the 24-bit CRC of a message M is then the top of M x^32 mod P',
// P' = P x^8, a 32-bit CRC whose steps take four message bytes at once.
//
// Table path: 16 bytes per step through 16 tables ("slicing"); table k holds
// the register's change for a byte followed by k zero bytes. The tables are
// built at compile time; the bytes that do not fill a step go 8 and 4 at a
// time through the same tables, the last three one at a time through table 0.
//
// Carry-less multiply path (x86-64 with PCLMULQDQ, messages of 32 bytes and
// more): the message is folded 16 bytes at a time into a 128-bit remainder
// that is congruent to it modulo P', and the table path then takes that
// remainder's 16 bytes and the bytes left over.

namespace {

constexpr uint32_t kPolynomial = 0x864CFB;
constexpr uint32_t kTopPolynomial = kPolynomial << 8;
constexpr size_t kSlices = 16;

using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kTopPolynomial : crc << 1;
    }
    tables[0][i] = crc;
  }
  for (size_t k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous << 8) ^ tables[0][previous >> 24];
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The table lookups of the four bytes of `word`, the first of which is
// followed by `after` + 3 more bytes of the step.
inline uint32_t Slice(uint32_t word, size_t after) {
  return kTables[after + 3][word >> 24] ^ kTables[after + 2][(word >> 16) & 0xFFu] ^
         kTables[after + 1][(word >> 8) & 0xFFu] ^ kTables[after][word & 0xFFu];
}

// Table path over a top-aligned register.
uint32_t UpdateByTables(uint32_t reg, const uint8_t* bytes, size_t count) {
  for (; count >= kSlices; count -= kSlices, bytes += kSlices) {
    reg = Slice(reg ^ LoadBigEndian32(bytes), 12) ^ Slice(LoadBigEndian32(bytes + 4), 8) ^
          Slice(LoadBigEndian32(bytes + 8), 4) ^ Slice(LoadBigEndian32(bytes + 12), 0);
  }
  if (count >= 8) {
    reg = Slice(reg ^ LoadBigEndian32(bytes), 4) ^ Slice(LoadBigEndian32(bytes + 4), 0);
    bytes += 8;
    count -= 8;
  }
  if (count >= 4) {
    reg = Slice(reg ^ LoadBigEndian32(bytes), 0);
    bytes += 4;
    count -= 4;
  }
  for (; count > 0; --count, ++bytes) {
    reg = (reg << 8) ^ kTables[0][(reg >> 24) ^ *bytes];
  }
  return reg;
}

#if defined(__x86_64__)

// x^n mod P' (P' of degree 32, its x^32 term implied).
constexpr uint64_t PowerModulo(uint32_t n) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x100000000u) != 0) r ^= 0x100000000u | kTopPolynomial;
  }
  return r;
}

// Folding a 128-bit remainder X = Xh x^64 + Xl over the next 16 bytes B:
// X x^128 + B = Xh x^192 + Xl x^128 + B, congruent to
// Xh (x^192 mod P') + Xl (x^128 mod P') + B, which fits in 128 bits again.
constexpr uint64_t kFoldHigh = PowerModulo(192);
constexpr uint64_t kFoldLow = PowerModulo(128);
constexpr size_t kFoldMinimum = 32;

// 16 message bytes as a 128-bit value: byte 0 on top (x^127 .. x^120).
__attribute__((target("ssse3"))) inline __m128i LoadBlock(const uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) uint32_t UpdateByFolding(uint32_t reg, const uint8_t* bytes,
                                                                 size_t count) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i fold = _mm_set_epi64x(static_cast<int64_t>(kFoldHigh), static_cast<int64_t>(kFoldLow));
  // A register carried in adds to the message's first four bytes.
  __m128i x = _mm_xor_si128(LoadBlock(bytes, reverse), _mm_set_epi32(static_cast<int32_t>(reg), 0, 0, 0));
  bytes += 16;
  count -= 16;
  for (; count >= 16; count -= 16, bytes += 16) {
    const __m128i high = _mm_clmulepi64_si128(x, fold, 0x11);
    const __m128i low = _mm_clmulepi64_si128(x, fold, 0x00);
    x = _mm_xor_si128(_mm_xor_si128(high, low), LoadBlock(bytes, reverse));
  }
  uint8_t remainder[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(x, reverse));
  return UpdateByTables(UpdateByTables(0, remainder, sizeof remainder), bytes, count);
}

const bool kHaveCarrylessMultiply = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");

#endif

}  // namespace

uint32_t Crc24qUpdate(uint32_t crc, const uint8_t* bytes, size_t count) {
  const uint32_t reg = (crc & 0xFFFFFFu) << 8;
#if defined(__x86_64__)
  if (count >= kFoldMinimum && kHaveCarrylessMultiply) return UpdateByFolding(reg, bytes, count) >> 8;
#endif
  return UpdateByTables(reg, bytes, count) >> 8;
}

uint32_t Crc24q(const uint8_t* bytes, size_t count) { return Crc24qUpdate(0, bytes, count); }
