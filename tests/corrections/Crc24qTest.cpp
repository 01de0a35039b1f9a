#include "corrections/Crc24q.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(Crc24q, EmptyIsZero) { EXPECT_EQ(Crc24q(nullptr, 0), 0u); }

TEST(Crc24q, CheckValueOfTheStandardString) {
  // The published check value of CRC-24Q over "123456789".
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc24q(text, sizeof text), 0xCDE703u);
}

TEST(Crc24q, UpdateContinuesACrc) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc24qUpdate(Crc24q(text, 4), text + 4, 5), Crc24q(text, sizeof text));
}

TEST(Crc24q, EveryFrameOfARealCaptureChecks) {
  std::ifstream in(OSTREL_TESTDATA "/rtcm3/legacy-gps-glo.rtcm3", std::ios::binary);
  ASSERT_TRUE(in) << "missing test data";
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t frames = 0;
  for (size_t pos = 0; pos + 6 <= data.size();) {
    ASSERT_EQ(data[pos], 0xD3) << "at " << pos;
    const size_t length = ((data[pos + 1] & 3u) << 8) | data[pos + 2];
    ASSERT_LE(pos + length + 6, data.size());
    const uint32_t crc = (uint32_t{data[pos + length + 3]} << 16) | (uint32_t{data[pos + length + 4]} << 8) |
                         data[pos + length + 5];
    EXPECT_EQ(Crc24q(&data[pos], length + 3), crc) << "frame at " << pos;
    pos += length + 6;
    ++frames;
  }
  EXPECT_EQ(frames, 429u);
}

}  // namespace
