// Bit-by-bit model of a most-significant-bit-first stream, for checking the
// bit reader and writers: the n bits (0..32) at bit `pos`, 0 beyond the buffer.
#pragma once

#include <cstdint>
#include <vector>

inline uint32_t ModelBits(const std::vector<uint8_t>& buf, int64_t pos, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t bit = pos + i;
    const uint32_t b = bit / 8 < static_cast<int64_t>(buf.size()) ? (buf[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
    v = (v << 1) | b;
  }
  return v;
}
