// The range test and the maps between a correction message's RTCM number, its
// internal index and its row of the base message table, against the table of
// rows written out here by ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "commands/RtcMessageMaps.h"

namespace {

// RTCM number -> row, as the table lists them.
std::map<int32_t, uint16_t> RowsByNumber() {
  std::map<int32_t, uint16_t> rows = {{1, 0},  {3, 1},  {9, 2},  {16, 3},  {18, 4},  {19, 4},  {20, 5},  {21, 5},
                                      {22, 6}, {23, 7}, {24, 8}, {31, 9}, {32, 10}, {34, 11}, {36, 12}, {1019, 26},
                                      {1020, 27}, {1029, 28}, {1033, 29}};
  for (int32_t n = 1001; n <= 1013; ++n) rows[n] = static_cast<uint16_t>(13 + (n - 1001));
  for (int32_t n = 1071; n <= 1075; ++n) rows[n] = static_cast<uint16_t>(30 + (n - 1071));
  for (int32_t n = 1081; n <= 1085; ++n) rows[n] = static_cast<uint16_t>(35 + (n - 1081));
  for (int32_t n = 1021; n <= 1023; ++n) rows[n] = static_cast<uint16_t>(40 + (n - 1021));
  return rows;
}

TEST(RtcMessageMaps, NumberToRowFollowsTheTable) {
  const std::map<int32_t, uint16_t> rows = RowsByNumber();
  ASSERT_EQ(rows.size(), 45u);  // 43 rows, two of them shared by two RTCM 2 types
  for (int32_t n = -3; n <= 1200; ++n) {
    uint16_t want = kRtcUnknownMessage;
    if (const auto it = rows.find(n); it != rows.end()) want = it->second;
    if (n == 0) want = 230;
    if (n == 1000) want = 300;
    EXPECT_EQ(RtcMessageNumberToBit(n), want) << n;
  }
  EXPECT_EQ(RtcMessageNumberToBit(std::numeric_limits<int32_t>::min()), kRtcUnknownMessage);
  EXPECT_EQ(RtcMessageNumberToBit(std::numeric_limits<int32_t>::max()), kRtcUnknownMessage);
}

TEST(RtcMessageMaps, IndexToNumberFollowsTheTable) {
  const struct {
    uint32_t index;
    uint16_t number;
  } cases[] = {
      {5, 1},     {6, 2},     {7, 3},     {8, 5},     {12, 15},   {14, 18},   {15, 19},   {17, 21},   {24, 36},
      {25, 59},   {58, 1001}, {70, 1013}, {71, 1014}, {74, 1017}, {75, 1019}, {76, 1020}, {77, 1029}, {78, 1030},
      {80, 1032}, {81, 1033}, {82, 1071}, {86, 1075}, {87, 1081}, {91, 1085}, {92, 1021}, {94, 1023},
      // indices no message has
      {0, 65535}, {4, 65535}, {26, 65535}, {57, 65535}, {95, 65535}, {0xFFFFFFFF, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(RtcIndexToMessageNumber(c.index), c.number) << c.index;
}

TEST(RtcMessageMaps, EveryRowMapsBackThroughItsIndex) {
  // Each known index whose number has a row names a row of 0 to 42; the
  // messages without a row are exactly those the table lists so.
  const std::map<int32_t, uint16_t> rows = RowsByNumber();
  int withRow = 0;
  for (uint32_t index = 0; index < 100; ++index) {
    const uint16_t number = RtcIndexToMessageNumber(index);
    if (number == kRtcUnknownMessage) continue;
    const uint16_t row = RtcMessageNumberToBit(number);
    if (rows.contains(number)) {
      EXPECT_EQ(row, rows.at(number)) << index;
      EXPECT_LE(row, kRtcLastRow);
      ++withRow;
    } else {
      EXPECT_EQ(row, kRtcUnknownMessage) << index << " -> " << number;
    }
  }
  EXPECT_EQ(withRow, 45);
  // 1014 has an index but no row; 1021 sits at row 40, not 29 or 30.
  EXPECT_EQ(RtcMessageNumberToBit(RtcIndexToMessageNumber(71)), kRtcUnknownMessage);
  EXPECT_EQ(RtcMessageNumberToBit(RtcIndexToMessageNumber(92)), 40);
}

TEST(RtcMessageMaps, RangeTestIsInclusiveAndNeedsAValidNumber) {
  CGNSSValue unset;
  unset.type = kTypeF64;
  unset.value.f = 5.0;
  unset.status = 6;
  const struct {
    const char* legend;
    CGNSSValue value;
    double min;
    double max;
    int result;
  } cases[] = {
      {"low bound", CGNSSValue::Double(-1.5), -1.5, 2.0, 1},
      {"high bound", CGNSSValue::Double(2.0), -1.5, 2.0, 1},
      {"inside", CGNSSValue::Double(0.25), -1.5, 2.0, 1},
      {"just below", CGNSSValue::Double(std::nextafter(-1.5, -2.0)), -1.5, 2.0, 0},
      {"just above", CGNSSValue::Double(std::nextafter(2.0, 3.0)), -1.5, 2.0, 0},
      {"not a number", CGNSSValue::Double(std::numeric_limits<double>::quiet_NaN()), -1e300, 1e300, 0},
      {"unset", unset, 0.0, 10.0, 0},
      {"empty range", CGNSSValue::Double(1.0), 2.0, 0.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInRange(c.value, c.min, c.max), c.result) << c.legend;
}

}  // namespace
