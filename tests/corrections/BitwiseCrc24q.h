// The CRC-24Q written out bit by bit (polynomial 0x1864CFB), apart from the
// table-driven one of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t BitwiseCrc24q(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}
