// PCC frames of the binary radios (PDL, ADL): 0x01, the command byte,
// optional data, then the two's complement of the 8-bit sum of the bytes
// before it. An answer is framed by the stream: the command with bit 7 set, a
// second byte, the value as third byte, the checksum.
#pragma once

#include <cstdint>

namespace pcc {

inline constexpr uint8_t kLead = 0x01;
inline constexpr uint8_t kAnswerBit = 0x80;
inline constexpr uint8_t kAnswerSize = 4;

// Commands.
inline constexpr uint8_t kEnter = 0x02;
inline constexpr uint8_t kWriteChannel = 0x03;
inline constexpr uint8_t kReadChannel = 0x04;
inline constexpr uint8_t kWriteLinkSpeed = 0x05;
inline constexpr uint8_t kReadLinkSpeed = 0x06;
inline constexpr uint8_t kWriteProtocol = 0x07;
inline constexpr uint8_t kReadProtocol = 0x08;
inline constexpr uint8_t kWriteFec = 0x09;
inline constexpr uint8_t kReadFec = 0x0A;
inline constexpr uint8_t kWriteScrambler = 0x0B;
inline constexpr uint8_t kReadScrambler = 0x0C;
inline constexpr uint8_t kLeave = 0x1D;
inline constexpr uint8_t kStore = 0x1E;
inline constexpr uint8_t kReadFrequencies = 0x21;
inline constexpr uint8_t kWriteSensitivity = 0x29;
inline constexpr uint8_t kReadSensitivity = 0x2A;
inline constexpr uint8_t kWriteModulation = 0x2B;
inline constexpr uint8_t kReadModulation = 0x2C;
inline constexpr uint8_t kReset = 0x1D | kAnswerBit;       // pass-through answer 0x9D
inline constexpr uint8_t kProtocolSet = 0x07 | kAnswerBit;  // pass-through answer 0x87

// A frame of up to 10 bytes (the longest, the ADL's power write, has 9).
struct Frame {
  uint8_t bytes[10] = {};
  uint8_t length = 0;
};

// 01 <command> <data...> <checksum>; at most 7 data bytes.
Frame Build(uint8_t command, const uint8_t* data, uint8_t count);
inline Frame Build(uint8_t command) { return Build(command, nullptr, 0); }
inline Frame Build(uint8_t command, uint8_t value) { return Build(command, &value, 1); }

// The two frequencies in Hz of a 24-byte block of six channel answers: the
// values at 2, 6, 10, 14, 18 and 22 form two 3-byte codes; the first is
// reduced by 54.45 MHz when not 0.
struct FrequencyPair {
  uint32_t first = 0;
  uint32_t second = 0;
};
inline constexpr uint32_t kFrequencyBlockSize = 24;
FrequencyPair DecodeFrequencyBlock(const uint8_t block[kFrequencyBlockSize]);
// The frequency in MHz of one 3-byte code.
double DecodeFrequencyCode(uint8_t b0, uint8_t b1, uint8_t b2);

}  // namespace pcc
