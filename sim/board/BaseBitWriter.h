// The simulated base's field writer: fields most significant bit first into
// an RTCM 3 frame's payload, and the frame around it (preamble 0xD3, 10-bit
// length, payload, CRC-24Q). Shared by the base's RTCM 3 message encoders,
// with the carrier constants of the base's correction formats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/board/BaseRtcm3.h"

namespace sim {

inline constexpr double kSpeedOfLight = 299792458.0;  // m/s
inline constexpr double kLightMs = 299792.458;        // m, GPS pseudorange modulus

// The carrier wavelength of a satellite's band (m).
inline double Wavelength(const EpochSatellite& sat, int band) {
  return kSpeedOfLight / CarrierFrequency(sat.sat.system, static_cast<Band>(band), sat.glonassChannel);
}

class BitWriter {
 public:
  explicit BitWriter(uint8_t* payload, std::size_t capacity) : bytes_(payload), capacity_(capacity) {
    std::memset(bytes_, 0, capacity_);
  }
  void Put(uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bit_ >= capacity_ * 8) {
        overflow_ = true;
        return;
      }
      if (((value >> i) & 1u) != 0) bytes_[bit_ / 8] |= static_cast<uint8_t>(0x80u >> (bit_ % 8));
      ++bit_;
    }
  }
  void PutSigned(int64_t value, int width) { Put(static_cast<uint64_t>(value) & ((uint64_t{1} << width) - 1), width); }
  // A sign bit (1 negative) and the magnitude in width - 1 bits.
  void PutSignMagnitude(int64_t value, int width) {
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    Put(value < 0 ? 1 : 0, 1);
    Put(std::min(magnitude, (uint64_t{1} << (width - 1)) - 1), width - 1);
  }
  void PutText(const std::string& text, int countWidth) {
    const std::size_t n = std::min<std::size_t>(text.size(), (std::size_t{1} << countWidth) - 1);
    Put(n, countWidth);
    for (std::size_t i = 0; i < n; ++i) Put(static_cast<uint8_t>(text[i]), 8);
  }
  std::size_t Bytes() const { return (bit_ + 7) / 8; }
  bool Overflow() const { return overflow_; }

 private:
  uint8_t* bytes_;
  std::size_t capacity_;
  std::size_t bit_ = 0;
  bool overflow_ = false;
};

// Frames the payload written at frame + 3 and appends the frame to `out`;
// false (nothing appended) when the payload overflowed.
inline bool AppendRtcm3Frame(uint8_t* frame, const BitWriter& bits, std::string& out) {
  if (bits.Overflow()) return false;
  const std::size_t n = bits.Bytes();
  frame[0] = 0xD3;
  frame[1] = static_cast<uint8_t>((n >> 8) & 0x03);
  frame[2] = static_cast<uint8_t>(n & 0xFF);
  const uint32_t crc = BaseCrc24q(frame, n + 3);
  frame[n + 3] = static_cast<uint8_t>(crc >> 16);
  frame[n + 4] = static_cast<uint8_t>(crc >> 8);
  frame[n + 5] = static_cast<uint8_t>(crc);
  out.append(reinterpret_cast<const char*>(frame), n + 6);
  return true;
}

}  // namespace sim
