// The board's line goes away under a running tq5 and comes back: the
// simulator is stopped and started again, which on the device is the board's
// USB serial adapter unplugged and plugged in. tq5 opens the new line by its
// name and configures the board on it; it is not restarted.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// The new board announces itself, or stays unanswered until the supervision
// power-cycles it (40 s of tq5's sped-up clock); either way a run follows.
constexpr Millis kNewRunWait{30000};

bool HasReceived(const std::string& transcript, std::string_view sentence) {
  for (const sim::TranscriptEntry& e : Entries(transcript)) {
    if (e.kind == sim::TranscriptKind::kReceived && e.text == sentence) return true;
  }
  return false;
}

class Tq5BoardReconnectTest : public Tq5BoardFixture {};

TEST_F(Tq5BoardReconnectTest, ARestartedBoardLineIsReachedWithoutRestartingTq5) {
  fs::create_directories(root_ / "device");
  ASSERT_TRUE(WriteFileText(root_ / "device/model", "3\n"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& t) { return HasReceived(t, kRunEnd); }))
      << "no first configuration run";

  // The line goes: the simulator ends, its pseudo-terminal and link go with it.
  sim_.Stop();
  ASSERT_TRUE(WaitForPathGone(BoardLinePath(root_.Path())));
  // The line comes back on a new pseudo-terminal under the same name; the new
  // simulator's transcript starts empty.
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  EXPECT_FALSE(HasReceived(ReadFileText(TranscriptPath()), kRunEnd));

  EXPECT_TRUE(WaitForFile(
      TranscriptPath(), [](const std::string& t) { return HasReceived(t, kRunEnd); }, kNewRunWait))
      << "the restarted board got no configuration run";
  EXPECT_FALSE(tq5_.Exited());
}

}  // namespace
