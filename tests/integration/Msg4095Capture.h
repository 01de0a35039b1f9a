// The message 4095 frames of a capture, read with the tests' own reading of
// the frame (never the service's codec): the RTCM 3 frame (0xD3, 6 reserved
// bits, a 10-bit length, the payload, CRC-24Q) whose payload opens with the
// 40-bit message 4095 header: 12 bits message number, 4 sub-type, 3 version,
// 12 station, 9 kind. Each frame's CRC-24Q is checked bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/corrections/BitwiseCrc24q.h"

namespace tq5test {

inline constexpr size_t kMsg4095HeaderBytes = 5;

struct Msg4095Frame {
  uint32_t subType = 0;
  uint32_t kind = 0;           // the header's kind
  bool crcGood = false;        // the CRC-24Q of the frame matches
  std::vector<uint8_t> frame;  // the whole frame: head, payload and CRC

  const uint8_t* Payload() const { return frame.data() + 3; }
  size_t PayloadLength() const { return frame.size() - 6; }

  // A station frame's (sub-type 4) kind 2: the receiver's name, a count
  // byte and the text after the header; empty for any other frame.
  std::string StationName() const {
    if (subType != 4 || kind != 2 || PayloadLength() < kMsg4095HeaderBytes + 1) return {};
    const size_t n = Payload()[kMsg4095HeaderBytes];
    if (kMsg4095HeaderBytes + 1 + n > PayloadLength()) return {};
    return std::string(reinterpret_cast<const char*>(Payload() + kMsg4095HeaderBytes + 1), n);
  }

  // An observation epoch frame's (sub-type 7) epoch time within the hour,
  // in milliseconds; -1 for any other frame. The header's time field starts
  // at payload bit 51: 12 bits of seconds within the hour, a fraction flag
  // and, when it is 1, 8 bits of the fraction in units of 5 ms.
  int64_t EpochMsInHour() const {
    constexpr size_t kTimeBit = 51;
    if (subType != 7 || PayloadLength() * 8 < kTimeBit + 21) return -1;
    const auto bits = [this](size_t from, size_t count) {
      uint32_t value = 0;
      for (size_t i = from; i < from + count; ++i) value = value << 1 | ((Payload()[i / 8] >> (7 - i % 8)) & 1u);
      return value;
    };
    const int64_t seconds = bits(kTimeBit, 12);
    const int64_t fraction = bits(kTimeBit + 12, 1) != 0 ? bits(kTimeBit + 13, 8) * int64_t{5} : 0;
    return seconds * 1000 + fraction;
  }

  // A GPS ephemeris frame (sub-type 5, kind 1) carries the body of RTCM 3
  // message 1019: its 12-bit number, then the 6-bit satellite number. The
  // satellite, or -1 for any other frame.
  int GpsEphemerisSatellite() const {
    if (subType != 5 || kind != 1 || PayloadLength() < kMsg4095HeaderBytes + 3) return -1;
    const uint8_t* body = Payload() + kMsg4095HeaderBytes;
    const uint32_t number = static_cast<uint32_t>(body[0]) << 4 | body[1] >> 4;
    if (number != 1019) return -1;
    return static_cast<int>((body[1] & 0x0Fu) << 2 | body[2] >> 6);
  }
};

// The whole message 4095 frames of a capture, in order, whatever else lies
// between them; a frame cut by the capture's end is left out.
inline std::vector<Msg4095Frame> Msg4095Frames(const std::string& bytes) {
  std::vector<Msg4095Frame> frames;
  for (size_t at = bytes.find('\xD3'); at != std::string::npos && at + 3 + kMsg4095HeaderBytes <= bytes.size();
       at = bytes.find('\xD3', at + 1)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const size_t length = (static_cast<size_t>(b[1] & 3) << 8) | b[2];
    if ((b[1] & 0xFC) != 0 || length < kMsg4095HeaderBytes || at + length + 6 > bytes.size() || b[3] != 0xFF ||
        (b[4] & 0xF0) != 0xF0) {
      continue;
    }
    Msg4095Frame f;
    f.subType = b[4] & 0x0Fu;
    f.kind = static_cast<uint32_t>(b[6] & 1) << 8 | b[7];
    const uint32_t crc = static_cast<uint32_t>(b[length + 3]) << 16 | static_cast<uint32_t>(b[length + 4]) << 8 |
                         b[length + 5];
    f.crcGood = crc == BitwiseCrc24q(b, length + 3);
    f.frame.assign(b, b + length + 6);
    frames.push_back(std::move(f));
    at += length + 5;
  }
  return frames;
}

inline size_t CountSubType(const std::vector<Msg4095Frame>& frames, uint32_t subType) {
  size_t n = 0;
  for (const Msg4095Frame& f : frames) n += f.subType == subType;
  return n;
}

// The sub-types and, for station frames, the kinds of a capture's frames,
// for failure messages.
inline std::string Describe(const std::vector<Msg4095Frame>& frames) {
  std::ostringstream out;
  for (const Msg4095Frame& f : frames) {
    out << f.subType;
    if (f.subType == 4) out << "/" << f.kind;
    out << (f.crcGood ? " " : "(bad CRC) ");
  }
  return out.str();
}

}  // namespace tq5test
