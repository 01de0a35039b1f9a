// GPS, GLONASS and Galileo ephemerides.
#include <gtest/gtest.h>

#include "corrections/Rtcm3Codec.h"
#include "runtime/GnssTime.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// Builds a complete 1019 frame of 488 bits (61 bytes) in which only the 10-bit week varies.
// Several fields hold the extreme of their width, such as INT32_MIN for m0, 0xFFFFFFFF for e and
// the most negative 22-bit value for af0, so a wrong sign extension or scale shows up at once.
std::vector<uint8_t> GpsEphemerisFrame(uint32_t weekBits) {
  FrameBuilder b;
  b.U(12, 1019).U(6, 31).U(10, weekBits).U(4, 2).U(2, 1).S(14, -100).U(8, 77).U(16, 22500).S(8, -1).S(16, 300)
      .S(22, -2097152).U(10, 1021).S(16, -32768).S(16, 12345).S(32, INT32_MIN).S(16, 5).U(32, 0xFFFFFFFF).S(16, -5)
      .U(32, 2702051000u).U(16, 22500).S(16, 1).S(32, 0x7FFFFFFF).S(16, -1).S(32, 123456789).S(16, 3200)
      .S(32, -987654321).S(24, -8388608).S(8, -10).U(6, 63).U(1, 1).U(1, 0);
  return b.Frame();
}

// Expected scaling: toc and toe are 22500 × 16 = 360000 s, crs is −32768 × 2^-5 = −1024, and crc
// is 3200 × 2^-5 = 100. m0 is INT32_MIN × 2^-31 = −1.0 and af0 is −2^21 × 2^-31 = −2^-10. Week
// bits 686 plus one 1024-week cycle give 1710 at the MSM capture date.
TEST(Rtcm3Ephemeris, GpsFieldsAreScaled) {
  // Held for the scope of the test so the 10-bit week is resolved against this date.
  const ClockAt clock(kMsmCaptureDateMs);
  Rtcm3Message record;
  ASSERT_EQ(Decode(GpsEphemerisFrame(686), record).bytes, 61u);
  const Rtcm3GpsEphemeris& e = record.gpsEphemeris;
  EXPECT_EQ(e.satelliteId, 31);
  EXPECT_EQ(e.week, 1710);
  EXPECT_EQ(e.ura, 2);
  EXPECT_EQ(e.codeOnL2, 1);
  EXPECT_FLOAT_EQ(e.idot, static_cast<float>(-100 * 0x1p-43));
  EXPECT_EQ(e.iode, 77);
  EXPECT_EQ(e.toc, 360000u);
  EXPECT_FLOAT_EQ(e.af2, static_cast<float>(-0x1p-55));
  EXPECT_FLOAT_EQ(e.af1, static_cast<float>(300 * 0x1p-43));
  EXPECT_FLOAT_EQ(e.af0, -0x1p-10f);
  EXPECT_EQ(e.iodc, 1021);
  EXPECT_FLOAT_EQ(e.crs, -1024.0f);
  EXPECT_DOUBLE_EQ(e.m0, -1.0);
  EXPECT_DOUBLE_EQ(e.e, 0xFFFFFFFF * 0x1p-33);
  EXPECT_FLOAT_EQ(e.cus, static_cast<float>(-5 * 0x1p-29));
  EXPECT_DOUBLE_EQ(e.sqrtA, 2702051000.0 * 0x1p-19);
  EXPECT_EQ(e.toe, 360000u);
  EXPECT_DOUBLE_EQ(e.omega0, 0x7FFFFFFF * 0x1p-31);
  EXPECT_DOUBLE_EQ(e.i0, 123456789 * 0x1p-31);
  EXPECT_FLOAT_EQ(e.crc, 100.0f);
  EXPECT_DOUBLE_EQ(e.omega, -987654321 * 0x1p-31);
  EXPECT_DOUBLE_EQ(e.omegaDot, -8388608 * 0x1p-43);
  EXPECT_FLOAT_EQ(e.tgd, static_cast<float>(-10 * 0x1p-31));
  EXPECT_EQ(e.health, 63);
  EXPECT_EQ(e.l2PDataFlag, 1);
  EXPECT_EQ(e.fitInterval, 0);
}

// The 10-bit week resolves against the service clock's date, also after the
// 2019 roll-over.
TEST(Rtcm3Ephemeris, GpsWeekFollowsTheReceiversDate) {
  struct Case {
    int64_t dateMs;
    uint32_t weekBits, week;
  };
  // The expected weeks put each 10-bit value in the 1024-week cycle nearest the date. At
  // 2024-01-01, bits 1023 fall back to 2047 and bits 0 give 2048, which covers both sides of the
  // 2048 boundary, while 250 becomes 2298. At the legacy date, bits 1023 give 2047 rather than
  // 1023.
  const Case cases[] = {
      {kLegacyCaptureDateMs, 535, 1559}, {kLegacyCaptureDateMs, 1023, 1023 + 1024},
      {kMsmCaptureDateMs, 686, 1710},    {1704067200000, 0, 2048},  // 2024-01-01
      {1704067200000, 1023, 2047},       {1704067200000, 250, 2298},
  };
  for (const Case& c : cases) {
    const ClockAt clock(c.dateMs);
    Rtcm3Message record;
    ASSERT_NE(Decode(GpsEphemerisFrame(c.weekBits), record).bytes, 0u);
    EXPECT_EQ(record.gpsEphemeris.week, c.week) << c.weekBits << " at " << c.dateMs;
  }
}

// Once the time reference is anchored (at start-up, then by every epoch) its
// GNSS time decides, whatever the service clock says.
TEST(Rtcm3Ephemeris, AnchoredTimeReferenceDecidesTheWeek) {
  const ClockAt clock(1704067200000);  // 2024-01-01: week bits 686 alone would give week 2734
  // The global reference is created only if none exists and destroyed only in that case, so an
  // existing reference is left in place.
  const bool created = gl_TimeReference == nullptr;
  CreateTimeReference();
  // The anchor is in week 1710, far from the 2024 clock date, so a decoded week of 1710 can only
  // come from the anchor.
  gl_TimeReference->SetAnchor(CGNSSTime(1710, 345600.0));
  Rtcm3Message record;
  ASSERT_NE(Decode(GpsEphemerisFrame(686), record).bytes, 0u);
  EXPECT_EQ(record.gpsEphemeris.week, 1710);
  if (created) DestroyTimeReference();
}

TEST(Rtcm3Ephemeris, GlonassFieldsAreSignMagnitude) {
  FrameBuilder b;
  // Frequency channel field 3 reads back as −4, the field minus 7. tk of 23 h 59 min plus the
  // 30-second flag gives 86370 s, and tb 95 in 15-minute steps gives 85500 s.
  b.U(12, 1020).U(6, 24).U(5, 3).U(1, 1).U(1, 1).U(2, 3).U(5, 23).U(6, 59).U(1, 1).U(1, 1).U(1, 0).U(7, 95);
  b.SM(24, -1048576).SM(27, 26214400).SM(5, -3);   // x: -1 km/s, 12800 km, -3 x 2^-30 km/s^2
  b.SM(24, 524288).SM(27, -2048).SM(5, 0);         // y
  b.SM(24, 0).SM(27, 1).SM(5, 15);                 // z
  // In sign-magnitude, −1023 in 11 bits and −2097151 in 22 bits are the largest magnitudes, so a
  // two's-complement read of these fields would give different values. The whole payload is 360
  // bits, exactly 45 bytes.
  b.U(1, 1).SM(11, -1023).U(2, 3).U(1, 1).SM(22, -2097151).SM(5, 15).U(5, 31).U(1, 1).U(4, 15).U(11, 1461).U(2, 1)
      .U(1, 1).U(11, 1461).SM(32, -5).U(5, 31).SM(22, 7).U(1, 1).U(7, 0);
  Rtcm3Message record;
  ASSERT_EQ(Decode(b.Frame(), record).bytes, 45u);
  const Rtcm3GlonassEphemeris& e = record.glonassEphemeris;
  EXPECT_EQ(e.satelliteId, 24);
  EXPECT_EQ(e.frequencyChannel, -4);
  EXPECT_EQ(e.p1, 3);
  EXPECT_EQ(e.tkHours, 23);
  EXPECT_EQ(e.tkMinutes, 59);
  EXPECT_EQ(e.tkThirtySeconds, 1);
  EXPECT_EQ(e.tkSecondsOfDay, 86370u);
  EXPECT_EQ(e.tb, 85500u);
  // Velocity is in units of 2^-20 km/s and position in 2^-11 km: −2^20 gives −1.0, 26214400 gives
  // 12800.0 and 524288 gives 0.5.
  EXPECT_DOUBLE_EQ(e.velocity[0], -1.0);
  EXPECT_DOUBLE_EQ(e.position[0], 12800.0);
  EXPECT_DOUBLE_EQ(e.acceleration[0], -3 * 0x1p-30);
  EXPECT_DOUBLE_EQ(e.velocity[1], 0.5);
  EXPECT_DOUBLE_EQ(e.position[1], -1.0);
  EXPECT_DOUBLE_EQ(e.position[2], 0x1p-11);
  EXPECT_DOUBLE_EQ(e.acceleration[2], 15 * 0x1p-30);
  EXPECT_EQ(e.p3, 1);
  EXPECT_DOUBLE_EQ(e.gammaN, -1023 * 0x1p-40);
  EXPECT_DOUBLE_EQ(e.tauN, -2097151 * 0x1p-30);
  EXPECT_DOUBLE_EQ(e.deltaTauN, 15 * 0x1p-30);
  EXPECT_EQ(e.en, 31);
  EXPECT_EQ(e.nt, 1461);
  EXPECT_EQ(e.na, 1461);
  EXPECT_DOUBLE_EQ(e.tauC, -5 * 0x1p-31);
  EXPECT_DOUBLE_EQ(e.tauGps, 7 * 0x1p-30);
  EXPECT_EQ(e.lnFifthString, 1);
}

// Message 1045 is 62 bytes with one group delay; a 64-byte payload carries
// both delays.
TEST(Rtcm3Ephemeris, GalileoLayouts) {
  struct Case {
    bool withE5b;
    size_t extraBytes;
    uint32_t bytes;
  };
  // The common fields take 486 bits, and the 10 status bits bring this to 496 bits = 62 bytes. The
  // second delay adds 10 bits, making 506, padded to 64 bytes. One trailing byte beyond either
  // layout must be refused with 0 bytes.
  for (const Case& c : {Case{false, 0, 62}, Case{true, 0, 64}, Case{false, 1, 0}, Case{true, 1, 0}}) {
    FrameBuilder b;
    b.U(12, 1045).U(6, 36).U(12, 1200).U(10, 1000).U(8, 107).S(14, 11).U(14, 10000).S(6, -1).S(21, -2).S(31, -1073741824)
        .S(16, 0).S(16, 0).S(32, 0).S(16, 0).U(32, 0).S(16, 0).U(32, 0).U(14, 10079).S(16, 0).S(32, 0).S(16, 0).S(32, 0)
        .S(16, 0).S(32, 0).S(24, 0).S(10, -512);
    if (c.withE5b) b.S(10, 511);
    b.U(2, 3).U(1, 1).U(7, 0).Pad(c.extraBytes);
    Rtcm3Message record;
    ASSERT_EQ(Decode(b.Frame(), record).bytes, c.bytes) << c.withE5b << " + " << c.extraBytes;
    if (c.bytes == 0) continue;
    const Rtcm3GalileoEphemeris& e = record.galileoEphemeris;
    EXPECT_EQ(e.satelliteId, 36);
    EXPECT_EQ(e.week, 1200);
    EXPECT_EQ(e.iodNav, 1000);
    EXPECT_EQ(e.sisa, 107);
    // toc is 10000 × 60 = 600000 s and toe is 10079 × 60 = 604740 s.
    EXPECT_EQ(e.toc, 600000u);
    // −2^30 is the most negative 31-bit value; times 2^-34 it gives −1/16, which only holds if bit
    // 30 is taken as the sign.
    EXPECT_DOUBLE_EQ(e.af0, -1073741824 * 0x1p-34) << "31 bits kept whole";
    EXPECT_EQ(e.toe, 604740u);
    EXPECT_FLOAT_EQ(e.bgdE5aE1, static_cast<float>(-512 * 0x1p-32));
    // Without the second delay, that field reads back as zero.
    EXPECT_FLOAT_EQ(e.bgdE5bE1, c.withE5b ? static_cast<float>(511 * 0x1p-32) : 0.0f);
    EXPECT_EQ(e.health, 3);
    EXPECT_EQ(e.dataValidity, 1);
  }
}

// The captures' ephemerides name weeks 1562 (legacy: its broadcast week field
// reads 538) and 1709-1710 (MSM): all resolve into the cycle of the capture's date.
TEST(Rtcm3Ephemeris, CaptureEphemeridesResolveIntoTheCapturesCycle) {
  struct Capture {
    std::string path;
    int64_t date;
    uint32_t first, last;
  };
  for (const Capture& c : {Capture{kLegacyCapture, kLegacyCaptureDateMs, 1562, 1562},
                           Capture{kMsmCapture, kMsmCaptureDateMs, 1709, 1710}}) {
    const ClockAt clock(c.date);
    // Only 1019 frames are checked. Each must decode to a week inside the capture's range, which
    // would fail if the cycle came from a date other than the capture's.
    for (const auto& frame : LoadFrames(c.path)) {
      if (MessageNumber(frame) != 1019) continue;
      Rtcm3Message record;
      ASSERT_NE(Decode(frame, record).bytes, 0u);
      EXPECT_GE(record.gpsEphemeris.week, c.first) << c.path;
      EXPECT_LE(record.gpsEphemeris.week, c.last) << c.path;
    }
  }
}

}  // namespace
