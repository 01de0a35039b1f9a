/*
 * Tests the navigation sentence records and the SBAS data record. Sentences are built here with
 * MakeSentence and parsed, and Build must reproduce them byte for byte. Each kind is also parsed
 * from its bare body and must refuse every single-bit error, a wrong name and every truncation.
 * Named-field tests pin the big-endian week, seconds, issue and reference words, the signed
 * fields, the satellite mapping and the one-byte week. The SBAS tests fill a record from a block,
 * format the DAT reply with the time of day after the leap seconds, and check what SetFromBlock
 * refuses and what it keeps.
 */
#include "gnss/NavRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/gnss/GnssTestSupport.h"

namespace {

using gnsstest::Bytes;
using gnsstest::MakeBody;
using gnsstest::MakeSentence;

template <class Record>
Bytes BuildOf(const Record& record) {
  // Five spare bytes show that Build accepts a buffer longer than the sentence; only the first
  // Length() bytes are kept for the comparison.
  Bytes out(Record::Length() + 5, 0xAA);
  EXPECT_EQ(record.Build(out.data(), out.size()), CGNSSStatusOk);
  out.resize(Record::Length());
  return out;
}

// Round trip, bare body, every single-bit error, wrong header and every truncation.
template <class Record>
void CheckSentence(const char* header, uint8_t recordType, size_t sentenceLength, const Bytes& body) {
  SCOPED_TRACE(header);
  const Bytes sentence = MakeSentence(header, body);
  // Length() is the 11 header bytes, the body and 4 bytes of sum and CR LF: 68 + 15 = 83 for SNW.
  ASSERT_EQ(Record::Length(), sentenceLength);
  ASSERT_EQ(sentence.size(), sentenceLength);

  Record record;
  ASSERT_EQ(record.Parse(sentence.data(), sentence.size()), CGNSSStatusOk);
  EXPECT_TRUE(record.IsValid());
  EXPECT_EQ(record.m_recordType, recordType);
  EXPECT_EQ(BuildOf(record), sentence);

  Record bare;
  // The bare form lacks the 11-byte header, yet Build still writes it.
  ASSERT_EQ(bare.Parse(sentence.data() + 11, sentence.size() - 11), CGNSSStatusOk);
  EXPECT_EQ(BuildOf(bare), sentence);

  // The flips cover the body and the two sum bytes but not CR LF. The sum adds 16-bit words and
  // keeps the low 16 bits, so a single flip changes it by 2^k with k below 16 and cannot go
  // unnoticed; every body here has even length, so each byte is in the sum.
  for (size_t byte = 11; byte < sentence.size() - 2; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = sentence;
      bad[byte] ^= static_cast<uint8_t>(1 << bit);
      Record r;
      ASSERT_EQ(r.Parse(bad.data(), bad.size()), CGNSSStatusBadChecksum) << byte << ":" << bit;
      ASSERT_FALSE(r.IsValid());
    }
  }
  Bytes wrongName = sentence;
  // Index 8 is the second letter of the name; Parse must refuse it and leave the record that
  // parsed before invalid.
  wrongName[8] = 'X';
  EXPECT_EQ(record.Parse(wrongName.data(), wrongName.size()), CGNSSStatusBadHeader);
  EXPECT_FALSE(record.IsValid());
  // Every cut that loses more than CR LF is refused, and each is read from an exact-size copy so
  // that a read past the cut is reported.
  for (size_t cut = 0; cut < sentence.size() - 2; ++cut) {
    const gnsstest::ExactBytes part(sentence.data(), cut);
    Record r;
    ASSERT_NE(r.Parse(part.data(), part.size()), CGNSSStatusOk) << cut;
  }
}

TEST(NavSentence, EveryKindRoundTripsAndRefusesDamage) {
  // The fixed fields set the satellite fields each kind needs, for example byte 67 of SNW to 40
  // and the two-byte SAL index at 0 to 5.
  CheckSentence<CGNSSRecordSNW>("$PQRVR,SNW,", 34, 83, MakeBody(68, {{67, {40}}}));
  CheckSentence<CGNSSRecordSAW>("$PQRVR,SAW,", 33, 51, MakeBody(36, {{35, {33}}}));
  CheckSentence<CGNSSRecordION>("$PQRVR,ION,", 29, 89, MakeBody(74, {}));
  CheckSentence<CGNSSRecordSNV>("$PQRVR,SNV,", 28, 145, MakeBody(130, {}));
  CheckSentence<CGNSSRecordSAL>("$PQRVR,SAL,", 27, 83, MakeBody(68, {{0, {0, 5}}}));
  CheckSentence<CGNSSRecordSNG>("$PQRVR,SNG,", 31, 95, MakeBody(80, {{78, {0, 7}}}));
  CheckSentence<CGNSSRecordSAG>("$PQRVR,SAG,", 30, 57, MakeBody(42, {{0, {0, 32}}, {4, {0, 1}}}));
}

TEST(NavSentence, NamedFieldsTimeAndSatellite) {
  const Bytes snvBody = MakeBody(130, {{0, {0x08, 0x34}},               // week 2100
                                       {2, {0x00, 0x01, 0x86, 0xA0}},   // 100000 s
                                       {30, {0x00, 0x00, 0x01, 0x2C}},  // issue word 300
                                       {62, {0x00, 0x01, 0x89, 0xC0}},  // reference time 100800 s
                                       {128, {11}}});
  CGNSSRecordSNV snv;
  const Bytes sentence = MakeSentence("$PQRVR,SNV,", snvBody);
  ASSERT_EQ(snv.Parse(sentence.data(), sentence.size()), CGNSSStatusOk);
  EXPECT_EQ(snv.m_time.m_week, 2100);
  EXPECT_EQ(snv.m_time.m_seconds, 100000.0);
  EXPECT_EQ(snv.GetIssueWord(), 300u);
  EXPECT_EQ(snv.GetReferenceTime(), 100800u);
  EXPECT_EQ(snv.m_satIndex, 11);
  // Build writes whole seconds, so the .9 is dropped and the original sentence comes back.
  snv.m_time.m_seconds = 100000.9;  // written as whole seconds
  EXPECT_EQ(BuildOf(snv), sentence);

  // 0xFFFE at offset 54 is -2 as a signed 16-bit value.
  const Bytes ionBody = MakeBody(74, {{54, {0xFF, 0xFE}}});
  CGNSSRecordION ion;
  const Bytes ionSentence = MakeSentence("$PQRVR,ION,", ionBody);
  ASSERT_EQ(ion.Parse(ionSentence.data(), ionSentence.size()), CGNSSStatusOk);
  EXPECT_EQ(ion.GetLeapSeconds(), -2);
  EXPECT_EQ(ion.m_satIndex, kSvInvalidIndex);

  struct SatCase {
    const char* legend;
    uint8_t expectedIndex;
    CGNSSStatus (*parse)(const Bytes&, uint8_t&);
    Bytes sentence;
  };
  // parseAs takes a null pointer only to pick the record type R, and returns a capture-free lambda
  // that unary + turns into a function pointer, so that records of different types fit one array.
  auto parseAs = []<class R>(R*) {
    return +[](const Bytes& s, uint8_t& index) {
      R r;
      const CGNSSStatus status = r.Parse(s.data(), s.size());
      index = r.m_satIndex;
      return status;
    };
  };
  // The SBAS bytes 33 and 64 map to indices 32 and 63, one below the wire byte; GLONASS slot 1
  // maps to 64, while slot 0 and a 16-bit index of 256 give kSvInvalidIndex.
  const SatCase cases[] = {
      {"SNW 33 is SBAS 120", 32, parseAs(static_cast<CGNSSRecordSNW*>(nullptr)),
       MakeSentence("$PQRVR,SNW,", MakeBody(68, {{67, {33}}}))},
      {"SAW 64 is SBAS 151", 63, parseAs(static_cast<CGNSSRecordSAW*>(nullptr)),
       MakeSentence("$PQRVR,SAW,", MakeBody(36, {{35, {64}}}))},
      {"SNG slot 1 is GLONASS 65", 64, parseAs(static_cast<CGNSSRecordSNG*>(nullptr)),
       MakeSentence("$PQRVR,SNG,", MakeBody(80, {{78, {0, 1}}}))},
      {"SNG slot 0 is no satellite", kSvInvalidIndex, parseAs(static_cast<CGNSSRecordSNG*>(nullptr)),
       MakeSentence("$PQRVR,SNG,", MakeBody(80, {{78, {0, 0}}}))},
      {"SAL index above 255 is no satellite", kSvInvalidIndex, parseAs(static_cast<CGNSSRecordSAL*>(nullptr)),
       MakeSentence("$PQRVR,SAL,", MakeBody(68, {{0, {1, 0}}}))},
  };
  for (const SatCase& c : cases) {
    SCOPED_TRACE(c.legend);
    uint8_t index = 0;
    ASSERT_EQ(c.parse(c.sentence, index), CGNSSStatusOk);
    EXPECT_EQ(index, c.expectedIndex);
  }
}

TEST(NavSentence, SignedFrequencyNumbersFlagsAndWeekByte) {
  CGNSSRecordSAG sag;
  // Bytes 2 and 3 hold 0xFFFD, -3 as a signed 16-bit value; bytes 4 and 5 hold 0x0102, a non-zero
  // flag.
  const Bytes sagSentence = MakeSentence("$PQRVR,SAG,", MakeBody(42, {{0, {0, 3}}, {2, {0xFF, 0xFD}}, {4, {1, 2}}}));
  ASSERT_EQ(sag.Parse(sagSentence.data(), sagSentence.size()), CGNSSStatusOk);
  EXPECT_EQ(sag.GetFrequencyNumber(), -3);
  const Bytes built = BuildOf(sag);
  EXPECT_EQ(built[11 + 2], 0xFF);
  EXPECT_EQ(built[11 + 3], 0xFD);
  EXPECT_EQ(built[11 + 4], 0);  // a non-zero flag is written back as 1
  EXPECT_EQ(built[11 + 5], 1);

  CGNSSRecordSNG sng;
  // Byte 77 is 0xF9, -7 as a signed byte; the slot at 78 is 2.
  const Bytes sngSentence = MakeSentence("$PQRVR,SNG,", MakeBody(80, {{77, {0xF9}}, {78, {0, 2}}}));
  ASSERT_EQ(sng.Parse(sngSentence.data(), sngSentence.size()), CGNSSStatusOk);
  EXPECT_EQ(sng.GetFrequencyNumber(), -7);
  EXPECT_TRUE(CGNSSTime::Equals(sng.m_time, CGNSSTime{}));  // no time field

  CGNSSRecordSNW snw;
  const Bytes snwSentence = MakeSentence("$PQRVR,SNW,", MakeBody(68, {{67, {40}}}));
  ASSERT_EQ(snw.Parse(snwSentence.data(), snwSentence.size()), CGNSSStatusOk);
  snw.m_time.m_week = 1600;
  const Bytes snwBuilt = BuildOf(snw);
  // Only the week modulo 256 is written: 1600 - 6 × 256 = 64.
  EXPECT_EQ(snwBuilt[11 + 66], 64);
  ASSERT_EQ(snw.Parse(snwBuilt.data(), snwBuilt.size()), CGNSSStatusOk);
  EXPECT_EQ(snw.m_time.m_week, 64);  // no week resolution
}

TEST(NavSentence, BuildRefusesInvalidRecordsAndSmallBuffers) {
  CGNSSRecordSNV snv;
  Bytes out(200, 0);
  // A default record is not valid, so Build refuses it and leaves the buffer untouched.
  EXPECT_EQ(snv.Build(out.data(), out.size()), CGNSSStatusBadRecord);
  EXPECT_EQ(out, Bytes(200, 0));
  const Bytes sentence = MakeSentence("$PQRVR,SNV,", MakeBody(130, {}));
  ASSERT_EQ(snv.Parse(sentence.data(), sentence.size()), CGNSSStatusOk);
  // 144 bytes is one short of the 145-byte SNV sentence.
  EXPECT_EQ(snv.Build(out.data(), 144), CGNSSStatusFull);
}

// ---- SBAS data record --------------------------------------------------------------

CGNSSSbasDataBlock MakeBlock(uint32_t code, uint32_t timeOfWeek) {
  CGNSSSbasDataBlock block;
  block.satelliteCode = code;
  block.timeOfWeek = timeOfWeek;
  block.a = 3;
  block.b = 4;
  block.c = 7;
  for (uint8_t i = 0; i < 32; ++i) block.data[i] = i;
  return block;
}

TEST(SbasData, FormatsTheSbaDatReply) {
  // With 18 leap seconds, the DAT time of day is the time of week minus 18, taken modulo one day.
  gnsstest::SetNow(2100, 100000.0, 18.0);
  struct Case {
    const char* legend;
    uint32_t code;
    uint32_t timeOfWeek;
    const char* expected;
  };
  const char* kHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1";
  // Worked: each code prints as code + 32, so 5 becomes 37. 100000 - 18 = 99982 s, which is 13582
  // s into the day, 03:46:22; 90023 - 18 = 90005, which is 3605 s into the day, 01:00:05; 10 - 18
  // = -8 wraps to 86392, 23:59:52.
  const Case cases[] = {
      {"time of day after the leap seconds", 5, 100000, "$PQRVR,SBA,DAT,37,034622.00,07,3,"},
      {"seconds below ten are padded", 32, 86418 + 3605, "$PQRVR,SBA,DAT,64,010005.00,07,3,"},
      {"a time of week below the leap seconds wraps to the previous day", 1, 10, "$PQRVR,SBA,DAT,33,235952.00,07,3,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    CGNSSNavRecord record;
    // SetFromBlock accepts kind 99; the next test shows that 98 is refused.
    ASSERT_EQ(record.SetFromBlock(99, MakeBlock(c.code, c.timeOfWeek)), CGNSSStatusOk);
    char text[200];
    size_t length = 0;
    ASSERT_EQ(record.FormatSbaDat(text, sizeof text, length), CGNSSStatusOk);
    EXPECT_EQ(std::string(text, length), std::string(c.expected) + kHex);
  }
  CGNSSNavRecord empty;
  char text[200];
  size_t length = 0;
  ASSERT_EQ(empty.FormatSbaDat(text, sizeof text, length), CGNSSStatusOk);
  // An empty record prints code 0 and the time 0 - 18 = -18, which wraps to 86382 s, 23:59:42.
  EXPECT_EQ(std::string(text, 26), "$PQRVR,SBA,DAT,0,235942.00");
  // A 40-byte buffer cannot hold the reply, so FormatSbaDat returns Full.
  EXPECT_EQ(empty.FormatSbaDat(text, 40, length), CGNSSStatusFull);
}

TEST(SbasData, SetFromBlockRefusesOtherKindsAndSatellites) {
  CGNSSNavRecord record;
  // Kind 98, code 0 and code 33 are each refused and leave the record invalid, while code 12 below
  // is accepted.
  EXPECT_EQ(record.SetFromBlock(98, MakeBlock(5, 0)), CGNSSStatusRefused);
  EXPECT_EQ(record.SetFromBlock(99, MakeBlock(0, 0)), CGNSSStatusRefused);
  EXPECT_EQ(record.SetFromBlock(99, MakeBlock(33, 0)), CGNSSStatusRefused);
  EXPECT_FALSE(record.IsValid());
  record.m_receptionCount = 9;
  ASSERT_EQ(record.SetFromBlock(99, MakeBlock(12, 77)), CGNSSStatusOk);
  EXPECT_EQ(record.m_receptionCount, 9);  // kept by the epoch intake
  EXPECT_EQ(record.m_timeOfWeek, 77u);
  // Clear drops the record's validity and resets the satellite code to 0.
  record.Clear();
  EXPECT_FALSE(record.IsValid());
  EXPECT_EQ(record.m_satCode, 0u);
}

}  // namespace
