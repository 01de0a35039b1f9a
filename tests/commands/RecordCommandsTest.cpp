// REC, MEM and DRD through the command interpreter: one table of sentences,
// answers and store contents per model.
#include <gtest/gtest.h>

#include <string>

#include "CommandsFixture.h"
#include "commands/FileCommands.h"
#include "commands/RecordCommands.h"
#include "config/ConfigKeys.h"
#include "record/RecordTask.h"

namespace {

using commandstest::CommandsTest;
using commandstest::Sentence;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

class RecordCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    RegisterRecordCommands();
    RegisterFileCommands();  // FIL,CUR
    SetRecordStateLetter('N');
  }
};

struct RecordRow {
  uint32_t model;
  const char* setup;     // sent first, its answer not checked ("" none)
  const char* line;
  std::string answer;
  char recordLetter;     // the record state letter afterwards
  char stored;           // group 44 afterwards
  uint32_t memory;       // group 36 afterwards
  uint32_t duration;     // group 45 afterwards
};

TEST_F(RecordCommandsTest, SentencesAnswersAndStoreAsATable) {
  const RecordRow rows[] = {
      // REC: 'Y' and 'N' are stored, 'R' and 'S' only change the letter.
      {3, "", "$PQRVS,REC,Y", kAck, 'Y', 'Y', 0, 0},
      {3, "$PQRVS,REC,Y", "$PQRVS,REC,R", kAck, 'R', 'Y', 0, 0},
      {3, "$PQRVS,REC,Y", "$PQRVS,REC,S", kAck, 'S', 'Y', 0, 0},
      {3, "$PQRVS,REC,R", "$PQRVQ,REC", Sentence("PQRVR,REC,R"), 'R', 'N', 0, 0},
      {3, "", "$PQRVS,REC,X", kNak, 'N', 'N', 0, 0},
      {3, "", "$PQRVS,REC,Y,Y", kNak, 'N', 'N', 0, 0},
      {3, "", "$PQRVQ,REC,Y", kNak, 'N', 'N', 0, 0},
      // MEM: the SD card and the moved volume only on model 3.
      {1, "", "$PQRVS,MEM,1", kNak, 'N', 'N', 0, 0},
      {2, "", "$PQRVS,MEM,9", kNak, 'N', 'N', 0, 0},
      {2, "", "$PQRVS,MEM,2", kAck, 'N', 'N', 2, 0},
      {3, "", "$PQRVS,MEM,1", kAck, 'N', 'N', 1, 0},
      {3, "", "$PQRVS,MEM,5", kNak, 'N', 'N', 0, 0},
      {3, "$PQRVS,MEM,2", "$PQRVQ,MEM", Sentence("PQRVR,MEM,2"), 'N', 'N', 2, 0},
      // DRD: whole hours, or 5, 15, 20 and 30 minutes; not with a ring file.
      {3, "", "$PQRVS,DRD,45", kNak, 'N', 'N', 0, 0},
      {3, "", "$PQRVS,DRD,120", kAck, 'N', 'N', 0, 120},
      {3, "", "$PQRVS,DRD,15", kAck, 'N', 'N', 0, 15},
      {3, "", "$PQRVS,DRD,1500", kNak, 'N', 'N', 0, 0},
      {3, "$PQRVS,DRD,60", "$PQRVQ,DRD", Sentence("PQRVR,DRD,60"), 'N', 'N', 0, 60},
      // FIL,CUR: no recording port, no file.
      {3, "", "$PQRVQ,FIL,CUR", Sentence("PQRVR,FIL,CUR,NONE"), 'N', 'N', 0, 0},
      {3, "", "$PQRVS,FIL,CUR", kNak, 'N', 'N', 0, 0},
  };
  for (const RecordRow& row : rows) {
    SCOPED_TRACE(std::string(row.setup) + " / " + row.line);
    g_model = row.model;
    ASSERT_EQ(cfg::Set(cfg::recordState::state, 'N'), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::supportSelected::recordTarget, 0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 0), CGNSSStatusOk);
    SetRecordStateLetter('N');
    if (row.setup[0] != '\0') Run(row.setup);
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_EQ(RecordStateLetter(), row.recordLetter);
    EXPECT_EQ(cfg::Get(cfg::recordState::state), row.stored);
    EXPECT_EQ(cfg::Get(cfg::supportSelected::recordTarget), row.memory);
    EXPECT_EQ(cfg::Get(cfg::DRDuration::duration), row.duration);
  }
}

TEST_F(RecordCommandsTest, DurationRefusedWhileTheRingFileIsOn) {
  ASSERT_EQ(cfg::Set(cfg::ring_file::state, 'Y'), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,DRD,15"), kNak);
  EXPECT_EQ(Run("$PQRVS,DRD,0"), kAck);
  EXPECT_EQ(cfg::Get(cfg::DRDuration::duration), 0u);
}

}  // namespace
