// The answers of a port that runs a script: every form in which a handler
// answers (reply sentences, acknowledgements and refusals, plain texts,
// listings written block by block or line by line) goes into the script's
// log through the port's transport, and nothing reaches the port itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "GnssCommandsTestSupport.h"
#include "app/Receiver.h"
#include "config/ConfigFiles.h"
#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"

namespace {

class ScriptAnswersTest : public gnsscmdtest::GnssCommandsTest {
 protected:
  void SetUp() override {
    GnssCommandsTest::SetUp();
    receiver_ = std::make_unique<CGNSSReceiverTQ5>();  // the maintenance forms read its test flags
    gl_Receiver = receiver_.get();
    SetConfigFolder(kDefaultConfigFolder);
    std::filesystem::create_directories(platform::MapDevicePath(kDefaultConfigFolder).value());
    DestroyAntennaTable();
    DestroyReceiverTable();
  }
  void TearDown() override {
    portA_->SetScriptLogActive(false);
    DestroyAntennaTable();
    DestroyReceiverTable();
    gl_Receiver = nullptr;
    receiver_.reset();
    GnssCommandsTest::TearDown();
  }
  std::unique_ptr<CGNSSReceiverTQ5> receiver_;
};

TEST_F(ScriptAnswersTest, EveryAnswerOfAScriptGoesToItsLog) {
  struct Case {
    const char* line;
    uint32_t model;
    std::string logged;  // what the log must hold
  };
  const Case cases[] = {
      {"$PQRVQ,PAR,PRT", 3, " PORT SETTINGS:               |\r\n"},                // a listing block
      {"$ZUDO,DEBUG,CPDRST", 3, "$ZUDO,DEBUG,CPDRST,OFF\r\n$ZUDO,ACK*61\r\n"},   // a plain answer
      {"$ZUDO,DEBUG,ALARM,LEVEL", 3, "$ZUDO,DEBUG,ALRM,LEVEL,"},                   // the alarm level
      {"$PQRVQ,ANP", 3, "LIST OF PREDEFINED ANTENNAS (0):\r\n"},                  // lines of names
      {"$PQRVQ,ANP", 3, "RECEIVED ANTENNA: \r\n"},
      {"$PQRVQ,RCP", 3, "RECEIVED RECEIVER: \r\n"},
      {"$PQRVQ,RAW", 2, "RAW:  MPC DPC PBN"},
      {"$PQRVQ,KLP", 3, "KELP: MES PVT ATR"},
      {"$PQRVQ,VERSION", 3, "RECEIVER VERSION: "},
      {"$PQRVQ,MET", 2, "MET PARAMETERS SETTINGS\r\n"},
      {"$PQRVQ,ANR", 3, gnsscmdtest::Reply("$PQRVR,ANR,ON")},                      // a reply sentence
      {"$PQRVS,ANR,ARP", 3, commandstest::kAck},
      {"$PQRVS,ANR,NONE", 3, commandstest::kNak},
  };
  portA_->SetScriptLogActive(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    commandstest::g_model = c.model;
    FakeTransport::TakeScriptLog('A');
    EXPECT_EQ(Run(c.line), "");
    const std::string log = FakeTransport::TakeScriptLog('A');
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  // Without the script the port has its answers again.
  portA_->SetScriptLogActive(false);
  EXPECT_EQ(Run("$PQRVQ,ANR"), gnsscmdtest::Reply("$PQRVR,ANR,ARP"));
  EXPECT_EQ(FakeTransport::TakeScriptLog('A'), "");
}

}  // namespace
