// Golden position sentences. Each fixture is a decoded KELP PVT message (a
// block list) taken by the real epoch intake into a store, so that the
// mapping of the board's fields is tested with the sentences. The expected
// sentences are written from the sentence layouts, their checksums computed
// apart from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "output/ReceiverFields.h"
#include "output/Sentences.h"
#include "tests/output/AngleTestSupport.h"
#include "tests/output/SentenceFixture.h"

namespace {

using outputtest::kDegree;
// The station of the real-data recording; its geodetic form from CartConvert:
// 35.87298884636662 N 138.38966547064430 E 1003.859919261 m.
using outputtest::kStationX;
using outputtest::kStationY;
using outputtest::kStationZ;
constexpr double kLat = 35.87298884636662 * kDegree, kLon = 138.38966547064430 * kDegree;

// Week 2400, Wednesday 12:34:56 GPS time = 12:34:38 UTC on 2026-01-07.
using outputtest::kSecondsInHour;
using outputtest::kWeek;

struct PositionFixture {
  uint8_t mode = 1;
  uint8_t source = 0;
  uint16_t age = 1023;
  uint16_t station = 0;
  uint8_t glonassUsed = 0;
  double separation = -327.67;
  double variation = -327.68;
  bool velocity = true;
  double north = 0.0, east = 1.0;  // m/s
  double heading = -1.0;           // blocks 6 and 7 when not negative
  bool attitude = true;            // with the heading: block 6 (block 7 alone when false)
  uint8_t gpsSats = 8, glonassSats = 0;
  uint8_t system6Sats = 0;  // a view of system 6 (the second group) when not 0
};

// A satellite view of one system, every satellite used, one L1 cell each.
void AddView(CGNSSMsg4095BlockList& list, uint8_t code3, uint8_t count) {
  CGNSSMsg4095SatelliteView& v = list.blocks[list.blockCount].b14;
  list.blocks[list.blockCount++].blockType = 14;
  v.code3 = code3;
  v.signalMask = 1u << 1;  // signal 2
  v.signalCount = 1;
  v.satCount = count;
  for (uint8_t i = 0; i < count; ++i) {
    v.satMaskA |= 1u << i;
    v.satellites[i] = {200, 45, static_cast<uint8_t>(i + 1), 4, 1};  // status 1: used
    v.cells[v.cellCount++] = {45, 0, 0, i};
  }
}

std::unique_ptr<CGNSSMsg4095Record> PositionMessage(const PositionFixture& f) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 3;
  record->version = 2;
  CGNSSMsg4095BlockList& list = record->body.blockList;
  list.code6c = 12;  // satellites used
  list.code6a = 1;   // reduction type: phase centre
  list.code2b = 0;   // GPS time
  list.Time = {0.0, kSecondsInHour, 0, 12, 3};
  auto add = [&list](uint8_t type) -> CGNSSMsg4095Block& {
    CGNSSMsg4095Block& b = list.blocks[list.blockCount++];
    b.blockType = type;
    return b;
  };
  CGNSSMsg4095Block1& b1 = add(1).b1;
  b1 = {f.mode, 1, f.glonassUsed, 0, 0, 0, f.source, f.age, f.station, 1.8, 0.9, kStationX, kStationY, kStationZ};
  if (f.velocity) {
    // North and east at the station, in ECEF.
    const double n[3] = {-std::sin(kLat) * std::cos(kLon), -std::sin(kLat) * std::sin(kLon), std::cos(kLat)};
    const double e[3] = {-std::sin(kLon), std::cos(kLon), 0.0};
    CGNSSMsg4095Block3& b3 = add(3).b3;
    b3.dx = f.north * n[0] + f.east * e[0];
    b3.dy = f.north * n[1] + f.east * e[1];
    b3.dz = f.north * n[2] + f.east * e[2];
  }
  CGNSSMsg4095Block4& b4 = add(4).b4;
  b4.value1 = -536870.911;
  b4.value2 = -2097.151;
  b4.value3 = 1.2;
  if (f.heading >= 0.0 && f.attitude) {
    CGNSSMsg4095Block6& b6 = add(6).b6;
    b6.value1 = f.heading;
    b6.value4 = b6.value5 = 1.023;
  }
  if (f.heading >= 0.0) add(7).b7.code3 = 0;
  CGNSSMsg4095Block8& b8 = add(8).b8;
  std::memcpy(b8.code, "GNSS", 4);
  b8.value12 = kWeek;
  b8.code6b = 18;
  b8.value2 = f.separation;
  b8.value3 = f.variation;
  AddView(list, 0, f.gpsSats);
  if (f.glonassSats != 0) AddView(list, 2, f.glonassSats);
  if (f.system6Sats != 0) AddView(list, 6, f.system6Sats);
  return record;
}

class PositionSentencesTest : public outputtest::SentenceFixture {
 protected:
  void SetUp() override {
    SentenceFixture::SetUp();
    OutputReceiverFields().sbasQuality = 0;
    OutputReceiverFields().nmeaPositionType[0] = 0;
  }
  void Take(const PositionFixture& f) { TakePvt(*PositionMessage(f)); }
  std::string Emit(uint32_t kind, uint32_t state = kOutputScheduled) { return EmitKind(kind, state); }
};

struct PositionGolden {
  const char* legend;
  PositionFixture fixture;
  uint32_t kind;
  const char* expected;
  uint8_t sbasQuality = 0;
};

PositionFixture PositionWith(void (*change)(PositionFixture&)) {
  PositionFixture f;
  change(f);
  return f;
}

const PositionGolden kPositionGoldens[] = {
    {"GGA stand-alone, with a geoid separation", PositionWith([](PositionFixture& f) { f.separation = 36.7; }), kOutGga,
     "$GPGGA,123438.00,3552.379331,N,13823.379928,E,1,12,0.9,967.160,M,36.700,M,,*6C\r\n"},
    {"GGA mode 0", PositionWith([](PositionFixture& f) { f.mode = 0; f.separation = 36.7; }), kOutGga,
     "$GPGGA,123438.00,,,,,0,12,,,M,36.700,M,,*58\r\n"},
    {"GGA differential, age 1023", PositionWith([](PositionFixture& f) { f.mode = 2; f.separation = 36.7; }), kOutGga,
     "$GPGGA,123438.00,3552.379331,N,13823.379928,E,2,12,0.9,967.160,M,36.700,M,,*6F\r\n"},
    {"GGA SBAS with the receiver's SBAS byte: quality 9",
     PositionWith([](PositionFixture& f) { f.mode = 2; f.source = 3; f.age = 3; f.station = 77; f.separation = 36.7; }), kOutGga,
     "$GPGGA,123438.00,3552.379331,N,13823.379928,E,9,12,0.9,967.160,M,36.700,M,3,0077*57\r\n", 1},
    {"GGA SBAS without the byte: quality 2",
     PositionWith([](PositionFixture& f) { f.mode = 2; f.source = 3; f.age = 3; f.station = 77; f.separation = 36.7; }), kOutGga,
     "$GPGGA,123438.00,3552.379331,N,13823.379928,E,2,12,0.9,967.160,M,36.700,M,3,0077*5C\r\n"},
    {"GGA RTK fixed, no separation (-327.67)", PositionWith([](PositionFixture& f) { f.mode = 4; f.age = 5; f.station = 77; }),
     kOutGga, "$GPGGA,123438.00,3552.379331,N,13823.379928,E,4,12,0.9,1003.860,M,,M,5,0077*73\r\n"},
    {"GLL stand-alone", PositionFixture{}, kOutGll, "$GPGLL,3552.379331,N,13823.379928,E,123438.00,A,A*6E\r\n"},
    {"GLL mode 0", PositionWith([](PositionFixture& f) { f.mode = 0; }), kOutGll, "$GPGLL,,,,,123438.00,V,N*45\r\n"},
    {"GNS GPS and GLONASS differential: three sentences",
     PositionWith([](PositionFixture& f) {
       f.mode = 2; f.glonassUsed = 1; f.glonassSats = 4; f.age = 3; f.station = 77; f.separation = 36.7;
     }),
     kOutGns,
     "$GNGNS,123438.00,3552.379331,N,13823.379928,E,DD,12,0.9,967.160,36.700,*74\r\n"
     "$GPGNS,123438.00,,,,,,08,,,,3,0077*57\r\n"
     "$GLGNS,123438.00,,,,,,04,,,,3,0077*47\r\n"},
    {"GNS GPS stand-alone", PositionWith([](PositionFixture& f) { f.separation = 36.7; }), kOutGns,
     "$GPGNS,123438.00,3552.379331,N,13823.379928,E,AN,12,0.9,967.160,36.700,,*49\r\n"},
    {"RMC moving east, variation 3.5 E", PositionWith([](PositionFixture& f) { f.variation = 3.5; }), kOutRmc,
     "$GPRMC,123438.00,A,3552.379331,N,13823.379928,E,1.9,90.0,070126,3.5,E,A*07\r\n"},
    {"RMC mode 0 without velocity", PositionWith([](PositionFixture& f) { f.mode = 0; f.velocity = false; }), kOutRmc,
     "$GPRMC,123438.00,V,,,,,,,070126,,,N*70\r\n"},
    {"VTG course 10, variation -5 taken as 355",
     PositionWith([](PositionFixture& f) { f.variation = -5.0; f.north = std::cos(10.0 * kDegree); f.east = std::sin(10.0 * kDegree); }),
     kOutVtg, "$GPVTG,10.00,T,15.00,M,1.94,N,3.60,K,A*2F\r\n"},
    {"VTG mode 0", PositionWith([](PositionFixture& f) { f.mode = 0; }), kOutVtg, "$GPVTG,,T,,M,,N,,K,N*2C\r\n"},
    {"HDT 359.997 prints 359.99", PositionWith([](PositionFixture& f) { f.mode = 4; f.heading = 359.997; }), kOutHdt,
     "$GPHDT,359.99,T*0A\r\n"},
    {"HDT without RTK fixed", PositionWith([](PositionFixture& f) { f.heading = 12.5; }), kOutHdt, "$GPHDT,,T*1B\r\n"},
    {"HDT in RTK fixed, a vector without an attitude", PositionWith([](PositionFixture& f) {
       f.mode = 4;
       f.heading = 12.5;
       f.attitude = false;
     }),
     kOutHdt, "$GPHDT,,T*1B\r\n"},
    {"DTM without a local system", PositionFixture{}, kOutDtm, "$GPDTM,W84,,0.000000,N,0.000000,E,0.000,W84*6F\r\n"},
    {"DTM mode 0: every offset field empty", PositionWith([](PositionFixture& f) { f.mode = 0; }), kOutDtm,
     "$GPDTM,W84,,,,,,,W84*4A\r\n"},
    {"POS stand-alone moving east", PositionFixture{}, kOutPos,
     "$PQRVR,POS,0,12,123438.00,3552.379331,N,13823.379928,E,1003.860,,90.0,1.9,0.0,1.8,0.9,1.6,1.2,*33\r\n"},
    {"POS mode 0", PositionWith([](PositionFixture& f) { f.mode = 0; }), kOutPos, "$PQRVR,POS,0,12,123438.00,,,,,,,,,,,,,,*09\r\n"},
    {"POS mode 9: no position", PositionWith([](PositionFixture& f) { f.mode = 9; }), kOutPos,
     "$PQRVR,POS,0,12,123438.00,,,,,,,,,,,,,,*09\r\n"},
};

TEST_F(PositionSentencesTest, GoldenSentences) {
  for (const PositionGolden& g : kPositionGoldens) {
    OutputReceiverFields().sbasQuality = g.sbasQuality;
    store->Reset();  // slots keep what a message does not write
    Take(g.fixture);
    EXPECT_EQ(Emit(g.kind), g.expected) << g.legend;
  }
}

TEST_F(PositionSentencesTest, ZoneAndOnDemandTime) {
  ASSERT_EQ(cfg::Set(cfg::local_time::deltaHours_zone, int8_t{-3}), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::local_time::deltaMin_zone, uint8_t{30}), CGNSSStatusOk);
  Take(PositionFixture{});
  EXPECT_EQ(Emit(kOutZda), "$GPZDA,123438.00,07,01,2026,-03,30*44\r\n");
  // On demand: the receiver's clock, which the test set to the same second.
  const std::string now = Emit(kOutZda, kOutputOnDemand);
  ASSERT_GE(now.size(), 30u);
  EXPECT_EQ(now.substr(0, 11), "$GPZDA,1234");
  EXPECT_EQ(now.substr(16, 19), ",07,01,2026,-03,30*");
}

TEST_F(PositionSentencesTest, PosSbasDigitAndTheBoardsName) {
  porttest::FakePort g('G');
  g.stream->AddIdentification("GNSS", "GNSS-B", "");
  OutputReceiverFields().nmeaPositionType[0] = 1;
  PositionFixture f;
  f.mode = 2;
  f.source = 3;
  f.age = 3;
  Take(f);
  EXPECT_EQ(Emit(kOutPos),
            "$PQRVR,POS,9,12,123438.00,3552.379331,N,13823.379928,E,1003.860,3,90.0,1.9,0.0,1.8,0.9,1.6,1.2,GNSS-B*6F\r\n");
}

// Before the board's first epoch the store holds no data: every sentence
// built from the PVT slot carries no time, date or position, and says so
// (quality 0, status V, mode 0); those that need a position send nothing.
// ZDA is scheduled at time 0, the only epoch an unwritten slot matches; the
// others are on demand. Bodies written from the sentence layouts; the
// checksum is computed here.
struct UnwrittenCase {
  uint32_t kind;
  uint32_t state;
  const char* body;  // "" when nothing is sent; a body ending in '~' is a prefix
};

TEST_F(PositionSentencesTest, UnwrittenPvtSlotPrintsNoTimeDateOrPosition) {
  using outputtest::Framed;
  const UnwrittenCase cases[] = {
      {kOutGga, kOutputOnDemand, "GPGGA,,,,,,0,00,,,M,,M,,"},
      {kOutGll, kOutputOnDemand, "GPGLL,,,,,,V,N"},
      {kOutGns, kOutputOnDemand, "GPGNS,,,,,,NN,00,,,,,"},
      {kOutRmc, kOutputOnDemand, "GPRMC,,V,,,,,,,,,,N"},
      {kOutZda, kOutputScheduled, "GPZDA,,,,,+00,00"},
      {kOutDtm, kOutputOnDemand, "GPDTM,W84,,,,,,,W84"},
      {kOutGst, kOutputOnDemand, "GPGST,,~"},
      {kOutGrs, kOutputOnDemand, ""},
      {kOutPos, kOutputOnDemand, "PQRVR,POS,0,00,,,,,,,,,,,,,,,"},
      {kOutVec, kOutputOnDemand, "PQRVR,VEC,0,00,,,,,,,,,,,"},
      {kOutDpo, kOutputOnDemand, "PQRVR,DPO,0,00,,,N,,E,,,,,,,,,"},
      {kOutCrt, kOutputOnDemand, "PQRVR,CRT,0,00,,,,,,,,,,,,,,"},
      {kOutDcr, kOutputOnDemand, "PQRVR,DCR,0,00,,,,,,,,,,,,,,"},
      {kOutObi, kOutputOnDemand, "PQRVR,OBI,,0.00,0"},
      {kOutPbn, kOutputOnDemand, ""},
      {kOutRre, kOutputOnDemand, ""},
  };
  context->m_epochTime = 0.0;
  for (const UnwrittenCase& c : cases) {
    const std::string text = Emit(c.kind, c.state);
    const std::string body = c.body;
    if (!body.empty() && body.back() == '~') {
      EXPECT_EQ(text.substr(0, body.size()), "$" + body.substr(0, body.size() - 1)) << c.kind;
    } else {
      EXPECT_EQ(text, body.empty() ? std::string() : Framed(body)) << c.kind;
    }
    // No sentence carries the time that a zero GNSS time gives (23:59:45).
    EXPECT_EQ(text.find("2359"), std::string::npos) << text;
  }
}

TEST_F(PositionSentencesTest, UnwrittenAttitudeSlotPrintsNoHeading) {
  Take(PositionFixture{});
  EXPECT_EQ(Emit(kOutHdt, kOutputOnDemand), "$GPHDT,,T*1B\r\n");
}

// The attitude slots go round four at a time and keep what they held: a
// vector without an attitude, in the slot whose message four earlier had
// one, prints no heading, on demand as when scheduled.
TEST_F(PositionSentencesTest, AVectorWithoutAnAttitudePrintsNoOlderHeading) {
  PositionFixture f;
  f.mode = 4;
  f.heading = 123.45;
  for (int i = 0; i < 4; ++i) Take(f);
  EXPECT_EQ(Emit(kOutHdt, kOutputOnDemand), "$GPHDT,123.45,T*04\r\n");
  f.attitude = false;
  Take(f);
  EXPECT_EQ(Emit(kOutHdt, kOutputOnDemand), "$GPHDT,,T*1B\r\n");
  EXPECT_EQ(Emit(kOutHdt), "$GPHDT,,T*1B\r\n");
}

// A PVT message with blocks 6 and 7 (and a view of system 6, which changes
// nothing): the intake stores an attitude record, which the decoder announces
// with code 2 and the record's time; the task makes HDT due from it and
// prints the record's heading.
TEST_F(PositionSentencesTest, AttitudeEpochMakesTheScheduledHdt) {
  gl_EpochStore = store.get();
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::enable, "ON", kOutHdt, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, 1.0, kOutHdt, 0, false), CGNSSStatusOk);
  porttest::FakePort a('A');
  auto output = std::make_unique<CPvtOutput>();
  PositionFixture f;
  f.mode = 4;
  f.heading = 123.45;
  f.system6Sats = 5;
  intake->OnEpochMessage(kEpochMessagePvt, *PositionMessage(f));
  ASSERT_TRUE(intake->AttitudeStored());
  uint32_t payload[4] = {};
  store->CurrentEpochTimeWords(payload);
  const double attitudeTime = intake->AttitudeTime();
  EXPECT_EQ(std::memcmp(payload, &attitudeTime, sizeof attitudeTime), 0);
  auto mail = std::make_unique<CGNSSMail>();
  // The PVT announcement makes no HDT due; the attitude one does, once.
  for (uint32_t code : {kPvtOutEpoch, kPvtOutAttitude, kPvtOutAttitude}) {
    mail->InitData(code, 0, sizeof payload, payload);
    ASSERT_TRUE(output->HandleMail(*mail));
  }
  EXPECT_EQ(a.Io().Written(), "$GPHDT,123.45,T*04\r\n");
  output.reset();
  gl_EpochStore = nullptr;
}

TEST_F(PositionSentencesTest, EveryHeightOfAnEpochIsTheSame) {
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_height_vertical, 1.5), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction_mode::ant_mode, "ON"), CGNSSStatusOk);
  Take(PositionFixture{});
  const std::string first = Emit(kOutGga);
  EXPECT_NE(first.find(",1002.360,M,"), std::string::npos) << first;  // the ground mark 1.5 m below
  EXPECT_EQ(Emit(kOutGga), first);
  EXPECT_EQ(Emit(kOutGga), first);
}

}  // namespace
