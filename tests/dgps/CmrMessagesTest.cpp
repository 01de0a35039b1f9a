// The CMR station decoders, from packets written byte by byte here.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "corrections/dgps/CmrMessages.h"

namespace {

// A coordinate group: 34-bit coordinate and 14-bit antenna value, both mm.
void PutGroup(std::vector<uint8_t>& p, int64_t coordinate, int32_t antenna) {
  // The coordinate is masked to its low 34 bits, so a negative value goes out in two's complement.
  // For example, -1 becomes 34 one-bits. The antenna value keeps 14 bits the same way, so -8192
  // becomes 0x2000.
  const uint64_t c = static_cast<uint64_t>(coordinate) & ((uint64_t{1} << 34) - 1);
  const uint32_t a = static_cast<uint32_t>(antenna) & 0x3FFFu;
  // The 48 bits go out most significant first: coordinate bits 33..2 fill four bytes, the fifth
  // byte holds coordinate bits 1..0 on top of antenna bits 13..8, and the sixth byte holds antenna
  // bits 7..0. With x = -1 and height = -8192 this gives FF FF FF FF E0 00.
  p.push_back(static_cast<uint8_t>(c >> 26));
  p.push_back(static_cast<uint8_t>(c >> 18));
  p.push_back(static_cast<uint8_t>(c >> 10));
  p.push_back(static_cast<uint8_t>(c >> 2));
  p.push_back(static_cast<uint8_t>((c & 3u) << 6 | a >> 8));
  p.push_back(static_cast<uint8_t>(a));
}

struct Station {
  // ECEF millimetres that the tests read back in metres, e.g. -3869297514 mm as -3869297.514 m.
  // The height of 1500 mm comes back as an antenna height of 1.5.
  int64_t x = -3869297514, y = 3436571335, z = 3717369376;  // mm
  int32_t height = 1500, east = 0, north = 0;                // mm
};

// Must run after every data byte is appended, because both fields it writes cover them. Byte 3
// gets the count of bytes after the 4-byte header. The checksum is the 8-bit wrapping sum from
// byte 1 through the last data byte, leaving out the leading 0x02, and ETX 0x03 closes the packet.
void Trailer(std::vector<uint8_t>& p) {
  p[3] = static_cast<uint8_t>(p.size() - 4);
  uint8_t sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum = static_cast<uint8_t>(sum + p[i]);
  p.push_back(sum);
  p.push_back(0x03);
}

std::vector<uint8_t> Packet93(const Station& s, uint8_t messageType = 1, uint32_t ms = 123456) {
  // Byte 4 packs version 2 in its top 3 bits with station 17 in its low 5 bits (0x51). Byte 5
  // packs the message type in its top 3 bits over 0x1A. 0x1A is binary 11010, so bits 4, 3 and 1
  // are set, which the decode test reads back as m_flag4, m_flag3 and m_flag1.
  std::vector<uint8_t> p = {0x02, 0x00, 0x93, 0, static_cast<uint8_t>(2u << 5 | 17u),
                            static_cast<uint8_t>(messageType << 5 | 0x1A)};
  // The milliseconds go into 18 bits: bits 17..10, then bits 9..2, then bits 1..0 at the top of
  // byte 8. Motion 2 sits in bits 5..4 of byte 8. The decoder reads 123456 back as 123.456 s into
  // the period.
  p.push_back(static_cast<uint8_t>(ms >> 10));
  p.push_back(static_cast<uint8_t>(ms >> 2));
  p.push_back(static_cast<uint8_t>((ms & 3u) << 6 | 2u << 4));
  p.push_back(0x5A);
  PutGroup(p, s.x, s.height);
  PutGroup(p, s.y, s.east);
  PutGroup(p, s.z, s.north);
  // Byte 28 is the last data byte: 6 header bytes, 3 time bytes, byte 9 and three 6-byte groups
  // come before it. Adding the checksum and ETX gives the 31 bytes checked below, with a length
  // field of 25.
  p.push_back(0xC0);
  Trailer(p);
  return p;
}

std::vector<uint8_t> Packet95(const Station& s, uint8_t status, const std::string& shortName,
                              const std::string& longName, const std::string& description, bool nul = true) {
  // The station ID is 9 and the status is the caller's. Byte 5 must be 1 and byte 11 must be 2, or
  // the decode returns kCmrBadLayout. Byte 8 is 0x10, which reads back as m_motion 1. The
  // coordinate groups then take bytes 13..30.
  std::vector<uint8_t> p = {0x02, status, 0x95, 0, 9, 1, 0, 0x1A, 0x10, 0x77, 0x88, 2, 0};
  PutGroup(p, s.x, s.height);
  PutGroup(p, s.y, s.east);
  PutGroup(p, s.z, s.north);
  p.push_back(0x50);
  // Byte 32 must be 3. The position is already stored by the time this byte is checked. The 8-byte
  // short name then starts at byte 34, the 16-byte long name at byte 42, and the description at
  // byte 58.
  p.push_back(3);
  p.push_back(0);
  // Names are padded with spaces to their fixed widths, and longer ones are cut. The decode test
  // expects a short name that starts with three NUL bytes to read back as "ABCDE".
  std::string name8 = shortName;
  name8.resize(8, ' ');
  std::string name16 = longName;
  name16.resize(16, ' ');
  p.insert(p.end(), name8.begin(), name8.end());
  p.insert(p.end(), name16.begin(), name16.end());
  p.insert(p.end(), description.begin(), description.end());
  // With nul false, the description runs straight into the checksum, so the decoder must bound it
  // by the packet's data end.
  if (nul) p.push_back(0);
  Trailer(p);
  return p;
}

TEST(CmrMsg1, HeaderFieldsAndPosition) {
  CreateTimeReference();
  // Week 2080 at 100000 s lies 160 s into the 240-s period that starts at 99840 s. 123.456 s into
  // that period gives 99963.456 s, which is 36.5 s from now, and that is the time expected below.
  gl_TimeReference->SetAnchor(CGNSSTime(2080, 100000.0));  // 100000 = 416 x 240 + 160
  Station s;
  const std::vector<uint8_t> p = Packet93(s);
  ASSERT_EQ(p.size(), 31u);
  CCmrMsg1 m;
  // Decode returns 0 on success and a status code such as kCmrBadHeader or kCmrBadLayout on
  // refusal.
  ASSERT_EQ(m.Decode(p.data(), p.size()), 0u);
  EXPECT_EQ(m.m_version, 2);
  EXPECT_EQ(m.m_stationId, 17);
  EXPECT_EQ(m.m_messageType, 1);
  EXPECT_EQ(m.m_flag4, 1);
  EXPECT_EQ(m.m_flag3, 1);
  EXPECT_EQ(m.m_flag1, 1);
  EXPECT_EQ(m.m_motion, 2);
  EXPECT_EQ(m.m_byte9, 0x5A);
  EXPECT_EQ(m.m_field4, 0xC);
  EXPECT_EQ(m.m_recordType, '(');
  // 123.456 s into a 240-s period, the one nearest to now.
  EXPECT_NEAR(m.GetTime().ToSeconds() - 2080 * kSecondsPerWeek, 416 * 240 + 123.456, 1e-6);
  const CGNSSPosition& pos = m.m_position.Wgs84().position;
  EXPECT_NEAR(pos.X(), -3869297.514, 1e-6);
  EXPECT_NEAR(pos.Y(), 3436571.335, 1e-6);
  EXPECT_NEAR(pos.Z(), 3717369.376, 1e-6);
  EXPECT_TRUE(pos.Valid());
  EXPECT_DOUBLE_EQ(m.m_antennaHeight, 1.5);
  EXPECT_EQ(m.m_antennaHeightValid, 1);
}

TEST(CmrMsg1, EdgeValuesAndRefusals) {
  Station s;
  // The values sit at the field edges: z = -2^33 is the smallest 34-bit value, and -8192 and 8191
  // are the 14-bit extremes.
  s.x = -1;
  s.y = 1;
  s.z = -(int64_t{1} << 33);
  s.height = -8192;
  s.east = 8191;
  const std::vector<uint8_t> p = Packet93(s);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 10, p.begin() + 15), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xE0}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 16, p.begin() + 21), (std::vector<uint8_t>{0, 0, 0, 0, 0x5F}));
  CCmrMsg1 m;
  ASSERT_EQ(m.Decode(p.data(), p.size()), 0u);
  EXPECT_EQ(m.m_coordinatesMm[0], -1.0);
  EXPECT_EQ(m.m_coordinatesMm[1], 1.0);
  // -2^33 coming back negative shows that bit 33 is sign-extended.
  EXPECT_EQ(m.m_coordinatesMm[2], -8589934592.0);
  EXPECT_EQ(m.m_antenna[0], -8192);
  EXPECT_EQ(m.m_antenna[1], 8191);

  // Message type 2 in the top bits of byte 5 is refused by CCmrMsg1 as a bad header.
  const std::vector<uint8_t> type2 = Packet93(Station{}, 2);
  EXPECT_EQ(m.Decode(type2.data(), type2.size()), kCmrBadHeader);
  // A 28-byte packet ends just before the 0xC0 at byte 28.
  EXPECT_EQ(m.Decode(p.data(), 28), kCmrBadHeader);  // too short for byte 28
  EXPECT_EQ(m.Decode(p.data(), 2), kCmrBadHeader);
  std::vector<uint8_t> status = p;
  // Status 0x20 is refused here, though CCmrMsg2 accepts it in the next test.
  status[1] = 0x20;
  EXPECT_EQ(m.Decode(status.data(), status.size()), kCmrBadHeader);
}

TEST(CmrMsg1, AntennaGeometry) {
  struct Case {
    int32_t east, north;
    double azimuth, distance;
  };
  const double pi = std::numbers::pi;
  // The azimuth is counted clockwise from north, and the distance is hypot(east, north) in metres.
  // For example, east -1000 with north -1000 points south-west at 5π/4 and lies √2 m away.
  const Case cases[] = {
      {0, 0, 0.0, 0.0},
      {1000, 0, pi / 2, 1.0},
      {-1000, 0, 3 * pi / 2, 1.0},
      {0, 2000, 0.0, 2.0},
      {0, -2000, pi, 2.0},
      {-1000, -1000, 5 * pi / 4, std::sqrt(2.0)},
      {1000, -1000, 3 * pi / 4, std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    Station s;
    s.east = c.east;
    s.north = c.north;
    const std::vector<uint8_t> p = Packet93(s);
    CCmrMsg1 m;
    ASSERT_EQ(m.Decode(p.data(), p.size()), 0u);
    // The outputs start at non-zero and negative values, so a parameter left unset shows up as a
    // failure.
    double a = 1, b = 1, height = 0, azimuth = -1, distance = -1;
    m.GetAntennaGeometry(a, b, height, azimuth, distance);
    SCOPED_TRACE(std::to_string(c.east) + " " + std::to_string(c.north));
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_DOUBLE_EQ(height, 1.5);
    EXPECT_NEAR(azimuth, c.azimuth, 1e-12);
    EXPECT_NEAR(distance, c.distance, 1e-12);
  }
}

TEST(CmrMsg2, NamesAndDescription) {
  Station s;
  s.east = 1000;
  const std::vector<uint8_t> p = Packet95(s, 0x20, std::string(3, '\0') + "ABCDE", "LONG STATION 16C", "roof of hall 3");
  CCmrMsg2 m;
  ASSERT_EQ(m.Decode(p.data(), p.size()), 0u);
  EXPECT_EQ(m.m_stationId, 9);
  EXPECT_EQ(m.m_marker, 1);
  EXPECT_EQ(m.m_motion, 1);
  EXPECT_EQ(m.m_byte9, 0x77);
  EXPECT_EQ(m.m_byte10, 0x88);
  EXPECT_EQ(m.m_field4, 5);
  EXPECT_EQ(m.m_recordType, ',');
  EXPECT_STREQ(m.m_shortName, "ABCDE");
  EXPECT_STREQ(m.m_longName, "LONG STATION 16C");
  EXPECT_STREQ(m.m_description, "roof of hall 3");
  EXPECT_NEAR(m.m_position.Wgs84().position.X(), -3869297.514, 1e-6);

  // A description without NUL ends at the packet's data end.
  const std::vector<uint8_t> open = Packet95(s, 0x00, "SHORT", "", "no terminator", false);
  ASSERT_EQ(m.Decode(open.data(), open.size()), 0u);
  EXPECT_STREQ(m.m_description, "no terminator");
  // One that would pass the record's room is cut, terminated.
  const std::vector<uint8_t> big = Packet95(s, 0x00, "SHORT", "", std::string(300, 'x'), false);
  ASSERT_EQ(m.Decode(big.data(), big.size()), 0u);
  EXPECT_EQ(std::string(m.m_description), std::string(CCmrMsg2::kDescriptionRoom - 1, 'x'));
}

TEST(CmrMsg2, Refusals) {
  const std::vector<uint8_t> good = Packet95(Station{}, 0x00, "S", "L", "D");
  struct Case {
    const char* legend;
    size_t at;  // byte changed (or, with value -1, the length cut to at)
    int value;
    uint32_t status;
  };
  const Case cases[] = {
      {"status 0x10", 1, 0x10, kCmrBadHeader},
      {"no STX", 0, 0x03, kCmrBadHeader},
      {"packet type 0x94", 2, 0x94, kCmrBadHeader},
      {"byte 5 not 1", 5, 0, kCmrBadLayout},
      {"byte 11 not 2", 11, 3, kCmrBadLayout},
      {"byte 32 not 3", 32, 2, kCmrBadLayout},
      {"cut inside the long name", 57, -1, kCmrBadLayout},
      {"cut before the header", 2, -1, kCmrBadHeader},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = good;
    if (c.value < 0) {
      p.resize(c.at);
    } else {
      p[c.at] = static_cast<uint8_t>(c.value);
    }
    CCmrMsg2 m;
    EXPECT_EQ(m.Decode(p.data(), p.size()), c.status) << c.legend;
    if (c.at == 32) {
      EXPECT_NEAR(m.m_position.Wgs84().position.X(), -3869297.514, 1e-6) << "set before byte 32";
    }
  }
}

}  // namespace
