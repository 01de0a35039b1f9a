// The "$GPALM" series: hand-written sentences for an empty table and for two
// entries with negative fields, and every field decoded back with the NMEA
// scale factors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "output/AlmanacSentence.h"

namespace {

// Scales a count of units by 2^exponent; for example, Units(0x1234, -21) is 4660 / 2097152, which
// prints back as the field "1234".
double Units(double count, int exponent) { return std::ldexp(count, exponent); }

// Fills slots 4 and 30, which print as satellites 05 and 31. The negative fields show two's
// complement cut to each field's width: -0x2A in four digits is FFD6, -0x10 in three digits is
// FF0, and -0x100 in six digits is FFFF00.
CGpsAlmanacTable TwoEntries() {
  CGpsAlmanacTable t;
  CGpsAlmanacEntry& a = t.entries[4];
  a.valid = true;
  a.satelliteIndex = 4;
  a.eccentricity = Units(0x1234, -21);
  a.toa = 0x90 * 4096.0;
  // Inclination goes out relative to 0.3, so only 0x0ABC reaches the sentence.
  a.inclination = 0.3 + Units(0x0ABC, -19);
  a.rateOfRightAscension = -Units(0x2A, -38);
  a.sqrtA = Units(0xA10D5C, -11);
  a.argumentOfPerigee = Units(0x123456, -23);
  a.rightAscension = -Units(0x100, -23);
  a.meanAnomaly = -Units(5, -23);  // FFFFFB
  a.af0 = -Units(0x10, -20);
  a.af1 = Units(3, -38);
  a.storedWeek = 352;
  a.timeWeek = 2400;
  CGpsAlmanacEntry& b = t.entries[30];
  b.valid = true;
  b.satelliteIndex = 30;
  b.health = 0x3F;
  b.inclination = 0.3;
  b.sqrtA = Units(0x100, -11);
  b.meanAnomaly = -Units(2.6, -23);  // rounded in magnitude: -3
  b.af0 = Units(2.4, -20);           // 2
  b.storedWeek = 353;
  b.timeWeek = 2400;
  return t;
}

// Writes "$" and "GPALM" with the checksum starting after the "$", as a sentence writer would, so
// that AppendAlmanacSentences only adds the fields, the checksum and the later sentences; each
// append is required to return 0.
std::string Series(const CGpsAlmanacTable& table, bool storedWeek) {
  auto context = std::make_unique<CNmeaOutputContext>();
  CNmeaBuffer& buffer = context->m_buffer;
  NmeaBufferReset(buffer);
  EXPECT_EQ(NmeaBufferAppendChar(buffer, '$'), 0u);
  buffer.m_checksumStart = buffer.m_used;
  EXPECT_EQ(NmeaBufferAppendString(buffer, "GPALM"), 0u);
  EXPECT_EQ(AppendAlmanacSentences(*context, table, storedWeek), 0u);
  return std::string(buffer.m_text, buffer.Length());
}

TEST(AlmanacSentence, Goldens) {
  // An empty table still gives one sentence, carrying only a count of 0.
  EXPECT_EQ(Series(CGpsAlmanacTable{}, false), "$GPALM,0*4B\r\n");
  EXPECT_EQ(Series(TwoEntries(), false),
            "$GPALM,2,1,05,2400,00,1234,90,0ABC,FFD6,A10D5C,123456,FFFF00,FFFFFB,FF0,003*06\r\n"
            "$GPALM,2,2,31,2400,3F,0000,00,0000,0000,000100,000000,000000,FFFFFD,002,000*0B\r\n");
  // The handheld model prints the entry's stored week.
  EXPECT_EQ(Series(TwoEntries(), true),
            "$GPALM,2,1,05,352,00,1234,90,0ABC,FFD6,A10D5C,123456,FFFF00,FFFFFB,FF0,003*34\r\n"
            "$GPALM,2,2,31,353,3F,0000,00,0000,0000,000100,000000,000000,FFFFFD,002,000*38\r\n");
}

// Decodes each hexadecimal field with its scale (two's complement for the
// signed ones) and compares it with the entry within one unit.
TEST(AlmanacSentence, FieldsDecodeBackWithinOneUnit) {
  // Fills every third slot, eleven in all, with values spread by k from 0 to 1, so that the signed
  // fields cross zero near k = 0.5.
  CGpsAlmanacTable table;
  for (uint32_t i = 0; i < 32; i += 3) {
    CGpsAlmanacEntry& e = table.entries[i];
    const double k = static_cast<double>(i) / 31.0;
    e = {true, static_cast<uint8_t>(i), 0, 0.02 * k, 589824.0 * k, 0.3 + 0.05 * (k - 0.5),
         -2.5e-9 * (k + 0.1), 5153.6 + k, 0.9 * (k - 0.5), -0.7 * k, 0.99 * (0.5 - k),
         1e-4 * (k - 0.5), 3e-12 * (0.5 - k), 352, 2400};
  }
  const std::string text = Series(table, false);
  struct Field {
    int exponent;  // the scale 2^exponent of one unit
    int digits;
    bool isSigned;
    double CGpsAlmanacEntry::*value;
    double offset;
  };
  // The rows follow the sentence's columns 6 to 15, which is why f[6 + k] pairs with fields[k].
  const Field fields[] = {
      {-21, 4, false, &CGpsAlmanacEntry::eccentricity, 0.0},   {12, 2, false, &CGpsAlmanacEntry::toa, 0.0},
      {-19, 4, true, &CGpsAlmanacEntry::inclination, 0.3},     {-38, 4, true, &CGpsAlmanacEntry::rateOfRightAscension, 0.0},
      {-11, 6, false, &CGpsAlmanacEntry::sqrtA, 0.0},          {-23, 6, true, &CGpsAlmanacEntry::argumentOfPerigee, 0.0},
      {-23, 6, true, &CGpsAlmanacEntry::rightAscension, 0.0},  {-23, 6, true, &CGpsAlmanacEntry::meanAnomaly, 0.0},
      {-20, 3, true, &CGpsAlmanacEntry::af0, 0.0},             {-38, 3, true, &CGpsAlmanacEntry::af1, 0.0},
  };
  size_t start = 0;
  int sentences = 0;
  for (uint32_t i = 0; i < 32; i += 3, ++sentences) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    std::vector<std::string> f;
    size_t from = 0;
    // Drops the checksum so the last field splits cleanly.
    const std::string body = line.substr(0, line.find('*'));
    for (size_t comma; (comma = body.find(',', from)) != std::string::npos; from = comma + 1) {
      f.push_back(body.substr(from, comma - from));
    }
    f.push_back(body.substr(from));
    // Sixteen fields: the tag, count, number, satellite, week, health and the ten hex fields.
    ASSERT_EQ(f.size(), 16u) << line;
    // The satellite column is the slot index plus one.
    EXPECT_EQ(std::stoi(f[3]), static_cast<int>(i + 1)) << line;
    const CGpsAlmanacEntry& e = table.entries[i];
    for (size_t k = 0; k < std::size(fields); ++k) {
      const Field& d = fields[k];
      const std::string& hex = f[6 + k];
      ASSERT_EQ(hex.size(), static_cast<size_t>(d.digits)) << line;
      long raw = std::strtol(hex.c_str(), nullptr, 16);
      // Undoes two's complement at the field's width; for three digits, FF0 is 4080, which is at
      // least 0x800, so it becomes 4080 - 4096 = -16.
      if (d.isSigned && raw >= (1L << (4 * d.digits - 1))) raw -= 1L << (4 * d.digits);
      const double decoded = std::ldexp(static_cast<double>(raw), d.exponent) + d.offset;
      // One unit of slack covers the rounding to the nearest count.
      EXPECT_NEAR(decoded, e.*d.value, std::ldexp(1.0, d.exponent)) << line << " field " << k;
    }
  }
  // Nothing may follow the eleventh sentence.
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(sentences, 11);
}

}  // namespace
