// The internal message index of the differential corrections: one small
// number per RTCM 2 type and RTCM 3 message that the receiver tells apart.
// The differential tasks, the board's output switching, the rate table and
// the status listings all use this one numbering:
//
//   5 .. 25   RTCM 2 types 1, 2, 3, 5, 6, 7, 9, 15, 16, 18, 19, 20, 21, 22,
//             23, 24, 31, 32, 34, 36, 59
//   58 .. 74  RTCM 3 1001 .. 1017;  75, 76  1019, 1020;  77 .. 81  1029 .. 1033
//   82 .. 86  MSM1-5 of GPS (1071 .. 1075);  87 .. 91  of GLONASS (1081 .. 1085)
//   92 .. 94  the transformation messages 1021 .. 1023
//   109       message 4095
//
// Every other index has no message, and every other number no index (MSM6
// and MSM7, and the MSM of other systems, among them).
#pragma once

#include <cstdint>

inline constexpr uint32_t kRtcmIndexNone = 0;
inline constexpr uint32_t kRtcmIndexMsg4095 = 109;
inline constexpr uint32_t kRtcmIndexCount = 110;  // indexes 0 .. 109

// The message number of an index; 0 when no message has it.
uint32_t RtcmIndexToType(uint32_t index);

// The index of a message number (an RTCM 2 type or an RTCM 3 number); 0 when
// the number has none.
uint32_t RtcmTypeToIndex(uint32_t number);
