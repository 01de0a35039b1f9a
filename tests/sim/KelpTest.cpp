// The simulator's KELP frames against the service's decoder: what the
// simulator writes decodes to what it was written from, and a scenario's PVT
// and STA messages fill the epoch store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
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

namespace sim {
namespace {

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

Decoded DecodeKelp(const Frame& frame) {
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

  // The epoch's PVT frame for the solution, through the service's decoder
  // (its views of `viewSystems`, bit per system code) into the intake.
  void TakePvt(const EpochRecord& epoch, const kelp::BoardSolution& solution, uint32_t viewSystems) {
    const Frame kelp = Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpPvt(epoch, solution, out, n); });
    const Decoded d = DecodeKelp(Unwrap(kelp, "PVT"));
    ASSERT_NE(d.bytes, 0u);
    EXPECT_EQ(Msg4095ViewSystems(d.record->body.blockList), viewSystems);
    ASSERT_EQ(intake.OnEpochMessage(kEpochMessagePvt, *d.record), CGNSSStatusOk);
  }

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
    const Decoded d = DecodeKelp(Unwrap(kelp, "PVT"));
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
  status.lockIndicator = 30;
  status.entries = {{1004, 1000, 400}, {1012, 1000, 400}, {1005, 10000, 3000}};
  const Frame kelp = Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpSta(epoch, status, out, n); });
  const Decoded d = DecodeKelp(Unwrap(kelp, "STA"));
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

// A corrected rover's PVT in heading mode, through the service's decoder and
// intake: the mode, station and age; a position within centimetres of the
// station; one residual per used satellite; the standard deviations of the
// model; the attitude and vector of the scenario's antenna baseline. The
// expected values are worked out here from the epoch and the model's figures.
TEST_F(KelpTest, CorrectedPvtCarriesResidualsAccuracyAndAttitude) {
  const EpochRecord& epoch = test::RealScenario().FileEpoch(5);
  ASSERT_EQ(epoch.pvt.source, PointSolution::Source::Solved);
  kelp::BoardSolution solution;
  solution.mode = kelp::kModeFixed;
  solution.station = 73;
  solution.ageSeconds = 2;
  solution.heading = true;
  // GPS, GLONASS and the second antenna's view (system 6, with its signal
  // cells), which adds no satellite to the epoch.
  TakePvt(epoch, solution, 0b1000101u);
  if (HasFatalFailure()) return;
  CGNSSSiteRecord site;
  store->m_site.Read(0, site);
  EXPECT_EQ(site.m_b1Code4, 4);
  EXPECT_EQ(site.m_stationNumber, 73);
  EXPECT_EQ(site.m_b1Value3, 2);
  EXPECT_LT(std::hypot(site.m_x - epoch.station[0], site.m_y - epoch.station[1], site.m_z - epoch.station[2]), 0.03);

  // Residuals: the used GPS and GLONASS satellites in the epoch's order.
  const kelp::FixModel model = kelp::ModelOf(kelp::kModeFixed);
  CGNSSPvtEpoch pvt;
  store->m_pvt.Read(0, pvt);
  uint32_t n = 0;
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
    if (!s.used) continue;
    ASSERT_LT(n, pvt.m_listCount);
    const CGNSSPvtListEntry& e = pvt.m_b13List[n++];
    const bool gps = s.sat.system == GnssSystem::Gps;
    EXPECT_EQ(e.m_system, gps ? 1 : 2);
    EXPECT_EQ(e.m_number, gps ? s.sat.number : s.sat.number + 64);
    EXPECT_NEAR(static_cast<double>(e.m_value1), s.residual * model.residualScale, 0.0101) << s.sat.number;
  }
  EXPECT_EQ(n, pvt.m_listCount);
  EXPECT_GE(n, 5u);
  EXPECT_EQ(pvt.m_satCount, static_cast<uint32_t>(epoch.satelliteCount));

  // Accuracy: scale x factor within a step of the factor.
  const double sigmas[3] = {model.uere * epoch.pvt.hdop * kelp::kNorthShare,
                            model.uere * epoch.pvt.hdop * kelp::kEastShare, model.uere * epoch.pvt.vdop};
  const double scale = static_cast<double>(site.m_b2Values[0]);
  ASSERT_GT(scale, 0.0);
  ASSERT_LT(scale, 1048.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(scale * static_cast<double>(site.m_b2Values[1 + i]), sigmas[i], scale / 256 + 1e-6) << i;
  EXPECT_NEAR(static_cast<double>(site.m_b2Values[4]), kelp::kNorthEastCorrelation, 1e-6);

  // Attitude of the baseline east 1.5, north 2.0, up 0.1 m.
  CGNSSEpochSummary attitude;
  store->m_summary.Read(0, attitude);
  const double e = kScenarioAntennaBaseline[0], nn = kScenarioAntennaBaseline[1], u = kScenarioAntennaBaseline[2];
  EXPECT_NEAR(static_cast<double>(attitude.m_b6Value1), std::atan2(e, nn) * 180.0 / std::numbers::pi, 0.006);
  EXPECT_NEAR(static_cast<double>(attitude.m_b6Value2), std::atan2(u, std::hypot(e, nn)) * 180.0 / std::numbers::pi, 0.006);
  EXPECT_EQ(attitude.m_b6Flag1, 1);
  EXPECT_EQ(attitude.m_b6Flag2, 0);
  EXPECT_EQ(attitude.m_b7Code3, 0);
  EXPECT_NE(attitude.m_b7Code2a, 3);
  const double length = std::hypot(attitude.m_b7Delta[0], attitude.m_b7Delta[1], attitude.m_b7Delta[2]);
  EXPECT_NEAR(length, std::hypot(e, nn, u), 0.0003);
  // Up is along the station's ellipsoidal normal: the vector's component on it.
  const Geodetic g = EcefToGeodetic(epoch.station);
  const double up = attitude.m_b7Delta[0] * std::cos(g.latitude) * std::cos(g.longitude) +
                    attitude.m_b7Delta[1] * std::cos(g.latitude) * std::sin(g.longitude) +
                    attitude.m_b7Delta[2] * std::sin(g.latitude);
  EXPECT_NEAR(up, u, 0.0003);
}

// A corrected rover without heading: the vector from its station's position
// to the solution's reaches the attitude record of the epoch's own time,
// valid and good, with no second antenna's view.
TEST_F(KelpTest, CorrectedRoverVectorReachesTheAttitudeRecord) {
  const EpochRecord& epoch = test::RealScenario().FileEpoch(5);
  kelp::BoardSolution solution;
  solution.mode = kelp::kModeFloat;
  solution.station = 73;
  solution.ageSeconds = 1;
  solution.referenceKnown = true;
  solution.reference = {epoch.station[0] - 1234.5678, epoch.station[1] + 987.6543, epoch.station[2] - 55.5};
  TakePvt(epoch, solution, 0b101u);
  if (HasFatalFailure()) return;
  CGNSSSiteRecord site;
  store->m_site.Read(0, site);
  CGNSSPvtEpoch pvt;
  store->m_pvt.Read(0, pvt);
  CGNSSEpochSummary attitude;
  store->m_summary.Read(0, attitude);
  EXPECT_EQ(attitude.m_time.m_seconds, pvt.m_time.m_seconds);
  EXPECT_EQ(attitude.m_b7Code3, 0);
  EXPECT_NE(attitude.m_b7Code2a, 3);
  const double site3[3] = {site.m_x, site.m_y, site.m_z};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(attitude.m_b7Delta[i], site3[i] - solution.reference[i], 2e-4) << i;
  EXPECT_EQ(pvt.m_satCount, static_cast<uint32_t>(epoch.satelliteCount));
  EXPECT_EQ(attitude.m_b6Sent, 1);

  // A board that sends no attitude (the script's "output PVT noattitude"):
  // the vector alone.
  solution.attitude = false;
  TakePvt(epoch, solution, 0b101u);
  if (HasFatalFailure()) return;
  store->m_summary.Read(0, attitude);
  EXPECT_EQ(attitude.m_b6Sent, 0);
  EXPECT_NE(attitude.m_b7Code2a, 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(attitude.m_b7Delta[i], site3[i] - solution.reference[i], 2e-4) << i;
}

// The baseline status (sub-type 13 kind 1): 30 bytes of payload, the status
// and value where the layout puts them, filed in the pair ring; and the
// scenario's differential status carries its three messages.
TEST_F(KelpTest, BaselineStatusAndTheScenarioStream) {
  const EpochRecord& epoch = test::RealScenario().FileEpoch(3);
  const Frame kelp =
      Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpBaseline(epoch, kelp::BaselineStatus{}, out, n); });
  const Frame body = Unwrap(kelp, "STA");
  ASSERT_EQ(body.size(), 30u + 6);
  const Decoded d = DecodeKelp(body);
  ASSERT_NE(d.bytes, 0u);
  EXPECT_EQ(d.record->subType, 13u);
  EXPECT_EQ(d.record->kind, 1u);
  EXPECT_EQ(d.record->body.r13k1.count3, 14u);
  EXPECT_EQ(d.record->body.r13k1.value1, 3u);
  EXPECT_EQ(d.record->body.r13k1.Time, static_cast<uint32_t>(std::lround(epoch.time.m_seconds * 1000)));
  EXPECT_EQ(intake.OnEpochMessage(kEpochMessageStatus, *d.record), CGNSSStatusOk);
  CGNSSEpochPair pair;
  store->m_pairs.Read(0, pair);
  EXPECT_EQ(pair.m_first, 14u);
  EXPECT_EQ(pair.m_second, 3u);
  kelp::BaselineStatus wide;
  wide.status = 16;
  uint8_t out[64];
  EXPECT_EQ(kelp::EncodeBaseline(0, wide, out, sizeof out), 0u);

  const Decoded sta = DecodeKelp(Unwrap(
      Encode([&](uint8_t* o, size_t n) { return kelp::EncodeKelpSta(epoch, kelp::ScenarioDiffStatus(), o, n); }),
      "STA"));
  ASSERT_NE(sta.bytes, 0u);
  EXPECT_EQ(intake.OnEpochMessage(kEpochMessageStatus, *sta.record), CGNSSStatusOk);
  CGNSSDiffStatusRecord status;
  store->m_diffStatus.Read(0, status);
  EXPECT_EQ(status.m_flags, 1u);
  const CGNSSDiffStream& s = status.m_streams[0];
  EXPECT_STREQ(s.m_formatName, "RT3");
  ASSERT_EQ(s.m_entryCount, 3u);
  const uint32_t expected[3][3] = {{1004, 1000, 250}, {1006, 10000, 4000}, {1033, 30000, 12000}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.m_entries[i].m_entryId, expected[i][0]) << i;
    EXPECT_EQ(s.m_entries[i].m_interval, expected[i][1]) << i;
    EXPECT_EQ(s.m_entries[i].m_age, expected[i][2]) << i;
  }
}

// The SBAS page decodes as sub-type 6 kind 3 and the epoch intake keeps it
// for its satellite; MES and RNX carry the epoch's time where the Gnssout
// task reads it (bytes 8 to 11 and 9 to 11 of the frame).
TEST_F(KelpTest, SbasPageMesAndRnxFrames) {
  const kelp::SbasPage page = kelp::NullSbasPage(129, 100000, 1);
  EXPECT_EQ(page.bits[0], 0x9A);
  EXPECT_EQ(page.bits[1] >> 2, 63);
  const Decoded d = DecodeKelp(Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpSbas(page, out, n); }),
                                  "DAT"));
  ASSERT_NE(d.bytes, 0u);
  EXPECT_EQ(d.record->subType, 6u);
  EXPECT_EQ(d.record->kind, 3u);
  EXPECT_EQ(d.record->body.navFrame.satelliteId, 10u);  // PRN 129 - 119
  EXPECT_EQ(d.record->body.navFrame.pageType, 63u);
  EXPECT_EQ(d.record->body.navFrame.pageTime, 100000u);
  EXPECT_EQ(intake.OnEpochMessage(kEpochMessageSbasData, *d.record), CGNSSStatusOk);
  CGNSSNavRecord kept;
  EXPECT_TRUE(intake.GetSbasRecord(10, kept));

  for (double seconds : {3600.0 * 30 + 1234.0, 3600.0 * 30 + 1234.2}) {
    EpochRecord epoch = test::RealScenario().FileEpoch(0);
    epoch.time.m_seconds = seconds;
    const auto withinHour = static_cast<uint32_t>(std::fmod(seconds, 3600.0));
    const Frame mes = Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpMes(epoch, out, n); }), "MES");
    ASSERT_GT(mes.size(), 9u + 6);
    EXPECT_EQ(mes[4] & 0x0F, 2);  // sub-type
    EXPECT_EQ(((mes[8] & 1u) << 11) | (mes[9] << 3u) | ((mes[10] >> 5) & 7u), withinHour) << seconds;
    const bool fraction = seconds != std::floor(seconds);
    EXPECT_EQ((mes[10] & 0x10) != 0, fraction) << seconds;
    const Frame rnx = Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpRnx(epoch, out, n); }), "RNX");
    ASSERT_GT(rnx.size(), 10u + 6);
    EXPECT_EQ(rnx[4] & 0x0F, 7);
    EXPECT_EQ(((rnx[9] & 31u) << 7) | ((rnx[10] >> 1) & 127u), withinHour) << seconds;
    EXPECT_EQ((rnx[10] & 1) != 0, fraction) << seconds;
    if (fraction) {
      EXPECT_EQ(rnx[11], 40);  // 0.2 s at 0.005 s
    }
  }
}

// MES observation blocks read back by the receiver's sub-type 2 decoder:
// GPS in block 0 and GLONASS in block 1, every satellite with an L1 range,
// its ranges rebuilt from the rough and fine parts (modulo 1024 x 327.68 m)
// to 0.02 m, the phases to 2^-7 m, the strengths to 2 dB-Hz.
TEST_F(KelpTest, MesBlocksCarryTheEpochsObservations) {
  constexpr double kModulus = 1024 * 327.68;
  constexpr double kC = 299792458.0;
  const Scenario& scenario = test::RealScenario();
  for (uint32_t index : {0u, 7u}) {
    const EpochRecord& epoch = scenario.FileEpoch(index);
    const Decoded d = DecodeKelp(Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpMes(epoch, out, n); }),
                                    "MES"));
    ASSERT_NE(d.bytes, 0u) << index;
    ASSERT_EQ(d.record->subType, 2u);
    const CGNSSMsg4095CompactObservations& m = d.record->body.compact;
    EXPECT_EQ(m.positionPresent, 0u);
    EXPECT_EQ(m.Time.seconds, static_cast<uint32_t>(std::fmod(epoch.time.m_seconds, 3600.0)));
    size_t seen[2] = {0, 0};
    for (int i = 0; i < epoch.satelliteCount; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
      const size_t b = s.sat.system == GnssSystem::Gps ? 0 : s.sat.system == GnssSystem::Glonass ? 1 : 2;
      if (b == 2 || !s.band[0].Has(SignalObservation::kHasCode) || seen[b] == 16) continue;
      const CGNSSMsg4095CompactBlock& block = m.blocks[b];
      ASSERT_EQ(m.blockPresent[b], 1u);
      ASSERT_LT(seen[b], block.satCount);
      EXPECT_EQ(block.pairAMode, 2u);
      EXPECT_EQ(block.pairBMode, 0u);
      EXPECT_EQ(block.detailLevel, 1u);
      const CGNSSMsg4095CompactSatellite& sat = block.satellites[seen[b]++];
      EXPECT_EQ(sat.satellite, s.sat.number);
      for (uint32_t band = 0; band < 2; ++band) {
        const SignalObservation& o = s.band[band];
        const CGNSSMsg4095CompactSignal& signal = sat.signals[band];
        EXPECT_EQ(signal.signalType, band);
        if (!o.Has(SignalObservation::kHasCode)) continue;
        const double rebuilt = sat.roughRange + signal.rangeFine;
        const double expected = std::fmod(o.pseudorange, kModulus);
        EXPECT_NEAR(std::remainder(rebuilt - expected, kModulus), 0.0, 0.011) << int(s.sat.number) << " " << band;
        if (o.Has(SignalObservation::kHasSnr)) {
          EXPECT_NEAR(signal.strength, o.snr, 1.01);
        }
        if (o.Has(SignalObservation::kHasPhase)) {
          const double hz = CarrierFrequency(s.sat.system, band == 0 ? Band::L1 : Band::L2, s.glonassChannel);
          const double carrierMinusCode = o.phase * kC / hz - o.pseudorange;
          EXPECT_NEAR(std::remainder(signal.phaseFine - carrierMinusCode, 4096.0), 0.0, 1.0 / 256 + 1e-6);
          EXPECT_EQ(signal.phaseStatus, 1u);
        }
      }
    }
    EXPECT_EQ(m.blocks[0].satCount, seen[0]);
    EXPECT_EQ(m.blocks[1].satCount, seen[1]);
    EXPECT_GT(seen[0], 4u);
  }
}

// RNX observation epochs read back by the receiver's sub-type 7 decoder: GPS
// as system 0 and GLONASS as system 2, every satellite with an L1 range by
// its number, L1 and L2 as signals 2 and 9 (GLONASS 2 and 8), the ranges
// rebuilt from rough and fine parts to 0.01 m, the phases (above the rough
// range, modulo 4096 cycles) to 2^-8 cycles, C/N0 to 1 dB-Hz.
TEST_F(KelpTest, RnxEpochsCarryTheEpochsObservations) {
  constexpr double kC = 299792458.0;
  constexpr double kRoughUnit = kC * 1e-3 / 1024.0;
  const Scenario& scenario = test::RealScenario();
  for (uint32_t index : {0u, 7u}) {
    const EpochRecord& epoch = scenario.FileEpoch(index);
    const Decoded d = DecodeKelp(Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpRnx(epoch, out, n); }),
                                    "RNX"));
    ASSERT_NE(d.bytes, 0u) << index;
    ASSERT_EQ(d.record->subType, 7u);
    const CGNSSMsg4095Epoch& e = d.record->body.epoch;
    EXPECT_EQ(e.stationBlockLevel, 0u);
    EXPECT_EQ(e.systemMask, 0x05u);  // systems 0 and 2
    size_t seen[2] = {0, 0};
    for (int i = 0; i < epoch.satelliteCount; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<size_t>(i)];
      const bool gps = s.sat.system == GnssSystem::Gps;
      if ((!gps && s.sat.system != GnssSystem::Glonass) || !s.band[0].Has(SignalObservation::kHasCode)) continue;
      const uint32_t system = gps ? 0 : 2;
      const CGNSSMsg4095EpochSystem& sys = e.systems[system];
      EXPECT_EQ(sys.signalMask, gps ? 0x102u : 0x82u);
      // The satellite's entry: its place among the system's satellites.
      const uint32_t place = static_cast<uint32_t>(__builtin_popcount(sys.satMaskA & ((1u << (s.sat.number - 1)) - 1)));
      ASSERT_LT(place, e.satCount[system]);
      const CGNSSMsg4095EpochSatellite& sat = e.satellites[e.satStart[system] + place];
      EXPECT_EQ(sat.number, s.sat.number);
      ++seen[gps ? 0 : 1];
      for (uint32_t c = e.cellStart[system]; c < e.cellStart[system] + e.cellCount[system]; ++c) {
        const CGNSSMsg4095EpochCell& cell = e.cells[c];
        if (cell.satellite != place) continue;
        const uint32_t band = cell.signal == 2 ? 0 : 1;
        const SignalObservation& o = s.band[band];
        ASSERT_TRUE(o.Has(SignalObservation::kHasCode));
        EXPECT_NEAR(sat.rough * kRoughUnit + cell.rangeFine, o.pseudorange, 0.011) << int(s.sat.number) << " " << band;
        if (o.Has(SignalObservation::kHasSnr)) {
          EXPECT_NEAR(cell.cn0, o.snr, 0.51);
        }
        if (o.Has(SignalObservation::kHasPhase)) {
          const double hz = CarrierFrequency(s.sat.system, band == 0 ? Band::L1 : Band::L2, s.glonassChannel);
          const double aboveRough = o.phase - sat.rough * kRoughUnit * hz / kC;
          EXPECT_NEAR(std::remainder(cell.phase - aboveRough, 4096.0), 0.0, 1.0 / 256 + 1e-6);
          EXPECT_EQ(cell.lockIndicator, o.Has(SignalObservation::kLossOfLock) ? 0u : 15u);
        }
      }
    }
    EXPECT_EQ(e.satCount[0], seen[0]);
    EXPECT_EQ(e.satCount[2], seen[1]);
    EXPECT_GT(seen[0], 4u);
  }
}

// Every GPS ephemeris of the recording as a NAV frame: sub-type 5 kind 1,
// the fields of message 1019 to their resolution.
TEST_F(KelpTest, NavFramesCarryTheRecordingsEphemerides) {
  const Scenario& scenario = test::RealScenario();
  ASSERT_FALSE(scenario.Ephemerides().Gps().empty());
  constexpr double kPi = 3.14159265358979323846;
  for (const GpsEphemeris& eph : scenario.Ephemerides().Gps()) {
    const Decoded d =
        DecodeKelp(Unwrap(Encode([&](uint8_t* out, size_t n) { return kelp::EncodeKelpNavGps(eph, out, n); }), "NAV"));
    ASSERT_NE(d.bytes, 0u) << int{eph.prn};
    EXPECT_EQ(d.record->subType, 5u);
    EXPECT_EQ(d.record->kind, 1u);
    const Rtcm3GpsEphemeris& r = d.record->body.gpsEphemeris;
    EXPECT_EQ(r.satelliteId, eph.prn);
    EXPECT_EQ(r.iode, static_cast<uint8_t>(eph.iode));
    EXPECT_EQ(r.toe, static_cast<uint32_t>(std::lround(eph.toe / 16.0) * 16));
    EXPECT_NEAR(r.sqrtA, eph.sqrtA, 0x1p-19) << int{eph.prn};
    EXPECT_NEAR(r.e, eph.e, 0x1p-33) << int{eph.prn};
    EXPECT_NEAR(r.m0 * kPi, eph.m0, 0x1p-30 * kPi) << int{eph.prn};
    EXPECT_NEAR(r.af0, eph.af0, 0x1p-30) << int{eph.prn};
  }
}

// Messages of every layout the simulator writes, at the edges of their
// fields, as the receiver's decoder reads them.
TEST(KelpEncoder, WritesWhatTheDecoderReads) {
  kelp::PvtMessage pvt;
  pvt.timeOfWeekMs = 604799500;  // the fraction form of the epoch time
  pvt.multiSolution = true;
  pvt.satellitesUsed = 63;
  pvt.timeSystem = 1;
  pvt.solution = 1;
  pvt.gpsUsed = true;
  pvt.fix = 0;
  pvt.pdop = 1.2;
  pvt.hdop = 102.3;
  pvt.position[0] = -4000000.1234;
  pvt.position[2] = 13743895.3471;  // the edge of 38 bits at 0.1 mm
  pvt.velocity[1] = -1677.7216;     // the edge of 25 bits
  pvt.clockValid = true;
  pvt.clockBias = -536870.912;      // the edge of 30 bits at 1 mm
  pvt.clockDrift = 2097.151;        // 22 bits
  pvt.week = 4095;
  pvt.leapSeconds = 18;
  kelp::SatelliteView& v = pvt.views[pvt.viewCount++];
  v.system = 6;
  v.signalMask = 0x00800002u;  // codes 2 and 24
  v.satellites[0] = {1, 127, 510, 1};
  v.satellites[1] = {7, -36, 0, 16};
  v.satellites[2] = {32, 90, 358, 1};
  v.satelliteCount = 3;
  v.cellMask = 0b100111;
  v.cn0 = {63, 0, 40, 17};
  pvt.views[pvt.viewCount++].satelliteCount = 0;  // a view without satellites

  std::vector<uint8_t> out(kelp::kMaxKelpFrame);
  Frame frame(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kelp::EncodePvt(pvt, out.data(), out.size())));
  ASSERT_FALSE(frame.empty());
  Decoded d = DecodeKelp(frame);
  ASSERT_EQ(d.bytes, frame.size() - 6);
  {
    const CGNSSMsg4095BlockList& l = d.record->body.blockList;
    EXPECT_EQ(d.record->subType, 3);
    EXPECT_EQ(d.record->version, 2);
    EXPECT_EQ(l.flag, 1);
    EXPECT_EQ(l.code6c, 63);
    EXPECT_EQ(l.code2b, 1);
    EXPECT_EQ(l.Time.seconds, 3599);
    EXPECT_EQ(l.Time.flag, 1);
    EXPECT_DOUBLE_EQ(l.Time.fraction, 0.5);
    EXPECT_EQ(l.code6a, 1);  // reduction type: the antenna phase centre
    ASSERT_EQ(l.blockCount, 7);
    const CGNSSMsg4095Block1& b1 = l.blocks[0].b1;
    EXPECT_EQ(b1.code4, 1);
    EXPECT_EQ(b1.bit1, 1);
    EXPECT_EQ(b1.bit2, 0);
    EXPECT_NEAR(b1.value1, 1.2, 1e-9);
    EXPECT_NEAR(b1.value2, 102.3, 1e-9);
    EXPECT_NEAR(b1.x, -4000000.1234, 1e-6);
    EXPECT_NEAR(b1.z, 13743895.3471, 1e-6);
    EXPECT_EQ(b1.value3, 1023);
    EXPECT_NEAR(l.blocks[1].b3.dy, -1677.7216, 1e-6);
    EXPECT_EQ(l.blocks[2].b4.flag1, 1);
    EXPECT_NEAR(l.blocks[2].b4.value1, -536870.912, 1e-6);
    EXPECT_NEAR(l.blocks[2].b4.value2, 2097.151, 1e-6);
    EXPECT_EQ(l.blocks[3].b5.value12, kelp::kPvtLatencyMs);
    const CGNSSMsg4095Block8& b8 = l.blocks[4].b8;
    EXPECT_EQ(std::string(b8.code, 4), "GNSS");
    EXPECT_EQ(b8.value12, 4095);
    EXPECT_EQ(b8.code6b, 18);
    EXPECT_NEAR(b8.value2, -327.67, 1e-9);
    EXPECT_NEAR(b8.value3, -327.68, 1e-9);
    const CGNSSMsg4095SatelliteView& view = l.blocks[5].b14;
    EXPECT_EQ(view.code3, 6);
    EXPECT_EQ(view.satMaskA, 0x80000041u);
    EXPECT_EQ(view.signalMask, 0x00800002u);
    ASSERT_EQ(view.satCount, 3);
    EXPECT_EQ(view.satellites[0].El, 127);
    EXPECT_EQ(view.satellites[0].Az, 510);
    EXPECT_EQ(view.satellites[1].El, -36);
    EXPECT_EQ(view.satellites[1].code5, 16);
    EXPECT_EQ(view.satellites[2].El, 90);
    EXPECT_EQ(view.satellites[2].Az, 358);
    EXPECT_EQ(view.cellMaskLow, 0b100111u);
    EXPECT_EQ(view.cells[0].value6, 63);
    EXPECT_EQ(view.cells[3].value6, 17);
    EXPECT_EQ(l.blocks[6].b14.satCount, 0);
  }

  for (size_t count : {0u, 1u, 63u}) {
    kelp::DiffStatus status;
    status.stream = 2;
    status.format = 5;
    status.lockIndicator = 127;
    for (size_t i = 0; i < count; ++i) {
      status.entries.push_back({static_cast<uint16_t>(1000 + i), static_cast<uint32_t>(1000 * (i % 5)),
                                static_cast<uint32_t>(i * 7)});
    }
    frame.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(
                                                 kelp::EncodeStatus(604799000, status, out.data(), out.size())));
    ASSERT_FALSE(frame.empty()) << count;
    d = DecodeKelp(frame);
    ASSERT_EQ(d.bytes, frame.size() - 6) << count;
    const CGNSSMsg4095Record13Kind2& k = d.record->body.r13k2;
    EXPECT_EQ(d.record->kind, 2) << count;
    EXPECT_EQ(k.mode1, 2) << count;
    EXPECT_EQ(k.CMC, Rtcm3LockTimeSeconds(127)) << count;
    EXPECT_EQ(k.Time, 604799000u) << count;
    EXPECT_EQ(k.code4, 5) << count;
    ASSERT_EQ(k.entryCount, count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(k.entries[i].entryId, status.entries[i].messageId) << i;
      EXPECT_EQ(k.entries[i].Interval, status.entries[i].intervalMs) << i;
      EXPECT_EQ(k.entries[i].Age, status.entries[i].ageMs) << i;
    }
  }

  for (uint8_t version : {0, 1}) {
    kelp::DataBlock block;
    block.version = version;
    block.kind = 10;
    block.dataType = 0xAB;
    block.sequence = 9;
    block.transform = 2;
    for (uint16_t i = 0; i < 1000; ++i) block.data.push_back(static_cast<uint8_t>(i));
    frame.assign(out.begin(),
                 out.begin() + static_cast<std::ptrdiff_t>(kelp::EncodeDataBlock(block, out.data(), out.size())));
    ASSERT_FALSE(frame.empty()) << int{version};
    d = DecodeKelp(frame);
    ASSERT_EQ(d.bytes, frame.size() - 6) << int{version};
    const CGNSSMsg4095DataBlock& got = d.record->body.dataBlock;
    EXPECT_EQ(got.dataType, 0xAB);
    EXPECT_EQ(got.sequenceNumber, version != 0 ? 9 : 0);
    EXPECT_EQ(got.transform, 2);
    ASSERT_EQ(got.dataLength, 1000);
    EXPECT_EQ(std::memcmp(got.data, block.data.data(), 1000), 0);
  }
}

TEST(KelpEncoder, RefusesWhatDoesNotFit) {
  kelp::DataBlock block;
  block.data.assign(1023, 0);  // with its header, beyond a payload
  uint8_t out[kelp::kMaxKelpFrame];
  EXPECT_EQ(kelp::EncodeDataBlock(block, out, sizeof out), 0u);
  block.data.assign(10, 0);
  EXPECT_EQ(kelp::EncodeDataBlock(block, out, 20), 0u);
  EXPECT_EQ(kelp::EncodeKelpDat(block, out, sizeof out), 17u + 6u + 5u + 7u + 10u);
  EXPECT_EQ(kelp::WrapKelp("PV", out, 1, out, sizeof out), 0u);
  kelp::DiffStatus status;
  status.entries.resize(64);  // beyond the 6-bit count
  EXPECT_EQ(kelp::EncodeStatus(0, status, out, sizeof out), 0u);
}

}  // namespace
}  // namespace sim
