// NRC through the command interpreter: switching, the path and its
// refusals, the queries, and the asking port.
#include <gtest/gtest.h>

#include <string>

#include "CommandsFixture.h"
#include "app/AlarmManager.h"
#include "commands/NrcCommand.h"
#include "config/ConfigKeys.h"
#include "record/NrcRecording.h"

namespace {

using commandstest::CommandsTest;
using commandstest::Sentence;
using commandstest::kAck;
using commandstest::kNak;

// Each test starts with the NRC keyword registered and the asking port at 0. TearDown sets it to 0
// again so that a test ending with recording on does not leave an asking port behind.
class NrcCommandTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    RegisterNrcCommand();
    SetNrcAskingPort(0);
  }
  void TearDown() override {
    SetNrcAskingPort(0);
    CommandsTest::TearDown();
  }
};

// With no path stored, ON is answered with NAK and then a FAIL sentence. It raises alarm 212 as
// the first active one, and leaves the stored state OFF and the asking port 0.
TEST_F(NrcCommandTest, OnWithoutAPathAnswersNakAndFailAndKeepsTheState) {
  EXPECT_EQ(Run("$PQRVS,NRC,ON"), kNak + Sentence("PQRVR,NRC,FAIL"));
  EXPECT_EQ(GetFirstActiveAlarm(), 212);
  EXPECT_TRUE(cfg::Is(cfg::nrc::state, "OFF"));
  EXPECT_EQ(NrcAskingPort(), 0);
  // Fed without an answer: nothing is said.
  FakeTransport::Take('A');
  // The Take just before drains port A's written text, so the check sees only this line's output;
  // a second argument of 0 asks for no answer.
  portA_->ProcessCommand("$PQRVS,NRC,ON\r\n", 0);
  EXPECT_EQ(FakeTransport::Take('A'), "");
}

// Only a file below a storage medium, named by plain components.
TEST_F(NrcCommandTest, PathsAsATable) {
  struct Row {
    const char* path;
    bool accepted;
  };
  const Row rows[] = {
      {"/Storage Disk/nrc/a.nrc", true},
      {"/Storage Card/a.nrc", true},
      {"/USB Storage/x/y/a.nrc", true},
      {"/Program Files/x.nrc", false},
      {"/Program Files/GNSS Ostrel/Config/CURRENT.UCF", false},
      {"/Storage Disk/../Program Files/x.nrc", false},
      {"/Storage Disk/./a.nrc", false},
      {"/Storage Disk//a.nrc", false},
      {"/Storage Disk/", false},
      {"/Storage Disk", false},
      {"Storage Disk/a.nrc", false},
      {"/Storage Diskette/a.nrc", false},
  };
  // A known earlier path is stored first, so that a refused row shows up as that path left
  // unchanged.
  ASSERT_EQ(cfg::Set(cfg::nrc::path_name, "/Storage Disk/old.nrc"), CGNSSStatusOk);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Run(std::string("$PQRVS,NRC,FIL,") + row.path), row.accepted ? kAck : kNak);
    const std::string stored = cfg::Get(cfg::nrc::path_name);
    EXPECT_EQ(stored, row.accepted ? row.path : "/Storage Disk/old.nrc");
    // Restoring after every row means an accepted path cannot be mistaken for the old one in the
    // next row.
    ASSERT_EQ(cfg::Set(cfg::nrc::path_name, "/Storage Disk/old.nrc"), CGNSSStatusOk);
  }
  EXPECT_EQ(Run("$PQRVS,NRC,FIL," + std::string(260, 'a')), kNak);
}

TEST_F(NrcCommandTest, SwitchingAndQueries) {
  struct Row {
    const char* line;
    std::string answer;
    const char* state;  // stored afterwards
    uint8_t asking;     // asking port afterwards
  };
  // The rows run in order, and each row's expected state and asking port depend on the lines
  // before it. ON through port A makes 'A' the asking port, while OFF or a new path sets it back
  // to 0.
  const Row rows[] = {
      {"$PQRVS,NRC,FIL,/Storage Disk/nrc/a.nrc", kAck, "OFF", 0},
      {"$PQRVQ,NRC,FIL", Sentence("PQRVR,NRC,FIL,/Storage Disk/nrc/a.nrc"), "OFF", 0},
      {"$PQRVS,NRC,ON", kAck, "ON", 'A'},
      {"$PQRVQ,NRC", Sentence("PQRVR,NRC,ON"), "ON", 'A'},
      {"$PQRVS,NRC,OFF", kAck, "OFF", 0},
      {"$PQRVQ,NRC", Sentence("PQRVR,NRC,OFF"), "OFF", 0},
      {"$PQRVS,NRC,ON", kAck, "ON", 'A'},
      {"$PQRVS,NRC,FIL,/Storage Disk/nrc/b.nrc", kAck, "ON", 0},  // a new path forgets the asking port
      {"$PQRVS,NRC,MAYBE", kNak, "ON", 0},
      {"$PQRVS,NRC,FIL", kNak, "ON", 0},
      {"$PQRVS,NRC,ON,OFF", kNak, "ON", 0},
      {"$PQRVS,NRC", kNak, "ON", 0},
      {"$PQRVQ,NRC,PATH", kNak, "ON", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_TRUE(cfg::Is(cfg::nrc::state, row.state));
    EXPECT_EQ(NrcAskingPort(), row.asking);
  }
  // Fed without an answer ("ACK wanted" 0): no asking port, nothing said.
  FakeTransport::Take('A');
  // Even without an answer, OFF then ON still ends with ON stored, but no asking port is set.
  portA_->ProcessCommand("$PQRVS,NRC,OFF\r\n", 0);
  portA_->ProcessCommand("$PQRVS,NRC,ON\r\n", 0);
  EXPECT_EQ(FakeTransport::Take('A'), "");
  EXPECT_TRUE(cfg::Is(cfg::nrc::state, "ON"));
  EXPECT_EQ(NrcAskingPort(), 0);
}

}  // namespace
