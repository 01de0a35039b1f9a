#include "gnss/BoardControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "runtime/Kernel.h"
#include "runtime/Task.h"
#include "tests/app/FakeTransport.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

// A task that runs one piece of the test on its own thread (board commands
// wait on their task's events).
class RunnerTask : public cTask {
 public:
  explicit RunnerTask(std::function<void(cTask&)> body) : cTask(40, "Runner", 180.0, 0, 30000), m_body(std::move(body)) {}
  uint32_t Run() override {
    m_body(*this);
    return 0;
  }

 private:
  std::function<void(cTask&)> m_body;
};

class BoardControlTest : public ::testing::Test {
 protected:
  static constexpr double kFastClock = 20.0;

  void SetUp() override {
    InitKernel(nullptr);
    CreateStreamTables();
    board_ = std::make_unique<CGNSSPortStream>('G', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*board_);
    FakeTransport::Take('G');
    platform::ClockSetSpeed(kFastClock);
  }
  void TearDown() override {
    board_.reset();
    DeleteStreamTables();
    ExitKernel();
    platform::ClockReset();
  }

  // Runs `body` on a task; answers the board's line with `answer` (nothing
  // when empty) once `sentence` was written; returns the body's status.
  // An answered command runs on a real-time clock, so that the board's answer
  // window (2 s) is never shorter than the host takes to answer; an
  // unanswered one runs fast, as its window only has to pass.
  CGNSSStatus RunWithAnswer(const std::function<CGNSSStatus(cTask&)>& body, const char* sentence, const char* answer) {
    platform::ClockSetSpeed(answer[0] != '\0' ? 1.0 : kFastClock);
    std::atomic<CGNSSStatus> status{-1};
    RunnerTask task([&](cTask& self) { status = body(self); });
    EXPECT_EQ(task.Start(), CGNSSStatusOk);
    EXPECT_TRUE(FakeTransport::WaitWritten('G', sentence));
    if (answer[0] != '\0') board_->ProcessCommand(answer, 0);
    EXPECT_TRUE(task.WaitForEnd(60000));
    return status;
  }

  TempDeviceRoot root_;
  std::unique_ptr<CGNSSPortStream> board_;
};

TEST_F(BoardControlTest, AcknowledgedCommandWaitsForTheBoardsAnswer) {
  struct Case {
    const char* answer;
    CGNSSStatus status;
  };
  const Case cases[] = {{"$PQRVR,ACK*32\r\n", CGNSSStatusOk}, {"$PQRVR,NAK*3F\r\n", CGNSSStatusFailed}, {"", CGNSSStatusTimeout}};
  for (const Case& c : cases) {
    const auto send = [](cTask& self) { return SendAcknowledgedBoardCommand("$PQRVS,OUT,ALL,A,OFF\r\n", nullptr, &self); };
    EXPECT_EQ(RunWithAnswer(send, "$PQRVS,OUT,ALL,A,OFF\r\n", c.answer), c.status) << c.answer;
    EXPECT_EQ(FakeTransport::Take('G'), "$PQRVS,OUT,ALL,A,OFF\r\n");
    EXPECT_FALSE(board_->PendingAnswer().pending.load());  // disarmed again
  }
}

TEST_F(BoardControlTest, SwitchOffPowersTheBoardDownWhateverItAnswers) {
  // The answered case must come in well within the 2000 ms wait: 500 ms of
  // real time, room for a loaded machine (at 20 it was 100 ms).
  platform::ClockSetSpeed(4);
  for (const char* answer : {"$PQRVR,ACK*32\r\n", ""}) {
    ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlGnssPower, 1));
    board_->SetWriteSafe(true);
    const int64_t start = platform::MonotonicMs();
    RunWithAnswer([](cTask& self) { SwitchGnssOff('G', &self, nullptr); return CGNSSStatusOk; }, "$PQRVS,PWR,OFF\r\n",
                  answer);
    EXPECT_FALSE(board_->IsWriteSafe()) << "corrections still allowed to a board going off";
    EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);
    EXPECT_EQ(platform::MonotonicMs() - start >= 2000, answer[0] == '\0') << answer;  // the full wait only unanswered
    FakeTransport::Take('G');
  }
  // The heading board has no port stream: nothing is sent, only its own
  // power line goes down; the main board stays powered.
  ASSERT_TRUE(platform::PowerIoControl(platform::kIoctlGnssPower, 1));
  ASSERT_TRUE(platform::SwitchHeadingBoardPower(true));
  board_->SetWriteSafe(true);
  SwitchGnssOff('H', nullptr, nullptr);
  EXPECT_EQ(platform::HeadingBoardPowerState(), 0);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 1);
  EXPECT_TRUE(board_->IsWriteSafe());
  EXPECT_EQ(FakeTransport::Take('G'), "");
}

TEST_F(BoardControlTest, OutputsOffOnlyForAGnssBoard) {
  StopAllGnssOutputs(nullptr, nullptr);
  EXPECT_EQ(FakeTransport::Take('G'), "");
  board_->AddIdentification("GNSS", "G5SIM", "");
  EXPECT_TRUE(IsPortOfKind(1, 'G'));
  EXPECT_TRUE(HasPortOfKind(1));
  EXPECT_FALSE(HasPortOfKind(13));
  const auto stop = [](cTask& self) { StopAllGnssOutputs(nullptr, &self); return CGNSSStatusOk; };
  RunWithAnswer(stop, "$PQRVS,OUT,ALL,A,OFF\r\n", "$PQRVR,ACK*32\r\n");

  const std::tuple<uint32_t, uint8_t, bool> kinds[] = {{1, 1, true},  {1, 15, true}, {1, 2, false}, {6, 3, true},
                                                       {6, 4, true},  {7, 4, false}, {8, 4, true},  {13, 13, true}};
  for (const auto& [kind, peer, matches] : kinds) EXPECT_EQ(PeerKindMatches(kind, peer), matches) << kind << "/" << +peer;
}

}  // namespace
