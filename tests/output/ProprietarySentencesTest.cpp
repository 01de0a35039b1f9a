// Golden proprietary sentences (A2D, WTI, OBI, ATT, PBN, SAT, SGP, SGL,
// SGA, VEC, DPO, CRT, DCR, RRE, DDS). Each fixture is a decoded KELP PVT
// message, and STA records for WTI and DDS, taken by the real epoch intake
// into a store. The expected sentence bodies are written from the sentence
// layouts; the test frames them with a checksum of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"
#include "output/ProprietarySentences.h"
#include "output/ReceiverFields.h"
#include "tests/output/PvtMessageBuilder.h"
#include "tests/output/SentenceFixture.h"

namespace {

using outputtest::kStationX;
using outputtest::kStationY;
using outputtest::kStationZ;
// Week 2400, Wednesday 12:34:56 GPS time (304496 s of week) = 12:34:38 UTC.
using outputtest::kSecondsInHour;
using outputtest::kWeek;

using outputtest::Framed;

using outputtest::PvtCell;
using outputtest::PvtSatellite;

struct ProprietaryFixture {
  uint8_t mode = 1;
  bool position = true;
  // Printed in VEC zero-padded to four digits, so 21 becomes "0021".
  uint16_t station = 0;
  double accuracy[7] = {1048.575, 0, 0, 0, 0, 0, 0};
  double clock[3] = {-536870.911, -2097.151, 1.2};  // offset, drift, TDOP
  bool velocity = false;
  double v[3] = {};  // ECEF m/s
  uint8_t a2d = 3;
  bool attitude = false;
  double heading = 0, pitch = 0, roll = 0, mrms = 1.023, brms = 1.023;
  uint8_t reset = 0;
  bool vector = false;
  uint8_t vectorStatus = 0;
  double d[3] = {};
  std::vector<PvtSatellite> sats;
  // Each pair becomes one block-13 entry. With no pairs the builder adds no block 13.
  std::vector<std::pair<uint8_t, float>> residuals;  // GPS number, residual
};

// The signals every view announces: 2, 8, 9, 16 and 23.
constexpr uint8_t kSignals[5] = {2, 8, 9, 16, 23};

// Blocks 1, 2, 4 and 8 are always present. Blocks 3, 6 and 7 are added only when the fixture's
// velocity, attitude or vector flag is set, so sentences that read them find them absent
// otherwise.
std::unique_ptr<CGNSSMsg4095Record> ProprietaryMessage(const ProprietaryFixture& f) {
  outputtest::PvtMessageSpec spec;
  // When position is false the coordinates become zero. The 1.8 and 0.9 here reappear as the first
  // two of the four trailing numbers in the CRT and DCR goldens.
  spec.b1 = {f.mode, 1, 0, 0, 0, 0, 0, 1023, f.station, 1.8, 0.9, f.position ? kStationX : 0.0,
             f.position ? kStationY : 0.0, f.position ? kStationZ : 0.0};
  spec.b2 = {f.accuracy[0], f.accuracy[1], f.accuracy[2], f.accuracy[3], f.accuracy[4], f.accuracy[5], f.accuracy[6]};
  if (f.velocity) spec.b3 = CGNSSMsg4095Block3{f.v[0], f.v[1], f.v[2], 0, 0.0};
  spec.b4 = CGNSSMsg4095Block4{0, 0, f.clock[0], f.clock[1], f.clock[2]};
  if (f.attitude) spec.b6 = CGNSSMsg4095Block6{f.heading, f.pitch, f.roll, 0, 0, f.reset, f.mrms, f.brms};
  if (f.vector) spec.b7 = CGNSSMsg4095Block7{f.vectorStatus, 0, 0, 0, f.d[0], f.d[1], f.d[2]};
  spec.a2d = f.a2d;
  spec.week = kWeek;
  // The GPS number goes in the entry's second field and the residual in its third. The first and
  // last fields stay zero.
  for (const auto& [number, value] : f.residuals) spec.residuals.push_back({0, number, value, 0.0f});
  spec.signals.assign(std::begin(kSignals), std::end(kSignals));
  spec.sats = f.sats;
  // The message time is 12 h plus kSecondsInHour, with 18 leap seconds, and the week comes from
  // block 8.
  return outputtest::PvtMessage(spec, kSecondsInHour);
}

// A differential status record of one stream (sub-type 13, kind 2).
std::unique_ptr<CGNSSMsg4095Record> Status(uint8_t stream, uint8_t items) {
  // The DDS golden traces these fields. Stream s prints as s + 1, so stream 0 gives "1" and stream
  // 2 gives "3". value8 2250 and value7 1500 print, in that order, as "2.25,1.50".
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 13;
  record->kind = 2;
  CGNSSMsg4095Record13Kind2& s = record->body.r13k2;
  s.mode1 = stream;
  s.mode2 = 0;
  s.CMC = 5;
  // Milliseconds of week, the same 304496 s the PVT fixture carries.
  s.Time = 304496000u;
  s.code4 = 1;  // RT3
  s.entryCount = items;
  s.value1 = 7, s.value2 = 12, s.value3 = 127, s.value4 = 3;
  s.value5 = 250, s.value6 = 6;
  s.value7 = 1500.0f, s.value8 = 2250.0f;
  // Entry i prints as 1004 + i, 1.000, 1.500 + i/1000, so with two items the second entry is
  // 1005,1.000,1.501. items must not exceed the entries array.
  for (uint8_t i = 0; i < items; ++i) s.entries[i] = {static_cast<uint16_t>(1004 + i), 1000u, 1500u + i};
  return record;
}

class ProprietarySentencesTest : public outputtest::SentenceFixture {
 protected:
  void SetUp() override {
    SentenceFixture::SetUp();
    // ASSERT stops SetUp if the setting is refused, so no golden runs under another antenna mode.
    ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, "OFF"), CGNSSStatusOk);
  }
  void Take(const ProprietaryFixture& f) {
    // Clearing the store first keeps records from an earlier case, such as STA records, from
    // reaching the next sentence.
    store->Reset();
    TakePvt(*ProprietaryMessage(f));
  }
  // In the state the test has set (scheduled unless it says otherwise).
  std::string Emit(uint32_t kind) { return EmitKind(kind, context->m_state); }
};

// One case of the table: the fixture is taken into the store, and kind is then emitted and
// compared with body.
struct ProprietaryGolden {
  const char* legend;
  ProprietaryFixture fixture;
  uint32_t kind;
  const char* body;  // "" when nothing is sent
};

// The lambdas in the table capture nothing, so they convert to this function pointer. Each one
// edits a default-built fixture.
ProprietaryFixture ProprietaryWith(void (*change)(ProprietaryFixture&)) {
  ProprietaryFixture f;
  change(f);
  return f;
}

// Cases run in table order in one test, each after a store reset. The legend labels a failure.
const ProprietaryGolden kProprietaryGoldens[] = {
    {"A2D status 0", ProprietaryWith([](ProprietaryFixture& f) { f.a2d = 0; }), kOutA2d, "PQRVR,A2D,1,0"},
    {"A2D status 1", ProprietaryWith([](ProprietaryFixture& f) { f.a2d = 1; }), kOutA2d, "PQRVR,A2D,0,0"},
    {"A2D status 3", ProprietaryFixture{}, kOutA2d, "PQRVR,A2D,3,1"},
    {"A2D another status", ProprietaryWith([](ProprietaryFixture& f) { f.a2d = 2; }), kOutA2d, "PQRVR,A2D,"},
    {"WTI before any record", ProprietaryFixture{}, kOutWti, "PQRVR,WTI,9999,0"},
    {"OBI without a record timer", ProprietaryFixture{}, kOutObi, "PQRVR,OBI,123438.00,0.00,0"},
    {"ATT 359.996 prints 359.99; MRMS 1.023 empty, BRMS 1.022 printed",
     ProprietaryWith([](ProprietaryFixture& f) {
       f.attitude = true;
       // Heading 359.996 prints 359.99, so it is cut to two decimals; rounding would give 360.00.
       // BRMS prints with three decimals and the reset flag last.
       f.heading = 359.996, f.pitch = 1.5, f.roll = -2.25, f.brms = 1.022, f.reset = 1;
     }),
     kOutAtt, "PQRVR,ATT,304496.00,359.99,1.50,-2.25,,1.022,1"},
    {"ATT without a position: the time and six empty fields",
     ProprietaryWith([](ProprietaryFixture& f) {
       // Mode 0 empties every field after the time, even with an attitude block present.
       f.mode = 0;
       f.attitude = true;
       f.heading = 10.0;
     }),
     kOutAtt, "PQRVR,ATT,304496.00,,,,,,"},
    {"ATT out of range values", ProprietaryWith([](ProprietaryFixture& f) {
       f.attitude = true;
       // Heading 361 and pitch 90.5 print empty. Roll 90 prints as 90.00, mrms 0.5 as 0.500, the
       // default brms empty, and reset 0 as "0".
       f.heading = 361.0, f.pitch = 90.5, f.roll = 90.0, f.mrms = 0.5;
     }),
     kOutAtt, "PQRVR,ATT,304496.00,,,90.00,0.500,,0"},
    {"ATT of a vector without an attitude: the time and six empty fields",
     ProprietaryWith([](ProprietaryFixture& f) {
       // A vector block alone does not fill ATT: the fields stay empty without block 6.
       f.mode = 4;
       f.vector = true;
       f.d[0] = 1.0;
     }),
     kOutAtt, "PQRVR,ATT,304496.00,,,,,,"},
    {"SAT: elevation 95 is -5, 127 empty, azimuth 360 empty and 7 as 007, status 0 unlisted",
     ProprietaryWith([](ProprietaryFixture& f) {
       // Three of the four satellites are listed (count 03), because the one with status 0 is left
       // out. The expected string prints GLONASS number 2 as 66.
       f.sats = {{0, 3, 95, 7, 1, 4, {{2, 45}}},
                 {0, 5, 127, 360, 16, 4, {{2, 30}}},
                 {0, 6, 30, 100, 0, 4, {{2, 40}}},
                 {2, 2, 40, 200, 1, 4, {{2, 41}}}};
     }),
     kOutSat, "PQRVR,SAT,03,03,007,-5,45.0,U,05,,,30.0,-,66,200,40,41.0,U"},
    {"SAT without satellites", ProprietaryFixture{}, kOutSat, "PQRVR,SAT,00"},
    {"SGP: GPS with L2 and L5, SBAS group 3 with fields 5 and 6 empty",
     ProprietaryWith([](ProprietaryFixture& f) {
       // The count is 02: only GPS and SBAS are listed. The GPS satellite prints signals 2, 16 and
       // 23 (45, 42, 48), not signal 9. SBAS number 5 prints as 37, with its two missing signals
       // empty.
       f.sats = {{0, 3, 40, 120, 1, 4, {{2, 45}, {9, 40}, {16, 42}, {23, 48}}},
                 {1, 5, 30, 200, 1, 2, {{2, 38}}},
                 {2, 2, 40, 200, 1, 4, {{2, 41}}}};
     }),
     kOutSgp, "PQRVR,SGP,02,03,120,40,45.0,42.0,48.0,04,01,37,200,30,38.0,,,02,01"},
    {"SGL: GLONASS with its second signal",
     ProprietaryWith([](ProprietaryFixture& f) {
       // Only the GLONASS satellite appears. Signal 2 gives 41.0 and signal 8 gives 37.0, then
       // code4 "03" and status "16".
       f.sats = {{0, 3, 40, 120, 1, 4, {{2, 45}}}, {2, 2, 40, 200, 16, 3, {{2, 41}, {8, 37}}}};
     }),
     kOutSgl, "PQRVR,SGL,01,66,200,40,41.0,37.0,,03,16"},
    {"SGA: Galileo with E5a", ProprietaryWith([](ProprietaryFixture& f) { f.sats = {{3, 11, 50, 80, 1, 4, {{2, 44}, {23, 46}}}}; }),
     kOutSga, "PQRVR,SGA,01,107,080,50,44.0,,46.0,04,01"},
    {"VEC with a bad vector status: empty vector, sigmas and station",
     ProprietaryWith([](ProprietaryFixture& f) {
       f.mode = 4;
       f.station = 21;
       f.attitude = f.vector = true;
       // Status 1 empties the three vector fields, although d[0] is set.
       f.vectorStatus = 1;
       f.d[0] = 1.0;
       const double acc[7] = {0.5, 2.0, 0.0, 4.0, 0.25, -0.5, 0.125};
       // The last three accuracy values print with six decimals, signs kept.
       std::memcpy(f.accuracy, acc, sizeof acc);
     }),
     kOutVec, "PQRVR,VEC,3,07,123438.00,,,,1.000,,2.000,0.250000,-0.500000,0.125000,0021"},
    {"VEC with a good vector", ProprietaryWith([](ProprietaryFixture& f) {
       f.attitude = f.vector = true;
       // With status 0 the vector prints with three decimals. The default accuracy leaves the
       // following fields empty.
       f.d[0] = 12.5, f.d[1] = -3.25, f.d[2] = 0.125;
     }),
     kOutVec, "PQRVR,VEC,0,07,123438.00,12.500,-3.250,0.125,,,,,,,"},
    {"DPO without a vector: the letters stay", ProprietaryFixture{}, kOutDpo, "PQRVR,DPO,0,07,123438.00,,N,,E,,,,,,,,,"},
    {"CRT with an invalid position: twelve empty fields",
     ProprietaryWith([](ProprietaryFixture& f) { f.position = false; }), kOutCrt, "PQRVR,CRT,0,07,123438.00,,,,,,,,,,,,,"},
    // Y is 3436571.3345: x 1000 + 0.5 rounds it up.
    {"CRT with a position, clock and velocity",
     ProprietaryWith([](ProprietaryFixture& f) {
       f.clock[0] = 12.25, f.clock[1] = -0.5;
       f.velocity = true;
       // In the expected string the clock offset 12.250 precedes the velocity, and the drift
       // -0.500 follows it.
       f.v[0] = 0.125, f.v[1] = -0.25, f.v[2] = 0.5;
     }),
     kOutCrt,
     "PQRVR,CRT,0,07,123438.00,-3869297.514,3436571.335,3717369.376,12.250,0.125,-0.250,0.500,-0.500,1.8,0.9,"
     "1.6,1.2,"},
    {"DCR without a vector", ProprietaryFixture{}, kOutDcr, "PQRVR,DCR,0,07,123438.00,,,,,,,,,1.8,0.9,1.6,1.2,"},
    {"RRE in mode 0 sends nothing", ProprietaryWith([](ProprietaryFixture& f) { f.mode = 0; }), kOutRre, ""},
    {"RRE with residuals and errors",
     ProprietaryWith([](ProprietaryFixture& f) {
       f.residuals = {{1, 0.5f}, {2, -655.34f}, {40, -1.25f}};
       // GPS number 40 prints as 33, and residual -655.34 prints empty. The count 03 includes all
       // three entries.
       f.accuracy[0] = 2.0, f.accuracy[1] = 0.3, f.accuracy[2] = 0.4, f.accuracy[3] = 1.5;
     }),
     kOutRre, "PQRVR,RRE,03,01,0.50,02,,33,-1.25,1.00,3.00"},
    {"RRE without accuracy", ProprietaryWith([](ProprietaryFixture& f) { f.residuals = {{1, 0.5f}}; }), kOutRre, "PQRVR,RRE,01,01,0.50,,"},
    {"DDS with no record", ProprietaryFixture{}, kOutDds, "PQRVR,DDS,1,,0,,,0,,,,,,,,0"},
};

TEST_F(ProprietarySentencesTest, GoldenSentences) {
  for (const ProprietaryGolden& g : kProprietaryGoldens) {
    Take(g.fixture);
    // An empty body means the sentence must produce no text at all, so it is compared with an
    // empty string rather than framed.
    EXPECT_EQ(Emit(g.kind), *g.body != '\0' ? Framed(g.body) : std::string()) << g.legend;
  }
}

// One status record is reused. Each case overwrites its two fields and passes it through the
// intake again, so WTI must read the newest record each time.
TEST_F(ProprietarySentencesTest, WtiReadsTheNewestPair) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 13;
  record->kind = 1;
  const struct {
    uint8_t status, value;
    const char* body;
  } cases[] = {{0, 5, "PQRVR,WTI,0,0"}, {13, 5, "PQRVR,WTI,9999,0"}, {14, 3, "PQRVR,WTI,180,1"},
               {15, 7, "PQRVR,WTI,7,2"}, {16, 7, "PQRVR,WTI,"}};
  Take(ProprietaryFixture{});
  for (const auto& c : cases) {
    record->body.r13k1.count3 = c.status;
    record->body.r13k1.value1 = c.value;
    intake->OnEpochMessage(kEpochMessageStatus, *record);
    EXPECT_EQ(Emit(kOutWti), Framed(c.body)) << int{c.status};
  }
}

// DDS on demand lists every reported stream, each a sentence of its own in
// one text; scheduled with the flags of stream 2 only that one.
TEST_F(ProprietarySentencesTest, DdsPrintsTheChosenStreams) {
  Take(ProprietaryFixture{});
  // Streams 0 and 2 report, with two entries and one entry; stream 1 never reports.
  intake->OnEpochMessage(kEpochMessageStatus, *Status(0, 2));
  intake->OnEpochMessage(kEpochMessageStatus, *Status(2, 1));
  const std::string stream0 =
      "PQRVR,DDS,1,123438.00,7,,RT3,12,,3,,250,6,2.25,1.50,2,1004,1.000,1.500,1005,1.000,1.501";
  const std::string stream2 = "PQRVR,DDS,3,123438.00,7,,RT3,12,,3,,250,6,2.25,1.50,1,1004,1.000,1.500";
  context->m_state = kOutputOnDemand;
  // All flag bits are set, so both streams print, in stream order, each framed separately.
  context->m_diffFlags = -1;
  EXPECT_EQ(Emit(kOutDds), Framed(stream0) + Framed(stream2));
  context->m_state = kOutputScheduled;
  // Set to the records' time, 304496000 ms, for the scheduled path.
  context->m_epochTime = 304496.0;
  // Bit 2 selects stream 2 only.
  context->m_diffFlags = 4;
  EXPECT_EQ(Emit(kOutDds), Framed(stream2));
  // Stream 1 was not reported: nothing, not a bare header.
  context->m_diffFlags = 2;
  EXPECT_EQ(Emit(kOutDds), "");
}

TEST_F(ProprietarySentencesTest, PbnBlockLayoutAndChecksum) {
  // All 54 bytes zero: checksum 0, CR LF.
  COutputEpoch zero;
  // These are cleared explicitly so that every byte of the block is zero.
  zero.pvt.m_b4Value1 = 0.0;
  zero.pvt.m_b4Value2 = 0.0;
  zero.position.pdop = 0.0f;
  zero.position.courseSpeed.checkA = zero.position.courseSpeed.checkB = zero.position.courseSpeed.checkC = 0.0;
  ASSERT_EQ(cfg::Set(cfg::siteName::site, ""), CGNSSStatusOk);
  uint8_t block[kPbnBlockBytes];
  PbnBlock(zero, 1, block);
  // Bytes 54 and 55 hold the checksum, which is also zero because it is a sum of zero words.
  for (uint32_t i = 0; i < 56; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[56], '\r');
  EXPECT_EQ(block[57], '\n');

  // The milliseconds of week and pdop x 100 are truncated, not rounded.
  COutputEpoch fraction = zero;
  // 1000.0007 s is 1000000.7 ms, so the block holds 1000000. pdop 1.237 × 100 = 123.7, so it holds
  // 123.
  fraction.pvt.m_time.m_seconds = 1000.0007;
  fraction.position.pdop = 1.237f;
  PbnBlock(fraction, 1, block);
  EXPECT_EQ((uint32_t{block[0]} << 24) | (uint32_t{block[1]} << 16) | (uint32_t{block[2]} << 8) | block[3], 1000000u);
  EXPECT_EQ((uint32_t{block[52]} << 8) | block[53], 123u);

  // A sentence: header, comma, the block; the fields read back big-endian.
  ASSERT_EQ(cfg::Set(cfg::siteName::site, "ABCD"), CGNSSStatusOk);
  Take(ProprietaryWith([](ProprietaryFixture& f) { f.clock[0] = 3.5; }));
  const std::string text = Emit(kOutPbn);
  // The 11 header bytes "$PQRVR,PBN," are followed by the raw block.
  ASSERT_EQ(text.size(), 11u + kPbnBlockBytes);
  EXPECT_EQ(text.substr(0, 11), "$PQRVR,PBN,");
  // The block is binary, so its fields are read back by byte offset rather than as text.
  const auto* b = reinterpret_cast<const uint8_t*>(text.data() + 11);
  auto be = [b](int at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  };
  // 304496 s of week is 304496000 ms.
  EXPECT_EQ(be(0, 4), 304496000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 4), 4), "ABCD");
  const uint64_t xbits = be(8, 8);
  double x = 0;
  // Bytes 8 to 15 hold the X coordinate as big-endian IEEE double bits, copied into a double to
  // compare.
  std::memcpy(&x, &xbits, 8);
  EXPECT_NEAR(x, kStationX, 1e-6);
  const auto offsetBits = static_cast<uint32_t>(be(32, 4));
  float offset = 0;
  std::memcpy(&offset, &offsetBits, 4);
  // The clock offset sits at byte 32 as a float, so 3.5 survives exactly.
  EXPECT_EQ(offset, 3.5f);
  // Bytes 52 and 53 are the pdop × 100 field checked above.
  EXPECT_EQ(be(52, 2), 180u);
  uint32_t sum = 0;
  // The checksum is the sum of the 27 big-endian 16-bit words over bytes 0 to 53, kept to its low
  // 16 bits.
  for (int i = 0; i < 54; i += 2) sum += static_cast<uint32_t>(be(i, 2));
  EXPECT_EQ(be(54, 2), sum & 0xFFFF);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

  // Without a position nothing is sent.
  Take(ProprietaryWith([](ProprietaryFixture& f) { f.mode = 0; }));
  // Mode 0 yields an empty string, not a header.
  EXPECT_EQ(Emit(kOutPbn), "");
}

// A vector due east at the equator and longitude 0 is east only.
TEST(LocalVectorTest, RotatesEcefIntoNorthEastUp) {
  const double pi = 3.14159265358979323846;
  const struct {
    double lat, lon, d[3], neu[3];
  } cases[] = {{0.0, 0.0, {0.0, 5.0, 0.0}, {0.0, 5.0, 0.0}},
               {0.0, 0.0, {2.0, 0.0, 3.0}, {3.0, 0.0, 2.0}},
               {pi / 2, 0.0, {0.0, 0.0, 4.0}, {0.0, 0.0, 4.0}},
               {0.0, pi / 2, {-1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}};
  // At latitude 0 and longitude 0, ECEF x is up, y is east and z is north, so {2,0,3} becomes NEU
  // {3,0,2}. At latitude π/2, z is up. At longitude π/2, -x is east.
  for (const auto& c : cases) {
    double neu[3];
    LocalVector(c.lat, c.lon, c.d, neu);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(neu[i], c.neu[i], 1e-12);
  }
}

}  // namespace
