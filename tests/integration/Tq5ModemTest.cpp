// Port E of a running tq5 (model 2) on the modem simulator: the radio
// switched on, the state line, a circuit-switched rover dialling its base and
// redialling a dropped call, and a refusing line given up after the number of
// redials. The PIN reaches the modem and nothing that tq5 writes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Telephony.h"
#include "sim/caster/CasterSim.h"
#include "tests/integration/Tq5ModemFixture.h"

namespace {

using namespace tq5test;

constexpr const char* kPin = kModemPin;

using Tq5ModemTest = Tq5ModemFixture;

TEST_F(Tq5ModemTest, RoverSwitchesTheRadioOnDialsItsBaseAndRedialsADroppedCall) {
  StartAll();
  ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVS,MDM,PAR,PIN,") + kPin + ",ADL,N"));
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

  // Power-off with the call up: hung up, then the radio off, before the last log line.
  const std::string again = StateWhen("ONLINE,");
  ASSERT_NE(again.find("ONLINE,"), std::string::npos) << again;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
  ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value());
  const std::string transcript = modem_.Transcript();
  const size_t hangUp = transcript.find("rx ATH", transcript.rfind("rx ATD0123"));
  ASSERT_NE(hangUp, std::string::npos) << transcript;
  EXPECT_NE(transcript.find("rx AT+CFUN=0", hangUp), std::string::npos) << transcript;
  EXPECT_NE(harness::ReadDailyLog(root_.Path()).find("Receiver Power Off"), std::string::npos);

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
  // An initialisation during the dial does nothing, and says so.
  EXPECT_EQ(Ask("$PQRVS,MDM,INI"), kAck);
  EXPECT_EQ(WaitFor("$PQRVR,MDM,INI,"), "$PQRVR,MDM,INI,FAIL*73");
  EXPECT_TRUE(LogHas("GSM CSD: Dial Error (Try = 3)"));
  EXPECT_EQ(modem_.Count("rx ATD0123"), 3u);
  EXPECT_TRUE(LogHas("WARN,62,0,CSD dial error"));
}

TEST_F(Tq5ModemTest, BaseWaitsForTheRoversCallAndAnswersIt) {
  StartAll();
  ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVS,MDM,PAR,PIN,") + kPin + ",PTC,0"));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  EXPECT_EQ(Ask("$PQRVS,CPD,MOD,BAS"), kAck);
  SwitchOn();
  // Registered, the base waits for calls; the modem never answers by itself.
  EXPECT_TRUE(modem_.TranscriptHas("rx ATS0=0"));
  ASSERT_EQ(modem_.Control("ring"), "ok\n");
  EXPECT_TRUE(modem_.TranscriptHas("rx ATA"));
  const std::string online = StateWhen("ONLINE,");
  ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
}

TEST_F(Tq5ModemTest, PacketDataRunsTheNtripClientOnPortEAndRedialsAfterTheRadioGoes) {
  if (!platform::HostNetworkUp()) GTEST_SKIP() << "no host network: no packet data";
  sim::CasterOptions options;
  options.password = "s3cr3t";
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 20;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  StartAll();
  ASSERT_TRUE(portA_.Channel().SendLine(std::string("$PQRVS,MDM,PAR,PIN,") + kPin + ",PTC,1"));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  SwitchOn();
  const std::string state = StateWhen("ON,");
  ASSERT_NE(state.find("ON,"), std::string::npos) << state;
  const std::string settings = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                               ",LGN,user,PWD,s3cr3t,TYP,0,IPP,E";
  ASSERT_TRUE(portA_.Channel().SendLine(settings));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,E"), kAck);
  EXPECT_EQ(WaitFor("$PQRVR,NTR,"), "$PQRVR,NTR,OK*1B");
  EXPECT_TRUE(LogHas("Port E: NTRIP client connected (MountPoint:MP1)"));
  EXPECT_TRUE(modem_.TranscriptHas("rx AT+CGATT=1"));

  // The radio goes: the connection is lost, and the caster is tried again 50 s later.
  ASSERT_EQ(modem_.Control("radio off"), "ok\n");
  EXPECT_TRUE(LogHas("Port E: NTRIP client connection lost"));
  EXPECT_TRUE(LogHas("Port E: Automatic redial programmed in 50s"));

  // The password is in the configuration files only.
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
    if (!entry.is_regular_file() || entry.path().string().find("Config") != std::string::npos) continue;
    EXPECT_EQ(harness::ReadFileText(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
  }
}

}  // namespace
