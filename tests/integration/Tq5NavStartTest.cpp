// Every start of a port's navigation output starts whole. Port F's KELP NAV
// output (the board's message 4095 frames of sub-type 5, one per GPS
// ephemeris; models 2 and 3) and its RAW SNV output ("$PQRVR,SNV,"
// sentences, one per GPS ephemeris; model 2) are both sent on change: each
// start brings every GPS ephemeris of the board again, not only those that
// next change. A start is the first one, one after gaps shorter than one
// board epoch and longer ones, one beside port B's output that stays on, ON
// again while on, and a start of the service with the output kept on. A
// refused ON counts no start: the board is not asked again.
// Port F is read with the test's own readers: each frame's CRC-24Q checked
// bit by bit, each sentence's sum and line end.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/Msg4095Capture.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// A start brings every GPS ephemeris within this bound (the board sends
// them at its next epoch).
constexpr Millis kStartBound{20000};
// ... and a start of the service, within this bound of the new tq5's start.
constexpr Millis kRestartBound{30000};

// The satellites of the GPS ephemeris frames (sub-type 5, kind 1) of a
// capture; `bad` counts the message 4095 frames whose CRC fails.
std::set<int> KelpNavSatellites(const std::string& bytes, size_t* bad) {
  std::set<int> satellites;
  for (const Msg4095Frame& f : Msg4095Frames(bytes)) {
    if (!f.crcGood) {
      ++*bad;
    } else if (const int satellite = f.GpsEphemerisSatellite(); satellite >= 0) {
      satellites.insert(satellite);
    }
  }
  return satellites;
}

// The satellites (body byte 128) of the whole SNV sentences of a capture:
// "$PQRVR,SNV,", the 130-byte body, the 16-bit sum of its big-endian words,
// CR LF; `bad` counts those whose sum or line end is wrong.
std::set<int> SnvSatellites(const std::string& bytes, size_t* bad) {
  constexpr const char* kHead = "$PQRVR,SNV,";
  constexpr size_t kLength = 145;
  std::set<int> satellites;
  for (size_t at = bytes.find(kHead); at != std::string::npos && at + kLength <= bytes.size();
       at = bytes.find(kHead, at + 1)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at + 11);
    uint32_t sum = 0;
    for (size_t i = 0; i < 130; i += 2) sum += static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    if ((sum & 0xFFFF) != (static_cast<uint32_t>(b[130]) << 8 | b[131]) || b[132] != '\r' || b[133] != '\n') {
      ++*bad;
      continue;
    }
    satellites.insert(b[128]);
  }
  return satellites;
}

// One navigation output of a port: its command's keywords and the reader of
// what it sends.
struct NavOutput {
  const char* name;
  int model;
  const char* keywords;  // "KLP,NAV": "$PQRVS,KLP,NAV,<port>,ON"
  std::set<int> (*satellites)(const std::string& bytes, size_t* bad);
};

void PrintTo(const NavOutput& output, std::ostream* out) { *out << output.name; }

const NavOutput kOutputs[] = {
    {"KelpNavModel2", 2, "KLP,NAV", KelpNavSatellites},
    {"KelpNavModel3", 3, "KLP,NAV", KelpNavSatellites},
    {"RawSnvModel2", 2, "RAW,SNV", SnvSatellites},
};

class Tq5NavStartTest : public Tq5BoardFixture, public ::testing::WithParamInterface<NavOutput> {
 protected:
  void Start(const std::vector<std::string>& boardArgs = {}) {
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));  // never read: it keeps what it can
    SetModel(GetParam().model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
    WaitUntilPortAAnswers();
  }

  // "$PQRVS,<keywords>,<port>,<switch>".
  static std::string Line(const std::string& port, const std::string& state) {
    return std::string("$PQRVS,") + GetParam().keywords + "," + port + "," + state;
  }

  // Sends a set command on port A and waits for its ACK.
  void Set(const std::string& line) { ASSERT_EQ(AskFor(line, "$PQRVR,"), std::string(kAck)) << line; }

  // Port F's bytes until every GPS ephemeris has come, at most `bound`, and
  // the rest of the burst: all of them, every one whole.
  void ExpectEveryEphemeris(const std::string& what, Millis bound = kStartBound) {
    const auto reader = GetParam().satellites;
    std::string bytes;
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(
             [reader](const std::string& all) {
               size_t bad = 0;
               return reader(all, &bad).size() >= kScenarioGpsEphemerides;
             },
             bound)) {
      bytes += chunk.bytes;
    }
    bytes += portF_.Channel().ReadBytesFor(Millis{1000});
    size_t bad = 0;
    EXPECT_EQ(reader(bytes, &bad).size(), kScenarioGpsEphemerides) << what << ": " << bytes.size() << " bytes";
    EXPECT_EQ(bad, 0u) << what;
  }

  // Port F's output switched on: every ephemeris comes.
  void ExpectStart(const std::string& what) {
    Set(Line("F", "ON"));
    if (HasFatalFailure()) return;
    ExpectEveryEphemeris(what);
  }

  // OFF, then port F read for `gap` (what was under way drains meanwhile).
  void StopFor(Millis gap) {
    Set(Line("F", "OFF"));
    if (HasFatalFailure()) return;
    portF_.Channel().ReadBytesFor(gap);
  }

  PseudoTerminal portF_;
  PseudoTerminal portB_;
};

// Port F's first start, then starts alone after gaps (the board's output
// goes off and on), then beside port B's, which keeps the board's output on:
// those change no period, the board is asked again.
TEST_P(Tq5NavStartTest, EveryStartOfAPortBringsEveryEphemeris) {
  Start();
  if (HasFatalFailure()) return;
  ExpectStart("first start");
  for (const Millis gap : {Millis{2000}, Millis{0}}) {
    if (HasFatalFailure()) return;
    StopFor(gap);
    if (HasFatalFailure()) return;
    ExpectStart("alone, after " + std::to_string(gap.count()) + " ms off");
  }
  if (HasFatalFailure()) return;
  Set(Line("B", "ON"));
  for (const Millis gap : {Millis{2000}, Millis{0}, Millis{200}}) {
    if (HasFatalFailure()) return;
    StopFor(gap);
    if (HasFatalFailure()) return;
    ExpectStart("beside port B's, after " + std::to_string(gap.count()) + " ms off");
  }
  if (HasFatalFailure()) return;
  // ON again while on: the command asks the board again itself.
  ExpectStart("ON again while on");
}

// The output kept on while tq5 is stopped (SIGTERM, which powers the board
// off) and started again on the same root: the new service's start is the
// output's start.
TEST_P(Tq5NavStartTest, AnOutputKeptOnAcrossARestartBringsEveryEphemeris) {
  // The board answers its identification late: it has announced its start
  // before the new service's first run, which is then its only one.
  const fs::path script = root_ / "board.script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVQ,RID late 800\n"));
  Start({"--script", script.string()});
  if (HasFatalFailure()) return;
  ExpectStart("before the restart");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
  portF_.Channel().ReadBytesFor(Millis{200});  // what the stopped tq5 left
  StartTq5();
  if (HasFatalFailure()) return;
  ExpectEveryEphemeris("after the restart", kRestartBound);
}

// A refused ON (a navigation period below 1 s) changes nothing, counts
// included: with port B's output keeping the board's on, the next
// configuration run's output step does not ask the board again.
TEST_P(Tq5NavStartTest, ARefusedOnCountsNoStart) {
  Start();
  if (HasFatalFailure()) return;
  const std::string request = std::string("$PQRVS,") + GetParam().keywords + ",A,ON";
  const auto requests = [&] {
    size_t n = 0;
    for (const std::string& line : TextLines(ReadFileText(BoardLogPath(root_.Path())))) {
      n += line.rfind(request, 0) == 0;
    }
    return n;
  };
  // After the first run, whose output step may come after any command.
  ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
  // Port B's start has reached the board once a run that began after it has
  // passed its output step. A run sends the elevation mask it finds at its
  // elevation step, which comes after its output step: ELM,6 is sent by a
  // run that reached that step after port B's start, but which may have
  // passed its output step before (a run slowed down by a loaded machine).
  // ELM,7, set once ELM,6 was sent, is sent by a later run, which began
  // after that, so after port B's start, and has passed its output step.
  Set(Line("B", "ON"));
  Set("$PQRVS,ELM,6");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,ELM,6")) << "no run after port B's start";
  Set("$PQRVS,ELM,7");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,ELM,7")) << "no run after the first";
  const size_t before = requests();
  ASSERT_GE(before, 1u) << "the board was never asked";
  ASSERT_EQ(AskFor(Line("F", "ON,0.5"), "$PQRVR,"), std::string(kNak));
  // A run's output step after the NAK: it switches the board's events on,
  // after its navigation outputs.
  Set("$PQRVS,KLP,EVT,C,ON");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,KLP,EVT,A,ON,&PTT,TTT")) << "no run after the NAK";
  EXPECT_EQ(requests(), before) << ReadFileText(BoardLogPath(root_.Path()));
}

INSTANTIATE_TEST_SUITE_P(Outputs, Tq5NavStartTest, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<NavOutput>& output) { return output.param.name; });

}  // namespace
