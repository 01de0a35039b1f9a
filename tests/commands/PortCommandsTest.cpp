// PRT, CTS, ECP, BEEP and AGB per model: the port letters each model accepts,
// the baud code limits, the queries' tails, and refusals that change nothing.
#include "commands/PortCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "CommandsFixture.h"
#include "config/ConfigKeys.h"
#include "runtime/Trace.h"

namespace {

using PortCommandsTest = commandstest::CommandsTest;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

std::string Sentence(const std::string& body) {
  std::string text = "$" + body;
  AppendNmeaChecksum(text);
  return text;
}

TEST_F(PortCommandsTest, PrtSetAcceptsEachModelsPortsAndCodes) {
  struct Case {
    uint32_t model;
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      // Model 1: A (0..15) and D (0..9) only.
      {1, "$PQRVS,PRT,A,15", true}, {1, "$PQRVS,PRT,D,9", true},   {1, "$PQRVS,PRT,D,15", false},
      {1, "$PQRVS,PRT,B,5", false}, {1, "$PQRVS,PRT,F,5", false},  {1, "$PQRVS,PRT,C,5", false},
      {1, "$PQRVS,PRT,A,16", false}, {1, "$PQRVS,PRT,A", false},   {1, "$PQRVS,PRT,G,5", false},
      // Model 2: A, B, D, F.
      {2, "$PQRVS,PRT,B,9", true},  {2, "$PQRVS,PRT,F,10", false}, {2, "$PQRVS,PRT,E,5", false},
      {2, "$PQRVS,PRT,AB,5", false},
      // Model 3: A, B, C, F, I; the code is optional and up to 15 everywhere.
      {3, "$PQRVS,PRT,C,15", true}, {3, "$PQRVS,PRT,I,3", true},   {3, "$PQRVS,PRT,D,3", false},
      {3, "$PQRVS,PRT,G,3", false}, {3, "$PQRVS,PRT,B,16", false},
  };
  for (const Case& c : cases) {
    g_model = c.model;
    const char letter = c.line[11];
    const uint32_t before = letter >= 'A' && letter <= 'J' ? cfg::Get(cfg::config_port::code_baud_rate, letter - 'A') : 0;
    EXPECT_EQ(Run(c.line), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
    if (!c.accepted && letter >= 'A' && letter <= 'J') {
      EXPECT_EQ(cfg::Get(cfg::config_port::code_baud_rate, letter - 'A'), before) << c.line;
    }
  }
  g_model = 1;
  ASSERT_EQ(Run("$PQRVS,PRT,D,7"), kAck);
  EXPECT_EQ(cfg::Get(cfg::config_port::code_baud_rate, 'D' - 'A'), 7u);
}

TEST_F(PortCommandsTest, PrtStateOnTheHandheld) {
  g_model = 3;
  EXPECT_EQ(Run("$PQRVS,PRT,B,,OFF"), kAck);
  EXPECT_EQ(cfg::Get(cfg::config_port::state, 1), "OFF");
  EXPECT_EQ(Run("$PQRVQ,PRT,B"), Sentence("PQRVR,PRT,B," + std::to_string(cfg::Get(cfg::config_port::code_baud_rate, 1)) + ",OFF"));
  // Any other text is refused, and stays stored as the store took it.
  EXPECT_EQ(Run("$PQRVS,PRT,B,5,XX"), kNak);
  // Models 1 and 2 ignore a third field.
  g_model = 2;
  EXPECT_EQ(Run("$PQRVS,PRT,B,5,XX"), kAck);
}

TEST_F(PortCommandsTest, PrtQueryTailsAndPorts) {
  g_model = 1;
  ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, 9u, 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::config_port::out_ID, "NTV", 0), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVQ,PRT,A"), Sentence("PQRVR,PRT,A,9"));
  ASSERT_EQ(cfg::Set(cfg::config_port::out_ID, "QRV", 0), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVQ,PRT"), Sentence("PQRVR,PRT,A,9,QRV"));  // the asking port
  struct Case {
    uint32_t model;
    char letter;
    bool answered;
  };
  const Case cases[] = {{1, 'B', false}, {2, 'B', true}, {1, 'I', false}, {2, 'I', false}, {3, 'I', true},
                        {3, 'D', false}, {3, 'J', false}, {1, 'G', true}, {1, 'K', false}};
  for (const Case& c : cases) {
    g_model = c.model;
    const std::string answer = Run(std::string("$PQRVQ,PRT,") + c.letter);
    EXPECT_EQ(answer.starts_with(std::string("$PQRVR,PRT,") + c.letter + ","), c.answered)
        << c.letter << " on model " << c.model << ": " << answer;
  }
}

TEST_F(PortCommandsTest, CtsPortsPerModel) {
  struct Case {
    uint32_t model;
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      {1, "$PQRVS,CTS,A,ON", true},  {1, "$PQRVS,CTS,B,ON", false}, {2, "$PQRVS,CTS,F,ON", true},
      {2, "$PQRVS,CTS,D,ON", false}, {3, "$PQRVS,CTS,B,ON", true},  {3, "$PQRVS,CTS,A,ON", false},
      {2, "$PQRVS,CTS,A,MAYBE", false}, {2, "$PQRVS,CTS,A", false}, {2, "$PQRVS,CTS,,ON", true},
  };
  for (const Case& c : cases) {
    g_model = c.model;
    EXPECT_EQ(Run(c.line), c.accepted ? kAck : kNak) << c.line << " on model " << c.model;
  }
  g_model = 2;
  ASSERT_EQ(Run("$PQRVS,CTS,A,OFF"), kAck);
  EXPECT_EQ(Run("$PQRVQ,CTS,A"), Sentence("PQRVR,CTS,OFF"));
  EXPECT_EQ(Run("$PQRVQ,CTS,D"), kNak);
}

TEST_F(PortCommandsTest, EcpIsModel2AndStaysOnForItsUsers) {
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,ECP,ON"), kNak);
  g_model = 2;
  ASSERT_EQ(Run("$PQRVS,ECP,ON"), kAck);
  EXPECT_EQ(Run("$PQRVQ,ECP"), Sentence("PQRVR,ECP,ON"));
  ASSERT_EQ(cfg::Set(cfg::power_component::heading, "ON"), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,ECP,OFF"), kNak);
  EXPECT_EQ(cfg::Get(cfg::power_component::ECP_ports), "ON");
  ASSERT_EQ(cfg::Set(cfg::power_component::heading, "OFF"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::power_component::CAN_controller, "OFF"), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::exm::extend_memory, "OFF"), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,ECP,OFF"), kAck);
  EXPECT_EQ(cfg::Get(cfg::power_component::ECP_ports), "OFF");
  EXPECT_EQ(Run("$PQRVS,ECP,MAYBE"), kNak);
}

TEST_F(PortCommandsTest, BeepAndAgbStoreWithTheRangeCheck) {
  EXPECT_EQ(Run("$PQRVS,BEEP,ON,30"), kAck);
  EXPECT_EQ(Run("$PQRVQ,BEEP"), Sentence("PQRVR,BEEP,ON,30"));
  EXPECT_EQ(Run("$PQRVS,BEEP,ON,100"), kNak);
  EXPECT_EQ(Run("$PQRVS,BEEP,ON,-1"), kNak);
  EXPECT_EQ(Run("$PQRVS,BEEP,MAYBE"), kNak);
  EXPECT_EQ(Run("$PQRVQ,BEEP"), Sentence("PQRVR,BEEP,ON,30"));
  EXPECT_EQ(Run("$PQRVS,AGB,ON"), kAck);
  EXPECT_EQ(Run("$PQRVQ,AGB"), Sentence("PQRVR,AGB,ON"));
  EXPECT_EQ(Run("$PQRVS,AGB,X"), kNak);
  EXPECT_EQ(Run("$PQRVQ,AGB"), Sentence("PQRVR,AGB,ON"));
}

}  // namespace
