// Commands written to port A in one burst: every one is answered, in order,
// however many the port's write mailbox (20 mails) can hold at once.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5BurstTest : public Tq5BoardFixture {
 protected:
  // tq5 with its board; returns once port A answers.
  void StartAll() {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    // tq5 opens port A during its start-up; until then a line is not read.
    WaitUntilPortAAnswers();
  }
};

TEST_F(Tq5BurstTest, ThreeHundredCommandsInOneWriteGetThreeHundredAnswersInOrder) {
  StartAll();
  if (HasFatalFailure()) return;
  // A set that is acknowledged and a query of the same keyword that is
  // refused, alternating, so that a lost or reordered answer shows.
  constexpr size_t kCommands = 300;
  std::string burst;
  for (size_t i = 0; i < kCommands; ++i) burst += i % 2 == 0 ? "$PQRVS,WAK\r\n" : "$PQRVQ,WAK\r\n";
  ASSERT_TRUE(portA_.Channel().Send(burst));

  std::vector<std::string> answers;
  while (answers.size() < kCommands) {
    const auto line = portA_.Channel().ReadLine();
    if (!line) break;
    // Late answers of the start-up's probes are not part of the burst.
    if (*line == kAck || *line == kNak) answers.push_back(*line);
  }
  ASSERT_EQ(answers.size(), kCommands) << portA_.Channel().Seen();
  for (size_t i = 0; i < kCommands; ++i) {
    EXPECT_EQ(answers[i], i % 2 == 0 ? kAck : kNak) << "answer " << i;
  }
  EXPECT_FALSE(tq5_.Exited());
}

}  // namespace
