// The "Pvt out" task with fake port transports: schedules, write gates,
// on-demand output, the memory slot, the server's clients, long texts, the
// script log, the latency block, the almanac relay and the stop mail.
#include "output/PvtOutTask.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "gnss/SatTables.h"
#include "output/GnssOutTask.h"
#include "output/Sentences.h"
#include "runtime/GnssTime.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"

namespace {

constexpr double kLeap = 18.0;
constexpr double kWeekStart = 345600.0;  // a whole hour of the week (UTC)

// A transport that records every write with its way and its client word.
class RecordingTransport : public porttest::FakeTransport {
 public:
  struct Written {
    std::string way;  // "port", "nmea", "log"
    std::string text;
    int32_t word;
  };
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override {
    Add("port", data, length, a);
    return FakeTransport::Write(data, length, a, b);
  }
  int32_t WriteNmeaRecord(const void* data, uint32_t length, int32_t a, int32_t /*b*/) override {
    Add("nmea", data, length, a);
    return static_cast<int32_t>(length);
  }
  int32_t WriteScriptLog(const void* data, uint32_t length, int32_t a, int32_t /*b*/) override {
    Add("log", data, length, a);
    return static_cast<int32_t>(length);
  }
  int32_t PostControl(uint32_t code, const void* payload) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (code == kLatencyControlCode) {
      CLatencyControlBlock block{};
      std::memcpy(&block, payload, sizeof block);
      blocks.push_back(block);
    }
    return -1;
  }
  std::vector<Written> All() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_all;
  }
  std::vector<CLatencyControlBlock> blocks;

 private:
  void Add(const char* way, const void* data, uint32_t length, int32_t word) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_all.push_back({way, std::string(static_cast<const char*>(data), length), word});
  }
  mutable std::mutex m_lock;
  std::vector<Written> m_all;
};

std::unique_ptr<CGNSSStreamIO> MakeRecordingTransport(const CGNSSPortConfig&) {
  return std::make_unique<RecordingTransport>();
}

// A sentence that prints its name and the epoch time it was built for, padded
// to `extra` more bytes when asked.
class CEchoSentence : public CStandardSentence {
 public:
  CEchoSentence(uint32_t kind, const char* name, uint32_t extra = 0) : CStandardSentence(kind, name), m_extra(extra) {}
  uint32_t Build(CNmeaOutputContext& context) override {
    CNmeaBuffer& buffer = context.m_buffer;
    if (NmeaBufferAppendChar(buffer, ',') != 0) return 2;
    if (NmeaBufferAppendNumber(buffer, context.m_epochTime, 2, 0, false) != 0) return 2;
    if (m_extra != 0) {
      const std::string pad(m_extra, 'p');
      if (NmeaBufferAppendString(buffer, pad.c_str()) != 0) return 2;
    }
    return EndSentence(context);
  }

 private:
  uint32_t m_extra;
};

std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}

class PvtOutTaskTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    SetTransportFactory(porttest::kFakePortType, MakeRecordingTransport);
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    CreateTimeReference();
    gl_TimeReference->SetLeapSeconds(kLeap);
    store = std::make_unique<CGNSSEpochStore>();
    gl_EpochStore = store.get();
    TraceLines().clear();
    SetTraceHook([](const char* text) { TraceLines().emplace_back(text); });
    OutputReceiverFields().latency = false;
  }
  void TearDown() override {
    output.reset();
    ports.clear();
    SetTraceHook(nullptr);
    gl_EpochStore = nullptr;
    DestroyTimeReference();
    gl_Config = nullptr;
    PortFixture::TearDown();
  }

  // The task's state, with echo sentences for the kinds the tests use.
  void MakeOutput(uint32_t extra = 0) {
    for (uint8_t letter : {uint8_t{'A'}, uint8_t{'B'}, uint8_t{'I'}}) Port(letter);
    output = std::make_unique<CPvtOutput>();
    for (uint32_t kind : {kOutGga, kOutGll, kOutRmc, kOutVtg, kOutHdt, kOutDds, kOutPos}) {
      ASSERT_EQ(output->List().Replace(kind, std::make_unique<CEchoSentence>(kind, OutputSentenceName(kind), extra)), 0u);
    }
  }

  RecordingTransport& Port(uint8_t letter) {
    auto& port = ports[letter];
    if (!port) port = std::make_unique<porttest::FakePort>(letter);
    return static_cast<RecordingTransport&>(*port->stream->Transport());
  }
  CGNSSStream& Stream(uint8_t letter) {
    Port(letter);
    return *ports[letter]->stream;
  }

  static void Enable(uint32_t kind, uint32_t slot, double period, const char* on = "ON") {
    ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::enable, on, kind, slot), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::outputNMEAMsg::outputRate, period, kind, slot, false), CGNSSStatusOk);
  }

  // One PVT epoch stored and announced (the board's time scale: UTC + leap).
  void Epoch(double utcSeconds, uint32_t code = kPvtOutEpoch, uint32_t param = 0, uint32_t stampMs = 0) {
    const double seconds = utcSeconds + kLeap;
    if (code == kPvtOutEpoch) {
      CGNSSPvtEpoch& pvt = store->m_pvt.BeginWrite();
      CGNSSSiteRecord& site = store->m_site.BeginWrite();
      pvt.m_time = CGNSSTime(2400, seconds);
      pvt.m_b5Value12 = 123;
      (void)site;
      store->m_pvt.Commit();
      store->m_site.Commit();
    } else if (code == kPvtOutAttitude) {
      CGNSSEpochSummary& summary = store->m_summary.BeginWrite();
      summary.m_time = CGNSSTime(2400, seconds);
      store->m_summary.Commit();
    } else if (code == kPvtOutSta) {
      // A status record with the flags `param`, announced as the intake
      // does: the PVT slot as param and the newest PVT time.
      CGNSSDiffStatusRecord& sta = store->m_diffStatus.BeginWrite();
      sta.m_time = CGNSSTime(2400, seconds);
      sta.m_flags = param;
      sta.m_streams[0].m_entryCount = 1;
      sta.m_streams[0].m_entries[0] = {1004, 1000, 500};
      store->m_diffStatus.Commit();
      param = store->CurrentEpochSlot();
    }
    uint32_t payload[4] = {};
    const double announced = code == kPvtOutSta ? store->NewestEpochTime() : seconds;
    std::memcpy(payload, &announced, sizeof announced);
    payload[2] = stampMs;
    Mail(code, param, payload, sizeof payload);
  }

  void Mail(uint32_t code, uint32_t param, const void* payload, uint32_t length) {
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitData(code, param, length, payload);
    ASSERT_TRUE(output->HandleMail(*mail));
  }

  void OnDemand(uint8_t letter, uint32_t kind) { Mail(kPvtOutOnDemand, letter, &kind, sizeof kind); }

  // Sentences of a name written to a port ("port" way).
  size_t Count(uint8_t letter, const char* name, const char* way = "port") {
    size_t n = 0;
    for (const auto& w : Port(letter).All()) {
      if (w.way == way && w.text.find(name) != std::string::npos) ++n;
    }
    return n;
  }

  std::unique_ptr<CGNSSConfig> config;
  std::unique_ptr<CGNSSEpochStore> store;
  std::unique_ptr<CPvtOutput> output;
  std::map<uint8_t, std::unique_ptr<porttest::FakePort>> ports;
};

TEST_F(PvtOutTaskTest, PeriodsAtTenAndTwentyHertz) {
  const struct {
    uint32_t rateHz;
    double period;
    size_t expected;  // in 10 s
  } cases[] = {
      {10, 0.2, 50}, {10, 1.0, 10}, {10, 5.0, 2}, {20, 0.05, 200}, {20, 0.2, 50}, {20, 1.0, 10}, {20, 5.0, 2},
  };
  for (const auto& c : cases) {
    ports.clear();
    Enable(kOutGga, 0, c.period);
    MakeOutput();
    for (uint32_t k = 0; k < 10 * c.rateHz; ++k) Epoch(kWeekStart + static_cast<double>(k) / c.rateHz);
    EXPECT_EQ(Count('A', "$GPGGA"), c.expected) << c.rateHz << " Hz, " << c.period << " s";
  }
}

TEST_F(PvtOutTaskTest, OneTextPerEpochInKindOrderAndTheSameEpochOnce) {
  Enable(kOutRmc, 0, 1.0);
  Enable(kOutGga, 0, 1.0);
  Enable(kOutGga, 1, 1.0);
  Enable(kOutPos, 0, 1.0);
  MakeOutput();
  Epoch(kWeekStart);
  Epoch(kWeekStart);  // announced twice
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].text.substr(0, 6), "$GPGGA");
  EXPECT_EQ(a[1].text.substr(0, 6), "$GPRMC");
  EXPECT_EQ(a[2].text.substr(0, 6), "$GPPOS");
  EXPECT_EQ(a[0].word, 1);
  ASSERT_EQ(Port('B').All().size(), 1u);
  EXPECT_EQ(Port('B').All()[0].text, a[0].text);
  size_t same = 0;
  for (const std::string& line : TraceLines()) same += line == "Same time on PVT task\n" ? 1 : 0;
  EXPECT_EQ(same, 1u);
}

TEST_F(PvtOutTaskTest, ScheduledOutputNeedsBothWriteGatesAndOnDemandIgnoresThem) {
  Enable(kOutGga, 0, 1.0);
  Enable(kOutGga, 1, 1.0);
  MakeOutput();
  Stream('A').SetWriteAllowed(false);
  Stream('B').SetWriteSafe(false);
  Epoch(kWeekStart);
  EXPECT_EQ(Count('A', "$GPGGA"), 0u);
  EXPECT_EQ(Count('B', "$GPGGA"), 0u);
  Stream('A').SetWriteAllowed(true);
  Epoch(kWeekStart + 1.0);
  EXPECT_EQ(Count('A', "$GPGGA"), 1u);
  OnDemand('B', kOutGga);
  EXPECT_EQ(Count('B', "$GPGGA"), 1u);
  // A kind without a sentence yet, and a bare header, send nothing.
  OnDemand('B', kOutMsg);
  OnDemand('B', kOutXdr);
  OnDemand('B', 40);
  EXPECT_EQ(Port('B').All().size(), 1u);
}

TEST_F(PvtOutTaskTest, AttitudeAndStatusEpochsMakeTheirOwnKindsDue) {
  Enable(kOutHdt, 0, 1.0);
  Enable(kOutDds, 0, 0.2);
  Enable(kOutDds, 1, 0.5);
  MakeOutput();
  Epoch(kWeekStart);  // a PVT epoch makes neither due
  EXPECT_EQ(Port('A').All().size(), 0u);
  Epoch(kWeekStart, kPvtOutAttitude);
  EXPECT_EQ(Count('A', "$GPHDT"), 1u);
  for (uint32_t k = 0; k < 10; ++k) Epoch(kWeekStart + k * 0.1, kPvtOutSta, 1);
  EXPECT_EQ(Count('A', "$GPDDS"), 0u);  // 0.2 s is below the 0.5 s DDS needs
  EXPECT_EQ(Count('B', "$GPDDS"), 2u);
}

// A scheduled DDS finds the status record that the announcement names and
// prints its stream, not the text of a missing record.
TEST_F(PvtOutTaskTest, ScheduledDdsPrintsTheAnnouncedRecord) {
  Enable(kOutDds, 0, 1.0);
  MakeOutput();
  ASSERT_EQ(output->List().Replace(kOutDds, CreateSentence(kOutDds)), 0u);
  Stream('A').SetWriteAllowed(true);
  Epoch(kWeekStart + 3.0);  // a PVT epoch in another slot
  Epoch(kWeekStart + 1.0, kPvtOutSta, 1);
  const std::vector<RecordingTransport::Written> all = Port('A').All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].text.rfind("$PQRVR,DDS,1,", 0), 0u) << all[0].text;
  EXPECT_NE(all[0].text.find(",1,1004,1.000,0.500*"), std::string::npos) << all[0].text;
}

TEST_F(PvtOutTaskTest, MemorySlotFollowsTheRecordingMemory) {
  Enable(kOutGga, kNmeaMemorySlot, 1.0);
  MakeOutput();
  Port('S');
  Epoch(kWeekStart);
  EXPECT_EQ(output->MemoryLetter(), 'M');
  EXPECT_EQ(Port('S').All().size(), 0u);  // no stream for M
  // $PQRVS,MEM,1 selects the SD card.
  ASSERT_EQ(cfg::Set(cfg::supportSelected::recordTarget, 1), CGNSSStatusOk);
  Epoch(kWeekStart + 1.0);
  EXPECT_EQ(output->MemoryLetter(), 'S');
  EXPECT_EQ(Count('S', "$GPGGA", "nmea"), 1u);
  EXPECT_EQ(Port('S').All().at(0).word, 2);
}

// The memory slot's records go to the port of the NRC file's volume, which
// the NRC command makes the file's recording port, whatever memory MEM
// selects; a new path moves them with the file.
TEST_F(PvtOutTaskTest, MemorySlotFollowsTheNrcFilesVolume) {
  Enable(kOutGga, kNmeaMemorySlot, 1.0);
  ASSERT_EQ(cfg::Set(cfg::nrc::path_name, "/Storage Card/n.nrc"), CGNSSStatusOk);
  MakeOutput();
  for (uint8_t letter : {uint8_t{'M'}, uint8_t{'S'}, uint8_t{'U'}}) Port(letter);
  struct Case {
    const char* path;  // nullptr: unchanged
    uint32_t memory;   // MEM: 0 internal disk, 1 card, 2 USB stick
    char letter;
  };
  const Case cases[] = {
      {nullptr, 0, 'S'},
      {nullptr, 2, 'S'},
      {"/USB Storage/a/n.nrc", 0, 'U'},
      {"/Storage Disk/n.nrc", 1, 'M'},
  };
  double time = kWeekStart;
  for (const Case& c : cases) {
    if (c.path != nullptr) {
      ASSERT_EQ(cfg::Set(cfg::nrc::path_name, c.path), CGNSSStatusOk);
    }
    ASSERT_EQ(cfg::Set(cfg::supportSelected::recordTarget, c.memory), CGNSSStatusOk);
    const size_t before = Count(c.letter, "$GPGGA", "nmea");
    Epoch(time);
    time += 1.0;
    EXPECT_EQ(output->MemoryLetter(), c.letter) << (c.path != nullptr ? c.path : "") << " MEM " << c.memory;
    EXPECT_EQ(Count(c.letter, "$GPGGA", "nmea"), before + 1) << c.letter;
  }
  for (uint8_t letter : {uint8_t{'M'}, uint8_t{'S'}, uint8_t{'U'}}) {
    EXPECT_EQ(Count(letter, "$GPGGA", "port"), 0u) << letter;
  }
  EXPECT_EQ(Count('S', "$GPGGA", "nmea"), 2u);
  EXPECT_EQ(Count('U', "$GPGGA", "nmea"), 1u);
  EXPECT_EQ(Count('M', "$GPGGA", "nmea"), 1u);
}

TEST_F(PvtOutTaskTest, ServerClientsGetOneWriteWithTheirMask) {
  Enable(kOutGga, 14, 1.0);  // I1
  Enable(kOutGga, 16, 1.0);  // I3
  MakeOutput();
  Epoch(kWeekStart);
  const auto writes = Port('I').All();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].word, (1 << 1) | (1 << 3));
}

TEST_F(PvtOutTaskTest, LongTextsGoOutIn2000BytePieces) {
  Enable(kOutGga, 0, 1.0);
  Enable(kOutGga, 15, 1.0);
  MakeOutput(4500);
  Epoch(kWeekStart);
  for (uint8_t letter : {uint8_t{'A'}, uint8_t{'I'}}) {
    const auto writes = Port(letter).All();
    ASSERT_EQ(writes.size(), 3u) << letter;
    EXPECT_EQ(writes[0].text.size(), 2000u);
    EXPECT_EQ(writes[1].text.size(), 2000u);
    EXPECT_EQ(writes[0].text + writes[1].text + writes[2].text,
              "$GPGGA," + std::to_string(static_cast<int>(kWeekStart + kLeap)) + ".00" + std::string(4500, 'p') +
                  writes[2].text.substr(writes[2].text.size() - 5));
  }
}

TEST_F(PvtOutTaskTest, ScriptLogTakesOnlyOnDemandSentences) {
  Enable(kOutGga, 0, 1.0);
  MakeOutput();
  Stream('A').SetScriptLogActive(true);
  Epoch(kWeekStart);
  EXPECT_EQ(Port('A').All().size(), 0u);
  OnDemand('A', kOutGga);
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].way, "log");
}

TEST_F(PvtOutTaskTest, LatencyBlocksOnlyWithTheLatencyFlag) {
  Enable(kOutLtn, 0, 1.0);
  Enable(kOutLt2, 17, 1.0);  // I4
  MakeOutput();
  Epoch(kWeekStart, kPvtOutEpoch, 0, 4567);
  EXPECT_TRUE(Port('A').blocks.empty());
  OutputReceiverFields().latency = true;
  Epoch(kWeekStart + 1.0, kPvtOutEpoch, 0, 4568);
  ASSERT_EQ(Port('A').blocks.size(), 1u);
  const CLatencyControlBlock a = Port('A').blocks[0];
  EXPECT_EQ(a.index, 0u);
  EXPECT_EQ(a.mask, 1u);
  EXPECT_EQ(a.latency, 123u);
  EXPECT_EQ(a.reception, 4568u);
  ASSERT_EQ(Port('I').blocks.size(), 1u);
  EXPECT_EQ(Port('I').blocks[0].index, 1u);
  EXPECT_EQ(Port('I').blocks[0].mask, 1u << 4);
  EXPECT_TRUE(Port('A').All().empty());  // no text of their own
}

TEST_F(PvtOutTaskTest, AlmanacQueryRelaysOneSeries) {
  MakeOutput();
  Port('A');
  const char* series[] = {"$GPALM,2,1,01*00\r\n", "$GPALM,2,2,02*00\r\n", "$GPALM,2,1,01*00\r\n"};
  Mail(kPvtOutAlmanac, 0, series[0], static_cast<uint32_t>(std::strlen(series[0]) + 1));
  EXPECT_TRUE(Port('A').All().empty());  // relay off
  Mail(kPvtOutAlmanacOnce, 'A', nullptr, 0);
  Mail(kPvtOutAlmanac, 0, series[0], static_cast<uint32_t>(std::strlen(series[0]) + 1));
  // A reload of the output settings in the middle of the series keeps the relay.
  Enable(kOutGga, 1, 1.0);
  for (const char* text : {series[1], series[2]}) {
    Mail(kPvtOutAlmanac, 0, text, static_cast<uint32_t>(std::strlen(text) + 1));
  }
  const auto writes = Port('A').All();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].text, series[0]);
  EXPECT_EQ(writes[1].text, series[1]);
}

TEST_F(PvtOutTaskTest, TaskRunsUntilTheStopMail) {
  cMailBox mailBox(kPvtOutMailBox, 220, 20, "c_mb_pvt_out", 2);
  cTask_pvt_out task;
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  ASSERT_EQ(SendMailUrgent(&mailBox, kPvtOutStop, 0, 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(task.WaitForEnd(kerneltest::LongWaitMs()), 1u);
}

// Kind 0 never comes due by period; asked on demand it refreshes the almanac
// table from the satellite tables and writes the series.
const CGNSSSatTables* g_almanacTables = nullptr;

TEST_F(PvtOutTaskTest, AlmanacOnDemandWritesTheSeriesOfTheSatelliteTables) {
  auto tables = std::make_unique<CGNSSSatTables>();
  g_almanacTables = tables.get();
  CGnssOutSources sources;
  sources.satTables = []() { return g_almanacTables; };
  SetGnssOutSources(sources);
  MakeOutput();
  OnDemand('A', kOutAlm);
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].text, "$GPALM,0*4B\r\n");

  // Satellite 5's almanac as the board's SAL record carries it (f32 values
  // as their bit patterns).
  const auto f32 = [](double v) { return uint64_t{std::bit_cast<uint32_t>(static_cast<float>(v))}; };
  const auto f64 = [](double v) { return std::bit_cast<uint64_t>(v); };
  CGNSSRecordSAL sal;
  sal.m_fields = {4,
                  0,
                  f32(std::ldexp(0x1234, -21)),
                  0x90 * 4096,
                  f32(0.3 + std::ldexp(0x0ABC, -19)),
                  f32(-std::ldexp(0x2A, -38)),
                  f64(std::ldexp(0xA10D5C, -11)),
                  f64(-std::ldexp(0x100, -23)),
                  f64(std::ldexp(0x123456, -23)),
                  f64(-std::ldexp(5, -23)),
                  f32(-std::ldexp(0x10, -20)),
                  f32(std::ldexp(3, -38)),
                  352,
                  2400,
                  1000};
  sal.m_satIndex = 4;
  sal.m_flags = 1;
  sal.m_time = CGNSSTime(2400, 1000.0);
  ASSERT_EQ(tables->PutSAL(sal), CGNSSStatusOk);
  OnDemand('A', kOutAlm);
  ASSERT_EQ(Port('A').All().size(), 2u);
  // The handheld (model 3, the receiver hooks' default) prints the entry's stored week.
  EXPECT_EQ(Port('A').All()[1].text,
            "$GPALM,1,1,05,352,00,1234,90,0ABC,FFD6,A10D5C,123456,FFFF00,FFFFFB,FF0,003*37\r\n");
  SetGnssOutSources(CGnssOutSources{});
  g_almanacTables = nullptr;
}

}  // namespace
