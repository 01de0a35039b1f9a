// FIL and FLS through the command interpreter: the forms, the model gates
// and the refusals of names and folders that would leave their volume. The
// removals and listings themselves run on a tq5 (tests/integration).
#include "commands/FileCommands.h"
#include "commands/RecordInterval.h"

#include <gtest/gtest.h>

#include <string>

#include "CommandsFixture.h"
#include "config/ConfigKeys.h"

namespace {

using commandstest::CommandsTest;
using commandstest::Sentence;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

class FileCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    RegisterFileCommands();
    RegisterRecordIntervalCommand();
  }
};

TEST_F(FileCommandsTest, FormsAndModelGatesAsATable) {
  struct Row {
    uint32_t model;
    const char* line;
    std::string answer;
  };
  const Row rows[] = {
      // Without a recording port nothing is open and nothing is listed.
      {3, "$PQRVQ,FIL,CUR", Sentence("PQRVR,FIL,CUR,NONE")},
      {3, "$PQRVS,FIL,CUR", kNak},
      {1, "$PQRVQ,FIL,LST,0", Sentence("PQRVR,FIL,LST,0,0")},
      {1, "$PQRVQ,FIL,LST", Sentence("PQRVR,FIL,LST,0,0")},
      {2, "$PQRVQ,FIL,LST,2,sub", Sentence("PQRVR,FIL,LST,0,0")},
      {1, "$PQRVQ,FIL,LST,1", kNak},
      {1, "$PQRVQ,FIL,LST,0,a,b", kNak},
      {1, "$PQRVQ,FIL,LST,0,../Config", kNak},
      {1, "$PQRVQ,FIL,LST,0,a/../../b", kNak},
      {3, "$PQRVQ,FIL,LST,0", kNak},
      // FIL,D: 0..99 or 999, not on model 3; no transport, no removal.
      {1, "$PQRVS,FIL,D,100", kNak},
      {1, "$PQRVS,FIL,D,x", kNak},
      {1, "$PQRVS,FIL,D,5", kNak},
      {3, "$PQRVS,FIL,D,5", kNak},
      {1, "$PQRVS,FIL", kNak},
      {1, "$PQRVS,FIL,DEL", kNak},
      // FIL,DEL: a first name, plain names, quoted "*.ext" patterns.
      {1, "$PQRVS,FIL,DEL,0,,", kNak},
      {1, "$PQRVS,FIL,DEL,1,,a.par", kNak},
      {1, "$PQRVS,FIL,DEL,0,..,a.par", kNak},
      {1, "$PQRVS,FIL,DEL,0,/x/../../,a.par", kNak},
      {1, "$PQRVS,FIL,DEL,0,,a*.par", kNak},
      {1, "$PQRVS,FIL,DEL,0,,../a.par", kNak},
      {1, "$PQRVS,FIL,DEL,0,,\"*.par'", kNak},
      {3, "$PQRVS,FIL,DEL,0,,a.par", kNak},
      // FIL,PTH: model 3, below a storage medium.
      {3, "$PQRVS,FIL,PTH,/Storage Card/data", kAck},
      {3, "$PQRVQ,FIL,PTH", Sentence("PQRVR,FIL,PTH,/Storage Card/data")},
      {3, "$PQRVS,FIL,PTH,/Program Files/GNSS Ostrel/Config", kNak},
      {3, "$PQRVS,FIL,PTH,/Storage Disk/../Temp", kNak},
      {3, "$PQRVS,FIL,PTH,/Storage Disk", kNak},
      // A path is a folder, never a pattern.
      {3, "$PQRVS,FIL,PTH,/Storage Card/ok*", kNak},
      {3, "$PQRVS,FIL,PTH,/Storage Card/*/x", kNak},
      {3, "$PQRVS,FIL,PTH,/Storage Card/ok?", kNak},
      {1, "$PQRVS,FIL,PTH,/Storage Card/data", kNak},
      {1, "$PQRVQ,FIL,PTH", kNak},
      // FLS: one number 0..99 as a query, not on model 3.
      {1, "$PQRVQ,FLS,0", kNak},  // no recording port to answer
      {1, "$PQRVQ,FLS,100", kNak},
      {1, "$PQRVQ,FLS", kNak},
      {1, "$PQRVS,FLS,0", kNak},
      {3, "$PQRVQ,FLS,0", kNak},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    g_model = row.model;
    EXPECT_EQ(Run(row.line), row.answer);
  }
  // Refused paths were never stored.
  EXPECT_EQ(cfg::Get(cfg::fil_path::path_name), "/Storage Card/data");
}

// DRI: the accepted intervals, and the copy into the output rates of the
// recording ports' elements (7, 8, 9) of the raw messages MPC, DPC, PBN, SBD
// and every KELP message but NAV.
TEST_F(FileCommandsTest, RecordIntervalAsATableAndItsCopyIntoTheOutputRates) {
  struct Row {
    uint32_t rate;  // measurement rate (Hz)
    const char* line;
    bool accepted;
  };
  const Row rows[] = {
      {10, "$PQRVS,DRI,0.05", false}, {20, "$PQRVS,DRI,0.05", true}, {20, "$PQRVS,DRI,0.06", false},
      {10, "$PQRVS,DRI,0.25", false}, {10, "$PQRVS,DRI,1.5", false},  {10, "$PQRVS,DRI,0.2", true},
      {10, "$PQRVS,DRI,999", true},   {10, "$PQRVS,DRI,1000", false}, {10, "$PQRVS,DRI,0", false},
      {10, "$PQRVS,DRI,-1", false},   {10, "$PQRVS,DRI", false},      {10, "$PQRVS,DRI,1,2", false},
      {10, "$PQRVS,DRI,x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_EQ(cfg::Set(cfg::pop_info::pop, row.rate), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::recordInterval::recInterval, 1.0), CGNSSStatusOk);
    EXPECT_EQ(Run(row.line), row.accepted ? kAck : kNak);
    if (!row.accepted) {
      EXPECT_EQ(cfg::Get(cfg::recordInterval::recInterval), 1.0);
    }
  }
  ASSERT_EQ(Run("$PQRVS,DRI,0.2"), kAck);
  EXPECT_EQ(Run("$PQRVQ,DRI"), Sentence("PQRVR,DRI,0.20"));
  EXPECT_EQ(Run("$PQRVQ,DRI,1"), kNak);
  for (uint32_t element = 0; element < 12; ++element) {
    const bool recording = element >= 7 && element <= 9;
    for (uint32_t instance : {0u, 1u, 2u, 10u}) {
      EXPECT_EQ(cfg::Get(cfg::raw_output_message::outputRate, instance, element) == 0.2, recording)
          << "raw " << instance << "/" << element;
    }
    for (uint32_t instance = 0; instance < 8; ++instance) {
      EXPECT_EQ(cfg::Get(cfg::kelp_output_message::outputRate, instance, element) == 0.2,
                recording && instance != 4)
          << "kelp " << instance << "/" << element;
    }
  }
  EXPECT_NE(cfg::Get(cfg::raw_output_message::outputRate, 3, 7), 0.2);
}

TEST(FileDeleteArguments, NamesAsATable) {
  struct Row {
    const char* field;
    bool accepted;
    bool pattern;
    const char* name;
  };
  const Row rows[] = {
      {"a.par", true, false, "a.par"},
      {"\"*.par\"", true, true, "*.par"},
      {"'*.par'", true, true, "*.par"},
      {"\"*.*\"", true, true, "*.*"},
      {"Ring_G-File", true, false, "GRing.current"},
      {"Ring_D-File", true, false, "DRing.current"},
      {"\"*.par'", false, false, ""},
      {"\"a.par\"", false, false, ""},
      {"\"*.\"", false, false, ""},
      {"\"*./x\"", false, false, ""},
      {"*.par", false, false, ""},
      {"..", false, false, ""},
      {"a/b", false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    FileDeleteTarget target;
    ASSERT_EQ(ParseFileDeleteName(row.field, &target), row.accepted);
    if (!row.accepted) continue;
    EXPECT_EQ(target.pattern, row.pattern);
    EXPECT_EQ(target.name, row.name);
  }
}

}  // namespace
