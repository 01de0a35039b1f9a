// The ADL driver on a port: its enter frame, its long query with the channel
// list, the power write and the refused writes.
#include "net/radio/RadioADL.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using radiotest::Answer;
using radiotest::Checked;

// Fixture for the ADL driver on port B. SetUp builds the radio link and throws away whatever its
// creation wrote, so that the first Written() in a test sees only the frames of the request under
// test.
class AdlDriver : public radiotest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    ASSERT_EQ(m_portB->CreateRadioLink(kRadioADL), CGNSSStatusOk);
    m_portB->TakeWritten();
  }
  CRadio& Radio() { return *m_portB->Link().Radio(); }
  std::string Written() { return m_portB->TakeWritten(); }
  // Enters command mode; the radio answers its model identifier.
  void Enter(uint32_t kind, uint8_t mask, uint8_t model) {
    auto lock = m_portB->Link().LockRadio();
    // The request is addressed to port B and names 'A' as its other port; the tests find its ACK
    // or NAK among port A's answers. CGNSSRadioWait means the driver has sent its enter frame and
    // now waits for the radio.
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'B', kind, mask, 0}, 'A'), CGNSSRadioWait);
    // The enter frame is six '+' characters followed by the checked query 0x34; the answer to 0x34
    // carries the model, which decides the frames of later writes.
    EXPECT_EQ(Written(), "++++++" + Checked({0x01, 0x34}));
    Arrive(Answer(0x34, model));
  }
};

// Each step checks the one frame sent and then answers it; the driver sends the next command only
// after that answer arrives, so the steps must stay in this order.
TEST_F(AdlDriver, QueryReadsSettingsPowerFirmwareAndChannels) {
  Enter(kRadioRequestQuery, 0, 2);
  struct Step {
    std::string sent;
    std::string answer;
  };
  // The answers map to the settings checked below: 0x04 answering 7 gives channel 7, 0x06
  // answering 3 gives 9600, 0x08 answering 7 gives protocol 3, 0x72 and 0x70 give RF_level 3 and
  // PWR_max 4, 0x33's bytes 1, 2, 5 give "V01.02(5)", and 0x3D gives two channels. Receive
  // frequencies come from 0x38, transmit ones from 0x3A. 19 E6 7A 58 is 434,500,000 plus 0x88B8
  // (35,000), which is 434,535,000 Hz.
  const std::vector<Step> steps = {
      {Checked({0x01, 0x04}), Answer(0x04, 7)},
      {Checked({0x01, 0x0C}), Answer(0x0C, 1)},
      {Checked({0x01, 0x0A}), Answer(0x0A, 1)},
      {Checked({0x01, 0x2A}), Answer(0x2A, 2)},
      {Checked({0x01, 0x06}), Answer(0x06, 3)},  // 9600
      {Checked({0x01, 0x2C}), Answer(0x2C, 1)},
      {Checked({0x01, 0x08}), Answer(0x08, 7)},  // protocol 3
      {Checked({0x01, 0x72}), Answer(0x72, 3)},
      {Checked({0x01, 0x70, 0x03}), Answer(0x70, 4)},
      {Checked({0x01, 0x33}), Checked({0xB3, 0x09, 1, 2, 5, 0, 0, 0})},
      {Checked({0x01, 0x35}), Answer(0x35, 1)},
      {Checked({0x01, 0x36}), Answer(0x36, 1)},
      {Checked({0x01, 0x3D}), Answer(0x3D, 2)},
      // 434,500,000 Hz is 19 E5 F1 A0; channel 2 has no receive frequency (status 1).
      {Checked({0x01, 0x38, 0x01}), Checked({0xB8, 0x08, 0x00, 0x19, 0xE5, 0xF1, 0xA0})},
      {Checked({0x01, 0x38, 0x02}), Checked({0xB8, 0x08, 0x01, 0, 0, 0, 0})},
      {Checked({0x01, 0x3A, 0x01}), Checked({0xBA, 0x08, 0x00, 0x19, 0xE5, 0xF1, 0xA0})},
      {Checked({0x01, 0x3A, 0x02}), Checked({0xBA, 0x08, 0x00, 0x19, 0xE6, 0x7A, 0x58})},
      {Checked({0x01, 0x1D, 0x00}), Answer(0x1D, 0)},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(Written(), steps[i].sent) << "step " << i;
    Arrive(steps[i].answer);
  }
  EXPECT_EQ(Radio().State(), kRadioStateIdle);
  EXPECT_TRUE(AlarmCodes().empty());
  EXPECT_EQ(cfg::Get(cfg::typeTD::typeTD, 1), "ADL");
  EXPECT_EQ(cfg::Get(cfg::configTD::modelID, 1), 2u);
  EXPECT_EQ(cfg::Get(cfg::configTD::channel, 1), 7u);
  EXPECT_EQ(cfg::Get(cfg::configTD::linkspeed, 1), 9600u);
  EXPECT_EQ(cfg::Get(cfg::configTD::protocolTD, 1), 3u);
  EXPECT_EQ(cfg::Get(cfg::configTD::sensitivity, 1), "LOW");
  EXPECT_EQ(cfg::Get(cfg::configTD::modulation, 1), "4FSK");
  EXPECT_EQ(cfg::Get(cfg::configTD::RF_level, 1), 3u);
  EXPECT_EQ(cfg::Get(cfg::configTD::PWR_max, 1), 4u);
  EXPECT_EQ(cfg::Get(cfg::configTD::version, 1), "V01.02(5)");
  EXPECT_EQ(cfg::Get(cfg::configTD::RFband, 1), "430-450");
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 1, 1), 434500000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 1, 2), 0u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::transmit_frq, 1, 2), 434535000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::nb_channel, 1), 2u);
  // A completed query leaves validity at 2; the failure tests show it dropping to 0.
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 2u);
}

// Mask 0x80 writes the power alone. Model 2 writes it with command 0x71; model 3 writes it with
// the longer 0x70 frame. Both then send 0x1E and the closing 0x1D, and report ACK on port A.
TEST_F(AdlDriver, PowerAloneIsWrittenInTheModelsFrame) {
  struct Case {
    uint8_t model;
    std::string frame;
    uint8_t command;
  };
  const Case cases[] = {
      {2, Checked({0x01, 0x71, 0x02}), 0x71},
      {3, Checked({0x01, 0x70, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}), 0x70},
  };
  for (const Case& c : cases) {
    // Both settings are set again on each round, so that the two models start their writes from
    // the same values.
    cfg::Set(cfg::configTD::validity, 1, 1);
    cfg::Set(cfg::configTD::RF_level, 2, 1);
    Enter(kRadioRequestWrite, 0x80, c.model);
    EXPECT_EQ(Written(), c.frame) << int(c.model);
    Arrive(Answer(c.command, 0));
    EXPECT_EQ(Written(), Checked({0x01, 0x1E})) << int(c.model);
    Arrive(Answer(0x1E, 0));
    EXPECT_EQ(Written(), Checked({0x01, 0x1D, 0x00})) << int(c.model);
    Arrive(Answer(0x1D, 0));
    EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,ACK"}) << int(c.model);
  }
}

// A nonzero value in the answer to a write command refuses it. The driver goes straight to the
// closing 0x1D, raises that case's one alarm, answers NAK, and sets validity to 0.
TEST_F(AdlDriver, RefusedWritesRaiseTheirAlarm) {
  struct Case {
    const char* legend;
    uint8_t mask;
    uint8_t command;
    uint8_t value;
    uint32_t alarm;
  };
  const Case cases[] = {
      {"channel without frequency", 0x01, 0x03, 2, CGNSSAlarmRadioChannel},
      {"modulation refused", 0x08, 0x2B, 2, CGNSSAlarmRadioSettings},
      {"power refused", 0x80, 0x71, 1, CGNSSAlarmRadioSettings},
  };
  for (const Case& c : cases) {
    // The recorded alarms are cleared on each round, so that AlarmCodes holds only this case's
    // alarm.
    ClearRecorded();
    cfg::Set(cfg::configTD::validity, 1, 1);
    Enter(kRadioRequestWrite, c.mask, 2);
    // The write frame itself is not checked here; it is only taken off the record.
    Written();
    Arrive(Answer(c.command, c.value));
    EXPECT_EQ(Written(), Checked({0x01, 0x1D, 0x00})) << c.legend;
    Arrive(Answer(0x1D, 0));
    EXPECT_EQ(AlarmCodes(), std::vector<uint32_t>{c.alarm}) << c.legend;
    EXPECT_EQ(m_portA->TakeAnswers(), std::vector<std::string>{"$PQRVR,NAK"}) << c.legend;
    EXPECT_EQ(cfg::Get(cfg::configTD::validity, 1), 0u) << c.legend;
    // The failed write is followed by a read, ended here.
    EXPECT_EQ(Radio().RequestKind(), kRadioRequestQuery) << c.legend;
    // Reset ends the query that follows the failed write, and Written drops its frame, so that the
    // next case starts from an idle radio.
    Radio().Reset();
    Written();
  }
}

}  // namespace
