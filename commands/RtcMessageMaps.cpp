#include "commands/RtcMessageMaps.h"

#include <array>

namespace {

// RTCM 2 types of the indices 5 to 25, in index order.
constexpr uint32_t kFirstRtcm2Index = 5;
constexpr std::array<uint16_t, 21> kRtcm2ByIndex = {1,  2,  3,  5,  6,  7,  9,  15, 16, 18, 19,
                                                    20, 21, 22, 23, 24, 31, 32, 34, 36, 59};
// RTCM 3 messages of the indices 58 to 94, in index order.
constexpr uint32_t kFirstRtcm3Index = 58;
constexpr std::array<uint16_t, 37> kRtcm3ByIndex = {
    1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013,
    1014, 1015, 1016, 1017, 1019, 1020, 1029, 1030, 1031, 1032, 1033, 1071, 1072,
    1073, 1074, 1075, 1081, 1082, 1083, 1084, 1085, 1021, 1022, 1023};

// The rows of the base message table by message number.
struct RowOfNumber {
  int32_t number;
  uint16_t row;
};
constexpr std::array<RowOfNumber, 45> kRows = {{
    {1, 0},     {3, 1},     {9, 2},     {16, 3},    {18, 4},    {19, 4},    {20, 5},    {21, 5},    {22, 6},
    {23, 7},    {24, 8},    {31, 9},    {32, 10},   {34, 11},   {36, 12},   {1001, 13}, {1002, 14}, {1003, 15},
    {1004, 16}, {1005, 17}, {1006, 18}, {1007, 19}, {1008, 20}, {1009, 21}, {1010, 22}, {1011, 23}, {1012, 24},
    {1013, 25}, {1019, 26}, {1020, 27}, {1029, 28}, {1033, 29}, {1071, 30}, {1072, 31}, {1073, 32}, {1074, 33},
    {1075, 34}, {1081, 35}, {1082, 36}, {1083, 37}, {1084, 38}, {1085, 39}, {1021, 40}, {1022, 41}, {1023, 42},
}};

// The two numbers outside the table that have a value of their own.
constexpr uint16_t kRowOfNumber0 = 230;
constexpr uint16_t kRowOfNumber1000 = 300;

}  // namespace

int IsInRange(const CGNSSValue& value, double min, double max) {
  if (value.status != 0) return 0;
  const double v = value.value.f;
  // A NaN fails both comparisons.
  return (min <= v && v <= max) ? 1 : 0;
}

uint16_t RtcIndexToMessageNumber(uint32_t index) {
  if (index >= kFirstRtcm2Index && index - kFirstRtcm2Index < kRtcm2ByIndex.size()) {
    return kRtcm2ByIndex[index - kFirstRtcm2Index];
  }
  if (index >= kFirstRtcm3Index && index - kFirstRtcm3Index < kRtcm3ByIndex.size()) {
    return kRtcm3ByIndex[index - kFirstRtcm3Index];
  }
  return kRtcUnknownMessage;
}

uint16_t RtcMessageNumberToBit(int32_t number) {
  if (number == 0) return kRowOfNumber0;
  if (number == 1000) return kRowOfNumber1000;
  for (const RowOfNumber& entry : kRows) {
    if (entry.number == number) return entry.row;
  }
  return kRtcUnknownMessage;
}
