// The real captures through a port's framer and the Dgps in task's handling,
// as the port posts each framed correction: the station each capture
// describes ends up in the tracker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IO/src/StreamFramer.h"
#include "corrections/RtcmMessageIndex.h"
#include "corrections/dgps/DgpsIn.h"
#include "tests/IO/FramerTestUtil.h"
#include "tests/config/DefaultConfig.h"

namespace {

class CountingOutputs : public CDgpsInOutputs {
 public:
  void ForwardToBoard(const CGNSSMail&) override { ++board; }
  void ForwardToOutput(const CGNSSMail&) override { ++output; }
  CGNSSTime Now() override { return CGNSSTime(1560, 431000.0); }
  uint32_t board = 0, output = 0;
};

struct Framed {
  uint32_t code;
  std::string bytes;
  CGNSSRtcm2Framer rtcm2;
};

// The corrections a port's framer passes from a capture, with the mail code
// the port posts for each.
std::vector<Framed> FrameCapture(const std::string& data, uint8_t port) {
  CGNSSStreamFramer framer(port, 4096);
  auto msg = std::make_unique<DecodedMessage>();
  std::vector<Framed> out;
  size_t at = 0;
  while (at < data.size()) {
    if (framer.InputFull()) framer.DropHeld();
    at += framer.Feed(reinterpret_cast<const uint8_t*>(data.data()) + at,
                      static_cast<uint32_t>(std::min<size_t>(1024, data.size() - at)));
    for (;;) {
      msg->length = kDecodedPayloadSize;
      const MessageKind kind = framer.GetMessage(*msg);
      if (iotest::IsWaiting(kind)) break;
      const std::string bytes(reinterpret_cast<const char*>(msg->payload), msg->length);
      if (kind == MessageKind::Rtcm3 && msg->length >= 5) {
        out.push_back({57u << 16 | ((uint32_t{msg->payload[3]} << 4) | (msg->payload[4] >> 4)), bytes, {}});
      } else if (kind == MessageKind::Rtcm2 && msg->rtcm2.messageIndex != 0) {
        out.push_back({4u << 16 | RtcmIndexToType(msg->rtcm2.messageIndex), bytes, msg->rtcm2});
      }
    }
  }
  return out;
}

class DgpsRealData : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    task = std::make_unique<CDgpsIn>(stats, outputs);
    task->Init();
  }
  void TearDown() override {
    task.reset();
    gl_Config = nullptr;
  }
  void Feed(const std::vector<Framed>& frames, char port) {
    auto mail = std::make_unique<CGNSSMail>();
    for (const Framed& f : frames) {
      mail->InitData(f.code, static_cast<uint8_t>(port), static_cast<uint32_t>(f.bytes.size()), f.bytes.data());
      ASSERT_TRUE(task->HandleMail(*mail));
    }
  }
  CRtcStationInfo Slot(char port, uint32_t format) {
    const int i = stats.FindSlotIndex(static_cast<uint8_t>(port), format);
    EXPECT_GE(i, 0);
    return stats.CopySlot(i < 0 ? 0 : static_cast<uint32_t>(i));
  }

  std::unique_ptr<CGNSSConfig> config;
  CRtcInputStats stats;
  CountingOutputs outputs;
  std::unique_ptr<CDgpsIn> task;
};

TEST_F(DgpsRealData, LegacyRtcm3GivesTheArp) {
  const std::vector<Framed> frames = FrameCapture(iotest::ReadFile(OSTREL_TESTDATA "/rtcm3/legacy-gps-glo.rtcm3"), 'B');
  ASSERT_EQ(frames.size(), 429u);
  Feed(frames, 'B');
  EXPECT_EQ(outputs.board, 429u);
  const CRtcStationInfo s = Slot('B', kRtcFormatRtcm3);
  const CGNSSPosition& arp = s.arp.Wgs84().position;
  ASSERT_TRUE(arp.Valid());
  EXPECT_NEAR(arp.X(), -3869297.5138, 1e-4);
  EXPECT_NEAR(arp.Y(), 3436571.3345, 1e-4);
  EXPECT_NEAR(arp.Z(), 3717369.3757, 1e-4);
  // The ephemerides 1019 and 1020 name no station: they reach the board only.
  for (uint32_t n : {1004u, 1005u, 1012u}) EXPECT_TRUE(s.messages.Test(n)) << n;
  for (uint32_t n : {1019u, 1020u}) EXPECT_FALSE(s.messages.Test(n)) << n;
  EXPECT_EQ(s.GetLastTime().m_seconds, 431000.0);
}

// The known limit: the message index has no MSM6 or MSM7, nor the MSM of the
// other systems, so only 1007 and 1008 of this capture name a station. The
// board still gets every frame.
TEST_F(DgpsRealData, Msm7CaptureBindsThroughItsAntennaMessages) {
  const std::vector<Framed> frames = FrameCapture(iotest::ReadFile(OSTREL_TESTDATA "/rtcm3/msm7-mixed.rtcm3"), 'B');
  ASSERT_EQ(frames.size(), 1115u);
  Feed(frames, 'B');
  EXPECT_EQ(outputs.board, 1115u);
  const CRtcStationInfo s = Slot('B', kRtcFormatRtcm3);
  std::set<uint32_t> numbers;
  for (uint32_t n = 0; n < kRtcMessageSetBits; ++n) {
    if (s.messages.Test(n)) numbers.insert(n);
  }
  EXPECT_EQ(numbers, (std::set<uint32_t>{1007, 1008}));
}

// The port framer passes 1,726 messages of the capture; re-framed from their
// payloads (state 2, no parity) every one gives the port framer's header, and
// the station's type 3 and type 22 land in the tracker.
TEST_F(DgpsRealData, LegacyRtcm2ReframesAndGivesThePhaseCentre) {
  const std::vector<Framed> frames = FrameCapture(iotest::ReadFile(OSTREL_TESTDATA "/rtcm2/legacy-gps-glo.rtcm2"), 'F');
  ASSERT_EQ(frames.size(), 1726u);
  uint32_t reframed = 0;
  for (const Framed& f : frames) {
    CGNSSRtcm2Framer again;
    if (!CRtcInputStats::FrameRtcm2(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size(), again)) continue;
    // The header and every word of the message (the framer keeps older words beyond it).
    if (again.messageIndex == f.rtcm2.messageIndex && again.stationId == f.rtcm2.stationId &&
        again.wordCount == f.rtcm2.wordCount && again.sequence == f.rtcm2.sequence &&
        std::memcmp(again.words, f.rtcm2.words, (again.wordCount + 2u) * sizeof again.words[0]) == 0) {
      ++reframed;
    }
    EXPECT_EQ(CRtcInputStats::ExtractStationId(f.rtcm2.messageIndex,
                                               reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size())
                  .Value(),
              0);
  }
  EXPECT_EQ(reframed, 1726u);

  Feed(frames, 'F');
  const CRtcStationInfo s = Slot('F', kRtcFormatRtcm2);
  const CGNSSPosition& l1 = s.l1PhaseCenter.Wgs84().position;
  ASSERT_TRUE(l1.Valid());
  EXPECT_NEAR(l1.X(), -3869297.51, 0.01);
  EXPECT_NEAR(l1.Y(), 3436571.33, 0.01);
  EXPECT_NEAR(l1.Z(), 3717369.38, 0.01);
  // Type 22: the L1 offsets -96, 116, -111 x 1/256 cm read by hand from the
  // capture's words, no antenna height.
  EXPECT_EQ(s.l1PhaseCenter.Wgs84().auxValid, 1);
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().aux[0], -96 * 0.01 / 256);
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().aux[1], 116 * 0.01 / 256);
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().aux[2], -111 * 0.01 / 256);
  EXPECT_EQ(s.l1PhaseCenter.Wgs84().heightValid, 0);
  for (uint32_t type : {1u, 3u, 18u, 19u, 22u}) EXPECT_TRUE(s.messages.Test(type)) << type;
}

}  // namespace
