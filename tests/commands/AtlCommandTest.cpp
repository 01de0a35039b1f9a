// ATL through the command interpreter: one table of sentences, answers, the
// store and the receiver's ATL state; a refused field puts back the fields
// stored before it.
#include <gtest/gtest.h>

#include <string>

#include "CommandsFixture.h"
#include "commands/AtlCommand.h"
#include "config/ConfigKeys.h"
#include "record/AtlRecording.h"

namespace {

using commandstest::CommandsTest;
using commandstest::Sentence;
using commandstest::kAck;
using commandstest::kNak;

class AtlCommandTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    RegisterAtlCommand();
    SetAtlStateLetter('S');
    SetAtlRequest(AtlRequest{});
  }
};

struct AtlRow {
  const char* setup;  // sent first, its answer not checked ("" none)
  const char* line;
  std::string answer;
  const char* state;  // group 80 afterwards
  uint32_t way;
  double period;
  uint32_t scenario;
  char letter;  // the ATL state letter afterwards
};

TEST_F(AtlCommandTest, SentencesAnswersAndStoreAsATable) {
  const AtlRow rows[] = {
      {"", "$PQRVS,ATL,ON", kAck, "ON", 0, 1.0, 0, 'R'},
      {"", "$PQRVS,ATL,AUT,2,0.05,1", kAck, "AUT", 2, 0.05, 1, 'R'},
      {"$PQRVS,ATL,ON,1,0.5", "$PQRVS,ATL,OFF", kAck, "OFF", 1, 0.5, 0, 'S'},
      // Period 7.5 is out of range: state and way stay as they were.
      {"", "$PQRVS,ATL,ON,1,7.5", kNak, "OFF", 0, 1.0, 0, 'S'},
      {"$PQRVS,ATL,AUT,2,0.2", "$PQRVS,ATL,ON,1,7.5", kNak, "AUT", 2, 0.2, 0, 'R'},
      // A refused way puts the state back; a refused scenario all three.
      {"", "$PQRVS,ATL,ON,3", kNak, "OFF", 0, 1.0, 0, 'S'},
      {"", "$PQRVS,ATL,ON,1,0.1,2", kNak, "OFF", 0, 1.0, 0, 'S'},
      {"", "$PQRVS,ATL,YES", kNak, "OFF", 0, 1.0, 0, 'S'},
      {"", "$PQRVS,ATL,ON,0,0.5,0,9", kNak, "OFF", 0, 1.0, 0, 'S'},
      {"", "$PQRVS,ATL", kNak, "OFF", 0, 1.0, 0, 'S'},
      // The query: the period with two decimals below 0.1 s, one below 1 s.
      {"$PQRVS,ATL,AUT,2,0.05,1", "$PQRVQ,ATL", Sentence("PQRVR,ATL,AUT,2,R,0.05,1"), "AUT", 2, 0.05, 1, 'R'},
      {"$PQRVS,ATL,ON,0,0.5", "$PQRVQ,ATL", Sentence("PQRVR,ATL,ON,0,R,0.5,0"), "ON", 0, 0.5, 0, 'R'},
      {"", "$PQRVQ,ATL", Sentence("PQRVR,ATL,OFF,0,S,1,0"), "OFF", 0, 1.0, 0, 'S'},
      {"", "$PQRVQ,ATL,ON", kNak, "OFF", 0, 1.0, 0, 'S'},
  };
  for (const AtlRow& row : rows) {
    SCOPED_TRACE(std::string(row.setup) + " / " + row.line);
    ASSERT_EQ(cfg::Set(cfg::atl::state, "OFF"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::atl::way, 0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::atl::output, 1.0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::atl::scenario, 0), CGNSSStatusOk);
    SetAtlStateLetter('S');
    SetAtlRequest(AtlRequest{});
    if (row.setup[0] != '\0') Run(row.setup);
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_EQ(cfg::Get(cfg::atl::state), row.state);
    EXPECT_EQ(cfg::Get(cfg::atl::way), row.way);
    EXPECT_DOUBLE_EQ(cfg::Get(cfg::atl::output), row.period);
    EXPECT_EQ(cfg::Get(cfg::atl::scenario), row.scenario);
    EXPECT_EQ(AtlStateLetter(), row.letter);
    const AtlRequest request = GetAtlRequest();
    EXPECT_EQ(request.active, row.letter == 'R');
    if (request.active) {
      EXPECT_EQ(request.way, row.way);
      EXPECT_DOUBLE_EQ(request.period, row.period);
    }
  }
}

}  // namespace
