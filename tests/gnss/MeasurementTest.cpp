/*
 * Checks the MPC sentence codec of a measurement: records built on the wire grid are encoded,
 * decoded and encoded again, and both the fields and the bytes must survive. The fixture anchors
 * now with 18 leap seconds, so the 2-byte time tag can be resolved to the half hour nearest now
 * and GLONASS times are shifted by those leap seconds. Further tests pin the wire form of
 * smoothing and Doppler, the refusal of damaged, truncated or incomplete input, the compact block
 * decoder with its cursor and length, and the 32-measurement limit of an epoch.
 */
#include "gnss/Measurement.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "gnss/BigEndian.h"
#include "tests/gnss/GnssTestSupport.h"

namespace {

using gnsstest::kWeek;
// The flags EncodeMPC needs; the refusal test below drops each one in turn and expects
// CGNSSStatusBadRecord.
constexpr uint32_t kEncodeFlags = CGNSSMeasValid | CGNSSMeasElevation | CGNSSMeasAzimuth | CGNSSMeasCaHeader |
                                  CGNSSMeasL1pHeader | CGNSSMeasL2pHeader;

// A measurement whose every field lies on the grid of the MPC format.
CGNSSMeasurement MakeMeasurement(uint32_t number, double secondsOfWeek, bool withL2 = true) {
  CGNSSMeasurement m;
  m.SetSatellite(number);
  m.m_time = CGNSSTime(kWeek, secondsOfWeek);
  m.m_flags = kEncodeFlags;
  m.m_elevation = 47;
  m.m_azimuth = 212;
  m.m_channel = 9;
  for (int i = 0; i < CGNSSSignalCount; ++i) {
    CGNSSSignalData& s = m.m_signal[i];
    s.warning = static_cast<uint8_t>(0x10 + i);
    // With withL2 false the L2P block is left empty: goodness 0 skips every later field, as an
    // empty block on the wire keeps only its first two bytes.
    s.goodness = (i == CGNSSSignalL2P && !withL2) ? 0 : static_cast<uint8_t>(3 + i);
    if (s.goodness == 0) continue;
    s.polarity = static_cast<uint8_t>(i);
    s.snr = static_cast<uint8_t>(40 + i);
    s.status5 = static_cast<uint8_t>(0xA0 + i);
    // The values are chosen so that a decode gives them back exactly and EXPECT_EQ on doubles can
    // hold; for example the Doppler is a whole number of 0.0001 units.
    s.phase = -112345.678125 * (i + 1);
    s.range = 0.0712345678901 + i * 1e-9;
    s.doppler = (-12345678 + i) * 0.0001;
    s.smoothing = i == 0 ? -1.5f : 0.29f;
    s.smoothingCount = static_cast<uint8_t>(100 + i);
  }
  return m;
}

std::vector<uint8_t> Encode(const CGNSSMeasurement& m, uint8_t tag) {
  // A buffer of exactly kMpcLength bytes: 11 header bytes, a 95-byte body that ends in the XOR
  // byte, then CR LF, 108 in all, as the checks on bytes 106 and 107 show.
  std::vector<uint8_t> out(CGNSSMeasurement::kMpcLength);
  EXPECT_EQ(m.EncodeMPC(out.data(), out.size(), tag), CGNSSStatusOk);
  return out;
}

class MpcTest : public ::testing::Test {
 protected:
  // Now is week 2100, 100000 s, with 18 leap seconds; tests that need another now move it
  // themselves.
  void SetUp() override { gnsstest::SetNow(kWeek, 100000.0, 18.0); }
};

TEST_F(MpcTest, RoundTripKeepsEveryFieldAndByte) {
  struct Case {
    const char* legend;
    uint32_t number;
    uint8_t wireSatellite;
    uint8_t index;
  };
  // SBAS goes on the wire as number - 87 (120 → 33, 151 → 64), and in every case the decoded index
  // is the wire byte minus one: GPS 5 → 4, GLONASS 65 → 64.
  const Case cases[] = {
      {"GPS", 5, 5, 4},
      {"SBAS travels as number - 87", 120, 33, 32},
      {"last SBAS", 151, 64, 63},
      {"GLONASS, time shifted by the leap seconds", 65, 65, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const CGNSSMeasurement original = MakeMeasurement(c.number, 100012.5);
    const std::vector<uint8_t> bytes = Encode(original, 7);
    // The satellite byte sits at body offset 3, after the 2-byte time tag at offsets 0 and 1.
    ASSERT_EQ(std::memcmp(bytes.data(), "$PQRVR,MPC,", 11), 0);
    EXPECT_EQ(bytes[11 + 3], c.wireSatellite);
    EXPECT_EQ(bytes[106], '\r');
    EXPECT_EQ(bytes[107], '\n');

    CGNSSMeasurement decoded;
    uint8_t tag = 0;
    // The tag given to EncodeMPC comes back through the out parameter.
    ASSERT_EQ(decoded.DecodeMPC(bytes.data(), bytes.size(), tag), CGNSSStatusOk);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(decoded.m_satIndex, c.index);
    EXPECT_EQ(decoded.m_recordType, CGNSSRecordTypeMPC);
    EXPECT_EQ(decoded.m_time.m_week, kWeek);
    EXPECT_NEAR(decoded.m_time.m_seconds, 100012.5, 1e-9);
    EXPECT_EQ(decoded.m_elevation, 47);
    EXPECT_EQ(decoded.m_azimuth, 212);
    EXPECT_EQ(decoded.m_channel, 9);
    EXPECT_EQ(decoded.m_l1Lock, 0x60);
    EXPECT_EQ(decoded.m_l2Lock, 0x60);
    EXPECT_EQ(decoded.m_flags, 0x0FF0F9FFu);
    for (int i = 0; i < CGNSSSignalCount; ++i) {
      SCOPED_TRACE(i);
      const CGNSSSignalData& a = original.m_signal[i];
      const CGNSSSignalData& b = decoded.m_signal[i];
      EXPECT_EQ(b.warning, a.warning);
      EXPECT_EQ(b.goodness, a.goodness);
      EXPECT_EQ(b.polarity, a.polarity);
      EXPECT_EQ(b.snr, a.snr);
      EXPECT_EQ(b.status5, a.status5);
      EXPECT_EQ(b.phase, a.phase);
      EXPECT_EQ(b.range, a.range);
      EXPECT_EQ(b.doppler, a.doppler);
      EXPECT_EQ(b.smoothing, a.smoothing);
      EXPECT_EQ(b.smoothingCount, a.smoothingCount);
      // quality is never set by MakeMeasurement, yet every decoded MPC signal reports 127.
      EXPECT_EQ(b.quality, 127);
    }
    // Re-encoding the decoded record must reproduce every byte, so no field may be lost or rounded
    // differently on the way back.
    EXPECT_EQ(Encode(decoded, 7), bytes);
  }
}

TEST_F(MpcTest, EmptyBlocksCarryOnlyWarningAndGoodness) {
  CGNSSMeasurement m = MakeMeasurement(12, 100000.0);
  // Goodness 0 in every signal empties all three blocks, which also changes the decoded flags
  // below.
  for (CGNSSSignalData& s : m.m_signal) s.goodness = 0;
  const std::vector<uint8_t> bytes = Encode(m, 0);
  // The three 29-byte blocks start at body offsets 7, 36 and 65 (7 + 29 = 36, 36 + 29 = 65), and
  // in each only the first two bytes may be non-zero.
  for (size_t block : {7u, 36u, 65u}) {
    for (size_t i = 2; i < 29; ++i) ASSERT_EQ(bytes[11 + block + i], 0) << block << " " << i;
  }
  CGNSSMeasurement decoded;
  uint8_t tag = 99;
  ASSERT_EQ(decoded.DecodeMPC(bytes.data(), bytes.size(), tag), CGNSSStatusOk);
  EXPECT_EQ(decoded.m_flags, 0x05700001u);
  EXPECT_FALSE(decoded.IsL1Usable());
  // The L1P warning 0x10 + 1 survives even though the rest of its block is empty.
  EXPECT_EQ(decoded.m_signal[CGNSSSignalL1P].warning, 0x11);
  EXPECT_EQ(Encode(decoded, 0), bytes);
}

TEST_F(MpcTest, SmoothingAndDopplerWireForm) {
  CGNSSMeasurement m = MakeMeasurement(3, 100000.0);
  m.m_signal[CGNSSSignalCA].smoothing = -1.5f;
  m.m_signal[CGNSSSignalCA].smoothingCount = 0x2A;
  m.m_signal[CGNSSSignalCA].doppler = -0.00019;  // truncated towards zero: -1 unit
  m.m_signal[CGNSSSignalL1P].smoothing = 1e6f;   // beyond 23 bits: held at the largest magnitude
  m.m_signal[CGNSSSignalL1P].doppler = 1e9;      // beyond 32 bits: held at the limit
  const std::vector<uint8_t> bytes = Encode(m, 0);
  // Block starts: C/A at body offset 7, L1P at 36.
  const uint8_t* ca = bytes.data() + 11 + 7;
  const uint8_t* l1p = bytes.data() + 11 + 36;
  // The smoothing word is at block offset 25: the count in the top byte, 0x800000 as the sign bit
  // and the magnitude in 0.01 units, so -1.5 gives 150.
  EXPECT_EQ(ReadBigEndian32(ca + 25, 4), 0x2A000000u | 0x800000u | 150u);
  // The Doppler word is at offset 21 in 0.0001 units: -0.00019 is -1.9 units and truncates to -1,
  // not -2.
  EXPECT_EQ(static_cast<int32_t>(ReadBigEndian32(ca + 21, 4)), -1);
  // 1e6 is 1e8 units of 0.01, beyond the 23-bit magnitude, so it is held at 0x7FFFFF with the sign
  // clear.
  EXPECT_EQ(ReadBigEndian32(l1p + 25, 4) & 0xFFFFFFu, 0x7FFFFFu);
  // 1e9 is 1e13 units, so the signed 32-bit word is held at its largest positive value.
  EXPECT_EQ(ReadBigEndian32(l1p + 21, 4), 0x7FFFFFFFu);
}

TEST_F(MpcTest, TimeTagResolvesNearNowAndShiftsGlonassByTheLeapSeconds) {
  // The tag holds seconds modulo 1800 s in units of 50 ms, the unit nearest the time.
  struct Case {
    const char* legend;
    double now;
    uint32_t number;
    double recordSeconds;  // what the encoder is given
    uint16_t wireTag;      // units of 50 ms
    double decodedSeconds;
  };
  // Worked: 100000.0 mod 1800 = 1000 s = 20000 units; 5399.8 mod 1800 = 1799.8 s = 35996; 5399.98
  // is 35999.6 units, which rounds to 36000 and wraps to 0, decoded as 5400.0. For GLONASS the tag
  // comes from the time minus 18 s: 99982 mod 1800 = 982 s = 19640, and 5 - 18 = -13 wraps to 1787
  // s = 35740.
  const Case cases[] = {
      {"GPS, just after the half hour", 1800.2 + 3600, 7, 5399.8, 35996, 5399.8},
      {"GPS, tag past the half hour", 1799.9 + 3600, 7, 5400.5, 10, 5400.5},
      {"GPS, rounded to the nearest 50 ms: up", 100000.0, 7, 100000.04, 20001, 100000.05},
      {"GPS, rounded to the nearest 50 ms: down", 100000.0, 7, 100000.02, 20000, 100000.0},
      {"GPS, a 20 Hz epoch between two tenths", 100000.0, 7, 100000.05, 20001, 100000.05},
      {"GPS, the 20 Hz epoch before a whole second", 100000.0, 7, 100000.95, 20019, 100000.95},
      {"GPS, the last unit of the half hour", 1800.0 + 3600, 7, 5399.95, 35999, 5399.95},
      {"GPS, nearer the half hour than its last unit", 1800.0 + 3600, 7, 5399.98, 0, 5400.0},
      {"GLONASS: the tag is the time minus the leap seconds", 100000.0, 70, 100000.0, 19640, 100000.0},
      {"GLONASS at 20 Hz", 100000.0, 70, 100000.05, 19641, 100000.05},
      {"GLONASS in the first seconds of the week", 5.0, 70, 5.0, 35740, 5.0},
      {"GLONASS at 20 Hz in the first seconds of the week", 5.0, 70, 5.05, 35741, 5.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Each case moves now, so the decoder picks the half hour nearest it: tag 35996 with now at
    // 5400.2 resolves back to 5399.8 rather than forward to 7199.8.
    gnsstest::SetNow(kWeek, c.now, 18.0);
    const std::vector<uint8_t> bytes = Encode(MakeMeasurement(c.number, c.recordSeconds), 0);
    EXPECT_EQ(ReadBigEndian32(bytes.data() + 11, 2), c.wireTag);
    CGNSSMeasurement decoded;
    uint8_t tag = 0;
    ASSERT_EQ(decoded.DecodeMPC(bytes.data(), bytes.size(), tag), CGNSSStatusOk);
    EXPECT_EQ(decoded.m_time.m_week, kWeek);
    EXPECT_NEAR(decoded.m_time.m_seconds, c.decodedSeconds, 1e-6);
  }
}

// A board at 20 Hz: every epoch of a second goes out with its own tag, one
// 50 ms unit after the one before; at 10 Hz and slower the tags are those of
// the 0.1 s grid (two units a tenth).
TEST_F(MpcTest, EveryTwentyHertzEpochHasItsOwnTag) {
  const struct {
    double period;
    uint32_t units;  // 50 ms units from one epoch to the next
  } rates[] = {{0.05, 1}, {0.1, 2}, {0.2, 4}, {1.0, 20}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.period);
    // 1000 s into the half hour of 100000 s: tag 20000.
    for (int k = 0; k * rate.period < 2.0; ++k) {
      // At 20 Hz, k = 1 gives 100000.05, which is 1000.05 s into the half hour, tag 20001; at 10
      // Hz, k = 1 gives 100000.1 and tag 20002.
      const double t = 100000.0 + k * rate.period;
      const std::vector<uint8_t> bytes = Encode(MakeMeasurement(7, t), 0);
      EXPECT_EQ(ReadBigEndian32(bytes.data() + 11, 2), 20000u + k * rate.units) << t;
    }
  }
}

TEST_F(MpcTest, HeaderIsOptional) {
  const std::vector<uint8_t> bytes = Encode(MakeMeasurement(9, 100001.0), 3);
  CGNSSMeasurement withHeader, bare;
  uint8_t tag1 = 0, tag2 = 0;
  ASSERT_EQ(withHeader.DecodeMPC(bytes.data(), bytes.size(), tag1), CGNSSStatusOk);
  // The bare form starts at the body and is 95 bytes, the body with its XOR byte but without
  // header or CR LF.
  ASSERT_EQ(bare.DecodeMPC(bytes.data() + 11, 95, tag2), CGNSSStatusOk);
  EXPECT_EQ(tag1, tag2);
  // Encoding the record decoded from the bare form still writes the header, so the bytes match the
  // full sentence.
  EXPECT_EQ(Encode(bare, tag2), bytes);
}

TEST_F(MpcTest, MalformedMessagesAreRefused) {
  const std::vector<uint8_t> good = Encode(MakeMeasurement(9, 100001.0), 3);
  struct Case {
    const char* legend;
    size_t offset;  // byte changed (SIZE_MAX: none)
    uint8_t value;
    size_t length;
    CGNSSStatus expected;
  };
  // Byte 105 is the XOR byte over the 94 body bytes, offset 9 is the last letter of the name, and
  // 105 bytes end just before the XOR byte.
  const Case cases[] = {
      {"bad XOR byte", 105, static_cast<uint8_t>(good[105] ^ 1), 108, CGNSSStatusBadChecksum},
      {"flipped body bit", 11 + 40, static_cast<uint8_t>(good[51] ^ 0x80), 108, CGNSSStatusBadChecksum},
      {"other message name", 9, 'D', 108, CGNSSStatusBadHeader},
      {"header cut short", SIZE_MAX, 0, 8, CGNSSStatusBadHeader},
      {"body cut before the XOR byte", SIZE_MAX, 0, 105, CGNSSStatusRefused},
      {"header only", SIZE_MAX, 0, 11, CGNSSStatusRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::vector<uint8_t> changed = good;
    if (c.offset != SIZE_MAX) changed[c.offset] = c.value;
    // ExactBytes holds exactly length bytes, so a decoder that reads past its given length is
    // reported by the address sanitizer.
    const gnsstest::ExactBytes bytes(changed.data(), c.length);
    CGNSSMeasurement m = MakeMeasurement(1, 0);
    uint8_t tag = 0;
    EXPECT_EQ(m.DecodeMPC(bytes.data(), bytes.size(), tag), c.expected);
    // The record starts valid from MakeMeasurement; a refused decode must leave it invalid rather
    // than keep its old contents.
    EXPECT_FALSE(m.IsValid());
  }
  // Every truncation of a bare body is refused without reading past its end.
  for (size_t length = 0; length < 95; ++length) {
    // Lengths 0 to 94: every bare body shorter than 95 bytes must be refused.
    const gnsstest::ExactBytes bytes(good.data() + 11, length);
    CGNSSMeasurement m;
    uint8_t tag = 0;
    EXPECT_NE(m.DecodeMPC(bytes.data(), bytes.size(), tag), CGNSSStatusOk) << length;
  }
}

TEST_F(MpcTest, UnknownSatelliteIsCarriedWithTheInvalidIndex) {
  // Satellite 0 is resolved like GLONASS (leap seconds added) and written back as 0.
  for (uint8_t wire : {0, 152, 255}) {
    SCOPED_TRACE(int{wire});
    std::vector<uint8_t> bytes = Encode(MakeMeasurement(5, 100000.0), 0);
    bytes[11 + 3] = wire;
    // The XOR is recomputed over the 94 body bytes so that only the satellite byte differs, not
    // the checksum.
    bytes[105] = XorBytes(bytes.data() + 11, 94);
    CGNSSMeasurement m;
    uint8_t tag = 0;
    ASSERT_EQ(m.DecodeMPC(bytes.data(), bytes.size(), tag), CGNSSStatusOk);
    EXPECT_EQ(m.m_satIndex, kSvInvalidIndex);
    EXPECT_EQ(SvSystem(m.m_satIndex), 0u);
    // Wire 0 is shifted by the 18 leap seconds as GLONASS is, giving 100018; 152 and 255 keep the
    // GPS time.
    EXPECT_NEAR(m.m_time.m_seconds, wire == 0 ? 100018.0 : 100000.0, 1e-6);
    const std::vector<uint8_t> again = Encode(m, 0);
    // The invalid index is written back as satellite 0, so only wire 0 re-encodes to the same
    // bytes.
    EXPECT_EQ(again[11 + 3], 0);
    if (wire == 0) {
      EXPECT_EQ(again, bytes);
    }
  }
}

TEST_F(MpcTest, EncoderRefusesIncompleteRecordsAndSmallBuffers) {
  for (uint32_t missing : {CGNSSMeasValid, CGNSSMeasElevation, CGNSSMeasAzimuth, CGNSSMeasCaHeader,
                           CGNSSMeasL1pHeader, CGNSSMeasL2pHeader}) {
    CGNSSMeasurement m = MakeMeasurement(5, 100000.0);
    // Clearing any one required flag must make EncodeMPC return BadRecord and leave the buffer all
    // zero.
    m.m_flags &= ~missing;
    std::array<uint8_t, 108> out{};
    EXPECT_EQ(m.EncodeMPC(out.data(), out.size(), 0), CGNSSStatusBadRecord) << missing;
    EXPECT_EQ(out, (std::array<uint8_t, 108>{}));
  }
  std::array<uint8_t, 107> small{};
  // One byte short of kMpcLength gives CGNSSStatusFull even for a complete record.
  EXPECT_EQ(MakeMeasurement(5, 0).EncodeMPC(small.data(), small.size(), 0), CGNSSStatusFull);
}

// ---- compact blocks ------------------------------------------------------------

struct CompactBlock {
  std::vector<uint8_t> bytes;
  CompactBlock& Byte(int v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Appends the low n bytes of v big-endian, so Be(0xFFFFF6, 3) adds FF FF F6.
  CompactBlock& Be(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

TEST(CompactBlock, DecodesL1AndL2Parts) {
  const CompactBlock block = CompactBlock{}
                                 .Byte(4)                 // leading channel
                                 .Byte(12)                // satellite
                                 .Be(712345678, 4)        // C/A range x 1e-10 s
                                 .Byte(0x25)              // status: SNR 5, L2 flag (bit 5), phase present
                                 .Be(1234567, 3)          // C/A phase x 0.001
                                 .Be(0xFFFFF6, 3)         // C/A Doppler -10 units
                                 .Byte(0x61)              // L1 lock
                                 .Byte(0x7E)              // C/A quality
                                 .Byte(0xC0)              // L1 fine value -64/256
                                 .Be(0xFFFE, 2)           // L1P range difference -2 units
                                 .Be(0x8000, 2)           // L2P difference: no value
                                 .Be(7654321, 3)          // L2P phase
                                 .Be(0x800000, 3)         // L2P Doppler: no value
                                 .Byte(0x62)              // L2 lock
                                 .Byte(0x55);             // L1P and L2P quality
  const uint8_t* cursor = block.bytes.data();
  size_t length = 0;
  CGNSSMeasurement m;
  // The block is 28 bytes; DecodeCompact must move the cursor past all of them and report the same
  // length.
  ASSERT_EQ(m.DecodeCompact(cursor, block.bytes.data() + block.bytes.size(), 'c', true, true, true, length),
            CGNSSStatusOk);
  EXPECT_EQ(length, block.bytes.size());
  EXPECT_EQ(cursor, block.bytes.data() + block.bytes.size());
  EXPECT_EQ(m.m_channel, 4);
  // Satellite byte 12 becomes index 11.
  EXPECT_EQ(m.m_satIndex, 11);
  EXPECT_EQ(m.m_recordType, CGNSSRecordTypeCompact);
  // Range: 712345678 × 1e-10 s = 0.0712345678 s.
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalCA].range, 0.0712345678);
  EXPECT_EQ(m.m_signal[CGNSSSignalCA].snr, 5 + 26);
  // Phase: 1234567 × 0.001 = 1234.567. Doppler 0xFFFFF6 is -10 as a signed 24-bit value and is
  // expected as -0.04.
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalCA].phase, 1234.567);
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalCA].doppler, -0.04);
  // 0xC0 is -64 as a signed byte, and -64 / 256 = -0.25.
  EXPECT_DOUBLE_EQ(m.m_l1Fine, -0.25);
  // The L1P range is the C/A range plus the signed difference 0xFFFE, which is -2 units of 1e-10
  // s.
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalL1P].range, 0.0712345678 - 2e-10);
  // The L2P difference 0x8000 means no value, so the L2P range equals the C/A range, and the
  // expected flags below hold no L2P range or Doppler bit.
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalL2P].range, 0.0712345678);
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalL2P].phase, 7654.321);
  EXPECT_EQ(m.m_l1Lock, 0x61);
  EXPECT_EQ(m.m_l2Lock, 0x62);
  EXPECT_EQ(m.m_signal[CGNSSSignalL2P].quality, 0x55);
  const uint32_t expected = CGNSSMeasValid | CGNSSMeasCaRange | CGNSSMeasCaPhase | CGNSSMeasCaDoppler |
                            CGNSSMeasCaSnr | CGNSSMeasL2Announced | CGNSSMeasL2Flag | CGNSSMeasL1Lock |
                            CGNSSMeasCaQuality | CGNSSMeasL1Fine | CGNSSMeasL1pRange | CGNSSMeasL2Lock |
                            CGNSSMeasL1pQuality | CGNSSMeasL2pQuality;
  EXPECT_EQ(m.m_flags, expected);
  EXPECT_TRUE(m.IsL1pComplete());
  EXPECT_FALSE(m.IsL2Complete());
}

TEST(CompactBlock, AnnouncedButAbsentL2PartIsSkipped) {
  CompactBlock block = CompactBlock{}.Byte(120).Byte(2).Be(1, 4).Byte(0xC3).Be(0, 3).Be(100, 3).Byte(0).Byte(0);
  // 13 filler bytes of 0xEE follow the 15 built bytes.
  block.bytes.resize(block.bytes.size() + 13, 0xEE);
  const uint8_t* cursor = block.bytes.data();
  size_t length = 0;
  CGNSSMeasurement m;
  ASSERT_EQ(m.DecodeCompact(cursor, block.bytes.data() + block.bytes.size(), 'r', false, true, false, length),
            CGNSSStatusOk);
  // The 15 built bytes plus the 13 filler bytes: all 28 are consumed.
  EXPECT_EQ(length, 1u + 14 + 13);
  EXPECT_EQ(m.m_channel, 2);
  EXPECT_EQ(m.m_satIndex, 32);  // SBAS 120
  EXPECT_EQ(m.m_signal[CGNSSSignalCA].snr, 3 + 23);
  EXPECT_DOUBLE_EQ(m.m_signal[CGNSSSignalCA].doppler, 0.2);
  // Status 0xC3 sets neither the phase flag nor the L2 announcement flag.
  EXPECT_EQ(m.m_flags & (CGNSSMeasCaPhase | CGNSSMeasL2Announced), 0u);
}

TEST(CompactBlock, RefusesUnknownSatelliteAndShortInput) {
  // A 14-byte block: satellite, 4-byte range, status, 3-byte phase, 3-byte Doppler and two single
  // bytes.
  auto makeBlock = [](int satellite) {
    return CompactBlock{}.Byte(satellite).Be(1, 4).Byte(0).Be(0, 3).Be(0, 3).Byte(0).Byte(0);
  };
  const CompactBlock unknown = makeBlock(0);
  const uint8_t* cursor = unknown.bytes.data();
  size_t length = 0;
  CGNSSMeasurement m;
  // Satellite 0 is refused before anything is consumed, so the cursor stays at the block start.
  EXPECT_EQ(m.DecodeCompact(cursor, unknown.bytes.data() + unknown.bytes.size(), 'c', false, false, false, length),
            CGNSSStatusUnknownSatellite);
  EXPECT_EQ(cursor, unknown.bytes.data());
  const CompactBlock good = makeBlock(7);
  // Each proper prefix, 0 to 13 bytes, read from an exact-size copy, must be refused as too short.
  for (size_t cut = 0; cut < good.bytes.size(); ++cut) {
    const gnsstest::ExactBytes part(good.bytes.data(), cut);
    cursor = part.data();
    EXPECT_EQ(m.DecodeCompact(cursor, part.data() + part.size(), 'c', false, false, false, length),
              CGNSSStatusRefused)
        << cut;
  }
}

// ---- measurement epoch ----------------------------------------------------------

TEST(MeasurementEpoch, HoldsThirtyTwoValidMeasurements) {
  CGNSSMeasurementEpoch epoch;
  epoch.Init(1);
  CGNSSMeasurement invalid = MakeMeasurement(1, 10.0);
  // With no flags the measurement is not valid, so Add refuses it and adds nothing.
  invalid.m_flags = 0;
  EXPECT_EQ(epoch.Add(invalid), CGNSSStatusBadRecord);
  // Satellites 1 to 32 fill the epoch; measurement n has time 10 + n.
  for (uint32_t n = 1; n <= 32; ++n) ASSERT_EQ(epoch.Add(MakeMeasurement(n, 10.0 + n)), CGNSSStatusOk);
  // A 33rd measurement is ignored rather than refused as bad, and the count stays 32.
  EXPECT_EQ(epoch.Add(MakeMeasurement(1, 50.0)), CGNSSStatusIgnored);
  EXPECT_EQ(epoch.m_count, 32);
  EXPECT_EQ(epoch.m_time.m_seconds, 11.0);  // the first measurement's time
  EXPECT_EQ(epoch.m_recordType, CGNSSRecordTypeEpoch);

  CGNSSMeasurementEpoch other;
  other.Init(2);
  other.Add(MakeMeasurement(70, 12.0));
  CGNSSMeasurementEpoch small;
  small.Init(1);
  small.Add(MakeMeasurement(3, 5.0));
  // Append brings in the other epoch's single measurement, 1 + 1 = 2, while the epoch keeps its
  // own first time of 5.0.
  small.Append(other);
  EXPECT_EQ(small.m_count, 2);
  EXPECT_EQ(small.m_time.m_seconds, 5.0);
  // A full epoch takes nothing more from Append.
  epoch.Append(other);
  EXPECT_EQ(epoch.m_count, 32);
}

}  // namespace
