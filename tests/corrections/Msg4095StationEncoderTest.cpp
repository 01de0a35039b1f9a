// Message 4095 station frames: hand-written golden frames, every kind read
// back field by field with a reader of the test's own, the frame limits and
// the values that do not fit their fields.
#include "corrections/Msg4095StationEncoder.h"
#include "tests/corrections/BitwiseCrc24q.h"
#include "tests/corrections/Msg4095StationSample.h"
#include "tests/corrections/Msg4095TestFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The encoder's clock, read through TestClock. SetUp zeroes it and each test sets the week second
// it wants encoded.
double g_seconds = 0.0;
double TestClock() { return g_seconds; }

// Reads a frame's fields in order, most significant bit first.
class Reader {
 public:
  // Starts at bit 24, past the preamble byte and the 16 bits of reserved bits and length.
  explicit Reader(const std::vector<uint8_t>& frame) : m_f(frame), m_at(24) {}
  uint64_t U(size_t n) {
    uint64_t v = 0;
    // Reads most significant bit first. vector::at throws once a read runs past the frame, so a
    // short frame fails the test instead of reading beyond the buffer.
    for (size_t i = 0; i < n; ++i, ++m_at) v = v << 1 | ((m_f.at(m_at >> 3) >> (7 - (m_at & 7))) & 1u);
    return v;
  }
  int64_t S(size_t n) {
    const uint64_t v = U(n);
    // Two's complement: when the top bit is set, 2^n is subtracted, so n = 8 and 0xFF give -1. n
    // must be 1 to 63.
    return (v >> (n - 1)) != 0 ? static_cast<int64_t>(v) - (int64_t{1} << n) : static_cast<int64_t>(v);
  }
  // Reads an 8-bit length, then that many bytes.
  std::string Text() {
    const size_t n = U(8);
    return Bytes(n);
  }
  std::string Bytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(U(8));
    return s;
  }
  // The epoch time: seconds within the hour, then fraction or hour and day.
  struct Time {
    // The fields of the form not sent stay zero, because EpochTime starts from a value-initialised
    // Time.
    uint64_t seconds, flag, hour, day, fraction;
  };
  Time EpochTime() {
    Time t{};
    t.seconds = U(12);
    t.flag = U(1);
    // Flag 1 is followed by an 8-bit fraction in 5 ms steps; flag 0 by a 5-bit hour and a 3-bit
    // day.
    if (t.flag != 0) {
      t.fraction = U(8);
    } else {
      t.hour = U(5);
      t.day = U(3);
    }
    return t;
  }
  // The next bit to read, which ExpectEnd compares with the frame's end.
  size_t Bit() const { return m_at; }

 private:
  const std::vector<uint8_t>& m_f;
  size_t m_at;
};

struct Encoded {
  std::vector<uint8_t> frame;
  uint32_t kind = 0;
};

class StationEncoderTest : public ::testing::Test {
 protected:
  // Each test starts at week second 0 with the fixture's occupation attached, so
  // kStationOccupation has something to send.
  void SetUp() override {
    g_seconds = 0.0;
    encoder.SetOccupation(&occupation);
  }
  std::vector<uint8_t> Encode(uint32_t kind, size_t size = CGNSSMsg4095Encoder::kBufferSize) {
    // The 0xEE fill marks the buffer, and the result is cut to the length Encode returns, so a
    // refused frame comes back empty.
    std::vector<uint8_t> out(size, 0xEE);
    out.resize(encoder.Encode(out.data(), out.size(), kind));
    return out;
  }
  // Checks the frame's envelope and header and returns the reader after it.
  Reader Open(const std::vector<uint8_t>& f, uint32_t kind, uint32_t station = 0) {
    // Eleven bytes is the least a frame can be: 3 of envelope, the 5-byte header and 3 of CRC.
    EXPECT_GE(f.size(), 11u);
    EXPECT_EQ(f[0], 0xD3);
    // The 10-bit length counts only the payload, so the frame is 6 bytes longer.
    const size_t length = static_cast<size_t>(f[1] & 3) << 8 | f[2];
    EXPECT_EQ(f[1] >> 2, 0);
    EXPECT_EQ(length + 6, f.size());
    // CRC-24Q over everything before the CRC, stored most significant byte first.
    const uint32_t crc = BitwiseCrc24q(f.data(), f.size() - 3);
    EXPECT_EQ(f[f.size() - 3], static_cast<uint8_t>(crc >> 16));
    EXPECT_EQ(f[f.size() - 2], static_cast<uint8_t>(crc >> 8));
    EXPECT_EQ(f[f.size() - 1], static_cast<uint8_t>(crc));
    Reader r(f);
    // The 40-bit header: number 4095, sub-type 4, version 1, the 12-bit station and the 9-bit
    // kind.
    EXPECT_EQ(r.U(12), 4095u);
    EXPECT_EQ(r.U(4), 4u);
    EXPECT_EQ(r.U(3), 1u);
    EXPECT_EQ(r.U(12), station);
    EXPECT_EQ(r.U(9), kind);
    return r;
  }
  static void ExpectEnd(const Reader& r, const std::vector<uint8_t>& f) {
    // The last field, rounded up to a byte, must end where the CRC starts, so only byte padding
    // may follow the fields.
    EXPECT_EQ((r.Bit() + 7) / 8, f.size() - 3) << "the fields must fill the message";
  }

  CGNSSStationData data;
  CGNSSSiteOccupation occupation;
  // The tests change data and occupation after this point and expect the frames to follow, so the
  // encoder has to read them on each Encode call.
  CGNSSMsg4095Encoder encoder{&data, &TestClock};
};

TEST_F(StationEncoderTest, Goldens) {
  // With everything at zero, kind 22 has 3 bytes of body. The transducer kind 24 has 4: a 21-bit
  // zero time, a zero 4-bit count and 7 more zero bits.
  EXPECT_EQ(Encode(kStationKind22),
            (std::vector<uint8_t>{0xD3, 0x00, 0x08, 0xFF, 0xF4, 0x20, 0x00, 0x16, 0x00, 0x00, 0x00, 0x81, 0x58, 0xB8}));
  EXPECT_EQ(Encode(kStationTransducers), (std::vector<uint8_t>{0xD3, 0x00, 0x09, 0xFF, 0xF4, 0x20, 0x00, 0x18, 0x00,
                                                               0x00, 0x00, 0x00, 0x4C, 0xFA, 0xC3}));
}

TEST_F(StationEncoderTest, AntennaAndReceiverTexts) {
  data.stationId = 4095;
  std::strcpy(data.antennaName, "TRM55971.00     NONE");
  std::strcpy(data.antennaSerial, "");
  data.antennaSetupId = 7;
  std::strcpy(data.receiverAntennaName, "ANT-OWN");
  std::strcpy(data.receiverAntennaSerial, "1234567890123456789012345678901");  // 31
  std::strcpy(data.receiverName, "Vardine800");
  std::memset(data.firmware, 'F', sizeof data.firmware - 1);  // 31 characters: sent in full
  std::strcpy(data.serialNumber, "020621150042");

  // Kind 3 without a reduction antenna name goes out as kind 1 with the
  // receiver antenna's texts; with one, as kind 3.
  for (uint8_t flag : {0, 1}) {
    data.antennaNameFlag = flag;
    const auto f = Encode(kStationReceiverAntenna);
    Reader r = Open(f, flag != 0 ? 3u : 1u, 4095);
    EXPECT_EQ(r.Text(), "ANT-OWN");
    // This frame's setup ID is 0, not data.antennaSetupId.
    EXPECT_EQ(r.U(8), 0u);
    EXPECT_EQ(r.Text(), data.receiverAntennaSerial);
    ExpectEnd(r, f);
  }
  {
    const auto f = Encode(kStationAntenna);
    Reader r = Open(f, 1, 4095);
    EXPECT_EQ(r.Text(), "TRM55971.00     NONE");
    EXPECT_EQ(r.U(8), 7u);
    EXPECT_EQ(r.Text(), "");
    ExpectEnd(r, f);
    // The body is the 20-character name and an empty serial, plus 3 bytes for the two lengths and
    // the setup ID.
    EXPECT_EQ(f.size(), 5u + 20 + 0 + 3 + 6);
  }
  {
    const auto f = Encode(kStationReceiver);
    Reader r = Open(f, 2, 4095);
    EXPECT_EQ(r.Text(), "Vardine800");
    EXPECT_EQ(r.Text(), std::string(31, 'F'));
    EXPECT_EQ(r.Text(), "020621150042");
    ExpectEnd(r, f);
  }
  // A text that fills its 32-byte field without a terminator is cut to 31.
  std::memset(data.receiverName, 'N', sizeof data.receiverName);
  const auto f = Encode(kStationReceiver);
  Reader r = Open(f, 2, 4095);
  EXPECT_EQ(r.Text(), std::string(31, 'N'));
}

TEST_F(StationEncoderTest, HeightsAndTheirLimits) {
  data.heightsValid = 1;
  data.slantHeight = 1.5f;
  data.radius = 0.1234f;
  data.verticalHeight = 6.5535f;
  data.azimuth = 6.2831f;
  data.distance = 0.0f;
  const auto f = Encode(kStationHeights);
  // Five fields of 16, 16, 16, 24 and 16 bits make 11 bytes of body.
  ASSERT_EQ(f.size(), 5u + 11 + 6);
  Reader r = Open(f, 21);
  // Heights go in 0.0001 m steps: 1.5 m is 15000, 0.1234 m is 1234, and 6.5535 m fills 16 bits at
  // 65535.
  EXPECT_EQ(r.U(16), 15000u);
  EXPECT_EQ(r.U(16), 1234u);
  EXPECT_EQ(r.U(16), 65535u);
  // The azimuth goes in 24 bits at the same 0.0001 step, so 6.2831 is 62831.
  EXPECT_EQ(r.U(24), 62831u);
  EXPECT_EQ(r.U(16), 0u);
  ExpectEnd(r, f);

  // Nothing wraps: a negative height (the slant mode's negated offset), a
  // height above 6.5535 m, or heights never filled refuse the frame.
  const struct {
    const char* what;
    float CGNSSStationData::*field;
    float value;
  } refused[] = {{"negative vertical", &CGNSSStationData::verticalHeight, -0.0002f},
                 {"vertical above 6.5535", &CGNSSStationData::verticalHeight, 6.5536f},
                 {"slant above 6.5535", &CGNSSStationData::slantHeight, 7.0f},
                 {"not a number", &CGNSSStationData::distance, std::nanf("")}};
  for (const auto& c : refused) {
    // Saving and restoring data keeps each case to a single bad field.
    CGNSSStationData saved = data;
    data.*c.field = c.value;
    EXPECT_TRUE(Encode(kStationHeights).empty()) << c.what;
    data = saved;
  }
  data.heightsValid = 0;
  // heightsValid 0 refuses the frame even though the heights are in range.
  EXPECT_TRUE(Encode(kStationHeights).empty());
}

TEST_F(StationEncoderTest, OccupationTimesAndTexts) {
  std::strcpy(occupation.siteName, "PT-17");
  std::strcpy(occupation.description, "north pillar");
  occupation.type = 1;
  occupation.state = 0;
  const struct {
    double seconds;
    Reader::Time time;
  } cases[] = {
      {0.0, {0, 0, 0, 0, 0}},
      {604800.0, {0, 0, 0, 0, 0}},                 // one whole week clears every field
      {2 * 86400.0 + 5 * 3600.0 + 61.9999, {61, 1, 0, 0, 200}},  // 61.999 s: 0.999 s rounds to 200 x 0.005 s
      {2 * 86400.0 + 5 * 3600.0 + 61.0004, {61, 0, 5, 2, 0}},    // whole after truncation
  };
  // Seconds are taken within the hour. A non-zero fraction selects flag 1 and drops hour and day,
  // while a whole second sends flag 0 with hour 5 and day 2.
  for (const auto& c : cases) {
    g_seconds = c.seconds;
    const auto f = Encode(kStationOccupation);
    // Both epoch forms take 21 bits, so the size is the same in every case: 4 bytes of fields, two
    // length bytes and the 5 + 12 text bytes.
    ASSERT_EQ(f.size(), 5u + 5 + 12 + 6 + 6) << c.seconds;
    Reader r = Open(f, 23);
    const Reader::Time t = r.EpochTime();
    EXPECT_EQ(t.seconds, c.time.seconds) << c.seconds;
    EXPECT_EQ(t.flag, c.time.flag) << c.seconds;
    EXPECT_EQ(t.hour, c.time.hour) << c.seconds;
    EXPECT_EQ(t.day, c.time.day) << c.seconds;
    EXPECT_EQ(t.fraction, c.time.fraction) << c.seconds;
    // The occupation type 1 in 3 bits, the state 0 in 1 bit, then 7 zero bits.
    EXPECT_EQ(r.U(3), 1u);
    EXPECT_EQ(r.U(1), 0u);
    EXPECT_EQ(r.U(7), 0u);
    EXPECT_EQ(r.Text(), "PT-17");
    EXPECT_EQ(r.Text(), "north pillar");
    ExpectEnd(r, f);
  }
  // Texts that fill their 255-byte fields are read only within them.
  std::memset(occupation.siteName, 'S', sizeof occupation.siteName);
  std::memset(occupation.description, 'D', sizeof occupation.description);
  const auto f = Encode(kStationOccupation);
  // Each text goes out with all 255 bytes, the most an 8-bit length can count.
  ASSERT_EQ(f.size(), 5u + 255 + 255 + 6 + 6);
  Reader r = Open(f, 23);
  // Skips the time and the 11 bits of type, state and zero bits.
  r.EpochTime();
  r.U(11);
  EXPECT_EQ(r.Text(), std::string(255, 'S'));
  EXPECT_EQ(r.Text(), std::string(255, 'D'));

  occupation.type = 8;
  // 8 does not fit the 3-bit type, so the frame is refused rather than wrapped.
  EXPECT_TRUE(Encode(kStationOccupation).empty());
  encoder.SetOccupation(nullptr);
  // Without an occupation there is nothing to send.
  EXPECT_TRUE(Encode(kStationOccupation).empty());
}

TEST_F(StationEncoderTest, TransducerReadings) {
  // 25 h 12.75 s is day 1, hour 1, 12 s. It goes out in the full form because the fraction is
  // dropped.
  g_seconds = 3600.0 * 25 + 12.75;  // truncated to whole seconds
  // Fills one transducer slot, and snprintf keeps the name within its field.
  auto set = [this](size_t i, char type, double value, char unit, const char* name) {
    CGNSSMsg4095Transducer& t = data.transducers[i];
    t.type = type;
    t.value = value;
    t.unit = unit;
    std::snprintf(t.name, sizeof t.name, "%s", name);
  };
  set(0, 'P', 1013.25, 'B', "PRESS");
  set(3, 'C', -2147.483647, 'C', "");
  set(14, 'H', 55.5000004, 'P', "HUM-1");
  const auto f = Encode(kStationTransducers);
  // Each reading is 7 bytes (an 8-bit type, a 32-bit value, an 8-bit unit and an 8-bit name
  // length) plus its name. They follow 4 bytes of time, count and 7 zero bits.
  ASSERT_EQ(f.size(), 5u + 4 + (5 + 7) + (0 + 7) + (5 + 7) + 6);
  Reader r = Open(f, 24);
  const Reader::Time t = r.EpochTime();
  EXPECT_EQ(t.seconds, 12u);
  EXPECT_EQ(t.flag, 0u);
  EXPECT_EQ(t.hour, 1u);
  EXPECT_EQ(t.day, 1u);
  // Only slots with a non-zero type are sent, in slot order, so slots 0, 3 and 14 give a count of
  // 3.
  EXPECT_EQ(r.U(4), 3u);
  EXPECT_EQ(r.U(7), 0u);
  const struct {
    char type;
    int64_t value;
    char unit;
    const char* name;
  } readings[] = {{'P', 1013250000, 'B', "PRESS"}, {'C', -2147483647, 'C', ""}, {'H', 55500000, 'P', "HUM-1"}};
  for (const auto& e : readings) {
    EXPECT_EQ(r.U(8), static_cast<uint8_t>(e.type));
    EXPECT_EQ(r.S(32), e.value);
    EXPECT_EQ(r.U(8), static_cast<uint8_t>(e.unit));
    EXPECT_EQ(r.Text(), e.name);
  }
  ExpectEnd(r, f);

  // A value beyond +-2147.483647 refuses the frame.
  data.transducers[3].value = 2147.4836475;
  EXPECT_TRUE(Encode(kStationTransducers).empty());
  data.transducers[3].value = 0.0;
  // Fifteen readings with 80-character names pass 1023 bytes: refused, never cut.
  for (size_t i = 0; i < 15; ++i) set(i, 'T', 1.0, 'X', std::string(80, 'n').c_str());
  // 15 x 87 + 4 = 1309 bytes, beyond the 1023 that a 10-bit length can hold.
  EXPECT_TRUE(Encode(kStationTransducers).empty());
  // Eleven of them fit (4 + 11 x 87 = 961 bytes of body).
  for (size_t i = 11; i < 15; ++i) data.transducers[i].type = 0;
  EXPECT_EQ(Encode(kStationTransducers).size(), 5u + 4 + 11 * 87 + 6);
}

TEST_F(StationEncoderTest, MeteorologicalSensors) {
  CGNSSMsg4095SensorBlock& s = data.sensors;
  s.state = 2;
  s.timeMs = 123456789;  // with a fraction: the within-hour form
  std::strcpy(s.model, "MET4A-1234567890ABCD");  // 20 characters and its terminator
  std::strcpy(s.type, "PTU");
  s.entries[0] = {'P', 0.08, 4201234.5678, 178123.4567, 4779876.5432, 123.4567};
  s.entries[2] = {'H', 2.5, -4201234.5678, -178123.4567, -4779876.5432, -12.0};
  const auto f = Encode(kStationSensors);
  // Each sensor is 64 bytes: an 8-bit kind, the 20-byte model and type, a 32-bit accuracy and four
  // 38-bit values. Before them come 32 bits of state, time, count and 5 zero bits.
  ASSERT_EQ(f.size(), 5u + 4 + 2 * 64 + 6);
  Reader r = Open(f, 27);
  EXPECT_EQ(r.U(2), 2u);
  const Reader::Time t = r.EpochTime();
  // 123456789 ms leaves 1056789 ms within the hour, which is 1056 whole seconds.
  EXPECT_EQ(t.seconds, (123456789u % 3600000u) / 1000u);
  EXPECT_EQ(t.flag, 1u);
  EXPECT_EQ(t.fraction, 158u);  // 0.789 s at 0.005 s
  // Only entries 0 and 2 were set, so the 4-bit count is 2.
  EXPECT_EQ(r.U(4), 2u);
  EXPECT_EQ(r.U(5), 0u);
  const struct {
    char kind;
    int64_t accuracy, x, y, z, h;
  } sensors[] = {{'P', 80000, 42012345678, 1781234567, 47798765432, 1234567},
                 {'H', 2500000, -42012345678, -1781234567, -47798765432, -120000}};
  for (const auto& e : sensors) {
    EXPECT_EQ(r.U(8), static_cast<uint8_t>(e.kind));
    // Model and type are fixed 20-byte fields with no length: the 20-character model fills its
    // field and PTU is padded with zero bytes.
    EXPECT_EQ(r.Bytes(20), "MET4A-1234567890ABCD");
    EXPECT_EQ(r.Bytes(20), std::string("PTU") + std::string(17, '\0'));
    // Accuracy goes in millionths and positions in 0.0001 m steps: 0.08 is 80000 and 4201234.5678
    // is 42012345678.
    EXPECT_EQ(r.S(32), e.accuracy);
    EXPECT_EQ(r.S(38), e.x);
    EXPECT_EQ(r.S(38), e.y);
    EXPECT_EQ(r.S(38), e.z);
    EXPECT_EQ(r.S(38), e.h);
  }
  ExpectEnd(r, f);

  // Positions beyond 38 bits and a sensor state beyond 2 bits are refused.
  s.entries[2].z = 13743895.3472;  // 2^37 x 0.0001 m
  // 2^37 is one past the largest signed 38-bit value, so the frame is refused, while its negative,
  // the smallest such value, still fits below.
  EXPECT_TRUE(Encode(kStationSensors).empty());
  s.entries[2].z = -13743895.3472;
  EXPECT_EQ(Encode(kStationSensors).size(), 5u + 4 + 2 * 64 + 6);
  // 4 needs 3 bits, but the state has only 2.
  s.state = 4;
  EXPECT_TRUE(Encode(kStationSensors).empty());
}

TEST_F(StationEncoderTest, Refusals) {
  // Kinds with no station encoder produce nothing.
  for (uint32_t kind : {0u, 4u, 20u, 25u, 26u, 28u, 511u}) EXPECT_TRUE(Encode(kind).empty()) << kind;
  // A station ID beyond 12 bits.
  data.stationId = 4096;
  // 4096 needs 13 bits.
  EXPECT_TRUE(Encode(kStationKind22).empty());
  data.stationId = 0;
  // A buffer one byte short of the frame, and exactly the frame.
  EXPECT_TRUE(Encode(kStationKind22, 13).empty());
  EXPECT_EQ(Encode(kStationKind22, 14).size(), 14u);
  // No description.
  CGNSSMsg4095Encoder none(nullptr, &TestClock);
  uint8_t out[64];
  EXPECT_EQ(none.Encode(out, sizeof out, kStationKind22), 0u);
  // No GNSS time within the week.
  g_seconds = -1.0;
  EXPECT_TRUE(Encode(kStationTransducers).empty());
  // The CRC helper needs 3 bytes.
  uint8_t crc[3] = {};
  EXPECT_EQ(AppendCrc24(out, 2, crc), 0);
  EXPECT_EQ(AppendCrc24(out, 3, crc), 1);
}

}  // namespace

namespace {

// Every kind through the receiving side's own decoder: what one station
// sends, another reads back.
TEST(StationFramesRoundTrip, TheDecoderReadsWhatTheEncoderWrote) {
  const CGNSSStationData data = SampleStationData();
  const CGNSSSiteOccupation occupation = SampleOccupation();
  // The clock reads 388861.375 s, the same instant as the sample's sensor time of 388861375 ms.
  CGNSSMsg4095Encoder encoder(&data, [] { return 388861.375; });
  encoder.SetOccupation(&occupation);
  // Encodes one kind and decodes it again. The decoder's count plus kFrameOverhead must match the
  // frame, and every frame must carry sub-type 4 and the station's ID.
  const auto decode = [&encoder, &data](uint32_t kind) {
    std::vector<uint8_t> frame(CGNSSMsg4095Encoder::kBufferSize);
    frame.resize(encoder.Encode(frame.data(), frame.size(), kind));
    EXPECT_FALSE(frame.empty()) << kind;
    msg4095test::Decoded d = msg4095test::Decode(frame);
    EXPECT_EQ(d.bytes + CGNSSMsg4095Codec::kFrameOverhead, frame.size()) << kind << " "
                                                                          << static_cast<int>(d.result);
    EXPECT_EQ(d.record->subType, 4);
    EXPECT_EQ(d.record->stationId, data.stationId);
    return d;
  };

  {
    const msg4095test::Decoded d = decode(kStationAntenna);
    EXPECT_EQ(d.record->kind, 1);
    EXPECT_STREQ(d.body().antenna.Name.text, data.antennaName);
    EXPECT_EQ(d.body().antenna.setupId, data.antennaSetupId);
    EXPECT_STREQ(d.body().antenna.Serial.text, data.antennaSerial);
  }
  {
    const msg4095test::Decoded d = decode(kStationReceiver);
    EXPECT_EQ(d.record->kind, 2);
    EXPECT_STREQ(d.body().receiver.Name.text, data.receiverName);
    EXPECT_STREQ(d.body().receiver.FW.text, data.firmware);
    EXPECT_STREQ(d.body().receiver.Serial.text, data.serialNumber);
  }
  {
    const msg4095test::Decoded d = decode(kStationReceiverAntenna);
    EXPECT_EQ(d.record->kind, 3);  // the reduction antenna has a name
    EXPECT_STREQ(d.body().antenna.Name.text, data.receiverAntennaName);
    EXPECT_STREQ(d.body().antenna.Serial.text, data.receiverAntennaSerial);
  }
  {
    const msg4095test::Decoded d = decode(kStationHeights);
    const CGNSSMsg4095AntennaHeights& h = d.body().antennaHeights;
    // The 1e-4 tolerance matches the 0.0001 m step of the heights.
    EXPECT_NEAR(h.slantHeight, data.slantHeight, 1e-4);
    EXPECT_NEAR(h.antennaRadius, data.radius, 1e-4);
    EXPECT_NEAR(h.verticalHeight, data.verticalHeight, 1e-4);
    EXPECT_NEAR(h.offsetDistance, data.distance, 1e-4);
  }
  {
    const msg4095test::Decoded d = decode(kStationOccupation);
    const CGNSSMsg4095Occupation& o = d.body().occupation;
    EXPECT_EQ(o.occupationType, occupation.type);
    EXPECT_EQ(o.occupationState, occupation.state);
    EXPECT_STREQ(o.Name.text, occupation.siteName);
    EXPECT_STREQ(o.Desc.text, occupation.description);
  }
  {
    const msg4095test::Decoded d = decode(kStationTransducers);
    const CGNSSMsg4095Readings& r = d.body().readings;
    // The sample fills slots 0, 4 and 9, and the decoded list holds them packed in that order.
    ASSERT_EQ(r.readingCount, 3);  // the three entries set, in order
    const size_t set[] = {0, 4, 9};
    for (size_t i = 0; i < 3; ++i) {
      const CGNSSMsg4095Transducer& t = data.transducers[set[i]];
      EXPECT_EQ(r.readings[i].transducerType, static_cast<uint8_t>(t.type)) << i;
      EXPECT_NEAR(r.readings[i].value, t.value, 1e-6) << i;
      EXPECT_EQ(r.readings[i].units, static_cast<uint8_t>(t.unit)) << i;
      EXPECT_STREQ(r.readings[i].Sensor.text, t.name) << i;
    }
  }
  {
    const msg4095test::Decoded d = decode(kStationSensors);
    const CGNSSMsg4095MetSensors& m = d.body().metSensors;
    EXPECT_EQ(m.sensorState, data.sensors.state);
    ASSERT_EQ(m.sensorCount, 3);
    for (size_t i = 0; i < 3; ++i) {
      const CGNSSMsg4095Sensor& e = data.sensors.entries[i];
      EXPECT_EQ(m.sensors[i].sensorKind, static_cast<uint8_t>(e.kind)) << i;
      EXPECT_NEAR(m.sensors[i].accuracy, e.accuracy, 1e-6) << i;
      EXPECT_NEAR(m.sensors[i].x, e.x, 1e-3) << i;
      EXPECT_NEAR(m.sensors[i].y, e.y, 1e-3) << i;
      EXPECT_NEAR(m.sensors[i].z, e.z, 1e-3) << i;
      EXPECT_NEAR(m.sensors[i].h, e.h, 1e-3) << i;
    }
  }
}

}  // namespace
