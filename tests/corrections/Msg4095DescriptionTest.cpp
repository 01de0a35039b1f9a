// Message 4095 sub-type 4: the station, antenna and receiver descriptions and
// the station's other records, from frames written field by field.
#include <gtest/gtest.h>

#include <string>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

// Builds a string of exactly `length` bytes, embedded NULs included, so a test can compare a whole
// fixed text buffer with its terminator rather than stopping at the first NUL.
std::string Text(const char* text, size_t length) { return std::string(text, length); }

// Kinds 1 and 3 share one layout; the strings are terminated after their
// characters.
TEST(Msg4095Description, AntennaKindsOneAndThreeDecodeAlike) {
  for (uint32_t kind : {1u, 3u}) {
    FrameBuilder b = Header(4, 1, kind, 2047);
    // The 20-character name, setup id 7 and 7-character serial come back unchanged for both kinds;
    // each string is written as an 8-bit length followed by its characters.
    b.Text(8, "TRM59800.00     SCIS").U(8, 7).Text(8, "5000118");
    const Decoded d = Decode(b);
    // On failure the message prints the kind and the decoder's result code, so it is clear which
    // of the two kinds broke.
    ASSERT_NE(d.bytes, 0u) << kind << " " << static_cast<int>(d.result);
    EXPECT_EQ(d.record->subType, 4);
    EXPECT_EQ(d.record->stationId, 2047);
    EXPECT_EQ(d.record->kind, kind);
    const CGNSSMsg4095AntennaDescription& a = d.body().antenna;
    EXPECT_EQ(a.Name.length, 20);
    EXPECT_STREQ(a.Name.text, "TRM59800.00     SCIS");
    EXPECT_EQ(a.setupId, 7);
    EXPECT_EQ(a.Serial.length, 7);
    EXPECT_STREQ(a.Serial.text, "5000118");
  }
}

// A string above 32 characters keeps its first 32 and a NUL; the fields
// after it are read from their own place.
TEST(Msg4095Description, LongNamesAreCutAndTheFieldsAfterThemHold) {
  const std::string name33(33, 'A');
  const std::string name255(255, 'B');
  FrameBuilder b = Header(4, 1, 2);
  // Receiver kind 2 holds three strings: a name one character over the 32 kept, an empty one, and
  // the longest an 8-bit length allows (255).
  b.Text(8, name33).Text(8, "").Text(8, name255);
  const Decoded d = Decode(b);
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095ReceiverDescription& r = d.body().receiver;
  EXPECT_EQ(r.Name.length, 32);
  // The comparison covers the whole buffer, so it holds only when the buffer is 33 bytes: the
  // first 32 characters, then a NUL.
  EXPECT_EQ(Text(r.Name.text, sizeof r.Name.text), std::string(32, 'A') + '\0');
  EXPECT_EQ(r.FW.length, 0);
  EXPECT_EQ(r.FW.text[0], '\0');
  EXPECT_EQ(r.Serial.length, 32);
  EXPECT_EQ(Text(r.Serial.text, sizeof r.Serial.text), std::string(32, 'B') + '\0');

  // Exactly 32 characters is the boundary: the name is kept whole, and the setup id and serial
  // after it still land in their own fields.
  FrameBuilder exact = Header(4, 1, 1);
  exact.Text(8, std::string(32, 'C')).U(8, 1).Text(8, "x");
  const Decoded e = Decode(exact);
  ASSERT_NE(e.bytes, 0u);
  EXPECT_EQ(e.body().antenna.Name.length, 32);
  EXPECT_EQ(e.body().antenna.setupId, 1);
  EXPECT_STREQ(e.body().antenna.Serial.text, "x");
}

// Kind by kind: the byte counts the layouts give, and the frames that fail
// the length tests.
TEST(Msg4095Description, LayoutsFillTheirPayloadsExactly) {
  struct Case {
    const char* legend;
    FrameBuilder frame;
    // Zero here means the decoder refused the frame, and `result` then says why.
    uint32_t bytes;  // 0: refused
    Msg4095Result result;
  };
  // Header alone decodes to 5 bytes; kind 21's 88 body bits add 11 more, giving 16.
  FrameBuilder kind4 = Header(4, 1, 4);
  FrameBuilder kind4Long = Header(4, 1, 4);
  // One byte past the layout's end is refused as TooLong, so every layout must fill its payload
  // exactly.
  kind4Long.Pad(1);
  // Kind 28 has no layout, so its body is not read and only the 5 header bytes count.
  FrameBuilder unknownKind = Header(4, 1, 28);
  FrameBuilder readingsEmpty = Header(4, 1, 24);
  // The time fields, a count of 0 and the 7-bit field take 4 bytes, so 5 + 4 = 9.
  FullTime(readingsEmpty, 0, 0, 0).U(4, 0).U(7, 0);
  FrameBuilder readingsShort = Header(4, 1, 24);
  // The count says 2 readings, but only one full reading follows, so the payload ends too soon.
  FullTime(readingsShort, 0, 0, 0).U(4, 2).U(7, 0).U(8, 'T').S(32, 1).U(8, 'C').Text(8, "a");
  FrameBuilder nameBeyondPayload = Header(4, 1, 1);
  // The name claims 40 characters while only 10 bytes follow.
  nameBeyondPayload.U(8, 40).Pad(10);
  FrameBuilder sensorsShort = Header(4, 1, 27);
  sensorsShort.U(2, 1);
  // The frame announces one sensor, but its 20 padding bytes cannot hold the sensor's kind, two
  // 20-character strings and its 32- and 38-bit values.
  FullTime(sensorsShort, 0, 0, 0).U(4, 1).U(5, 0).Pad(20);
  FrameBuilder heights = Header(4, 1, 21);
  heights.U(16, 0).U(16, 0).U(16, 0).U(24, 0).U(16, 0);
  FrameBuilder heightsLong = heights;
  heightsLong.Pad(1);
  // Version 2 is refused as Unsupported even though the kind 1 body that follows is valid.
  FrameBuilder version2 = Header(4, 2, 1);
  version2.Text(8, "").U(8, 0).Text(8, "");
  const Case cases[] = {
      {"kind 4 is the header alone", kind4, 5, Msg4095Result::Decoded},
      {"kind 4 with one byte more", kind4Long, 0, Msg4095Result::TooLong},
      {"a kind without layout is the header alone", unknownKind, 5, Msg4095Result::Decoded},
      {"kind 24 without readings is 9 bytes", readingsEmpty, 9, Msg4095Result::Decoded},
      {"kind 24 with a reading missing", readingsShort, 0, Msg4095Result::TooShort},
      {"an antenna name beyond the payload", nameBeyondPayload, 0, Msg4095Result::TooShort},
      {"kind 27 with a sensor beyond the payload", sensorsShort, 0, Msg4095Result::TooShort},
      {"kind 21 is 88 bits of body", heights, 16, Msg4095Result::Decoded},
      {"kind 21 with one byte more", heightsLong, 0, Msg4095Result::TooLong},
      {"version 2", version2, 0, Msg4095Result::Unsupported},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.frame);
    EXPECT_EQ(d.bytes, c.bytes) << c.legend;
    EXPECT_EQ(d.result, c.result) << c.legend;
  }
}

TEST(Msg4095Description, TextHeightsAndMeasurements) {
  FrameBuilder text = Header(4, 1, 5);
  // Day 5432, second 86399, which fits the 17-bit field, and a 7-bit count of 11 that matches the
  // string's own 8-bit length.
  text.U(16, 5432).U(17, 86399).U(7, 11).Text(8, "hello world");
  const Decoded t = Decode(text.Pad());
  ASSERT_NE(t.bytes, 0u);
  const CGNSSMsg4095StationText& s = t.body().stationText;
  EXPECT_EQ(s.dayNumber, 5432);
  EXPECT_EQ(s.secondOfDay, 86399u);
  EXPECT_EQ(s.charCount, 11);
  EXPECT_EQ(s.String.length, 11);
  EXPECT_STREQ(s.String.text, "hello world");

  FrameBuilder heights = Header(4, 1, 21);
  // Each field reads back at 0.0001 per unit: 15000 gives 1.5 and 65535 gives 6.5535. The 24-bit
  // azimuth 3599999 gives 359.9999.
  heights.U(16, 15000).U(16, 1).U(16, 65535).U(24, 3599999).U(16, 2);
  const Decoded h = Decode(heights);
  ASSERT_NE(h.bytes, 0u);
  const CGNSSMsg4095AntennaHeights& a = h.body().antennaHeights;
  EXPECT_DOUBLE_EQ(a.slantHeight, 1.5);
  EXPECT_DOUBLE_EQ(a.antennaRadius, 0.0001);
  EXPECT_DOUBLE_EQ(a.verticalHeight, 6.5535);
  EXPECT_DOUBLE_EQ(a.offsetAzimuth, 359.9999);
  EXPECT_DOUBLE_EQ(a.offsetDistance, 0.0002);

  FrameBuilder code = Header(4, 1, 22);
  // The 16-bit height uses the same 0.0001 scale: 20000 gives 2.0.
  code.U(8, 3).U(16, 20000);
  const Decoded k = Decode(code);
  ASSERT_NE(k.bytes, 0u);
  EXPECT_EQ(k.body().heightCode.heightCode, 3);
  EXPECT_DOUBLE_EQ(k.body().heightCode.height, 2.0);

  FrameBuilder three = Header(4, 1, 25);
  // The fields are 3 + 11 + 17 + 10 + 15 = 56 bits, or 7 bytes after the 5-byte header, hence 12.
  // The signed -1024 and the 10-bit 1023 read at 0.1 per unit, and 131071 reads at 0.01.
  three.U(3, 7).S(11, -1024).U(17, 131071).U(10, 1023).U(15, 0x7FFF);
  const Decoded m = Decode(three);
  ASSERT_EQ(m.bytes, 12u);
  EXPECT_FLOAT_EQ(m.body().measurements.measurement1, -102.4f);
  EXPECT_FLOAT_EQ(m.body().measurements.measurement2, 1310.71f);
  EXPECT_FLOAT_EQ(m.body().measurements.measurement3, 102.3f);
}

TEST(Msg4095Description, OccupationAndReadings) {
  FrameBuilder occ = Header(4, 1, 23);
  // The 8-bit fraction 100 reads back as 0.5, so one unit is 0.005 s.
  occ.U(12, 1234).U(1, 1).U(8, 100);  // split time within the hour: 1234.5 s
  // Occupation type 5 (3 bits), state 1, a 7-bit field with all bits set, then a short name and a
  // description of the full 255 characters.
  occ.U(3, 5).U(1, 1).U(7, 0x7F).Text(8, "SITE").Text(8, std::string(255, 'd'));
  const Decoded o = Decode(occ.Pad());
  ASSERT_NE(o.bytes, 0u) << static_cast<int>(o.result);
  const CGNSSMsg4095Occupation& r = o.body().occupation;
  EXPECT_EQ(r.Time.seconds, 1234);
  EXPECT_EQ(r.Time.flag, 1);
  EXPECT_DOUBLE_EQ(r.Time.fraction, 0.5);
  EXPECT_EQ(r.occupationType, 5);
  EXPECT_EQ(r.occupationState, 1);
  EXPECT_STREQ(r.Name.text, "SITE");
  EXPECT_EQ(r.Desc.length, 255);
  // The description buffer holds 256 bytes: all 255 characters plus a NUL.
  EXPECT_EQ(Text(r.Desc.text, sizeof r.Desc.text), std::string(255, 'd') + '\0');

  FrameBuilder readings = Header(4, 1, 24);
  FullTime(readings, 59, 23, 6).U(4, 2).U(7, 0);
  // Reading values read at 1e-6 per unit: -1013250000 gives -1013.25 and 21500000 gives 21.5. Both
  // readings are written back to back after the count of 2.
  readings.U(8, 'P').S(32, -1013250000).U(8, 'B').Text(8, "baro");
  // An empty sensor name reads as length 0.
  readings.U(8, 'T').S(32, 21500000).U(8, 'C').Text(8, "");
  const Decoded d = Decode(readings.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095Readings& t = d.body().readings;
  EXPECT_EQ(t.Time.seconds, 59);
  EXPECT_EQ(t.Time.hour, 23);
  EXPECT_EQ(t.Time.day, 6);
  ASSERT_EQ(t.readingCount, 2);
  EXPECT_EQ(t.readings[0].transducerType, 'P');
  EXPECT_DOUBLE_EQ(t.readings[0].value, -1013.25);
  EXPECT_EQ(t.readings[0].units, 'B');
  EXPECT_STREQ(t.readings[0].Sensor.text, "baro");
  EXPECT_DOUBLE_EQ(t.readings[1].value, 21.5);
  EXPECT_EQ(t.readings[1].Sensor.length, 0);
}

// Values follow the mask's set bits in ascending order; the mask's first wire
// bit is bit 0.
TEST(Msg4095Description, MaskedValuesGoByRank) {
  FrameBuilder b = Header(4, 1, 26);
  b.U(3, 2);
  // Reversed puts bit 0 first on the wire, so bits 0 and 5 read back as mask 0x21. The two signed
  // bytes read at 1/256 per unit: -128 gives -0.5 and 64 gives 0.25.
  Reversed(b, 24, (1u << 0) | (1u << 5)).U(8, 0).S(8, -128).S(8, 64);
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095MaskedValues& v = d.body().maskedValues;
  EXPECT_EQ(v.valueSet, 2);
  EXPECT_EQ(v.valueMask, 0x21u);
  ASSERT_EQ(v.valueCount, 2);
  EXPECT_FLOAT_EQ(v.values[0], -0.5f);
  EXPECT_FLOAT_EQ(v.values[1], 0.25f);
  // Entries beyond the count of set mask bits stay zero.
  EXPECT_FLOAT_EQ(v.values[2], 0.0f);

  FrameBuilder all = Header(4, 1, 26);
  all.U(3, 0);
  // With all 24 mask bits set, 24 values follow, and value i reads as i/256.
  Reversed(all, 24, 0xFFFFFF).U(8, 0);
  for (int i = 0; i < 24; ++i) all.S(8, i);
  const Decoded full = Decode(all);
  ASSERT_NE(full.bytes, 0u);
  ASSERT_EQ(full.body().maskedValues.valueCount, 24);
  EXPECT_FLOAT_EQ(full.body().maskedValues.values[23], 23.0f / 256.0f);
}

TEST(Msg4095Description, MeteorologicalSensors) {
  const std::string model(20, 'M');
  FrameBuilder b = Header(4, 1, 27);
  b.U(2, 3);
  // Seconds 10, hour 1 and day 2 combine into milliseconds: (10 + (1 + 24 × 2) × 3600) × 1000. One
  // sensor follows.
  FullTime(b, 10, 1, 2).U(4, 1).U(5, 0);
  b.U(8, 'H');
  // The model fills all 20 characters with no NUL, so the buffer must hold a 21st byte for the
  // terminator, as the check below expects.
  for (char ch : model) b.U(8, static_cast<unsigned char>(ch));
  // The sensor type is a fixed 20-byte field; the 5 characters are followed by NUL padding.
  for (char ch : std::string("MET4A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)) b.U(8, static_cast<unsigned char>(ch));
  // Accuracy reads at 1e-6 per unit (500000 gives 0.5). The 38-bit coordinates and h read at
  // 0.0001 per unit: -38692975138 gives -3869297.5138.
  b.S(32, 500000).S(38, -38692975138).S(38, 34365713345).S(38, 37173693757).S(38, -12345);
  const Decoded d = Decode(b.Pad());
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095MetSensors& m = d.body().metSensors;
  EXPECT_EQ(m.sensorState, 3);
  EXPECT_EQ(m.Time, (10u + (1u + 24u * 2u) * 3600u) * 1000u);
  ASSERT_EQ(m.sensorCount, 1);
  const CGNSSMsg4095MetSensor& s = m.sensors[0];
  EXPECT_EQ(s.sensorKind, 'H');
  EXPECT_EQ(Text(s.sensorModel, sizeof s.sensorModel), model + '\0');
  EXPECT_STREQ(s.sensorType, "MET4A");
  EXPECT_DOUBLE_EQ(s.accuracy, 0.5);
  EXPECT_NEAR(s.x, -3869297.5138, 1e-6);
  EXPECT_NEAR(s.y, 3436571.3345, 1e-6);
  EXPECT_NEAR(s.z, 3717369.3757, 1e-6);
  EXPECT_NEAR(s.h, -1.2345, 1e-9);
}

}  // namespace
