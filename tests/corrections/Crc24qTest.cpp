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

// Bit by bit, most significant bit first: the definition the table-driven
// code must agree with.
uint32_t BitwiseCrc24q(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= uint32_t{bytes[i]} << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc;
}

TEST(Crc24q, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // Lengths around the 16-byte steps, starting at every offset of a word.
  std::vector<uint8_t> data(80);
  uint32_t seed = 0x2545F491u;
  for (uint8_t& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  for (size_t start = 0; start < 8; ++start) {
    for (size_t count = 0; start + count <= data.size(); ++count) {
      ASSERT_EQ(Crc24q(&data[start], count), BitwiseCrc24q(&data[start], count))
          << "start " << start << " count " << count;
    }
  }
  // All ones and all zeros beyond one step, and a continued CRC across a step.
  const std::vector<uint8_t> ones(37, 0xFF);
  EXPECT_EQ(Crc24q(ones.data(), ones.size()), BitwiseCrc24q(ones.data(), ones.size()));
  EXPECT_EQ(Crc24qUpdate(Crc24q(data.data(), 21), data.data() + 21, 40), BitwiseCrc24q(data.data(), 61));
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
