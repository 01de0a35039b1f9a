#include "corrections/Crc24q.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0x864CFB;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= kPolynomial;
    }
    table[i] = crc & 0xFFFFFFu;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc24qUpdate(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc = ((crc << 8) & 0xFFFFFFu) ^ kTable[((crc >> 16) ^ bytes[i]) & 0xFFu];
  }
  return crc;
}

uint32_t Crc24q(const uint8_t* bytes, size_t count) { return Crc24qUpdate(0, bytes, count); }
