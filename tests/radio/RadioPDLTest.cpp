// The PDL driver on a port: the frames it sends and what it makes of the answers.
#include "net/radio/RadioPDL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "net/radio/RadioDrivers.h"
#include "net/radio/RadioPcc.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text to raw bytes, one per character, so expected frames can mix ASCII such as "+++" with binary
// bytes.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Of(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
// Joins the parts in the order given, e.g. two "+++" and a three-byte frame give the nine bytes
// the write test expects.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An answer frame written by hand: command | 0x80, second byte, value, checksum.
Bytes AnswerBytes(uint8_t command, uint8_t value) {
  // Bit 7 marks the answer to a command; the last byte makes all four bytes sum to zero modulo
  // 256, e.g. command 0x02 with value 0 gives 82 00 00 7E.
  const uint8_t first = command | 0x80;
  const uint8_t second = 0x00;
  return {first, second, value, static_cast<uint8_t>(-(first + second + value))};
}

// The checksum is the negated byte sum: 01+02 = 03 gives FD and 01+1D+00 = 1E gives E2; the store
// frame 01 1E gets E1, and the channel frame 01 03 05 gets F7 from its sum of 09.
TEST(Pcc, ChecksumAndFrames) {
  const uint8_t a[] = {0x01, 0x02};
  const uint8_t b[] = {0x01, 0x1D, 0x00};
  EXPECT_EQ(PccChecksum(a, 2), 0xFD);
  EXPECT_EQ(PccChecksum(b, 3), 0xE2);
  const pcc::Frame store = pcc::Build(pcc::kStore);
  EXPECT_EQ(Bytes(store.bytes, store.bytes + store.length), Of({0x01, 0x1E, 0xE1}));
  const pcc::Frame channel = pcc::Build(pcc::kWriteChannel, 5);
  EXPECT_EQ(Bytes(channel.bytes, channel.bytes + channel.length), Of({0x01, 0x03, 0x05, 0xF7}));
}

TEST(Pcc, FrequencyBlock) {
  // 24-bit codes 2 x v: v = 560 x 128 + 32 -> (0.5 + 560) x 0.8 = 448.4 MHz;
  // v = 500 x 128 -> 400.0 MHz, minus 54.45 MHz for the first code.
  const uint32_t first = 2 * (500 * 128);
  const uint32_t second = 2 * (560 * 128 + 32);
  uint8_t block[24] = {};
  const uint8_t codes[6] = {uint8_t(first >> 16), uint8_t(first >> 8), uint8_t(first),
                            uint8_t(second >> 16), uint8_t(second >> 8), uint8_t(second)};
  // Each code byte sits at offset 2 of its own 4-byte slot, where an answer frame carries its
  // value, so the block is six answers: the first code's three bytes, most significant first, then
  // the second code's.
  for (int i = 0; i < 6; ++i) block[2 + 4 * i] = codes[i];
  const pcc::FrequencyPair pair = pcc::DecodeFrequencyBlock(block);
  EXPECT_EQ(pair.first, 345550000u);
  EXPECT_EQ(pair.second, 448400000u);
  // An all-zero block gives 0 for the first frequency, not a value below zero after the 54.45 MHz
  // subtraction.
  const uint8_t zero[24] = {};
  EXPECT_EQ(pcc::DecodeFrequencyBlock(zero).first, 0u);
}

class PdlDriver : public radiotest::RadioFixture {
 protected:
  // Throws away what creating the link wrote, so each test's first Written() holds only its
  // request's bytes.
  void SetUp() override {
    RadioFixture::SetUp();
    SetRadioFactory(CreateRadioDriver);
    ASSERT_EQ(m_portB->CreateRadioLink(kRadioPDL), CGNSSStatusOk);
    m_portB->TakeWritten();
  }
  void TearDown() override {
    m_portB->DeleteRadioLink();
    SetRadioFactory(nullptr);
    RadioFixture::TearDown();
  }
  // Valid only while port B's link exists, between SetUp and TearDown.
  CRadio& Radio() { return *m_portB->Link().Radio(); }
  // The radio answers: bytes arrive on port B as its read task would see them.
  void Arrive(const Bytes& bytes) {
    // Preprocess takes a writable buffer and a count variable, so it gets a local copy and the
    // caller's bytes are left as they were.
    Bytes copy = bytes;
    uint32_t count = static_cast<uint32_t>(copy.size());
    m_portB->Link().Preprocess(kPortTypeSerial, copy.data(), count);
  }
  // Takes and clears what port B was sent, so each call returns only the bytes sent since the
  // previous call.
  Bytes Written() { return B(m_portB->TakeWritten()); }
};

TEST_F(PdlDriver, WritingTheChannelAloneSendsTheChannelAndTheStore) {
  // Validity is 1 before the write; a refused write drops it to 0 and a full query sets it to 2.
  cfg::Set(cfg::configTD::validity, 1, 1);
  cfg::Set(cfg::configTD::channel, 5, 1);
  auto lock = m_portB->Link().LockRadio();
  ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestWrite, 0x01, 0}, 'A'), CGNSSRadioWait);
  // Each later frame waits for the answer to the frame before it.
  EXPECT_EQ(Written(), Cat({B("+++"), B("+++"), Of({0x01, 0x02, 0xFD})}));
  EXPECT_FALSE(m_portB->Link().RadioLinkIdle());
  Arrive(AnswerBytes(0x02, 0));
  EXPECT_EQ(Written(), Of({0x01, 0x03, 0x05, 0xF7}));
  Arrive(AnswerBytes(0x03, 0));
  EXPECT_EQ(Written(), Of({0x01, 0x1E, 0xE1}));
  Arrive(AnswerBytes(0x1E, 0));
  // After the store comes 0x1D with a zero byte, the same closing frame that ends a query.
  EXPECT_EQ(Written(), Of({0x01, 0x1D, 0x00, 0xE2}));
  Arrive(AnswerBytes(0x1D, 0));
  EXPECT_EQ(Radio().State(), 0u);
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,ACK"});
  // The link becomes idle and returns to pass-through only after the answer to 0x1D.
  EXPECT_TRUE(m_portB->Link().RadioLinkIdle());
  EXPECT_EQ(m_portB->Link().State(), CGNSSLinkProtocol::kPassThrough);
}

TEST_F(PdlDriver, ARefusedWriteRaisesItsAlarmAndQueriesAgain) {
  struct Case {
    const char* legend;
    uint8_t mask;
    uint8_t refusedCommand;
    uint8_t value;
    uint32_t alarm;
  };
  // Mask 0x01 is refused at the channel write 0x03 with value 2, and mask 0x20 at 0x0B with value
  // 1; each case raises a different alarm.
  const Case cases[] = {
      {"channel without frequency", 0x01, 0x03, 2, CGNSSAlarmRadioChannel},
      {"scrambler refused", 0x20, 0x0B, 1, CGNSSAlarmRadioSettings},
  };
  for (const Case& c : cases) {
    ClearRecorded();
    cfg::Set(cfg::configTD::validity, 1, 1);
    auto lock = m_portB->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestWrite, c.mask, 0}, 'A'), CGNSSRadioWait);
    Arrive(AnswerBytes(0x02, 0));
    // Discards the write frame sent after the answer to 0x02.
    Written();
    Arrive(AnswerBytes(c.refusedCommand, c.value));
    // A refusal skips the store, so the next frame is the closing 0x1D.
    EXPECT_EQ(Written(), Of({0x01, 0x1D, 0x00, 0xE2})) << c.legend;
    Arrive(AnswerBytes(0x1D, 0));
    EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{c.alarm}) << c.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"}) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 0u) << c.legend;
    // The settings are read again.
    EXPECT_EQ(Radio().RequestKind(), kRadioRequestQuery) << c.legend;
    EXPECT_EQ(Written(), Cat({B("+++"), B("+++"), Of({0x01, 0x02, 0xFD})})) << c.legend;
    Radio().Reset();
  }
}

TEST_F(PdlDriver, AQueryReadsEverySettingAndStoresThem) {
  auto lock = m_portB->Link().LockRadio();
  ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, 0}, 'A'), CGNSSRadioWait);
  Written();
  Arrive(AnswerBytes(0x02, 0));
  // Query frames in order, each answered with its value.
  const uint8_t commands[7] = {0x04, 0x0C, 0x0A, 0x2A, 0x06, 0x2C, 0x08};
  const uint8_t checks[7] = {0xFB, 0xF3, 0xF5, 0xD5, 0xF9, 0xD3, 0xF7};
  const uint8_t values[7] = {3, 1, 0, 2, 4, 1, 5};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Written(), Of({0x01, commands[i], checks[i]})) << i;
    Arrive(AnswerBytes(commands[i], values[i]));
  }
  // Sixteen rounds of 30 written bytes, each answered by six 0x21 answers; byte 3 rises by 6 per
  // round: 11 at step 7, 17 at step 8, 101 at step 22.
  for (int step = 7; step < 23; ++step) {
    const Bytes frames = Written();
    ASSERT_EQ(frames.size(), 30u) << step;
    EXPECT_EQ(frames[3], (step - 7) * 6 + 11) << step;
    Bytes block;
    for (int i = 0; i < 6; ++i) {
      // Only the first block has a nonzero byte, the middle byte of its first code.
      const Bytes one = AnswerBytes(0x21, static_cast<uint8_t>(step == 7 && i == 1 ? 0x01 : 0));
      block.insert(block.end(), one.begin(), one.end());
    }
    Arrive(block);
  }
  EXPECT_EQ(Written(), Of({0x01, 0x1D, 0x00, 0xE2}));
  Arrive(AnswerBytes(0x1D, 0));
  EXPECT_EQ(Radio().State(), 0u);
  // Unlike a write, a query sends nothing to port A.
  EXPECT_TRUE(m_portA->TakeAnswers().empty());
  EXPECT_EQ(cfg::Get(cfg::configTD::channel, 1), 3u);
  EXPECT_EQ(cfg::Get(cfg::configTD::scrambler, 1), 1u);
  EXPECT_EQ(cfg::Get(cfg::configTD::sensitivity, 1), "LOW");
  EXPECT_EQ(cfg::Get(cfg::configTD::linkspeed, 1), 19200u);
  EXPECT_EQ(cfg::Get(cfg::configTD::modulation, 1), "4FSK");
  EXPECT_EQ(cfg::Get(cfg::configTD::protocolTD, 1), 1u);
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 2u);
  EXPECT_EQ(cfg::Get(cfg::typeTD::typeTD, 1), "PDL");
}

TEST_F(PdlDriver, PassThroughAnswersTheBytesReceived) {
  auto lock = m_portB->Link().LockRadio();
  ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestPassThrough, 0, 0}, 'A'), CGNSSRadioWait);
  // For a pass-through request, the answer to 0x02 brings the ACK at once, with no write or store
  // frames.
  Arrive(AnswerBytes(0x02, 0));
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,ACK"});
  EXPECT_EQ(Radio().State(), kRadioStatePassThrough);
  Written();
  const uint8_t command[] = {0x84, 0x04, 0x01, 0x04, 0xFB};
  // Of the five bytes given, only the last three, the frame 01 04 FB, reach the radio.
  ASSERT_EQ(Radio().StartPassThrough(command, sizeof command, 'A'), CGNSSRadioWait);
  EXPECT_EQ(Written(), Of({0x01, 0x04, 0xFB}));
  Arrive(AnswerBytes(0x04, 7));
  // The answer 84 00 07 and its checksum 75, the negation of 84+07 = 8B, end the RDP line as hex
  // digits.
  EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,RDP,PCC,B,PDL,84,4,840007" + std::string("75")});
}

}  // namespace
