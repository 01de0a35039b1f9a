// The simulated base's RTCM 2 station messages 22, 23 and 24, read back by the
// receiver's own RTCM 2 word framer and station decoders (an independent
// reading of the simulator's encoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "IO/src/Rtcm2Framer.h"
#include "corrections/dgps/RefStationMessages.h"
#include "sim/board/BaseRtcm2.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// Feeds 6-of-8 bytes to the framer; calls `take` with each message reported.
template <class F>
void FeedRtcm2(const std::string& bytes, CGNSSRtcm2Framer& framer, F&& take) {
  // Every byte must carry 01 in its top two bits, with six data bits below them; a return of 1
  // from PushBits means a whole message is ready in the framer.
  for (char c : bytes) {
    EXPECT_EQ(static_cast<uint8_t>(c) & 0xC0, 0x40);
    if (framer.PushBits(static_cast<uint8_t>(c) & 0x3Fu, 6) == 1) take(framer);
  }
}

TEST(BaseRtcm2Station, Types22To24ReadBackThroughTheReceiversDecoders) {
  const EpochRecord& epoch = test::RealScenario().FileEpoch(0);
  struct Case {
    const char* antenna;
    const char* serial;
    double height;
  };
  const Case cases[] = {
      {"TRM41249.00     NONE", "12345", 1.2345},
      {"", "", 0.0},                                                           // nothing to describe
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "SERIAL-NUMBER-0123456789-ABCDEFG", 26.5},  // cut to fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.antenna);
    BaseStationInfo station;
    // 2258 is sent as 2258 % 1024 = 210.
    station.stationId = 1234 + 1024;  // sent modulo 1024
    station.antenna = c.antenna;
    station.antennaSerial = c.serial;
    station.setupId = 7;
    station.antennaHeight = c.height;
    BaseRtcm2Encoder encoder;
    std::string stream;
    // The first two messages acquire and confirm the framer's lock.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(encoder.Encode(3, epoch, station, "", false, stream));
    // The same encoder is kept for all five messages, so types 22 to 24 follow the lock-up
    // messages in one stream.
    for (uint16_t type : {22, 23, 24}) ASSERT_TRUE(encoder.Encode(type, epoch, station, "", false, stream));
    CGNSSRtcm2Framer framer;
    int seen = 0;
    // Message 22's height is expected capped at 10 m, so 26.5 becomes 10 while 1.2345 is kept.
    const double height = std::min(c.height, 10.0);
    FeedRtcm2(stream, framer, [&](const CGNSSRtcm2Framer& m) {
      ++seen;
      EXPECT_EQ(m.stationId, (1234 + 1024) % 1024);
      if (m.messageIndex == kRtcm2IndexType22) {
        CRtcm2Msg22 msg;
        ASSERT_EQ(msg.Decode(m), 0u);
        EXPECT_EQ(msg.m_noHeight, 0);
        EXPECT_NEAR(msg.m_height, height, 0.01 / 256);
        for (double d : msg.m_l1) EXPECT_EQ(d, 0.0);
      } else if (m.messageIndex == kRtcm2IndexType23) {
        CRtcm2Msg23 msg;
        ASSERT_EQ(msg.Decode(m), 0u);
        // The descriptor is cut to 31 characters and the serial to min(31, 60 − descriptor
        // length): in the third case the antenna becomes 31 characters and the serial 29.
        const std::string antenna = std::string(c.antenna).substr(0, 31);
        EXPECT_EQ(msg.m_descriptor, antenna);
        EXPECT_EQ(msg.m_setupId, 7);
        EXPECT_EQ(msg.m_serial, std::string(c.serial).substr(0, std::min<std::size_t>(31, 60 - antenna.size())));
      } else if (m.messageIndex == kRtcm2IndexType24) {
        CRtcm2Msg24 msg;
        ASSERT_EQ(msg.Decode(m), 0u);
        const CGNSSPosition& p = msg.m_position.Wgs84().position;
        EXPECT_NEAR(p.X(), station.arp[0], 0.00006);
        EXPECT_NEAR(p.Y(), station.arp[1], 0.00006);
        EXPECT_NEAR(p.Z(), station.arp[2], 0.00006);
        EXPECT_EQ(msg.m_systemBit, 0);
        EXPECT_EQ(msg.m_heightPresent, 1);
        // Message 24's height is capped at 26 m, so 26.5 is read back as 26.
        EXPECT_NEAR(msg.m_height, std::min(c.height, 26.0), 0.00006);
      } else {
        ADD_FAILURE() << "unexpected message index " << int{m.messageIndex};
      }
    });
    // Only the three station messages are reported; the two lock-up messages are not counted here.
    EXPECT_EQ(seen, 3);
  }
}

}  // namespace
}  // namespace sim
