// The message 4095 data wrapper: hand-written golden frames, the length
// limits, the transforms, and the frame's fields read back bit by bit.
#include "corrections/Msg4095Encoder.h"
#include "tests/corrections/BitwiseCrc24q.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

// Encodes into a 2048-byte buffer filled with 0xEE and cuts the vector to the returned length, so
// a refused block gives an empty vector.
std::vector<uint8_t> Wrap(const std::vector<uint8_t>& data, uint8_t mode = 0, uint16_t station = 0,
                          uint16_t sequence = 0, uint8_t type = 0) {
  CGNSSMsg4095DataRecord r;
  r.stationId = station;
  r.sequence = sequence;
  r.dataType = type;
  r.transformMode = mode;
  r.dataLength = static_cast<uint16_t>(data.size());
  r.data = data.data();
  std::vector<uint8_t> out(2048, 0xEE);
  out.resize(EncodeMsg4095DataMessage(r, out.data(), out.size()));
  return out;
}

// Reads `n` bits starting at bit `at`, most significant bit first across bytes, into an unsigned
// value; `n` must not exceed 32.
uint32_t Bits(const std::vector<uint8_t>& f, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = at; i < at + n; ++i) v = v << 1 | ((f[i >> 3] >> (7 - (i & 7))) & 1u);
  return v;
}

TEST(Msg4095Encoder, EmptyBlockGolden) {
  // An empty block gives 18 bytes: 3 header bytes, the 12-byte fixed payload and a 3-byte CRC.
  const std::vector<uint8_t> golden = {0xD3, 0x00, 0x0C, 0xFF, 0xF6, 0x20, 0x00, 0x0B, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0xB9, 0x1C};
  EXPECT_EQ(Wrap({}), golden);
}

TEST(Msg4095Encoder, FieldsLengthsAndTransforms) {
  const struct {
    size_t length;
    uint8_t mode;
    uint8_t in;
    uint8_t out;
  } cases[] = {{1, 0, 0x5A, 0x5A}, {1, 1, 0x00, 0xFF}, {1, 2, 0xFF, 0x01}, {999, 2, 0x10, 0x12}, {2, 1, 0xF0, 0x0F}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> data(c.length, c.in);
    const std::vector<uint8_t> f = Wrap(data, c.mode, 0xABC, 0x1234, 0x56);
    ASSERT_EQ(f.size(), c.length + 18) << c.length;
    EXPECT_EQ(Bits(f, 0, 8), 0xD3u);
    EXPECT_EQ(Bits(f, 8, 6), 0u);
    // The 10-bit payload length is the data plus the 12 fixed payload bytes; the frame adds 6 more
    // for header and CRC.
    EXPECT_EQ(Bits(f, 14, 10), c.length + 12);
    EXPECT_EQ(Bits(f, 24, 12), 4095u);
    EXPECT_EQ(Bits(f, 36, 4), 6u);
    EXPECT_EQ(Bits(f, 40, 3), 1u);
    EXPECT_EQ(Bits(f, 43, 12), 0xABCu);
    EXPECT_EQ(Bits(f, 55, 9), 11u);
    EXPECT_EQ(Bits(f, 64, 16), 0x56u);
    EXPECT_EQ(Bits(f, 80, 16), 0u);
    EXPECT_EQ(Bits(f, 96, 8), 0x34u);  // the sequence's low byte
    EXPECT_EQ(Bits(f, 104, 6), c.mode);
    EXPECT_EQ(Bits(f, 110, 10), c.length);
    // The data starts at byte 15, right after the 10-bit length field that ends at bit 120.
    for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(f[15 + i], c.out) << i;
    const size_t n = f.size() - 3;
    // The last 3 bytes must equal the CRC of everything before them, computed by the bit-by-bit
    // reference.
    EXPECT_EQ(BitwiseCrc24q(f.data(), n), Bits(f, n * 8, 24));
  }
}

TEST(Msg4095Encoder, RefusedBlocksWriteNothing) {
  std::vector<uint8_t> data(1000, 1);
  std::vector<uint8_t> out(2048, 0xEE);
  CGNSSMsg4095DataRecord r;
  r.data = data.data();
  const struct {
    uint16_t length;
    uint8_t mode;
    size_t size;
  } cases[] = {{1000, 0, 2048}, {10, 3, 2048}, {10, 0, 27}, {0, 0, 17}};
  for (const auto& c : cases) {
    r.dataLength = c.length;
    r.transformMode = c.mode;
    EXPECT_EQ(EncodeMsg4095DataMessage(r, out.data(), c.size), 0u) << c.length << " " << int{c.mode} << " " << c.size;
  }
  r.dataLength = 5;
  r.data = nullptr;
  EXPECT_EQ(EncodeMsg4095DataMessage(r, out.data(), out.size()), 0u);
  // None of the refusals above, nor the null data pointer, wrote any byte of the output.
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  r.transformMode = 0;
  r.dataLength = 10;
  r.data = data.data();
  EXPECT_EQ(EncodeMsg4095DataMessage(r, out.data(), 28), 28u);  // exactly the frame
}

TEST(Msg4095Encoder, SequenceNumbersAreUniqueAcrossTasks) {
  std::vector<uint16_t> got[4];
  std::vector<std::thread> threads;
  for (auto& list : got) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 1000; ++i) list.push_back(NextMsg4095DataSequence());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint16_t> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  // Four threads take 1000 numbers each; 4000 distinct values means no number was handed out
  // twice, and 4000 stays far below the 16-bit range.
  EXPECT_EQ(all.size(), 4000u);
}

}  // namespace
