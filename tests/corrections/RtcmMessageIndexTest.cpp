// The one message index of the differential corrections, written out here
// from its definition, both ways.
#include <gtest/gtest.h>

#include <map>

#include "corrections/RtcmMessageIndex.h"

namespace {

std::map<uint32_t, uint32_t> Expected() {
  std::map<uint32_t, uint32_t> m = {
      {5, 1},   {6, 2},   {7, 3},   {8, 5},   {9, 6},   {10, 7},  {11, 9},  {12, 15}, {13, 16}, {14, 18}, {15, 19},
      {16, 20}, {17, 21}, {18, 22}, {19, 23}, {20, 24}, {21, 31}, {22, 32}, {23, 34}, {24, 36}, {25, 59},
      {75, 1019}, {76, 1020}, {92, 1021}, {93, 1022}, {94, 1023}, {109, 4095},
  };
  for (uint32_t i = 58; i <= 74; ++i) m[i] = 1001 + (i - 58);
  for (uint32_t i = 77; i <= 81; ++i) m[i] = 1029 + (i - 77);
  for (uint32_t i = 82; i <= 86; ++i) m[i] = 1071 + (i - 82);
  for (uint32_t i = 87; i <= 91; ++i) m[i] = 1081 + (i - 87);
  return m;
}

TEST(RtcmMessageIndex, IndexesAndNumbersBothWays) {
  const std::map<uint32_t, uint32_t> expected = Expected();
  for (uint32_t index = 0; index < 300; ++index) {
    const auto it = expected.find(index);
    EXPECT_EQ(RtcmIndexToType(index), it != expected.end() ? it->second : 0u) << index;
  }
  for (const auto& [index, number] : expected) EXPECT_EQ(RtcmTypeToIndex(number), index) << number;
  // Numbers without an index: MSM6 and MSM7, the MSM of other systems, 1018,
  // 1034 and beyond, RTCM 2 types outside the list.
  for (uint32_t number : {0u, 4u, 8u, 17u, 60u, 63u, 64u, 1000u, 1018u, 1034u, 1076u, 1077u, 1086u, 1087u, 1097u,
                          1117u, 1127u, 1230u, 4094u, 4096u, 65535u}) {
    EXPECT_EQ(RtcmTypeToIndex(number), 0u) << number;
  }
}

}  // namespace
