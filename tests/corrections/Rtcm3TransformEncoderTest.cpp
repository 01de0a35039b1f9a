// The transformation messages 1021, 1022 and 1023 as the base builds them,
// read back field by field by the RTCM 3 decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "corrections/Rtcm3Codec.h"
#include "corrections/Rtcm3TransformEncoder.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using rtcm3test::Decode;

// The values sit at field limits after scaling: dz 4194.303 is the largest 23-bit count of 0.001,
// yp is 17179869183 steps of 0.001 (2^34 - 1), bt 33554.431 fills the 25-bit offset, and rx is
// -2147483647 steps of 0.00002. Origins and extensions are given in degrees and read back in
// arcseconds.
Rtcm3HelmertParams SampleHelmert() {
  Rtcm3HelmertParams p;
  p.sourceName = "ITRF2014";
  p.targetName = "JGD2011";
  p.systemId = 1;
  p.transformation = 513;
  p.plateNumber = 16;
  p.computation = 3;
  p.heightIndicator = 2;
  p.latitudeOrigin = 35.0;
  p.longitudeOrigin = -138.0;
  p.nsExtension = 5.0;
  p.ewExtension = 9.0;
  p.dx = 0.5;
  p.dy = -0.3;
  p.dz = 4194.303;
  p.rx = -42949.67294;
  p.ry = 0.00002;
  p.rz = 1.5;
  p.scale = 0.1;
  p.xp = -3869297.514;
  p.yp = 17179869.183;
  p.zp = 0.001;
  p.as = 8137.0;
  p.bs = 6752.314;
  p.at = 0.0;
  p.bt = 33554.431;
  p.horizontalQuality = 7;
  p.verticalQuality = 1;
  return p;
}

// Sizes the store for the message and then trims it to the returned length; a refused encode
// returns 0 and leaves an empty frame.
std::vector<uint8_t> Helmert(const Rtcm3HelmertParams& p, bool rotationPoint) {
  std::vector<uint8_t> frame(rotationPoint ? kRtcm1022Store : kRtcm1021Store);
  frame.resize(EncodeRtcm3Helmert(p, rotationPoint, frame.data(), frame.size()));
  return frame;
}

TEST(Rtcm3TransformEncoder, HelmertReadsBackFieldByField) {
  for (bool rotationPoint : {false, true}) {
    const Rtcm3HelmertParams p = SampleHelmert();
    // For 1021, 22 + 120 + 390 = 532 bits make 67 bytes, 73 with framing; 1022 adds 105 bits, for
    // 637 bits, 80 bytes and 86 in all. The 15 name bytes are 8 for the source and 7 for the
    // target.
    const std::vector<uint8_t> frame = Helmert(p, rotationPoint);
    ASSERT_FALSE(frame.empty());
    // 22 header bits, 15 name bytes and 390 (+105) field bits.
    EXPECT_EQ(frame.size(), 6u + (22 + 15 * 8 + 390 + (rotationPoint ? 105 : 0) + 7) / 8);
    Rtcm3Message record;
    ASSERT_NE(Decode(frame, record).bytes, 0u) << rotationPoint;
    const Rtcm3Helmert& h = record.helmert;
    // The rotationPoint flag alone chooses 1022 over 1021.
    EXPECT_EQ(h.messageNumber, rotationPoint ? 1022 : 1021);
    EXPECT_STREQ(h.sourceName, "ITRF2014");
    EXPECT_STREQ(h.targetName, "JGD2011");
    EXPECT_EQ(h.systemId, 1);
    EXPECT_EQ(h.utilisedTransformation, 513);
    EXPECT_EQ(h.plateNumber, 16);
    EXPECT_EQ(h.computationIndicator, 3);
    EXPECT_EQ(h.heightIndicator, 2);
    // Degrees come back as arcseconds: 35 × 3600 = 126000 and 5 × 3600 = 18000.
    EXPECT_EQ(h.latitudeOrigin, 126000);    // arcsec
    EXPECT_EQ(h.longitudeOrigin, -496800);
    EXPECT_EQ(h.nsExtension, 18000u);
    EXPECT_EQ(h.ewExtension, 32400u);
    EXPECT_NEAR(h.dx, 0.5, 1e-9);
    EXPECT_NEAR(h.dy, -0.3, 1e-9);
    EXPECT_NEAR(h.dz, 4194.303, 1e-9);
    EXPECT_NEAR(h.r1, -42949.67294, 1e-9);
    EXPECT_NEAR(h.r2, 0.00002, 1e-12);
    EXPECT_NEAR(h.r3, 1.5, 1e-9);
    EXPECT_NEAR(h.scale, 0.1, 1e-9);
    if (rotationPoint) {
      EXPECT_NEAR(h.xp, -3869297.514, 1e-6);
      EXPECT_NEAR(h.yp, 17179869.183, 1e-6);
      EXPECT_NEAR(h.zp, 0.001, 1e-9);
    }
    // Semi-axes travel as offsets from 6370000 and 6350000, so 6370000 + 8137 = 6378137.
    EXPECT_NEAR(h.sourceSemiMajor, 6378137.0, 1e-6);
    EXPECT_NEAR(h.sourceSemiMinor, 6356752.314, 1e-6);
    // An offset of 0 reads as 0 rather than as the base value.
    EXPECT_EQ(h.targetSemiMajor, 0.0);
    EXPECT_NEAR(h.targetSemiMinor, 6383554.431, 1e-6);
    EXPECT_EQ(h.horizontalQuality, 7);
    EXPECT_EQ(h.verticalQuality, 1);
  }
}

TEST(Rtcm3TransformEncoder, WhatCannotBeCodedIsNotBuilt) {
  const std::string name31(31, 'N');
  const std::string name32(32, 'N');
  struct Case {
    const char* legend;
    void (*change)(Rtcm3HelmertParams&, const std::string&, const std::string&);
    bool built;
  } cases[] = {
      {"31-character names fit both stores", [](auto& p, auto& a, auto&) { p.sourceName = p.targetName = a.c_str(); }, true},
      {"a 32-character name", [](auto& p, auto&, auto& b) { p.sourceName = b.c_str(); }, false},
      {"dX one step beyond", [](auto& p, auto&, auto&) { p.dx = 4194.304; }, false},
      {"plate number beyond 5 bits", [](auto& p, auto&, auto&) { p.plateNumber = 32; }, false},
      {"negative extension", [](auto& p, auto&, auto&) { p.nsExtension = -1.0; }, false},
      {"not a number", [](auto& p, auto&, auto&) { p.scale = std::nan(""); }, false},
  };
  for (const Case& c : cases) {
    for (bool rotationPoint : {false, true}) {
      Rtcm3HelmertParams p = SampleHelmert();
      // Each change pushes one field past its bits. 32 characters exceed the 5-bit name count,
      // whose maximum of 31 still builds. 4194.304 is 4194304 steps of 0.001, one past the 23-bit
      // signed maximum. Plate 32 needs 6 bits, and NaN has no integer step.
      c.change(p, name31, name32);
      const std::vector<uint8_t> frame = Helmert(p, rotationPoint);
      EXPECT_EQ(!frame.empty(), c.built) << c.legend << " " << rotationPoint;
      if (c.built) {
        // Even the longest names leave the frame shorter than its store.
        EXPECT_LT(frame.size(), rotationPoint ? kRtcm1022Store : kRtcm1021Store);
      }
    }
  }
  // A store one byte too small for the frame.
  uint8_t out[kRtcm1021Store];
  // The first encode, into the full store, yields the exact frame length.
  const size_t length = EncodeRtcm3Helmert(SampleHelmert(), false, out, sizeof out);
  ASSERT_NE(length, 0u);
  EXPECT_EQ(EncodeRtcm3Helmert(SampleHelmert(), false, out, length), 0u);
}

TEST(Rtcm3TransformEncoder, GridResidualsReadBack) {
  Rtcm3GridParams p;
  p.systemId = 200;
  p.horizontalShift = 1;
  p.verticalShift = 0;
  p.latitudeOrigin = -35.5;
  p.longitudeOrigin = 139.25;
  // 2047.5 is 4095 steps of 0.5, the largest 12-bit value.
  p.nsGrid = 2047.5;
  p.ewGrid = 0.5;
  // -0.127 is -127 steps of 0.001 inside an 8-bit signed field.
  p.meanLatitude = -0.127;
  p.meanLongitude = 0.05;
  // 163.83 is 16383 steps of 0.01, the largest 15-bit signed value; 163.84 is refused below.
  p.meanHeight = 163.83;
  for (int n = 0; n < kRtcm1023Points; ++n) {
    p.residuals[n].latitude = (n - 8) * 0.00003;
    // ±0.00765 is ±255 steps of 0.00003, the edge of the 9-bit signed range.
    p.residuals[n].longitude = n == 0 ? 0.00765 : -0.00765;
    // Heights climb by 0.001 per point, up to 0.015.
    p.residuals[n].height = n * 0.001;
  }
  p.horizontalInterpolation = 2;
  p.verticalInterpolation = 1;
  p.horizontalQuality = 5;
  p.verticalQuality = 6;
  // 2009-11-27 (GPS week 1559, Friday) is Modified Julian Day 55162.
  p.modifiedJulianDay = GpsModifiedJulianDay(1559, 5 * 86400.0 + 83220.0);
  EXPECT_EQ(p.modifiedJulianDay, 55162u);
  // Week 0, second 0 is the GPS epoch, day 44244; for the date above, 44244 + 1559 × 7 + 5 =
  // 55162.
  EXPECT_EQ(GpsModifiedJulianDay(0, 0.0), 44244u);
  // 86399.9 s is still inside the first day of week 1560, so 44244 + 10920 = 55164; the fraction
  // must not round up to the next day.
  EXPECT_EQ(GpsModifiedJulianDay(1560, 86399.9), 55164u);

  std::vector<uint8_t> frame(kRtcm1023Store);
  frame.resize(EncodeRtcm3Grid1023(p, frame.data(), frame.size()));
  // 120 header bits, 16 × 27 residual bits and 26 closing bits make 578, rounded up to 73 bytes,
  // plus 6 framing bytes.
  ASSERT_EQ(frame.size(), 79u);  // 73 bytes of payload
  // The 10-bit length is split between the low 2 bits of byte 1 and all of byte 2.
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(frame[2], 73);
  Rtcm3Message record;
  ASSERT_NE(Decode(frame, record).bytes, 0u);
  const Rtcm3EllipsoidalResiduals& r = record.ellipsoidalResiduals;
  EXPECT_EQ(r.messageNumber, 1023);
  EXPECT_EQ(r.systemId, 200);
  EXPECT_EQ(r.horizontalShift, 1);
  EXPECT_EQ(r.verticalShift, 0);
  // The origin is read in arcseconds: -35.5 × 3600 = -127800.
  EXPECT_FLOAT_EQ(r.latitudeOrigin, -35.5f * 3600);
  EXPECT_FLOAT_EQ(r.longitudeOrigin, 139.25f * 3600);
  EXPECT_FLOAT_EQ(r.nsExtension, 2047.5f);
  EXPECT_FLOAT_EQ(r.ewExtension, 0.5f);
  EXPECT_NEAR(r.meanLatitudeOffset, -0.127, 1e-6);
  EXPECT_NEAR(r.meanLongitudeOffset, 0.05, 1e-6);
  EXPECT_NEAR(r.meanHeightOffset, 163.83, 1e-4);
  for (int n = 0; n < kRtcm1023Points; ++n) {
    EXPECT_NEAR(r.residuals[n].first, (n - 8) * 0.00003, 1e-8) << n;
    EXPECT_NEAR(r.residuals[n].second, n == 0 ? 0.00765 : -0.00765, 1e-8) << n;
    EXPECT_NEAR(r.residuals[n].height, n * 0.001, 1e-7) << n;
  }
  EXPECT_EQ(r.closing.horizontalInterpolation, 2);
  EXPECT_EQ(r.closing.verticalInterpolation, 1);
  EXPECT_EQ(r.closing.horizontalGridQuality, 5);
  EXPECT_EQ(r.closing.verticalGridQuality, 6);
  EXPECT_EQ(r.closing.modifiedJulianDay, 55162);
  // A residual beyond 9 bits, or a mean height beyond 15: not built.
  p.residuals[3].height = 0.256;
  // 0.256 is 256 steps of 0.001, one past the 9-bit signed maximum.
  EXPECT_EQ(EncodeRtcm3Grid1023(p, frame.data(), kRtcm1023Store), 0u);
  p.residuals[3].height = 0.0;
  // With the residual restored, only the mean height, one step past 16383, is out of range.
  p.meanHeight = 163.84;
  EXPECT_EQ(EncodeRtcm3Grid1023(p, frame.data(), kRtcm1023Store), 0u);
}

}  // namespace
