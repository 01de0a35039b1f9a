// The sub-type 4 decoder of message 4095 on arbitrary bodies. The input's
// first byte picks the kind; the rest follows the 40-bit header as the body.
// A decoded frame consumed exactly its payload, and every text it left in the
// record is terminated inside its field, every list inside its room.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "corrections/Msg4095Codec.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

template <size_t N>
void Terminated(const char (&text)[N]) {
  // The text counts as terminated only if a NUL appears within its N bytes.
  Require(std::memchr(text, 0, N) != nullptr);
}

// Kinds 4, 21, 22, 25 and 28 get no field checks here, only the length and header checks made
// after decoding.
void Check(const CGNSSMsg4095Record& record) {
  const CGNSSMsg4095Body& b = record.body;
  switch (record.kind) {
    case 1:
    case 3:
      Require(b.antenna.Name.length <= kMsg4095MaxNameChars && b.antenna.Serial.length <= kMsg4095MaxNameChars);
      Terminated(b.antenna.Name.text);
      Terminated(b.antenna.Serial.text);
      break;
    case 2:
      Terminated(b.receiver.Name.text);
      Terminated(b.receiver.FW.text);
      Terminated(b.receiver.Serial.text);
      break;
    case 5: Terminated(b.stationText.String.text); break;
    case 23:
      Terminated(b.occupation.Name.text);
      Terminated(b.occupation.Desc.text);
      break;
    case 24:
      // Each count is bounded before the loop, so indexing stays inside the array.
      Require(b.readings.readingCount <= kMsg4095MaxReadings);
      for (uint32_t i = 0; i < b.readings.readingCount; ++i) Terminated(b.readings.readings[i].Sensor.text);
      break;
    case 26: Require(b.maskedValues.valueCount <= kMsg4095MaxMaskedValues); break;
    case 27:
      Require(b.metSensors.sensorCount <= kMsg4095MaxSensors);
      for (uint32_t i = 0; i < b.metSensors.sensorCount; ++i) {
        Terminated(b.metSensors.sensors[i].sensorModel);
        Terminated(b.metSensors.sensors[i].sensorType);
      }
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint16_t kKinds[] = {1, 2, 3, 4, 5, 21, 22, 23, 24, 25, 26, 27, 28};
  constexpr size_t kHeaderBytes = 5;
  // size < 1 is tested first, so size - 1 cannot wrap; the body is limited so that the header plus
  // the body fit within kMaxPayload.
  if (size < 1 || size - 1 > CGNSSMsg4095Codec::kMaxPayload - kHeaderBytes) {
    return 0;
  }
  // For example, a first byte of 14 gives index 14 % 13 = 1, which is kind 2.
  const uint32_t kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  // The payload is the 5 header bytes plus the body; an 11-byte input gives 5 + 10 = 15.
  const size_t payload = kHeaderBytes + size - 1;
  // The frame is zeroed, so any overhead bytes after the body stay 0.
  uint8_t frame[CGNSSMsg4095Codec::kFrameOverhead + CGNSSMsg4095Codec::kMaxPayload] = {};
  frame[0] = 0xD3;
  // The payload length is split big-endian over bytes 1 and 2.
  frame[1] = static_cast<uint8_t>(payload >> 8);
  frame[2] = static_cast<uint8_t>(payload);
  // 4095, sub-type 4, version 1, station 0, kind (9 bits).
  frame[3] = 0xFF;
  frame[4] = 0xF4;
  frame[5] = 0x20;
  // Every kind in the table is below 256, so kind >> 8 is 0 and byte 7 carries the whole kind.
  frame[6] = static_cast<uint8_t>(kind >> 8);
  frame[7] = static_cast<uint8_t>(kind);
  // The body follows the 3 frame-head bytes and the 5 header bytes.
  std::memcpy(frame + 3 + kHeaderBytes, data + 1, size - 1);

  // The record is static and reused across inputs, and it is checked only after a successful
  // decode.
  static auto record = std::make_unique<CGNSSMsg4095Record>();
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  const uint32_t decoded = codec.Decode(*record, frame, static_cast<uint32_t>(payload + CGNSSMsg4095Codec::kFrameOverhead));
  if (decoded != 0) {
    // The decoder returns the number of payload bytes it consumed, which must equal payload; the
    // decoded sub-type and kind must match what was written into the header.
    Require(decoded == payload && record->subType == 4 && record->kind == kind);
    Check(*record);
  }
  return 0;
}
