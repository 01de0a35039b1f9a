// Every start of a port's KELP output starts whole: on models 2 and 3,
// port F's RNX output switched on, off and on again (gaps shorter than one
// board epoch and longer ones, a first start well after start-up) gets the
// station frames (message 4095 sub-type 4: kinds 1, 2 and 21, the board's
// name) before the first of the board's RNX frames (sub-type 7) of each
// start; ON sent again while the output is on sends none. Each start of its
// NAV output brings the navigation frames again, also beside another port's.
// Port F is read throughout with the test's own frame reader, each frame's
// CRC-24Q checked bit by bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/corrections/BitwiseCrc24q.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// One message 4095 frame of a capture: its sub-type and, for a station
// frame (sub-type 4), its kind and, for kind 2, the receiver's name.
struct Frame {
  uint32_t subType = 0;
  uint32_t kind = 0;
  std::string name;
  bool crcGood = false;
};

// The whole message 4095 frames of a capture, in order; a frame cut by the
// capture's end is left out.
std::vector<Frame> Frames(const std::string& bytes) {
  std::vector<Frame> frames;
  for (size_t at = bytes.find('\xD3'); at != std::string::npos && at + 8 <= bytes.size();
       at = bytes.find('\xD3', at + 1)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const size_t length = (static_cast<size_t>(b[1] & 3) << 8) | b[2];
    if ((b[1] & 0xFC) != 0 || length < 5 || at + length + 6 > bytes.size() || b[3] != 0xFF || (b[4] & 0xF0) != 0xF0) {
      continue;
    }
    Frame f;
    f.subType = b[4] & 0x0Fu;
    const uint32_t crc = static_cast<uint32_t>(b[length + 3]) << 16 | static_cast<uint32_t>(b[length + 4]) << 8 |
                         b[length + 5];
    f.crcGood = crc == BitwiseCrc24q(b, length + 3);
    if (f.subType == 4) {
      // 12 bits number, 4 sub-type, 3 version, 12 station, 9 kind.
      f.kind = static_cast<uint32_t>(b[6] & 1) << 8 | b[7];
      if (f.kind == 2 && length >= 6) {
        const size_t n = b[8];
        if (n + 6 <= length) f.name.assign(reinterpret_cast<const char*>(b + 9), n);
      }
    }
    frames.push_back(f);
    at += length + 5;
  }
  return frames;
}

size_t CountSubType(const std::vector<Frame>& frames, uint32_t subType) {
  size_t n = 0;
  for (const Frame& f : frames) n += f.subType == subType;
  return n;
}

// The sub-types and kinds of a capture, for failure messages.
std::string Describe(const std::vector<Frame>& frames) {
  std::ostringstream out;
  for (const Frame& f : frames) {
    out << f.subType;
    if (f.subType == 4) out << "/" << f.kind;
    out << (f.crcGood ? " " : "(bad CRC) ");
  }
  return out.str();
}

class Tq5KelpStartTest : public Tq5BoardFixture, public ::testing::WithParamInterface<int> {
 protected:
  void Start(int model) {
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
    WaitUntilPortAAnswers();
  }

  // Sends a set command on port A and waits for its ACK.
  void Set(const std::string& line) { ASSERT_EQ(AskFor(line, "$PQRVR,"), std::string(kAck)) << line; }

  // Port F's bytes until `frames` of the board's RNX frames (sub-type 7)
  // have come, at most 30 s.
  std::string ReadRnxFrames(size_t frames) {
    std::string bytes;
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(
             [frames](const std::string& all) { return CountSubType(Frames(all), 7) >= frames; }, Millis{30000})) {
      bytes += chunk.bytes;
    }
    return bytes;
  }

  // RNX switched on for port F from off: the station frames come first,
  // once, then the RNX frames.
  void ExpectStart(const std::string& what) {
    Set("$PQRVS,KLP,RNX,F,ON,1");
    if (HasFatalFailure()) return;
    const std::vector<Frame> frames = Frames(ReadRnxFrames(2));
    ASSERT_GE(CountSubType(frames, 7), 2u) << what << ": " << Describe(frames);
    std::vector<uint32_t> kinds;
    std::string name;
    for (const Frame& f : frames) {
      EXPECT_TRUE(f.crcGood) << what << ": " << Describe(frames);
      if (f.subType == 7) break;
      if (f.subType == 4) kinds.push_back(f.kind);
      if (f.subType == 4 && f.kind == 2) name = f.name;
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 2, 21})) << what << ": " << Describe(frames);
    // Model 2 names the board of its settings, model 3 its fixed model name.
    EXPECT_EQ(name, GetParam() == 2 ? "Vardine500" : "Tessera200") << what;
    EXPECT_EQ(CountSubType(frames, 4), kinds.size()) << what << ": station frames after the RNX ones: "
                                                      << Describe(frames);
    ++starts_;
  }

  // ON again while the output is on: RNX frames go on, no station frame.
  void ExpectNoStart(const std::string& what) {
    Set("$PQRVS,KLP,RNX,F,ON,1");
    if (HasFatalFailure()) return;
    const std::vector<Frame> frames = Frames(ReadRnxFrames(2));
    ASSERT_GE(CountSubType(frames, 7), 2u) << what << ": " << Describe(frames);
    EXPECT_EQ(CountSubType(frames, 4), 0u) << what << ": " << Describe(frames);
  }

  // OFF, then port F read for `gap` (what was under way drains meanwhile).
  void StopFor(Millis gap) {
    Set("$PQRVS,KLP,RNX,F,OFF");
    if (HasFatalFailure()) return;
    portF_.Channel().ReadBytesFor(gap);
  }

  PseudoTerminal portF_;
  int starts_ = 0;
};

// tq5's clock runs kClockSpeed times faster than the board's: a gap of 2 s
// is 20 s of service time, the first start 1.5 s after the first answer is
// 15 s of it. The gaps of 0.2 s are shorter than one board epoch.
TEST_P(Tq5KelpStartTest, EveryRnxStartOfAPortSendsTheStationFramesFirst) {
  Start(GetParam());
  if (HasFatalFailure()) return;
  // Port F's RNX output is off from the start: the first start comes well
  // after start-up.
  portF_.Channel().ReadBytesFor(Millis{1500});
  const struct {
    bool again;  // ON sent again without an OFF before it
    Millis gap;  // how long the output stays off before this ON
  } kCycles[] = {{false, Millis{0}},   {true, Millis{0}},   {false, Millis{200}}, {false, Millis{2000}},
                 {false, Millis{200}}, {true, Millis{0}},   {false, Millis{200}}, {false, Millis{2000}},
                 {false, Millis{200}}, {false, Millis{200}}, {false, Millis{3000}}, {false, Millis{200}}};
  int cycle = 0;
  for (const auto& c : kCycles) {
    const std::string what = "cycle " + std::to_string(++cycle);
    if (c.again) {
      ExpectNoStart(what + " (ON again)");
    } else {
      if (cycle > 1) StopFor(c.gap);
      if (HasFatalFailure()) return;
      ExpectStart(what + " after " + std::to_string(c.gap.count()) + " ms off");
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(starts_, 10);
}

// KELP NAV is sent on change: each start of port F's output brings the
// board's navigation frames (sub-type 5, one per GPS ephemeris) again,
// whether port F's is the board's only NAV output (on, off and on again
// after a gap or at once) or port B's stays on meanwhile.
TEST_P(Tq5KelpStartTest, EveryNavStartOfAPortBringsTheNavigationData) {
  PseudoTerminal portB;
  ASSERT_TRUE(portB.Create(root_ / "dev/COM5"));  // never read: it keeps what it can
  Start(GetParam());
  if (HasFatalFailure()) return;
  const auto start = [this](const std::string& what) {
    Set("$PQRVS,KLP,NAV,F,ON");
    if (HasFatalFailure()) return;
    std::string bytes;
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(
             [](const std::string& all) { return CountSubType(Frames(all), 5) >= 5; }, Millis{20000})) {
      bytes += chunk.bytes;
    }
    bytes += portF_.Channel().ReadBytesFor(Millis{1000});  // the rest of the burst
    const std::vector<Frame> frames = Frames(bytes);
    EXPECT_GE(CountSubType(frames, 5), 5u) << what << ": " << Describe(frames);
    for (const Frame& f : frames) EXPECT_TRUE(f.crcGood) << what;
  };
  const auto stop = [this](Millis gap) {
    Set("$PQRVS,KLP,NAV,F,OFF");
    portF_.Channel().ReadBytesFor(gap);
  };
  start("first start");
  stop(Millis{2000});
  start("after 2 s off");
  stop(Millis{0});
  start("at once after off");
  Set("$PQRVS,KLP,NAV,B,ON");
  for (const Millis gap : {Millis{2000}, Millis{0}, Millis{200}}) {
    stop(gap);
    start("beside port B's, after " + std::to_string(gap.count()) + " ms off");
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Tq5KelpStartTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& model) { return "Model" + std::to_string(model.param); });

}  // namespace
