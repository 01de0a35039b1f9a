// Helpers of the RTCM 3 codec tests: a bit writer that builds hand-made
// frames field by field, the frames of a capture file, and one-call decoding.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "corrections/Crc24q.h"
#include "corrections/Rtcm3Codec.h"
#include "platform/Clock.h"

namespace rtcm3test {

// Builds a payload most significant bit first, then wraps it in a frame.
class FrameBuilder {
 public:
  // Appends the low n bits of value (bits above the 64th are 0).
  FrameBuilder& U(uint32_t n, uint64_t value) {
    for (uint32_t i = n; i-- > 0;) {
      if (m_bits % 8 == 0) m_payload.push_back(0);
      if (i < 64 && ((value >> i) & 1u)) m_payload.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
      ++m_bits;
    }
    return *this;
  }
  // Two's complement of value in n bits.
  FrameBuilder& S(uint32_t n, int64_t value) { return U(n, static_cast<uint64_t>(value)); }
  // Sign bit, then the n - 1 bit magnitude.
  FrameBuilder& SM(uint32_t n, int64_t value) {
    U(1, value < 0 ? 1 : 0);
    return U(n - 1, static_cast<uint64_t>(value < 0 ? -value : value));
  }
  FrameBuilder& Text(uint32_t countBits, const std::string& text) {
    U(countBits, text.size());
    for (unsigned char ch : text) U(8, ch);
    return *this;
  }
  // Appends zero bits up to the next byte boundary, then `bytes` zero bytes.
  FrameBuilder& Pad(size_t bytes = 0) {
    while (m_bits % 8 != 0) U(1, 0);
    for (size_t i = 0; i < bytes; ++i) U(8, 0);
    return *this;
  }
  size_t Bits() const { return m_bits; }
  const std::vector<uint8_t>& Payload() const { return m_payload; }

  // The whole frame: preamble, length, payload, CRC-24Q.
  std::vector<uint8_t> Frame() const { return Wrap(m_payload); }

  static std::vector<uint8_t> Wrap(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 6);
    frame.push_back(0xD3);
    frame.push_back(static_cast<uint8_t>((payload.size() >> 8) & 3u));
    frame.push_back(static_cast<uint8_t>(payload.size() & 0xFFu));
    for (uint8_t byte : payload) frame.push_back(byte);
    const uint32_t crc = Crc24q(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 16));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
  }

 private:
  std::vector<uint8_t> m_payload;
  size_t m_bits = 0;
};

struct DecodeResult {
  uint32_t bytes = 0;
  Rtcm3Result result = Rtcm3Result::NoStream;
};

// Decodes one frame into record with a fresh reader and codec.
inline DecodeResult Decode(const std::vector<uint8_t>& frame, Rtcm3Message& record) {
  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  DecodeResult out;
  out.bytes = codec.Process(record, frame.data(), static_cast<uint32_t>(frame.size()));
  out.result = codec.LastResult();
  return out;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The frames of a capture, each from preamble to CRC.
inline std::vector<std::vector<uint8_t>> LoadFrames(const std::string& path) {
  const std::vector<uint8_t> data = ReadFile(path);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t pos = 0; pos + 6 <= data.size() && data[pos] == 0xD3;) {
    const size_t length = ((data[pos + 1] & 3u) << 8) | data[pos + 2];
    if (pos + length + 6 > data.size()) break;
    frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                        data.begin() + static_cast<std::ptrdiff_t>(pos + length + 6));
    pos += length + 6;
  }
  return frames;
}

inline uint32_t MessageNumber(const std::vector<uint8_t>& frame) {
  return frame.size() >= 5 ? (uint32_t{frame[3]} << 4) | (frame[4] >> 4) : 0;
}

inline const std::string kCaptures = OSTREL_TESTDATA "/rtcm3/";
inline const std::string kLegacyCapture = kCaptures + "legacy-gps-glo.rtcm3";
inline const std::string kMsmCapture = kCaptures + "msm7-mixed.rtcm3";

// Service-clock dates of the two captures (UTC, ms since 1970).
inline constexpr int64_t kLegacyCaptureDateMs = 1259280000000;  // 2009-11-27
inline constexpr int64_t kMsmCaptureDateMs = 1350172800000;     // 2012-10-14

// Sets the service clock for the life of the object.
class ClockAt {
 public:
  explicit ClockAt(int64_t utcMs) { platform::SetUtcNowMs(utcMs); }
  ~ClockAt() { platform::ClockReset(); }
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;
};

}  // namespace rtcm3test
