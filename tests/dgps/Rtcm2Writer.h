// A small RTCM 2 writer of the tests: 30-bit words with their GPS parity,
// sent as "6 of 8" bytes, least significant bit first, as a reference station
// sends them. It shares nothing with the receiver's framer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtcm2test {

// d1..d24 of the data word, d1 being bit 23.
inline uint32_t Bit(uint32_t data, int d) { return (data >> (24 - d)) & 1u; }

inline uint32_t Xor(uint32_t data, std::initializer_list<int> bits) {
  uint32_t x = 0;
  for (int d : bits) x ^= Bit(data, d);
  return x;
}

class Writer {
 public:
  // Appends one 24-bit data word with its six parity bits.
  void Word(uint32_t data) {
    data &= 0xFFFFFFu;
    const uint32_t p1 = m_d29 ^ Xor(data, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
    const uint32_t p2 = m_d30 ^ Xor(data, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
    const uint32_t p3 = m_d29 ^ Xor(data, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
    const uint32_t p4 = m_d30 ^ Xor(data, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
    const uint32_t p5 = m_d30 ^ Xor(data, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
    const uint32_t p6 = m_d29 ^ Xor(data, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
    const uint32_t sent = m_d30 != 0 ? data ^ 0xFFFFFFu : data;
    for (int d = 1; d <= 24; ++d) Push(Bit(sent, d));
    for (uint32_t p : {p1, p2, p3, p4, p5, p6}) Push(p);
    m_d29 = p5;
    m_d30 = p6;
  }

  // Header words and data words of one message.
  void Message(uint32_t type, uint32_t station, uint32_t zCount, const std::vector<uint32_t>& data,
               uint32_t sequence = 1, uint32_t health = 0) {
    Word(0x66u << 16 | (type & 0x3Fu) << 10 | (station & 0x3FFu));
    Word((zCount & 0x1FFFu) << 11 | (sequence & 7u) << 8 | (static_cast<uint32_t>(data.size()) & 0x1Fu) << 3 |
         (health & 7u));
    for (uint32_t w : data) Word(w);
  }

  // The bytes written so far (whole bytes; each message is 5 bytes a word).
  std::string Take() {
    std::string out = m_bytes;
    m_bytes.clear();
    return out;
  }

 private:
  void Push(uint32_t bit) {
    m_byte |= bit << m_bits;
    if (++m_bits == 6) {
      m_bytes.push_back(static_cast<char>(0x40u | m_byte));
      m_byte = 0;
      m_bits = 0;
    }
  }

  uint32_t m_d29 = 0, m_d30 = 0;
  uint32_t m_byte = 0, m_bits = 0;
  std::string m_bytes;
};

// Type 3 and 32: three 32-bit counts of 0.01 m across four words.
inline std::vector<uint32_t> Type3Words(int64_t xCm, int64_t yCm, int64_t zCm) {
  const uint32_t ux = static_cast<uint32_t>(xCm), uy = static_cast<uint32_t>(yCm), uz = static_cast<uint32_t>(zCm);
  return {ux >> 8, (ux & 0xFF) << 16 | uy >> 16, (uy & 0xFFFF) << 8 | uz >> 24, uz & 0xFFFFFF};
}

// Type 24: three 38-bit counts of 0.0001 m, the system bit, the height flag
// and, when given, the 18-bit antenna height in 0.0001 m.
inline std::vector<uint32_t> Type24Words(int64_t x, int64_t y, int64_t z, bool height, uint32_t heightTenthMm) {
  const uint64_t ux = static_cast<uint64_t>(x) & ((uint64_t{1} << 38) - 1);
  const uint64_t uy = static_cast<uint64_t>(y) & ((uint64_t{1} << 38) - 1);
  const uint64_t uz = static_cast<uint64_t>(z) & ((uint64_t{1} << 38) - 1);
  std::vector<uint32_t> w(5);
  w[0] = static_cast<uint32_t>(ux >> 14) & 0xFFFFFFu;
  w[1] = static_cast<uint32_t>((ux & 0x3FFF) << 10) | 0;  // 2 reserved bits, then 8 bits of Y
  w[1] |= static_cast<uint32_t>(uy >> 30) & 0xFFu;
  w[2] = static_cast<uint32_t>(uy >> 6) & 0xFFFFFFu;
  w[3] = static_cast<uint32_t>((uy & 0x3F) << 18) | (static_cast<uint32_t>(uz >> 22) & 0xFFFFu);
  w[4] = static_cast<uint32_t>((uz & 0x3FFFFF) << 2) | (height ? 1u : 0u);
  if (height) w.push_back((heightTenthMm & 0x3FFFFu) << 6);
  return w;
}

}  // namespace rtcm2test
