// "$ZUDO,DEBUG": every form with its field-count neighbours, the help text
// byte for byte, the alarm, tap, port speed, test switch and diagnostic
// answers, and the trace mailbox's consumer.
#include "commands/DebugCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CommandsFixture.h"
#include "app/AlarmManager.h"
#include "app/Receiver.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "tests/support/Golden.h"

namespace {

using commandstest::g_model;

const std::string kAck = "$ZUDO,ACK*61\r\n";
const std::string kNak = "$ZUDO,NAK*6C\r\n";

// The body with its checksum and line end.
std::string Sentence(const std::string& body) {
  std::string text = body;
  AppendNmeaChecksum(text);
  return text;
}

// The shared fixture with a receiver object, the trace mailbox (21) and a
// fast clock (the port speed form pauses 3.5 s).
class DebugCommandsTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    receiver_ = std::make_unique<CGNSSReceiverTQ5>();
    gl_Receiver = receiver_.get();
    trace_ = std::make_unique<cMailBox>(kMailBoxTraceDebug, 260, 50, "c_mb_trace_debug", 1);
    platform::ClockSetSpeed(1000.0);
  }
  void TearDown() override {
    trace_.reset();
    gl_Receiver = nullptr;
    receiver_.reset();
    CommandsTest::TearDown();
  }
  std::unique_ptr<CGNSSReceiverTQ5> receiver_;
  std::unique_ptr<cMailBox> trace_;
};

// Each form, then its neighbours with one field more or less, and texts its
// checks refuse. Answers without a plain text are the ACK or NAK alone.
TEST_F(DebugCommandsTest, FormsAndTheirFieldCountNeighbours) {
  struct Case {
    const char* line;
    std::string answer;
  };
  const Case cases[] = {
      {"$ZUDO,DEBUG", kNak},
      {"$ZUDO,DEBUG,NOPE", kNak},
      {"$ZUDO,DEBUG,TRACE,ON", kAck},
      {"$ZUDO,DEBUG,TRACE,ON,1", kNak},
      {"$ZUDO,DEBUG,TRACE", kNak},
      {"$ZUDO,DEBUG,TRACE,OFF", kAck},
      {"$ZUDO,DEBUG,TRACE,SAVE", kAck},
      {"$ZUDO,DEBUG,TRACE,VIEW", kAck},
      {"$ZUDO,DEBUG,TRACE,VIEW,GNSS", kAck},
      {"$ZUDO,DEBUG,TRACE,VIEW,", kAck},  // an empty name: all components
      {"$ZUDO,DEBUG,TRACE,VIEW,GNSS,X", kNak},
      {"$ZUDO,DEBUG,TRACE,SAVE,", kNak},
      {"$ZUDO,DEBUG,TRACE,SET,*,1,0", kAck},
      {"$ZUDO,DEBUG,TRACE,SET,*,1", kNak},
      {"$ZUDO,DEBUG,TRACE,SET,*,1,0,1", kNak},
      {"$ZUDO,DEBUG,TRACE,CONFIG,TERMINAL,0", kAck},
      {"$ZUDO,DEBUG,TRACE,CONFIG,PORT,A", kAck},
      {"$ZUDO,DEBUG,TRACE,CONFIG,PORT", kNak},
      {"$ZUDO,DEBUG,EVT,45,3", kAck},
      {"$ZUDO,DEBUG,EVT,60,70", kAck},  // no such task, no such event bit: no harm
      {"$ZUDO,DEBUG,EVT,45", kNak},
      {"$ZUDO,DEBUG,EVT,45,300", kNak},
      {"$ZUDO,DEBUG,MAIL,21,9", kAck},
      {"$ZUDO,DEBUG,MAIL,60,1", kNak},  // no such mailbox
      {"$ZUDO,DEBUG,MAIL,21", kNak},
      {"$ZUDO,DEBUG,FORMAT", kAck},
      {"$ZUDO,DEBUG,FORMAT,NAND", kAck},
      {"$ZUDO,DEBUG,FORMAT,NAND,1", kNak},
      {"$ZUDO,DEBUG,ALARM,5", kAck},
      {"$ZUDO,DEBUG,ALARM,213", kNak},
      {"$ZUDO,DEBUG,ALARM", kNak},
      {"$ZUDO,DEBUG,ALARM,LEVEL,HIGH", kAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL", "$ZUDO,DEBUG,ALRM,LEVEL,HIGH\r\n" + kAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL,LOW", kAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL", "$ZUDO,DEBUG,ALRM,LEVEL,LOW\r\n" + kAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL,MAX", kNak},
      {"$ZUDO,DEBUG,ALARM,1,2,3", kNak},
      {"$ZUDO,DEBUG,CRASH,1", kNak},
      {"$ZUDO,DEBUG,GSM,LEVEL", "$ZUDO,GSM,LEVEL,error\r\n" + kAck},
      {"$ZUDO,DEBUG,GSM,STATUS", "$ZUDO,GSM,STATUS,error\r\n" + kAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG,3", "$ZUDO,DEBUG,GSM,IPCONFIG,3,0\r\n" + kAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG,3,1", kAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG", kNak},
      {"$ZUDO,DEBUG,TELNET", kAck},
      {"$ZUDO,DEBUG,REDIROUT,ON", kAck},
      {"$ZUDO,DEBUG,BT,cmd", kAck},
      {"$ZUDO,DEBUG,BT", kNak},
      {"$ZUDO,DEBUG,GRID,DEL", kNak},
      {"$ZUDO,DEBUG,GRID,LOD,1,f.txt", kNak},
      {"$ZUDO,DEBUG,SYSTEM,ls", kNak},
      {"$ZUDO,DEBUG,SPYGSM,ON", kAck},
      {"$ZUDO,DEBUG,DSYBT,ON", kAck},
      {"$ZUDO,DEBUG,CHKGSM,ON", kAck},
      {"$ZUDO,DEBUG,CHKGSM", kNak},
      {"$ZUDO,DEBUG,FTPGSM,1,21,a,b,c,d", kAck},
      {"$ZUDO,DEBUG,FTPGSM,1,x,a,b,c,d", kNak},
      {"$ZUDO,DEBUG,SPI,1,7,1", "$ZUDO,DEBUG,SPI,1,7,1,OK\r\n" + kAck},
      {"$ZUDO,DEBUG,SPI,0,3", "$ZUDO,DEBUG,SPI,0,3,OK:1\r\n" + kAck},
      {"$ZUDO,DEBUG,SPI,2,0,1", kNak},
      {"$ZUDO,DEBUG,SPI,0,8", kNak},
      {"$ZUDO,DEBUG,SPI,0,1,2", kNak},
      {"$ZUDO,DEBUG,GNSS,POWER,HIGH", kNak},
      {"$ZUDO,DEBUG,GNSS,POWER,ON", kAck},
      {"$ZUDO,DEBUG,GNSS,BOOT,LOW", kAck},
      {"$ZUDO,DEBUG,GNSS,WAKEUP,ON", kNak},
      {"$ZUDO,DEBUG,GNSS,POWER", Sentence("$ZUDO,DEBUG,GNSS,POWER,OFF") + kAck},
      {"$ZUDO,DEBUG,GNSS,WAKEUP", Sentence("$ZUDO,DEBUG,GNSS,WAKEUP,LOW") + kAck},
      {"$ZUDO,DEBUG,GNSS,SLEEP", kNak},
      {"$ZUDO,DEBUG,CONFIG,KEEP", kNak},
      {"$ZUDO,DEBUG,RDP,KVL,DEL", kAck},
      {"$ZUDO,DEBUG,RDP,KVL,ADD", kNak},
      {"$ZUDO,DEBUG,RDP,KVL", kNak},
      {"$ZUDO,DEBUG,ETH,INIT", kAck},
      {"$ZUDO,DEBUG,ETH,START", kNak},
      {"$ZUDO,DEBUG,ETH,INIT,1", kNak},
      // The factory data serve neither the part number nor the Ethernet
      // settings: PART answers NAK, whatever the length.
      {"$ZUDO,DEBUG,PART", kNak},
      {"$ZUDO,DEBUG,PART,12345", kNak},
      {"$ZUDO,DEBUG,PART,123456", kNak},
      {"$ZUDO,DEBUG,PART,1234567890", kNak},
      {"$ZUDO,DEBUG,PART,12345678901", kNak},
      {"$ZUDO,DEBUG,UPDATE,1", "\r\nCHECK DIRECTORY 1 \r\nDirectory INVALID\r\n" + kAck},
      {"$ZUDO,DEBUG,UPDATE,X", "\nCHECK DIRECTORY\r\nDirectory INVALID\r\n" + kAck},
      {"$ZUDO,DEBUG,UPDATE", kNak},
      {"$ZUDO,DEBUG,LOG,0", kAck},
      {"$ZUDO,DEBUG,LOG,5,-5", kAck},
      {"$ZUDO,DEBUG,LOG,X", kNak},
      {"$ZUDO,DEBUG,HELP,1", kNak},
      {"$ZUDO,DEBUG,TIME,1", kNak},
      {"$ZUDO,DEBUG,TRACE,,ON", kNak},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line), c.answer) << c.line;
  }
}

// The Ethernet status of a device whose factory data hold none of its
// settings: the MAC as zeros and "???" for every address.
TEST_F(DebugCommandsTest, EthernetStatusWithoutFactorySettings) {
  ASSERT_EQ(cfg::Set(cfg::ethernet_component::power, "OFF"), CGNSSStatusOk);
  EXPECT_EQ(Run("$ZUDO,DEBUG,ETH"),
            "$ZUDO,DEBUG,ETH,I,OFF,00:00:00:00:00:00,DHP,0,ADD,???,MSK,???,GTW,???,NMS,???,DN1,???,DN2,???*73\r\n" +
                kAck);
}

TEST_F(DebugCommandsTest, HelpIsSixtyTwoLatin1Lines) {
  testsupport::ExpectGolden(testsupport::SourcePath("tests/commands/golden/debug-help.txt"),
                            Run("$ZUDO,DEBUG,HELP"), testsupport::GoldenKind::kBinary);
}

// 2024-03-10 12:34:56 UTC, time zone 0.
TEST_F(DebugCommandsTest, TimeLinesFromTheServiceClock) {
  platform::ClockSetSpeed(1.0);
  SetUtc(apptest::kStartUtcMs);
  const std::string answer = Run("$ZUDO,DEBUG,TIME");
  EXPECT_EQ(answer.rfind("$PQRVR,GetLocalTime(): day:10, month:3, year:2024, time:4529", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n" + Sentence("$PQRVR,GetUnixTime(): 1710074096") +
                        Sentence("$PQRVR,localtime(): day:10, month:3, year:124") + kAck),
            std::string::npos)
      << answer;
}

TEST_F(DebugCommandsTest, AlarmRangeStopsAtTheLastAlarm) {
  EXPECT_EQ(Run("$ZUDO,DEBUG,ALARM,250,210"), kAck);
  for (int32_t code : {209, 210, 211, 212}) {
    EXPECT_EQ(GetAlarmState(code).IsActive(), code >= 210) << code;
  }
}

// The two board tests: the state answer, ON needing its period (the INI
// test takes an unreadable one as 0), and one switching the other off.
TEST_F(DebugCommandsTest, BoardTestsSwitchEachOtherOff) {
  const std::string cpdOff = "$ZUDO,DEBUG,CPDRST,OFF\r\n" + kAck;
  const std::string iniOn = "$ZUDO,DEBUG,GNSSINI0,ON\r\n" + kAck;
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,X"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,10"), kAck);
  EXPECT_TRUE(receiver_->m_cpdResetTest.load());
  EXPECT_EQ(receiver_->m_cpdResetPeriod.load(), 10u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0,ON,5"), kAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0"), iniOn);
  EXPECT_EQ(receiver_->m_boardIniPeriod.load(), 5u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0,ON,X"), kAck);
  EXPECT_EQ(receiver_->m_boardIniPeriod.load(), 0u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,3"), kAck);
  EXPECT_FALSE(receiver_->m_boardIniTest.load());
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,3,1"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,STOP"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,OFF"), kAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
}

TEST_F(DebugCommandsTest, ObiTestSetOnTheHandheldOnlyAndQueriedEverywhere) {
  for (uint32_t model : {1u, 2u}) {
    g_model = model;
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON,1.5"), kNak);
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,OFF"), kNak);
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,OFF\r\n" + kAck);
  }
  g_model = 3;
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON,1.5"), kAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,ON,1.500000\r\n" + kAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,GO,1.5"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,OFF"), kAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,OFF\r\n" + kAck);
}

// PRT: each port's code range, stored without the store's check; port G
// also tells the board's own port A its new speed.
TEST_F(DebugCommandsTest, PortSpeedPerPort) {
  struct Case {
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      {"$ZUDO,DEBUG,PRT,A,15", true}, {"$ZUDO,DEBUG,PRT,A,16", false}, {"$ZUDO,DEBUG,PRT,B,9", true},
      {"$ZUDO,DEBUG,PRT,D,10", false}, {"$ZUDO,DEBUG,PRT,F,0", true},  {"$ZUDO,DEBUG,PRT,H,1", false},
      {"$ZUDO,DEBUG,PRT,H,2", true},  {"$ZUDO,DEBUG,PRT,J,9", true},   {"$ZUDO,DEBUG,PRT,C,1", false},
      {"$ZUDO,DEBUG,PRT,I,1", false}, {"$ZUDO,DEBUG,PRT,G,14", false}, {"$ZUDO,DEBUG,PRT,K,1", false},
  };
  for (const Case& c : cases) {
    const char letter = c.line[16];
    const uint32_t before = cfg::Get(cfg::config_port::code_baud_rate, letter - 'A');
    EXPECT_EQ(Run(c.line), c.accepted ? kAck : kNak) << c.line;
    const uint32_t code = static_cast<uint32_t>(std::stoul(c.line + 18));
    EXPECT_EQ(cfg::Get(cfg::config_port::code_baud_rate, letter - 'A'), c.accepted ? code : before) << c.line;
  }
  FakeTransport::Take('G');
  EXPECT_EQ(Run("$ZUDO,DEBUG,PRT,G,13"), kAck);
  EXPECT_EQ(FakeTransport::Take('G'), "$PQRVS,SPD,A,13\r\n");
}

// The debug taps: TEE, SPY (no loop of two), DSY, SPYMES (never port B).
TEST_F(DebugCommandsTest, TapForms) {
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,A,G"), kAck);
  EXPECT_EQ(portA_->TeeTarget(), board_.get());
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,A,OFF"), kAck);
  EXPECT_EQ(portA_->TeeTarget(), nullptr);
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,R,A"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,A,G"), kAck);
  EXPECT_EQ(portA_->SpyTarget(), board_.get());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,G,A"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,A,OFF"), kAck);
  EXPECT_EQ(portA_->SpyTarget(), nullptr);
  EXPECT_EQ(portA_->TeeTarget(), nullptr);
  EXPECT_EQ(Run("$ZUDO,DEBUG,DSY,G,A"), kAck);
  EXPECT_FALSE(board_->DecodeEnabled());
  EXPECT_EQ(Run("$ZUDO,DEBUG,DSY,G,OFF"), kAck);
  EXPECT_TRUE(board_->DecodeEnabled());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,B,1"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G,2"), kNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G"), kNak);  // three fields: the OFF form only
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G,1"), kAck);
  EXPECT_FALSE(portA_->SpyRawMode());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,OFF"), kAck);
  EXPECT_TRUE(portA_->SpyRawMode());
  EXPECT_EQ(Run("$ZUDO,DEBUG,VST,A,M"), kNak);  // no relay port here
}

// A consumer of the trace mailbox, as the service's trace task.
class TraceConsumer : public cTask {
 public:
  TraceConsumer() : cTask(46, "trace", 100.0, 0, 0x10000) {}
  uint32_t Run() override {
    cMailBox* box = GetMailBox(kMailBoxTraceDebug);
    auto mail = std::make_unique<CGNSSMail>();
    while (box != nullptr && box->Receive(*mail, CGNSSWaitInfinite) == CGNSSStatusOk && mail->code != CGNSSMailStop) {
      ServeTraceMail(*mail);
      served.fetch_add(1);
    }
    return 0;
  }
  std::atomic<int> served{0};
};

// With a consumer on the trace mailbox, sixty trace forms in a row are all
// acknowledged (a burst waits for room) and the mailbox-full alarm never
// comes.
TEST_F(DebugCommandsTest, TraceMailboxConsumerKeepsUp) {
  platform::ClockSetSpeed(1.0);
  TraceConsumer consumer;
  ASSERT_EQ(consumer.Start(), CGNSSStatusOk);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(Run("$ZUDO,DEBUG,TRACE,VIEW,GNSS"), kAck) << i;
  for (int i = 0; i < 500 && consumer.served.load() < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(consumer.served.load(), 60);
  SendMail(trace_.get(), CGNSSMailStop, 0, 0, nullptr);
  consumer.WaitForEnd(CGNSSWaitInfinite);
  EXPECT_FALSE(GetAlarmState(24).IsActive());
}

}  // namespace
