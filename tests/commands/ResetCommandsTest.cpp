// RST and INI at unit level: the refused forms per model, a reset before the
// board was ever configured, INI,0 on the handheld, and the start-sentence
// watch of the board ports that wakes the waiting command's task.
#include "commands/ResetCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "CommandsFixture.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "platform/Clock.h"
#include "runtime/Task.h"
#include "tests/config/DefaultConfig.h"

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

// A task that waits for the start-sentence event and counts it.
class WaitingTask : public cTask {
 public:
  WaitingTask() : cTask(45, "waiting", 100.0, 0, 0x10000) {}
  uint32_t Run() override {
    CGNSSEventMask events;
    const CGNSSEventMask mask =
        CGNSSEventMask().Set(CGNSSStream::kStartSentenceEvent).Set(CGNSSEventStop);
    for (;;) {
      if (WaitEvents(mask, CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
      if (events.Has(CGNSSStream::kStartSentenceEvent)) woken.fetch_add(1);
      if (events.Has(CGNSSEventStop)) return 0;
    }
  }
  std::atomic<int> woken{0};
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

}  // namespace
