/*
 * Builds, at compile time, a table from internal index to message number and its inverse, then
 * answers lookups in both directions from them. The inverse is derived by walking the forward
 * table, so the two stay consistent for numbers inside its two ranges: RTCM 2 types below 64 and
 * RTCM 3 numbers 1000 to 1099. Message 4095 lies outside both ranges, so it is mapped by a
 * separate test in RtcmTypeToIndex.
 */
#include "corrections/RtcmMessageIndex.h"

#include <array>

namespace {

// Message numbers by index.
constexpr std::array<uint16_t, kRtcmIndexCount> kNumberOfIndex = [] {
  std::array<uint16_t, kRtcmIndexCount> table{};
  constexpr uint16_t kRtcm2[] = {1, 2, 3, 5, 6, 7, 9, 15, 16, 18, 19, 20, 21, 22, 23, 24, 31, 32, 34, 36, 59};
  // Puts the 21 RTCM 2 types at indexes 5 to 25 in the listed order.
  for (uint32_t i = 0; i < sizeof kRtcm2 / sizeof kRtcm2[0]; ++i) table[5 + i] = kRtcm2[i];
  // Indexes 58 to 74 take 1001 to 1017, so 1018 gets no index.
  for (uint32_t i = 0; i <= 16; ++i) table[58 + i] = static_cast<uint16_t>(1001 + i);
  table[75] = 1019;
  table[76] = 1020;
  for (uint32_t i = 0; i < 5; ++i) {
    table[77 + i] = static_cast<uint16_t>(1029 + i);
    table[82 + i] = static_cast<uint16_t>(1071 + i);
    table[87 + i] = static_cast<uint16_t>(1081 + i);
  }
  for (uint32_t i = 0; i < 3; ++i) table[92 + i] = static_cast<uint16_t>(1021 + i);
  table[kRtcmIndexMsg4095] = 4095;
  return table;
}();

// The inverse for RTCM 2 types (0 .. 63) and RTCM 3 numbers 1000 .. 1099.
constexpr uint32_t kRtcm3Base = 1000;
struct Inverse {
  std::array<uint8_t, 64> rtcm2{};
  std::array<uint8_t, 100> rtcm3{};
};
constexpr Inverse kIndexOfNumber = [] {
  Inverse inverse;
  for (uint32_t index = 0; index < kRtcmIndexCount; ++index) {
    const uint32_t number = kNumberOfIndex[index];
    // Skipping empty slots keeps their index from being written as the inverse of number 0.
    if (number == 0) continue;
    if (number < inverse.rtcm2.size()) {
      inverse.rtcm2[number] = static_cast<uint8_t>(index);
    } else if (number >= kRtcm3Base && number - kRtcm3Base < inverse.rtcm3.size()) {
      inverse.rtcm3[number - kRtcm3Base] = static_cast<uint8_t>(index);
    }
  }
  return inverse;
}();

}  // namespace

uint32_t RtcmIndexToType(uint32_t index) { return index < kNumberOfIndex.size() ? kNumberOfIndex[index] : 0; }

uint32_t RtcmTypeToIndex(uint32_t number) {
  if (number < kIndexOfNumber.rtcm2.size()) return kIndexOfNumber.rtcm2[number];
  if (number >= kRtcm3Base && number - kRtcm3Base < kIndexOfNumber.rtcm3.size()) {
    return kIndexOfNumber.rtcm3[number - kRtcm3Base];
  }
  // In-range numbers without an entry read the default 0, which equals kRtcmIndexNone.
  return number == 4095 ? kRtcmIndexMsg4095 : kRtcmIndexNone;
}
