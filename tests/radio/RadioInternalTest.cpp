// The PCC radios as the internal radio on port D: the PDL's longer query
// (version, model, band, spacing and its channel list as 32-bit
// frequencies) and the ADL's power control. This system makes no stream for
// port D, so a test stream stands in for it here.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "net/radio/RadioADL.h"
#include "net/radio/RadioPDL.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using radiotest::Answer;
using radiotest::Checked;
const std::string kEnterD = "++++++" + Checked({0x01, 0x34});
const std::string kLeave = Checked({0x01, 0x1D, 0x00});

// The hooks set in SetUp read these globals, since their lambdas capture nothing. SetUp resets
// them, so no test or case inherits another's values.
uint32_t g_model = 2;
uint8_t g_boardType = 0xE0;
uint32_t g_deviceState = 0;
bool g_external = false;
std::vector<std::string> g_switched;

class InternalRadio : public radiotest::DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    g_model = 2;
    g_boardType = 0xE0;
    g_deviceState = 0;
    g_external = false;
    g_switched.clear();
    config::ReceiverHooks receiver;
    receiver.modelCode = [] { return g_model; };
    // True only for a nonzero board type whose bits all lie inside the mask; 0x10 passes only a
    // mask that holds that bit.
    receiver.isBoardTypeIn = [](uint8_t mask) { return g_boardType != 0 && (g_boardType & ~mask) == 0; };
    config::SetReceiverHooks(receiver);
    CGNSSRadioPowerHooks power;
    // Only device 2 reports g_deviceState; every other device reads as 0.
    power.deviceState = [](uint32_t device) { return device == 2 ? g_deviceState : 0U; };
    power.switchDevice = [](uint32_t device, bool on) {
      g_switched.push_back(std::to_string(device) + (on ? " on" : " off"));
    };
    power.externalPower = [] { return g_external; };
    SetRadioPowerHooks(power);
    // Port D's stream is made after the hooks are set, and TearDown removes it first.
    m_portD = std::make_unique<radiotest::AnswerPort>('D');
  }
  void TearDown() override {
    // The link is deleted before its stream is freed, and the hooks are reset last so that other
    // tests do not call these lambdas.
    m_portD->DeleteRadioLink();
    m_portD.reset();
    SetRadioPowerHooks({});
    config::SetReceiverHooks({});
    DriverFixture::TearDown();
  }
  void Create(uint32_t type) {
    ASSERT_EQ(m_portD->CreateRadioLink(type), CGNSSStatusOk);
    // The bytes written at creation are dropped, so later Written calls start clean.
    m_portD->TakeWritten();
  }
  CRadio& Radio() { return *m_portD->Link().Radio(); }
  std::string Written() { return m_portD->TakeWritten(); }
  // Taken by value because Preprocess needs a writable pointer to the bytes.
  void ArriveD(std::string bytes) {
    auto count = static_cast<uint32_t>(bytes.size());
    m_portD->Link().Preprocess(kPortTypeSerial, reinterpret_cast<uint8_t*>(bytes.data()), count);
  }

  std::unique_ptr<radiotest::AnswerPort> m_portD;
};

TEST_F(InternalRadio, PdlOnDReadsItsDescriptionAndChannelList) {
  Create(kRadioPDL);
  {
    // The request starts under the radio lock, and the block's end releases the lock before any
    // answer is fed.
    auto lock = m_portD->Link().LockRadio();
    ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'D', kRadioRequestQuery, 0, 0}, 'A'), CGNSSRadioWait);
  }
  EXPECT_EQ(Written(), kEnterD);
  // The enter sequence is answered; after that, each answer makes the driver write its next query
  // frame.
  ArriveD(Answer(0x34, 1));
  struct Step {
    std::string sent;
    std::string answer;
  };
  // 434,500,000 Hz is 19 E5 F1 A0, 434,525,000 Hz 19 E6 53 48.
  const std::vector<Step> steps = {
      {Checked({0x01, 0x04}), Answer(0x04, 1)},
      {Checked({0x01, 0x0C}), Answer(0x0C, 1)},
      {Checked({0x01, 0x0A}), Answer(0x0A, 0)},
      {Checked({0x01, 0x2A}), Answer(0x2A, 1)},
      {Checked({0x01, 0x06}), Answer(0x06, 4)},
      {Checked({0x01, 0x2C}), Answer(0x2C, 1)},
      {Checked({0x01, 0x08}), Answer(0x08, 5)},
      {Checked({0x01, 0x33}), Checked({0xB3, 0x05, 3, 7})},
      {Checked({0x01, 0x34}), Answer(0x34, 0x21)},
      {Checked({0x01, 0x35}), Answer(0x35, 2)},
      {Checked({0x01, 0x36}), Answer(0x36, 1)},
      {Checked({0x01, 0x3D}), Answer(0x3D, 2)},
      {Checked({0x01, 0x38, 0x00}), Checked({0xB8, 0x08, 0x00, 0x19, 0xE5, 0xF1, 0xA0})},
      {Checked({0x01, 0x38, 0x01}), Checked({0xB8, 0x08, 0x02, 0x19, 0xE6, 0x53, 0x48})},
      {Checked({0x01, 0x3A, 0x00}), Checked({0xBA, 0x08, 0x00, 0x19, 0xE5, 0xF1, 0xA0})},
      {Checked({0x01, 0x3A, 0x01}), Checked({0xBA, 0x08, 0x00, 0x19, 0xE6, 0x53, 0x48})},
      {kLeave, Answer(0x1D, 0)},
  };
  // Each step checks the frame written after the previous answer and then feeds that step's
  // answer. The last step is the leave frame, after which the driver is idle.
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(Written(), steps[i].sent) << "step " << i;
    ArriveD(steps[i].answer);
  }
  EXPECT_EQ(Radio().State(), kRadioStateIdle);
  EXPECT_TRUE(AlarmCodes().empty());
  EXPECT_EQ(cfg::Get(cfg::configTD::validity, 2), 2u);
  // The values below are what the driver stores on radio index 2, port D, from the answers above.
  EXPECT_EQ(cfg::Get(cfg::configTD::channel, 2), 1u);
  EXPECT_EQ(cfg::Get(cfg::configTD::linkspeed, 2), 19200u);
  EXPECT_EQ(cfg::Get(cfg::configTD::protocolTD, 2), 1u);
  EXPECT_EQ(cfg::Get(cfg::configTD::version, 2), "V03.07");
  EXPECT_EQ(cfg::Get(cfg::configTD::RFband, 2), "450-470");
  EXPECT_EQ(cfg::Get(cfg::configTD::channel_spacing, 2), 1u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 2, 0), 434500000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::receive_frq, 2, 1), 0u);  // status 2: no frequency
  EXPECT_EQ(cfg::Get(cfg::channelsTD::transmit_frq, 2, 1), 434525000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::nb_channel, 2), 2u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::typeTableTD, 2), "PDL");
}

// The power control of the ADL on port D, case by case: what it writes to
// the radio, the alarm and the switching of device 2.
TEST_F(InternalRadio, AdlPowerControlByStateAndPowerSource) {
  struct Case {
    const char* legend;
    uint32_t model;
    uint8_t boardType;
    bool base;
    bool external;
    uint32_t deviceState;
    uint32_t current;
    uint32_t user;
    int written;  // the level written, -1 none
    bool alarm;
    std::vector<std::string> switched;
  };
  const std::vector<Case> cases = {
      {"base on internal power, level 2", 2, 0xE0, true, false, 0, 2, 4, 0, true, {"2 on"}},
      {"base on internal power, level 0", 2, 0xE0, true, false, 1, 0, 4, -1, false, {}},
      {"base on external power, user level differs", 2, 0xE0, true, true, 1, 1, 3, 3, false, {"2 off"}},
      {"base on external power, user level in force", 2, 0xE0, true, true, 0, 3, 3, -1, false, {}},
      {"rover on internal power", 2, 0xE0, false, false, 0, 2, 4, -1, false, {"2 on"}},
      {"rover on external power", 2, 0xE0, false, true, 1, 2, 4, -1, false, {"2 off"}},
      {"model 1", 1, 0xE0, true, false, 0, 2, 4, -1, false, {}},
      {"model 2 without the 800 board", 2, 0x10, true, false, 0, 2, 4, -1, false, {}},
  };
  for (const Case& c : cases) {
    ClearRecorded();
    g_switched.clear();
    g_model = c.model;
    g_boardType = c.boardType;
    g_external = c.external;
    g_deviceState = c.deviceState;
    cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, c.base ? "BAS" : "ROV");
    // RF_level is the current level and PWR_user the user's level, both on index 2; PWR_max is 4
    // in every case.
    cfg::Set(cfg::configTD::RF_level, c.current, 2);
    cfg::Set(cfg::configTD::PWR_user, c.user, 2);
    cfg::Set(cfg::configTD::PWR_max, 4, 2);
    cfg::Set(cfg::configTD::validity, 2, 2);  // the radio was read before
    Create(kRadioADL);
    {
      auto lock = m_portD->Link().LockRadio();
      // Power control runs under the radio lock and either writes nothing or starts the exchange
      // checked below.
      Radio().ManageUHFPowerControl();
    }
    EXPECT_EQ(g_switched, c.switched) << c.legend;
    // When nothing is written, no request runs: the link stays idle and RF_level keeps its value.
    if (c.written < 0) {
      EXPECT_EQ(Written(), "") << c.legend;
      EXPECT_EQ(Radio().State(), kRadioStateIdle) << c.legend;
      EXPECT_TRUE(m_portD->Link().RadioLinkIdle()) << c.legend;
      EXPECT_EQ(cfg::Get(cfg::configTD::RF_level, 2), c.current) << c.legend;
    } else {
      EXPECT_FALSE(m_portD->Link().RadioLinkIdle()) << c.legend;
      EXPECT_EQ(Written(), kEnterD) << c.legend;
      // The written level goes through enter, the level frame, one further command and leave.
      // RF_level then holds the level that was written.
      ArriveD(Answer(0x34, 2));
      EXPECT_EQ(Written(), Checked({0x01, 0x71, static_cast<uint8_t>(c.written)})) << c.legend;
      ArriveD(Answer(0x71, 0));
      EXPECT_EQ(Written(), Checked({0x01, 0x1E})) << c.legend;
      ArriveD(Answer(0x1E, 0));
      EXPECT_EQ(Written(), kLeave) << c.legend;
      ArriveD(Answer(0x1D, 0));
      EXPECT_EQ(Radio().State(), kRadioStateIdle) << c.legend;
      EXPECT_TRUE(m_portD->Link().RadioLinkIdle()) << c.legend;
      EXPECT_EQ(cfg::Get(cfg::configTD::RF_level, 2), static_cast<uint32_t>(c.written)) << c.legend;
    }
    const std::vector<uint32_t> alarms = AlarmCodes();
    EXPECT_EQ(alarms, c.alarm ? std::vector<uint32_t>{CRadioADL::kAlarmPowerReduced} : std::vector<uint32_t>{})
        << c.legend;
    // The link is deleted so that the next case's Create makes a new one.
    m_portD->DeleteRadioLink();
  }
}

// A read of an ADL stores its power levels in group 40: the fixed levels of
// radio models 1 and 2, the reported ones of model 3 (long power answer:
// the current level + 1, then four levels in watts).
TEST_F(InternalRadio, AdlReadStoresItsPowerLevels) {
  struct Case {
    uint8_t model;
    std::string powerQuery;
    std::string powerAnswer;
    uint32_t level;
    std::vector<double> watts;
  };
  // Models 1 and 2 answer the short power query and get fixed lists of three and five levels.
  // Model 3 is asked with a longer query: its answer gives the level 2 - 1 = 1 and the watts 2,
  // 10, 25 and 35.
  const std::vector<Case> cases = {
      {1, Checked({0x01, 0x72}), Answer(0x72, 1), 1, {0.1, 0.5, 1.0}},
      {2, Checked({0x01, 0x72}), Answer(0x72, 3), 3, {0.1, 0.5, 1.0, 2.0, 4.0}},
      {3, Checked({0x01, 0x70, 0x0E}), Checked({0xF0, 0x08, 2, 2, 10, 25, 35}), 1, {2.0, 10.0, 25.0, 35.0}},
  };
  // One driver runs all three reads; each read starts from idle with its own enter answer and
  // model.
  Create(kRadioADL);
  for (const Case& c : cases) {
    {
      auto lock = m_portD->Link().LockRadio();
      ASSERT_EQ(Radio().StartRequest(CGNSSRadioRequest{'D', kRadioRequestQuery, 0, 0}, 'N'), CGNSSRadioWait);
    }
    EXPECT_EQ(Written(), kEnterD);
    ArriveD(Answer(0x34, c.model));
    // The seven queries before the power query get the test's fixed answers and are not checked
    // one by one.
    for (uint8_t command : {0x04, 0x0C, 0x0A, 0x2A, 0x06, 0x2C, 0x08}) {
      Written();
      ArriveD(Answer(command, command == 0x06 ? 2 : command == 0x08 ? 5 : 0));
    }
    EXPECT_EQ(Written(), c.powerQuery) << int(c.model);
    ArriveD(c.powerAnswer);
    // The queries after the power query, up to the leave frame, are answered without being
    // checked.
    const std::vector<std::string> rest = {Answer(0x70, 4), Checked({0xB3, 0x09, 1, 2, 5, 0, 0, 0}), Answer(0x35, 1),
                                           Answer(0x36, 1), Answer(0x3D, 0), Answer(0x1D, 0)};
    for (const std::string& answer : rest) {
      Written();
      ArriveD(answer);
    }
    EXPECT_EQ(Radio().State(), kRadioStateIdle) << int(c.model);
    EXPECT_EQ(cfg::Get(cfg::configTD::modelID, 2), c.model);
    EXPECT_EQ(cfg::Get(cfg::configTD::RF_level, 2), c.level) << int(c.model);
    EXPECT_EQ(cfg::Get(cfg::advancedPower::typeTD, 2), "ADL");
    ASSERT_EQ(cfg::Get(cfg::advancedPower::nb_power, 2), c.watts.size()) << int(c.model);
    for (size_t i = 0; i < c.watts.size(); ++i) {
      EXPECT_DOUBLE_EQ(cfg::Get(cfg::advancedPower::power, 2, static_cast<uint32_t>(i)), c.watts[i]) << int(c.model);
    }
  }
  // None of the three reads raises an alarm.
  EXPECT_TRUE(AlarmCodes().empty());
}

}  // namespace
