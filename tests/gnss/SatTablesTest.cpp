/*
 * Tests CGNSSSatTables, which stores ephemeris, almanac, GLONASS, SBAS and ionosphere records by
 * satellite index and hands back copies. Records are built by placing chosen fields, written with
 * Be, at fixed offsets of a message body and parsing the resulting sentence. gnsstest::SetNow sets
 * the clock, against which GetSNV judges an ephemeris's age. Puts and gets refuse indices outside
 * the record's constellation, and a writer thread checks that reads never see a half-stored
 * record.
 */
#include "gnss/SatTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/gnss/GnssTestSupport.h"

namespace {

using gnsstest::Be;
using gnsstest::Bytes;
using gnsstest::MakeBody;
using gnsstest::MakeSentence;
using gnsstest::Parsed;

using gnsstest::kWeek;

// The SNV body is 130 bytes, with the week at offset 0, the issue at 30, the reference time at 62
// and the satellite index at 128.
CGNSSRecordSNV MakeSnv(uint8_t index, uint32_t issue, uint32_t referenceTime, uint32_t seed = 1) {
  return Parsed<CGNSSRecordSNV>(MakeSentence(
      "$PQRVR,SNV,", MakeBody(130, {{0, Be(kWeek, 2)}, {30, Be(issue, 4)}, {62, Be(referenceTime, 4)}, {128, {index}}},
                              seed)));
}

class SatTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { gnsstest::SetNow(kWeek, 100000.0, 15.0); }
  std::unique_ptr<CGNSSSatTables> tables = std::make_unique<CGNSSSatTables>();
};

TEST_F(SatTablesTest, EphemerisRingKeepsTheTwoLatestDistinctIssues) {
  CGNSSRecordSNV out;
  // Slot 0 holds a satellite's newest record and slot 1 the one before, keeping two distinct
  // issues. A put with the same issue overwrites slot 0, while a new issue moves the newest to
  // slot 1 and drops the oldest, issue 10 here.
  ASSERT_EQ(tables->PutSNV(MakeSnv(4, 10, 100000)), CGNSSStatusOk);
  ASSERT_EQ(tables->PutSNV(MakeSnv(4, 11, 100100)), CGNSSStatusOk);
  ASSERT_EQ(tables->PutSNV(MakeSnv(4, 11, 100200)), CGNSSStatusOk);  // same issue: replaces the newest
  ASSERT_EQ(tables->GetSNV(4, out, 0), CGNSSStatusOk);
  EXPECT_EQ(out.GetReferenceTime(), 100200u);
  ASSERT_EQ(tables->GetSNV(4, out, 1), CGNSSStatusOk);
  EXPECT_EQ(out.GetIssueWord(), 10u);
  ASSERT_EQ(tables->PutSNV(MakeSnv(4, 12, 100300)), CGNSSStatusOk);  // new issue: replaces the oldest
  ASSERT_EQ(tables->GetSNV(4, out, 0), CGNSSStatusOk);
  EXPECT_EQ(out.GetIssueWord(), 12u);
  ASSERT_EQ(tables->GetSNV(4, out, 1), CGNSSStatusOk);
  EXPECT_EQ(out.GetIssueWord(), 11u);
  uint8_t issue = 0;
  // GetIssueOfData reports the newest issue, 12.
  ASSERT_EQ(tables->GetIssueOfData(4, issue), CGNSSStatusOk);
  EXPECT_EQ(issue, 12);
  EXPECT_EQ(tables->GetSNV(5, out, 0), CGNSSStatusRefused);  // never heard
}

TEST_F(SatTablesTest, GetSnvRefusesEphemeridesOlderThanTwoHours) {
  struct Case {
    const char* legend;
    uint16_t nowWeek;
    double now;
    uint32_t referenceTime;
    CGNSSStatus expected;
  };
  // The reference time may lie up to 7200 s either side of now, measured across week boundaries.
  // So 500 s into week+1 is 1300 s from 604000 s of the week before, while 302400 s, half a week,
  // is refused.
  const Case cases[] = {
      {"7200 s ahead", kWeek, 100000, 107200, CGNSSStatusOk},
      {"7201 s ahead", kWeek, 100000, 107201, CGNSSStatusRefused},
      {"7201 s behind", kWeek, 100000, 92799, CGNSSStatusRefused},
      {"across the end of the week", kWeek + 1, 500, 604000, CGNSSStatusOk},
      {"across the start of the week", kWeek, 604000, 500, CGNSSStatusOk},
      {"half a week away", kWeek, 0, 302400, CGNSSStatusRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    gnsstest::SetNow(c.nowWeek, c.now);
    tables->Reset();
    ASSERT_EQ(tables->PutSNV(MakeSnv(0, 1, c.referenceTime)), CGNSSStatusOk);
    CGNSSRecordSNV out;
    EXPECT_EQ(tables->GetSNV(0, out, 0), c.expected);
  }
}

TEST_F(SatTablesTest, RecordsOfAnotherConstellationAreRefused) {
  CGNSSRecordSNG glonassAtSbasIndex = Parsed<CGNSSRecordSNG>(MakeSentence("$PQRVR,SNG,", MakeBody(80, {{78, Be(1, 2)}})));
  glonassAtSbasIndex.m_satIndex = 32;
  CGNSSRecordSNW sbasAtGpsIndex = Parsed<CGNSSRecordSNW>(MakeSentence("$PQRVR,SNW,", MakeBody(68, {{67, {33}}})));
  sbasAtGpsIndex.m_satIndex = 3;
  const CGNSSRecordSAL almanacOfNoSatellite =
      Parsed<CGNSSRecordSAL>(MakeSentence("$PQRVR,SAL,", MakeBody(68, {{0, Be(0x100, 2)}})));
  const CGNSSRecordSAG glonassSlotZero = Parsed<CGNSSRecordSAG>(MakeSentence("$PQRVR,SAG,", MakeBody(42, {{0, Be(0, 2)}})));

  // Each put returns UnknownSatellite when the index is outside its constellation, and an SNV with
  // all flags clear is a bad record.
  EXPECT_EQ(tables->PutSNV(MakeSnv(40, 1, 100000)), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->PutSNG(glonassAtSbasIndex), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->PutSNW(sbasAtGpsIndex), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->PutSAL(almanacOfNoSatellite), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->PutSAG(glonassSlotZero), CGNSSStatusUnknownSatellite);
  CGNSSRecordSNV invalid = MakeSnv(3, 1, 100000);
  invalid.m_flags = 0;
  EXPECT_EQ(tables->PutSNV(invalid), CGNSSStatusBadRecord);

  CGNSSRecordSNV snv;
  CGNSSRecordSNG sng;
  CGNSSRecordSAW saw;
  // Reads check the index range too: 32 is not GPS, 31 not GLONASS, 64 not SBAS, and 128 belongs
  // to none.
  EXPECT_EQ(tables->GetSNV(32, snv, 0), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->GetSNG(31, sng, 0), CGNSSStatusUnknownSatellite);
  EXPECT_EQ(tables->GetSAW(64, saw, 0), CGNSSStatusUnknownSatellite);
  uint8_t issue = 0;
  EXPECT_EQ(tables->GetIssueOfData(128, issue), CGNSSStatusUnknownSatellite);
}

TEST_F(SatTablesTest, AlmanacsGlonassSbasAndIonosphere) {
  CGNSSRecordSAL sal;
  EXPECT_EQ(tables->GetGpsRecord(7, sal, 0), CGNSSStatusRefused);  // never heard
  ASSERT_EQ(tables->PutSAL(Parsed<CGNSSRecordSAL>(MakeSentence("$PQRVR,SAL,", MakeBody(68, {{0, Be(7, 2)}})))),
            CGNSSStatusOk);
  EXPECT_EQ(tables->GetGpsRecord(7, sal, 0), CGNSSStatusOk);
  EXPECT_EQ(sal.m_satIndex, 7);
  EXPECT_EQ(tables->GetGpsRecord(7, sal, 1), CGNSSStatusRefused);  // only one held

  // The SNG carrying 32 at offset 78 is stored and read back at index 95.
  const auto sng = Parsed<CGNSSRecordSNG>(MakeSentence("$PQRVR,SNG,", MakeBody(80, {{78, Be(32, 2)}})));
  ASSERT_EQ(tables->PutSNG(sng), CGNSSStatusOk);
  CGNSSRecordSNG sngOut;
  ASSERT_EQ(tables->GetSNG(95, sngOut, 0), CGNSSStatusOk);
  EXPECT_EQ(sngOut.m_fields, sng.m_fields);
  uint8_t issue = 0;
  // GLONASS issues of data are not implemented.
  EXPECT_EQ(tables->GetIssueOfData(95, issue), CGNSSStatusNotImplemented);

  const auto snw = Parsed<CGNSSRecordSNW>(MakeSentence("$PQRVR,SNW,", MakeBody(68, {{0, {0xB7}}, {67, {64}}})));
  // For SBAS, an index never stored gives a bad record, not a refusal. After the put, index 63
  // (the SNW carries 64 at offset 67) reports the body's first byte, 0xB7, as its issue.
  EXPECT_EQ(tables->GetIssueOfData(63, issue), CGNSSStatusBadRecord);
  ASSERT_EQ(tables->PutSNW(snw), CGNSSStatusOk);
  ASSERT_EQ(tables->GetIssueOfData(63, issue), CGNSSStatusOk);
  EXPECT_EQ(issue, 0xB7);

  CGNSSRecordION ion;
  EXPECT_EQ(tables->GetION(ion), CGNSSStatusRefused);
  ASSERT_EQ(tables->PutION(Parsed<CGNSSRecordION>(MakeSentence("$PQRVR,ION,", MakeBody(74, {{54, Be(18, 2)}})))),
            CGNSSStatusOk);
  // Storing an ION record also sets the leap seconds of gl_TimeReference from its field at offset
  // 54.
  EXPECT_EQ(tables->GetION(ion), CGNSSStatusOk);
  EXPECT_EQ(gl_TimeReference->GetLeapSeconds(), 18.0);

  // Reset empties the almanacs, the GLONASS records and the ionosphere record alike.
  tables->Reset();
  EXPECT_EQ(tables->GetGpsRecord(7, sal, 0), CGNSSStatusRefused);
  EXPECT_EQ(tables->GetSNG(95, sngOut, 0), CGNSSStatusRefused);
  EXPECT_EQ(tables->GetION(ion), CGNSSStatusRefused);
}

// A reader never sees a record half replaced while the decoding task stores the next.
TEST_F(SatTablesTest, ReadersSeeWholeRecordsWhileTheWriterStores) {
  const CGNSSRecordSNV a = MakeSnv(9, 1, 100000, 11);
  const CGNSSRecordSNV b = MakeSnv(9, 2, 100000, 22);
  ASSERT_EQ(tables->PutSNV(a), CGNSSStatusOk);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The writer alternates b and a 20000 times on satellite 9. The reader chooses the expected
    // record from the issue word it read, and any mismatch in the full fields counts as torn.
    for (int i = 0; i < 20000; ++i) tables->PutSNV(i % 2 ? a : b);
    done = true;
  });
  int torn = 0;
  while (!done) {
    CGNSSRecordSNV out;
    if (tables->GetSNV(9, out, 0) != CGNSSStatusOk) continue;
    if (out.m_fields != (out.GetIssueWord() == 1 ? a : b).m_fields) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
