// The simulated base's output as its readers see it: the "$PQRVR,<code>,"
// blocks split and their envelopes checked (a BPS sentence kept whole), and
// an RTCM 3 frame decoded with the receiver's own codec.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corrections/Rtcm3Codec.h"

namespace sim::test {

struct Block {
  std::string code;
  std::vector<uint8_t> data;
};

// "$PQRVR,<code>," + the big-endian length + data + the data's word sum + CR LF.
inline std::vector<Block> Blocks(const std::string& out) {
  std::vector<Block> blocks;
  for (std::size_t at = 0; at < out.size();) {
    EXPECT_EQ(out.compare(at, 7, "$PQRVR,"), 0);
    Block b{out.substr(at + 7, 3), {}};
    if (b.code == "BPS") {
      const std::size_t end = out.find("\r\n", at) + 2;
      b.data.assign(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(end));
      blocks.push_back(std::move(b));
      at = end;
      continue;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(out.data() + at + 11);
    const std::size_t n = static_cast<std::size_t>(p[0]) << 8 | p[1];
    b.data.assign(p + 2, p + 2 + n);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(b.data[i]) << 8 | (i + 1 < n ? b.data[i + 1] : 0);
    EXPECT_EQ(static_cast<std::size_t>(p[2 + n]) << 8 | p[3 + n], sum & 0xFFFF);
    EXPECT_EQ(out.compare(at + 15 + n, 2, "\r\n"), 0);
    at += n + 17;
    blocks.push_back(std::move(b));
  }
  return blocks;
}

inline bool DecodeRtcm3(const std::vector<uint8_t>& frame, Rtcm3Message& record) {
  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  return codec.Process(record, frame.data(), static_cast<uint32_t>(frame.size())) != 0;
}

}  // namespace sim::test
