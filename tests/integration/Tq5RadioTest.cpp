// tq5 with a radio simulator on a radio port: RDP chooses, reads and retunes
// the radio, and a radio that falls silent ends its request with NAK and the
// "No radio detected" alarm after the radio time-out of service time. The
// base's corrections to a radio's port wait while a request talks to the
// radio.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// A PDL read: the enter sequence (4 s of pauses) and 23 steps, on the
// sped-up clock; the silent radio's NAK comes after the enter sequence and
// the 15 s time-out. Bounds with room, each wait ends at its event.
constexpr Millis kReadWait{20000};
constexpr Millis kTimeoutWait{(4000 + 15000) / kClockSpeed + 15000};

// The bytes of the transcript lines "<ms> <mode> <hex>..." of one mode (an
// empty mode: of both), in order.
std::vector<uint8_t> TranscriptBytes(const std::string& text, std::string_view mode) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string ms;
    std::string m;
    fields >> ms >> m;
    if (!mode.empty() && m != mode) continue;
    for (std::string hex; fields >> hex;) bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
  }
  return bytes;
}

bool Contains(const std::vector<uint8_t>& all, const std::vector<uint8_t>& part) {
  return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

class Tq5RadioTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- radio transcript\n" << ReadFileText(RadioTranscript()) << "---- radio-sim output\n"
                << radio_.Output();
    }
    Tq5BoardFixture::TearDown();
  }
  fs::path RadioTranscript() const { return root_ / ("run/radio-sim-" + device_ + ".transcript"); }
  fs::path RadioSettings() const { return root_ / ("run/radio-sim-" + device_ + ".settings"); }

  // The board, the radio on its device, then tq5 (answering on port A).
  //
  // On the handheld, tq5 answers on port A before its first second, whose
  // one-time radio step switches port B's radio off while its settings are
  // not valid (as on a fresh root), once the radio is idle: a request begun
  // before would put the step off until it ended, and one that failed (its
  // settings cleared) would see the radio switched off after it. The cases
  // begin once the step has written the radio's power switch.
  void StartAll(const std::string& type, const std::string& device, int model,
                const std::vector<std::string>& radioArgs = {}) {
    device_ = device;
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    std::vector<std::string> args = {"--root", root_.Path().string(), "--device", device, "--type", type};
    args.insert(args.end(), radioArgs.begin(), radioArgs.end());
    ASSERT_TRUE(radio_.Start(OSTREL_RADIO_SIM, args, root_ / "run/radio-sim.out"));
    ASSERT_TRUE(WaitForPath(root_ / "dev" / device)) << radio_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure() || model != 3) return;
    ASSERT_TRUE(WaitForFile(root_ / "device/radio-power", [](const std::string& text) { return text.starts_with("0"); }))
        << "the start-up's radio step never ran";
  }

  // tq5 with the person's line on port F (port A is a radio's); ready once
  // it answers there.
  void StartTq5OnPortF(const std::vector<std::string>& extraArgs = {}) {
    if (!portF_.Channel().IsOpen()) {
      ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    }
    std::vector<std::string> args = Tq5Args();
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, args, root_ / "run/tq5.out"));
    const std::string failure = WaitUntilAnswering(portF_.Channel(), tq5_);
    ASSERT_FALSE(tq5_.Exited()) << "tq5 ended during its start-up";
    ASSERT_EQ(failure, "") << "tq5 never answered on port F";
  }

  // The board, up to two radios {device, type} (the first is radio_, the
  // second lfe_), then tq5 answering on port F, on a receiver of `model`.
  void StartOnPortF(int model, const std::vector<std::pair<std::string, std::string>>& radios,
                    const std::vector<std::string>& tq5Args = {}) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    Process* processes[] = {&radio_, &lfe_};
    for (size_t i = 0; i < radios.size() && i < std::size(processes); ++i) {
      const auto& [device, type] = radios[i];
      ASSERT_TRUE(processes[i]->Start(OSTREL_RADIO_SIM, {"--root", root_.Path().string(), "--device", device, "--type", type},
                                      root_ / ("run/" + device + ".out")));
      ASSERT_TRUE(WaitForPath(root_ / "dev" / device)) << processes[i]->Output();
    }
    device_ = radios.front().first;
    StartTq5OnPortF(tq5Args);
  }

  // tq5 stopped by SIGTERM (its configuration saved on the way out) and
  // started again, answering on port A or, with `onPortF`, on port F.
  void Restart(bool onPortF) {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
    if (onPortF) {
      StartTq5OnPortF();
      return;
    }
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
  }

  // Sends a line on port F and waits for the answer that begins with `prefix`.
  std::string AskF(std::string_view line, std::string_view prefix = "$PQRVR,") {
    EXPECT_TRUE(portF_.Channel().SendLine(line));
    return portF_.Channel().WaitLine(prefix, Match::kPrefix, kReadWait).value_or("<no answer to " + std::string(line) + ">");
  }

  [[nodiscard]] bool SettingsHave(fs::path settings, std::initializer_list<std::string_view> lines) {
    return WaitForFile(settings, [&](const std::string& text) {
      return std::all_of(lines.begin(), lines.end(), [&](std::string_view l) { return text.find(l) != std::string::npos; });
    }, kReadWait);
  }

  std::string device_;
  Process radio_;
  Process lfe_;
  PseudoTerminal portF_;
};

TEST_F(Tq5RadioTest, HandheldPdlIsChosenReadRetunedAndTimesOutWhenSilent) {
  StartAll("PDL", "COM5", 3, {"--power-file"});
  if (HasFatalFailure()) return;

  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  EXPECT_EQ(ReadFileText(root_ / "device/radio-power").substr(0, 1), "1");
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,B"), "$PQRVR,RDP,TYP,B,PDL*56");

  // The settings are not read yet: the query reads the radio and answers
  // with the channel it holds (1).
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  const auto par = portA_.Channel().WaitLine("$PQRVR,RDP,PAR,B,PDL,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(par.has_value()) << "no parameter reply";
  // Power state, then the channel.
  EXPECT_EQ(par->rfind("$PQRVR,RDP,PAR,B,PDL,ON,1,", 0), 0u) << *par;
  const std::vector<uint8_t> received = TranscriptBytes(ReadFileText(RadioTranscript()), "data");
  // "+++" twice and the enter frame, in data mode; then the queries in order.
  EXPECT_TRUE(Contains(received, {'+', '+', '+', '+', '+', '+', 0x01, 0x02, 0xFD}));
  const std::vector<uint8_t> queries = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd");
  EXPECT_TRUE(Contains(queries, {0x01, 0x04, 0xFB, 0x01, 0x0C, 0xF3, 0x01, 0x0A, 0xF5, 0x01, 0x2A, 0xD5, 0x01,
                                 0x06, 0xF9, 0x01, 0x2C, 0xD3, 0x01, 0x08, 0xF7, 0x01, 0x21, 0x01, 0x0B, 0xD2}));
  EXPECT_TRUE(Contains(queries, {0x01, 0x1D, 0x00, 0xE2}));

  // A retune to channel 3: the simulator holds it and has stored it.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,PAR,B,PDL,3"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kAck, Match::kExact, kReadWait).has_value());
  EXPECT_TRUE(WaitForFile(RadioSettings(), [](const std::string& text) {
    return text.find("channel 3\n") != std::string::npos && text.find("stored 1\n") != std::string::npos;
  }, kReadWait)) << ReadFileText(RadioSettings());

  // Silent: NAK after the time-out, alarm 26 raised.
  ASSERT_TRUE(radio_.Signal(SIGUSR1));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,PAR,B,PDL,2"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kNak, Match::kExact, kTimeoutWait).has_value());
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,No radio detected,CURRENT"));
}

// A type whose driver cannot be made (XDL has none) is refused, and the
// refusal changes nothing: the stored type and the settings read from the
// radio stay, and so does the port's PDL driver: a retune reaches the radio.
TEST_F(Tq5RadioTest, ARefusedTypeKeepsTheRadioTheReceiverHad) {
  StartAll("PDL", "COM5", 3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  const auto read = portA_.Channel().WaitLine("$PQRVR,RDP,PAR,B,PDL,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(read.has_value()) << "no parameter reply";

  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,XDL"), kNak);
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,B"), "$PQRVR,RDP,TYP,B,PDL*56");
  EXPECT_EQ(Ask("$PQRVQ,RDP,PAR,B"), *read);  // still read: answered from the store
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,PAR,B,PDL,3"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kAck, Match::kExact, kReadWait).has_value()) << portA_.Channel().Seen();
  EXPECT_TRUE(WaitForFile(RadioSettings(), [](const std::string& text) {
    return text.find("channel 3\n") != std::string::npos && text.find("stored 1\n") != std::string::npos;
  }, kReadWait)) << ReadFileText(RadioSettings());
}

// A parameter query asked again while the read the first one started runs
// waits for that read: each query gets its answer when the read ends, the
// reply after a good read, NAK after a silent radio's time-out. A new type
// given while a read runs ends it, and the read's asker gets NAK before the
// type's ACK.
TEST_F(Tq5RadioTest, EveryParameterQueryAskedDuringAReadIsAnsweredWhenItEnds) {
  StartAll("PDL", "COM5", 3);
  if (HasFatalFailure()) return;
  // The answers that begin with `prefix`, counted up to `wanted`, each
  // waited for up to `bound`.
  const auto answers = [this](std::string_view prefix, size_t wanted, Millis bound) {
    size_t n = 0;
    while (n < wanted && portA_.Channel().WaitLine(prefix, Match::kPrefix, bound).has_value()) ++n;
    return n;
  };
  struct Phase {
    const char* what;
    bool silent;
    std::string_view prefix;
    Millis bound;
  };
  const Phase phases[] = {
      {"a good read", false, "$PQRVR,RDP,PAR,B,PDL,", kReadWait},
      {"a silent radio", true, kNak, kTimeoutWait},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.what);
    // A type given again: the settings are to be read anew.
    ASSERT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
    if (phase.silent) {
      ASSERT_TRUE(radio_.Signal(SIGUSR1));
    }
    // The second query comes while the first one's read runs: that read
    // begins with the enter sequence's pauses.
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
    EXPECT_EQ(answers(phase.prefix, 2, phase.bound), 2u) << portA_.Channel().Seen();
    if (phase.silent) {
      ASSERT_TRUE(radio_.Signal(SIGUSR2));
    }
  }

  // A new type while a read runs: NAK for the read's asker, then ACK.
  ASSERT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  ASSERT_TRUE(radio_.Signal(SIGUSR1));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,TYP,B,KDL"));
  const auto first = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix, kReadWait);
  EXPECT_EQ(first.value_or("<none>"), kNak) << portA_.Channel().Seen();
  const auto second = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix, kReadWait);
  EXPECT_EQ(second.value_or("<none>"), kAck) << portA_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,B"), WithChecksum("PQRVR,RDP,TYP,B,KDL"));
}

// A refused write (answer 1) raises "Bad radio settings" (25) and NAK, and
// the radio is read again; after that read the stored settings are valid.
TEST_F(Tq5RadioTest, PdlRefusedWriteRaises25AndReadsAgain) {
  StartAll("PDL", "COM5", 3, {"--fault", "refuse"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  // Read first, so that the set does not wait for a read on the service's clock.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,RDP,PAR,B,PDL,", Match::kPrefix, kReadWait).has_value());
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,PAR,B,PDL,2"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kNak, Match::kExact, kTimeoutWait).has_value()) << portA_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,Bad radio settings,CURRENT"));
  // The read that follows the failed write: the parameters come from the store.
  const std::vector<uint8_t> frames = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd");
  EXPECT_TRUE(Contains(frames, {0x01, 0x03, 0x02, 0xFA, 0x01, 0x1D, 0x00, 0xE2}));
  const auto reread = [this] {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
    return portA_.Channel().WaitLine("$PQRVR,RDP,PAR,B,PDL,", Match::kPrefix, kReadWait).value_or("").find(",1,AUT,") !=
           std::string::npos;
  };
  EXPECT_TRUE(reread()) << portA_.Channel().Seen();
}

// An answer with a wrong checksum while the settings are read raises "Radio
// settings corrupted" (27) at once and ends the read at its first step with
// NAK. (Five bad answers in a row are tried again only
// while entering command mode, whose 4 s of pauses a try make the 15 s
// time-out come first; the unit tests count them.) The radio corrupted that
// one answer only: the next query enters command mode again (the radio is
// still in it and answers the enter frame), reads every setting and answers
// with the parameters, and the radio goes back to data mode.
TEST_F(Tq5RadioTest, PdlBadChecksumRaises27) {
  StartAll("PDL", "COM5", 3, {"--fault", "checksum"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kNak, Match::kExact, kTimeoutWait).has_value()) << portA_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,Radio settings corrupted,CURRENT"));
  EXPECT_EQ(TranscriptBytes(ReadFileText(RadioTranscript()), "cmd"), std::vector<uint8_t>({0x01, 0x04, 0xFB}));

  // One enter sequence (4 s of pauses) and the 23 steps: the reply comes
  // well before the radio's time-out.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  const auto par = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(par.has_value()) << "the second query got no answer: " << portA_.Channel().Seen();
  EXPECT_EQ(par->rfind("$PQRVR,RDP,PAR,B,PDL,ON,1,", 0), 0u) << *par;
  const std::vector<uint8_t> frames = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd");
  // The enter frame once (no retries), then the settings from the first step on, the leave.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), uint8_t{0xFD}), 1) << frames.size();
  EXPECT_TRUE(Contains(frames, {0x01, 0x02, 0xFD, 0x01, 0x04, 0xFB, 0x01, 0x0C, 0xF3}));
  EXPECT_TRUE(Contains(frames, {0x01, 0x1D, 0x00, 0xE2}));
  // Stored as read: the next query answers from the store, without the radio.
  const size_t asked = frames.size();
  EXPECT_EQ(Ask("$PQRVQ,RDP,PAR,B").rfind("$PQRVR,RDP,PAR,B,PDL,ON,1,", 0), 0u);
  EXPECT_EQ(TranscriptBytes(ReadFileText(RadioTranscript()), "cmd").size(), asked);
}

// A radio that corrupts every answer to the enter frame is tried again, each
// try with its 4 s of pauses: the 15 s time-out comes during a try, before
// the five retries are spent, and the query gets NAK with "No radio
// detected" (26), not "Radio settings corrupted" (27) some 24 s on. The
// time-out comes at the end of the try under way: the corrupted answer that
// follows at once does not hold it off.
TEST_F(Tq5RadioTest, PdlThatNeverLetsInTimesOutDuringItsRetries) {
  // A slower clock: the time-out and the last retry lie seconds apart.
  clockSpeed_ = 3;
  StartAll("PDL", "COM5", 3, {"--fault", "enter"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  EXPECT_TRUE(portA_.Channel().WaitLine(kNak, Match::kExact, kTimeoutWait).has_value()) << portA_.Channel().Seen();
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,No radio detected,CURRENT"));
  // Tried more than once, and never read.
  const std::vector<uint8_t> frames = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd");
  EXPECT_GE(std::count(frames.begin(), frames.end(), uint8_t{0xFD}), 1) << frames.size();
  EXPECT_FALSE(Contains(frames, {0x01, 0x04, 0xFB}));
}

// Model 2 with an ADL (radio model 2) on port B, talked to on port A: the
// frames the radio receives for a read, a write of the channel and the
// power, a level query and a pass-through that ends with the leave frame,
// each compared with the simulator's transcript.
TEST_F(Tq5RadioTest, AdlReadWriteLevelAndPassThrough) {
  StartAll("ADL", "COM5", 2);
  if (HasFatalFailure()) return;
  LineChannel& a = portA_.Channel();
  const auto commandBytes = [this] { return TranscriptBytes(ReadFileText(RadioTranscript()), "cmd"); };
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,ADL"), kAck);

  ASSERT_TRUE(a.SendLine("$PQRVQ,RDP,PAR,B"));
  const auto par = a.WaitLine("$PQRVR,RDP,PAR,B,ADL,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(par.has_value()) << a.Seen();
  EXPECT_EQ(*par, WithChecksum("PQRVR,RDP,PAR,B,ADL,,1,,0,9600,HIG,434.5000,434.5000,25.0,430-450,V02.01(7),,0,0,"
                               "1W,4W,GMSK,2,2"));
  EXPECT_TRUE(Contains(TranscriptBytes(ReadFileText(RadioTranscript()), "data"),
                       {'+', '+', '+', '+', '+', '+', 0x01, 0x34, 0xCB}));
  // The settings, power, limit, firmware, band, spacing, channel count, the
  // three receive and three transmit frequencies, the leave.
  EXPECT_EQ(commandBytes(),
            std::vector<uint8_t>({0x01, 0x04, 0xFB, 0x01, 0x0C, 0xF3, 0x01, 0x0A, 0xF5, 0x01, 0x2A, 0xD5, 0x01, 0x06,
                                  0xF9, 0x01, 0x2C, 0xD3, 0x01, 0x08, 0xF7, 0x01, 0x72, 0x8D, 0x01, 0x70, 0x03, 0x8C,
                                  0x01, 0x33, 0xCC, 0x01, 0x35, 0xCA, 0x01, 0x36, 0xC9, 0x01, 0x3D, 0xC2, 0x01, 0x38,
                                  0x01, 0xC6, 0x01, 0x38, 0x02, 0xC5, 0x01, 0x38, 0x03, 0xC4, 0x01, 0x3A, 0x01, 0xC4,
                                  0x01, 0x3A, 0x02, 0xC3, 0x01, 0x3A, 0x03, 0xC2, 0x01, 0x1D, 0x00, 0xE2}));
  EXPECT_EQ(Ask("$PQRVQ,RDP,PWR,B"), WithChecksum("PQRVR,RDP,PWR,ADL,5,0,0.1,1,0.5,2,1,3,2,4,4"));

  // Channel 3 and power level 3: the channel frame, the power frame, the store, the leave.
  const size_t before = commandBytes().size();
  ASSERT_TRUE(a.SendLine("$PQRVS,RDP,PAR,B,ADL,3,,,,,,,3"));
  EXPECT_TRUE(a.WaitLine(kAck, Match::kExact, kReadWait).has_value()) << a.Seen();
  EXPECT_TRUE(WaitForFile(RadioSettings(), [](const std::string& text) {
    return text.find("channel 3\n") != std::string::npos && text.find("power 3\n") != std::string::npos;
  }, kReadWait)) << ReadFileText(RadioSettings());
  const std::vector<uint8_t> written = commandBytes();
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + static_cast<long>(before), written.end()),
            std::vector<uint8_t>({0x01, 0x03, 0x03, 0xF9, 0x01, 0x71, 0x03, 0x8B, 0x01, 0x1E, 0xE1, 0x01, 0x1D, 0x00,
                                  0xE2}));

  ASSERT_TRUE(a.SendLine("$PQRVQ,RDP,LVL,B"));
  EXPECT_EQ(a.WaitLine("$PQRVR,RDP,LVL,", Match::kPrefix, kReadWait).value_or("<none>"),
            WithChecksum("PQRVR,RDP,LVL,B,-87"));

  // A pass-through: the band query answered as the radio sent it, then the
  // leave frame, whose answer (0x9D) ends it.
  // The level request ends with the leave frame after its reply: until its
  // answer the radio is busy and CMD answers NAK.
  EXPECT_TRUE(WaitForFile(RadioTranscript(), [](const std::string& text) {
    const size_t level = text.find("01 46 b9");
    return level != std::string::npos && text.find("01 1d 00 e2", level) != std::string::npos;
  }, kReadWait));
  std::string started = "<none>";
  for (int tries = 0; tries < 20 && started != kAck; ++tries) {
    ASSERT_TRUE(a.SendLine("$PQRVS,RDP,CMD,B,ADL"));
    started = a.WaitLine("$PQRVR,", Match::kPrefix, kReadWait).value_or("<none>");
    ASSERT_TRUE(started == kAck || started == kNak) << started;
  }
  EXPECT_EQ(started, kAck);
  EXPECT_EQ(Ask("$PQRVS,RDP,PCC,B,ADL,B5,4,0135CA"), WithChecksum("PQRVR,RDP,PCC,B,ADL,b5,4,b500014a"));
  EXPECT_EQ(Ask("$PQRVS,RDP,PCC,B,ADL,9D,4,011D00E2"), WithChecksum("PQRVR,RDP,PCC,B,ADL,9d,4,9d000063"));
  const std::vector<uint8_t> all = commandBytes();
  EXPECT_TRUE(Contains(all, {0x01, 0x46, 0xB9}));
  EXPECT_EQ(std::vector<uint8_t>(all.end() - 7, all.end()), std::vector<uint8_t>({0x01, 0x35, 0xCA, 0x01, 0x1D, 0x00, 0xE2}));
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,B"), WithChecksum("PQRVR,RDP,TYP,B,ADL"));
}

// Model 2 with a KDL on port A and an LFE on port B at the same time; the
// person talks on port F. Each radio is read, and when both fall silent each
// request ends with its own time-out.
TEST_F(Tq5RadioTest, TwoRadiosOnOneReceiverEachWithItsOwnTimeout) {
  StartOnPortF(2, {{"GPS5", "KDL"}, {"COM5", "LFE"}});
  if (HasFatalFailure()) return;
  LineChannel& f = portF_.Channel();

  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,TYP,A,KDL"));
  EXPECT_EQ(f.ReadLine().value_or("<none>"), kAck);
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,TYP,B,LFE"));
  EXPECT_EQ(f.ReadLine().value_or("<none>"), kAck);
  // The simulators' channels: KDL register 201 holds 2, LFE register 200 holds 84 (channel 1).
  ASSERT_TRUE(f.SendLine("$PQRVQ,RDP,PAR,A"));
  const auto kdl = f.WaitLine("$PQRVR,RDP,PAR,A,KDL,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(kdl.has_value()) << f.Seen();
  EXPECT_NE(kdl->find(",2,"), std::string::npos) << *kdl;
  ASSERT_TRUE(f.SendLine("$PQRVQ,RDP,PAR,B"));
  const auto lfeReply = f.WaitLine("$PQRVR,RDP,PAR,B,LFE,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(lfeReply.has_value()) << f.Seen();
  EXPECT_NE(lfeReply->find(",1,"), std::string::npos) << *lfeReply;
  const std::vector<uint8_t> lfeBytes = TranscriptBytes(ReadFileText(root_ / "run/radio-sim-COM5.transcript"), "cmd");
  const std::string lfeText(lfeBytes.begin(), lfeBytes.end());
  EXPECT_EQ(lfeText, "ATS200?\rATS200?\rAT/V\rATS231?\rATO\r");

  // Both silent: two writes, two NAKs, each after its radio's own time-out.
  ASSERT_TRUE(radio_.Signal(SIGUSR1));
  ASSERT_TRUE(lfe_.Signal(SIGUSR1));
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,PAR,A,KDL,1"));
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,PAR,B,LFE,2"));
  EXPECT_TRUE(f.WaitLine(kNak, Match::kExact, kTimeoutWait).has_value()) << f.Seen();
  EXPECT_TRUE(f.WaitLine(kNak, Match::kExact, kTimeoutWait).has_value()) << f.Seen();
}

// Model 1 with a KVL on port A; the person talks on port F. Choosing the
// type writes the default channel table; MGC writes a channel; a read takes
// the radio's frequency and a retune sends the new one.
TEST_F(Tq5RadioTest, KvlTableAndRetune) {
  StartOnPortF(1, {{"GPS5", "KVL"}});
  if (HasFatalFailure()) return;
  LineChannel& f = portF_.Channel();

  const fs::path table = root_ / "Program Files/GNSS Ostrel/Config/KVL_FREQ.CHN";
  ASSERT_FALSE(fs::exists(table));
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,TYP,A,KVL"));
  EXPECT_EQ(f.ReadLine().value_or("<none>"), kAck);
  const std::string bytes = ReadFileText(table);
  ASSERT_EQ(bytes.size(), 232u);
  EXPECT_EQ(bytes.substr(0, 7), "DEFAULT");
  EXPECT_EQ(bytes.substr(32, 4), std::string("\xD3\x01\x00\x00", 4));
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,MGC,,KVL,,,01370517D7840051"));
  EXPECT_EQ(f.ReadLine().value_or("<none>"), "$PQRVR,RDP,MGC,,KVL,,,01B70246*51");

  // A read: the radio's 446775.0 kHz is channel 0 of the table.
  ASSERT_TRUE(f.SendLine("$PQRVQ,RDP,PAR,A"));
  const auto par = f.WaitLine("$PQRVR,RDP,PAR,A,KVL,", Match::kPrefix, kReadWait);
  ASSERT_TRUE(par.has_value()) << f.Seen();
  // The radio's frequency is the default table's channel: the file stays
  // the default one, byte for byte but for the time of writing (16 to 31).
  std::string golden(232, '\0');
  golden.replace(0, 7, "DEFAULT");
  golden[10] = 1;
  golden[11] = 2;
  golden.replace(32, 4, std::string("\xD3\x01\x00\x00", 4));
  golden.replace(40, 12, std::string("\x02\x00\x00\x00\x00\x00\x00\x00\xD8\x3E\xA1\x1A", 12));
  std::string after = ReadFileText(table);
  ASSERT_EQ(after.size(), 232u);
  after.replace(16, 16, std::string(16, '\0'));
  EXPECT_EQ(after, golden);
  // A retune to a channel written by MGC: 434.5 MHz as transmit frequency of channel 5.
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,MGC,,KVL,,,01390519E5F1A032"));
  EXPECT_EQ(f.ReadLine().value_or("<none>"), "$PQRVR,RDP,MGC,,KVL,,,01B90046*5D");
  ASSERT_TRUE(f.SendLine("$PQRVS,RDP,PAR,A,KVL,5"));
  EXPECT_TRUE(f.WaitLine(kAck, Match::kExact, kReadWait).has_value()) << f.Seen();
  EXPECT_TRUE(WaitForFile(RadioSettings(), [](const std::string& text) {
    return text.find("frequency 434500.0\n") != std::string::npos;
  }, kReadWait)) << ReadFileText(RadioSettings());
}

// A KVL chosen for port A keeps its driver through a restart: a retune after
// the restart reaches the radio without a new TYP.
TEST_F(Tq5RadioTest, KvlOfPortAIsDrivenAfterARestart) {
  StartOnPortF(1, {{"GPS5", "KVL"}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskF("$PQRVS,RDP,TYP,A,KVL"), kAck);
  // 434.5 MHz as transmit frequency of channel 5, kept in the channel table file.
  EXPECT_EQ(AskF("$PQRVS,RDP,MGC,,KVL,,,01390519E5F1A032"), "$PQRVR,RDP,MGC,,KVL,,,01B90046*5D");
  Restart(true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskF("$PQRVQ,RDP,TYP,A"), WithChecksum("PQRVR,RDP,TYP,A,KVL"));
  EXPECT_EQ(AskF("$PQRVS,RDP,PAR,A,KVL,5"), kAck) << portF_.Channel().Seen();
  EXPECT_TRUE(WaitForFile(RadioSettings(), [](const std::string& text) {
    return text.find("frequency 434500.0\n") != std::string::npos;
  }, kReadWait)) << ReadFileText(RadioSettings());
}

// Port B's radio type is port B's alone: after a restart ports A and F have
// no PDL driver (a driver that starts stores its type as its port's).
TEST_F(Tq5RadioTest, PortBsRadioTypeStaysOffPortsAAndFAfterARestart) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
  Restart(false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,B"), WithChecksum("PQRVR,RDP,TYP,B,PDL"));
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,A"), WithChecksum("PQRVR,RDP,TYP,A,NONE"));
  EXPECT_EQ(Ask("$PQRVQ,RDP,TYP,F"), WithChecksum("PQRVR,RDP,TYP,F,NONE"));
}

// Model 2 with a KDL on port A and an LFE on port B; the person talks on
// port F. After a read, each register write reaches its radio as AT commands
// answered "OK", the radio stores them, and the receiver answers ACK.
// On the service's own clock, as the LFA's register writes below: the
// driver's second after "+++" keeps it apart from the first query.
TEST_F(Tq5RadioTest, KdlAndLfeRegisterWritesReachTheRadios) {
  clockSpeed_ = 1;
  StartOnPortF(2, {{"GPS5", "KDL"}, {"COM5", "LFE"}});
  if (HasFatalFailure()) return;
  const fs::path lfeTranscript = root_ / "run/radio-sim-COM5.transcript";
  const auto commandText = [](const fs::path& transcript) {
    const std::vector<uint8_t> bytes = TranscriptBytes(ReadFileText(transcript), "cmd");
    return std::string(bytes.begin(), bytes.end());
  };

  EXPECT_EQ(AskF("$PQRVS,RDP,TYP,A,KDL"), kAck);
  EXPECT_EQ(AskF("$PQRVS,RDP,TYP,B,LFE"), kAck);
  ASSERT_EQ(AskF("$PQRVQ,RDP,PAR,A", "$PQRVR,RDP,PAR,A,").rfind("$PQRVR,RDP,PAR,A,KDL,", 0), 0u);
  ASSERT_EQ(AskF("$PQRVQ,RDP,PAR,B", "$PQRVR,RDP,PAR,B,").rfind("$PQRVR,RDP,PAR,B,LFE,", 0), 0u);

  // KDL: channel 1, protocol 0, 7600 bit/s (register value 1), squelch LOW (2).
  const size_t kdlBefore = commandText(RadioTranscript()).size();
  EXPECT_EQ(AskF("$PQRVS,RDP,PAR,A,KDL,1,,0,7600,LOW"), kAck) << portF_.Channel().Seen();
  EXPECT_EQ(commandText(RadioTranscript()).substr(kdlBefore),
            "ATS201?\rATS201=1\rATS254=1\rATS251=0\rATS255=2\rAT&W\rATO\r");
  EXPECT_TRUE(SettingsHave(RadioSettings(), {"S201 1\n", "S254 1\n", "S251 0\n", "S255 2\n", "stored 1\n"}))
      << ReadFileText(RadioSettings());

  // LFE: channel 2 is register value 85; then the RF output level 1.
  const size_t lfeBefore = commandText(lfeTranscript).size();
  EXPECT_EQ(AskF("$PQRVS,RDP,PAR,B,LFE,2"), kAck) << portF_.Channel().Seen();
  EXPECT_EQ(AskF("$PQRVS,RDP,LVL,B,LFE,1"), kAck) << portF_.Channel().Seen();
  EXPECT_EQ(commandText(lfeTranscript).substr(lfeBefore),
            "ATS200?\rATS200=85\rAT&W\rATO\rATS200?\rATS231=1\rAT&W\rATO\r");
  EXPECT_TRUE(SettingsHave(root_ / "run/radio-sim-COM5.settings", {"S200 85\n", "S231 1\n", "stored 2\n"}))
      << ReadFileText(root_ / "run/radio-sim-COM5.settings");
}

// The handheld with an LFA on port B, talked to on port A: channel 7 and the
// RF output level reach the radio's registers. On the service's own clock:
// the driver's second after "+++" keeps it apart from the first query, as a
// radio needs, and a loaded host cannot run the two together (the radio
// answers both at once, and the answer to the query, a second line behind
// "OK", is dropped by the port), nor keep the request from its end within
// the radio time-out.
TEST_F(Tq5RadioTest, LfaRegisterWritesReachTheRadio) {
  clockSpeed_ = 1;
  StartAll("LFA", "COM5", 3);
  if (HasFatalFailure()) return;
  LineChannel& a = portA_.Channel();
  EXPECT_EQ(Ask("$PQRVS,RDP,TYP,B,LFA"), kAck);
  ASSERT_TRUE(a.SendLine("$PQRVQ,RDP,PAR,B"));
  ASSERT_TRUE(a.WaitLine("$PQRVR,RDP,PAR,B,LFA,", Match::kPrefix, kReadWait).has_value()) << a.Seen();
  const size_t before = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd").size();
  ASSERT_TRUE(a.SendLine("$PQRVS,RDP,PAR,B,LFA,7"));
  EXPECT_TRUE(a.WaitLine(kAck, Match::kExact, kReadWait).has_value()) << a.Seen();
  ASSERT_TRUE(a.SendLine("$PQRVS,RDP,LVL,B,LFA,1"));
  EXPECT_TRUE(a.WaitLine(kAck, Match::kExact, kReadWait).has_value()) << a.Seen();
  const std::vector<uint8_t> sent = TranscriptBytes(ReadFileText(RadioTranscript()), "cmd");
  EXPECT_EQ(std::string(sent.begin() + static_cast<long>(before), sent.end()),
            "ATS201?\rATS201=7\rAT&W\rATO\rATS201?\rATS231=1\rAT&W\rATO\r");
  EXPECT_TRUE(SettingsHave(RadioSettings(), {"S201 7\n", "S231 1\n", "stored 2\n"})) << ReadFileText(RadioSettings());
}

// Model 2 as a base with RTCM 3 output on port A, where a KDL radio sits; the
// person talks on port F. A read of the radio's settings answers in time, and
// from the enter sequence to the radio's return to data mode the radio
// receives nothing but the driver's commands; the corrections go on after.
TEST_F(Tq5RadioTest, BaseOutputWaitsWhileTheRadioIsAsked) {
  // The radio's pauses and the board's 1 s blocks on one time line.
  clockSpeed_ = 1;
  StartOnPortF(2, {{"GPS5", "KDL"}}, {"-f"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), kRunEnd, Match::kExact, Millis{60000}))
      << "no configuration run";
  EXPECT_EQ(AskF("$PQRVS,RDP,TYP,A,KDL"), kAck);
  for (const char* line : {"$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599", "$PQRVS,BAS,A,RT3",
                           "$PQRVS,CPD,MOD,BAS"}) {
    EXPECT_EQ(AskF(line), kAck) << line;
  }
  // Corrections reach the radio's line.
  ASSERT_TRUE(WaitForFile(RadioTranscript(), [](const std::string& text) {
    const std::vector<uint8_t> data = TranscriptBytes(text, "data");
    return std::count(data.begin(), data.end(), uint8_t{0xD3}) >= 3;
  }, Millis{30000})) << "no corrections on port A";

  // The read: entering command mode takes 5 s, the radio's time-out is 15 s.
  ASSERT_TRUE(portF_.Channel().SendLine("$PQRVQ,RDP,PAR,A"));
  const auto par = portF_.Channel().WaitLine("$PQRVR,", Match::kPrefix, Millis{5000 + 15000 + 5000});
  ASSERT_TRUE(par.has_value()) << portF_.Channel().Seen();
  EXPECT_EQ(par->rfind("$PQRVR,RDP,PAR,A,KDL,", 0), 0u) << *par;

  // From the enter sequence ("\r", "ATO\r", then "+++") to the "ATO\r" that
  // ends the request, only the driver's commands.
  const std::vector<uint8_t> all = TranscriptBytes(ReadFileText(RadioTranscript()), "");
  const std::vector<uint8_t> firstQuery = Bytes("ATS201?\r");
  const auto query = std::search(all.begin(), all.end(), firstQuery.begin(), firstQuery.end());
  ASSERT_NE(query, all.end()) << "no enter sequence";
  const std::vector<uint8_t> escape = Bytes("+++");
  const auto plus = std::find_end(all.begin(), query, escape.begin(), escape.end());
  ASSERT_NE(plus, query) << "no \"+++\"";
  const std::vector<uint8_t> enter = Bytes("\rATO\r");
  const auto from = std::find_end(all.begin(), plus, enter.begin(), enter.end());
  ASSERT_NE(from, plus) << "no \"ATO\" before \"+++\"";
  const std::vector<uint8_t> leave = Bytes("ATO\r");
  auto to = std::search(query, all.end(), leave.begin(), leave.end());
  ASSERT_NE(to, all.end()) << "no return to data mode";
  to += static_cast<long>(leave.size());
  const std::string window(from, to);
  EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](char c) { return c == '\r' || (c >= 0x20 && c < 0x7F); }))
      << "bytes other than the commands while the radio is asked: " << window.size() << " bytes";
  EXPECT_EQ(window.substr(0, 8), "\rATO\r+++");
  // The corrections go on after the request.
  const long done = to - all.begin();
  EXPECT_TRUE(WaitForFile(RadioTranscript(), [done](const std::string& text) {
    const std::vector<uint8_t> now = TranscriptBytes(text, "");
    return static_cast<long>(now.size()) > done &&
           std::count(now.begin() + done, now.end(), uint8_t{0xD3}) >= 2;
  }, Millis{10000})) << "no corrections after the request";
}

}  // namespace
