// The receiver's own message 4095 frames: the data wrapper (sub-type 6,
// kind 11), which carries an arbitrary block of up to 999 bytes to the GNSS
// board inside a standard RTCM 3 frame (preamble 0xD3, 10-bit length, the
// message, CRC-24Q).
#pragma once

#include <cstddef>
#include <cstdint>

// A block to wrap.
struct CGNSSMsg4095DataRecord {
  static constexpr uint32_t kMaxData = 999;
  uint16_t stationId = 0;      // 12 bits on the wire
  uint16_t dataLength = 0;     // below 1000
  uint16_t sequence = 0;       // its low byte goes on the wire
  uint8_t dataType = 0;
  uint8_t transformMode = 0;   // 0 as is, 1 complemented, 2 plus 2 (mod 256)
  const uint8_t* data = nullptr;
};

// The frame's bytes besides the data: 3 frame header, 12 message header, 3 CRC.
inline constexpr size_t kMsg4095DataOverhead = 18;

// Writes the frame of a wrapped block into out: its length (data length +
// 18), or 0 when the transform mode is above 2, the data length is 1000 or
// more, the data are missing or the frame does not fit in `size`. Nothing
// is written on failure.
size_t EncodeMsg4095DataMessage(const CGNSSMsg4095DataRecord& record, uint8_t* out, size_t size);

// The program's one sequence counter of wrapped blocks: the number for the
// next block (0, 1, ... wrapping at 65,536). Safe from any task.
uint16_t NextMsg4095DataSequence();
