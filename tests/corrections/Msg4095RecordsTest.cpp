// Message 4095 sub-type 13: the fixed records, their lists and texts.
#include <gtest/gtest.h>

#include <string>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

TEST(Msg4095Records, IdentifierListReadsItsThreeRuns) {
  FrameBuilder b = Header(13, 1, 2);
  // mode1 is 1, then a 2-bit zero and the 7-bit indicator 127, which comes back as CMC 968, the
  // same value the RTCM 3 lock time test gives for 127.
  b.U(2, 1).U(2, 0).U(7, 127);
  // Seconds 10, hour 2, day 3: (10 + 74 x 3600) x 1000 = 266410000 ms.
  FullTime(b, 10, 2, 3);
  // The last 6-bit field is the entry count, 2, which sets how many identifiers, intervals and
  // ages follow.
  b.U(1, 0).U(5, 21).U(4, 1).U(6, 2);
  b.U(12, 1004).U(12, 1012);            // identifiers
  // Each interval and age is a 1-bit unit flag and a 10-bit value. Flag 1 counts seconds, so 5
  // becomes 5000 ms and the age 1023 becomes 1023000; flag 0 keeps the value as it stands.
  b.U(1, 1).U(10, 5).U(1, 0).U(10, 200);  // intervals: 5 s, 200 ms
  b.U(1, 0).U(10, 1023).U(1, 1).U(10, 1023);  // ages
  // value7 and value8 come back as ten times their raw 3 and 2047.
  b.U(40, 0).U(8, 250).U(7, 1).U(7, 2).U(7, 127).U(14, 16383).U(14, 1).U(14, 3).U(15, 0).U(11, 2047);
  // On refusal the message shows the decoder's result code.
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095Record13Kind2& r = d.body().r13k2;
  EXPECT_EQ(r.mode1, 1);
  EXPECT_EQ(r.CMC, 968);
  EXPECT_EQ(r.Time, (10 + (2 + 24 * 3) * 3600) * 1000u);
  EXPECT_EQ(r.code5, 21);
  EXPECT_EQ(r.code4, 1);
  ASSERT_EQ(r.entryCount, 2);
  EXPECT_EQ(r.entries[0].entryId, 1004);
  EXPECT_EQ(r.entries[1].entryId, 1012);
  EXPECT_EQ(r.entries[0].Interval, 5000u);
  EXPECT_EQ(r.entries[1].Interval, 200u);
  EXPECT_EQ(r.entries[0].Age, 1023u);
  EXPECT_EQ(r.entries[1].Age, 1023000u);
  EXPECT_EQ(r.value1, 250);
  EXPECT_EQ(r.value4, 127);
  EXPECT_EQ(r.value5, 16383);
  EXPECT_FLOAT_EQ(r.value7, 30.0f);
  EXPECT_FLOAT_EQ(r.value8, 20470.0f);
}

// Lists read exactly as many entries as their counts say.
TEST(Msg4095Records, ListLengthsFollowTheirCounts) {
  struct Case {
    const char* legend;
    FrameBuilder frame;
    uint32_t bytes;  // 0: refused
  };
  FrameBuilder kind8Empty = Header(13, 1, 8);
  // 51 bits with an all-zero pair mask, padded to 7 bytes of body, so 12 bytes in all.
  kind8Empty.U(4, 1).U(4, 2).U(8, 0).U(3, 3).U(1, 1).U(1, 0).U(30, 12345).Pad();
  FrameBuilder kind8Two = Header(13, 1, 8);
  kind8Two.U(4, 1).U(4, 2);
  // The mask is written bit 0 first, and 0b10000001 has two bits set, so two pairs follow.
  Reversed(kind8Two, 8, 0b10000001).U(3, 3).U(1, 1).U(1, 0).U(30, 12345);
  // Each pair is 96 bits (3+30+30+22+11), and the signed -1000 and 2000 come back in thousandths
  // as -1.0 and 2.0.
  for (int i = 0; i < 2; ++i) kind8Two.U(3, 5).U(30, 7).S(30, -1000).S(22, 2000).U(11, 0);
  kind8Two.Pad();
  FrameBuilder kind7Empty = Header(13, 1, 7);
  // A zero 5-bit count and an 11-bit field make 2 bytes of body.
  kind7Empty.U(5, 0).U(11, 0);
  FrameBuilder kind7Short = Header(13, 1, 7);
  // Announces 3 entries but holds a single byte of them.
  kind7Short.U(5, 3).U(11, 0).U(8, 1).Pad(8);
  FrameBuilder kind2Short = Header(13, 1, 2);
  kind2Short.U(2, 0).U(2, 0).U(7, 0);
  // The 6-bit count is at its maximum, 63, but only padding follows it.
  FullTime(kind2Short, 0, 0, 0).U(1, 0).U(5, 0).U(4, 0).U(6, 63).Pad(20);
  const Case cases[] = {
      {"kind 8 without pairs ends after value30", kind8Empty, 12},
      {"kind 8 with two pairs", kind8Two, 5 + (51 + 2 * 96 + 7) / 8},
      {"kind 7 without entries is 16 bits of body", kind7Empty, 7},
      {"kind 7 with entries beyond the payload", kind7Short, 0},
      {"kind 2 with 63 entries beyond the payload", kind2Short, 0},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.frame);
    EXPECT_EQ(d.bytes, c.bytes) << c.legend;
  }
  const Decoded two = Decode(kind8Two);
  const CGNSSMsg4095Record13Kind8& r = two.body().r13k8;
  EXPECT_EQ(r.pairMask, 0b10000001);
  ASSERT_EQ(r.pairCount, 2);
  EXPECT_EQ(r.entries[1].entryCode, 5);
  EXPECT_DOUBLE_EQ(r.entries[1].first, -1.0);
  EXPECT_DOUBLE_EQ(r.entries[1].second, 2.0);
}

TEST(Msg4095Records, TextsKeepEveryLength) {
  const std::string longText(255, 'x');
  // mode1, code4, the 12-bit station number and the 20-bit value are all at their largest, and
  // three texts follow, each with an 8-bit length.
  FrameBuilder b = Header(13, 1, 4);
  b.U(2, 3).U(2, 0).U(4, 9).U(12, 4095).U(32, 0).U(20, 0xFFFFF);
  // The lengths 3, 0 and 255 cover a short text, an empty one and the longest an 8-bit length
  // allows.
  b.Text(8, "ANT").Text(8, "").Text(8, longText);
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u);
  const CGNSSMsg4095Record13Kind4& r = d.body().r13k4;
  EXPECT_EQ(r.mode1, 3);
  EXPECT_EQ(r.code4, 9);
  EXPECT_EQ(r.stationNumber, 4095);
  EXPECT_EQ(r.value20, 0xFFFFFu);
  EXPECT_STREQ(r.Antenna, "ANT");
  EXPECT_EQ(r.receiverLength, 0);
  EXPECT_STREQ(r.Receiver, "");
  EXPECT_EQ(r.userStringLength, 255);
  // Reading UserString as a C string shows that a terminator follows all 255 characters.
  EXPECT_EQ(std::string(r.UserString), longText);
}

TEST(Msg4095Records, ScaledFieldsOfTheTimedRecord) {
  FrameBuilder b = Header(13, 1, 1);
  // mode1 is 2, then a 2-bit 1 and the 7-bit indicator 24, which maps to 24 just as in the lock
  // time table.
  b.U(2, 2).U(2, 1).U(7, 24);
  // Flag 1 selects the fraction form, where 100 steps of 5 ms give the half second.
  b.U(12, 59).U(1, 1).U(8, 100);  // 59.5 s into the hour
  // Scaled fields: 255 at 0.1 gives 25.5, 100 at 0.01 gives 1.0, 31 at 10 gives 310 and 2047 at
  // 0.1 gives 204.7.
  b.U(4, 15).U(7, 100).U(4, 7).U(8, 200).U(8, 255).U(7, 100).U(7, 1).U(7, 0).U(5, 31).U(8, 8).U(11, 2047).U(8, 9);
  // With the 116 bits before it the body is 200 bits, 25 bytes, and 30 bytes with the header; 255
  // at 10 gives value9 = 2550.
  b.U(4, 1).U(4, 2).U(4, 3).U(4, 4).U(4, 5).U(20, 0).U(16, 65535).U(2, 3).U(12, 4095).U(8, 255).U(6, 0);
  const Decoded d = Decode(b);
  ASSERT_EQ(d.bytes, 30u);
  const CGNSSMsg4095Record13Kind1& r = d.body().r13k1;
  EXPECT_EQ(r.CEC, 24);
  EXPECT_EQ(r.Time, 59500u);
  EXPECT_EQ(r.count3, 7);
  EXPECT_EQ(r.value1, 200);
  EXPECT_FLOAT_EQ(r.value2, 25.5f);
  EXPECT_FLOAT_EQ(r.fraction1, 1.0f);
  EXPECT_FLOAT_EQ(r.value3, 310.0f);
  EXPECT_FLOAT_EQ(r.value5, 204.7f);
  EXPECT_EQ(r.nibble5, 5);
  EXPECT_EQ(r.value7, 65535);
  EXPECT_EQ(r.value8, 4095);
  EXPECT_FLOAT_EQ(r.value9, 2550.0f);
}

}  // namespace
