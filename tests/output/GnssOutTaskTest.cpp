// The "Gnssout" task over fake port transports and the test clock: the due
// test, letters and client bits, the write gates, the measurement epochs,
// the navigation sentences, the forwarded board messages, the SBAS data
// text, the event sentences and the occupation.
#include "output/GnssOutTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardOutputs.h"
#include "IO/src/DecodeServices.h"
#include "output/StationDescription.h"
#include "gnss/ObservationBuffer.h"
#include "gnss/SatTables.h"
#include "runtime/GnssTime.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/config/DefaultConfig.h"
#include "tests/corrections/Msg4095TestFrames.h"
#include "tests/output/GnssOutTestSupport.h"

namespace {

constexpr uint16_t kTaskWeek = 2300;

// Records every write with its client word.
class WordTransport : public porttest::FakeTransport {
 public:
  static std::atomic<uint64_t>& Order() {
    static std::atomic<uint64_t> order{0};
    return order;
  }
  struct Written {
    std::string bytes;
    int32_t word;
    uint64_t order;  // across every transport
  };
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_all.push_back({std::string(static_cast<const char*>(data), length), a, Order()++});
    }
    return FakeTransport::Write(data, length, a, b);
  }
  int32_t WriteScriptLog(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_scriptLog.append(static_cast<const char*>(data), length);
    return -1;
  }
  std::string ScriptLog() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_scriptLog;
  }
  std::vector<Written> All() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_all;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_all.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Written> m_all;
  std::string m_scriptLog;
};

std::unique_ptr<CGNSSStreamIO> MakeWordTransport(const CGNSSPortConfig&) { return std::make_unique<WordTransport>(); }

// The entries of the output lists: ports A B C D E F I M S U R, clients 1-9.
constexpr uint32_t kA = 0, kB = 1, kI = 6, kClient1 = 11, kClient3 = 13;

// A KELP frame of `total` bytes whose length field is right, the PVT time
// of `seconds` (within the hour) in bytes 10 to 12.
std::string KelpPvt(double seconds, uint32_t total = 20) {
  std::string b(total, '\0');
  const uint32_t length = total - 6;
  b[0] = static_cast<char>(0xD3);
  b[1] = static_cast<char>(length >> 8);
  b[2] = static_cast<char>(length & 0xFF);
  const auto whole = static_cast<uint32_t>(seconds);
  const auto ms = static_cast<uint32_t>((seconds - whole) * 1000.0 + 0.5);
  b[10] = static_cast<char>((whole >> 7) & 31);
  b[11] = static_cast<char>(((whole & 127) << 1) | (ms != 0 ? 1 : 0));
  b[12] = static_cast<char>(ms / 5);
  return b;
}

// A measurement that the MPC encoder takes, at an elevation.
CGNSSMeasurement Meas(uint32_t number, double seconds, uint8_t elevation = 45) {
  return gnssouttest::MpcMeasurement(kTaskWeek, number, seconds, elevation);
}

class GnssOutTaskTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    SetTransportFactory(porttest::kFakePortType, MakeWordTransport);
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    CreateTimeReference();
    gl_TimeReference->SetLeapSeconds(15.0);
    observations = std::make_unique<CGNSSObservationBuffer>(0);
    tables = std::make_unique<CGNSSSatTables>();
    gnssouttest::Sources::Set(observations.get(), tables.get());
    // Every output off, so that each test switches on only what it looks at.
    gnssouttest::SwitchEveryOutputOff();
  }
  void TearDown() override {
    output.reset();
    ports.clear();
    gnssouttest::Sources::Clear();
    DestroyTimeReference();
    gl_Config = nullptr;
    PortFixture::TearDown();
  }

  void Make() {
    for (uint8_t letter : {uint8_t{'A'}, uint8_t{'B'}, uint8_t{'I'}}) Port(letter);
    output = std::make_unique<CGnssOutput>();
  }
  WordTransport& Port(uint8_t letter) {
    auto& port = ports[letter];
    if (!port) port = std::make_unique<porttest::FakePort>(letter);
    return static_cast<WordTransport&>(*port->stream->Transport());
  }
  CGNSSStream& Stream(uint8_t letter) {
    Port(letter);
    return *ports[letter]->stream;
  }

  static void Kelp(uint32_t instance, uint32_t entry, double period, const char* on = "ON") {
    ASSERT_EQ(cfg::Set(cfg::kelp_output_message::enable, on, instance, entry), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::kelp_output_message::outputRate, period, instance, entry, false), CGNSSStatusOk);
  }
  static void Raw(uint32_t instance, uint32_t entry, double period, const char* on = "ON") {
    ASSERT_EQ(cfg::Set(cfg::raw_output_message::enable, on, instance, entry), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::raw_output_message::outputRate, period, instance, entry, false), CGNSSStatusOk);
  }

  void Mail(uint32_t code, uint32_t param, const void* payload, uint32_t length) {
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitData(code, param, length, payload);
    ASSERT_TRUE(output->HandleMail(*mail));
  }
  // A board message as port G's decoder posts it.
  void Board(uint32_t id, const std::string& bytes, uint32_t skip = 0) {
    std::vector<uint8_t> payload(12 + bytes.size());
    const uint32_t words[3] = {id, skip, static_cast<uint32_t>(bytes.size())};
    std::memcpy(payload.data(), words, sizeof words);
    std::memcpy(payload.data() + 12, bytes.data(), bytes.size());
    Mail(kGnssOutBoardMessage, 0, payload.data(), static_cast<uint32_t>(payload.size()));
  }
  void Notice(uint32_t kind, uint32_t value = 0, uint32_t flag = 0) {
    const uint32_t words[3] = {kind, flag, value};
    Mail(kGnssOutNotice, 0, words, sizeof words);
  }
  // The notice of a completed measurement epoch with its number.
  void EpochNotice(uint32_t kind, uint32_t number) {
    const uint32_t words[4] = {kind, 0, 0, number};
    Mail(kGnssOutNotice, 0, words, sizeof words);
  }
  // A GPS epoch of measurements pushed into the observation buffer.
  void GpsEpoch(const std::vector<CGNSSMeasurement>& measurements) {
    auto remaining = static_cast<uint8_t>(measurements.size());
    for (const CGNSSMeasurement& m : measurements) {
      ASSERT_EQ(observations->AddMeasurement(m, --remaining), CGNSSStatusOk);
    }
    gl_TimeReference->SetReference(0, measurements.front().m_time);
  }

  std::unique_ptr<CGNSSConfig> config;
  std::unique_ptr<CGNSSObservationBuffer> observations;
  std::unique_ptr<CGNSSSatTables> tables;
  std::unique_ptr<CGnssOutput> output;
  std::map<uint8_t, std::unique_ptr<porttest::FakePort>> ports;
};

TEST_F(GnssOutTaskTest, DueTestCountsCentisecondsAndTruncatesPeriods) {
  EXPECT_EQ(CGnssOutput::Centiseconds(12.3449), 1234u);
  EXPECT_EQ(CGnssOutput::Centiseconds(12.345), 1235u);
  const struct {
    double period;
    uint32_t centiseconds;
  } periods[] = {{0.57, 56}, {0.2, 20}, {1.0, 100}, {0.05, 5}};
  for (const auto& c : periods) {
    Kelp(2, kA, c.period);
    Make();
    EXPECT_EQ(output->Period(kListKelpPvt, kA), c.centiseconds) << c.period;
  }

  // PVT at 0.2 s on A, 1 s on B, off on I: 2 s of 20-Hz messages.
  Kelp(2, kA, 0.2);
  Kelp(2, kB, 1.0);
  Make();
  EXPECT_EQ(output->Period(kListKelpPvt, kI), 0u);
  std::vector<std::string> sent;
  for (uint32_t k = 0; k < 40; ++k) {
    const std::string frame = KelpPvt(100.0 + k * 0.05);
    Board(85, frame);
    if (k % 4 == 0) sent.push_back(frame);
  }
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 10u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].bytes, sent[i]) << i;
  EXPECT_EQ(Port('B').All().size(), 2u);
  EXPECT_EQ(Port('I').All().size(), 0u);
}

TEST_F(GnssOutTaskTest, PortsAndClientsGetTheirBitsAndTheWriteGatesHold) {
  Kelp(2, kA, 1.0);
  Kelp(2, kI, 1.0);
  Kelp(2, kClient1, 1.0);
  Kelp(2, kClient3, 1.0);
  Make();
  EXPECT_EQ(output->Letter(kListKelpPvt, kClient3), 'I');
  EXPECT_EQ(output->ClientSlot(kListKelpPvt, kClient3), 3u);
  Board(85, KelpPvt(10.0));
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].word, 1);
  const auto i = Port('I').All();
  ASSERT_EQ(i.size(), 2u);
  EXPECT_EQ(i[0].word, 1);                        // port I itself
  EXPECT_EQ(i[1].word, (1 << 1) | (1 << 3));      // both clients in one write

  Stream('A').SetWriteAllowed(false);
  Stream('I').SetWriteSafe(false);
  Board(85, KelpPvt(11.0));
  EXPECT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('I').All().size(), 2u);
  // A skipped message goes nowhere.
  Stream('A').SetWriteAllowed(true);
  Board(85, KelpPvt(12.0), 1);
  EXPECT_EQ(Port('A').All().size(), 1u);
}

TEST_F(GnssOutTaskTest, OnlyWholeKelpFramesAreForwarded) {
  Kelp(7, kA, 1.0);
  Make();
  Port('A').Clear();  // the station blocks that went out as RNX came on
  std::string cut = KelpPvt(5.0, 40);  // the length field says 34 + 6 bytes
  cut.resize(30);
  std::string bad = KelpPvt(5.0);
  bad[0] = 'x';
  for (const std::string& frame : {cut, bad, std::string("\xD3\x00", 2)}) Board(129, frame);
  EXPECT_TRUE(Port('A').All().empty());
  std::string whole = KelpPvt(0.0);
  whole[10] = 5 << 1;  // RNX: 5 s in bytes 9 and 10
  Board(129, whole);
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].bytes, whole);
}

TEST_F(GnssOutTaskTest, DpcPbnAndSwitchListsForwardWholeMessages) {
  Raw(1, kA, 0.5);  // DPC
  Raw(2, kB, 1.0);  // PBN
  Kelp(6, kA, 1.0);  // EVT
  Kelp(4, kB, 1.0);  // NAV
  Make();
  auto timed = [](const char* header, uint32_t at, uint32_t ms) {
    std::string m(header);
    m.resize(60, '\x01');
    m[at] = static_cast<char>(ms >> 24);
    m[at + 1] = static_cast<char>(ms >> 16);
    m[at + 2] = static_cast<char>(ms >> 8);
    m[at + 3] = static_cast<char>(ms);
    return m;
  };
  Board(116, timed("$PQRVR,DPC,", 13, 200500));  // 200.5 s: due at 0.5 s
  Board(116, timed("$PQRVR,DPC,", 13, 200700));  // not due
  Board(117, timed("$PQRVR,PBN,", 11, 201000));
  Board(117, timed("$PQRVR,PBN,", 11, 201500));
  std::string evt = KelpPvt(0.0);
  evt[5] = 'E';
  std::string nav = KelpPvt(0.0);
  nav[5] = 'N';
  Board(86, evt);
  Board(83, nav);
  Board(99, nav);  // an id of no list
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].bytes, timed("$PQRVR,DPC,", 13, 200500));
  EXPECT_EQ(a[1].bytes, evt);
  const auto b = Port('B').All();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].bytes, timed("$PQRVR,PBN,", 11, 201000));
  EXPECT_EQ(b[1].bytes, nav);
}

TEST_F(GnssOutTaskTest, MeasurementEpochs) {
  // Kind 80 with an empty GPS queue: nothing, and A stays due.
  Raw(0, kA, 1.0);
  Raw(0, kB, 1.0);
  Make();
  std::vector<CGNSSMeasurement> glonass = {Meas(70, 300.0), Meas(71, 300.0)};
  GpsEpoch(glonass);
  Notice(80);
  EXPECT_TRUE(Port('A').All().empty());
  EXPECT_TRUE(output->Due(kListMpc, kA));

  // The next GPS epoch is served at 300.4 s, off the 1-s grid, because A was due.
  GpsEpoch({Meas(3, 300.4), Meas(9, 300.4)});
  Notice(80);
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].bytes.size(), 4u * 108u);  // GPS, then GLONASS appended
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(a[0].bytes.substr(k * 108, 11), "$PQRVR,MPC,");
    EXPECT_EQ(static_cast<uint8_t>(a[0].bytes[k * 108 + 13]), 3 - k) << k;  // messages that follow
  }
  EXPECT_FALSE(output->Due(kListMpc, kA));
}

// The task runs two epochs behind the decoding: each notice sends the epoch
// it announced, in order, due by that epoch's own time, never the newest
// twice. A notice of an epoch the queues no longer hold sends nothing, and
// says so in the log.
TEST_F(GnssOutTaskTest, ALateTaskSendsEachEpochOfItsNotices) {
  Raw(0, kA, 0.2);
  Make();
  GpsEpoch({Meas(3, 300.2), Meas(9, 300.2)});
  GpsEpoch({Meas(3, 300.3), Meas(9, 300.3)});
  GpsEpoch({Meas(3, 300.4), Meas(9, 300.4)});
  EpochNotice(1, 1);
  EpochNotice(1, 2);  // 300.3 is not due at 0.2 s
  EpochNotice(1, 3);
  auto a = Port('A').All();
  ASSERT_EQ(a.size(), 2u);
  const auto tag = [](const std::string& bytes) {
    return (static_cast<uint8_t>(bytes[11]) << 8) | static_cast<uint8_t>(bytes[12]);
  };
  EXPECT_NE(a[0].bytes, a[1].bytes);
  EXPECT_EQ(tag(a[1].bytes) - tag(a[0].bytes), 4);  // 0.2 s in 50-ms steps
  // Epochs 4 to 7 (300.5 to 300.8) take the four places of the queue.
  for (int k = 0; k < 4; ++k) GpsEpoch({Meas(3, 300.5 + 0.1 * k)});
  Port('A').Clear();
  EpochNotice(1, 3);  // 300.4: gone
  EpochNotice(1, 5);  // 300.6
  a = Port('A').All();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(tag(a[0].bytes), 6012);  // 300.6 s in 50-ms steps
  // The lost epoch is logged, never silent.
  EXPECT_EQ(WaitForLine("Gnssout: measurement epoch 3 no longer held", std::chrono::seconds(5)),
            "Gnssout: measurement epoch 3 no longer held, not sent (1 lost in all)");
}

TEST_F(GnssOutTaskTest, ElevationMaskAndRefusedMeasurementsKeepTheCountExact) {
  Raw(0, kA, 1.0);
  Make();
  ASSERT_EQ(cfg::Set(cfg::elevation_mask::elevation_value, 10), CGNSSStatusOk);
  Make();
  CGNSSMeasurement refused = Meas(7, 400.0);
  refused.m_flags &= ~CGNSSMeasAzimuth;  // valid, but the encoder refuses it
  GpsEpoch({Meas(1, 400.0, 10), Meas(2, 400.0, 9), Meas(5, 400.0, 30), refused});
  Notice(1);
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].bytes.size(), 2u * 108u);
  EXPECT_EQ(static_cast<uint8_t>(a[0].bytes[13]), 1);
  EXPECT_EQ(static_cast<uint8_t>(a[0].bytes[108 + 13]), 0);  // the last says none follow
}

TEST_F(GnssOutTaskTest, LongEpochsGoOutInBlocksPortByPort) {
  Raw(0, kA, 1.0);
  Raw(0, kB, 1.0);
  Make();
  std::vector<CGNSSMeasurement> epoch;
  for (uint32_t n = 1; n <= 20; ++n) epoch.push_back(Meas(n, 500.0));
  GpsEpoch(epoch);
  Port('A').Clear();
  Notice(1);
  const auto a = Port('A').All();
  const auto b = Port('B').All();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].bytes.size(), 2048u);
  EXPECT_EQ(a[1].bytes.size(), 112u);
  EXPECT_EQ(a[0].bytes + a[1].bytes, b[0].bytes + b[1].bytes);
  EXPECT_LT(a[0].order, b[0].order);  // every port has block 1 before any has block 2
  EXPECT_LT(b[0].order, a[1].order);
  EXPECT_LT(a[1].order, b[1].order);
  EXPECT_EQ(static_cast<uint8_t>((a[0].bytes + a[1].bytes)[19 * 108 + 13]), 0);
}

TEST_F(GnssOutTaskTest, NavigationSentencesFromTheSatelliteTables) {
  auto sentence = [](const char* header, size_t body) {
    std::string s(header);
    s.append(body + 2, '\0');  // a zero body sums to zero
    s += "\r\n";
    return s;
  };
  const std::string sal = sentence("$PQRVR,SAL,", 68);
  const std::string ion = sentence("$PQRVR,ION,", 74);
  CGNSSRecordSAL salRecord;
  ASSERT_EQ(salRecord.Parse(reinterpret_cast<const uint8_t*>(sal.data()), sal.size()), CGNSSStatusOk);
  ASSERT_EQ(tables->PutSAL(salRecord), CGNSSStatusOk);
  CGNSSRecordION ionRecord;
  ASSERT_EQ(ionRecord.Parse(reinterpret_cast<const uint8_t*>(ion.data()), ion.size()), CGNSSStatusOk);
  ASSERT_EQ(tables->PutION(ionRecord), CGNSSStatusOk);

  Raw(6, kA, 1.0);  // SAL
  Raw(9, kB, 1.0);  // ION
  Make();
  Notice(4, salRecord.m_satIndex);
  Notice(6);
  Notice(5, 3);  // SNV off: nothing
  Notice(8, 70);  // SAG off
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].bytes, sal);
  EXPECT_EQ(Port('A').All()[0].bytes.size(), 83u);
  ASSERT_EQ(Port('B').All().size(), 1u);
  EXPECT_EQ(Port('B').All()[0].bytes, ion);
  EXPECT_EQ(Port('B').All()[0].bytes.size(), 89u);
  Notice(4, 20);  // no almanac of that satellite
  EXPECT_EQ(Port('A').All().size(), 1u);
}

TEST_F(GnssOutTaskTest, SbasDataText) {
  Raw(10, kA, 1.0);  // SBD
  Kelp(5, kB, 1.0);  // KELP DAT
  Make();
  msg4095test::FrameBuilder page = msg4095test::Header(6, 1, 3);
  page.U(5, 4).U(3, 2).U(8, 0x9A).U(6, 5).U(20, 100000).U(6, 0);
  for (uint32_t i = 0; i < 32; ++i) page.U(8, 0xAB);
  const std::vector<uint8_t> frame = page.Frame();
  const std::string bytes(frame.begin(), frame.end());
  Board(84, bytes);
  std::string text = "$PQRVR,SBA,DAT,36,034625.00,05,2,";
  for (int i = 0; i < 31; ++i) text += "AB";
  text += "A";
  uint8_t sum = 0;
  for (size_t i = 1; i < text.size(); ++i) sum ^= static_cast<uint8_t>(text[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  ASSERT_EQ(Port('A').All().size(), 1u);
  EXPECT_EQ(Port('A').All()[0].bytes, text + tail);
  ASSERT_EQ(Port('B').All().size(), 1u);
  EXPECT_EQ(Port('B').All()[0].bytes, bytes);
}

TEST_F(GnssOutTaskTest, EventSentencesGoToTheirInstanceList) {
  ASSERT_EQ(cfg::Set(cfg::outputEVENTMsg::enable, "ON", 1, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::outputEVENTMsg::enable, "ON", 1, 15), CGNSSStatusOk);
  Make();
  auto event = [&](uint32_t instance, const std::string& text, uint32_t claimed) {
    std::vector<uint8_t> payload(12 + text.size());
    const uint32_t words[3] = {instance, 0, claimed};
    std::memcpy(payload.data(), words, sizeof words);
    std::memcpy(payload.data() + 12, text.data(), text.size());
    Mail(kGnssOutEvent, 0, payload.data(), static_cast<uint32_t>(payload.size()));
  };
  event(1, "$PQRVR,TTT,1*00\r\n", 17);
  event(0, "$PQRVR,PTT,1*00\r\n", 17);  // instance 0: nothing on
  event(2, "$PQRVR,PTT,1*00\r\n", 17);
  event(1, "", 0);
  event(1, "$PQRVR,TTT,2", 4000);  // a length beyond the mail is cut to the mail
  const auto a = Port('A').All();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].bytes, "$PQRVR,TTT,1*00\r\n");
  EXPECT_EQ(a[1].bytes, "$PQRVR,TTT,2");
  const char client = cfg::Get(cfg::outputNMEAMsg::ident_port, 1, 15);
  const auto i = Port('I').All();
  ASSERT_EQ(i.size(), 2u);
  EXPECT_EQ(i[0].word, 1 << (client - '0'));
}

TEST_F(GnssOutTaskTest, OccupationRecordsAndTheirReply) {
  Make();
  auto set = [&](uint32_t type, uint32_t state, const char* name, const char* description) {
    CGnssOccupation o;
    o.type = type;
    o.state = state;
    std::snprintf(o.siteName, sizeof o.siteName, "%s", name);
    std::snprintf(o.description, sizeof o.description, "%s", description);
    Mail(kGnssOutOccupation, 0, &o, sizeof o);
  };
  auto reply = [&]() {
    Port('A').Clear();
    Mail(kGnssOutOccupationQuery, 'A', nullptr, 0);
    const auto a = Port('A').All();
    return a.empty() ? std::string() : a.back().bytes;
  };
  EXPECT_EQ(reply(), "$PQRVR,OCC,2,1*37\r\n");
  set(0, 0, "SITE1", "first");
  EXPECT_EQ(reply().substr(0, 27), "$PQRVR,OCC,0,0,SITE1,first*");
  set(1, 0, "SITE2", "second");  // closes the running one
  EXPECT_EQ(output->PreviousOccupation().state, 1u);
  EXPECT_STREQ(output->PreviousOccupation().siteName, "SITE1");
  set(3, 0, "X", "y");  // type 3: the reply shows the previous occupation
  EXPECT_EQ(reply().substr(0, 28), "$PQRVR,OCC,1,0,SITE2,second*");
  // While port A runs a script, the reply goes into the script's log.
  Stream('A').SetScriptLogActive(true);
  EXPECT_EQ(reply(), "");
  Stream('A').SetScriptLogActive(false);
  EXPECT_EQ(Port('A').ScriptLog().substr(0, 28), "$PQRVR,OCC,1,0,SITE2,second*");

  // Names filling their fields are cut inside them, and a full reply is not cut.
  CGnssOccupation full;
  full.type = 0;
  full.state = 0;
  std::memset(full.siteName, 'N', sizeof full.siteName);
  std::memset(full.description, 'D', sizeof full.description);
  Mail(kGnssOutOccupation, 0, &full, sizeof full);
  const std::string text = reply();
  EXPECT_EQ(text, "$PQRVR,OCC,0,0," + std::string(254, 'N') + "," + std::string(254, 'D') +
                      text.substr(text.size() - 5));
}

// The kinds of the message 4095 station frames (sub-type 4) written to a
// port, each with the client word of its write; other writes are skipped.
struct StationWrite {
  uint32_t kind;
  int32_t word;
  bool operator==(const StationWrite&) const = default;
};
std::vector<StationWrite> StationFrames(const std::vector<WordTransport::Written>& writes) {
  std::vector<StationWrite> kinds;
  for (const auto& w : writes) {
    const auto* f = reinterpret_cast<const uint8_t*>(w.bytes.data());
    if (w.bytes.size() < 11 || f[0] != 0xD3 || f[3] != 0xFF || f[4] != 0xF4) continue;
    EXPECT_EQ(((f[1] & 3u) << 8 | f[2]) + 6, w.bytes.size());
    kinds.push_back({static_cast<uint32_t>((f[6] & 1) << 8 | f[7]), w.word});
  }
  return kinds;
}

TEST_F(GnssOutTaskTest, StationBlocksFollowTheOutputFlagAndGoOnlyToRnxPorts) {
  // Nothing while no KELP MES, PVT or RNX output is on.
  Make();
  EXPECT_FALSE(output->Msg4095Output());
  for (uint32_t code : {kGnssOutStation, kGnssOutStationKind21}) Mail(code, 0, nullptr, 0);
  for (uint8_t letter : {'A', 'B', 'I'}) EXPECT_TRUE(Port(letter).All().empty()) << letter;

  // RNX on A and client 3, PVT on B: the flag goes on at the next mail and
  // the sequence goes out at once, to the RNX outputs only (kind 3 as kind 1
  // while the reduction antenna has no name).
  Kelp(7, kA, 1.0);
  Kelp(7, kClient3, 1.0);
  Kelp(2, kB, 1.0);
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  EXPECT_TRUE(output->Msg4095Output());
  const std::vector<StationWrite> first = {{1, 1}, {2, 1}, {21, 1}};
  EXPECT_EQ(StationFrames(Port('A').All()), first);
  EXPECT_EQ(StationFrames(Port('I').All()), (std::vector<StationWrite>{{1, 8}, {2, 8}, {21, 8}}));
  EXPECT_TRUE(Port('B').All().empty());

  // RNX switched on for B and client 5 while the flag is set: at the next
  // mail they get the sequence of their own start, the ports whose output
  // went on before nothing of it; then all of them the kind 21 of the mail.
  Kelp(7, kB, 1.0);
  Kelp(7, kClient3 + 2, 1.0);
  Port('A').Clear();
  Port('I').Clear();
  Mail(kGnssOutStationKind21, 0, nullptr, 0);
  EXPECT_EQ(StationFrames(Port('A').All()), (std::vector<StationWrite>{{21, 1}}));
  EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}, {21, 1}}));
  EXPECT_EQ(StationFrames(Port('I').All()), (std::vector<StationWrite>{{1, 32}, {2, 32}, {21, 32}, {21, 40}}));
  Port('B').Clear();
  // Switched off and on again between two mails: nothing more is due.
  Kelp(7, kB, 1.0, "OFF");
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  Kelp(7, kB, 1.0);
  Kelp(7, kB, 1.0, "OFF");
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  EXPECT_TRUE(Port('B').All().empty());
  Kelp(7, kB, 1.0);
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}}));
  Port('B').Clear();
  // Off and on again between two mails, each start noted as the KLP command
  // notes it: Gnssout never saw the off, yet every start gets the sequence
  // once; the switch written again while on (no start noted) gets nothing.
  for (int cycle = 0; cycle < 3; ++cycle) {
    Kelp(7, kB, 1.0, "OFF");
    NoteOutputStart(OutputStartList::kKelp, kKelpRowRnx, kB);
    Kelp(7, kB, 1.0);
    Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
    EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}})) << cycle;
    Port('B').Clear();
    Kelp(7, kB, 1.0);
    Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
    EXPECT_TRUE(Port('B').All().empty()) << cycle;
  }
  // A start noted before the switch is seen on: the sequence goes out once.
  Kelp(7, kB, 1.0, "OFF");
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  NoteOutputStart(OutputStartList::kKelp, kKelpRowRnx, kB);
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  Kelp(7, kB, 1.0);
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  Mail(kGnssOutOccupationQuery, 'Z', nullptr, 0);
  EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}}));
  Port('B').Clear();
  Port('I').Clear();

  // With an antenna name kind 3 goes out as itself, then kind 1; a powered
  // sensor and a KELP ATR output add kind 27.
  ASSERT_EQ(cfg::Set(cfg::antenna_reduction::name, "TRM55971.00"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::sensor::power, "ON", 0, 1), CGNSSStatusOk);
  Kelp(3, kA, 0.0);
  Mail(kGnssOutStation, 0, nullptr, 0);
  EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{3, 1}, {1, 1}, {2, 1}, {21, 1}, {27, 1}}));
  Port('B').Clear();
  Mail(kGnssOutSensors, 0, nullptr, 0);
  EXPECT_EQ(StationFrames(Port('B').All()), (std::vector<StationWrite>{{27, 1}}));
  Port('B').Clear();
  Kelp(3, kA, 0.0, "OFF");
  Mail(kGnssOutSensors, 0, nullptr, 0);
  EXPECT_TRUE(Port('B').All().empty());

  // Every output off again clears the flag.
  for (uint32_t entry : {kA, kB, kClient3, kClient3 + 2}) Kelp(7, entry, 1.0, "OFF");
  Kelp(2, kB, 1.0, "OFF");
  Mail(kGnssOutStation, 0, nullptr, 0);
  EXPECT_FALSE(output->Msg4095Output());
}

// A new file's mail that is the first to find the output flag on (the
// file's port's output read at that mail): the sequence of the output's
// start is the file's, which gets it once.
TEST_F(GnssOutTaskTest, ANewFilesMailThatFindsTheOutputStartingSendsTheSequenceOnce) {
  Make();
  Kelp(7, kA, 1.0);
  Kelp(7, kClient3, 1.0);
  Mail(kGnssOutStation, 0, nullptr, 0);
  EXPECT_EQ(StationFrames(Port('A').All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}}));
  EXPECT_EQ(StationFrames(Port('I').All()), (std::vector<StationWrite>{{1, 8}, {2, 8}, {21, 8}}));
  Port('A').Clear();
  Port('I').Clear();
  // B's output starts with the flag set: B's sequence at that mail, and the
  // others theirs.
  Kelp(7, kB, 1.0);
  Mail(kGnssOutStation, 0, nullptr, 0);
  for (uint8_t letter : {'A', 'B'}) {
    EXPECT_EQ(StationFrames(Port(letter).All()), (std::vector<StationWrite>{{1, 1}, {2, 1}, {21, 1}})) << letter;
  }
  EXPECT_EQ(StationFrames(Port('I').All()), (std::vector<StationWrite>{{1, 8}, {2, 8}, {21, 8}}));
}

TEST_F(GnssOutTaskTest, OccupationChangesSendKind23WhileTheFlagIsSet) {
  Make();
  CGnssOccupation o;
  o.type = 0;
  o.state = 0;
  std::snprintf(o.siteName, sizeof o.siteName, "PT1");
  Mail(kGnssOutOccupation, 0, &o, sizeof o);
  EXPECT_TRUE(Port('A').All().empty());

  Kelp(7, kA, 1.0);
  Make();
  Port('A').Clear();
  Mail(kGnssOutOccupation, 0, &o, sizeof o);
  Mail(kGnssOutOccupation, 0, &o, sizeof o);  // closes the running one first
  const auto writes = Port('A').All();
  ASSERT_EQ(StationFrames(writes), (std::vector<StationWrite>{{23, 1}, {23, 1}, {23, 1}}));
  // The closing frame carries state 1, the new one state 0 (body bit 24,
  // after the 21-bit time and the 3-bit type; the body starts at byte 8).
  auto state = [](const std::string& f) { return (static_cast<uint8_t>(f[11]) >> 7) & 1; };
  EXPECT_EQ(state(writes[1].bytes), 1);
  EXPECT_EQ(state(writes[2].bytes), 0);
  EXPECT_EQ(writes[2].bytes.substr(12, 4), std::string("\x03PT1", 4));
}

TEST_F(GnssOutTaskTest, TransducerReadingsGoToKelpAtrOutputs) {
  CGNSSSensorRecord records[2] = {};
  records[0].type = 'P';
  records[0].value = 1013.25;
  records[0].unit = 'B';
  std::snprintf(records[0].name, sizeof records[0].name, "PRESS");
  Make();
  Mail(kGnssOutTransducers, 0, records, sizeof records);  // no ATR output on
  EXPECT_TRUE(Port('B').All().empty());

  Kelp(3, kB, 0.0);
  Make();
  Mail(kGnssOutTransducers, 0, records, sizeof records[0]);
  const auto writes = Port('B').All();
  ASSERT_EQ(StationFrames(writes), (std::vector<StationWrite>{{24, 1}}));
  EXPECT_EQ(writes[0].bytes.size(), 5u + 4 + 5 + 7 + 6);
  // 104 bytes fill entry 1 only.
  const CGNSSStationData& d = output->Description();
  EXPECT_EQ(d.transducers[0].type, 'P');
  EXPECT_STREQ(d.transducers[0].name, "PRESS");
  for (size_t i = 1; i < CGNSSStationData::kTransducers; ++i) EXPECT_EQ(d.transducers[i].type, 0) << i;

  // Names that fill their fields are cut inside them; more than 15 entries
  // are not read.
  std::vector<CGNSSSensorRecord> many(20);
  for (CGNSSSensorRecord& r : many) {
    r.type = 'T';
    std::memset(r.name, 'n', sizeof r.name);
  }
  Port('B').Clear();
  Mail(kGnssOutTransducers, 0, many.data(), static_cast<uint32_t>(many.size() * sizeof many[0]));
  for (const CGNSSMsg4095Transducer& t : d.transducers) EXPECT_EQ(std::strlen(t.name), 80u);
  EXPECT_TRUE(Port('B').All().empty()) << "15 names of 80 characters pass 1023 bytes";
}

TEST(StationDescription, AntennaHeightsStationIdAndReceiverTexts) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  ASSERT_NE(config, nullptr);
  gl_Config = config.get();
  namespace red = cfg::antenna_reduction_mode;
  ASSERT_EQ(cfg::Set(red::ant_type, 'S'), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_height_slant, 1.5), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_radius, 0.1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_offset_slant_ARP, 0.03), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_height_vertical, 2.0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_h_azim, 1.0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(red::ant_h_dist, 0.5), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::id_base_station_RTCM30, uint16_t{1234}), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::receiver_name::name, "Vardine800"), CGNSSStatusOk);

  static uint32_t model = 2;
  config::ReceiverHooks hooks;
  hooks.modelCode = [] { return model; };
  hooks.serialNumber = [](char* out, size_t size) { std::snprintf(out, size, "020621150042"); };
  config::SetReceiverHooks(hooks);
  CGNSSBoardIdentity id;
  id.version = "143";
  id.modelName = "Tovrine100";
  SetBoardIdentity(id);

  CGNSSStationDescription d;
  const struct {
    const char* name;
    const char* mode;
    float slant, radius, vertical;
    uint16_t station;
  } cases[] = {{"", "BAS", 1.5f, 0.1f, -0.03f, 1234},  // slant: the negated ARP offset
               {"TRM55971.00", "BAS", 0.0f, 0.0f, 2.0f, 1234},
               {"", "ROV", 1.5f, 0.1f, -0.03f, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(cfg::Set(cfg::antenna_reduction::name, c.name), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, c.mode), CGNSSStatusOk);
    d.Fill();
    EXPECT_EQ(d.antennaNameFlag, c.name[0] != 0 ? 1 : 0) << c.name;
    EXPECT_STREQ(d.antennaName, c.name);
    EXPECT_FLOAT_EQ(d.slantHeight, c.slant) << c.name;
    EXPECT_FLOAT_EQ(d.radius, c.radius) << c.name;
    EXPECT_FLOAT_EQ(d.verticalHeight, c.vertical) << c.name;
    EXPECT_FLOAT_EQ(d.azimuth, 1.0f);
    EXPECT_FLOAT_EQ(d.distance, 0.5f);
    EXPECT_EQ(d.heightsValid, 1);
    EXPECT_EQ(d.stationId, c.station) << c.mode;
  }
  // Meteorological sensors: three entries with the configured accuracies.
  EXPECT_EQ(d.sensors.entries[0].kind, 'P');
  EXPECT_EQ(d.sensors.entries[1].kind, 'C');
  EXPECT_EQ(d.sensors.entries[2].kind, 'H');
  EXPECT_EQ(d.sensors.entries[3].kind, 0);

  const struct {
    uint32_t model;
    const char* name;
    const char* serial;  // of the receiver's antenna
  } models[] = {{1, "Vardine800", "020621150042"}, {2, "Vardine800", ""}, {3, "Tovrine100", ""}};
  for (const auto& m : models) {
    model = m.model;
    d.Fill();
    EXPECT_STREQ(d.receiverName, m.name) << m.model;
    EXPECT_STREQ(d.firmware, "S143") << m.model;
    EXPECT_STREQ(d.serialNumber, "020621150042") << m.model;
    EXPECT_STREQ(d.receiverAntennaSerial, m.serial) << m.model;
  }
  config::SetReceiverHooks({});
  SetBoardIdentity({});
  gl_Config = nullptr;
}

TEST_F(GnssOutTaskTest, AnyMailOfAnyLengthIsSafe) {
  Raw(0, kA, 0.05);
  Kelp(2, kA, 0.05);
  Make();
  for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 77u}) {
    for (uint32_t length : {0u, 3u, 12u, 13u, 1500u, 4000u}) {
      std::vector<uint8_t> payload(length, 0xFF);
      Mail(code, 'A', payload.data(), length);
    }
  }
  auto stop = std::make_unique<CGNSSMail>();
  stop->Init(kGnssOutStop);
  EXPECT_FALSE(output->HandleMail(*stop));
}

}  // namespace
