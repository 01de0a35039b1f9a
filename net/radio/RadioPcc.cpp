/*
 * Builds outgoing PCC frames and decodes the channel-frequency answer blocks of the binary radios
 * into Hz.
 */
#include "net/radio/RadioPcc.h"

#include <cstring>

#include "IO/src/RadioAnswers.h"

namespace pcc {

namespace {
constexpr double kMHzStep = 0.8;
constexpr double kFirstOffsetMHz = 54.45;
constexpr uint8_t kMaxData = 7;
}  // namespace

// Data past 7 bytes is dropped; the length is the data plus lead, command and checksum, so
// Build(0x02) gives the three bytes 01 02 FD.
Frame Build(uint8_t command, const uint8_t* data, uint8_t count) {
  Frame frame;
  if (count > kMaxData) count = kMaxData;
  frame.bytes[0] = kLead;
  frame.bytes[1] = command;
  if (count > 0) std::memcpy(frame.bytes + 2, data, count);
  frame.length = static_cast<uint8_t>(count + 3);
  frame.bytes[frame.length - 1] = PccChecksum(frame.bytes, frame.length - 1U);
  return frame;
}

// Drops the lowest bit of the 24-bit code; the low 7 bits count 64ths of a step and the next 11
// bits whole 0.8 MHz steps. Example: 00 01 00 gives v = 128, so one step, 0.8 MHz.
double DecodeFrequencyCode(uint8_t b0, uint8_t b1, uint8_t b2) {
  const uint32_t v = ((static_cast<uint32_t>(b0) * 256 + b1) * 256 + b2) / 2;
  return (static_cast<double>(v % 128) / 64.0 + static_cast<double>(v / 128 % 2048)) * kMHzStep;
}

// A first code of 0 stays 0, and a first value at or below 54.45 MHz after the reduction gives 0
// Hz.
FrequencyPair DecodeFrequencyBlock(const uint8_t block[kFrequencyBlockSize]) {
  double first = DecodeFrequencyCode(block[2], block[6], block[10]);
  const double second = DecodeFrequencyCode(block[14], block[18], block[22]);
  if (first != 0.0) first -= kFirstOffsetMHz;
  FrequencyPair pair;
  pair.first = first > 0.0 ? static_cast<uint32_t>(first * 1e6) : 0;
  pair.second = static_cast<uint32_t>(second * 1e6);
  return pair;
}

}  // namespace pcc
