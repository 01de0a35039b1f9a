#include "commands/RtcMessageMaps.h"

#include <array>

#include "corrections/RtcmMessageIndex.h"

namespace {

// The indexes that the listings know: 5 .. 94 (message 4095's index is not
// one of theirs).
constexpr uint32_t kLastListedIndex = 94;

// The rows of the base message table by message number.
struct RowOfNumber {
  int32_t number;
  uint16_t row;
};
constexpr std::array<RowOfNumber, 45> kMessageRows = {{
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
  const uint32_t number = index <= kLastListedIndex ? RtcmIndexToType(index) : 0;
  return number != 0 ? static_cast<uint16_t>(number) : kRtcUnknownMessage;
}

uint16_t RtcMessageNumberToBit(int32_t number) {
  if (number == 0) return kRowOfNumber0;
  if (number == 1000) return kRowOfNumber1000;
  for (const RowOfNumber& entry : kMessageRows) {
    if (entry.number == number) return entry.row;
  }
  return kRtcUnknownMessage;
}
