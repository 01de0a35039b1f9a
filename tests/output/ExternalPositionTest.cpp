// The external position sentence: a table of lines, each refused line
// leaving the reference position that an earlier line set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "output/ExternalPosition.h"
#include "tests/output/AngleTestSupport.h"

namespace {

using outputtest::kDegree;

// "$" + body + "*hh\r\n" with the XOR of the body.
std::string Line(const std::string& body, int checksumDelta = 0) {
  // The checksum is the XOR of every body byte, the "$" left out; checksumDelta is added modulo
  // 256, so a delta of 1 gives a checksum off by one.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", (sum + static_cast<unsigned>(checksumDelta)) & 0xFFu);
  return "$" + body + tail;
}

// Returns 0 for an accepted line and kExternalPositionRefused for a refused one, as the table
// expects.
uint32_t Parse(CExternalPosition& record, const std::string& text) {
  return ParseExternalPositionSentence(record, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Latitude 4807.038 S, longitude 01131.000 W, height 545.4, then 1.5, 0.2, 0.05, an azimuth of
// 4530.0 in degrees and minutes, 2.5 and the extra field 1F.
constexpr const char* kGood = "GPEXT,REFPOS,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F";

TEST(ExternalPosition, LinesAndWhatTheyLeave) {
  struct Case {
    const char* legend;
    std::string text;
    bool accepted;
    double latDeg, lonDeg;  // when accepted
  };
  // Lines of 128 and 129 characters without CR LF: the height padded with zeros.
  const auto padded = [](size_t length) {
    // "$" and "*hh" add 4 characters, so the zeros fill what head and tail leave: head 36 and tail
    // 32 give 56 zeros for 128, placed before 545.4 so the height still reads 545.4; 129 adds one
    // zero and is refused.
    const std::string head = "GPEXT,REFPOS,4807.038,N,01131.000,E,", tail = "545.4,1.5,0.2,0.05,4530.0,2.5,1F";
    return Line(head + std::string(length - 4 - head.size() - tail.size(), '0') + tail);
  };
  const Case cases[] = {
      {"good, S and W", Line(kGood), true, -(48.0 + 7.038 / 60.0), -(11.0 + 31.0 / 60.0)},
      {"N and E", Line("GPEXT,REFPOS,4807.038,N,01131.000,E,545.4,1.5,0.2,0.05,4530.0,2.5,00"), true,
       48.0 + 7.038 / 60.0, 11.0 + 31.0 / 60.0},
      {"bad checksum", Line(kGood, 1), false, 0, 0},
      {"header of 7 characters", Line("GPEXTXX,REFPOS,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F"),
       false, 0, 0},
      {"keyword of 9 characters", Line("GPEXT,REFPOSITN,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F"),
       false, 0, 0},
      {"no extra field", Line("GPEXT,REFPOS,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5"), false, 0, 0},
      {"no checksum", "$GPEXT,REFPOS,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F\r\n", false, 0, 0},
      {"empty height", Line("GPEXT,REFPOS,4807.038,S,01131.000,W,,1.5,0.2,0.05,4530.0,2.5,1F"), false, 0, 0},
      {"60 minutes of latitude", Line("GPEXT,REFPOS,4860.000,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F"), false,
       0, 0},
      {"line of 128 characters", padded(128), true, 48.0 + 7.038 / 60.0, 11.0 + 31.0 / 60.0},
      {"line of 129 characters", padded(129), false, 0, 0},
      {"no CR LF", Line(kGood).substr(0, Line(kGood).size() - 2), false, 0, 0},
      {"CR LF beyond 256 bytes", std::string(300, ' ') + Line(kGood), false, 0, 0},
      {"a NUL inside the line", std::string("$GPEXT\0", 7) + Line(kGood).substr(6), false, 0, 0},
  };
  // A position set before every case: a refused line keeps it.
  CExternalPosition record;
  // A known point, 1 degree N and 2 degrees E at 10 m, parsed before each case so a refused line
  // can be seen to leave its X exactly as it was.
  const std::string before = Line("GPEXT,REFPOS,0100.000,N,00200.000,E,10.0,0,0,0,0,0,00");
  for (const Case& c : cases) {
    ASSERT_EQ(Parse(record, before), 0u);
    const double keptX = record.position.Wgs84().position.X();
    EXPECT_EQ(Parse(record, c.text), c.accepted ? 0u : kExternalPositionRefused) << c.legend;
    const CGNSSPosition& p = record.position.Wgs84().position;
    EXPECT_TRUE(p.Valid()) << c.legend;
    if (!c.accepted) {
      EXPECT_EQ(p.X(), keptX) << c.legend;
      continue;
    }
    EXPECT_NEAR(record.latitude, c.latDeg * kDegree, 1e-12) << c.legend;
    EXPECT_NEAR(record.longitude, c.lonDeg * kDegree, 1e-12) << c.legend;
    EXPECT_EQ(std::string(record.headerText), "$GPEXT") << c.legend;
    EXPECT_EQ(std::string(record.keywordText), "REFPOS") << c.legend;
    EXPECT_EQ(record.height, 545.4) << c.legend;
    // The point stored is the parsed one: its latitude sign and longitude.
    const double lon = std::atan2(p.Y(), p.X());
    EXPECT_NEAR(lon, c.lonDeg * kDegree, 1e-9) << c.legend;
    // On the ellipsoid Z takes the sign of the latitude, so comparing signs checks that the N or S
    // letter reached the stored point.
    EXPECT_EQ(p.Z() < 0.0, c.latDeg < 0.0) << c.legend;
  }
  // The extra field 1F is read as hexadecimal, 0x1F.
  ASSERT_EQ(Parse(record, Line(kGood)), 0u);
  EXPECT_EQ(record.extra, 0x1F);
  EXPECT_EQ(record.type, '8');
}

// The azimuth field is packed degrees and minutes, returned in radians: 4530.0 is 45 degrees 30
// minutes, 45.5 degrees; 36000.0 is 360 and 1.0 is one minute, 1/60 degree. The other four fields
// pass through unchanged.
TEST(ExternalPosition, AzimuthInDegreesAndMinutes) {
  struct Case {
    double field, degrees;
  };
  const Case cases[] = {{4530.0, 45.5}, {36000.0, 360.0}, {25600.0, 256.0}, {0.0, 0.0}, {1.0, 1.0 / 60.0}};
  for (const Case& c : cases) {
    CExternalPosition record;
    record.azimuth = c.field;
    record.value1 = 1.5, record.value2 = 0.2, record.value3 = 0.05, record.distance = 2.5;
    double v1 = 0, v2 = 0, v3 = 0, azimuth = 0, distance = 0;
    GetExternalPositionFields(record, v1, v2, v3, azimuth, distance);
    EXPECT_NEAR(azimuth, c.degrees * kDegree, 1e-12) << c.field;
    EXPECT_EQ(v1, 1.5);
    EXPECT_EQ(v2, 0.2);
    EXPECT_EQ(v3, 0.05);
    EXPECT_EQ(distance, 2.5);
  }
}

}  // namespace
