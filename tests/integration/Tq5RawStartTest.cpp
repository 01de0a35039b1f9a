// Every start of a port's raw navigation output starts whole: on a model 2,
// port F's RAW SNV output (GPS ephemerides, sent on change) switched on
// beside port B's, which stays on, and off and on again after gaps shorter
// than one board epoch and longer ones, gets the ephemerides of every
// tracked GPS satellite at each start, not only when they next change;
// ON again while on brings them again too.
// Port F is read throughout; each sentence's sum and line end are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr const char* kSnvHead = "$PQRVR,SNV,";
constexpr size_t kSnvLength = 145;  // head, 130-byte body, 16-bit sum, CR LF
// The recording tracks more than ten GPS satellites.
constexpr size_t kLeastSatellites = 10;

// The satellites (body byte 128) of the whole, well-formed SNV sentences of
// a capture; `bad` counts those whose sum or line end is wrong.
std::set<uint8_t> SnvSatellites(const std::string& bytes, size_t* bad = nullptr) {
  std::set<uint8_t> satellites;
  for (size_t at = bytes.find(kSnvHead); at != std::string::npos && at + kSnvLength <= bytes.size();
       at = bytes.find(kSnvHead, at + 1)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at + 11);
    uint32_t sum = 0;
    for (size_t i = 0; i < 130; i += 2) sum += static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    if ((sum & 0xFFFF) != (static_cast<uint32_t>(b[130]) << 8 | b[131]) || b[132] != '\r' || b[133] != '\n') {
      if (bad != nullptr) ++*bad;
      continue;
    }
    satellites.insert(b[128]);
  }
  return satellites;
}

class Tq5RawStartTest : public Tq5BoardFixture {
 protected:
  void Start() {
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));  // never read: it keeps what it can
    SetModel(2);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
    WaitUntilPortAAnswers();
  }

  // Sends a set command on port A and waits for its ACK.
  void Set(const std::string& line) { ASSERT_EQ(AskFor(line, "$PQRVR,"), std::string(kAck)) << line; }

  // SNV switched on for port F from off: within the bound, the ephemerides
  // of at least kLeastSatellites satellites come, every sentence whole.
  void ExpectStart(const std::string& what) {
    Set("$PQRVS,RAW,SNV,F,ON");
    if (HasFatalFailure()) return;
    std::string bytes;
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(
             [](const std::string& all) { return SnvSatellites(all).size() >= kLeastSatellites; },
             Millis{20000})) {
      bytes += chunk.bytes;
    }
    bytes += portF_.Channel().ReadBytesFor(Millis{1000});  // the rest of the burst
    size_t bad = 0;
    EXPECT_GE(SnvSatellites(bytes, &bad).size(), kLeastSatellites) << what << ": " << bytes.size() << " bytes";
    EXPECT_EQ(bad, 0u) << what;
  }

  // OFF, then port F read for `gap` (what was under way drains meanwhile).
  void StopFor(Millis gap) {
    Set("$PQRVS,RAW,SNV,F,OFF");
    if (HasFatalFailure()) return;
    portF_.Channel().ReadBytesFor(gap);
  }

  PseudoTerminal portF_;
  PseudoTerminal portB_;
};

// Port F's first start, well after start-up, switches the board's output
// on; then port B's keeps it on, and port F's starts beside it change no
// period.
TEST_F(Tq5RawStartTest, EverySnvStartOfAPortBesideAnotherBringsTheEphemerides) {
  Start();
  if (HasFatalFailure()) return;
  portF_.Channel().ReadBytesFor(Millis{1500});
  ExpectStart("first start, alone");
  if (HasFatalFailure()) return;
  Set("$PQRVS,RAW,SNV,B,ON");
  for (const Millis gap : {Millis{2000}, Millis{0}, Millis{200}}) {
    if (HasFatalFailure()) return;
    StopFor(gap);
    if (HasFatalFailure()) return;
    ExpectStart("start beside port B's after " + std::to_string(gap.count()) + " ms off");
  }
  if (HasFatalFailure()) return;
  // ON again while on: the command asks the board again itself.
  ExpectStart("ON again while on");
}

}  // namespace
