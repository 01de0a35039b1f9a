#include "IO/src/Rtcm2Framer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "IO/src/StreamFramer.h"
#include "tests/IO/FramerTestUtil.h"

namespace {

const std::string kRtcm2File = OSTREL_TESTDATA "/rtcm2/legacy-gps-glo.rtcm2";

struct Rtcm2Run {
  std::vector<std::string> payloads;
  std::vector<CGNSSRtcm2Framer> framers;
  uint32_t parityFailures = 0;
};

Rtcm2Run FrameAll(const std::string& data) {
  CGNSSStreamFramer framer('B', 4096);
  Rtcm2Run run;
  for (iotest::Framed& f : iotest::FeedInPieces(framer, data, 512)) {
    if (f.kind == MessageKind::Rtcm2) run.payloads.push_back(std::move(f.payload));
  }
  // The framer copies of each message, framed once more for their fields.
  CGNSSStreamFramer again('B', 4096);
  auto msg = std::make_unique<DecodedMessage>();
  for (size_t at = 0; at < data.size();) {
    at += again.Feed(reinterpret_cast<const uint8_t*>(data.data()) + at,
                     static_cast<uint32_t>(std::min<size_t>(512, data.size() - at)));
    for (MessageKind k = again.GetMessage(*msg); !iotest::IsWaiting(k); k = again.GetMessage(*msg)) {
      if (k == MessageKind::Rtcm2) run.framers.push_back(msg->rtcm2);
    }
  }
  run.parityFailures = again.Rtcm2().parityFailures;
  return run;
}

// Every message of a real capture is framed, from the second one on (the
// first only confirms the lock), with its raw bytes and header fields.
TEST(Rtcm2Framer, RealCaptureFramesEveryMessage) {
  const std::string data = iotest::ReadFile(kRtcm2File);
  ASSERT_FALSE(data.empty()) << "missing test data";
  const std::vector<std::string> lines = iotest::Rtcm2MessageLines(data);
  const Rtcm2Run run = FrameAll(data);
  ASSERT_EQ(run.payloads.size(), lines.size() - 1);
  ASSERT_EQ(run.framers.size(), run.payloads.size());
  EXPECT_EQ(run.parityFailures, 0u);
  std::set<uint32_t> types;
  for (size_t i = 0; i < run.payloads.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    ASSERT_EQ(run.payloads[i], lines[i + 1]);
    const CGNSSRtcm2Framer& f = run.framers[i];
    EXPECT_EQ((f.wordCount + 2u) * 5u, lines[i + 1].size());
    EXPECT_EQ(f.messageIndex, Rtcm2MessageIndex((f.words[0] >> 10) & 0x3Fu));
    types.insert((f.words[0] >> 10) & 0x3Fu);
    EXPECT_EQ(f.stationId, 0);
    EXPECT_EQ(f.words[0] >> 16, CGNSSRtcm2Framer::kPreamble);
    const double zCountSeconds = (f.words[1] >> 11) * 0.6;
    EXPECT_NEAR(std::fmod(f.messageTime.m_seconds, 3600.0), zCountSeconds, 1e-6);
  }
  EXPECT_EQ(types, (std::set<uint32_t>{1, 3, 18, 19, 22}));
}

// One flipped bit loses its message and the next one, which only confirms
// the new lock; framing goes on after them.
TEST(Rtcm2Framer, ParityFailureLosesTwoMessagesAndRecovers) {
  std::string data = iotest::ReadFile(kRtcm2File);
  const std::vector<std::string> lines = iotest::Rtcm2MessageLines(data);
  const size_t at = data.find(lines[100]);
  ASSERT_NE(at, std::string::npos);
  data[at + 20] = static_cast<char>(data[at + 20] ^ 0x04);
  const Rtcm2Run run = FrameAll(data);
  EXPECT_EQ(run.parityFailures, 1u);
  ASSERT_EQ(run.payloads.size(), lines.size() - 3);
  EXPECT_EQ(run.payloads[98], lines[99]);
  EXPECT_EQ(run.payloads[99], lines[102]);
}

// Words whose parity was checked elsewhere: a message whose first word comes
// inverted is taken too, and is reported without a confirming message.
TEST(Rtcm2Framer, WordsWithoutParity) {
  const std::vector<std::string> lines = iotest::Rtcm2MessageLines(iotest::ReadFile(kRtcm2File));
  int inverted = 0;
  for (size_t i = 1; i < 40; ++i) {
    CGNSSRtcm2Framer checked;
    for (char c : lines[i - 1] + lines[i]) checked.PushBits(static_cast<uint8_t>(c) & 0x3Fu, 6);
    CGNSSRtcm2Framer plain;
    plain.PushBitsNoParity(0, 2);  // D29* and D30* of the word before
    int result = -1;
    for (char c : lines[i]) result = plain.PushBitsNoParity(static_cast<uint8_t>(c) & 0x3Fu, 6);
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(plain.messageIndex, checked.messageIndex);
    EXPECT_EQ(plain.wordCount, checked.wordCount);
    for (int w = 0; w < checked.wordCount + 2; ++w) EXPECT_EQ(plain.words[w], checked.words[w]) << "word " << w;
    // The preamble as sent: bits d1..d8, d1 the lowest bit of the first byte.
    const uint32_t sent = (static_cast<uint8_t>(lines[i][0]) & 0x3Fu) | ((static_cast<uint8_t>(lines[i][1]) & 3u) << 6);
    uint32_t preamble = 0;
    for (int bit = 0; bit < 8; ++bit) preamble |= ((sent >> bit) & 1u) << (7 - bit);
    inverted += preamble == 0x99 ? 1 : 0;
  }
  EXPECT_GT(inverted, 0);
  EXPECT_LT(inverted, 39);
}

TEST(Rtcm2Framer, MessageIndexTable) {
  const std::vector<std::pair<uint32_t, uint8_t>> table = {
      {1, 5},   {2, 6},   {3, 7},   {5, 8},   {6, 9},   {7, 10},  {9, 11},  {15, 12},
      {16, 13}, {18, 14}, {19, 15}, {20, 16}, {21, 17}, {22, 18}, {23, 19}, {24, 20},
      {31, 21}, {32, 22}, {34, 23}, {36, 24}, {59, 25}, {0, 0},   {4, 0},   {27, 0}, {63, 0}};
  for (const auto& [type, index] : table) EXPECT_EQ(Rtcm2MessageIndex(type), index) << "type " << type;
}

}  // namespace
