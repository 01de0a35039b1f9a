// State-space corrections of GPS (1057-1062) and GLONASS (1063-1068).
#include <gtest/gtest.h>

#include "corrections/Rtcm3Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// Header of an SSR message; the reference-datum bit only where the message has it.
FrameBuilder SsrHeader(uint32_t number, uint32_t satellites) {
  const bool glonass = number >= 1063;
  // Maps each number to its place in a six-message group, so 1057 and 1063 both give 0 (orbit) and
  // 1066 gives 3 (combined orbit and clock).
  const uint32_t kind = (number - 1057) % 6;  // 0 orbit, 1 clock, 2 bias, 3 combined, 4 URA, 5 high-rate
  FrameBuilder b;
  // The GLONASS epoch time is 17 bits and the GPS one 20, and 86399 fits either. The update
  // interval 3 and the multiple-message flag follow.
  b.U(12, number).U(glonass ? 17 : 20, 86399).U(4, 3).U(1, 1);
  // Only orbit (kind 0) and combined (kind 3) messages carry the reference-datum bit, so every
  // later field in the other four kinds starts one bit earlier.
  if (kind == 0 || kind == 3) b.U(1, 1);
  // The satellite count is a 6-bit field, so values up to 63 can be written even where the decoder
  // refuses them.
  b.U(4, 9).U(16, 65000).U(4, 2).U(6, satellites);
  return b;
}

// Each raw value lands on a round number in the expectations below: -10000 reads as radial -1.0,
// 2500 as along-track 1.0, 1000000 as rate 1.0 and -250000 as rate -1.0. The cross-track terms are
// written but not checked.
void Orbit(FrameBuilder& b) { b.U(8, 200).S(22, -10000).S(20, 2500).S(20, -1).S(21, 1000000).S(19, -250000).S(19, 1); }
// 10000 gives c0 = 1.0 and 50000000 gives c2 = 1.0; the middle term is written but not checked.
void Clock(FrameBuilder& b) { b.S(22, 10000).S(21, -1).S(27, 50000000); }

TEST(Rtcm3Ssr, EachMessageReadsItsCorrections) {
  for (uint32_t number = 1057; number <= 1068; ++number) {
    const uint32_t kind = (number - 1057) % 6;
    const bool glonass = number >= 1063;
    FrameBuilder b = SsrHeader(number, 2);
    for (uint32_t sat = 1; sat <= 2; ++sat) {
      // This writes IDs 21 and 22, in 5 bits for GLONASS and 6 for GPS.
      b.U(glonass ? 5 : 6, sat + 20);
      if (kind == 0 || kind == 3) Orbit(b);
      if (kind == 1 || kind == 3) Clock(b);
      // Two biases: signal 1 at -100 (read as -1.0) and signal 31 at 8191, the largest 14-bit
      // positive value (read as 81.91).
      if (kind == 2) b.U(5, 2).U(5, 1).S(14, -100).U(5, 31).S(14, 8191);
      if (kind == 4) b.U(6, 63);
      // The most negative 22-bit value, read as -209.7152.
      if (kind == 5) b.S(22, -2097152);
    }
    Rtcm3Message record;
    ASSERT_NE(Decode(b.Frame(), record).bytes, 0u) << number;
    const Rtcm3SsrHeader& h = record.ssr.header;
    EXPECT_EQ(h.epochTime, 86399u) << number;
    EXPECT_EQ(h.updateInterval, 3);
    EXPECT_EQ(h.multipleMessage, 1);
    EXPECT_EQ(h.referenceDatum, (kind == 0 || kind == 3) ? 1 : 0) << number;
    EXPECT_EQ(h.iodSsr, 9) << number;
    EXPECT_EQ(h.providerId, 65000) << number;
    EXPECT_EQ(h.solutionId, 2);
    ASSERT_EQ(h.satelliteCount, 2);
    // Bias messages fill biasSatellites rather than satellites, so they skip the shared checks
    // below.
    if (kind == 2) {
      const Rtcm3SsrBiasSatellite& s = record.ssr.biasSatellites[1];
      EXPECT_EQ(s.satelliteId, 22);
      ASSERT_EQ(s.biasCount, 2);
      EXPECT_EQ(s.biases[1].signal, 31);
      EXPECT_FLOAT_EQ(s.biases[0].bias, -1.0f);
      EXPECT_FLOAT_EQ(s.biases[1].bias, 81.91f);
      continue;
    }
    // Only the second satellite is checked, which shows the reader stepped correctly past the
    // first satellite's block.
    const Rtcm3SsrSatellite& s = record.ssr.satellites[1];
    EXPECT_EQ(s.satelliteId, 22) << number;
    const bool orbit = kind == 0 || kind == 3, clock = kind == 1 || kind == 3;
    // Fields a message does not carry are expected to read as 0.
    EXPECT_EQ(s.issueOfData, orbit ? 200 : 0) << number;
    EXPECT_DOUBLE_EQ(s.deltaRadial, orbit ? -1.0 : 0.0) << number;
    EXPECT_DOUBLE_EQ(s.deltaAlongTrack, orbit ? 1.0 : 0.0) << number;
    EXPECT_DOUBLE_EQ(s.dotDeltaRadial, orbit ? 1.0 : 0.0) << number;
    EXPECT_DOUBLE_EQ(s.dotDeltaAlongTrack, orbit ? -1.0 : 0.0) << number;
    EXPECT_DOUBLE_EQ(s.c0, clock ? 1.0 : 0.0) << number;
    EXPECT_DOUBLE_EQ(s.c2, clock ? 1.0 : 0.0) << number;
    EXPECT_EQ(s.ura, kind == 4 ? 63 : 0) << number;
    EXPECT_DOUBLE_EQ(s.highRateClock, kind == 5 ? -209.7152 : 0.0) << number;
  }
}

// The same bits read as a message without the datum bit shift every later
// field by one: the frame no longer fills its payload the same way.
TEST(Rtcm3Ssr, ReferenceDatumBitOnlyInOrbitMessages) {
  FrameBuilder b = SsrHeader(1061, 1);
  // One satellite (ID 5, URA 10): 67 header bits plus 12 make 79, padded to 10 bytes.
  b.U(6, 5).U(6, 10).Pad();
  Rtcm3Message record;
  ASSERT_NE(Decode(b.Frame(), record).bytes, 0u);
  EXPECT_EQ(record.ssr.header.iodSsr, 9);
  EXPECT_EQ(record.ssr.satellites[0].ura, 10);

  std::vector<uint8_t> payload = b.Payload();
  // Rewrites the 12-bit number to 1060 in place and keeps the low nibble of the second byte, which
  // belongs to the epoch time.
  payload[0] = static_cast<uint8_t>(1060 >> 4);
  payload[1] = static_cast<uint8_t>(((1060 & 0xF) << 4) | (payload[1] & 0x0F));
  // Wrap recomputes the CRC, so only the message number differs from the accepted frame.
  const DecodeResult r = Decode(FrameBuilder::Wrap(payload), record);
  // Read as 1060, the header gains the datum bit and the satellite needs orbit and clock fields,
  // far beyond the 80 payload bits, so Decode returns 0 bytes.
  EXPECT_EQ(r.bytes, 0u);
  // The same record held iodSsr 9 from the first decode; a refused frame leaves it at 0.
  EXPECT_EQ(record.ssr.header.iodSsr, 0) << "nothing of a refused frame stays";
}

TEST(Rtcm3Ssr, CountsBeyondTheRecordAreRefused) {
  struct Case {
    uint32_t number, satellites, biases;
    bool decodes;
  };
  // The cases pin the limits: 31 satellites and 12 biases decode, while 32 and 13 are refused even
  // though their 6-bit and 5-bit counts can hold them.
  for (const Case& c : {Case{1062, 31, 0, true}, Case{1062, 32, 0, false}, Case{1059, 1, 12, true},
                        Case{1059, 1, 13, false}, Case{1059, 1, 0, true}, Case{1065, 31, 12, true}}) {
    FrameBuilder b = SsrHeader(c.number, c.satellites);
    const bool glonass = c.number >= 1063;
    for (uint32_t sat = 0; sat < c.satellites; ++sat) {
      b.U(glonass ? 5 : 6, sat);
      // Selects the bias messages, because 1059 and 1065 both leave remainder 3.
      if (c.number % 6 == 1059 % 6) {
        b.U(5, c.biases);
        for (uint32_t i = 0; i < c.biases; ++i) b.U(5, i).S(14, 1);
      } else {
        b.S(22, 1);
      }
    }
    std::vector<uint8_t> payload = b.Pad().Payload();
    // Wrap keeps only 10 bits of the length, so a payload beyond kRtcm3MaxPayload is cut to stay
    // framable; any cut frame ends early and cannot decode.
    if (payload.size() > kRtcm3MaxPayload) payload.resize(kRtcm3MaxPayload);
    Rtcm3Message record;
    const DecodeResult r = Decode(FrameBuilder::Wrap(payload), record);
    EXPECT_EQ(r.bytes != 0, c.decodes) << c.number << " " << c.satellites << " " << c.biases;
    if (c.decodes && c.number == 1059 && c.biases == 0) {
      EXPECT_EQ(record.ssr.biasSatellites[0].biasCount, 0);
      // Process returns payload bytes: 67 header bits, 6 of ID and 5 of count make 78, rounded up
      // to 10.
      EXPECT_EQ(r.bytes, (b.Bits() + 7) / 8);
    }
  }
}

}  // namespace
