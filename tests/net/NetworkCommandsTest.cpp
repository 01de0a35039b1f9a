// ETH and TCP through the interpreter of port A (a fake transport) and of
// port I (the server with a logged-in client).
#include "commands/NetworkCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "app/AlarmManager.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "tests/net/NetFixture.h"

namespace {

using nettest::kAck;
using nettest::kNak;

using nettest::Sentence;

class NetworkCommandsTest : public nettest::NetFixture {
 protected:
  std::string Run(const std::string& line) { return RunOnA(line); }
};

TEST_F(NetworkCommandsTest, TcpFormsAndTheirAnswers) {
  struct Case {
    const char* line;
    std::string answer;
  };
  const Case cases[] = {
      {"$PQRVQ,TCP", Sentence("$PQRVR,TCP,MOD=2,LGN=iekdzpc,PWD=########,ADD=255.255.255.255,PRT=8888")},
      {"$PQRVS,TCP,PAR,PRT,99", kNak},
      {"$PQRVS,TCP,PAR,PRT,100", kAck},
      {"$PQRVS,TCP,PAR,MOD,3", kNak},
      {"$PQRVS,TCP,PAR,LGN,", kNak},
      {"$PQRVS,TCP,PAR,XYZ,1", kNak},
      {"$PQRVS,TCP,PAR,MOD,1,LGN,bob,PWD,s3cr3t", kAck},
      {"$PQRVQ,TCP", Sentence("$PQRVR,TCP,MOD=1,LGN=bob,PWD=########,ADD=255.255.255.255,PRT=100")},
      // TCP requires the first pair; a refused pair stores none of the others.
      {"$PQRVS,TCP,PAR,,,PRT,200", kNak},
      {"$PQRVS,TCP,PAR,MOD,0,LGN,eve,PRT,99", kNak},
      {"$PQRVQ,TCP", Sentence("$PQRVR,TCP,MOD=1,LGN=bob,PWD=########,ADD=255.255.255.255,PRT=100")},
      {"$PQRVS,TCP,UID,bob,wrong", kAck + Sentence("$PQRVR,TCP,OK")},  // not port I: OK
      {"$PQRVQ,TCP,X", kNak},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;
  EXPECT_EQ(cfg::Get(cfg::TCP_settings::port), 100u);
  EXPECT_EQ(cfg::Get(cfg::TCP_settings::password), "s3cr3t");
}

TEST_F(NetworkCommandsTest, EthAndTcpExistOnlyOnModelVdButTheLoginWorksEverywhere) {
  for (uint32_t model : {1u, 3u}) {
    s_model = model;
    EXPECT_EQ(Run("$PQRVQ,TCP"), kNak) << model;
    EXPECT_EQ(Run("$PQRVS,TCP,PAR,PRT,9000"), kNak) << model;
    EXPECT_EQ(Run("$PQRVS,ETH,ON"), kNak) << model;
    EXPECT_EQ(Run("$PQRVS,TCP,UID,a,b"), kAck + Sentence("$PQRVR,TCP,OK")) << model;
  }
  EXPECT_EQ(cfg::Get(cfg::TCP_settings::port), 8888u);
}

TEST_F(NetworkCommandsTest, EthSettings) {
  struct Case {
    const char* line;
    const std::string& answer;
  };
  const Case cases[] = {
      {"$PQRVS,ETH,PAR,ADD,192.168.1.300", kNak}, {"$PQRVS,ETH,PAR,ADD,192.168.1.30", kAck},
      {"$PQRVS,ETH,PAR,DHP,2", kNak},             {"$PQRVS,ETH,PAR,DHP,0", kAck},
      {"$PQRVS,ETH,PAR,MSK,255.255.255.0", kAck}, {"$PQRVS,ETH,PAR,GTW,192.168.1.1,DN1,8.8.8.8", kAck},
      {"$PQRVS,ETH,PAR,NMS,x", kAck},             {"$PQRVS,ETH,PAR,ADD,", kNak},
      {"$PQRVS,ETH,PAR,FOO,1.2.3.4", kNak},       {"$PQRVS,ETH,MAYBE", kNak},
      {"$PQRVQ,ETH", kNak},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::IPaddress, 0, 3), 30u);
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::network_mask, 0, 3), 0u);
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::DNS_1_IPaddress, 0, 0), 8u);
  // The fixed address is where port I would listen now.
  EXPECT_EQ(ServerSettingsFromConfig().bindAddress, 0xC0A8011Eu);
  // For ETH an absent first name counts as no pair; a refused pair stores
  // none of the others.
  EXPECT_EQ(Run("$PQRVS,ETH,PAR,,,MSK,255.255.254.0"), kAck);
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::network_mask, 0, 2), 254u);
  EXPECT_EQ(Run("$PQRVS,ETH,PAR,MSK,255.255.255.0,DHP,1,ADD,10.0.0.300"), kNak);
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::network_mask, 0, 2), 254u);
  EXPECT_EQ(cfg::Get(cfg::ethernet_component::mode), 0u);
  EXPECT_EQ(Run("$PQRVS,ETH,PAR,DHP,1"), kAck);
  EXPECT_EQ(ServerSettingsFromConfig().bindAddress, platform::kLoopbackAddress);
}

TEST_F(NetworkCommandsTest, ThePasswordShowsOnlyToTheLoggedInClientOfPortI) {
  OpenServer(1);
  nettest::Client client(Port());
  ASSERT_TRUE(client.WaitFor("<password> to enter the login and the password.\r\n"));
  client.Take();
  client.Send("$PQRVS,TCP,UID,iekdzpc,quillmor\r\n$PQRVQ,TCP\r\n");
  const std::string shown =
      Sentence("$PQRVR,TCP,MOD=1,LGN=iekdzpc,PWD=quillmor,ADD=127.0.0.1,PRT=8888");
  ASSERT_TRUE(client.WaitFor(shown)) << client.Received();
  EXPECT_EQ(client.Take(), kAck + Sentence("$PQRVR,TCP,OK") + shown);
  EXPECT_EQ(Run("$PQRVQ,TCP"),
            Sentence("$PQRVR,TCP,MOD=1,LGN=iekdzpc,PWD=########,ADD=127.0.0.1,PRT=8888"));
  // ETH OFF closes port I; ETH ON listens again.
  EXPECT_EQ(Run("$PQRVS,ETH,OFF"), kAck);
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(Run("$PQRVS,ETH,ON"), kAck);
  EXPECT_TRUE(WaitListening());
}

bool AlarmActive(int32_t code) { return (GetAlarmState(code).m_flags & CGNSSAlarmState::kFlagActive) != 0; }

TEST_F(NetworkCommandsTest, DdnFormsStoreAndAnswer) {
  struct Case {
    const char* line;
    std::string answer;
  };
  const Case cases[] = {
      {"$PQRVQ,DDN", Sentence("$PQRVR,DDN,DYN=0,SYS=members.dyndns.example,USR=,PWD=,HNM=,PER=600")},
      {"$PQRVS,DDN,SET", kNak},                      // only while dynamic DNS is on
      {"$PQRVS,DDN,PAR,PER,59", kNak},               // alarm 103
      {"$PQRVS,DDN,PAR,DYN,2", kNak},
      {"$PQRVS,DDN,PAR,XYZ,1", kNak},
      {"$PQRVS,DDN,PAR,PER,60,USR,bob,PWD,s3cr3t-ddn,HNM,rx.example", kAck},  // mode 0: nothing more
      {"$PQRVS,DDN,PAR,PER,60", kAck},               // nothing changed, mode 0: no answer
      {"$PQRVQ,DDN", Sentence("$PQRVR,DDN,DYN=0,SYS=members.dyndns.example,USR=bob,PWD=########,HNM=rx.example,PER=60")},
      {"$PQRVQ,DDN,X", kNak},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;
  EXPECT_TRUE(AlarmActive(103));
  EXPECT_EQ(cfg::Get(cfg::dyn_info::password), "s3cr3t-ddn");
  // A text of 33 characters does not fit the user name; the pairs before it
  // are not stored either.
  EXPECT_EQ(Run("$PQRVS,DDN,PAR,HNM,h2,USR," + std::string(33, 'u')), kNak);
  EXPECT_EQ(cfg::Get(cfg::dyn_info::hostname), "rx.example");
  EXPECT_EQ(cfg::Get(cfg::dyn_info::username), "bob");
  s_model = 3;
  EXPECT_EQ(Run("$PQRVQ,DDN"), kNak);
}

TEST_F(NetworkCommandsTest, DdnSwitchedOnFailsAfterElevenPollsAndSwitchesItselfOff) {
  platform::ClockSetSpeed(1000.0);  // the 11 polls 3 s apart
  EXPECT_EQ(Run("$PQRVS,DDN,PAR,DYN,1"), kAck + Sentence("$PQRVR,DDN,FAIL"));
  platform::ClockSetSpeed(1.0);
  EXPECT_TRUE(AlarmActive(105));
  EXPECT_EQ(cfg::Get(cfg::dyn_info::mode), 0u);
  EXPECT_EQ(Run("$PQRVS,DDN,PAR,DYN,0"), kAck);  // unchanged, off: no answer
}

TEST_F(NetworkCommandsTest, TestIsRefusedOutsidePortWAndWithAWrongWord) {
  // No stream serves port W: every TEST sentence is refused here.
  EXPECT_EQ(Run("$PQRVS,TEST,QUARRY"), kNak);
  EXPECT_EQ(Run("$PQRVQ,TEST"), kNak);
  // On port W the access word (a registry setting, QUARRY by default) runs
  // the store's synchronisation.
  CGNSSPortStream portW('W', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(portW);
  const auto runOnW = [&](const char* line) {
    FakeTransport::Take('W');
    portW.ProcessCommand((std::string(line) + "\r\n").c_str(), 1);
    return FakeTransport::Take('W');
  };
  EXPECT_EQ(runOnW("$PQRVS,TEST,QUARRY"), kAck);
  EXPECT_EQ(runOnW("$PQRVS,TEST,quarry"), kNak);
  EXPECT_EQ(runOnW("$PQRVS,TEST,QUARRY,1"), kNak);
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine, "Software\\TQ5\\Maintenance"), 0u);
  ASSERT_EQ(key.SetString("TestAccessWord", "LANTERN"), 0u);
  EXPECT_EQ(runOnW("$PQRVS,TEST,QUARRY"), kNak);
  EXPECT_EQ(runOnW("$PQRVS,TEST,LANTERN"), kAck);
  s_model = 3;
  EXPECT_EQ(runOnW("$PQRVS,TEST,LANTERN"), kNak);
}

}  // namespace
