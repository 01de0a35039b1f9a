#include "gnss/BoardControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "runtime/Kernel.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"
#include "runtime/Wait.h"
#include "tests/app/FakeTransport.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/WaitUntil.h"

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
    if (answer[0] != '\0') Answer(answer);
    EXPECT_TRUE(task.WaitForEnd(60000));
    return status;
  }

  // The same with the board's answers in `answers`, given one after the
  // other once `sentence` was written; `told` false: the command is expected
  // to wait its whole window (run fast).
  CGNSSStatus RunWithAnswers(const std::function<CGNSSStatus(cTask&)>& body, const char* sentence,
                             const std::vector<std::string>& answers, bool told = true) {
    platform::ClockSetSpeed(told ? 1.0 : kFastClock);
    std::atomic<CGNSSStatus> status{-1};
    RunnerTask task([&](cTask& self) { status = body(self); });
    EXPECT_EQ(task.Start(), CGNSSStatusOk);
    EXPECT_TRUE(FakeTransport::WaitWritten('G', sentence));
    for (const std::string& answer : answers) Answer(answer);
    EXPECT_TRUE(task.WaitForEnd(60000));
    return status;
  }

  // The board sends `line`: it arrives on the board port's read path.
  void Answer(const std::string& line) {
    FakeTransport::Feed('G', line);
    board_->ProcessReceived();
  }

  TempDeviceRoot root_;
  std::unique_ptr<CGNSSPortStream> board_;
};

// The board answers every sentence in the order it read them, and no answer
// names its sentence: a command that waits for its answer takes the one its
// own sentence is owed, never one owed to a sentence written before it.
TEST_F(BoardControlTest, AWaiterTakesTheAnswerOwedToItsOwnSentence) {
  constexpr const char* kOwn = "$PQRVS,POS,4807.038000,N,01131.000000,E,100.0000\r\n";
  constexpr const char* kAck = "$PQRVR,ACK*32\r\n";
  constexpr const char* kNak = "$PQRVR,NAK*3F\r\n";
  struct Case {
    const char* legend;
    std::vector<std::string> before;  // written to the board without waiting, each in one write
    bool overdue;                     // the sentences before were written long before the own one
    std::vector<std::string> answers;
    CGNSSStatus status;
  };
  const Case cases[] = {
      {"two sets owed before: ACK, ACK, then the own NAK",
       {"$PQRVS,ELM,10\r\n", "$PQRVS,PDP,5\r\n"}, false, {kAck, kAck, kNak}, CGNSSStatusFailed},
      {"two sets owed before, the first refused: NAK, ACK, then the own ACK",
       {"$PQRVS,ELM,10\r\n", "$PQRVS,PDP,5\r\n"}, false, {kNak, kAck, kAck}, CGNSSStatusOk},
      {"a query answered with its data, a set refused: RID reply, NAK, then the own ACK",
       {"$PQRVQ,RID\r\n$PQRVS,ELM,10\r\n"}, false, {"$PQRVR,RID,GNSS,G5SIM,1.0\r\n", kNak, kAck}, CGNSSStatusOk},
      {"a query refused, a set: NAK, ACK, then the own ACK",
       {"$PQRVQ,ALM\r\n", "$PQRVS,ELM,10\r\n"}, false, {kNak, kAck, kAck}, CGNSSStatusOk},
      {"a query whose reply was lost: the set's ACK ends it, then the own NAK",
       {"$PQRVQ,RIO\r\n", "$PQRVS,ELM,10\r\n"}, false, {kAck, kNak}, CGNSSStatusFailed},
      {"a data reply of another keyword answers nothing: ANP reply, the RID query's NAK, then the own ACK",
       {"$PQRVQ,RID\r\n"}, false, {"$PQRVR,ANP,0\r\n", kNak, kAck}, CGNSSStatusOk},
      {"a set owed long ago lost its answer: the own ACK",
       {"$PQRVS,ELM,10\r\n"}, true, {kAck}, CGNSSStatusOk},
      {"the board restarted after the own sentence was written: the ACK after is not surely its own",
       {"$PQRVS,ELM,10\r\n"}, false, {"$PWTLGO\r\n", kAck}, CGNSSStatusTimeout},
      {"nothing owed before: the own NAK", {}, false, {kNak}, CGNSSStatusFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    for (const std::string& sentence : c.before) board_->WriteString(sentence.c_str(), 0, 0);
    if (c.overdue) platform::ClockAdvance(2 * 2 * kGnssAnswerTimeoutMs);
    const auto send = [&](cTask& self) { return SendAcknowledgedBoardCommand(kOwn, nullptr, &self); };
    EXPECT_EQ(RunWithAnswers(send, kOwn, c.answers, c.status != CGNSSStatusTimeout), c.status);
    EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 0U) << "answers still owed";
    board_->ForgetOwedAnswers();
    FakeTransport::Take('G');
  }
}

// Writers on many tasks: the answers are owed in the order the sentences
// reach the line. Each query (its own keyword) is answered in line order; a
// reply that took entries ahead of its own would show the order lost. The
// service's clock all but stands still: however long the host takes to run
// the writers, no entry is overdue, so only the order is asserted.
TEST_F(BoardControlTest, SentencesOweTheirAnswersInTheOrderTheyReachTheLine) {
  constexpr int kWriters = 4;
  constexpr int kEach = 30;  // all owed at once: within the list's capacity
  constexpr int kRounds = 20;
  static_assert(kWriters * kEach <= static_cast<int>(CGNSSOwedAnswers::kCapacity));
  platform::ClockSetSpeed(0.0001);
  CGNSSOwedAnswers& owed = *board_->OwedAnswers();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<RunnerTask>> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.push_back(std::make_unique<RunnerTask>([w](cTask&) {
        for (int i = 0; i < kEach; ++i) {
          char sentence[32];
          std::snprintf(sentence, sizeof sentence, "$PQRVQ,%c%02d\r\n", 'A' + w, i);
          GetStreamByPort('G')->WriteString(sentence, 0, 0);
        }
      }));
    }
    for (auto& writer : writers) ASSERT_EQ(writer->Start(), CGNSSStatusOk);
    for (auto& writer : writers) ASSERT_TRUE(writer->WaitForEnd(60000));
    const std::string line = FakeTransport::Take('G');
    uint32_t expected = owed.OwedCount();
    ASSERT_EQ(expected, static_cast<uint32_t>(kWriters * kEach));
    for (size_t at = 0; (at = line.find("$PQRVQ,", at)) != std::string::npos; at += 7) {
      const std::string key = line.substr(at + 7, 3);
      owed.TakeReply(key, platform::MonotonicMs());
      ASSERT_EQ(owed.OwedCount(), --expected) << "round " << round << ": the reply of " << key
                                              << " took entries ahead of its own";
    }
    ASSERT_EQ(expected, 0U);
  }
}

// Corrections on their way to the board are no sentences, whether the
// correction path or a port linked to the board writes them; a user's
// sentences passed on to the board (a daisy chain) are. The board's power
// switched, or its line opened again, leaves nothing owed.
TEST_F(BoardControlTest, OnlySentencesOweAnswersUntilThePowerOrTheLineChanges) {
  const std::string rtcm = std::string("\xD3\x00\x0A", 3) + "$PQRVS,ELM,1\r\n";  // binary bytes that look like a sentence
  EXPECT_GT(board_->WriteCorrection(rtcm.data(), static_cast<uint32_t>(rtcm.size()), 0, 20), 0);
  CGNSSPortStream corrections('B', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(corrections);
  ASSERT_EQ(corrections.SetTeeTarget(board_.get()), CGNSSStatusOk);
  corrections.Write(rtcm.data(), static_cast<uint32_t>(rtcm.size()), 0, 20);
  EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 0U) << "corrections counted";
  CGNSSPortStream user('A', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(user);
  user.SetDecodeEnabled(false);
  ASSERT_EQ(user.SetSpyTarget(board_.get()), CGNSSStatus(CGNSSStatusOk));
  FakeTransport::Feed('A', "$PQRVS,ELM,5\r\n$PQRVQ,RID\r\n");
  user.ProcessReceived();
  EXPECT_TRUE(FakeTransport::WaitWritten('G', "$PQRVQ,RID\r\n"));
  EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 2U) << "the user's sentences passed on to the board";
  board_->ForgetOwedAnswers();
  const auto owe = [this] {
    board_->WriteString("$PQRVS,ELM,10\r\n$PQRVQ,RID\r\n", 0, 0);
    ASSERT_EQ(board_->OwedAnswers()->OwedCount(), 2U);
  };
  owe();
  SwitchGnssOff('G', nullptr, nullptr);
  EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 0U) << "after the power went off";
  owe();
  EXPECT_EQ(SwitchGnssOn(), CGNSSStatusOk);
  EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 0U) << "after the power came on";
  owe();
  board_->Close();
  FakeTransport::OpenOn(*board_);
  EXPECT_EQ(board_->OwedAnswers()->OwedCount(), 0U) << "after the line was opened again";
}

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
    EXPECT_EQ(board_->OwedAnswers()->OwedCount(), c.answer[0] != '\0' ? 0U : 1U);
    board_->ForgetOwedAnswers();
  }
}

// The wait for the board's answer (an acknowledged command's, the
// switch-off's) gives way to a newer command that supersedes the board (a
// reset, a switch-off) and to the service's stop, but not on the thread that
// runs the stop, whose command takes its answer.
TEST_F(BoardControlTest, TheAnswerWaitGivesWayToTheStopAndToANewerBoardCommand) {
  struct Command {
    const char* sentence;
    std::function<CGNSSStatus(cTask&)> send;
    CGNSSStatus status;  // when its wait gave way
  };
  const Command commands[] = {
      {"$PQRVS,OUT,ALL,A,OFF\r\n",
       [](cTask& self) { return SendAcknowledgedBoardCommand("$PQRVS,OUT,ALL,A,OFF\r\n", nullptr, &self); },
       CGNSSStatusTimeout},
      {"$PQRVS,PWR,OFF\r\n",
       [](cTask& self) {
         SwitchGnssOff('G', &self, nullptr);
         return CGNSSStatusOk;
       },
       CGNSSStatusOk},
  };
  struct End {
    const char* legend;
    std::function<void()> end;
  };
  const End ends[] = {
      {"a newer command supersedes the board", [] { runtime::Supersede(runtime::cOwner::Board()); }},
      {"the service's stop begins on another thread", [] { runtime::BeginServiceStop(); }},
  };
  for (const Command& command : commands) {
    for (const End& e : ends) {
      SCOPED_TRACE(std::string(command.sentence) + e.legend);
      // A wait that ran its 2 s would outlast the test's own wait for its end.
      platform::ClockSetSpeed(0.001);
      const uint32_t waitsBefore = runtime::WaitsRegistered();
      std::atomic<CGNSSStatus> status{-1};
      std::atomic<bool> ended{false};
      RunnerTask task([&](cTask& self) {
        status = command.send(self);
        ended = true;
      });
      ASSERT_EQ(task.Start(), CGNSSStatusOk);
      ASSERT_TRUE(FakeTransport::WaitWritten('G', command.sentence));
      const auto within = std::chrono::milliseconds(20000);
      ASSERT_TRUE(testsupport::WaitUntil([&] { return runtime::WaitsRegistered() > waitsBefore; }, within))
          << "the command never began its wait";
      e.end();
      const bool gaveWay = testsupport::WaitUntil([&] { return ended.load(); }, within);
      if (!gaveWay) Answer("$PQRVR,ACK*32\r\n");  // ends the wait that went on
      EXPECT_TRUE(gaveWay) << "the wait went on";
      while (!ended) platform::SleepMs(1);
      // Its thread has ended before the next case's task takes its place.
      (void)task.WaitForEnd(CGNSSWaitInfinite);
      EXPECT_EQ(status, command.status);
      runtime::ResetServiceStop();
      board_->ForgetOwedAnswers();
      FakeTransport::Take('G');
    }
  }
  // The stop's own command: its wait goes on, and takes its answer.
  const auto stopsThenSends = [](cTask& self) {
    runtime::BeginServiceStop();
    return SendAcknowledgedBoardCommand("$PQRVS,OUT,ALL,A,OFF\r\n", nullptr, &self);
  };
  EXPECT_EQ(RunWithAnswers(stopsThenSends, "$PQRVS,OUT,ALL,A,OFF\r\n", {"$PQRVR,ACK*32\r\n"}), CGNSSStatusOk);
  runtime::ResetServiceStop();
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
