// The simulator's KELP frames against the service's decoder: what the
// simulator writes decodes to what it was written from, and a scenario's PVT
// and STA messages fill the epoch store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "corrections/Rtcm3Codec.h"
#include "gnss/EpochStoreIntake.h"
#include "platform/Clock.h"
#include "runtime/GnssTime.h"
#include "runtime/Trace.h"
#include "sim/kelp/KelpEncoder.h"
#include "tests/gnss/EpochStoreTestHost.h"
#include "tests/sim/SimTestData.h"

namespace {

using namespace sim;
using Frame = std::vector<uint8_t>;

// The body of a KELP frame after checking its wrapping.
Frame Unwrap(const Frame& kelp, const char* name) {
  EXPECT_GE(kelp.size(), 17u);
  if (kelp.size() < 17) return {};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kelp.data()), 11), std::string("$PQRVR,") + name + ",");
  const size_t length = size_t{kelp[11]} << 8 | kelp[12];
  EXPECT_EQ(length + 17, kelp.size());
  const uint16_t sum = Checksum16BigEndian(kelp.data() + 13, length);
  EXPECT_EQ(kelp[13 + length], sum >> 8);
  EXPECT_EQ(kelp[14 + length], sum & 0xFF);
  EXPECT_EQ(kelp[15 + length], '\r');
  EXPECT_EQ(kelp[16 + length], '\n');
  return Frame(kelp.begin() + 13, kelp.begin() + 13 + static_cast<std::ptrdiff_t>(length));
}

struct Decoded {
  uint32_t bytes = 0;
  std::unique_ptr<CGNSSMsg4095Record> record = std::make_unique<CGNSSMsg4095Record>();
};

Decoded Decode(const Frame& frame) {
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  Decoded d;
  d.bytes = codec.Decode(*d.record, frame.data(), static_cast<uint32_t>(frame.size()));
  return d;
}

template <class Encoder>
Frame Encode(Encoder&& encode) {
  Frame out(kelp::kMaxKelpFrame);
  out.resize(encode(out.data(), out.size()));
  return out;
}

class KelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTimeReference();
    gl_TimeReference->ClearFlag();
    host.pvtOn[0] = true;
  }
  void TearDown() override { platform::ClockReset(); }

  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  gnsstest::FakeHost host;
  CGNSSEpochIntake intake{*store, host};
};

// Every epoch of the real scenario: the PVT frame decodes to the epoch's
// solution and view, and the epoch store ends with the station's position,
// the board's time and leap seconds.
TEST_F(KelpTest, ScenarioPvtReachesTheEpochStore) {
  const Scenario& scenario = test::RealScenario();
  ASSERT_GT(scenario.EpochCount(), 100u);
  for (size_t i = 0; i < scenario.EpochCount(); ++i) {
    const EpochRecord& epoch = scenario.FileEpoch(i);
    const Frame kelp = Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpPvt(epoch, out, n); });
    ASSERT_FALSE(kelp.empty()) << i;
    const Decoded d = Decode(Unwrap(kelp, "PVT"));
    ASSERT_NE(d.bytes, 0u) << i;
    const CGNSSMsg4095BlockList& list = d.record->body.blockList;
    EXPECT_EQ(list.code6c, epoch.pvt.satellitesUsed) << i;
    const CGNSSMsg4095Block1& b1 = list.blocks[0].b1;
    EXPECT_NEAR(b1.x, epoch.pvt.position[0], 1e-4) << i;
    EXPECT_NEAR(b1.z, epoch.pvt.position[2], 1e-4) << i;
    uint32_t satellites = 0;
    for (uint32_t b = 0; b < list.blockCount; ++b) {
      if (list.blocks[b].blockType == 14) satellites += list.blocks[b].b14.satCount;
    }
    EXPECT_EQ(satellites, static_cast<uint32_t>(epoch.satelliteCount)) << i;
    EXPECT_EQ(Msg4095ViewSystems(list), 0b101u) << i;  // GPS and GLONASS

    EXPECT_EQ(intake.OnEpochMessage(kEpochMessagePvt, *d.record), CGNSSStatusOk) << i;
    CGNSSPvtEpoch pvt;
    store->m_pvt.Read(0, pvt);
    EXPECT_EQ(pvt.m_time.m_week, epoch.time.m_week) << i;
    EXPECT_DOUBLE_EQ(pvt.m_time.m_seconds, epoch.time.m_seconds) << i;
    EXPECT_EQ(pvt.m_satCount, static_cast<uint32_t>(std::min(epoch.satelliteCount, 32))) << i;
  }

  const EpochRecord& last = scenario.FileEpoch(scenario.EpochCount() - 1);
  CGNSSSiteRecord site;
  store->m_site.Read(0, site);
  const double distance = std::hypot(site.m_x - kScenarioStation[0], site.m_y - kScenarioStation[1],
                                     site.m_z - kScenarioStation[2]);
  EXPECT_LT(distance, 10.0);
  EXPECT_EQ(site.m_b1Code4, 1);
  EXPECT_DOUBLE_EQ(gl_TimeReference->GetLeapSeconds(), last.leapSeconds);
  EXPECT_NEAR(CGNSSTime::Now().ToSeconds(), last.time.ToSeconds(), 5.0);
  EXPECT_GT(host.Count(kIntakeReceiverMailBox, kIntakeReceiverClockSet), 0u);

  CGNSSPvtEpoch pvt;
  store->m_pvt.Read(0, pvt);
  uint32_t used = 0;
  for (uint32_t s = 0; s < pvt.m_satCount; ++s) {
    const CGNSSPvtSatellite& sat = pvt.m_sats[s];
    used += sat.m_useState == 2;
    EXPECT_TRUE(sat.m_system == 1 || sat.m_system == 2) << sat.m_number;
    if (sat.m_system == 1) {
      EXPECT_GT(sat.m_signalA[0], 20) << "C/N0 of GPS " << sat.m_number;
    }
  }
  EXPECT_EQ(used, static_cast<uint32_t>(last.pvt.satellitesUsed));
  EXPECT_DOUBLE_EQ(pvt.m_b4Value1, std::round(last.pvt.clockBias * SPEED_OF_LIGHT * 1000.0) / 1000.0);
}

TEST_F(KelpTest, StatusReachesTheDifferentialStatusRing) {
  const EpochRecord& epoch = test::RealScenario().FileEpoch(3);
  kelp::DiffStatus status;
  status.stream = 1;
  status.format = 1;
  status.sequence = 30;
  status.entries = {{1004, 1000, 400}, {1012, 1000, 400}, {1005, 10000, 3000}};
  const Frame kelp = Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpSta(epoch, status, out, n); });
  const Decoded d = Decode(Unwrap(kelp, "STA"));
  ASSERT_NE(d.bytes, 0u);
  EXPECT_EQ(intake.OnEpochMessage(kEpochMessageStatus, *d.record), CGNSSStatusOk);
  CGNSSDiffStatusRecord out;
  store->m_diffStatus.Read(0, out);
  EXPECT_EQ(out.m_flags, 2u);
  EXPECT_EQ(out.m_key, static_cast<uint32_t>(std::lround(epoch.time.m_seconds * 1000)));
  const CGNSSDiffStream& s = out.m_streams[1];
  EXPECT_STREQ(s.m_formatName, "RT3");
  EXPECT_EQ(s.m_sequence, Rtcm3LockTimeSeconds(30));
  ASSERT_EQ(s.m_entryCount, 3u);
  EXPECT_EQ(s.m_entries[2].m_entryId, 1005);
  EXPECT_EQ(s.m_entries[2].m_interval, 10000u);
  EXPECT_EQ(s.m_entries[2].m_age, 3000u);
}

// Records of every layout the simulator writes: decoding what it wrote and
// writing that again gives the same bytes.
TEST(KelpEncoder, WritesWhatTheDecoderReads) {
  std::vector<std::unique_ptr<CGNSSMsg4095Record>> records;
  auto add = [&](uint8_t subType, uint8_t version, uint16_t kind) -> CGNSSMsg4095Record& {
    records.push_back(std::make_unique<CGNSSMsg4095Record>());
    CGNSSMsg4095Record& r = *records.back();
    r.subType = subType;
    r.version = version;
    r.kind = kind;
    r.stationId = 321;
    return r;
  };
  for (uint8_t version : {0, 1, 2}) {
    CGNSSMsg4095Record& r = add(3, version, 0);
    r.stationId = 0;
    CGNSSMsg4095BlockList& l = r.body.blockList;
    l.code6a = 12;
    l.entryCount13 = 2;
    l.code2b = 1;
    SplitTimeOfWeek(1234567, l.Time);
    auto block = [&](uint8_t type, uint8_t length = 0) -> CGNSSMsg4095Block& {
      CGNSSMsg4095Block& b = l.blocks[l.blockCount++];
      b.blockType = type;
      b.blockLength = length;
      return b;
    };
    block(2).b2 = {12.345, 0.5, 0.25, 0.125, -0.5, 0.25, -1.0};
    block(5).b5.value12 = 4000;
    block(6).b6 = {655.35, -327.68, 1.5, 1, 0, 3, 1.023, 0.001};
    block(7).b7 = {5, 1, 2, 3, 100.0, -200.0, 0.0001};
    CGNSSMsg4095Block13& b13 = block(13).b13;
    b13.flag = 1;
    b13.entries[0] = {0, 40, -1.5f, 409.5f};
    b13.entries[1] = {1, 3, 2.5f, 0.1f};
    CGNSSMsg4095SatelliteView& v = block(14).b14;
    v.code3 = 2;
    v.satMaskA = 0x80000001u;
    v.satMaskB = 1;
    v.signalMask = 0x6;
    v.cellMaskLow = 0b100111;
    v.satellites[0] = {510, 127, 1, 3, 4};
    v.satellites[1] = {0, -36, 32, 15, 31};
    v.satellites[2] = {358, 90, 0, 0, 0};
    for (uint8_t c = 0; c < 4; ++c) v.cells[c] = {static_cast<uint8_t>(63 - c), c, c, 0};
    CGNSSMsg4095Block15& t = block(15).b15;
    t.subKind = 1;
    t.x = -4000000.1234;
    t.value2 = 179.999999999;
    t.targetLength = 5;
    std::memcpy(t.Target, "POINT", 5);
    block(10, 9).skipped.code4 = 7;
    CGNSSMsg4095Block15& other = block(15, 6).b15;
    other.subKind = 4;
    other.code4 = 2;
  }
  {
    CGNSSMsg4095Record13Kind1& k = add(13, 1, 1).body.r13k1;
    k.mode1 = 3;
    k.CEC = 968;
    k.Time = 345600500;
    k.count3 = 9;
    k.value1 = 200;
    k.value2 = 25.5f;
    k.fraction2 = 0.42f;
    k.value9 = 2550.0f;
  }
  for (uint8_t count : {0, 1, 63}) {
    CGNSSMsg4095Record13Kind2& k = add(13, 1, 2).body.r13k2;
    k.mode1 = 2;
    k.CMC = 70;
    k.Time = 604799000;
    k.entryCount = count;
    for (uint8_t i = 0; i < count; ++i) k.entries[i] = {static_cast<uint16_t>(1000 + i), 1000u * (i % 5), i * 7u};
    k.value7 = 16380.0f;
  }
  for (uint16_t kind : {1, 2, 3, 4}) {
    CGNSSMsg4095NavFrame& f = add(6, 1, kind).body.navFrame;
    f.satelliteId = static_cast<uint8_t>(kind == 3 ? 31 : 63 & (kind * 20));
    f.slot = 24;
    f.frameId = 5;
    f.frameCode = 0xC3;
    f.frameFlags = kind == 1 ? 7 : kind == 2 ? 15 : 0;
    f.Liter = kind == 2 ? -7 : 0;
    f.pageType = kind == 3 ? 62 : 0;
    f.pageTime = kind == 3 ? 1048575 : 0;
    f.frameDataLength = kind == 2 ? 13 : kind == 3 ? 32 : 38;
    for (uint8_t i = 0; i < f.frameDataLength; ++i) f.frameData[i] = static_cast<uint8_t>(i * 37);
  }
  {
    CGNSSMsg4095NavBits& n = add(6, 1, 9).body.navBits;
    n.system = 7;
    n.bitCount = 300;
    for (uint8_t i = 0; i < 38; ++i) n.bits[i] = i;
  }
  for (uint8_t version : {0, 1}) {
    CGNSSMsg4095DataBlock& d = add(6, version, 11).body.dataBlock;
    d.dataType = 0xAB;
    d.sequenceNumber = version != 0 ? 9 : 0;
    d.transform = 2;
    d.dataLength = 1000;
    for (uint16_t i = 0; i < 1000; ++i) d.data[i] = static_cast<uint8_t>(i);
  }

  for (const auto& r : records) {
    auto encode = [](const CGNSSMsg4095Record& record) {
      Frame out(1029);
      const size_t n = record.subType == 3    ? kelp::EncodeBlockList(record, out.data(), out.size())
                       : record.subType == 13 ? kelp::EncodeFixedRecord(record, out.data(), out.size())
                                              : kelp::EncodeNavigationFrame(record, out.data(), out.size());
      out.resize(n);
      return out;
    };
    const std::string legend = "sub-type " + std::to_string(r->subType) + " kind " + std::to_string(r->kind) +
                               " version " + std::to_string(r->version);
    const Frame first = encode(*r);
    ASSERT_FALSE(first.empty()) << legend;
    const Decoded d = Decode(first);
    ASSERT_EQ(d.bytes, first.size() - 6) << legend;
    EXPECT_EQ(encode(*d.record), first) << legend;
    EXPECT_EQ(d.record->stationId, r->stationId) << legend;
    if (r->subType == 3) {
      const CGNSSMsg4095BlockList& l = d.record->body.blockList;
      ASSERT_EQ(l.blockCount, 9) << legend;
      EXPECT_DOUBLE_EQ(l.blocks[0].b2.value1, 12.345) << legend;
      EXPECT_EQ(l.blocks[3].b7.code2c, 3) << legend;
      EXPECT_FLOAT_EQ(l.blocks[4].b13.entries[0].value1, -1.5f) << legend;
      const CGNSSMsg4095SatelliteView& v = l.blocks[5].b14;
      EXPECT_EQ(v.satCount, 3) << legend;
      EXPECT_EQ(v.satellites[1].El, -36) << legend;
      EXPECT_EQ(v.satellites[0].Az, 510) << legend;
      EXPECT_EQ(v.cells[3].value6, 60) << legend;
      EXPECT_STREQ(l.blocks[6].b15.Target, "POINT") << legend;
      EXPECT_NEAR(l.blocks[6].b15.value2, 179.999999999, 1e-9) << legend;
      EXPECT_EQ(l.blocks[7].skipped.code4, 7) << legend;
      EXPECT_EQ(l.blocks[8].b15.code4, 2) << legend;
    }
  }
}

TEST(KelpEncoder, RefusesWhatDoesNotFit) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 6;
  record->version = 1;
  record->kind = 10;
  record->body.dataBlock.dataLength = 1023;  // with its header, beyond a payload
  uint8_t out[kelp::kMaxKelpFrame];
  EXPECT_EQ(kelp::EncodeNavigationFrame(*record, out, sizeof out), 0u);
  record->body.dataBlock.dataLength = 10;
  EXPECT_EQ(kelp::EncodeNavigationFrame(*record, out, 20), 0u);
  EXPECT_EQ(kelp::EncodeKelpDat(*record, out, sizeof out), 17u + 6u + 5u + 7u + 10u);
  EXPECT_EQ(kelp::WrapKelp("PV", out, 1, out, sizeof out), 0u);

  // A block list whose block would be longer than 255 bytes.
  record = std::make_unique<CGNSSMsg4095Record>();
  record->subType = 3;
  record->version = 2;
  CGNSSMsg4095BlockList& l = record->body.blockList;
  l.blockCount = 1;
  l.blocks[0].blockType = 14;
  l.blocks[0].b14.satMaskA = 0xFFFFFFFF;
  l.blocks[0].b14.satMaskB = 0xFFFFFFFF;
  l.blocks[0].b14.cellMaskLow = 0xFFFFFFFF;
  l.blocks[0].b14.cellMaskHigh = 0xFFFFFFFF;
  EXPECT_EQ(kelp::EncodeBlockList(*record, out, sizeof out), 0u);
}

}  // namespace
