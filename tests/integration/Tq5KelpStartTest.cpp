// Every start of a port's KELP output starts whole: on models 2 and 3,
// port F's RNX output switched on, off and on again (gaps shorter than one
// board epoch and longer ones, a first start well after start-up) gets the
// station frames (message 4095 sub-type 4: kinds 1, 2 and 21, the board's
// name) before the first of the board's RNX frames (sub-type 7) of each
// start; ON sent again while the output is on sends none. (The starts of its
// NAV output: Tq5NavStartTest.) Port F is read throughout with the test's
// own frame reader, each frame's CRC-24Q checked bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/integration/Msg4095Capture.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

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
    const auto enough = [frames](const std::string& all) { return CountSubType(Msg4095Frames(all), 7) >= frames; };
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(enough, Millis{30000})) {
      bytes += chunk.bytes;
    }
    return bytes;
  }

  // RNX switched on for port F from off: the station frames come first,
  // once, then the RNX frames.
  void ExpectStart(const std::string& what) {
    Set("$PQRVS,KLP,RNX,F,ON,1");
    if (HasFatalFailure()) return;
    const std::vector<Msg4095Frame> frames = Msg4095Frames(ReadRnxFrames(2));
    ASSERT_GE(CountSubType(frames, 7), 2u) << what << ": " << Describe(frames);
    std::vector<uint32_t> kinds;
    std::string name;
    for (const Msg4095Frame& f : frames) {
      EXPECT_TRUE(f.crcGood) << what << ": " << Describe(frames);
      if (f.subType == 7) break;
      if (f.subType == 4) kinds.push_back(f.kind);
      if (f.subType == 4 && f.kind == 2) name = f.StationName();
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 2, 21})) << what << ": " << Describe(frames);
    // Model 2 names the board of its settings, model 3 its fixed model name.
    EXPECT_EQ(name, GetParam() == 2 ? "Vardine500" : "Tessera200") << what;
    EXPECT_EQ(CountSubType(frames, 4), kinds.size()) << what << ": station frames after the RNX ones: "
                                                      << Describe(frames);
    ++starts_;
  }

  // ON again while the output is on: RNX frames go on, no station frame.
  // The same line again would store nothing, and the output task, told of no
  // change, would not look again: ON with another period makes it read the
  // port's settings again, which still show no start. Port F is read until
  // an RNX frame of a half second: the board sends those only once the new
  // period has asked it for more than one epoch a second, and the output
  // task lets them through only once it has read that period. It reads the
  // settings, and sends any station frame due, before the board message it
  // is handling, so no station frame can still come for this command.
  void ExpectNoStart(const std::string& what) {
    Set("$PQRVS,KLP,RNX,F,ON,0.5");
    if (HasFatalFailure()) return;
    const auto halfSecond = [](const std::vector<Msg4095Frame>& frames) {
      const auto atHalf = [](const Msg4095Frame& f) { return f.EpochMsInHour() % 1000 == 500; };
      return std::any_of(frames.begin(), frames.end(), atHalf);
    };
    std::string bytes;
    for (const auto& chunk : portF_.Channel().ReadTimedUntil(
             [&](const std::string& all) { return halfSecond(Msg4095Frames(all)); }, Millis{30000})) {
      bytes += chunk.bytes;
    }
    const std::vector<Msg4095Frame> frames = Msg4095Frames(bytes);
    ASSERT_TRUE(halfSecond(frames)) << what << ": no RNX frame of a half second in 30 s: " << Describe(frames);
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

INSTANTIATE_TEST_SUITE_P(Models, Tq5KelpStartTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& model) { return "Model" + std::to_string(model.param); });

}  // namespace
