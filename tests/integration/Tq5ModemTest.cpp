// Port E of a running tq5 (model 2) on the modem simulator: the radio
// switched on, the state line, a circuit-switched rover dialling its base and
// redialling a dropped call, and a refusing line given up after the number of
// redials. The PIN reaches the modem and nothing that tq5 writes.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/support/ModemSim.h"

namespace {

using namespace tq5test;

constexpr const char* kPin = "7391";

class Tq5ModemTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- modem transcript\n" << modem_.Transcript() << "---- modem-sim output\n"
                << harness::ReadFileText(root_ / "modem-sim.out");
    }
    Tq5BoardFixture::TearDown();
  }
  void StartAll() {
    SetModel(2);
    ASSERT_TRUE(modem_.Start(OSTREL_MODEM_SIM, (root_ / "").string(), {"--pin", kPin}));
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    // Port E opens after port A: its link answers the state line.
    const std::string state = StateWhen("$PQRVR,MDM,E,");
    ASSERT_EQ(state.rfind("$PQRVR,MDM,E,", 0), 0u) << state;
  }
  // Waits for a line of port A that begins with `prefix`.
  std::string WaitFor(const std::string& prefix) {
    return portA_.Channel().WaitLine(prefix, harness::Match::kPrefix).value_or("<no " + prefix + ">");
  }
  // Asks the state line until it holds `word` (the modem registers, a call
  // comes up on the periodic dial check): the last line.
  std::string StateWhen(const std::string& word) {
    const auto end = std::chrono::steady_clock::now() + harness::kWait;
    std::string state;
    do {
      state = Ask("$PQRVQ,MDM");
      if (state.find(word) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return state;
  }
  // The radio switched on by the command (tq5 switches it off at its start).
  void SwitchOn() {
    EXPECT_EQ(Ask("$PQRVS,MDM,ON"), kAck);
    EXPECT_TRUE(modem_.TranscriptHas("rx AT+CFUN=1"));
  }
  bool LogHas(const std::string& text) {
    return harness::WaitForDailyLog(root_.Path(),
                                    [&](const std::string& log) { return log.find(text) != std::string::npos; });
  }

  testsupport::ModemSim modem_;
};

TEST_F(Tq5ModemTest, RoverSwitchesTheRadioOnDialsItsBaseAndRedialsADroppedCall) {
  StartAll();
  ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVS,MDM,PAR,PIN,") + kPin));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  // The radio on, the SIM given its PIN: the modem registers.
  SwitchOn();
  const std::string state = StateWhen("ON,");
  EXPECT_EQ(state.rfind("$PQRVR,MDM,E,", 0), 0u) << state;
  EXPECT_NE(state.find("ON,"), std::string::npos) << state;
  EXPECT_NE(state.find("PIN=********,"), std::string::npos) << state;

  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,MDM,PAR,PTC,0,PHN,0123,RNO,3"));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(modem_.TranscriptHas("rx ATD0123"));
  EXPECT_TRUE(LogHas("GSM CSD: Try to Connect to 0123"));

  // The carrier goes: the rover logs the loss and dials again.
  const std::string online = StateWhen("ONLINE,");
  ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
  ASSERT_EQ(modem_.Control("drop"), "ok\n");
  EXPECT_TRUE(LogHas("Port E: CSD Lost"));
  const auto end = std::chrono::steady_clock::now() + harness::kWait;
  while (modem_.Count("rx ATD0123") < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(modem_.Count("rx ATD0123"), 2u);

  // The PIN went to the modem, and into nothing tq5 wrote but its configuration.
  EXPECT_TRUE(modem_.TranscriptHas(std::string("rx AT+CPIN=") + kPin));
  EXPECT_EQ(harness::ReadDailyLog(root_.Path()).find(kPin), std::string::npos);
  EXPECT_EQ(harness::ReadFileText(TracePath()).find(kPin), std::string::npos);
  EXPECT_EQ(tq5_.Output().find(kPin), std::string::npos);
}

TEST_F(Tq5ModemTest, ARefusingLineIsGivenUpAfterTheRedials) {
  StartAll();
  SwitchOn();
  ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVS,MDM,PAR,PIN,") + kPin + ",PTC,0,PHN,0123,RNO,3"));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  ASSERT_EQ(modem_.Control("dial busy"), "ok\n");
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(LogHas("GSM CSD: Dial Error (Try = 3)"));
  EXPECT_EQ(modem_.Count("rx ATD0123"), 3u);
  const std::string warn = Ask("$PQRVQ,WARN");
  EXPECT_NE(warn.find("CSD dial error"), std::string::npos) << warn;
}

}  // namespace
