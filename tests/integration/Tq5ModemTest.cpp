// Port E of a running tq5 (model 2) on the modem simulator: the radio
// switched on, the state line and the modem's status replies, a
// circuit-switched rover dialling its base, taking its corrections and
// redialling a dropped call, refusing lines given up after the number of
// redials, a base answering the rover's call and sending its corrections, and
// packet data against the test caster. The PIN reaches the modem and nothing
// that tq5 writes.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Telephony.h"
#include "sim/caster/CasterSim.h"
#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/harness/Captures.h"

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
  EXPECT_NE(state.find("PIN=########,"), std::string::npos) << state;

  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,MDM,PAR,PTC,0,PHN,0123,RNO,3"));
  EXPECT_EQ(WaitFor("$PQRVR,"), kAck);
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(modem_.TranscriptHas("rx ATD0123"));
  EXPECT_TRUE(LogHas("GSM CSD: Try to Connect to 0123"));

  // The carrier goes: the rover logs the loss and dials again (a call lost
  // within a minute of service time: 50 s later).
  const std::string online = StateWhen("ONLINE,");
  ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
  ASSERT_EQ(modem_.Control("drop"), "ok\n");
  EXPECT_TRUE(LogHas("Port E: CSD Lost"));
  const auto end = std::chrono::steady_clock::now() + 2 * harness::kWait;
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

// The milliseconds of the modem simulator's clock that start the transcript
// line at `at` ("<ms> <kind> <text>"), or -1.
int64_t TranscriptMsAt(const std::string& transcript, size_t at) {
  const size_t begin = transcript.rfind('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  const size_t space = transcript.find(' ', from);
  if (space == std::string::npos || space == from || space > at) return -1;
  int64_t ms = 0;
  for (size_t i = from; i < space; ++i) {
    if (transcript[i] < '0' || transcript[i] > '9') return -1;
    ms = ms * 10 + (transcript[i] - '0');
  }
  return ms;
}

// SIGTERM with a data call up: the call is hung up (escape, ATH) and the
// radio switched off, and with a modem that answers at once tq5 ends within
// a few seconds: the pause after each hang-up gives way to the stop. On the
// service's own clock (speed 1): the pauses are 5 s each, the stop's own
// waits (the board's outputs stopped, the last log line) 3 s together. The
// modem simulator's transcript, stamped on its clock (the service's at
// speed 1) as each command arrives, shows whether the radio went off within
// the hang-up's pause or after it; the end itself is only waited for.
TEST_F(Tq5ModemTest, SigtermWithADataCallUpHangsUpAndEndsWithinSeconds) {
  clockSpeed_ = 1;
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3"});
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,3");
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  const std::string online = StateWhen("ONLINE,");
  ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<int> status = tq5_.WaitExit(harness::Millis{40000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end within 40 s of SIGTERM";
  EXPECT_EQ(*status, 0);
  const std::string transcript = modem_.Transcript();
  const size_t dial = transcript.rfind("rx ATD0123");
  ASSERT_NE(dial, std::string::npos) << transcript;
  const size_t escape = transcript.find("esc +++", dial);
  ASSERT_NE(escape, std::string::npos) << transcript;
  const size_t hangUp = transcript.find("rx ATH", escape);
  ASSERT_NE(hangUp, std::string::npos) << transcript;
  EXPECT_NE(transcript.find("event hang-up", hangUp), std::string::npos) << transcript;
  const size_t radioOff = transcript.find("rx AT+CFUN=0", hangUp);
  ASSERT_NE(radioOff, std::string::npos) << transcript;
  // The hang-up's pause gave way: the radio went off sooner than the pause
  // would have ended.
  const int64_t hungUpMs = TranscriptMsAt(transcript, hangUp);
  const int64_t offMs = TranscriptMsAt(transcript, radioOff);
  ASSERT_GE(hungUpMs, 0) << transcript;
  ASSERT_GE(offMs, hungUpMs) << transcript;
  EXPECT_LT(offMs - hungUpMs, 5000) << "the radio went off after the hang-up's pause:\n" << transcript;
  EXPECT_NE(harness::ReadDailyLog(root_.Path()).find("Receiver Power Off"), std::string::npos);
}

// A PIN the SIM refuses reaches it once: alarm 45, and neither a dial nor
// the radio switched off and on again sends it again (a SIM blocks after
// three). A new PIN stored is given at the next switch-on, and the modem
// registers.
TEST_F(Tq5ModemTest, ARefusedPinReachesTheSimOnceAndANewOneIsGivenAtTheNextSwitchOn) {
  StartAll();
  EXPECT_EQ(Set("$PQRVS,MDM,PAR,PIN,1111,PTC,0,PHN,0123,RNO,3,ADL,N"), kAck);
  SwitchOn();
  EXPECT_TRUE(LogHas("WARN,45,0,GSM pin code invalid"));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
  EXPECT_TRUE(portA_.Channel().WaitLine(harness::WithChecksum("PQRVR,WARN,GSM pin code invalid,CURRENT")));
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(LogHas("GSM CSD: Connect Error (PIN code invalid)"));
  EXPECT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVS,MDM,ON"), kAck);  // answered once the SIM has had its turn
  EXPECT_EQ(modem_.Count("rx AT+CFUN=1"), 2u);
  EXPECT_EQ(modem_.Count("rx AT+CPIN=1111"), 1u);
  EXPECT_EQ(modem_.Count("rx ATD"), 0u);

  EXPECT_EQ(Set(std::string("$PQRVS,MDM,PAR,PIN,") + kPin), kAck);
  EXPECT_EQ(modem_.Count(std::string("rx AT+CPIN=") + kPin), 0u) << "not before the switch-on";
  EXPECT_EQ(Ask("$PQRVS,MDM,ON"), kAck);
  EXPECT_EQ(modem_.Count(std::string("rx AT+CPIN=") + kPin), 1u);
  const std::string state = StateWhen("ON,");
  EXPECT_NE(state.find("ON,"), std::string::npos) << state;
  EXPECT_EQ(modem_.Count("rx AT+CPIN=1111"), 1u);
  EXPECT_EQ(modem_.Count("event sim blocked"), 0u);
  EXPECT_EQ(harness::ReadDailyLog(root_.Path()).find("1111"), std::string::npos);

  // The SIM took the PIN: alarm 45 is over. The alarm list is answered whole
  // before the query behind it.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,LTZ"));
  std::vector<std::string> warnings;
  while (auto line = portA_.Channel().ReadLine()) {
    if (line->starts_with("$PQRVR,LTZ,")) break;
    if (line->starts_with("$PQRVR,WARN,")) warnings.push_back(*line);
  }
  const auto has = [&warnings](const std::string& body) {
    return std::find(warnings.begin(), warnings.end(), harness::WithChecksum(body)) != warnings.end();
  };
  EXPECT_FALSE(has("PQRVR,WARN,GSM pin code invalid,CURRENT")) << Joined(warnings);
  EXPECT_TRUE(has("PQRVR,WARN,GSM pin code invalid,PENDING")) << Joined(warnings);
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

// The modem switched off while a dial runs (a base that never answers, the
// attempts many): the dial ends before the switch-off's ACK, with its
// attempts: no ATD follows the OFF (whether it came during an attempt or the
// pause between two), a dial still out is hung up, and the radio goes off
// before the ACK. No dial error is raised, the state line reads OFF, and the
// modem switched on again dials afresh.
TEST_F(Tq5ModemTest, TheModemSwitchedOffDuringADialEndsTheDialBeforeItsAck) {
  StartAll();
  ASSERT_EQ(modem_.Control("dial no-answer"), "ok\n");
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,15,ADL,N");
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  ASSERT_TRUE(WaitForCount("rx ATD0123", 1));
  const size_t sent = modem_.Count("rx ATD0123");
  ASSERT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  const size_t dials = modem_.Count("rx ATD0123");
  EXPECT_EQ(dials, sent) << "dialled after the switch-off";
  const std::string transcript = modem_.Transcript();
  const size_t lastDial = transcript.rfind("rx ATD0123");
  EXPECT_NE(transcript.find("rx AT+CFUN=0", lastDial), std::string::npos)
      << "the radio was not switched off before the ACK";
  const std::string off = StateWhen("OFF,");
  EXPECT_NE(off.find(",OFF,"), std::string::npos) << off;

  // More than a minute of service time: every dial check would have run.
  const size_t mark = MinuteCheckMark();
  EXPECT_TRUE(WaitMinuteChecks(mark, 2)) << "no two minute checks ran";
  EXPECT_EQ(modem_.Count("rx ATD0123"), dials) << "dialled after the switch-off's ACK";
  const std::string log = harness::ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("WARN,62,"), std::string::npos) << log;
  EXPECT_EQ(log.find("Dial Error"), std::string::npos) << log;
  const std::string still = Ask("$PQRVQ,MDM");
  EXPECT_NE(still.find(",OFF,"), std::string::npos) << still;

  // Switched on again, the modem dials a new call on request.
  SwitchOn();
  const std::string on = StateWhen("ON,");
  ASSERT_NE(on.find(",ON,"), std::string::npos) << on;
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(WaitForCount("rx ATD0123", dials + 1));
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
  // The phone state's notice and the transport (once the link is closed)
  // both report the loss: one loss, one report. A disconnect posted after
  // the transport's report is handled after it.
  EXPECT_TRUE(WaitForOutputCount("CGNSSStreamIOGSM::ReadThread PSD Error", 1)) << "no report of the transport";
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,OFF,E"), kAck);
  EXPECT_TRUE(LogHas("Port E: Disconnect requested"));
  const std::string log = harness::ReadDailyLog(root_.Path());
  EXPECT_EQ(harness::Occurrences(log, "Port E: NTRIP client connection lost"), 1u) << log;
  EXPECT_EQ(harness::Occurrences(log, "Port E: Automatic redial programmed"), 1u) << log;
  EXPECT_EQ(harness::Occurrences(log, "Port E: Process automatic Redial"), 0u) << log;

  // The password is in the configuration files only.
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path())) {
    if (!entry.is_regular_file() || entry.path().string().find("Config") != std::string::npos) continue;
    EXPECT_EQ(harness::ReadFileText(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
  }
}

// The module's facts as the simulator gives them: operator, network type and
// signal in STS, firmware in VS, the raw signal in LVL. The operator and the
// signal are asked again for every request.
TEST_F(Tq5ModemTest, StatusRepliesShowTheModemsOperatorNetworkSignalAndFirmware) {
  StartSimulators();
  ASSERT_EQ(modem_.Control("operator TestNet 0"), "ok\n");
  ASSERT_EQ(modem_.Control("signal 17"), "ok\n");
  StartTq5();
  WaitForPortE();
  SetUpAndRegister("");
  EXPECT_EQ(Ask("$PQRVQ,MDM,STS"), harness::WithChecksum("PQRVR,MDM,STS,ON,TestNet,2G,17"));
  EXPECT_EQ(Ask("$PQRVQ,MDM,VS"), harness::WithChecksum("PQRVR,MDM,VS,SIM-FW 1.07.3"));
  EXPECT_EQ(Ask("$PQRVQ,MDM,LVL"), harness::WithChecksum("PQRVR,MDM,LVL,17"));
  // A new operator and signal: the next STS asks the modem again, and LVL
  // then shows the signal it read.
  ASSERT_EQ(modem_.Control("operator OtherNet 2"), "ok\n");
  ASSERT_EQ(modem_.Control("signal 9"), "ok\n");
  EXPECT_EQ(Ask("$PQRVQ,MDM,STS"), harness::WithChecksum("PQRVR,MDM,STS,ON,OtherNet,3G,9"));
  EXPECT_EQ(Ask("$PQRVQ,MDM,LVL"), harness::WithChecksum("PQRVR,MDM,LVL,9"));
}

// The maintenance forms read the phone's values that the telephony writes
// from the modem: the raw signal ("Signal Strength Raw" 20, as MDM LVL
// shows it) as a real, and the nine state values, the second the network
// class: 2 registered, 0 once the radio is off.
TEST_F(Tq5ModemTest, MaintenanceLevelAndStatusShowThePhonesSignalAndState) {
  StartSimulators();
  ASSERT_EQ(modem_.Control("signal 20"), "ok\n");
  StartTq5();
  WaitForPortE();
  SetUpAndRegister("");
  EXPECT_EQ(Ask("$PQRVQ,MDM,STS").rfind("$PQRVR,MDM,STS,ON,", 0), 0u);
  EXPECT_EQ(Ask("$PQRVQ,MDM,LVL"), harness::WithChecksum("PQRVR,MDM,LVL,20"));
  const auto zudo = [this](const std::string& line) {
    const std::string answer = Ask(line);
    EXPECT_EQ(portA_.Channel().ReadLine(), std::string(harness::kZudoAck)) << line;
    return answer;
  };
  EXPECT_EQ(zudo("$ZUDO,DEBUG,GSM,LEVEL"), "$ZUDO,GSM,LEVEL,20.000000");
  EXPECT_EQ(zudo("$ZUDO,DEBUG,GSM,STATUS"),
            "$ZUDO,GSM,STATUS,GSM: 0, INIT: 2, NETWORK: 0, BAT: 0, SIGNAL: 0, SERVICE: 0, MESSAGE: 0, CALL: 0, SMS: 0");
  EXPECT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  const std::string off = StateWhen("OFF,");
  ASSERT_NE(off.find("OFF,"), std::string::npos) << off;
  EXPECT_EQ(zudo("$ZUDO,DEBUG,GSM,STATUS"),
            "$ZUDO,GSM,STATUS,GSM: 0, INIT: 0, NETWORK: 0, BAT: 0, SIGNAL: 0, SERVICE: 0, MESSAGE: 0, CALL: 0, SMS: 0");
}

// The version listing of a VD receiver with port E's link names the GSM
// module (its model is neither of the two with a name), its revision and
// IMEI; the IP stack version has no source and stays empty. The CAN
// controller's line follows, as on every VD.
TEST_F(Tq5ModemTest, VersionListsTheGsmModule) {
  StartAll();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,VERSION"));
  EXPECT_TRUE(portA_.Channel().WaitLine("GNSS Options: ", harness::Match::kPrefix));
  EXPECT_EQ(portA_.Channel().ReadLine(), "GSM : SIM-FW 1.07.3 IMEI : 356938035643809 stack IP : ");
  EXPECT_EQ(portA_.Channel().ReadLine(), "CAN controller: ");
}

// The base's corrections played by the simulator's far end (paced, as a base
// sends them through its call) reach the board through port E's decoding.
// What the call carried before port E's data device was set up is purged
// with it: the board gets the capture's whole frames from some frame on, none
// of them bad. A new call after a dropped carrier brings the data again.
TEST_F(Tq5ModemTest, RoverTakesTheBasesCorrectionsFromTheCall) {
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3", "--far-end-rate", "15000"});
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,3");
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  std::vector<size_t> starts;
  size_t at = 0;
  for (const std::string& frame : harness::Rtcm3Frames(capture)) {
    starts.push_back(at);
    at += frame.size();
  }
  ASSERT_EQ(at, capture.size());
  // The whole call played (about 4 s): the board's file ends with the
  // capture's last frame.
  const std::string last = capture.substr(starts.back());
  const fs::path corrections = root_ / "run/board-sim.corrections";
  ASSERT_TRUE(harness::WaitForFile(
      corrections, [&](const std::string& text) { return text.ends_with(last); }, harness::Millis{30000}));
  const std::string got = harness::ReadFileText(corrections);
  ASSERT_LE(got.size(), capture.size());
  EXPECT_GE(got.size(), capture.size() / 4);
  EXPECT_TRUE(capture.ends_with(got)) << got.size() << " bytes that are not the capture's end";
  EXPECT_NE(std::find(starts.begin(), starts.end(), capture.size() - got.size()), starts.end())
      << "the first frame is cut";
  const std::string frames = harness::ReadFileText(root_ / "run/board-sim.corrections.log");
  EXPECT_EQ(frames.find(" bad"), std::string::npos) << frames;

  // Lost within a minute of service time: dialled again 50 s later.
  ASSERT_EQ(modem_.Control("drop"), "ok\n");
  EXPECT_TRUE(LogHas("Port E: CSD Lost"));
  EXPECT_TRUE(WaitForCount("rx ATD0123", 2, 2 * harness::kWait));
  EXPECT_TRUE(harness::WaitForFile(corrections, [&](const std::string& text) { return text.size() > got.size(); }));
}

// An RTCM 3 frame's CRC-24Q (polynomial 0x1864CFB over the header and
// the data) matches its last three bytes.
bool Rtcm3CrcGood(const std::string& frame) {
  if (frame.size() < 6) return false;
  uint32_t crc = 0;
  for (size_t i = 0; i + 3 < frame.size(); ++i) {
    crc ^= static_cast<uint32_t>(static_cast<uint8_t>(frame[i])) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
    }
  }
  const size_t n = frame.size();
  const uint32_t sent = static_cast<uint32_t>(static_cast<uint8_t>(frame[n - 3])) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(frame[n - 2])) << 8 |
                        static_cast<uint8_t>(frame[n - 1]);
  return (crc & 0xFFFFFFu) == sent;
}

// The pauses (ms) before the redials of `number` in a transcript: from each
// dial taken (the simulator's "event dial" line, written as it answers) to
// the bearer command that begins the next one.
std::vector<int64_t> RedialPauses(const std::string& transcript, const std::string& number) {
  std::vector<int64_t> pauses;
  int64_t dialled = -1;  // the last dial taken, not yet followed (-1: none)
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string_view text = std::string_view(line).substr(space + 1);
    const int64_t ms = std::stoll(line.substr(0, space));
    if (text == "event dial " + number) {
      dialled = ms;
    } else if (text.starts_with("rx AT+CBST=") && dialled >= 0) {
      pauses.push_back(ms - dialled);
      dialled = -1;
    }
  }
  return pauses;
}

// A line that refuses every dial at once (ERROR): the redials follow each
// other 3 s apart on the receiver's clock, and the give-up shows as alarm 62.
// A second connect dials the full count again; with RNO 0 one dial only.
TEST_F(Tq5ModemTest, ALineThatRefusesEveryDialIsTriedTheNumberOfRedials) {
  clockSpeed_ = 30;  // the minute checks that show the dial periods passed come sooner
  StartAll();
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,3,ADL,N");
  ASSERT_EQ(modem_.Control("dial error"), "ok\n");
  const auto dialsAfter = [&](size_t before, size_t count) {
    EXPECT_TRUE(WaitForCount("rx ATD0123", before + count));
    // The give-up: nothing more comes within two of the service's minute
    // checks (over a minute of its time, far beyond a dial period).
    ASSERT_TRUE(WaitMinuteChecks(MinuteCheckMark(), 2)) << "the service's minute checks did not come";
    EXPECT_EQ(modem_.Count("rx ATD0123"), before + count);
  };
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  dialsAfter(0, 3);
  // Each redial's pause, on the simulator's clock: from the refusal of one
  // dial (the simulator answers ERROR as it takes the dial) to the first
  // command of the next (its bearer). A sleep never ends early: below, only
  // the clocks' rounding. Above, a loaded machine may delay any one
  // hand-over: the shorter pause stays within half the pause more (a pause
  // twice too long makes both longer), each within three times it.
  const std::vector<int64_t> pauses = RedialPauses(modem_.Transcript(), "0123");
  ASSERT_EQ(pauses.size(), 2u) << modem_.Transcript();
  const int64_t pause = 3000 / clockSpeed_;
  for (size_t i = 0; i < pauses.size(); ++i) {
    EXPECT_GE(pauses[i], pause * 9 / 10) << "pause " << i;
    EXPECT_LE(pauses[i], pause * 3) << "pause " << i;
  }
  EXPECT_LE(std::min(pauses[0], pauses[1]), pause * 3 / 2);
  // The alarm list, oldest first, ends with the give-up.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
  EXPECT_TRUE(portA_.Channel().WaitLine(harness::WithChecksum("PQRVR,WARN,CSD dial error,CURRENT")));
  EXPECT_TRUE(LogHas("WARN,62,0,CSD dial error"));

  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  dialsAfter(3, 3);
  EXPECT_EQ(Set("$PQRVS,MDM,PAR,RNO,0"), kAck);
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  dialsAfter(6, 1);
}

// A base on a data call: once registered it waits for calls, and the modem
// never answers by itself; the rover's call is answered, and the base's
// RTCM 3 written to port E reaches the far end as whole frames.
TEST_F(Tq5ModemTest, BaseAnswersTheRoversCallAndItsCorrectionsReachTheFarEnd) {
  StartSimulators();
  StartTq5({"-f"});
  // The board takes the base's settings once its configuration run has ended.
  ASSERT_TRUE(harness::WaitForFileLine(harness::BoardLogPath(root_.Path()), kRunEnd, harness::Match::kExact,
                                       harness::Millis{60000}))
      << "no configuration run";
  WaitForPortE();
  for (const char* line : {"$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599", "$PQRVS,BAS,E,RT3",
                           "$PQRVS,CPD,MOD,BAS"}) {
    EXPECT_EQ(Ask(line), kAck) << line;
  }
  SetUpAndRegister(",PTC,0");
  EXPECT_TRUE(modem_.TranscriptHas("rx ATS0=0"));
  ASSERT_EQ(modem_.Control("ring"), "ok\n");
  EXPECT_TRUE(modem_.TranscriptHas("rx ATA"));
  const std::string online = StateWhen("ONLINE,");
  ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
  const fs::path farEnd = root_ / "run/modem-sim.far-end";
  ASSERT_TRUE(harness::WaitForFile(farEnd, [](const std::string& text) { return text.size() >= 2000; },
                                   harness::Millis{30000}));
  // The call carries nothing but the base's frames, each whole with its CRC
  // (the last one may still be on its way).
  const std::string got = harness::ReadFileText(farEnd);
  std::set<uint32_t> numbers;
  size_t at = 0;
  for (const std::string& frame : harness::Rtcm3Frames(got)) {
    if (at + frame.size() > got.size()) break;
    ASSERT_EQ(static_cast<uint8_t>(frame[0]), 0xD3) << "at byte " << at;
    ASSERT_TRUE(Rtcm3CrcGood(frame)) << "at byte " << at;
    numbers.insert(static_cast<uint32_t>(static_cast<uint8_t>(frame[3])) << 4 | static_cast<uint8_t>(frame[4]) >> 4);
    at += frame.size();
  }
  EXPECT_GE(at, 1000u);
  EXPECT_EQ(numbers.count(1004), 1u);  // the GPS observations
}

}  // namespace

namespace {

using namespace tq5test;

constexpr const char* kBaseNumber = "0612345678";

// A rover's data calls after something else was switched off on port E: the
// marks of what was closed before end with it.
class Tq5ModemMarksTest : public Tq5ModemFixture {
 protected:
  // The user dials the base (DAL,1); once the call is up the network drops
  // it: the loss is logged ("Port E: CSD Lost", alarm 12) and the call is
  // dialled again 50 s later, the delay after a first quick loss, whatever
  // the calls before did. With `takeRedial` the redialled call comes up and
  // the user hangs it up; otherwise the user hangs up before the redial.
  void DialAndDrop(bool takeRedial) {
    const std::string dial = std::string("rx ATD") + kBaseNumber;
    const size_t dials = modem_.Count(dial);
    const std::string before = harness::ReadDailyLog(root_.Path());
    const auto count = [&](const char* text) { return harness::Occurrences(before, text); };
    const size_t lost = count("Port E: CSD Lost");
    const size_t programmed = count("Port E: Automatic redial programmed in 50s");
    EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
    ASSERT_TRUE(WaitForCount(dial, dials + 1));
    const std::string online = StateWhen("ONLINE,");
    ASSERT_NE(online.find("ONLINE,"), std::string::npos) << online;
    ASSERT_EQ(modem_.Control("drop"), "ok\n");
    EXPECT_TRUE(LogHasTimes("Port E: CSD Lost", lost + 1)) << "the loss was taken as the user's";
    EXPECT_TRUE(LogHas("WARN,12,109,GSM connection failed"));
    EXPECT_TRUE(LogHasTimes("Port E: Automatic redial programmed in 50s", programmed + 1));
    const std::string log = harness::ReadDailyLog(root_.Path());
    EXPECT_EQ(log.find("Automatic redial programmed in 100s"), std::string::npos) << "the delay doubled";
    if (takeRedial) {
      // 50 s of the service's clock.
      EXPECT_TRUE(WaitForCount(dial, dials + 2, 2 * harness::kWait));
      const std::string again = StateWhen("ONLINE,");
      ASSERT_NE(again.find("ONLINE,"), std::string::npos) << again;
    }
    EXPECT_EQ(Ask("$PQRVS,MDM,DAL,0"), kAck);
    if (!takeRedial) {
      EXPECT_TRUE(LogHas("Port E: Automatic redial stopped"));
    }
  }
  // The PIN, the bearer (data calls) and the base's number stored, the radio
  // switched on, the modem registered.
  void SetUpDataCalls() { SetUpAndRegister(std::string(",PTC,0,PHN,") + kBaseNumber + ",RNO,3,ADL,N"); }
};

// A packet link whose caster closed unanswered, switched off by the user while
// down (no connection up), then the bearer changed to data calls: the call
// the user dials and the network drops is lost, logged and redialled, twice.
TEST_F(Tq5ModemMarksTest, ADataCallDroppedAfterAPacketLinkWasSwitchedOffIsLost) {
  // The caster takes the login and closes before it answers (one that
  // closes before the login is even sent fails the send instead).
  TcpPeer caster(TcpPeer::Mode::kCloseUnanswered);
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3"});
  SetUpAndRegister(",PTC,1");
  EXPECT_EQ(Set("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + caster.PortText() + ",LGN,user,PWD,pass,TYP,0,IPP,E"), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,E"), kAck);
  EXPECT_EQ(WaitFor("$PQRVR,NTR,"), harness::WithChecksum("PQRVR,NTR,FAIL"));
  EXPECT_TRUE(LogHas("Port E: NTRIP client MountPoint MP1 already used"));
  EXPECT_TRUE(LogHas("Port E: Automatic redial programmed in 50s"));
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,OFF,E"), kAck);
  EXPECT_TRUE(LogHas("Port E: Disconnected"));
  EXPECT_EQ(Set(std::string("$PQRVS,MDM,PAR,PTC,0,PHN,") + kBaseNumber), kAck);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    DialAndDrop(true);
  }
}

// The modem switched off with no call up, and on again: the next call's loss
// is the network's.
TEST_F(Tq5ModemMarksTest, ADataCallDroppedAfterTheModemWasSwitchedOffAndOnIsLost) {
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3"});
  SetUpDataCalls();
  EXPECT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  const std::string off = StateWhen("OFF,");
  ASSERT_NE(off.find("OFF,"), std::string::npos) << off;
  SwitchOn();
  const std::string on = StateWhen("ON,");
  ASSERT_NE(on.find("ON,"), std::string::npos) << on;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    DialAndDrop(true);
  }
}

// A PIN the SIM refused, the modem switched off, the right PIN stored and the
// modem switched on: the next call's loss is the network's.
TEST_F(Tq5ModemMarksTest, ADataCallDroppedAfterAPinRepairIsLost) {
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3"});
  EXPECT_EQ(Set(std::string("$PQRVS,MDM,PAR,PIN,1111,PTC,0,PHN,") + kBaseNumber + ",RNO,3,ADL,N"), kAck);
  SwitchOn();
  EXPECT_TRUE(LogHas("WARN,45,0,GSM pin code invalid"));
  EXPECT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  EXPECT_EQ(Set(std::string("$PQRVS,MDM,PAR,PIN,") + kPin), kAck);
  EXPECT_EQ(Ask("$PQRVS,MDM,ON"), kAck);
  const std::string on = StateWhen("ON,");
  ASSERT_NE(on.find("ON,"), std::string::npos) << on;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    DialAndDrop(true);
  }
}

// The radio gone by itself while a packet link's redial is programmed, then
// the modem switched off by the user: the redial stops with it, and nothing
// asks for the caster again.
TEST_F(Tq5ModemMarksTest, TheModemSwitchedOffStopsARedialProgrammedAfterItsRadioWent) {
  TcpPeer caster(TcpPeer::Mode::kCloseAtOnce);
  StartAll();
  SetUpAndRegister(",PTC,1");
  EXPECT_EQ(Set("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + caster.PortText() + ",LGN,user,PWD,pass,TYP,0,IPP,E"), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,E"), kAck);
  EXPECT_EQ(WaitFor("$PQRVR,NTR,"), harness::WithChecksum("PQRVR,NTR,FAIL"));
  EXPECT_TRUE(LogHas("Port E: Automatic redial programmed in 50s"));
  ASSERT_EQ(modem_.Control("radio off"), "ok\n");
  const std::string off = StateWhen("OFF,");
  ASSERT_NE(off.find("OFF,"), std::string::npos) << off;
  EXPECT_EQ(Ask("$PQRVS,MDM,OFF"), kAck);
  ASSERT_TRUE(LogHas("Port E: Automatic redial stopped"));
  const size_t requested =
      harness::Occurrences(harness::ReadDailyLog(root_.Path()), "Port E: NTRIP client connection requested");
  // The redial was due 50 s of the service's clock after it was programmed,
  // before the stop: two minute checks after the stop, its moment has passed.
  ASSERT_TRUE(WaitMinuteChecks(MinuteCheckMark(), 2)) << "the service's minute checks did not come";
  EXPECT_EQ(harness::Occurrences(harness::ReadDailyLog(root_.Path()), "Port E: NTRIP client connection requested"),
            requested);
}

// Dial, a quick drop, hang-up, three times: each dial's first redial waits
// 50 s, never 100 s or 200 s.
TEST_F(Tq5ModemMarksTest, EachDialAfterAHangUpStartsTheRedialDelayAgain) {
  StartAll({"--far-end", std::string(OSTREL_TESTDATA) + "/rtcm3/legacy-gps-glo.rtcm3"});
  SetUpDataCalls();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    DialAndDrop(false);
  }
}

// A modem link left under the root by a modem that ended without taking it
// away (a killed simulator) names a pseudo-terminal number that the kernel
// has since given to another program's line (here the test's own, made after
// the link, as another test's port A would be): tq5 never takes that line for
// its modem. It says so in its output and writes nothing to it ("AT" was the
// modem probe that another test read on its port A).
class Tq5StaleModemLinkTest : public Tq5BoardFixture {};

TEST_F(Tq5StaleModemLinkTest, AModemLinkOlderThanItsLineIsNeverOpened) {
  SetModel(2);
  harness::PseudoTerminal elsewhere;
  const fs::path link = root_ / "dev/MODEM";
  ASSERT_TRUE(elsewhere.Create(link));
  // The link as the modem that ended made it, before this line existed.
  timespec times[2] = {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  // The state line looks for the modem too: it has been asked for.
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  Ask("$PQRVQ,MDM");
  EXPECT_TRUE(WaitForOutputCount("a pseudo-terminal made after the link: not opened", 1))
      << "tq5 never looked at the modem's link";
  EXPECT_EQ(elsewhere.Channel().ReadBytesFor(harness::Millis{0}), "") << "tq5 wrote to another program's line";
}

}  // namespace
