// RST and INI at unit level: the refused forms per model, a reset before the
// board was ever configured, INI,0 on the handheld, the start-sentence
// watch of the board ports that wakes the waiting command's task, and RST
// with a heading board on port H (a stream made here: tq5 has none).
#include "commands/ResetCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandsFixture.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardControl.h"
#include "gnss/ReceiverTable.h"
#include "IO/command/CommandRecord.h"
#include "platform/Clock.h"
#include "runtime/Task.h"
#include "tests/config/DefaultConfig.h"
#include "tests/runtime/TraceRecorder.h"
#include "tests/support/WaitUntil.h"

namespace {

using ResetCommandsTest = commandstest::CommandsTest;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

TEST_F(ResetCommandsTest, RefusedFormsChangeNothing) {
  struct Case {
    uint32_t model;
    const char* line;
  };
  const Case cases[] = {
      {1, "$PQRVS,RST,1"}, {2, "$PQRVQ,RST"},   {3, "$PQRVS,RST,X"}, {1, "$PQRVS,INI,4"},
      {2, "$PQRVS,INI,X"}, {3, "$PQRVS,INI"},   {3, "$PQRVS,INI,3"}, {3, "$PQRVQ,INI,0"},
  };
  ASSERT_EQ(cfg::Set(cfg::log_info::state, "OFF"), CGNSSStatusOk);
  for (const Case& c : cases) {
    g_model = c.model;
    FakeTransport::Take('G');
    EXPECT_EQ(Run(c.line), kNak) << c.line << " on model " << c.model;
    EXPECT_EQ(FakeTransport::Take('G'), "") << c.line;
  }
  EXPECT_EQ(cfg::Get(cfg::log_info::state), "OFF");
}

TEST_F(ResetCommandsTest, RstBeforeTheBoardWasConfiguredChangesNothing) {
  for (uint32_t model : {1u, 2u, 3u}) {
    g_model = model;
    ASSERT_EQ(cfg::Set(cfg::log_info::state, "OFF"), CGNSSStatusOk);
    FakeTransport::Take('G');
    EXPECT_EQ(Run("$PQRVS,RST"), kNak) << model;
    EXPECT_EQ(FakeTransport::Take('G'), "") << model;
    EXPECT_EQ(cfg::Get(cfg::log_info::state), "OFF") << model;
  }
}

TEST_F(ResetCommandsTest, Ini0OnTheHandheldRestartsTheBoardKeepingTheConfiguration) {
  ASSERT_EQ(cfg::Set(cfg::log_info::state, "OFF"), CGNSSStatusOk);
  FakeTransport::Take('G');
  EXPECT_EQ(Run("$PQRVS,INI,0"), kAck);
  const std::string sent = FakeTransport::Take('G');
  EXPECT_NE(sent.find("$PQRVS,INI,12,9,0\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("$PQRVS,RST"), std::string::npos) << sent;
  EXPECT_EQ(cfg::Get(cfg::log_info::state), "OFF");
}

// The board's start sentence forgets the antenna and receiver tables'
// checks only for a restart nobody announced; an announced one (the reset
// commands) keeps them and is only taken as expected.
TEST_F(ResetCommandsTest, OnlyAnUnannouncedStartForgetsTheTableChecks) {
  CGNSSReceiverTQ5 receiver;
  gl_Receiver = &receiver;
  InstallReceiverHooks();
  struct Case {
    bool announced;
    bool checkedAfter;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    GetAntennaTable()->SetChecked(1);
    GetReceiverTable()->SetChecked(1);
    receiver.m_resetAnnounced.store(c.announced);
    board_->ProcessCommand("$PWTLGO\r\n", 1);
    EXPECT_EQ(GetAntennaTable()->IsChecked(), c.checkedAfter) << c.announced;
    EXPECT_EQ(GetReceiverTable()->IsChecked(), c.checkedAfter) << c.announced;
    EXPECT_FALSE(receiver.m_resetAnnounced.load());
  }
  SetBoardStartHandler(nullptr);
  gl_Receiver = nullptr;
}

// An initialisation that comes while a power cycle of the board is under
// way sends nothing to the board and does not answer until the cycle has
// ended: the cycle's restart never runs on under a reset that began.
TEST_F(ResetCommandsTest, IniWaitsForAPowerCycleUnderWay) {
  TraceRecorder traces;
  std::vector<std::string> lines;
  std::string answer;
  std::atomic<bool> answered{false};
  std::jthread ini;
  std::optional<CGNSSBoardCycle> cycle(std::in_place);
  ASSERT_TRUE(cycle->Claimed());
  FakeTransport::Take('G');
  ini = std::jthread([&] {
    answer = Run("$PQRVS,INI,0");
    answered = true;
  });
  const std::string kWaits = "GNSS power cycle under way, wait for its end\n";
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    for (std::string& line : traces.Take()) lines.push_back(std::move(line));
    return std::find(lines.begin(), lines.end(), kWaits) != lines.end() || answered.load();
  }, std::chrono::seconds(30))) << "INI neither waited nor answered";
  EXPECT_FALSE(answered.load()) << "INI answered under the power cycle: " << answer;
  EXPECT_EQ(FakeTransport::Take('G'), "");
  cycle.reset();
  ini.join();
  EXPECT_EQ(answer, kAck);
  const std::string sent = FakeTransport::Take('G');
  EXPECT_NE(sent.find("$PQRVS,INI,12,9,0\r\n"), std::string::npos) << sent;
}

// A task that waits for the start-sentence event and counts it. A probe
// event signalled after a line has run is counted once every event signalled
// before it has been.
class WaitingTask : public cTask {
 public:
  static constexpr uint32_t kProbeEvent = 5;
  WaitingTask() : cTask(45, "waiting", 100.0, 0, 0x10000) {}
  uint32_t Run() override {
    CGNSSEventMask events;
    const CGNSSEventMask mask =
        CGNSSEventMask().Set(CGNSSStream::kStartSentenceEvent).Set(kProbeEvent).Set(CGNSSEventStop);
    for (;;) {
      if (WaitEvents(mask, CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
      if (events.Has(CGNSSStream::kStartSentenceEvent)) woken.fetch_add(1);
      if (events.Has(kProbeEvent)) probed.fetch_add(1);
      if (events.Has(CGNSSEventStop)) return 0;
    }
  }
  // Signals the probe and waits (bounded) until the task has taken it.
  bool Probe() {
    const int before = probed.load();
    Signal(kProbeEvent);
    for (int i = 0; i < 400 && probed.load() == before; ++i) platform::SleepMs(5);
    return probed.load() != before;
  }
  std::atomic<int> woken{0};
  std::atomic<int> probed{0};
};

TEST_F(ResetCommandsTest, StartSentenceWakesTheArmedWatchOnly) {
  WaitingTask task;
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  FakeTransport::SetTask(&task);
  const auto settle = [] { platform::SleepMs(50); };

  // Not armed: the start sentence wakes nobody.
  board_->ProcessCommand("$PWTLGO\r\n", 1);
  settle();
  EXPECT_EQ(task.woken.load(), 0);

  // Armed with port A's stream: port G's start sentence wakes its task, the
  // same sentence on port A does not, and the watch stays armed for the
  // waiting command to clear.
  board_->ArmStartWatch(portA_.get());
  portA_->ProcessCommand("$PWTLGO\r\n", 1);
  settle();
  EXPECT_EQ(task.woken.load(), 0);
  board_->ProcessCommand("$PWTLGO\r\n", 1);
  for (int i = 0; i < 100 && task.woken.load() == 0; ++i) settle();
  EXPECT_EQ(task.woken.load(), 1);
  EXPECT_TRUE(board_->StartWatchArmed());
  EXPECT_EQ(board_->StartWatchStream(), portA_.get());
  // A sentence that only begins like it is not the start sentence.
  board_->ProcessCommand("$PWTLGOX\r\n", 1);
  settle();
  EXPECT_EQ(task.woken.load(), 1);
  board_->ClearStartWatch();
  board_->ProcessCommand("$PWTLGO\r\n", 1);
  settle();
  EXPECT_EQ(task.woken.load(), 1);

  FakeTransport::SetTask(nullptr);
  task.Signal(CGNSSEventStop);
  task.WaitForEnd(CGNSSWaitInfinite);
}

// Only a start sentence that the parser takes wakes the waiting command: a
// line beginning "$PWTLGO" that it refuses first (a wrong checksum, a line
// past 349 characters, more than 50 fields) wakes nobody and logs no start.
TEST_F(ResetCommandsTest, ARefusedStartSentenceWakesNobody) {
  WaitingTask task;
  ASSERT_EQ(task.Start(), CGNSSStatusOk);
  FakeTransport::SetTask(&task);
  board_->ArmStartWatch(portA_.get());
  const struct {
    const char* legend;
    std::string line;
    CommandStatus status;
  } cases[] = {
      {"wrong checksum", "$PWTLGO*1F\r\n", CGNSSStatusBadChecksum},
      {"wrong checksum after a field", "$PWTLGO,1*00\r\n", CGNSSStatusBadChecksum},
      {"350 characters", "$PWTLGO," + std::string(342, 'x') + "\r\n", CGNSSStatusRefused},
      {"51 fields", "$PWTLGO" + std::string(50, ',') + "\r\n", CGNSSStatusRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(board_->ProcessCommand(c.line.c_str(), 1), c.status);
    ASSERT_TRUE(task.Probe());
    EXPECT_EQ(task.woken.load(), 0);
  }
  // The same sentence with its right checksum does wake it.
  EXPECT_EQ(board_->ProcessCommand("$PWTLGO*17\r\n", 1), CGNSSStatusIgnored);
  ASSERT_TRUE(task.Probe());
  EXPECT_EQ(task.woken.load(), 1);

  board_->ClearStartWatch();
  FakeTransport::SetTask(nullptr);
  task.Signal(CGNSSEventStop);
  task.WaitForEnd(CGNSSWaitInfinite);
}

// A receiver that records its heading-board hooks in order.
class HeadingHooks : public CGNSSReceiverTQ5 {
 public:
  void OnHeadingResetStart() override { Add("reset start"); }
  void OnHeadingStartWait() override { Add("start wait"); }
  void OnHeadingResetEnd() override { Add("reset end"); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  void Add(const char* call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.emplace_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

// The asking port's transport task: it runs, so that the start sentence can
// signal it, and leaves its events to the handler that waits on them.
class IdleTask : public cTask {
 public:
  IdleTask() : cTask(46, "idle", 100.0, 0, 0x10000) {}
  uint32_t Run() override {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  std::atomic<bool> stop{false};
};

// Model 2 with an 800 board, heading ON and a GNSS board on port H, the main
// board configured; the service clock 100 times as fast (the boards' side
// answers within the 60 s of service time on a loaded machine).
class HeadingResetTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    g_model = 2;
    receiver_ = std::make_unique<HeadingHooks>();
    gl_Receiver = receiver_.get();
    receiver_->SetBoardType(0x20);
    ASSERT_EQ(cfg::Set(cfg::power_component::heading, "ON"), CGNSSStatusOk);
    heading_ = std::make_unique<CGNSSPortStream>('H', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*heading_);
    heading_->SetPeerKind(1);
    ASSERT_EQ(task_.Start(), CGNSSStatusOk);
    FakeTransport::SetTask(&task_);
    platform::ClockSetSpeed(100.0);
    BoardConfig().Configure();
    ASSERT_TRUE(BoardConfig().BoardConfigured());
    // The boards' side reads what the reset writes, nothing from before.
    FakeTransport::Take('G');
    FakeTransport::Take('H');
  }
  void TearDown() override {
    FakeTransport::SetTask(nullptr);
    task_.stop.store(true);
    task_.WaitForEnd(CGNSSWaitInfinite);
    heading_.reset();
    gl_Receiver = nullptr;
    receiver_.reset();
    BoardConfig().Reset();
    CommandsTest::TearDown();
  }

  // The boards' side of a reset: the main board announces itself after its
  // reset sentence and is configured again; the heading board announces
  // itself only when `headingAnswers`.
  std::thread Boards(bool headingAnswers) {
    return std::thread([this, headingAnswers] {
      if (FakeTransport::WaitWritten('G', "$PQRVS,RST\r\n")) board_->ProcessCommand("$PWTLGO\r\n", 1);
      if (FakeTransport::WaitWritten('H', "$PQRVS,RST\r\n") && headingAnswers) {
        heading_->ProcessCommand("$PWTLGO\r\n", 1);
      }
      BoardConfig().Configure();
    });
  }

  std::unique_ptr<HeadingHooks> receiver_;
  std::unique_ptr<CGNSSPortStream> heading_;
  IdleTask task_;
};

TEST_F(HeadingResetTest, BothBoardsBackAnswersAckAfterTheHooksInOrder) {
  std::thread boards = Boards(true);
  EXPECT_EQ(Run("$PQRVS,RST"), kAck);
  boards.join();
  EXPECT_EQ(receiver_->Calls(), (std::vector<std::string>{"reset start", "start wait", "reset end"}));
  EXPECT_NE(FakeTransport::Take('H').find("$PQRVS,RST\r\n"), std::string::npos);
}

// The heading board never announces itself: the reset fails (the main
// board's success does not hide it), after the same hooks.
TEST_F(HeadingResetTest, SilentHeadingBoardFailsTheReset) {
  std::thread boards = Boards(false);
  EXPECT_EQ(Run("$PQRVS,RST"), kNak);
  boards.join();
  EXPECT_EQ(receiver_->Calls(), (std::vector<std::string>{"reset start", "start wait", "reset end"}));
}

}  // namespace
