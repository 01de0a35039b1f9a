// The AT-command radios (KDL, LFE, LFA) on a port: the commands they send,
// what they make of the answer lines, and the answer-line parser itself.
#include "net/radio/RadioAT.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "net/radio/RadioAtAnswer.h"
#include "net/radio/RadioDrivers.h"
#include "platform/Clock.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using Answers = std::vector<std::string>;

// ---- the answer-line parser ------------------------------------------------

TEST(AtAnswer, LinesAndTheirValues) {
  // The parser keeps each value in millionths: "434.5250" is 434,525,000, "0.0125" is 12,500, and
  // "-87dBm" is -87,000,000 with dBm set. A lone "O" still counts as OK, and a trailing space
  // after the last value is accepted.
  struct Case {
    const char* line;
    at::AnswerKind kind;
    uint16_t reg;
    std::vector<int64_t> micro;
    bool dBm;
  };
  const Case cases[] = {
      {"OK\r\n", at::AnswerKind::kOk, 0, {}, false},
      {"O", at::AnswerKind::kOk, 0, {}, false},
      {"ERROR\r\n", at::AnswerKind::kError, 0, {}, false},
      {"S254=1\r\n", at::AnswerKind::kRegister, 254, {1000000}, false},
      {"S200=434.5250 434.5500\r\n", at::AnswerKind::kRegister, 200, {434525000, 434550000}, false},
      {"S230=-87dBm\r\n", at::AnswerKind::kRegister, 230, {-87000000}, true},
      {"S250=0.0125", at::AnswerKind::kRegister, 250, {12500}, false},
      {"S200=434.5 \r\n", at::AnswerKind::kRegister, 200, {434500000}, false},
      {"V2.10 EU\r\n", at::AnswerKind::kText, 0, {}, false},
      {"SEND\r\n", at::AnswerKind::kText, 0, {}, false},
  };
  for (const Case& c : cases) {
    at::Answer a;
    ASSERT_TRUE(at::ParseAnswer(c.line, static_cast<uint32_t>(std::strlen(c.line)), a)) << c.line;
    EXPECT_EQ(a.kind, c.kind) << c.line;
    EXPECT_EQ(a.reg, c.reg) << c.line;
    EXPECT_EQ(std::vector<int64_t>(a.micro, a.micro + a.count), c.micro) << c.line;
    EXPECT_EQ(a.dBm, c.dBm) << c.line;
  }
  // Sixteen frequencies fit; a seventeenth is a bad answer.
  std::string sixteen = "S200=";
  for (int i = 0; i < 16; ++i) sixteen += "434.5250 ";
  at::Answer a;
  EXPECT_TRUE(at::ParseAnswer(sixteen.c_str(), static_cast<uint32_t>(sixteen.size()), a));
  EXPECT_EQ(a.count, 16u);
  const std::string seventeen = sixteen + "434.5250";
  // The refused lines include one with no value, a unit other than dBm, trailing junk, a number
  // out of range, and a lone minus sign.
  for (const std::string& bad : {seventeen, std::string("S200="), std::string("S230=-87dB"), std::string("S1=1x"),
                                std::string("S254=99999999999"), std::string("S254=-")}) {
    EXPECT_FALSE(at::ParseAnswer(bad.c_str(), static_cast<uint32_t>(bad.size()), a)) << bad;
  }
  // WholeValue gives a whole number only: 0.0125 has a fraction and is refused, while -87 dBm
  // yields -87.
  int32_t whole = 0;
  ASSERT_TRUE(at::ParseAnswer("S250=0.0125", 11, a));
  EXPECT_FALSE(at::WholeValue(a, 0, whole));
  ASSERT_TRUE(at::ParseAnswer("S230=-87dBm", 11, a));
  ASSERT_TRUE(at::WholeValue(a, 0, whole));
  EXPECT_EQ(whole, -87);
}

// ---- the drivers on port B ---------------------------------------------------

class AtDriver : public radiotest::DriverFixture {
 protected:
  // Any earlier link is deleted first, so each case talks to a fresh driver of the given type. The
  // bytes written at creation are dropped.
  void Create(uint32_t type) {
    m_portB->DeleteRadioLink();
    ASSERT_EQ(m_portB->CreateRadioLink(type), CGNSSStatusOk);
    m_portB->TakeWritten();
  }
  CRadio& Radio() { return *m_portB->Link().Radio(); }
  std::string Written() { return m_portB->TakeWritten(); }
  // Plays a conversation: each answer line after checking what was sent before it.
  struct Turn {
    const char* sent;
    const char* answer;
  };
  // A failure message names the case and the answer that was about to come, which shows how far
  // the conversation got.
  void Play(const std::vector<Turn>& turns, const char* legend) {
    for (const Turn& t : turns) {
      EXPECT_EQ(Written(), t.sent) << legend << " before " << t.answer;
      Arrive(t.answer);
    }
  }
  // Validity 1 together with the values that a write sends; the mask of each request picks which
  // of them go out.
  void SetWrite(uint32_t channel, uint32_t protocol, uint32_t speed, const char* sensitivity) {
    cfg::Set(cfg::configTD::validity, 1, 1);
    cfg::Set(cfg::configTD::channel, channel, 1);
    cfg::Set(cfg::configTD::protocolTD, protocol, 1);
    cfg::Set(cfg::configTD::linkspeed, speed, 1);
    cfg::Set(cfg::configTD::sensitivity, sensitivity, 1);
  }
};

// Mask 0x04 writes the speed alone: 7600 becomes ATS254=1. Mask 0x13 writes the channel
// (ATS201=7), protocol 2 (ATS251=1) and sensitivity LOW (ATS255=2). LFE maps channel 2 to register
// value 85, while LFA writes 2 as it is. The LF types enter with an extra carriage return, and LFE
// reads S200 where the others read S201.
TEST_F(AtDriver, WritesSendTheRegistersThatChanged) {
  struct Case {
    const char* legend;
    uint32_t type;
    uint8_t mask;
    std::vector<Turn> turns;
  };
  const std::vector<Case> cases = {
      {"KDL 7600 alone", kRadioKDL, 0x04,
       {{"\rATO\r+++ATS201?\r", "S201=3\r\n"}, {"ATS254=1\r", "OK\r\n"}, {"AT&W\r", "OK\r\n"}, {"ATO\r", "OK\r\n"}}},
      {"KDL channel, protocol 2, squelch LOW", kRadioKDL, 0x13,
       {{"\rATO\r+++ATS201?\r", "S201=3\r\n"},
        {"ATS201=7\r", "OK\r\n"},
        {"ATS251=1\r", "OK\r\n"},
        {"ATS255=2\r", "OK\r\n"},
        {"AT&W\r", "OK\r\n"},
        {"ATO\r", "OK\r\n"}}},
      {"LFE channel 2", kRadioLFE, 0x01,
       {{"\r\rATO\r+++ATS200?\r", "S200=19\r\n"}, {"ATS200=85\r", "OK\r\n"}, {"AT&W\r", "OK\r\n"}, {"ATO\r", "OK\r\n"}}},
      {"LFA channel 2", kRadioLFA, 0x01,
       {{"\r\rATO\r+++ATS201?\r", "S201=9\r\n"}, {"ATS201=2\r", "OK\r\n"}, {"AT&W\r", "OK\r\n"}, {"ATO\r", "OK\r\n"}}},
  };
  for (const Case& c : cases) {
    Create(c.type);
    // KDL's channel is 7 and the LF radios' channel is 2, matching the register values expected in
    // the cases.
    SetWrite(c.type == kRadioKDL ? 7 : 2, 2, 7600, "LOW");
    auto lock = m_portB->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestWrite, c.mask, 0}, 'A'), CGNSSRadioWait)
        << c.legend;
    // While a radio request runs, the link is not idle; after ATO it is idle and back in
    // pass-through.
    EXPECT_FALSE(m_portB->Link().RadioLinkIdle()) << c.legend;
    // The port's own output of meanwhile (a correction frame) reaches the
    // radio only once it is back in data mode. The port drops what it held
    // for 4 s of service time: the clock runs at real speed while the frame
    // waits (the rest of the write has no pauses), so that a loaded machine
    // cannot age it past that on the fast clock.
    platform::ClockSetSpeed(1.0);
    const std::string frame("\xD3\x00\x13", 3);
    m_portB->Write(frame.data(), static_cast<uint32_t>(frame.size()), 1, 20);
    Play(c.turns, c.legend);
    platform::ClockSetSpeed(radiotest::kDriverClockSpeed);
    // The held correction frame comes out only after the final ATO was answered.
    EXPECT_EQ(Written(), frame) << c.legend;
    EXPECT_EQ(Radio().State(), kRadioStateIdle) << c.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), Answers{"$PQRVR,ACK"}) << c.legend;
    EXPECT_TRUE(m_portB->Link().RadioLinkIdle()) << c.legend;
    EXPECT_EQ(m_portB->Link().State(), CGNSSLinkProtocol::kPassThrough) << c.legend;
    EXPECT_TRUE(AlarmCodes().empty()) << c.legend;
  }
}

// The stray OK and the blank line come before the enter frame is checked, and they leave the
// conversation unchanged. S254=2 maps to 9600, S251=1 to protocol 2, S255=1 to MED, and
// S250=0.0125 to a 12,500 bandwidth. Of the S200 list, 434.5250 is stored as entry 0's transmit
// frequency and 434.5500 as entry 1's receive frequency, with nb_channel 2.
TEST_F(AtDriver, KdlQueryReadsAndStoresEverySetting) {
  Create(kRadioKDL);
  auto lock = m_portB->Link().LockRadio();
  ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, 0}, 'A'), CGNSSRadioWait);
  // A stray OK to "+++" and blank lines are no answers.
  Arrive("OK\r\n");
  Arrive("\r\n");
  Play({{"\rATO\r+++ATS201?\r", "S201=4\r\n"},
        {"ATS254?\r", "S254=2\r\n"},
        {"ATS251?\r", "S251=1\r\n"},
        {"ATS255?\r", "S255=1\r\n"},
        {"ATS250?\r", "S250=0.0125\r\n"},
        {"AT/V\r", "T V3.02\r\n"},
        {"ATS200?\r", "S200=434.5250 434.5500 0\r\n"},
        {"ATO\r", "OK\r\n"}},
       "KDL query");
  EXPECT_EQ(Radio().State(), kRadioStateIdle);
  // A successful query sends nothing back to port A, unlike a write, which answers ACK.
  EXPECT_TRUE(m_portA->TakeAnswers().empty());
  EXPECT_EQ(cfg::Get(cfg::typeTD::typeTD, 1), "KDL");
  EXPECT_EQ(cfg::Get(cfg::configTD::channel, 1), 4u);
  EXPECT_EQ(cfg::Get(cfg::configTD::linkspeed, 1), 9600u);
  EXPECT_EQ(cfg::Get(cfg::configTD::protocolTD, 1), 2u);
  EXPECT_EQ(cfg::Get(cfg::configTD::sensitivity, 1), "MED");
  EXPECT_EQ(cfg::Get(cfg::configTD::bandwidth, 1), 12500u);
  EXPECT_EQ(cfg::Get(cfg::configTD::version, 1), "T V3.02");
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 2u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 1, 1), 434550000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::transmit_frq, 1, 0), 434525000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 1, 2), 0u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::nb_channel, 1), 2u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 1), "KDL");
}

// After the enter answer, both LF types read their channel register again, then the version and
// S231, which gives RF_level 3. LFA's S201=12 is channel 12 as it stands, while LFE's S200=85 maps
// to channel 2, and LFE leaves a typed table of three channels.
TEST_F(AtDriver, LfQueriesMapTheirChannels) {
  struct Case {
    const char* legend;
    uint32_t type;
    std::vector<Turn> turns;
    uint32_t channel;
    uint32_t channels;  // nb_channel; LFA keeps no table
  };
  const std::vector<Case> cases = {
      {"LFA",
       kRadioLFA,
       {{"\r\rATO\r+++ATS201?\r", "S201=12\r\n"},
        {"ATS201?\r", "S201=12\r\n"},
        {"AT/V\r", "LFA 2.0\r\n"},
        {"ATS231?\r", "S231=3\r\n"},
        {"ATO\r", "OK\r\n"}},
       12,
       0},  // runs first: the LFE's table is not its own
      {"LFE",
       kRadioLFE,
       {{"\r\rATO\r+++ATS200?\r", "S200=84\r\n"},
        {"ATS200?\r", "S200=85\r\n"},
        {"AT/V\r", "LFE 1.0\r\n"},
        {"ATS231?\r", "S231=3\r\n"},
        {"ATO\r", "OK\r\n"}},
       2,
       3},
  };
  for (const Case& c : cases) {
    Create(c.type);
    auto lock = m_portB->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, 0}, 'A'), CGNSSRadioWait);
    Play(c.turns, c.legend);
    EXPECT_EQ(Radio().State(), kRadioStateIdle) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::channel, 1), c.channel) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::RF_level, 1), 3u) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 2u) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 1), RadioTypeName(c.type)) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::channelsTD::nb_channel, 1), c.channels) << c.legend;
  }
  // Entry 2's receive frequency of 869,600,000 Hz comes from LFE's table; no line of this
  // conversation carried it.
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 1, 2), 869600000u);
}

// LFE's enter answer reads S200, and KDL and LFA read S201. The level is read with ATS230? and
// replied on port A in whole dBm, before the driver leaves command mode with ATO.
TEST_F(AtDriver, LevelQueryRepliesTheLevel) {
  for (uint32_t type : {kRadioKDL, kRadioLFE, kRadioLFA}) {
    Create(type);
    auto lock = m_portB->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kRadioRequestLevel, 0, 0}, 'A'), CGNSSRadioWait);
    Written();
    Arrive(type == kRadioLFE ? "S200=19\r\n" : "S201=1\r\n");
    EXPECT_EQ(Written(), "ATS230?\r") << type;
    Arrive("S230=-87dBm\r\n");
    EXPECT_EQ(m_portA->TakeAnswers(), Answers{"$PQRVR,RDP,LVL,B,-87"}) << type;
    EXPECT_EQ(Written(), "ATO\r") << type;
    Arrive("OK\r\n");
    EXPECT_EQ(Radio().State(), kRadioStateIdle) << type;
  }
}

// Each case answers the enter frame, then feeds its own answers, and finally an OK to ATO. Every
// failure answers NAK, sets validity to 0 and resets the table type to "NONE". The alarm depends
// on the case: a query answered ERROR or with speed code 7 raises the settings alarm, five bad
// answers raise the corrupted alarm, and an LFE enter answer with no channel raises none. A write
// answered ERROR raises no alarm and starts a query instead.
TEST_F(AtDriver, FailuresNakClearTheSettingsAndRaiseTheirAlarm) {
  struct Case {
    const char* legend;
    uint32_t type;
    uint32_t kind;
    std::vector<std::string> answers;  // after the enter answer
    const char* enterAnswer;
    std::vector<uint32_t> alarms;
    bool queriesAgain;  // a failed write reads the radio again
  };
  const std::vector<Case> cases = {
      {"KDL ERROR to a query", kRadioKDL, kRadioRequestQuery, {"ERROR\r\n"}, "S201=1\r\n", {CGNSSAlarmRadioSettings}, false},
      {"KDL unknown speed code", kRadioKDL, kRadioRequestQuery, {"S254=7\r\n"}, "S201=1\r\n", {CGNSSAlarmRadioSettings},
       false},
      {"KDL five bad answers", kRadioKDL, kRadioRequestQuery,
       {"S251=0\r\n", "S251=0\r\n", "junk\r\n", "S254=x\r\n", "S999=1\r\n"}, "S201=1\r\n",
       {CGNSSAlarmRadioCorrupted}, false},
      {"LFE register value without channel", kRadioLFE, kRadioRequestQuery, {"S200=20\r\n"}, "S200=19\r\n",
       {CGNSSAlarmRadioSettings}, false},
      {"LFE enter answer without channel", kRadioLFE, kRadioRequestQuery, {"S200=85\r\n", "x\r\n", "S231=1\r\n"},
       "S200=7\r\n", {}, false},
      {"KDL ERROR to a write", kRadioKDL, kRadioRequestWrite, {"ERROR\r\n"}, "S201=1\r\n", {}, true},
  };
  for (const Case& c : cases) {
    Create(c.type);
    ClearRecorded();
    // Mask 0x01 in the request below makes the write case send the channel set here.
    SetWrite(2, 0, 4800, "HIG");
    auto lock = m_portB->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', c.kind, 0x01, 0}, 'A'), CGNSSRadioWait) << c.legend;
    Arrive(c.enterAnswer);
    for (const std::string& a : c.answers) Arrive(a);
    // Everything sent up to and including ATO is dropped unchecked; these cases look at the
    // outcome, not at the frames.
    Written();
    Arrive("OK\r\n");  // to "ATO\r"
    EXPECT_EQ(AlarmCodes(), c.alarms) << c.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), Answers{"$PQRVR,NAK"}) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 0u) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 1), "NONE") << c.legend;
    EXPECT_EQ(Radio().RequestKind(), c.queriesAgain ? kRadioRequestQuery : kRadioRequestNone) << c.legend;
    // Reset ends the query that follows the failed write, so that the next case's Create starts
    // from an idle radio.
    Radio().Reset();
  }
}

}  // namespace
