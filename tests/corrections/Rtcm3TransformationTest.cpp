// Transformation messages, the Unicode text and messages 1047 to 1056.
#include <gtest/gtest.h>

#include <cstring>

#include "corrections/Rtcm3Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// Builds 1021 or 1022 by hand with the fixed fields at their limits; only the four semi-axis
// offsets vary.
std::vector<uint8_t> HelmertFrame(uint32_t number, uint32_t sourceMajor, uint32_t sourceMinor, uint32_t targetMajor,
                                  uint32_t targetMinor) {
  FrameBuilder b;
  // Raw values and their expected reads: latitude -100 and longitude 100 in 2-arcsecond steps give
  // -200 and 200, extension 16383 gives 32766, dx -1000 gives -1.0, dz 4194303 gives 4194.303, r1
  // -50000 gives -1.0 and scale 100000 gives 1.0.
  b.U(12, number).Text(5, "ETRS89").Text(5, "").U(8, 3).U(10, 1023).U(5, 31).U(4, 1).U(2, 2).S(19, -100).S(20, 100)
      .U(14, 16383).U(14, 1).S(23, -1000).S(23, 1).S(23, 4194303).S(32, -50000).S(32, 0).S(32, 1).S(25, 100000);
  // The rotation point appears only in 1022: -1 reads as -0.001 and 2000 as 2.0.
  if (number == 1022) b.S(35, -1).S(35, 2000).S(35, 0);
  // The semi-axis offsets, then horizontal quality 5 and vertical quality 6.
  b.U(24, sourceMajor).U(25, sourceMinor).U(24, targetMajor).U(25, targetMinor).U(3, 5).U(3, 6);
  return b.Frame();
}

TEST(Rtcm3Transformation, HelmertParametersAndSemiAxes) {
  Rtcm3Message record;
  ASSERT_NE(Decode(HelmertFrame(1021, 0, 0, 0, 0), record).bytes, 0u);
  const Rtcm3Helmert& h = record.helmert;
  EXPECT_STREQ(h.sourceName, "ETRS89");
  // sourceNameCount keeps the count as read, 6 for the source name written above.
  EXPECT_EQ(h.sourceNameCount, 6);
  EXPECT_STREQ(h.targetName, "");
  EXPECT_EQ(h.systemId, 3);
  EXPECT_EQ(h.utilisedTransformation, 1023);
  EXPECT_EQ(h.plateNumber, 31);
  EXPECT_EQ(h.heightIndicator, 2);
  EXPECT_EQ(h.latitudeOrigin, -200);
  EXPECT_EQ(h.longitudeOrigin, 200);
  EXPECT_EQ(h.nsExtension, 32766u);
  EXPECT_EQ(h.ewExtension, 2u);
  EXPECT_DOUBLE_EQ(h.dx, -1.0);
  EXPECT_DOUBLE_EQ(h.dz, 4194.303);
  EXPECT_DOUBLE_EQ(h.r1, -1.0);
  EXPECT_DOUBLE_EQ(h.r3, 0.00002);
  EXPECT_DOUBLE_EQ(h.scale, 1.0);
  // A 1021 frame has no rotation point, so xp reads 0.
  EXPECT_DOUBLE_EQ(h.xp, 0.0);
  EXPECT_DOUBLE_EQ(h.sourceSemiMajor, 0.0) << "an axis that reads 0 stays 0";
  EXPECT_DOUBLE_EQ(h.targetSemiMinor, 0.0);
  EXPECT_EQ(h.horizontalQuality, 5);
  EXPECT_EQ(h.verticalQuality, 6);

  ASSERT_NE(Decode(HelmertFrame(1022, 1, 2, 3, 33554431), record).bytes, 0u);
  EXPECT_DOUBLE_EQ(record.helmert.xp, -0.001);
  EXPECT_DOUBLE_EQ(record.helmert.yp, 2.0);
  // An offset of 1 in steps of 0.001 lands on 6370000.001; 33554431, the 25-bit maximum, adds
  // 33554.431.
  EXPECT_DOUBLE_EQ(record.helmert.sourceSemiMajor, 6370000.001);
  EXPECT_DOUBLE_EQ(record.helmert.sourceSemiMinor, 6350000.002);
  EXPECT_DOUBLE_EQ(record.helmert.targetSemiMajor, 6370000.003);
  EXPECT_DOUBLE_EQ(record.helmert.targetSemiMinor, 6350000.0 + 33554.431);

  std::vector<uint8_t> asOther = HelmertFrame(1022, 1, 2, 3, 4);
  // 1022 and 1021 differ only in the low nibble of the number, which is the high nibble of frame
  // byte 4.
  asOther[4] = static_cast<uint8_t>((asOther[4] & 0x0F) | 0xD0);  // 1021 without the rotation point
  // Strips the 3 header bytes and 3 CRC bytes and rewraps, so the CRC matches the changed payload.
  asOther = FrameBuilder::Wrap(std::vector<uint8_t>(asOther.begin() + 3, asOther.end() - 3));
  // Read as 1021, the 105 rotation-point bits are left over and the decoder reports TooLong.
  EXPECT_EQ(Decode(asOther, record).result, Rtcm3Result::TooLong);
}

TEST(Rtcm3Transformation, ResidualGridsAndProjections) {
  Rtcm3Message record;
  FrameBuilder ellipsoidal;
  // Raw origin -2 reads as -1.0 arcsecond, grid 4095 as 2047.5, and the mean offsets -128 and -100
  // as -0.128 and -1.0.
  ellipsoidal.U(12, 1023).U(8, 1).U(1, 1).U(1, 0).S(21, -2).S(22, 4).U(12, 4095).U(12, 2).S(8, -128).S(8, 127).S(15, -100);
  // 255 and -256 are the two ends of the 9-bit signed range.
  for (int i = 0; i < 16; ++i) ellipsoidal.S(9, i - 8).S(9, 255).S(9, -256);
  ellipsoidal.U(2, 1).U(2, 2).U(3, 3).U(3, 4).U(16, 60000);
  // 120 + 432 + 26 = 578 bits, so Process reports 73 payload bytes.
  ASSERT_EQ(Decode(ellipsoidal.Frame(), record).bytes, 73u);
  const Rtcm3EllipsoidalResiduals& e = record.ellipsoidalResiduals;
  EXPECT_FLOAT_EQ(e.latitudeOrigin, -1.0f);
  EXPECT_FLOAT_EQ(e.nsExtension, 2047.5f);
  EXPECT_FLOAT_EQ(e.meanLatitudeOffset, -0.128f);
  EXPECT_FLOAT_EQ(e.meanHeightOffset, -1.0f);
  EXPECT_FLOAT_EQ(e.residuals[0].first, static_cast<float>(-8 * 0.00003));
  EXPECT_FLOAT_EQ(e.residuals[15].height, -0.256f);
  EXPECT_EQ(e.closing.verticalGridQuality, 4);
  EXPECT_EQ(e.closing.modifiedJulianDay, 60000);

  FrameBuilder plane;
  // The origins step by 10: -1 gives -10.0 and the 26-bit maximum 67108863 gives 671088630.0. Mean
  // height 5 reads as 0.05.
  plane.U(12, 1024).U(8, 2).U(1, 0).U(1, 1).S(25, -1).U(26, 67108863).U(12, 1).U(12, 2).S(10, -1).S(10, 1).S(9, 5);
  for (int i = 0; i < 16; ++i) plane.S(9, 1).S(9, 2).S(9, 3);
  plane.U(2, 0).U(2, 0).U(3, 0).U(3, 0).U(16, 1);
  // 126 + 432 + 26 = 584 bits, exactly 73 bytes.
  ASSERT_EQ(Decode(plane.Frame(), record).bytes, 73u);
  EXPECT_DOUBLE_EQ(record.planeResiduals.northingOrigin, -10.0);
  EXPECT_DOUBLE_EQ(record.planeResiduals.eastingOrigin, 671088630.0);
  EXPECT_FLOAT_EQ(record.planeResiduals.meanHeightOffset, 0.05f);
  EXPECT_FLOAT_EQ(record.planeResiduals.residuals[3].second, 0.002f);

  // Wide unsigned fields keep their top bit.
  FrameBuilder lambert;
  // 234 bits round up to 30 bytes; angles step by 0.000000011, and easting and northing by 0.001.
  lambert.U(12, 1026).U(8, 9).U(6, 2).S(34, -1).S(35, 1).S(34, 2).S(34, 3).U(36, 0xFFFFFFFFFull).S(35, -1000);
  ASSERT_EQ(Decode(lambert.Frame(), record).bytes, 30u);
  EXPECT_DOUBLE_EQ(record.projection.latitudeOrigin, -0.000000011);
  EXPECT_DOUBLE_EQ(record.projection.latitudeParallel2, 3 * 0.000000011);
  EXPECT_DOUBLE_EQ(record.projection.easting, 0xFFFFFFFFFull * 0.001);
  EXPECT_DOUBLE_EQ(record.projection.northing, -1.0);

  FrameBuilder oblique;
  // 258 bits make 33 bytes. The azimuth sets only the top bit of its 35-bit unsigned field, which
  // must read as positive.
  oblique.U(12, 1027).U(8, 9).U(6, 3).U(1, 1).S(34, 0).S(35, 0).U(35, 0x400000000ull).S(26, -1).U(30, 100000)
      .U(36, 1).S(35, 1);
  ASSERT_EQ(Decode(oblique.Frame(), record).bytes, 33u);
  EXPECT_EQ(record.projection.rectificationFlag, 1);
  EXPECT_DOUBLE_EQ(record.projection.azimuthInitialLine, 0x400000000ull * 0.000000011);
  EXPECT_DOUBLE_EQ(record.projection.scaleFactor, 1.0);

  FrameBuilder mercator;
  // 196 bits make 25 bytes, and scale 200000 in steps of 0.00001 reads as 2.0.
  mercator.U(12, 1025).U(8, 1).U(6, 1).S(34, 1).S(35, -1).U(30, 200000).U(36, 500000000).S(35, 0);
  ASSERT_EQ(Decode(mercator.Frame(), record).bytes, 25u);
  EXPECT_DOUBLE_EQ(record.projection.scaleFactor, 2.0);
  EXPECT_DOUBLE_EQ(record.projection.easting, 500000.0);
}

TEST(Rtcm3Text, Utf8TextWithItsCounts) {
  const std::string text = "Z\xC3\xBCrich 12\xE2\x80\xAF\x43";
  FrameBuilder b;
  // The 7-bit character count, 10, is written on its own, while Text writes an 8-bit byte count,
  // so the two are checked separately.
  b.U(12, 1029).U(12, 7).U(16, 56000).U(17, 3600).U(7, 10).Text(8, text);
  Rtcm3Message record;
  ASSERT_NE(Decode(b.Frame(), record).bytes, 0u);
  EXPECT_EQ(record.text.characterCount, 10);
  // The byte count matches the string's size in bytes, independent of the character count.
  EXPECT_EQ(record.text.byteCount, text.size());
  EXPECT_EQ(std::string(record.text.text), text);
}

// Messages 1047 to 1056 keep their fields as read; the remainder blocks run
// to the end of the payload and a payload too short for the fields before
// them is refused.
TEST(Rtcm3Generic, RemainderBlocks) {
  struct Case {
    const char* legend;
    FrameBuilder frame;
    uint32_t bytes;
    uint16_t restLength;
  };
  std::vector<Case> cases;
  // 104 bits fill exactly 13 bytes, leaving no rest; Pad(7) in the next case adds 7 trailing bytes
  // that become the rest.
  cases.push_back({"1053, 13 bytes: empty rest", FrameBuilder().U(12, 1053).U(12, 1).U(16, 2).U(64, 3), 13, 0});
  cases.push_back({"1053, 20 bytes", FrameBuilder().U(12, 1053).U(12, 1).U(16, 2).U(64, 3).Pad(7), 20, 7});
  // 96 bits are too short for the full 64-bit field, so the frame is refused.
  cases.push_back({"1053, 12 bytes", FrameBuilder().U(12, 1053).U(12, 1).U(16, 2).U(56, 3), 0, 0});
  cases.push_back({"1054, 14 bytes", FrameBuilder().U(12, 1054).U(12, 1).U(16, 2).U(8, 9).U(64, 3), 14, 0});
  // 1047 needs 52 bits after the number, 8 bytes in all; 44 bits fall short.
  cases.push_back({"1047, 8 bytes", FrameBuilder().U(12, 1047).U(52, 0), 8, 0});
  cases.push_back({"1047, 7 bytes", FrameBuilder().U(12, 1047).U(44, 0), 0, 0});
  // 136 bits make 17 bytes, and the 2 padded bytes are the rest.
  cases.push_back({"1051, text and rest", FrameBuilder().U(12, 1051).U(12, 1).U(16, 2).Text(8, "abc").U(64, 1).Pad(2), 19, 2});
  // The count announces 200 text bytes, but only 20 follow.
  cases.push_back({"1051, text past the end", FrameBuilder().U(12, 1051).U(12, 1).U(16, 2).U(8, 200).Pad(20), 0, 0});
  // 12 + 12 + 24 + 16 + 64 = 128 bits, exactly 16 bytes, with no rest.
  cases.push_back({"1052, two blocks", FrameBuilder().U(12, 1052).U(12, 1).Text(8, "ab").Text(8, "c").U(64, 0), 16, 0});
  // The second block's count, 250, runs past the 10 padded bytes.
  cases.push_back({"1052, second count past the end", FrameBuilder().U(12, 1052).U(12, 1).Text(8, "ab").U(8, 250).Pad(10), 0, 0});
  for (const Case& c : cases) {
    Rtcm3Message record;
    const DecodeResult r = Decode(c.frame.Frame(), record);
    EXPECT_EQ(r.bytes, c.bytes) << c.legend;
    EXPECT_EQ(record.generic.restLength, c.restLength) << c.legend;
  }
}

TEST(Rtcm3Generic, ValuesAndTextsInWireOrder) {
  Rtcm3Message record;
  FrameBuilder m1050;
  // Text counts take 5, 5, 6, 8 and 8 bits in turn, then comes a 4-bit value; texts and values
  // land in separate arrays in wire order.
  m1050.U(12, 1050).Text(5, "a").Text(5, "bc").Text(6, "def").Text(8, "").Text(8, "ghij").U(4, 9);
  ASSERT_NE(Decode(m1050.Frame(), record).bytes, 0u);
  const Rtcm3GenericMessage& g = record.generic;
  ASSERT_EQ(g.textCount, 5);
  EXPECT_STREQ(g.texts[0], "a");
  EXPECT_STREQ(g.texts[2], "def");
  // An empty text reads as an empty string.
  EXPECT_STREQ(g.texts[3], "");
  EXPECT_STREQ(g.texts[4], "ghij");
  ASSERT_EQ(g.valueCount, 1);
  EXPECT_EQ(g.values[0], 9u);

  FrameBuilder m1055;
  // Values and texts interleave on the wire, but the values collect in order as 4095, 15, 65535,
  // 255, 63 while the texts go to their own array.
  m1055.U(12, 1055).U(12, 4095).U(4, 15).U(16, 65535).Text(6, "x").Text(8, "yz").U(8, 255).U(6, 63);
  ASSERT_NE(Decode(m1055.Frame(), record).bytes, 0u);
  const uint32_t values[] = {4095, 15, 65535, 255, 63};
  ASSERT_EQ(record.generic.valueCount, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(record.generic.values[i], values[i]) << i;
  EXPECT_STREQ(record.generic.texts[1], "yz");

  FrameBuilder m1048;
  // 1048 carries only values: 1, 2 and 3.
  m1048.U(12, 1048).U(12, 1).U(10, 2).U(14, 3);
  ASSERT_NE(Decode(m1048.Frame(), record).bytes, 0u);
  EXPECT_EQ(record.generic.values[2], 3u);
}

}  // namespace
