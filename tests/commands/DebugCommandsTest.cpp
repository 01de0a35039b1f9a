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
#include "gnss/BoardControl.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "platform/Registry.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "tests/runtime/TraceRecorder.h"
#include "tests/support/Golden.h"

namespace {

using commandstest::g_model;

const std::string kZudoAck = "$ZUDO,ACK*61\r\n";
const std::string kZudoNak = "$ZUDO,NAK*6C\r\n";

// The body with its checksum and line end.
std::string ZudoSentence(const std::string& body) {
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
      {"$ZUDO,DEBUG", kZudoNak},
      {"$ZUDO,DEBUG,NOPE", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,ON", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,ON,1", kZudoNak},
      {"$ZUDO,DEBUG,TRACE", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,OFF", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,SAVE", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,VIEW", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,VIEW,GNSS", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,VIEW,", kZudoAck},  // an empty name: all components
      {"$ZUDO,DEBUG,TRACE,VIEW,GNSS,X", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,SAVE,", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,SET,*,1,0", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,SET,*,1", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,SET,*,1,0,1", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,CONFIG,TERMINAL,0", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,CONFIG,PORT,A", kZudoAck},
      {"$ZUDO,DEBUG,TRACE,CONFIG,PORT", kZudoNak},
      {"$ZUDO,DEBUG,EVT,45,3", kZudoAck},
      {"$ZUDO,DEBUG,EVT,60,70", kZudoAck},  // no such task, no such event bit: no harm
      {"$ZUDO,DEBUG,EVT,45", kZudoNak},
      {"$ZUDO,DEBUG,EVT,45,300", kZudoNak},
      {"$ZUDO,DEBUG,MAIL,21,9", kZudoAck},
      {"$ZUDO,DEBUG,MAIL,60,1", kZudoNak},  // no such mailbox
      {"$ZUDO,DEBUG,MAIL,21", kZudoNak},
      {"$ZUDO,DEBUG,FORMAT", kZudoAck},
      {"$ZUDO,DEBUG,FORMAT,NAND", kZudoAck},
      {"$ZUDO,DEBUG,FORMAT,NAND,1", kZudoNak},
      {"$ZUDO,DEBUG,ALARM,5", kZudoAck},
      {"$ZUDO,DEBUG,ALARM,213", kZudoNak},
      {"$ZUDO,DEBUG,ALARM", kZudoNak},
      {"$ZUDO,DEBUG,ALARM,LEVEL,HIGH", kZudoAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL", "$ZUDO,DEBUG,ALRM,LEVEL,HIGH\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL,LOW", kZudoAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL", "$ZUDO,DEBUG,ALRM,LEVEL,LOW\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,ALARM,LEVEL,MAX", kZudoNak},
      {"$ZUDO,DEBUG,ALARM,1,2,3", kZudoNak},
      {"$ZUDO,DEBUG,CRASH,1", kZudoNak},
      {"$ZUDO,DEBUG,GSM,LEVEL", "$ZUDO,GSM,LEVEL,error\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,GSM,STATUS", "$ZUDO,GSM,STATUS,error\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG,3", "$ZUDO,DEBUG,GSM,IPCONFIG,3,0\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG,3,1", kZudoAck},
      {"$ZUDO,DEBUG,GSM,IPCONFIG", kZudoNak},
      {"$ZUDO,DEBUG,TELNET", kZudoAck},
      {"$ZUDO,DEBUG,REDIROUT,ON", kZudoAck},
      {"$ZUDO,DEBUG,BT,cmd", kZudoAck},
      {"$ZUDO,DEBUG,BT", kZudoNak},
      {"$ZUDO,DEBUG,GRID,DEL", kZudoNak},
      {"$ZUDO,DEBUG,GRID,LOD,1,f.txt", kZudoNak},
      {"$ZUDO,DEBUG,SYSTEM,ls", kZudoNak},
      {"$ZUDO,DEBUG,SPYGSM,ON", kZudoAck},
      {"$ZUDO,DEBUG,DSYBT,ON", kZudoAck},
      {"$ZUDO,DEBUG,CHKGSM,ON", kZudoAck},
      {"$ZUDO,DEBUG,CHKGSM", kZudoNak},
      {"$ZUDO,DEBUG,FTPGSM,1,21,a,b,c,d", kZudoAck},
      {"$ZUDO,DEBUG,FTPGSM,1,x,a,b,c,d", kZudoNak},
      {"$ZUDO,DEBUG,SPI,1,7,1", "$ZUDO,DEBUG,SPI,1,7,1,OK\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,SPI,0,3", "$ZUDO,DEBUG,SPI,0,3,OK:1\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,SPI,2,0,1", kZudoNak},
      {"$ZUDO,DEBUG,SPI,0,8", kZudoNak},
      {"$ZUDO,DEBUG,SPI,0,1,2", kZudoNak},
      {"$ZUDO,DEBUG,GNSS,POWER,HIGH", kZudoNak},
      {"$ZUDO,DEBUG,GNSS,POWER,ON", kZudoAck},
      {"$ZUDO,DEBUG,GNSS,BOOT,LOW", kZudoAck},
      {"$ZUDO,DEBUG,GNSS,WAKEUP,ON", kZudoNak},
      {"$ZUDO,DEBUG,GNSS,POWER", ZudoSentence("$ZUDO,DEBUG,GNSS,POWER,OFF") + kZudoAck},
      {"$ZUDO,DEBUG,GNSS,WAKEUP", ZudoSentence("$ZUDO,DEBUG,GNSS,WAKEUP,LOW") + kZudoAck},
      {"$ZUDO,DEBUG,GNSS,SLEEP", kZudoNak},
      {"$ZUDO,DEBUG,CONFIG,KEEP", kZudoNak},
      {"$ZUDO,DEBUG,RDP,KVL,DEL", kZudoAck},
      {"$ZUDO,DEBUG,RDP,KVL,ADD", kZudoNak},
      {"$ZUDO,DEBUG,RDP,KVL", kZudoNak},
      {"$ZUDO,DEBUG,ETH,INIT", kZudoAck},
      {"$ZUDO,DEBUG,ETH,START", kZudoNak},
      {"$ZUDO,DEBUG,ETH,INIT,1", kZudoNak},
      // The factory data serve neither the part number nor the Ethernet
      // settings: PART answers NAK, whatever the length.
      {"$ZUDO,DEBUG,PART", kZudoNak},
      {"$ZUDO,DEBUG,PART,12345", kZudoNak},
      {"$ZUDO,DEBUG,PART,123456", kZudoNak},
      {"$ZUDO,DEBUG,PART,1234567890", kZudoNak},
      {"$ZUDO,DEBUG,PART,12345678901", kZudoNak},
      {"$ZUDO,DEBUG,UPDATE,1", "\r\nCHECK DIRECTORY 1 \r\nDirectory INVALID\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,UPDATE,X", "\nCHECK DIRECTORY\r\nDirectory INVALID\r\n" + kZudoAck},
      {"$ZUDO,DEBUG,UPDATE", kZudoNak},
      {"$ZUDO,DEBUG,LOG,0", kZudoAck},
      {"$ZUDO,DEBUG,LOG,5,-5", kZudoAck},
      {"$ZUDO,DEBUG,LOG,X", kZudoNak},
      {"$ZUDO,DEBUG,HELP,1", kZudoNak},
      {"$ZUDO,DEBUG,TIME,1", kZudoNak},
      {"$ZUDO,DEBUG,TRACE,,ON", kZudoNak},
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
                kZudoAck);
}

// The phone's level and state from the platform's phone values
// (HKLM "System\State\Phone"): "Signal Strength Raw" as a real, the nine
// state values in order (the first 3 for bit 0x20000, the second the network
// class: 0 for bit 0x200000, 1 for 0x400000, 2 for 0x800000), and "error"
// for a value the key does not hold (without the key at all: the table
// above).
TEST_F(DebugCommandsTest, GsmLevelAndStatusFromThePhoneValues) {
  const auto status = [](int gsm, int init) {
    return "$ZUDO,GSM,STATUS,GSM: " + std::to_string(gsm) + ", INIT: " + std::to_string(init) +
           ", NETWORK: 0, BAT: 0, SIGNAL: 0, SERVICE: 0, MESSAGE: 0, CALL: 0, SMS: 0\r\n" + kZudoAck;
  };
  const std::string levelError = "$ZUDO,GSM,LEVEL,error\r\n" + kZudoAck;
  const std::string statusError = "$ZUDO,GSM,STATUS,error\r\n" + kZudoAck;
  constexpr int64_t kAbsent = -1;
  struct Case {
    int64_t signal;
    int64_t status;
    std::string level;
    std::string state;
  };
  const Case cases[] = {
      {20, 0x800000, "$ZUDO,GSM,LEVEL,20.000000\r\n" + kZudoAck, status(0, 2)},
      {0, 0x400000, "$ZUDO,GSM,LEVEL,0.000000\r\n" + kZudoAck, status(0, 1)},
      {31, 0x220000, "$ZUDO,GSM,LEVEL,31.000000\r\n" + kZudoAck, status(3, 0)},
      {99, 0x10, "$ZUDO,GSM,LEVEL,99.000000\r\n" + kZudoAck, status(0, 0)},
      {kAbsent, 0x800000, levelError, status(0, 2)},
      {17, kAbsent, "$ZUDO,GSM,LEVEL,17.000000\r\n" + kZudoAck, statusError},
  };
  for (const Case& c : cases) {
    platform::RegistryKey key;
    ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone"), 0u);
    const auto put = [&key](const char* name, int64_t value) {
      if (value == kAbsent) {
        key.DeleteValue(name);
      } else {
        ASSERT_EQ(key.SetDword(name, static_cast<uint32_t>(value)), 0u);
      }
    };
    put("Signal Strength Raw", c.signal);
    put("Status", c.status);
    EXPECT_EQ(Run("$ZUDO,DEBUG,GSM,LEVEL"), c.level) << c.signal;
    EXPECT_EQ(Run("$ZUDO,DEBUG,GSM,STATUS"), c.state) << std::hex << c.status;
  }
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
  EXPECT_NE(answer.find("\r\n" + ZudoSentence("$PQRVR,GetUnixTime(): 1710074096") +
                        ZudoSentence("$PQRVR,localtime(): day:10, month:3, year:124") + kZudoAck),
            std::string::npos)
      << answer;
}

TEST_F(DebugCommandsTest, AlarmRangeStopsAtTheLastAlarm) {
  EXPECT_EQ(Run("$ZUDO,DEBUG,ALARM,250,210"), kZudoAck);
  for (int32_t code : {209, 210, 211, 212}) {
    EXPECT_EQ(GetAlarmState(code).IsActive(), code >= 210) << code;
  }
}

// The two board tests: the state answer, ON needing its period (the INI
// test takes an unreadable one as 0), and one switching the other off.
TEST_F(DebugCommandsTest, BoardTestsSwitchEachOtherOff) {
  const std::string cpdOff = "$ZUDO,DEBUG,CPDRST,OFF\r\n" + kZudoAck;
  const std::string iniOn = "$ZUDO,DEBUG,GNSSINI0,ON\r\n" + kZudoAck;
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,X"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,10"), kZudoAck);
  EXPECT_TRUE(receiver_->m_cpdResetTest.load());
  EXPECT_EQ(receiver_->m_cpdResetPeriod.load(), 10u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0,ON,5"), kZudoAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0"), iniOn);
  EXPECT_EQ(receiver_->m_boardIniPeriod.load(), 5u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSSINI0,ON,X"), kZudoAck);
  EXPECT_EQ(receiver_->m_boardIniPeriod.load(), 0u);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,3"), kZudoAck);
  EXPECT_FALSE(receiver_->m_boardIniTest.load());
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,ON,3,1"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,STOP"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST,OFF"), kZudoAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,CPDRST"), cpdOff);
}

// The board's power cycle by command: off and on again, refused with nothing
// switched while a reset holds the board (or once the service's stop began).
TEST_F(DebugCommandsTest, BoardResetCyclesThePowerUnlessTheBoardIsHeld) {
  TraceRecorder traces;
  const auto switches = [&traces] {
    std::vector<std::string> lines = traces.Take();
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("GNSS switched"); });
    return lines;
  };
  {
    const CGNSSBoardHold hold;
    EXPECT_EQ(Run("$ZUDO,DEBUG,GNSS,RESET,HIGH"), kZudoNak);
    EXPECT_EQ(switches(), std::vector<std::string>{});
  }
  EXPECT_EQ(Run("$ZUDO,DEBUG,GNSS,RESET,LOW"), kZudoAck);
  EXPECT_EQ(switches(), (std::vector<std::string>{"GNSS switched OFF\n", "GNSS switched ON\n"}));
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 1);
}

TEST_F(DebugCommandsTest, ObiTestSetOnTheHandheldOnlyAndQueriedEverywhere) {
  for (uint32_t model : {1u, 2u}) {
    g_model = model;
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON,1.5"), kZudoNak);
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,OFF"), kZudoNak);
    EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,OFF\r\n" + kZudoAck);
  }
  g_model = 3;
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON,1.5"), kZudoAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,ON,1.500000\r\n" + kZudoAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,ON"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,GO,1.5"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI,OFF"), kZudoAck);
  EXPECT_EQ(Run("$ZUDO,DEBUG,OBI"), "$ZUDO,DEBUG,OBI,OFF\r\n" + kZudoAck);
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
    EXPECT_EQ(Run(c.line), c.accepted ? kZudoAck : kZudoNak) << c.line;
    const uint32_t code = static_cast<uint32_t>(std::stoul(c.line + 18));
    EXPECT_EQ(cfg::Get(cfg::config_port::code_baud_rate, letter - 'A'), c.accepted ? code : before) << c.line;
  }
  FakeTransport::Take('G');
  EXPECT_EQ(Run("$ZUDO,DEBUG,PRT,G,13"), kZudoAck);
  EXPECT_EQ(FakeTransport::Take('G'), "$PQRVS,SPD,A,13\r\n");
}

// The debug taps: TEE, SPY (no loop of two), DSY, SPYMES (never port B).
TEST_F(DebugCommandsTest, TapForms) {
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,A,G"), kZudoAck);
  EXPECT_EQ(portA_->TeeTarget(), board_.get());
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,A,OFF"), kZudoAck);
  EXPECT_EQ(portA_->TeeTarget(), nullptr);
  EXPECT_EQ(Run("$ZUDO,DEBUG,TEE,R,A"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,A,G"), kZudoAck);
  EXPECT_EQ(portA_->SpyTarget(), board_.get());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,G,A"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,A,OFF"), kZudoAck);
  EXPECT_EQ(portA_->SpyTarget(), nullptr);
  EXPECT_EQ(portA_->TeeTarget(), nullptr);
  EXPECT_EQ(Run("$ZUDO,DEBUG,DSY,G,A"), kZudoAck);
  EXPECT_FALSE(board_->DecodeEnabled());
  EXPECT_EQ(Run("$ZUDO,DEBUG,DSY,G,OFF"), kZudoAck);
  EXPECT_TRUE(board_->DecodeEnabled());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,B,1"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G,2"), kZudoNak);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G"), kZudoNak);  // three fields: the OFF form only
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,G,1"), kZudoAck);
  EXPECT_FALSE(portA_->SpyRawMode());
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPYMES,A,OFF"), kZudoAck);
  EXPECT_TRUE(portA_->SpyRawMode());
  EXPECT_EQ(Run("$ZUDO,DEBUG,VST,A,M"), kZudoNak);  // no relay port here
}

// The relay from E to A is switched off only when the relay takes the mail
// that clears its destination; while its mailbox has no room, VST OFF is
// refused and the relay, its source and the loop check's link stay as they
// were, so that no tap can be set up that the relay would feed back.
TEST_F(DebugCommandsTest, RelayOffThatTheRelayCannotTakeChangesNothing) {
  CGNSSPortStream portE('E', CGNSSStream::kPortBufferSize, 1);
  CGNSSPortStream relay('Z', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(portE);
  FakeTransport::OpenOn(relay);
  ASSERT_EQ(Run("$ZUDO,DEBUG,VST,E,A"), kZudoAck);
  ASSERT_EQ(relay.RelayTarget(), portA_.get());
  ASSERT_EQ(portE.CopyTarget(0), &relay);
  FakeTransport::SetRefusesControls('Z', true);
  EXPECT_EQ(Run("$ZUDO,DEBUG,VST,E,OFF"), kZudoNak);
  EXPECT_EQ(relay.RelayTarget(), portA_.get());
  EXPECT_EQ(portE.CopyTarget(0), &relay);
  EXPECT_EQ(Run("$ZUDO,DEBUG,SPY,A,Z"), kZudoNak);  // A's copy would come back through the relay
  FakeTransport::SetRefusesControls('Z', false);
  EXPECT_EQ(Run("$ZUDO,DEBUG,VST,E,OFF"), kZudoAck);
  EXPECT_EQ(relay.RelayTarget(), nullptr);
  EXPECT_EQ(portE.CopyTarget(0), nullptr);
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
  for (int i = 0; i < 60; ++i) EXPECT_EQ(Run("$ZUDO,DEBUG,TRACE,VIEW,GNSS"), kZudoAck) << i;
  for (int i = 0; i < 500 && consumer.served.load() < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(consumer.served.load(), 60);
  SendMail(trace_.get(), CGNSSMailStop, 0, 0, nullptr);
  consumer.WaitForEnd(CGNSSWaitInfinite);
  EXPECT_FALSE(GetAlarmState(24).IsActive());
}

}  // namespace
