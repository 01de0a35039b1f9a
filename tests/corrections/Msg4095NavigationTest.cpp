// Message 4095 sub-types 5 and 6: navigation data and raw navigation frames.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;
using rtcm3test::ClockAt;

// Real ephemerides of the capture travel as sub-type 5 kinds 1 and 2 and
// decode to the records that the RTCM 3 codec makes of them.
TEST(Msg4095Navigation, EphemeridesMatchTheRtcm3Decoding) {
  // Lives until the end of the test, so every decode in the loop runs inside its scope.
  const ClockAt clock(rtcm3test::kLegacyCaptureDateMs);
  // Counts the ephemerides compared: index 0 for 1019 and index 1 for 1020, as number - 1019
  // gives.
  int seen[2] = {0, 0};
  for (const std::vector<uint8_t>& frame : rtcm3test::LoadFrames(rtcm3test::kLegacyCapture)) {
    const uint32_t number = rtcm3test::MessageNumber(frame);
    if (number != 1019 && number != 1020) continue;
    Rtcm3Message expected;
    // The RTCM 3 decoding is the reference, so a frame it refuses stops the test instead of being
    // compared against an empty record.
    ASSERT_NE(rtcm3test::Decode(frame, expected).bytes, 0u);

    // Sub-type 5, version 1, station 0: kind 1 carries a 1019 and kind 2 carries a 1020.
    FrameBuilder b = Header(5, 1, number == 1019 ? 1 : 2);
    // Copies only the payload and skips the three envelope bytes in front and the three CRC bytes
    // at the end, so the body starts with the 12-bit RTCM message number.
    for (size_t i = 3; i + 3 < frame.size(); ++i) b.U(8, frame[i]);
    const Decoded d = Decode(b);
    // The count leaves out the 4095 envelope: it is the payload bytes plus the 5-byte header, so a
    // 61-byte payload gives 66.
    ASSERT_EQ(d.bytes, frame.size() - 6 + 5) << number;
    if (number == 1019) {
      // memcmp over sizeof compares every byte, padding included, so both records must agree bit
      // for bit.
      EXPECT_EQ(std::memcmp(&d.body().gpsEphemeris, &expected.gpsEphemeris, sizeof expected.gpsEphemeris), 0);
    } else {
      EXPECT_EQ(std::memcmp(&d.body().glonassEphemeris, &expected.glonassEphemeris, sizeof expected.glonassEphemeris),
                0);
    }
    ++seen[number - 1019];
  }
  // Both kinds must occur in the capture, or the loop could pass without comparing anything.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

// Counted runs of sub-type 6 against the payload.
TEST(Msg4095Navigation, RunLengthsOfFramesAndDataBlocks) {
  struct Case {
    const char* legend;
    FrameBuilder frame;
    uint32_t bytes;  // 0: refused
  };
  // Kind 9 holds 48 bits of fields (3+6+5+22+12), the last of which is the bit count, then the
  // bits rounded up to whole bytes. 13 bits take (13+7)/8 = 2 bytes, 5+6+2 in all, and 0 bits
  // leave 11.
  auto bits = [](uint32_t count) {
    FrameBuilder b = Header(6, 1, 9);
    b.U(3, 1).U(6, 12).U(5, 2).U(22, 0).U(12, count);
    // Distinct byte values let the checks below tell the bytes apart; the second byte is 0xA1.
    for (uint32_t i = 0; i < (count + 7) / 8; ++i) b.U(8, 0xA0 + i);
    return b;
  };
  // Version 0 of kind 10 has 48 bits of fields and a zero 10-bit length, so 5+6 = 11 bytes.
  FrameBuilder data0 = Header(6, 0, 10);
  data0.U(8, 1).U(24, 0).U(6, 0).U(10, 0);
  // Version 1 of kind 11 has 56 bits of fields (16+16+8+6+10) and a length of 3, so 5+7+3 = 15
  // bytes.
  FrameBuilder data1 = Header(6, 1, 11);
  data1.U(16, 0x1234).U(16, 0).U(8, 9).U(6, 2).U(10, 3).U(8, 3).U(8, 4).U(8, 5);
  // The 10-bit length declares 1023 data bytes that the payload does not hold, so the frame is
  // refused.
  FrameBuilder dataShort = Header(6, 1, 11);
  dataShort.U(16, 0).U(16, 0).U(8, 0).U(6, 0).U(10, 1023).Pad(10);
  // Kind 5 of sub-type 6 is accepted only as a bare header, and one more byte of body gets it
  // refused.
  FrameBuilder unknownKind = Header(6, 1, 5);
  FrameBuilder unknownWithBody = Header(6, 1, 5);
  unknownWithBody.U(8, 0);
  const Case cases[] = {
      {"13 bits take 2 bytes", bits(13), 5 + 6 + 2},
      {"no bits, no bytes", bits(0), 11},
      {"version 0 data block of length 0", data0, 11},
      {"version 1 data block", data1, 5 + 7 + 3},
      {"data length beyond the payload", dataShort, 0},
      {"an unknown kind is its header", unknownKind, 5},
      {"an unknown kind with a body", unknownWithBody, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.frame).bytes, c.bytes) << c.legend;
  }

  const Decoded thirteen = Decode(bits(13));
  EXPECT_EQ(thirteen.body().navBits.bitCount, 13);
  EXPECT_EQ(thirteen.body().navBits.bits[1], 0xA1);
  const Decoded block = Decode(data1);
  const CGNSSMsg4095DataBlock& db = block.body().dataBlock;
  // Only the low byte of the 16-bit type field 0x1234 is kept.
  EXPECT_EQ(db.dataType, 0x34);
  EXPECT_EQ(db.sequenceNumber, 9);
  EXPECT_EQ(db.transform, 2);
  ASSERT_EQ(db.dataLength, 3);
  EXPECT_EQ(db.data[2], 5);
}

TEST(Msg4095Navigation, SbasPage) {
  FrameBuilder b = Header(6, 1, 3);
  // 48 bits of fields with the page type at 63 and the page time at 604799, the last second of a
  // week, then 32 data bytes: 5+6+32.
  b.U(5, 4).U(3, 2).U(8, 0x9A).U(6, 63).U(20, 604799).U(6, 0);
  for (uint32_t i = 0; i < 32; ++i) b.U(8, i);
  const Decoded d = Decode(b);
  ASSERT_EQ(d.bytes, 5u + 6u + 32u);
  const CGNSSMsg4095NavFrame& f = d.body().navFrame;
  EXPECT_EQ(f.satelliteId, 4);
  EXPECT_EQ(f.frameId, 2);
  EXPECT_EQ(f.frameCode, 0x9A);
  EXPECT_EQ(f.pageType, 63);
  EXPECT_EQ(f.pageTime, 604799u);
  EXPECT_EQ(f.frameDataLength, 32);
  EXPECT_EQ(f.frameData[31], 31);
}

TEST(Msg4095Navigation, AlmanacsAndTimeParameters) {
  FrameBuilder glo = Header(5, 1, 12);
  // Thirteen fields of 160 bits in all give 20 bytes of body, and the 5-byte header makes 25.
  glo.U(5, 24).U(8, 0).U(1, 1).U(15, 1024).U(11, 1461).S(18, -1024).S(21, 1 << 19).U(21, 32).S(16, 1 << 14);
  glo.S(22, -512).S(7, -64).U(5, 3).S(10, 256);
  const Decoded g = Decode(glo);
  ASSERT_EQ(g.bytes, 25u);
  const CGNSSMsg4095GlonassAlmanac& a = g.body().glonassAlmanac;
  EXPECT_EQ(a.slot, 24);
  EXPECT_EQ(a.Liter, -7);
  // The expected doubles are raw fields times powers of two: 1 << 19 at 2^-20 gives lambda 0.5,
  // and 32 at 2^-5 gives tLambda 1.0.
  EXPECT_DOUBLE_EQ(a.eccentricity, 0x1p-10);
  EXPECT_EQ(a.dayNumber, 1461);
  EXPECT_DOUBLE_EQ(a.deltaI, -0x1p-10);
  EXPECT_DOUBLE_EQ(a.lambda, 0.5);
  EXPECT_DOUBLE_EQ(a.tLambda, 1.0);
  EXPECT_DOUBLE_EQ(a.omega, 0.5);
  EXPECT_DOUBLE_EQ(a.deltaT, -1.0);
  EXPECT_DOUBLE_EQ(a.deltaTRate, -64 * 0x1p-14);
  EXPECT_DOUBLE_EQ(a.tau, 0x1p-10);

  FrameBuilder utc = Header(5, 1, 21);
  // Eight signed bytes from -4 to 3. alpha0 is the first, -4 at 2^-30, and beta3 is the last, 3 at
  // 2^16.
  for (int i = 0; i < 8; ++i) utc.S(8, i - 4);
  // 64+56+48 = 168 bits make 21 bytes of body and 26 with the header. -1 and 1 << 30 give a1 =
  // -2^-50 and a0 = 1.0, and 255 gives tot in 4096 s steps.
  utc.S(24, -1).S(32, 1 << 30).U(8, 255).U(8, 200).S(8, 18).U(8, 201).U(8, 7).S(8, -128);
  const Decoded u = Decode(utc);
  ASSERT_EQ(u.bytes, 26u);
  const CGNSSMsg4095IonoUtc& p = u.body().ionoUtc;
  EXPECT_DOUBLE_EQ(p.alpha0, -4 * 0x1p-30);
  EXPECT_DOUBLE_EQ(p.beta3, 3 * 0x1p16);
  EXPECT_DOUBLE_EQ(p.a1, -0x1p-50);
  EXPECT_DOUBLE_EQ(p.a0, 1.0);
  EXPECT_DOUBLE_EQ(p.tot, 255 * 4096.0);
  EXPECT_EQ(p.deltaTls, 18);
  EXPECT_EQ(p.wnlsf, 201);
  // -128 checks sign extension at the bottom of the 8-bit range.
  EXPECT_EQ(p.deltaTlsf, -128);
}

}  // namespace
