// The DgpsOut1 task over fake streams and a driven clock: the block envelope,
// the age limit and its overflow, the radio frames and pacing, the network
// stream mask, the transformation messages, the 'X' slots and their ageing.
// Expected frames are written out by hand from the frame layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "corrections/Crc24q.h"
#include "corrections/dgps/DgpsIn.h"
#include "corrections/dgps/DgpsOut1.h"
#include "tests/config/DefaultConfig.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Written {
  uint8_t letter;
  uint32_t mask;
  Bytes data;
};

class FakePorts : public CDgpsOut1Ports {
 public:
  bool IsPortReady(uint8_t letter) override { return ready.count(letter) != 0; }
  void Write(uint8_t letter, uint32_t mask, const uint8_t* data, size_t length) override {
    writes.push_back({letter, mask, Bytes(data, data + length)});
  }
  void Pause(uint32_t milliseconds) override { pauses.push_back(milliseconds); }
  CGNSSTime Now() override { return now; }
  void Log(const char* line) override { logs.emplace_back(line); }

  std::set<uint8_t> ready;
  std::vector<Written> writes;
  std::vector<uint32_t> pauses;
  std::vector<std::string> logs;
  CGNSSTime now{1559, 515220.0};
};

// A whole RTCM 3 frame of `number` (station 1) with `payloadBytes` of payload.
Bytes Rtcm3Frame(uint32_t number, size_t payloadBytes) {
  Bytes f(3 + payloadBytes, 0x5A);
  const uint8_t header[] = {0xD3, static_cast<uint8_t>(payloadBytes >> 8), static_cast<uint8_t>(payloadBytes),
                            static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 0xF) << 4), 0x01};
  std::copy(std::begin(header), std::end(header), f.begin());
  const uint32_t crc = Crc24q(f.data(), f.size());
  for (int s : {16, 8, 0}) f.push_back(static_cast<uint8_t>(crc >> s));
  return f;
}

// The board's envelope: "$PQRVR," code "," u16 length, data, 2 bytes, CR LF.
Bytes Block(const char* code, const Bytes& data) {
  Bytes b;
  for (const char* c : {"$PQRVR,", code, ","}) b.insert(b.end(), c, c + std::strlen(c));
  b.push_back(static_cast<uint8_t>(data.size() >> 8));
  b.push_back(static_cast<uint8_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  for (uint8_t x : {0xAB, 0xCD, 0x0D, 0x0A}) b.push_back(x);
  return b;
}

// An RTCM 2 message's first word for a type, as 6-of-8 bytes: the 30-bit
// word's data bits sent least significant first within each byte, with the
// preamble 0x66 and the type in bits 4..9 of the first 18.
Bytes Rtcm2Head(uint32_t type, size_t length) {
  const uint32_t word = (0x66u << 10) | (type << 4) | 0x5u;  // 18 bits: preamble, type, station bits
  Bytes b(length, 0x40);
  size_t at = 0;
  for (int shift : {12, 6, 0}) {
    const uint32_t six = (word >> shift) & 0x3Fu;
    uint32_t reversed = 0;
    for (int i = 0; i < 6; ++i) reversed |= ((six >> i) & 1u) << (5 - i);
    if (at < b.size()) b[at++] = static_cast<uint8_t>(0x40 | reversed);
  }
  return b;
}

class DgpsOut1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    config.reset(configtest::NewDefaultConfig());
    ASSERT_NE(config, nullptr);
    gl_Config = config.get();
    Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
    // Every output off but those a test switches on (the defaults send RTCM 3 on A).
    for (uint32_t f = 0; f < kDgpsOutFormats; ++f) {
      for (uint32_t e = 0; e < kDgpsOutElements; ++e) Set(cfg::outputDIFMsg::enable, "OFF", f, e);
    }
    CRtcSettings s;
    s.base = true;
    std::strcpy(s.entries[0].name, "RT3");
    s.entries[0].port = 'B';
    std::strcpy(s.entries[1].name, "RT2");
    s.entries[1].port = 'A';
    stats.SetSettings(s);
    stats.SetBaseOutputs();
    ports.ready = {'A', 'B', 'C', 'D', 'F', 'I'};
  }
  void TearDown() override {
    task.reset();
    gl_Config = nullptr;
  }
  void Set(const cfg::Key<cfg::Text>& key, const char* value, uint32_t instance = 0, uint32_t element = 0) {
    ASSERT_EQ(cfg::Set(key, value, instance, element), CGNSSStatusOk);
  }
  // Format f on port slot e.
  void Enable(uint32_t format, uint32_t element) { Set(cfg::outputDIFMsg::enable, "ON", format, element); }
  void Start() { task = std::make_unique<CDgpsOut1>(stats, ports); }
  // A board block posted `age` seconds ago.
  void Post(const Bytes& block, double age, uint32_t code = kDgpsBoardBlock, uint32_t port = 'G') {
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitAux(code, port, static_cast<uint32_t>((ports.now.m_seconds - age) * 10.0 + 0.5),
                  static_cast<uint32_t>(block.size()), block.data());
    ASSERT_TRUE(task->HandleMail(*mail));
  }
  void Advance(double seconds) { ports.now.m_seconds += seconds; }

  std::unique_ptr<CGNSSConfig> config;
  CRtcInputStats stats;
  FakePorts ports;
  std::unique_ptr<CDgpsOut1> task;
};

TEST_F(DgpsOut1Test, EnvelopeIsStrippedByItsLengthFieldAndSentencesGoWhole) {
  Enable(kDgpsOutRtcm3, 1);       // B
  Enable(kDgpsOutSentences, 1);
  Start();
  const Bytes frame = Rtcm3Frame(1004, 40);
  const Bytes rpc = {'$', 'P', 'Q', 'R', 'V', 'R', ',', 'R', 'P', 'C', ',', 0, 3, 1, 2, 3, 0, 0, '\r', '\n'};
  struct Case {
    const char* legend;
    Bytes block;
    Bytes expected;  // empty: refused
  } cases[] = {
      {"RT3 loses 13 and 4 bytes", Block("RT3", frame), frame},
      {"RPC goes whole", rpc, rpc},
      {"length field one short", [&] { Bytes b = Block("RT3", frame); b[12] -= 1; return b; }(), {}},
      {"length field one long", [&] { Bytes b = Block("RT3", frame); b[12] += 1; return b; }(), {}},
      {"shorter than the envelope", Bytes{'$', 'P', 'Q', 'R', 'V', 'R', ',', 'R', 'T', '3', ',', 0}, {}},
      {"envelope only", Block("RT3", {}), {}},
  };
  uint32_t refused = 0;
  for (const Case& c : cases) {
    ports.writes.clear();
    Post(c.block, 0.5);
    if (c.expected.empty()) {
      ++refused;
      EXPECT_TRUE(ports.writes.empty()) << c.legend;
    } else {
      ASSERT_EQ(ports.writes.size(), 1u) << c.legend;
      EXPECT_EQ(ports.writes[0].letter, 'B');
      EXPECT_EQ(ports.writes[0].mask, 1u);
      EXPECT_EQ(ports.writes[0].data, c.expected) << c.legend;
    }
  }
  EXPECT_EQ(task->Counts().badEnvelopes, refused - 1);  // the empty envelope is well formed, with nothing to send
  EXPECT_TRUE(stats.HasOutputMessage('B', 1004));
}

TEST_F(DgpsOut1Test, LateBlocksAndTheOverflow) {
  Enable(kDgpsOutRtcm3, 1);
  Start();
  const Bytes block = Block("RT3", Rtcm3Frame(1004, 20));
  struct Step {
    double age;
    bool sent;
    bool overflow;
  } steps[] = {{3.9, true, false}, {4.0, false, true}, {4.5, false, true}, {0.9, true, false},
               {1.0, true, false}, {4.0, false, true}, {1.0, false, true}, {0.0, true, false}};
  for (const Step& s : steps) {
    ports.writes.clear();
    Post(block, s.age);
    EXPECT_EQ(ports.writes.size(), s.sent ? 1u : 0u) << s.age;
    EXPECT_EQ(task->InOverflow(), s.overflow) << s.age;
  }
  EXPECT_EQ(std::count(ports.logs.begin(), ports.logs.end(), "Output DIF Overflow"), 2);
  // Across the week's end: posted at 604799.5 s, now 0.5 s into the next week.
  ports.writes.clear();
  ports.now = CGNSSTime(1560, 0.5);
  auto mail = std::make_unique<CGNSSMail>();
  mail->InitAux(kDgpsBoardBlock, 'G', 6047995, static_cast<uint32_t>(block.size()), block.data());
  ASSERT_TRUE(task->HandleMail(*mail));
  EXPECT_EQ(ports.writes.size(), 1u);
}

TEST_F(DgpsOut1Test, RadioFrames) {
  const Bytes data = {0x11, 0x22, 0x33};
  uint8_t out[kRadioFrameBuffer];
  // 'R': 02 'R' station-BCD length period-BCD data sum-hi sum-lo 03.
  ASSERT_EQ(WrapRadioFrame(out, sizeof out, data.data(), data.size(), 'R', 1234, 1), 11u);
  const uint32_t sumR = 0x02 + 0x52 + 0x34 + 0x0B + 0x01 + 0x11 + 0x22 + 0x33;
  EXPECT_EQ(Bytes(out, out + 11), (Bytes{0x02, 0x52, 0x34, 0x0B, 0x01, 0x11, 0x22, 0x33, static_cast<uint8_t>(sumR >> 8),
                                         static_cast<uint8_t>(sumR), 0x03}));
  // 'X': two length bytes, most significant first.
  ASSERT_EQ(WrapRadioFrame(out, sizeof out, data.data(), data.size(), 'X', 7, 131), 12u);
  const uint32_t sumX = 0x02 + 0x58 + 0x07 + 0x00 + 0x0C + 0x31 + 0x11 + 0x22 + 0x33;
  EXPECT_EQ(Bytes(out, out + 12), (Bytes{0x02, 0x58, 0x07, 0x00, 0x0C, 0x31, 0x11, 0x22, 0x33,
                                         static_cast<uint8_t>(sumX >> 8), static_cast<uint8_t>(sumX), 0x03}));
  const Bytes big(414, 0xFF);
  struct Case {
    char letter;
    size_t length;
    size_t frame;
  } cases[] = {{'R', 247, 255}, {'R', 248, 0}, {'R', 255, 0}, {'X', 413, 422}, {'X', 414, 0},
               {'R', 0, 0},     {'X', 0, 0},   {'T', 10, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(WrapRadioFrame(out, sizeof out, big.data(), c.length, c.letter, 1, 1), c.frame)
        << c.letter << " " << c.length;
  }
  // A 413-byte frame's checksum over 65535 wraps to 16 bits.
  ASSERT_EQ(WrapRadioFrame(out, sizeof out, big.data(), 413, 'X', 99, 99), 422u);
  uint32_t sum = 0;
  for (size_t i = 0; i < 419; ++i) sum += out[i];
  EXPECT_EQ(out[419], static_cast<uint8_t>((sum >> 8) & 0xFF));
  EXPECT_EQ(out[420], static_cast<uint8_t>(sum & 0xFF));
}

TEST_F(DgpsOut1Test, EachPortUsesItsOwnRadioAndPacedRadiosWait) {
  // Radio instances: A 0, B 1, D 2, F 3. C has none.
  Set(cfg::typeTD::typeTD, "PDL", 0);  // A: not paced
  Set(cfg::typeTD::typeTD, "KDL", 1);  // B: paced with protocol 2
  ASSERT_EQ(cfg::Set(cfg::configTD::protocolTD, 2, 1), CGNSSStatusOk);
  Set(cfg::typeTD::typeTD, "KDL", 2);  // D: protocol 0, not paced
  Set(cfg::typeTD::typeTD, "KDL", 3);  // F: paced
  ASSERT_EQ(cfg::Set(cfg::configTD::protocolTD, 2, 3), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::pos_base_station::id_base_station_RTCM23, 1012), CGNSSStatusOk);
  for (uint32_t e : {0u, 1u, 2u, 3u, 5u}) Enable(kDgpsOutRtcm2, e);  // A B C D F
  Start();
  const Bytes data = Rtcm2Head(3, 30);
  Post(Block("RT2", data), 0.1);
  ASSERT_EQ(ports.writes.size(), 5u);
  std::map<uint8_t, Bytes> byPort;
  for (const Written& w : ports.writes) byPort[w.letter] = w.data;
  for (uint8_t plain : {'A', 'C', 'D'}) EXPECT_EQ(byPort[plain], data) << plain;
  for (uint8_t paced : {'B', 'F'}) {
    const Bytes& f = byPort[paced];
    ASSERT_EQ(f.size(), data.size() + 8) << paced;
    // Station 1012 -> 12; the RTCM 2 period (type 18 every 1 s by default) -> 01.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0x02, 'R', 0x12, static_cast<uint8_t>(f.size()), 0x01}));
    EXPECT_EQ(f.back(), 0x03);
  }
  // (38 + 40) x 10 / 4800 s = 162 ms after each paced write.
  EXPECT_EQ(ports.pauses, (std::vector<uint32_t>{162, 162}));
  // Type 3 is recorded on the 'X' slot of A, the RT2 output.
  EXPECT_TRUE(stats.HasOutputMessage('A', 3));
  // Data a paced radio cannot take: refused and logged once.
  ports.writes.clear();
  ports.logs.clear();
  for (int i = 0; i < 2; ++i) Post(Block("RT2", Rtcm2Head(3, 248)), 0.1);
  EXPECT_EQ(ports.writes.size(), 6u);  // A, C and D twice
  EXPECT_EQ(task->Counts().radioTooLong, 4u);
  EXPECT_EQ(ports.logs.size(), 1u);
}

TEST_F(DgpsOut1Test, StreamsGetOneWriteWithTheirMask) {
  Enable(kDgpsOutRtcm3, 12 + 1);  // stream 2
  Enable(kDgpsOutRtcm3, 12 + 4);  // stream 5
  Start();
  const Bytes frame = Rtcm3Frame(1012, 30);
  Post(Block("RT3", frame), 0.2);
  ASSERT_EQ(ports.writes.size(), 1u);
  EXPECT_EQ(ports.writes[0].letter, 'I');
  EXPECT_EQ(ports.writes[0].mask, 0x24u);
  EXPECT_EQ(ports.writes[0].data, frame);
  // Port I closed: nothing.
  ports.ready.erase('I');
  ports.writes.clear();
  Post(Block("RT3", frame), 0.2);
  EXPECT_TRUE(ports.writes.empty());
}

TEST_F(DgpsOut1Test, TransformMessagesOneABlockAtTheirRate) {
  Enable(kDgpsOutRtcm3, 1);
  Set(cfg::base_RTCMsg_grid::state, "ON");
  ASSERT_EQ(cfg::Set(cfg::base_RTCMsg::rate, 100, 40), CGNSSStatusOk);  // 1021 every 10 s
  ASSERT_EQ(cfg::Set(cfg::base_RTCMsg::rate, 100, 41), CGNSSStatusOk);  // 1022 every 10 s
  Start();
  const Bytes block = Block("RT3", Rtcm3Frame(1004, 20));
  const auto numbers = [&] {
    std::vector<uint32_t> out;
    for (const Written& w : ports.writes) out.push_back((uint32_t{w.data[3]} << 4) | (w.data[4] >> 4));
    ports.writes.clear();
    return out;
  };
  Post(block, 0.1);  // both due: only 1021
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1004, 1021}));
  Post(block, 0.1);  // then 1022
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1004, 1022}));
  for (int s = 0; s < 9; ++s) {
    Advance(1.0);
    Post(block, 0.1);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1004})) << s;
  }
  Advance(1.0);
  Post(block, 0.1);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1004, 1021}));
  EXPECT_TRUE(stats.HasOutputMessage('B', 1021));
  // The grid switched off: no more.
  Set(cfg::base_RTCMsg_grid::state, "OFF");
  Advance(20.0);
  Post(block, 0.1);
  EXPECT_EQ(numbers(), (std::vector<uint32_t>{1004}));
  const uint8_t* frame = nullptr;
  EXPECT_EQ(task->TransformFrame(2, &frame), 79u);  // 1023: 73 bytes of payload
}

TEST_F(DgpsOut1Test, OutputSetsAgeOnTheClock) {
  Enable(kDgpsOutRtcm3, 1);
  Start();
  auto tick = std::make_unique<CGNSSMail>();
  tick->Init(CGNSSMailReconfigure);
  // 1004 every 1 s and 1006 every 13 s by default; 1005 has no rate.
  for (uint32_t number : {1004u, 1005u, 1006u}) Post(Block("RT3", Rtcm3Frame(number, 20)), 0.1);
  // Many blocks a second do not age a message faster than the clock.
  for (int i = 0; i < 50; ++i) Post(Block("RT3", Rtcm3Frame(1012, 20)), 0.1);
  ASSERT_TRUE(task->HandleMail(*tick));
  EXPECT_TRUE(stats.HasOutputMessage('B', 1004));
  EXPECT_FALSE(stats.HasOutputMessage('B', 1005));  // rate 0
  EXPECT_TRUE(stats.HasOutputMessage('B', 1006));
  Advance(5.0);  // 5 periods of 1004
  ASSERT_TRUE(task->HandleMail(*tick));
  EXPECT_FALSE(stats.HasOutputMessage('B', 1004));
  EXPECT_TRUE(stats.HasOutputMessage('B', 1006));
  Advance(60.0);  // 65 s = 5 periods of 1006
  ASSERT_TRUE(task->HandleMail(*tick));
  EXPECT_FALSE(stats.HasOutputMessage('B', 1006));
}

TEST_F(DgpsOut1Test, RtcmTwoType59LeavesTheSetToo) {
  Enable(kDgpsOutRtcm2, 0);
  Start();
  Post(Block("RT2", Rtcm2Head(59, 9)), 0.1);
  EXPECT_TRUE(stats.HasOutputMessage('A', 59));
  auto tick = std::make_unique<CGNSSMail>();
  tick->Init(CGNSSMailReconfigure);
  ASSERT_TRUE(task->HandleMail(*tick));
  EXPECT_FALSE(stats.HasOutputMessage('A', 59));  // no rate: removed
}

TEST_F(DgpsOut1Test, OnlyBoardMailsInBaseMode) {
  Enable(kDgpsOutRtcm3, 1);
  Enable(kDgpsOutKelp, 1);
  Start();
  const Bytes block = Block("RT3", Rtcm3Frame(1004, 20));
  Post(block, 0.1, kDgpsBoardBlock, 'B');  // not from the board
  EXPECT_TRUE(ports.writes.empty());
  Post({0xD3, 0, 4, 0xFF, 0xF6, 0, 0, 1, 2, 3}, 0.1, 116);  // QBN: KELP, whole
  ASSERT_EQ(ports.writes.size(), 1u);
  EXPECT_EQ(ports.writes[0].data.size(), 10u);
  ports.writes.clear();
  Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV");
  Post(block, 0.1);
  EXPECT_TRUE(ports.writes.empty());
  EXPECT_EQ(task->Counts().notBase, 2u);
  auto stop = std::make_unique<CGNSSMail>();
  stop->Init(255);
  EXPECT_FALSE(task->HandleMail(*stop));
}

TEST(DgpsOutMessageIndex, FirstMessageOfEachFormat) {
  const Bytes rtcm3 = Rtcm3Frame(1033, 10);
  Bytes complemented = Rtcm2Head(18, 6);
  // The same word sent complemented (the previous word's last bit set).
  for (int i = 0; i < 3; ++i) complemented[i] = static_cast<uint8_t>(0x40 | (~complemented[i] & 0x3F));
  const Bytes cmr = {0x02, 0x00, 0x93, 0x10, 0x00, 0x40};  // type 2 in the top bits of byte 6
  struct Case {
    uint32_t format;
    Bytes payload;
    uint32_t index;
  } cases[] = {
      {kDgpsOutRtcm3, rtcm3, 81},
      {kDgpsOutRtcm3, Bytes(rtcm3.begin(), rtcm3.begin() + 4), 0},
      {kDgpsOutRtcm2, Rtcm2Head(3, 6), 7},
      {kDgpsOutRtcm2, complemented, 14},
      {kDgpsOutRtcm2, Bytes{0x40, 0x40}, 0},
      {kDgpsOutCmr, cmr, 41},
      {kDgpsOutCmr, Bytes(cmr.begin(), cmr.begin() + 5), 0},
      {kDgpsOutKelp, rtcm3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DgpsOutMessageIndex(c.format, c.payload.data(), c.payload.size()), c.index) << c.format;
  }
}

}  // namespace
