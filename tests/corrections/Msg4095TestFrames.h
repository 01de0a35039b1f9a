// Helpers of the message 4095 tests: hand-made frames built field by field
// and one-call decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace msg4095test {

using rtcm3test::FrameBuilder;

// The 40-bit header of the sub-types with a kind.
inline FrameBuilder Header(uint32_t subType, uint32_t version, uint32_t kind, uint32_t stationId = 0) {
  FrameBuilder b;
  b.U(12, 4095).U(4, subType).U(3, version).U(12, stationId).U(9, kind);
  return b;
}

// Epoch time, full form.
inline FrameBuilder& FullTime(FrameBuilder& b, uint32_t seconds, uint32_t hour, uint32_t day) {
  return b.U(12, seconds).U(1, 0).U(5, hour).U(3, day);
}

// Writes the low n bits of value so that the first wire bit is bit 0.
inline FrameBuilder& Reversed(FrameBuilder& b, uint32_t n, uint64_t value) {
  for (uint32_t i = 0; i < n; ++i) b.U(1, (value >> i) & 1u);
  return b;
}

struct Decoded {
  uint32_t bytes = 0;
  Msg4095Result result = Msg4095Result::NoStream;
  std::unique_ptr<CGNSSMsg4095Record> record = std::make_unique<CGNSSMsg4095Record>();

  const CGNSSMsg4095Body& body() const { return record->body; }
};

inline Decoded Decode(const std::vector<uint8_t>& frame) {
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  Decoded out;
  out.bytes = codec.Decode(*out.record, frame.data(), static_cast<uint32_t>(frame.size()));
  out.result = codec.LastResult();
  return out;
}

inline Decoded Decode(const FrameBuilder& b) { return Decode(b.Frame()); }

}  // namespace msg4095test
