// PRT, CTS, BTH, ECP, CAN, BRD, BEEP and AGB per model: the port letters each
// model accepts, the baud code limits, the queries' tails, and refusals that
// change nothing.
#include "commands/PortCommands.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "IO/BT/src/StreamIOBT.h"
#include "app/AlarmManager.h"
#include "app/Receiver.h"
#include "config/ConfigKeys.h"
#include "runtime/Trace.h"

namespace {

using PortCommandsTest = commandstest::CommandsTest;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

using commandstest::Sentence;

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
  // Any other text is refused, and stays stored as the store took it; so is
  // an empty one.
  EXPECT_EQ(Run("$PQRVS,PRT,B,5,XX"), kNak);
  EXPECT_EQ(Run("$PQRVS,PRT,A,,"), kNak);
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

// The shared fixture with more port streams, made on demand.
class PeripheralCommandsTest : public commandstest::CommandsTest {
 protected:
  void TearDown() override {
    for (auto& port : ports_) FakeTransport::SetClosed(port->Letter(), false);
    ports_.clear();
    CommandsTest::TearDown();
  }
  CGNSSPortStream& AddPort(char letter) {
    ports_.push_back(std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1));
    FakeTransport::OpenOn(*ports_.back());
    FakeTransport::TakeControls(static_cast<uint8_t>(letter));
    return *ports_.back();
  }
  std::vector<std::unique_ptr<CGNSSPortStream>> ports_;
};

TEST_F(PeripheralCommandsTest, BluetoothPinAddressAndName) {
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,1234"), kNak);  // no port C
  AddPort('C');
  // A connection open on port C: the PIN and the name are rejected with an
  // alarm and the handler's own NAK.
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,1234"), kNak);
  EXPECT_TRUE(GetAlarmState(91).m_flags & CGNSSAlarmState::kFlagActive);
  EXPECT_EQ(Run("$PQRVS,BTH,NAME,Rover"), kNak);
  EXPECT_TRUE(GetAlarmState(90).m_flags & CGNSSAlarmState::kFlagActive);
  EXPECT_TRUE(FakeTransport::TakeControls('C').empty());
  EXPECT_NE(cfg::Get(cfg::BTH::pin), "1234");
  FakeTransport::SetClosed('C', true);
  struct Case {
    std::string line;
    bool accepted;
    std::vector<uint32_t> controls;
  };
  const Case cases[] = {
      {"$PQRVS,BTH,PIN,12a4", false, {}},
      {"$PQRVS,BTH,PIN,", false, {}},
      {"$PQRVS,BTH,PIN,4321", true, {6, 7}},
      {"$PQRVS,BTH,PIN,-1", true, {6}},
      {"$PQRVS,BTH,MAC,00:11:22:33:44", false, {}},
      {"$PQRVS,BTH,MAC,00:11:22:33:44:zz", false, {}},
      {"$PQRVS,BTH,MAC,00:11:22:aa:BB:ff", true, {9}},
      {"$PQRVS,BTH,NAME," + std::string(64, 'n'), true, {11}},
      {"$PQRVS,BTH,NAME," + std::string(65, 'n'), false, {}},
      {"$PQRVS,BTH,PRT,COM9", false, {}},  // the handheld's form
      {"$PQRVS,BTH,XYZ,1", false, {}},
      {"$PQRVS,BTH,PIN", false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.line), c.accepted ? kAck : kNak) << c.line;
    EXPECT_EQ(FakeTransport::TakeControls('C'), c.controls) << c.line;
  }
  EXPECT_EQ(cfg::Get(cfg::BTH::pin), "-1");
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,4321"), kAck);
  EXPECT_EQ(cfg::Get(cfg::BTH::pin), "4321");
  // The query never shows the PIN.
  EXPECT_EQ(Run("$PQRVQ,BTH"), Sentence("PQRVR,BTH,,,########"));
  EXPECT_EQ(Run("$PQRVR,BTH,1"), "");  // a reply is taken without an answer
}

// The mask the query shows, sent back, keeps the stored PIN (or the PIN
// switched off) and tells port C nothing.
TEST_F(PeripheralCommandsTest, TheMaskTheQueryShowsKeepsTheStoredBluetoothPin) {
  g_model = 1;
  AddPort('C');
  FakeTransport::SetClosed('C', true);
  for (const char* stored : {"4321", "-1"}) {
    SCOPED_TRACE(stored);
    ASSERT_EQ(Run(std::string("$PQRVS,BTH,PIN,") + stored), kAck);
    FakeTransport::TakeControls('C');
    EXPECT_EQ(Run("$PQRVS,BTH,PIN,########"), kAck);
    EXPECT_EQ(cfg::Get(cfg::BTH::pin), stored);
    EXPECT_TRUE(FakeTransport::TakeControls('C').empty());
  }
}

TEST_F(PeripheralCommandsTest, BluetoothPortOnTheHandheld) {
  g_model = 3;
  AddPort('C');
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case cases[] = {{"NONE", true}, {"COM9", true}, {"COM99", true}, {"COM100", false},
                        {"COMX", false}, {"COM", false}, {"NONEX", false}, {"TTY1", false}};
  for (const Case& c : cases) {
    const std::string line = std::string("$PQRVS,BTH,PRT,") + c.value;
    EXPECT_EQ(Run(line), c.accepted ? kAck : kNak) << line;
  }
  EXPECT_EQ(cfg::Get(cfg::BTH::port), "COM99");
  EXPECT_EQ(Run("$PQRVQ,BTH"), Sentence("PQRVR,BTH,,,,COM99"));
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,1234"), kNak);  // not on the handheld
}

TEST_F(PeripheralCommandsTest, CanControllerOnModel2) {
  g_model = 1;
  EXPECT_EQ(Run("$PQRVS,CAN,ON"), kNak);
  EXPECT_EQ(Run("$PQRVQ,CAN"), kNak);
  g_model = 2;
  ASSERT_EQ(cfg::Set(cfg::power_component::ECP_ports, "OFF"), CGNSSStatusOk);
  // ON switches the extension ports on first.
  EXPECT_EQ(Run("$PQRVS,CAN,ON"), kAck);
  EXPECT_EQ(cfg::Get(cfg::power_component::ECP_ports), "ON");
  EXPECT_EQ(Run("$PQRVQ,CAN"), Sentence("PQRVR,CAN,ON"));
  EXPECT_EQ(Run("$PQRVS,ECP,OFF"), kNak);  // the controller needs them
  EXPECT_EQ(Run("$PQRVS,CAN,OFF"), kAck);
  EXPECT_EQ(Run("$PQRVQ,CAN"), Sentence("PQRVR,CAN,OFF"));
  EXPECT_EQ(Run("$PQRVS,CAN,MAYBE"), kNak);
  EXPECT_EQ(Run("$PQRVQ,CAN,DBG"), Sentence("PQRVR,CAN,DBG,not yet defined"));
  EXPECT_EQ(Run("$PQRVQ,CAN,RID"), Sentence("PQRVR,CAN,RID,NONE"));
  // The controller's RID reply names the asking port's peer.
  CGNSSPortStream& portJ = AddPort('J');
  portJ.ProcessCommand("$PQRVR,CAN,RID,X,AB,CD\r\n", 1);
  const CGNSSIdentType type = portJ.GetIdentType(0);
  const CGNSSIdentName name = portJ.GetIdentName(0);
  EXPECT_STREQ(type.c_str(), "CAN");
  EXPECT_STREQ(name.c_str(), "ABCD");
  EXPECT_EQ(Run("$PQRVQ,CAN,RID"), Sentence("PQRVR,CAN,RID,ABCD"));
}

TEST_F(PeripheralCommandsTest, BridgeChecksEveryFieldBeforeItChanges) {
  CGNSSPortStream& portE = AddPort('E');
  CGNSSPortStream& portB = AddPort('B');
  AddPort('F');
  CGNSSPortStream& portP = AddPort('P');
  struct Case {
    uint32_t model;
    const char* line;
    const std::string& answer;
    char bridgeOf;  // the port whose bridge then leads to `to`, or 0 for none
    char to;
  };
  const Case cases[] = {
      {3, "$PQRVS,BRD,ON,1,E,B", kAck, 'E', 'B'},
      {3, "$PQRVS,BRD,ON,1,E,A", kNak, 'E', 'B'},    // the handheld outputs on B only
      {3, "$PQRVS,BRD,ON,2,E,B", kNak, 'E', 'B'},    // mode outside 0..1
      {3, "$PQRVS,BRD,MAYBE,1,E,B", kNak, 'E', 'B'},
      {3, "$PQRVS,BRD,ON,1,E", kNak, 'E', 'B'},
      {1, "$PQRVS,BRD,ON,0,E,A", kAck, 'E', 'A'},
      {1, "$PQRVS,BRD,ON,0,E,B", kNak, 'E', 'A'},
      {1, "$PQRVS,BRD,ON,0,P,A", kNak, 'E', 'A'},    // P only on model 2
      {2, "$PQRVS,BRD,ON,0,P,F", kAck, 'P', 'F'},
      {2, "$PQRVS,BRD,ON,0,P,D", kNak, 'P', 'F'},    // D only on the 800 variant
      {2, "$PQRVS,BRD,ON,0,Q,F", kNak, 'P', 'F'},    // Q has no stream here
      {2, "$PQRVS,BRD,OFF,0,E,B", kAck, 0, 0},
  };
  for (const Case& c : cases) {
    g_model = c.model;
    EXPECT_EQ(Run(c.line), c.answer) << c.line << " on model " << c.model;
    for (CGNSSPortStream* input : {&portE, &portP}) {
      const CGNSSStream* target = input->CopyTarget(1);
      const bool expected = input->Letter() == c.bridgeOf;
      EXPECT_EQ(target != nullptr, expected) << c.line << " port " << input->Letter();
      if (expected && target != nullptr) {
        EXPECT_EQ(target->Letter(), c.to) << c.line;
      }
    }
  }
  g_model = 2;
  EXPECT_EQ(Run("$PQRVQ,BRD"), Sentence("PQRVR,BRD,OFF,0,E,B"));
  // One field: ON links the stored ports, OFF clears every bridge.
  EXPECT_EQ(Run("$PQRVS,BRD,ON"), kAck);
  ASSERT_NE(portE.CopyTarget(1), nullptr);
  EXPECT_EQ(portE.CopyTarget(1), static_cast<CGNSSStream*>(&portB));
  EXPECT_EQ(Run("$PQRVS,BRD,OFF"), kAck);
  EXPECT_EQ(portE.CopyTarget(1), nullptr);
  ASSERT_EQ(cfg::Set(cfg::brd_setting::output_port, 'E', 0, 0, false), CGNSSStatusOk);
  EXPECT_EQ(Run("$PQRVS,BRD,ON"), kNak);  // the stored letters are equal
  EXPECT_EQ(Run("$PQRVQ,BRD"), Sentence("PQRVR,BRD,OFF,0,E,E"));
  EXPECT_EQ(Run("$PQRVS,BRD,MAYBE"), kNak);
}

// A pseudo-terminal linked as <root>/dev/<name>; the test reads its master.
class DeviceLine {
 public:
  DeviceLine(const std::string& root, const std::string& name) : link_(root + "/dev/" + name) {
    char slave[128] = {};
    EXPECT_EQ(openpty(&master_, &slave_, slave, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_symlink(slave, link_);
  }
  ~DeviceLine() {
    ::close(slave_);
    ::close(master_);
    std::error_code ec;
    std::filesystem::remove(link_, ec);
  }
  DeviceLine(const DeviceLine&) = delete;
  DeviceLine& operator=(const DeviceLine&) = delete;

  // What arrives within `timeoutMs` of silence.
  std::string Read(int timeoutMs) const {
    std::string got;
    pollfd p{master_, POLLIN, 0};
    char buffer[256];
    while (::poll(&p, 1, timeoutMs) > 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
};

// Opens port C with the Bluetooth transport on <root>/dev/COM9: the
// transport once its device is open, else null.
CGNSSStreamIOBT* OpenBluetoothPortC(CGNSSPortStream& portC) {
  CGNSSBTPortConfig settings;
  std::snprintf(settings.deviceName, sizeof settings.deviceName, "COM9");
  settings.openDevice = 1;
  if (portC.Open(settings) != CGNSSStatusOk) return nullptr;
  auto* bt = static_cast<CGNSSStreamIOBT*>(portC.Transport().get());
  return bt->WaitForDevice(true, 5000) ? bt : nullptr;
}

// Port C's device stays open whether or not a peer is linked: PIN and NAME
// are taken with no peer and refused with one (its carrier line, here the
// stand-in's lines file).
TEST_F(PeripheralCommandsTest, BluetoothPinAndNameFollowThePeerLinkNotTheOpenDevice) {
  g_model = 1;
  RegisterBluetoothTransport();
  DeviceLine com9(m_root, "COM9");
  const std::string lines = m_root + "/dev/COM9.lines";
  const auto setPeer = [&lines](bool linked) {
    {
      std::ofstream out(lines + ".tmp");
      out << (linked ? "DCD=1 DSR=1\n" : "DCD=0 DSR=1\n");
    }
    std::filesystem::rename(lines + ".tmp", lines);
  };
  setPeer(false);
  CGNSSPortStream portC('C', CGNSSStream::kPortBufferSize, 1);
  CGNSSStreamIOBT* bt = OpenBluetoothPortC(portC);
  ASSERT_NE(bt, nullptr);

  EXPECT_EQ(Run("$PQRVS,BTH,PIN,1234"), kAck);
  EXPECT_EQ(cfg::Get(cfg::BTH::pin), "1234");
  EXPECT_EQ(Run("$PQRVS,BTH,NAME,Rover"), kAck);

  setPeer(true);
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,5678"), kNak);
  EXPECT_TRUE(GetAlarmState(91).m_flags & CGNSSAlarmState::kFlagActive);
  EXPECT_EQ(Run("$PQRVS,BTH,NAME,Base"), kNak);
  EXPECT_TRUE(GetAlarmState(90).m_flags & CGNSSAlarmState::kFlagActive);
  EXPECT_EQ(cfg::Get(cfg::BTH::pin), "1234");

  setPeer(false);
  EXPECT_EQ(Run("$PQRVS,BTH,PIN,5678"), kAck);
  portC.Close();
  SetTransportFactory(kPortTypeBluetooth, nullptr);
}

// BTH,PRT on the handheld hands port C's Bluetooth transport the new device
// name; the port opens that device when Bluetooth comes on again.
TEST_F(PeripheralCommandsTest, BluetoothPortNameTakesEffectWhenPortCReopens) {
  g_model = 3;
  RegisterBluetoothTransport();
  DeviceLine com9(m_root, "COM9");
  DeviceLine com8(m_root, "COM8");
  ASSERT_EQ(cfg::Set(cfg::config_port::state, "ON", 2, 0, false), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::BTH::port, "COM9"), CGNSSStatusOk);
  CGNSSPortStream portC('C', CGNSSStream::kPortBufferSize, 1);
  CGNSSStreamIOBT* bt = OpenBluetoothPortC(portC);
  ASSERT_NE(bt, nullptr);

  EXPECT_EQ(Run("$PQRVS,BTH,PRT,COM8"), kAck);
  EXPECT_EQ(cfg::Get(cfg::BTH::port), "COM8");
  SetBluetoothPower(0);
  ASSERT_TRUE(bt->WaitForDevice(false, 5000));
  SetBluetoothPower(1);
  ASSERT_TRUE(bt->WaitForDevice(true, 5000)) << bt->ErrorText();
  CGNSSBTPortConfig now;
  ASSERT_EQ(bt->GetConfig(now), CGNSSStatusOk);
  EXPECT_STREQ(now.deviceName, "COM8");
  ASSERT_GT(portC.WriteString("$PQRVR,BTH,TEST\r\n", 0, 0), 0);
  EXPECT_EQ(com8.Read(500), "$PQRVR,BTH,TEST\r\n");
  EXPECT_EQ(com9.Read(100), "");
  portC.Close();
  SetTransportFactory(kPortTypeBluetooth, nullptr);
}

}  // namespace
