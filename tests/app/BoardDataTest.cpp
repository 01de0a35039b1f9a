// The receiver's board data against the board simulator's real-data output:
// KELP PVT and STA frames, MPC measurements and navigation sentences go
// through port G's framing and decoding into the epoch store, the satellite
// tables and the observation queues while the supervision watches the newest
// epoch on a driven clock.
#include "app/BoardData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/Receiver.h"
#include "app/Supervision.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/Value.h"
#include "gnss/BoardConfig.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/kelp/KelpEncoder.h"
#include "output/OutputMessage.h"
#include "output/Sentences.h"
#include "sim/replay/BoardFormat.h"
#include "sim/scenario/Ephemeris.h"
#include "tests/sim/SimTestData.h"
#include "tests/config/DefaultConfig.h"

namespace {

// A transport that hands the stream's read path the bytes a test queued.
class FeedTransport : public CGNSSStreamIO {
 public:
  static constexpr uint32_t kPortType = kPortTypeTcpClient;

  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void* /*data*/, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    return static_cast<int32_t>(length);
  }
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) override {
    uint32_t n = 0;
    for (; n < maximum && !s_pending.empty(); ++n) {
      buffer[n] = s_pending.front();
      s_pending.pop_front();
    }
    return n;
  }

  static void OpenOn(CGNSSStream& stream) {
    SetTransportFactory(kPortType, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<FeedTransport>();
    });
    CGNSSPortConfig settings;
    settings.portType = kPortType;
    stream.Open(settings);
  }
  // Queues the bytes and runs the stream's read path until they are taken.
  static void Feed(CGNSSStream& stream, const std::string& bytes) {
    s_pending.insert(s_pending.end(), bytes.begin(), bytes.end());
    while (!s_pending.empty()) stream.ProcessReceived();
  }

 private:
  static inline std::deque<uint8_t> s_pending;
};

// The receiver's decode services as the receiver joins them: each board-data
// step forwards to the board data.
class ForwardingServices final : public CGNSSDecodeServices {
 public:
  bool DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) override {
    return Data().DecodeMsg4095(body, length, out);
  }
  uint32_t OnEpochMessage(uint32_t code) override { return Data().OnEpochMessage(code); }
  void CurrentEpochTime(uint32_t words[2]) override { Data().CurrentEpochTime(words); }
  bool AttitudeStored(uint32_t words[2]) override { return Data().AttitudeStored(words); }
  uint8_t CurrentEpochSlot() override { return Data().CurrentEpochSlot(); }
  bool SystemTimeStamping() override { return Data().SystemTimeStamping(); }
  bool DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) override {
    return Data().DecodeMpc(message, length, extra);
  }
  CGNSSStatus PutEpoch(uint32_t extra) override { return Data().PutEpoch(extra); }
  uint8_t EpochReadyFlags() override { return Data().EpochReadyFlags(); }
  void ClearEpochReadyFlags() override { Data().ClearEpochReadyFlags(); }
  bool StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length, uint32_t& identifier) override {
    return Data().StoreNavigation(code, message, length, identifier);
  }
  void SetTableMax(bool /*antenna*/, int32_t /*count*/, bool /*user*/) override {}
  void AddListRecord(bool /*antenna*/, const char* /*line*/) override {}
  void SetSensorValue(CGNSSSensorValue /*which*/, double /*value*/) override {}

 private:
  static CGNSSReceiverBoardData& Data() { return *GetBoardData(); }
};

class BoardDataTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CreateStreamTables();
    receiver_ = std::make_unique<CGNSSReceiverTQ5>();
    gl_Receiver = receiver_.get();
    InstallBoardDataHooks();
    SetDecodeServices(&services_);
    board_ = std::make_unique<CGNSSPortStream>('G', CGNSSStream::kPortBufferSize, 1);
    FeedTransport::OpenOn(*board_);
  }
  void TearDown() override {
    cycling_.reset();
    SetDecodeServices(nullptr);
    board_.reset();
    RemoveBoardDataHooks();
    gl_Receiver = nullptr;
    receiver_.reset();
    DeleteStreamTables();
    delete gl_Config;
    gl_Config = nullptr;
    AppTest::TearDown();
  }

  static CGNSSReceiverBoardData& Data() { return *GetBoardData(); }

  // The real-data scenario moved to the service clock's week, as the
  // simulator plays it.
  static std::unique_ptr<sim::Scenario> PlayedScenario() {
    const sim::Scenario& file = sim::test::RealScenario();
    sim::ScenarioOptions options;
    options.anchorWeeks = sim::GpsTimeFromUtcMs(platform::UtcNowMs()).m_week - file.FileEpoch(0).fileTime.m_week;
    auto scenario = std::make_unique<sim::Scenario>(options);
    EXPECT_TRUE(scenario->LoadText(sim::test::ObservationText(), sim::test::NavigationText()).ok);
    return scenario;
  }

  std::unique_ptr<CGNSSReceiverTQ5> receiver_;
  std::unique_ptr<CGNSSPortStream> board_;
  std::unique_ptr<cTask_cycling> cycling_;
  ForwardingServices services_;
};

// ---- the simulator's output through port G -----------------------------------------

TEST_F(BoardDataTest, ReplayedBoardFillsTheStoresAndKeepsItsPower) {
  const std::unique_ptr<sim::Scenario> scenario = PlayedScenario();
  // The simulator's output keeps large buffers: on the heap, not the stack.
  const auto board = std::make_unique<sim::BoardDataOutput>(*scenario);
  sim::BoardDataOutput& output = *board;
  for (const char* command : {"$PQRVS,KLP,PVT,A,ON,1", "$PQRVS,KLP,STA,A,ON,1,&DDS", "$PQRVS,RAW,MPC,A,ON,1",
                              "$PQRVS,RAW,SNV,A,ON", "$PQRVS,RAW,SNG,A,ON", "$PQRVS,RAW,SNW,A,ON",
                              "$PQRVS,RAW,SAL,A,ON", "$PQRVS,RAW,ION,A,ON"}) {
    ASSERT_EQ(output.Command(command), sim::OutputCommand::kApplied) << command;
  }
  cycling_ = std::make_unique<cTask_cycling>();
  cycling_->Init();

  std::vector<double> epochTimes;
  for (int tick = 0; tick < 120; ++tick) {  // 60 s of 500 ms supervision ticks
    platform::ClockAdvance(500);
    std::string bytes;
    output.Produce(sim::GpsTimeFromUtcMs(platform::UtcNowMs()), bytes);
    FeedTransport::Feed(*board_, bytes);
    cycling_->OnWake(CGNSSEventMask::FromBit(kCyclingEventTick));
    if (tick % 10 == 9) epochTimes.push_back(Data().Store().NewestEpochTime());
  }

  // The supervision saw the newest epoch move on at every look: no power cycle.
  for (size_t i = 1; i < epochTimes.size(); ++i) EXPECT_GT(epochTimes[i], epochTimes[i - 1]) << i;
  EXPECT_EQ(cycling_->RestartCount(), 0u);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), -1);
  EXPECT_FALSE(GetAlarmState(30).IsActive());

  // The newest position lies at the station.
  CGNSSSiteRecord site;
  Data().Store().m_site.Read(0, site);
  const double distance = std::hypot(site.m_x - sim::kScenarioStation[0], site.m_y - sim::kScenarioStation[1],
                                     site.m_z - sim::kScenarioStation[2]);
  EXPECT_LT(distance, 10.0) << site.m_x << " " << site.m_y << " " << site.m_z;

  // Leap seconds as the board sent them (the played time's, not the default 15).
  CGNSSPvtEpoch epoch;
  Data().Store().m_pvt.Read(0, epoch);
  EXPECT_EQ(epoch.m_leapSeconds, 18);
  EXPECT_EQ(gl_TimeReference->GetLeapSeconds(), 18.0);
  EXPECT_GT(epoch.m_satCount, 4u);
  EXPECT_TRUE(Data().Host().BoardOutputAllowed());
  CGNSSDiffStatusRecord status;
  Data().Store().m_diffStatus.Read(0, status);
  EXPECT_NE(status.m_flags, 0u);  // the STA frames arrived too

  // Measurements reached both queues; ephemerides and ION the tables.
  CGNSSMeasurementEpoch queued;
  ASSERT_EQ(Data().Observations().PopGps(queued), CGNSSStatusOk);
  EXPECT_GE(queued.m_count, 4);
  ASSERT_EQ(Data().Observations().PopGlonass(queued), CGNSSStatusOk);
  EXPECT_GE(queued.m_count, 1);
  int gps = 0;
  int glonass = 0;
  for (uint8_t i = 0; i < CGNSSSatTables::kSlots; ++i) {
    CGNSSRecordSNV snv;
    CGNSSRecordSNG sng;
    gps += Data().SatTables().GetSNV(i, snv, 0) == CGNSSStatusOk;
    glonass += Data().SatTables().GetSNG(static_cast<uint8_t>(64 + i), sng, 0) == CGNSSStatusOk;
  }
  EXPECT_GE(gps, 4);
  EXPECT_GE(glonass, 1);
  CGNSSRecordION ion;
  EXPECT_EQ(Data().SatTables().GetION(ion), CGNSSStatusOk);
}

// ---- message 4095 summaries ----------------------------------------------------------

struct SummaryCase {
  const char* legend;
  void (*edit)(sim::kelp::PvtMessage& pvt);
  bool multiSolution, firstGroup, secondGroup;
};

void NoEdit(sim::kelp::PvtMessage& /*pvt*/) {}
void SetMultiFlag(sim::kelp::PvtMessage& pvt) { pvt.multiSolution = true; }
// Every satellite view moves to system 6 (second group).
void ViewsToSystem6(sim::kelp::PvtMessage& pvt) {
  for (size_t i = 0; i < pvt.viewCount; ++i) pvt.views[i].system = 6;
}

class BoardDataSummaryTest : public BoardDataTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(BoardDataSummaryTest, PvtFrameSummary) {
  const SummaryCase& c = GetParam();
  const std::unique_ptr<sim::Scenario> scenario = PlayedScenario();
  sim::kelp::PvtMessage pvt;
  sim::kelp::BuildPvt(scenario->FileEpoch(0), pvt);
  c.edit(pvt);
  std::vector<uint8_t> frame(sim::kelp::kMaxKelpFrame);
  frame.resize(sim::kelp::EncodePvt(pvt, frame.data(), frame.size()));
  ASSERT_FALSE(frame.empty());

  CGNSSMsg4095Summary summary;
  ASSERT_TRUE(Data().DecodeMsg4095(frame.data(), static_cast<uint32_t>(frame.size()), summary));
  EXPECT_EQ(summary.kind, 0u);  // a block list has no kind
  EXPECT_EQ(summary.multiSolution, c.multiSolution);
  EXPECT_EQ(summary.firstGroup, c.firstGroup);
  EXPECT_EQ(summary.secondGroup, c.secondGroup);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardDataSummaryTest,
                         ::testing::Values(SummaryCase{"plain", &NoEdit, false, true, false},
                                           SummaryCase{"multi", &SetMultiFlag, true, true, false},
                                           SummaryCase{"system6", &ViewsToSystem6, false, false, true}),
                         [](const ::testing::TestParamInfo<SummaryCase>& param) {
                           return std::string(param.param.legend);
                         });

TEST_F(BoardDataTest, DatExtSummaryCarriesItsPayloadAndBadFramesReachNothing) {
  sim::kelp::DataBlock block;
  block.version = 0;
  block.kind = 11;
  block.transform = 2;
  block.data = {3, 4, 5, 6, 7};
  std::vector<uint8_t> frame(sim::kelp::kMaxKelpFrame);
  frame.resize(sim::kelp::EncodeDataBlock(block, frame.data(), frame.size()));
  ASSERT_FALSE(frame.empty());

  CGNSSMsg4095Summary summary;
  ASSERT_TRUE(Data().DecodeMsg4095(frame.data(), static_cast<uint32_t>(frame.size()), summary));
  EXPECT_EQ(summary.kind, 11u);
  EXPECT_EQ(summary.codingAlgorithm, 2u);
  ASSERT_EQ(summary.payloadLength, 5u);
  EXPECT_EQ(std::memcmp(summary.payload, "\x03\x04\x05\x06\x07", 5), 0);

  // A frame cut short is refused, and the refused record goes nowhere.
  frame.resize(frame.size() - 2);
  EXPECT_FALSE(Data().DecodeMsg4095(frame.data(), static_cast<uint32_t>(frame.size()), summary));
  EXPECT_EQ(summary.payload, nullptr);
  const double before = Data().Store().NewestEpochTime();
  EXPECT_EQ(Data().OnEpochMessage(kEpochMessagePvt), static_cast<uint32_t>(CGNSSStatusFailed));
  EXPECT_EQ(Data().Store().NewestEpochTime(), before);
}

// ---- measurements ----------------------------------------------------------------------

struct PutStep {
  uint8_t satellite;
  uint8_t remaining;
  CGNSSStatus status;  // of the first PutEpoch
  uint8_t ready;       // the epoch-ready flags after it
};

TEST_F(BoardDataTest, MeasurementsAnnounceTheConstellationsOfEachPushedEpoch) {
  static constexpr PutStep kSteps[] = {
      {5, 2, CGNSSStatusOk, 0},                                     // GPS, two to follow
      {70, 1, CGNSSStatusOk, 0},                                    // GLONASS
      {129, 0, CGNSSStatusOk, kEpochReadyFirst | kEpochReadySecond | kEpochReadyThird},  // SBAS ends it
      {6, 3, CGNSSStatusOk, 0},                                     // GPS of a new epoch
      {7, 5, CGNSSStatusEpochLost, kEpochReadyFirst},               // another epoch began: the GPS one pushed
      {7, 0, CGNSSStatusOk, kEpochReadyFirst},                      // added again: a lone GPS epoch ends
  };
  double tag = 100.0;
  for (const PutStep& step : kSteps) {
    SCOPED_TRACE(static_cast<int>(step.satellite));
    sim::MpcMeasurement m;
    m.tagSeconds = tag;
    m.remaining = step.remaining;
    m.satellite = step.satellite;
    m.elevation = 40.0;
    m.azimuth = 120.0;
    m.block[sim::kMpcCa] = {0, 7, 5, 45, 0, 1.0e6, 0.07, 10.0, 0.0, 0};
    uint8_t message[sim::kMpcMessageLength];
    sim::EncodeMpc(m, message);

    uint32_t extra = 99;
    ASSERT_TRUE(Data().DecodeMpc(message, sizeof message, extra));
    EXPECT_EQ(extra, step.remaining);
    EXPECT_EQ(Data().PutEpoch(extra), step.status);
    EXPECT_EQ(Data().EpochReadyFlags(), step.ready);
    Data().ClearEpochReadyFlags();
    if (step.status == CGNSSStatusEpochLost) tag += 1.0;
  }
  // The repeated PutEpoch after 25 is the decoding loop's; the last step's
  // epoch is pushed with its GPS satellite alone.
  CGNSSMeasurementEpoch gps;
  ASSERT_EQ(Data().Observations().PopGps(gps), CGNSSStatusOk);
  EXPECT_EQ(gps.m_count, 1);
}

// ---- navigation records -------------------------------------------------------------------

TEST_F(BoardDataTest, NavigationRecordsAreRefusedUnlessWholeAndOfTheirCode) {
  const std::unique_ptr<sim::Scenario> scenario = PlayedScenario();
  sim::IonSentence ion = sim::IonAt(sim::FromServiceTime(sim::GpsTimeFromUtcMs(platform::UtcNowMs())), 18, {});
  std::string text(sim::kIonLength, '\0');
  sim::EncodeIon(ion, reinterpret_cast<uint8_t*>(text.data()));
  std::string badSum = text;
  badSum[20] = static_cast<char>(badSum[20] ^ 0x40);

  struct Case {
    const char* legend;
    uint32_t code;
    std::string message;
    bool stored;
  };
  const Case cases[] = {
      {"ION", 52, text, true},
      {"ION under the SNV code", 46, text, false},
      {"not a navigation code", 45, text, false},
      {"bad sum", 52, badSum, false},
      {"cut short", 52, text.substr(0, text.size() - 10), false},
  };
  for (const Case& c : cases) {
    uint32_t identifier = 77;
    EXPECT_EQ(Data().StoreNavigation(c.code, reinterpret_cast<const uint8_t*>(c.message.data()),
                                     static_cast<uint32_t>(c.message.size()), identifier),
              c.stored)
        << c.legend;
    if (c.stored) {
      EXPECT_EQ(identifier, 0u) << c.legend;
    }
  }
}

// ---- hooks, host and reset ----------------------------------------------------------------

TEST_F(BoardDataTest, HooksJoinTheStoreTheConfigurationAndTheRecordTimer) {
  EXPECT_EQ(gl_EpochStore, &Data().Store());

  // A board restart empties the store and makes the next configuration full.
  sim::kelp::PvtMessage pvt;
  const std::unique_ptr<sim::Scenario> scenario = PlayedScenario();
  sim::kelp::BuildPvt(scenario->FileEpoch(0), pvt);
  std::vector<uint8_t> frame(sim::kelp::kMaxKelpFrame);
  frame.resize(sim::kelp::EncodePvt(pvt, frame.data(), frame.size()));
  CGNSSMsg4095Summary summary;
  ASSERT_TRUE(Data().DecodeMsg4095(frame.data(), static_cast<uint32_t>(frame.size()), summary));
  Data().OnEpochMessage(kEpochMessagePvt);
  EXPECT_NE(Data().Store().NewestEpochTime(), 0.0);
  EXPECT_TRUE(Data().Host().BoardOutputAllowed());
  ConfigureGnss();
  EXPECT_TRUE(BoardConfig().BoardConfigured());
  Data().ResetEpochStore();
  EXPECT_EQ(Data().Store().NewestEpochTime(), 0.0);
  EXPECT_FALSE(Data().Host().BoardOutputAllowed());
  EXPECT_FALSE(BoardConfig().BoardConfigured());

  // The supervision counts the record timer every second: 10 s of 500 ms ticks.
  Data().RecordTimer().Start();
  cycling_ = std::make_unique<cTask_cycling>();
  cycling_->Init();
  for (int i = 0; i < 20; ++i) cycling_->OnWake(CGNSSEventMask::FromBit(kCyclingEventTick));
  EXPECT_EQ(Data().RecordTimer().Get(), 10u);
  Data().RecordTimer().Stop();

  RemoveBoardDataHooks();
  EXPECT_EQ(gl_EpochStore, nullptr);
  EXPECT_EQ(GetBoardData(), nullptr);
  InstallBoardDataHooks();  // for TearDown
}

TEST_F(BoardDataTest, PvtOutputFollowsTheKelpSwitchesOfTheStore) {
  CGNSSReceiverIntakeHost& host = Data().Host();
  for (uint32_t e = 0; e < 20; ++e) cfg::Set(cfg::kelp_output_message::enable, "OFF", 2, e, false);
  EXPECT_TRUE(host.KelpOutputsChanged());  // the first look
  EXPECT_FALSE(host.KelpOutputsChanged());
  EXPECT_FALSE(host.KelpPvtOutputOn(7));
  cfg::Set(cfg::kelp_output_message::enable, "ON", 2, 7, false);
  EXPECT_TRUE(host.KelpOutputsChanged());
  EXPECT_TRUE(host.KelpPvtOutputOn(7));
  EXPECT_FALSE(host.KelpPvtOutputOn(6));
  EXPECT_FALSE(host.KelpPvtOutputOn(20));  // beyond the ports and memories

  // Port D's write-safe flag exists only with the port.
  bool flag = true;
  EXPECT_FALSE(host.GetWriteSafe(flag));
  host.SetWriteSafe(true);
  CGNSSPortStream portD('D', CGNSSStream::kPortBufferSize, 1);
  EXPECT_TRUE(host.GetWriteSafe(flag));
  EXPECT_TRUE(flag);
}

// The handheld's fixed model name, which the station description and the
// board's "$PQRVS,RCP,OWN" carry, is the device's variant.
TEST_F(BoardDataTest, HandheldIsNamedByItsDeviceVariant) {
  {
    std::filesystem::create_directories(m_root + "/device");
    std::ofstream variant(m_root + "/device/variant");
    variant << "Tovrine100\n";
  }
  receiver_->SetModel(kModelHandheld);
  RemoveBoardDataHooks();
  InstallBoardDataHooks();
  EXPECT_EQ(GetBoardIdentity().modelName, "Tovrine100");
}

// The receiver's WTI request reaches the board's configuration: while it
// lasts the run asks for the baseline status every second (model 3), and
// its end switches it off again.
TEST_F(BoardDataTest, WtiRequestAsksTheBoardForItsBaselineStatus) {
  CGNSSBoardIdentity identity = GetBoardIdentity();
  identity.model = 3;
  SetBoardIdentity(identity);
  ConfigureGnss();
  EXPECT_EQ(BoardConfig().KelpPeriodSent(kKelpStaBla), CGNSSBoardConfig::kPeriodOff);
  receiver_->StartWtiRequest();
  ConfigureGnss();
  EXPECT_EQ(BoardConfig().KelpPeriodSent(kKelpStaBla), 1.0);
  receiver_->EndWtiRequest();
  ConfigureGnss();
  EXPECT_EQ(BoardConfig().KelpPeriodSent(kKelpStaBla), CGNSSBoardConfig::kPeriodOff);
}

// ---- the occupation quality estimator ------------------------------------------------

// A PVT epoch of the recorded navigation data: the GPS satellites above 5
// degrees at the recording's station, `seconds` after the first ephemeris's
// reference time, used in the solution; behind them an SBAS satellite and a
// tracked one, which the estimator never takes. The number of satellites
// the estimator keeps (used, 10 degrees and above).
int WriteRecordedEpoch(CGNSSEpochStore& store, const sim::RinexNavigationFile& nav, double seconds) {
  const sim::GpsTime t = sim::GpsTime{nav.gps.front().week, nav.gps.front().toe}.Plus(seconds);
  const sim::Geodetic station = sim::EcefToGeodetic(sim::kScenarioStation);
  CGNSSPvtEpoch& epoch = store.m_pvt.BeginWrite();
  epoch.Clear();
  epoch.m_time.Set(static_cast<uint16_t>(t.week), t.seconds);
  uint32_t n = 0;
  int kept = 0;
  bool seen[33] = {};
  for (const sim::GpsEphemeris& eph : nav.gps) {
    if (eph.prn == 0 || eph.prn > 32 || seen[eph.prn]) continue;
    seen[eph.prn] = true;
    const sim::AzEl view =
        sim::AzimuthElevation(sim::kScenarioStation, station, sim::GpsSatelliteState(eph, t).position);
    const double elevation = view.elevation * 180.0 / std::numbers::pi;
    if (elevation < 5.0 || n + 2 >= kPvtMaxSatellites) continue;
    CGNSSPvtSatellite& sat = epoch.m_sats[n++];
    sat.m_number = eph.prn;
    sat.m_system = 1;
    sat.m_useState = 2;
    sat.m_elevation = elevation;
    sat.m_azimuth = view.azimuth * 180.0 / std::numbers::pi;
    kept += elevation >= 10.0 ? 1 : 0;
  }
  for (uint32_t number : {40u, 70u}) {  // SBAS 128 used, GLONASS 6 only tracked
    CGNSSPvtSatellite& sat = epoch.m_sats[n++];
    sat.m_number = number;
    sat.m_useState = number == 40 ? 2 : 1;
    sat.m_elevation = 45.0;
    sat.m_azimuth = 100.0 + number;
  }
  epoch.m_satCount = n;
  store.m_pvt.Commit();
  return kept;
}

// Mail 108 updates the estimator once from the newest epoch, creating it on
// the first mail; over 40 minutes of the recorded sky its value rises above
// 0 and OBI reports it while the record timer runs; mail 109 deletes it.
TEST_F(BoardDataTest, EstimatorIsFedFromTheNewestEpochAndDeletedWhenTheTimerStops) {
  sim::RinexNavigationFile nav;
  ASSERT_TRUE(sim::ReadRinexNavigation(sim::test::NavigationText(), nav).ok);
  ASSERT_FALSE(nav.gps.empty());
  const auto updates = [](const CGNSSMotionEstimatorHolder& holder) {
    int count = -100;
    holder.Inspect([&count](const CGNSSMotionEstimator* e) { count = e != nullptr ? e->GetUpdateCount() : -100; });
    return count;
  };
  const auto used = [](const CGNSSMotionEstimatorHolder& holder) {
    int count = -1;
    holder.Inspect([&count](const CGNSSMotionEstimator* e) { count = e != nullptr ? e->GetSatellitesUsed() : -1; });
    return count;
  };
  CGNSSMotionEstimatorHolder& holder = Data().MotionEstimator();
  Data().RecordTimer().Start();
  CGNSSMail mail;
  EXPECT_EQ(updates(holder), -100);
  for (int k = 0; k < 80; ++k) {
    const int kept = WriteRecordedEpoch(Data().Store(), nav, 30.0 * k);
    ASSERT_GE(kept, 5);
    receiver_->ServeMail(mail.Init(CGNSSMailMotionFeed));
    ASSERT_EQ(updates(holder), k + 1);
    ASSERT_EQ(used(holder), kept) << k;
  }
  const double value = holder.GetValue();
  EXPECT_GT(value, 0.0);
  EXPECT_EQ(Data().RecordTimer().GetMotionValue(&holder), value);

  CNmeaOutputContext context;
  context.m_store = &Data().Store();
  context.m_state = kOutputOnDemand;
  std::unique_ptr<COutputMessage> obi = CreateSentence(kOutObi);
  ASSERT_NE(obi, nullptr);
  ASSERT_EQ(obi->Emit(context), 0u);
  char shown[32];
  std::snprintf(shown, sizeof shown, ",%.2f,0*", value);
  EXPECT_NE(std::string(obi->GetOutput(context)).find(shown), std::string::npos) << obi->GetOutput(context);

  receiver_->ServeMail(mail.Init(CGNSSMailMotionReset));
  EXPECT_EQ(updates(holder), -100);
  EXPECT_EQ(holder.GetValue(), 0.0);
  EXPECT_EQ(receiver_->m_motionCounter.load(), 1u);
  // The next recording starts a new estimator at sequence 1.
  WriteRecordedEpoch(Data().Store(), nav, 0.0);
  receiver_->ServeMail(mail.Init(CGNSSMailMotionFeed));
  EXPECT_EQ(updates(holder), 1);
  Data().RecordTimer().Stop();
}

}  // namespace
