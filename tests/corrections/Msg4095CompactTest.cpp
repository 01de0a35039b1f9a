// Message 4095 sub-types 1 and 2: counted values, the timed station position
// and the compact observations, from frames written field by field.
#include <gtest/gtest.h>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

TEST(Msg4095Compact, SubTypeOneKinds) {
  FrameBuilder counted = Header(1, 1, 1, 77);
  // Kind 1 takes 1 + 11 + 2 + 6 + 3 × 20 = 80 bits, or 10 bytes; the 11-bit count is stored times
  // 5, so 2047 gives 10235.
  counted.U(1, 1).U(11, 2047).U(2, 3).U(6, 33).U(20, 1).U(20, 0xFFFFF).U(20, 12345);
  const Decoded k1 = Decode(counted);
  ASSERT_EQ(k1.bytes, 5u + 10u) << static_cast<int>(k1.result);
  const CGNSSMsg4095CountedValues& v = k1.body().countedValues;
  EXPECT_EQ(k1.record->stationId, 77);
  EXPECT_EQ(v.flag, 1);
  EXPECT_EQ(v.count5, 2047u * 5u);
  EXPECT_EQ(v.code6, 33);
  EXPECT_EQ(v.value1, 1u);
  EXPECT_EQ(v.value2, 0xFFFFFu);
  EXPECT_EQ(v.value3, 12345u);

  FrameBuilder timed = Header(1, 1, 2);
  timed.U(1, 0).U(4, 9).U(2, 2);
  // Second 3599 of hour 23 on day 6 gives 6 × 86400 + 23 × 3600 + 3599 s, the 604799000 ms checked
  // below; coordinates scale by 0.0001.
  FullTime(timed, 3599, 23, 6).U(2, 0).U(6, 5);
  timed.S(38, -38692975138).S(38, 34365713345).S(38, 37173693757);
  const Decoded k2 = Decode(timed.Pad());
  ASSERT_NE(k2.bytes, 0u) << static_cast<int>(k2.result);
  const CGNSSMsg4095TimedPosition& t = k2.body().timedPosition;
  EXPECT_EQ(t.code4, 9);
  EXPECT_EQ(t.code2, 2);
  EXPECT_EQ(t.Time, 604799000u);
  EXPECT_EQ(t.code6, 5);
  EXPECT_NEAR(t.x, -3869297.5138, 1e-6);
  EXPECT_NEAR(t.y, 3436571.3345, 1e-6);
  EXPECT_NEAR(t.z, 3717369.3757, 1e-6);

  EXPECT_EQ(Decode(Header(1, 1, 3)).bytes, 5u);  // another kind: the header alone
}

// The sub-type 2 header up to and with its split epoch time.
FrameBuilder CompactHeader(bool position, bool block0, bool block1, bool block2 = false) {
  // The header reaches 31 bits with the station and takes 16 more for the flags, the three
  // block-presence bits and the 2-bit code. Then come 21 bits of epoch time, which together make
  // the kHeader of LayoutLengths.
  FrameBuilder b;
  b.U(12, 4095).U(4, 2).U(3, 1).U(12, 1023);
  b.U(1, 1).U(1, 0).U(1, position ? 1 : 0).U(8, 0xFF);
  b.U(1, block0 ? 1 : 0).U(1, block1 ? 1 : 0).U(1, block2 ? 1 : 0).U(2, 2);
  return FullTime(b, 1800, 12, 3);
}

// Each block header takes 5 + 2 + 2 + 2 + 8 + 2 + 1 + 1 + 1 = 24 bits. The two pair modes decide
// the signal slots, the detail level decides the satellite fields, and the three flags decide
// which signal parts follow.
FrameBuilder& BlockHeader(FrameBuilder& b, uint32_t count, uint32_t pairA, uint32_t pairB, uint32_t detail,
                          bool range, bool phase, bool extra) {
  return b.U(5, count).U(2, pairA).U(2, pairB).U(2, 1).U(8, 0).U(2, detail).U(1, range).U(1, phase).U(1, extra);
}

TEST(Msg4095Compact, SignalSlotsFollowThePairModes) {
  // Pair modes 1 and 1: slots 0 and 3, in that order, with fine ranges.
  FrameBuilder b = CompactHeader(false, true, false);
  BlockHeader(b, 2, 1, 1, 0, true, false, false);
  for (uint32_t sat = 1; sat <= 2; ++sat) {
    // A satellite is a 6-bit number and a 10-bit rough range scaled by 327.68, so 200 gives 65536.
    // Each signal is a 2-bit type and a 15-bit fine range scaled by 0.02.
    b.U(6, sat).U(10, 100 * sat);
    b.U(2, 1).S(15, -1);     // slot 0
    b.U(2, 3).S(15, 16383);  // slot 3
  }
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095CompactObservations& r = d.body().compact;
  EXPECT_EQ(r.flag1, 1);
  EXPECT_EQ(r.code2, 2);
  EXPECT_EQ(r.Time.seconds, 1800);
  EXPECT_EQ(r.Time.hour, 12);
  EXPECT_EQ(r.Time.day, 3);
  const CGNSSMsg4095CompactBlock& block = r.blocks[0];
  ASSERT_EQ(block.satCount, 2);
  EXPECT_EQ(block.satellites[1].satellite, 2);
  EXPECT_DOUBLE_EQ(block.satellites[1].roughRange, 200 * 327.68);
  const CGNSSMsg4095CompactSignal* s = block.satellites[1].signals;
  EXPECT_EQ(s[0].signalType, 1u);
  EXPECT_DOUBLE_EQ(s[0].rangeFine, -0.02);
  EXPECT_EQ(s[1].signalType, 0u);
  // Slots that the pair modes leave empty stay zero.
  EXPECT_EQ(s[2].rangeFine, 0.0);
  EXPECT_EQ(s[3].signalType, 3u);
  EXPECT_DOUBLE_EQ(s[3].rangeFine, 16383 * 0.02);
}

// Entry sizes of the minimal layouts and the block areas that are filled.
TEST(Msg4095Compact, LayoutLengths) {
  struct Case {
    const char* legend;
    FrameBuilder frame;
    uint32_t bytes;  // 0: refused
    Msg4095Result result;
  };
  // Detail level 0, no range, phase or extra: 16-bit satellites, 2-bit signals.
  FrameBuilder minimal = CompactHeader(false, true, false);
  // Pair modes 3 and 3 give four signals, while modes 0 and 0 below give none, leaving a 16-bit
  // satellite.
  BlockHeader(minimal, 3, 3, 3, 0, false, false, false);
  for (int i = 0; i < 3; ++i) minimal.U(6, 1).U(10, 1).U(8, 0);  // 4 signals of 2 bits
  FrameBuilder noSignals = CompactHeader(false, true, false);
  BlockHeader(noSignals, 2, 0, 0, 0, false, false, false).U(16, 0xFFFF).U(16, 0xFFFF);
  FrameBuilder sixteen = CompactHeader(false, true, false);
  BlockHeader(sixteen, 16, 0, 0, 0, false, false, false);
  // The block area holds 16 satellites, and 17 are refused as BadValue rather than read past that
  // area.
  for (int i = 0; i < 16; ++i) sixteen.U(16, 0);
  FrameBuilder seventeen = CompactHeader(false, true, false);
  BlockHeader(seventeen, 17, 0, 0, 0, false, false, false);
  for (int i = 0; i < 17; ++i) seventeen.U(16, 0);
  FrameBuilder third = CompactHeader(false, false, false, true);
  BlockHeader(third, 0, 0, 0, 0, false, false, false);
  FrameBuilder shortBlock = CompactHeader(false, true, false);
  // Five satellites are announced but only one is written, so the payload runs out and the result
  // is TooShort.
  BlockHeader(shortBlock, 5, 0, 0, 0, false, false, false).U(16, 0);
  constexpr uint32_t kHeader = 31 + 16 + 21;  // bits up to and with the epoch time
  const Case cases[] = {
      {"three satellites of four 2-bit signals", minimal, (kHeader + 24 + 3 * 24 + 7) / 8, Msg4095Result::Decoded},
      {"no signal fields at all", noSignals, (kHeader + 24 + 32 + 7) / 8, Msg4095Result::Decoded},
      {"16 satellites fill the block area", sixteen, (kHeader + 24 + 256 + 7) / 8, Msg4095Result::Decoded},
      {"17 satellites are refused", seventeen, 0, Msg4095Result::BadValue},
      {"a third block is not read", third, 0, Msg4095Result::TooLong},
      {"satellites beyond the payload", shortBlock, 0, Msg4095Result::TooShort},
      {"no block", CompactHeader(false, false, false), (kHeader + 7) / 8, Msg4095Result::Decoded},
  };
  for (const Case& c : cases) {
    // Pads only frames that are not already whole bytes.
    const Decoded d = Decode(c.frame.Bits() % 8 == 0 ? c.frame : FrameBuilder(c.frame).Pad());
    EXPECT_EQ(d.bytes, c.bytes) << c.legend;
    EXPECT_EQ(d.result, c.result) << c.legend;
  }
}

// The second block alone, at detail level 2 with every part, then the
// position block with its height.
TEST(Msg4095Compact, SecondBlockDetailAndPosition) {
  // Block 0 is absent, so blocks[0] stays zero, and the position block follows block 1.
  FrameBuilder b = CompactHeader(true, false, true);
  BlockHeader(b, 1, 2, 0, 2, true, true, true);
  // Detail level 2 adds an 8-bit extra, an 8-bit azimuth, a 7-bit elevation, a 14-bit signed rate
  // and 3 more bits to the 16-bit satellite: 56 bits in all.
  b.U(6, 63).U(10, 1023).U(8, 200).U(8, 180).U(7, 100).S(14, -8192).U(3, 7);
  for (int slot = 0; slot < 2; ++slot) {
    // Each signal carries every part: a fine range (5 × 0.02 = 0.1), and 24 phase bits whose
    // 19-bit value is scaled by 1/128. A lock time and a 5-bit strength follow, doubled so 31
    // gives 62. Last come 44 bits whose rate scales by 0.0001 and whose 11-bit value scales by
    // 0.02.
    b.U(2, static_cast<uint32_t>(slot)).S(15, 5);              // type, rangeFine
    b.S(19, -128).U(3, 5).U(1, 1).U(1, 1);                      // phase part
    b.U(7, 23).U(5, 31);                                        // lock time, strength
    b.U(7, 99).S(15, -10000).S(11, 1023).U(2, 2).U(1, 1).U(1, 0).U(1, 0).U(1, 0).U(1, 1).U(1, 0).U(3, 7);
  }
  // The position block has three flags, a 3-bit code and three 38-bit coordinates. After them come
  // a 6-bit code, 2 bits and a 16-bit antenna height scaled by 0.0001, so 15000 gives 1.5.
  b.U(1, 1).U(1, 0).U(1, 1).U(3, 7).S(38, -38692975138).S(38, 34365713345).S(38, 37173693757);
  b.U(6, 21).U(2, 3).U(16, 15000);
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095CompactObservations& r = d.body().compact;
  EXPECT_EQ(r.blocks[0].satCount, 0);
  EXPECT_EQ(r.blocks[0].satellites[0].satellite, 0);
  const CGNSSMsg4095CompactBlock& block = r.blocks[1];
  ASSERT_EQ(block.satCount, 1);
  const CGNSSMsg4095CompactSatellite& sat = block.satellites[0];
  EXPECT_EQ(sat.satellite, 63);
  EXPECT_EQ(sat.extra, 200);
  EXPECT_EQ(sat.Az, 360);
  EXPECT_EQ(sat.El, -10);
  EXPECT_DOUBLE_EQ(sat.rate, -8192.0);
  const CGNSSMsg4095CompactSignal& s = sat.signals[1];
  EXPECT_EQ(s.signalType, 1u);
  EXPECT_DOUBLE_EQ(s.rangeFine, 0.1);
  EXPECT_DOUBLE_EQ(s.phaseFine, -1.0);
  EXPECT_EQ(s.phaseStatus, 5);
  EXPECT_EQ(s.phaseFlag, 1);
  EXPECT_EQ(s.CTT, 23);
  EXPECT_EQ(s.strength, 62);
  EXPECT_EQ(s.code7, 99u);
  EXPECT_DOUBLE_EQ(s.rateFine, -1.0);
  EXPECT_DOUBLE_EQ(s.value11, 1023 * 0.02);
  EXPECT_EQ(s.signalFlags, 2u | 1u << 2 | 1u << 7);  // the field 2, then bits 2 and (sixth on the wire) 7
  EXPECT_EQ(sat.signals[2].signalType, 0u);
  const CGNSSMsg4095CompactPosition& p = r.position;
  EXPECT_EQ(p.posFlag1, 1);
  EXPECT_EQ(p.heightPresent, 1);
  EXPECT_NEAR(p.x, -3869297.5138, 1e-6);
  EXPECT_NEAR(p.z, 3717369.3757, 1e-6);
  EXPECT_EQ(p.code6, 21);
  EXPECT_DOUBLE_EQ(p.antennaHeight, 1.5);

  // At detail level 1 a satellite has no azimuth or elevation.
  FrameBuilder level1 = CompactHeader(false, true, false);
  // At detail level 1 a satellite is just 16 bits. With no parts set, a signal is its type, a
  // 7-bit lock time and a 5-bit strength, so 3 gives 6.
  BlockHeader(level1, 1, 1, 0, 1, false, false, false).U(6, 5).U(10, 1).U(2, 0).U(7, 10).U(5, 3);
  const Decoded l1 = Decode(level1.Pad());
  ASSERT_NE(l1.bytes, 0u) << static_cast<int>(l1.result);
  EXPECT_EQ(l1.body().compact.blocks[0].satellites[0].Az, 0);
  EXPECT_EQ(l1.body().compact.blocks[0].satellites[0].signals[0].CTT, 10);
  EXPECT_EQ(l1.body().compact.blocks[0].satellites[0].signals[0].strength, 6);
}

}  // namespace
