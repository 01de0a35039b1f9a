// tq5 (model 2) with the board simulator and the modem simulator on one root:
// port E's modem set up through port A, its state line and the simulator's
// transcript. A failed test also prints what the modem simulator saw.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/support/ModemSim.h"

namespace tq5test {

inline constexpr const char* kModemPin = "7391";

class Tq5ModemFixture : public Tq5BoardFixture {
 protected:
  // Packet data and the peers it reaches are on the host's network.
  Tq5ModemFixture() { network_ = harness::Network::kHost; }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- modem transcript\n" << modem_.Transcript() << "---- modem-sim output\n"
                << modem_.Proc().Output();
    }
    Tq5BoardFixture::TearDown();
  }

  // The modem simulator (its SIM asking for kModemPin, and `extra`) and the
  // board simulator on the root, for model 2.
  void StartSimulators(const std::vector<std::string>& extra = {}) {
    SetModel(2);
    std::vector<std::string> args = {"--pin", kModemPin};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(modem_.Start(OSTREL_MODEM_SIM, root_.Path().string(), args));
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
  }
  // The count of the service's minute checks so far (their trace lines; the
  // trace is turned on first).
  size_t MinuteCheckMark() {
    TraceOn();
    return OutputCount(kMinuteCheckLine);
  }
  // Waits until `more` minute checks have run after `mark`: more than
  // `more` - 1 minutes of service time have passed since the mark.
  [[nodiscard]] bool WaitMinuteChecks(size_t mark, size_t more) {
    return WaitForOutputCount(kMinuteCheckLine, mark + more,
                              harness::Millis{static_cast<int64_t>(more) * 60000 / clockSpeed_ + 30000});
  }
  static constexpr const char* kMinuteCheckLine = "Minute check\n";

  // Waits until port E has opened after port A: its link answers the state line.
  void WaitForPortE() {
    WaitUntilPortAAnswers();
    const std::string state = StateWhen("$PQRVR,MDM,E,");
    ASSERT_EQ(state.rfind("$PQRVR,MDM,E,", 0), 0u) << state;
  }
  // Both simulators and tq5 (the modem simulator given `extra`).
  void StartAll(const std::vector<std::string>& extra = {}) {
    StartSimulators(extra);
    if (HasFatalFailure()) return;
    StartTq5();
    WaitForPortE();
  }
  // Waits for a line of port A that begins with `prefix`.
  std::string WaitFor(const std::string& prefix) {
    return portA_.Channel().WaitLine(prefix, harness::Match::kPrefix).value_or("<no " + prefix + ">");
  }
  // Sends a setting that the Gsm task answers once it has compared it with
  // the running connection: its answer.
  std::string Set(const std::string& line) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return WaitFor("$PQRVR,");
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
  // The PIN and `more` pairs stored, the radio switched on, the modem registered.
  void SetUpAndRegister(const std::string& more) {
    EXPECT_EQ(Set(std::string("$PQRVS,MDM,PAR,PIN,") + kModemPin + more), kAck);
    SwitchOn();
    const std::string state = StateWhen("ON,");
    ASSERT_NE(state.find("ON,"), std::string::npos) << state;
  }
  [[nodiscard]] bool LogHas(const std::string& text) {
    return harness::WaitForDailyLog(root_.Path(),
                                    [&](const std::string& log) { return log.find(text) != std::string::npos; });
  }
  // Waits until the day's log holds `text` at least `count` times.
  [[nodiscard]] bool LogHasTimes(const std::string& text, size_t count) {
    return harness::WaitForDailyLog(root_.Path(),
                                    [&](const std::string& log) { return harness::Occurrences(log, text) >= count; });
  }
  // Waits (at most `timeout`) until the simulator's transcript holds `text` `count` times.
  [[nodiscard]] bool WaitForCount(const std::string& text, size_t count, harness::Millis timeout = harness::kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (modem_.Count(text) < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return modem_.Count(text) >= count;
  }

  testsupport::ModemSim modem_;
};

}  // namespace tq5test
