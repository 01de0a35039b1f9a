// The RTCM 3 codec on arbitrary frames. Each input is decoded as it is, then
// again with its message number replaced by 1001 + (last byte mod 99), so
// that every decoder of the table sees every payload. A frame is either
// refused with nothing of it left in the record, or decoded to exactly its
// payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corrections/Rtcm3Codec.h"

namespace {

void Check(const uint8_t* frame, size_t size) {
  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  Rtcm3Message record;
  std::memset(record.bytes, 0x5A, sizeof record.bytes);
  const uint32_t decoded = codec.Process(record, frame, static_cast<uint32_t>(size));
  if (decoded != 0) {
    if (decoded != size - CRtcm3Codec::kFrameOverhead) __builtin_trap();
    return;
  }
  if (codec.LastResult() == Rtcm3Result::TooShort || codec.LastResult() == Rtcm3Result::TooLong ||
      codec.LastResult() == Rtcm3Result::BadValue) {
    if (!std::all_of(record.bytes + 2, record.bytes + sizeof record.bytes, [](uint8_t b) { return b == 0; })) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxFrame = 1029;
  if (size > kMaxFrame) {
    return 0;
  }
  Check(data, size);
  if (size >= 8) {
    uint8_t frame[kMaxFrame];
    std::memcpy(frame, data, size);
    const uint32_t number = 1001 + data[size - 1] % 99;
    frame[3] = static_cast<uint8_t>(number >> 4);
    frame[4] = static_cast<uint8_t>(((number & 0xF) << 4) | (frame[4] & 0x0F));
    Check(frame, size);
  }
  return 0;
}
