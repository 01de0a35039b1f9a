// MDM, MWD and MDP through port A's interpreter, with the requests they post
// to the Gsm task's mailbox (22) taken by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "IO/command/CommandRecord.h"
#include "commands/ModemCommands.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "platform/Registry.h"
#include "platform/Telephony.h"
#include "runtime/MailBox.h"
#include "tests/net/NetFixture.h"
#include "tests/support/ModemSim.h"

namespace {

using nettest::kAck;
using nettest::kNak;

using nettest::Posted;
using nettest::Sentence;

// "$PQRVS,MDM,PAR" and `pairs` pairs "RNO,3", then `extra` lone fields.
std::string ParLine(int pairs, int extra) {
  std::string line = "$PQRVS,MDM,PAR";
  for (int i = 0; i < pairs; ++i) line += ",RNO,3";
  for (int i = 0; i < extra; ++i) line += ",RNO";
  return line;
}

class ModemCommandsTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    RegisterModemCommands();
    gsm_ = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    portB_ = std::make_unique<CGNSSPortStream>('B', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*portB_);
    link_ = std::make_unique<CGNSSConnectionGSM>('E');
    SetConnectionByPort('E', link_.get());
  }
  void TearDown() override {
    SetConnectionByPort('E', nullptr);
    link_.reset();
    portB_.reset();
    gsm_.reset();
    NetFixture::TearDown();
  }
  // The one mail posted since the last call ({} when none).
  Posted Taken() { return nettest::TakeOnlyMail(*gsm_); }
  std::string RunOn(char port, const std::string& line) {
    FakeTransport::Take(static_cast<uint8_t>(port));
    CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(port));
    static_cast<CGNSSPortStream*>(stream)->ProcessCommand((line + "\r\n").c_str(), 1);
    return FakeTransport::Take(static_cast<uint8_t>(port));
  }
  void SetModemSettings() {
    ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "MAN"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::pin_code, "1234"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::band, 1), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, 0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::csd_mode, 1), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::apn, "internet"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::login, "bob"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::password, ""), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::type, 0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::network, "AUT"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::phone_number, "0123"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::auto_dial, 'N'), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::number_of_redial, 3), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::config_port::code_baud_rate, 7, 4), CGNSSStatusOk);
  }

  std::unique_ptr<cMailBox> gsm_;
  std::unique_ptr<CGNSSPortStream> portB_;
  std::unique_ptr<CGNSSConnectionGSM> link_;
};

struct ModemCase {
  std::string line;
  std::string answer;
  Posted posted;
};

// The initialisation's result comes from the Gsm task's thread: the
// handler sends the ACK before it posts the request.
TEST_F(ModemCommandsTest, TheInitialisationIsAckedBeforeItIsPosted) {
  CommandRecord record;
  ASSERT_EQ(ParseSentence(record, "$PQRVS,MDM,INI\r\n", 'B'), 0);
  FakeTransport::Take('B');
  EXPECT_EQ(OnCommandMDM(*portB_, record), CGNSSStatusAnswered);
  EXPECT_EQ(FakeTransport::Take('B'), "$PQRVR,ACK*32\r\n");
  EXPECT_EQ(Taken(), (Posted{gsm_mail::kModemInit, 'E', 'B'}));
}

TEST_F(ModemCommandsTest, ModemFormsAnswersAndRequests) {
  using namespace gsm_mail;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, 0), CGNSSStatusOk);
  const std::vector<ModemCase> cases = {
      // The Gsm task answers ON and OFF itself.
      {"$PQRVS,MDM,ON", "", {kModemOn, 'E', 'A'}},
      {"$PQRVS,MDM,OFF", "", {kModemOff, 'E', 'A'}},
      // The module cannot be reset: refused.
      {"$PQRVS,MDM,RST", kNak, {kModemReset, 'E', 'A'}},
      {"$PQRVS,MDM,INI", kAck, {kModemInit, 'E', 'A'}},
      {"$PQRVS,MDM,FOO", kNak, {}},
      {"$PQRVS,MDM,DAL,1", kAck, {kCsdConnect, 'E', 'A'}},
      {"$PQRVS,MDM,DAL,2", kNak, {}},
      {"$PQRVS,MDM,DIAL,1", kNak, {}},
      {"$PQRVS,MDM,DAL,0", "", {kDisconnect, 'E', 'A'}},
      {"$PQRVS,MDM,PAR,PWR,AUT", kAck, {}},
      {"$PQRVS,MDM,PAR,PWR,XYZ", kNak, {}},
      {"$PQRVS,MDM,PAR,XYZ,1", kNak, {}},
      {"$PQRVS,MDM,PAR,NET,2", kNak, {}},
      {"$PQRVS,MDM,PAR,RNO,16", kNak, {}},
      {"$PQRVS,MDM,PAR", kNak, {}},
      // 24 fields refused; 23 and 25 parsed.
      {ParLine(11, 1), kNak, {}},
      {ParLine(11, 0), "", {kSettingsChanged, 'E', 'A'}},
      {ParLine(12, 0), "", {kSettingsChanged, 'E', 'A'}},
      {ParLine(15, 1), kNak, {}},  // 32 fields
      {"$PQRVS,MDM,PAR,PTC,1,APN,,LGN,x", "", {kSettingsChanged, 'E', 'A'}},
      // Packet data: the Gsm task reports a dial; a hang-up has nothing to do.
      {"$PQRVS,MDM,DAL,1", "", {kCsdConnect, 'E', 'A'}},
      {"$PQRVS,MDM,DAL,0", kAck, {}},
      {"$PQRVQ,MDM,XYZ", kNak, {}},
      {"$PQRVS,MWD,100", kNak, {}},
      {"$PQRVS,MWD,0", kAck, {}},
      {"$PQRVS,MWD", kNak, {}},
      {"$PQRVQ,MWD", Sentence("$PQRVR,MWD,0"), {}},
      {"$PQRVS,MDP,B,232", kNak, {}},
      {"$PQRVS,MDP,A,485", kNak, {}},
      {"$PQRVS,MDP,A,422", kAck, {}},
      {"$PQRVQ,MDP,A", Sentence("$PQRVR,MDP,A,RS422"), {}},
      {"$PQRVQ,MDP", Sentence("$PQRVR,MDP,A,RS422"), {}},
      {"$PQRVQ,MDP,B", kNak, {}},
  };
  for (const ModemCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(RunOnA(c.line), c.answer);
    EXPECT_EQ(Taken(), c.posted);
  }
  // PTC 1 with an empty APN and the login x.
  EXPECT_EQ(cfg::Get(cfg::gsm_param::protocol), 1);
  EXPECT_EQ(cfg::Get(cfg::gsm_param::apn), "");
  EXPECT_EQ(cfg::Get(cfg::gsm_param::login), "x");
  EXPECT_EQ(cfg::Get(cfg::gsm_param::network), "AUT");
  EXPECT_EQ(cfg::Get(cfg::gsm_param::power_mode), "AUT");
  // MDP without field is port A's own question.
  EXPECT_EQ(RunOn('B', "$PQRVQ,MDP"), kNak);
}

TEST_F(ModemCommandsTest, The800VariantKeepsPacketDataAndDoesNotDial) {
  s_board800 = true;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, 1), CGNSSStatusOk);
  EXPECT_EQ(RunOnA("$PQRVS,MDM,PAR,PTC,0"), kNak);
  EXPECT_EQ(RunOnA("$PQRVS,MDM,DAL,1"), kNak);
  EXPECT_EQ(Taken(), Posted{});
  EXPECT_EQ(cfg::Get(cfg::gsm_param::protocol), 1);
  s_board800 = false;
  EXPECT_EQ(RunOnA("$PQRVS,MDM,PAR,PTC,0"), "");
  EXPECT_EQ(Taken(), (Posted{gsm_mail::kSettingsChanged, 'E', 'A'}));
  EXPECT_EQ(cfg::Get(cfg::net_save::last_network_type_E_P), 5);
}

TEST_F(ModemCommandsTest, StateLinePerModel) {
  SetModemSettings();
  // No phone state: the radio counts as off.
  EXPECT_EQ(RunOnA("$PQRVQ,MDM"), Sentence("$PQRVR,MDM,E,7,OFF,PWR=MAN,PIN=########,BND=1,PTC=0,CBS=1,APN=internet,"
                                        "LGN=bob,PWD=,IPT=0,PHN=0123,ADL=N,RNO=3,MOD=,NET=0"));
  // Radio on and registered.
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone"), 0u);
  ASSERT_EQ(key.SetDword("Status", 0x800000), 0u);
  ASSERT_EQ(cfg::Set(cfg::gsm_param::network, "2G"), CGNSSStatusOk);
  EXPECT_EQ(RunOnA("$PQRVQ,MDM"), Sentence("$PQRVR,MDM,E,7,ON,PWR=MAN,PIN=########,BND=1,PTC=0,CBS=1,APN=internet,"
                                        "LGN=bob,PWD=,IPT=0,PHN=0123,ADL=N,RNO=3,MOD=,NET=1"));
  // The handheld: "9," for the baud code, no secrets, band, bearer, APN, model
  // or network; its state word from the platform's phone state (class 2: INIT).
  s_model = 3;
  EXPECT_EQ(RunOnA("$PQRVQ,MDM"), Sentence("$PQRVR,MDM,E,9,INIT,PTC=0,IPT=0,PHN=0123,ADL=N,RNO=3"));
  ASSERT_EQ(key.SetDword("Status", 0x400000), 0u);
  EXPECT_EQ(RunOnA("$PQRVQ,MDM"), Sentence("$PQRVR,MDM,E,9,ON,PTC=0,IPT=0,PHN=0123,ADL=N,RNO=3"));
  EXPECT_EQ(RunOnA("$PQRVS,MDM,PAR,PIN,1111"), kNak);
  EXPECT_EQ(RunOnA("$PQRVS,MDM,PAR,RNO,4"), "");
  EXPECT_EQ(Taken(), (Posted{gsm_mail::kSettingsChanged, 'E', 'A'}));
  EXPECT_EQ(RunOnA("$PQRVS,MWD,5"), kNak);
  EXPECT_EQ(RunOnA("$PQRVQ,MWD"), kNak);
  EXPECT_EQ(RunOnA("$PQRVS,MDP,A,232"), kNak);
  // Without port E's link the state line is refused.
  SetConnectionByPort('E', nullptr);
  s_model = 2;
  EXPECT_EQ(RunOnA("$PQRVQ,MDM"), kNak);
  EXPECT_EQ(RunOnA("$PQRVS,MDM,ON"), kNak);
}

TEST_F(ModemCommandsTest, StatusVersionAndLevelFromTheModem) {
  testsupport::ModemSim sim;
  ASSERT_TRUE(sim.Start(OSTREL_MODEM_SIM, m_root)) << sim.Proc().Output();
  // The line service holds the modem while the test asks.
  const std::shared_ptr<platform::Telephony> telephony = platform::AcquireTelephony();
  ASSERT_NE(telephony, nullptr);
  ASSERT_TRUE(telephony->RefreshPhoneState());
  EXPECT_EQ(RunOnA("$PQRVQ,MDM,STS"), Sentence("$PQRVR,MDM,STS,ON,Ostrel Net,3G,20"));
  EXPECT_EQ(RunOnA("$PQRVQ,MDM,VS"), Sentence("$PQRVR,MDM,VS,SIM-FW 1.07.3"));
  EXPECT_EQ(RunOnA("$PQRVQ,MDM,LVL"), Sentence("$PQRVR,MDM,LVL,20"));
  ASSERT_EQ(sim.Control("operator Kestrel 0"), "ok\n");
  ASSERT_EQ(sim.Control("signal 7"), "ok\n");
  ASSERT_TRUE(telephony->RefreshPhoneState());
  EXPECT_EQ(RunOnA("$PQRVQ,MDM,STS"), Sentence("$PQRVR,MDM,STS,ON,Kestrel,2G,7"));
}

}  // namespace
