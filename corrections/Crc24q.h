// CRC-24Q of RTCM 3 frames: generator polynomial 0x864CFB, initial value 0,
// most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the 24-bit CRC of `count` bytes (the top byte of the result is 0);
// a count of 0 gives 0.
uint32_t Crc24q(const uint8_t* bytes, size_t count);

// Continues a CRC over further bytes: Crc24qUpdate(Crc24q(a), b) == Crc24q(a + b).
uint32_t Crc24qUpdate(uint32_t crc, const uint8_t* bytes, size_t count);
