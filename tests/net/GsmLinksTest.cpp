// The Gsm task's handling of the network links, mail by mail, with a fake
// link and a driven clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetFixture.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"

namespace {

using nettest::LogRecorder;

// A link whose connects and sends answer as the test says.
class FakeLink : public CGNSSConnection {
 public:
  FakeLink() : CGNSSConnection('P') {
    std::snprintf(m_settings.casterAddress, sizeof m_settings.casterAddress, "10.1.2.3");
    m_settings.casterPort = 2101;
    std::snprintf(m_settings.mountPoint, sizeof m_settings.mountPoint, "MP1");
    std::snprintf(m_settings.casterLogin, sizeof m_settings.casterLogin, "user");
  }
  uint32_t IsPSD() const override { return 1; }
  CGNSSStatus LoadSettings() override { return CGNSSStatusOk; }
  CGNSSStatus Connect(uint32_t mode) override {
    if (mode == 1) {
      ++closes;
      connected = 0;
      return CGNSSStatusOk;
    }
    linkMode = kLinkModeNtrip;
    if (connectResult == CGNSSStatusOk) connected = 1;
    return connectResult;
  }
  CGNSSStatus ConnectDIP(uint32_t, const char*, uint16_t) override {
    linkMode = kLinkModeDip;
    if (connectResult == CGNSSStatusOk) connected = 1;
    return connectResult;
  }
  CGNSSStatus Send(const void* data, uint32_t length) override {
    sent.assign(static_cast<const char*>(data), length);
    return sendResult;
  }
  uint32_t GetLinkState() const override { return connected; }
  uint32_t GetPsdSocket() const override { return linkMode; }

  CGNSSStatus connectResult = CGNSSStatusOk;
  CGNSSStatus sendResult = CGNSSStatusOk;
  uint32_t connected = 0;
  uint32_t linkMode = kLinkModeNone;
  int closes = 0;
  std::string sent;
};

class FakeServices : public CGsmServices {
 public:
  int64_t NowMs() override { return now; }
  void Answer(uint8_t port, const char* text) override { answers.push_back(std::string(1, char(port)) + ":" + text); }
  void Log(const char* text) override { logs.emplace_back(text); }
  void Alarm(uint32_t code) override { alarms.push_back(code); }
  void Post(uint32_t code, uint8_t letter, uint32_t aux) override { posts.push_back({code, letter, aux}); }
  void StartRedialTimer(uint32_t index, uint32_t ms) override { timers.push_back({index, ms}); }
  void StopRedialTimer(uint32_t) override {}
  void SignalTask(uint32_t taskId, uint32_t bit) override { signals.push_back({taskId, bit}); }
  bool WriteToPort(uint8_t, const char* data, uint32_t length) override {
    written.assign(data, length);
    return true;
  }

  struct Posted {
    uint32_t code;
    uint8_t letter;
    uint32_t aux;
    bool operator==(const Posted&) const = default;
  };
  int64_t now = 100000;
  std::vector<std::string> answers;
  std::vector<std::string> logs;
  std::vector<uint32_t> alarms;
  std::vector<Posted> posts;
  std::vector<std::pair<uint32_t, uint32_t>> timers;
  std::vector<std::pair<uint32_t, uint32_t>> signals;
  std::string written;

  bool Logged(const std::string& part) const {
    for (const auto& l : logs) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

class GsmLinksTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    SetConnectionByPort('P', &link_);
  }
  void TearDown() override {
    SetConnectionByPort('P', nullptr);
    NetFixture::TearDown();
  }
  void Mail(uint32_t code, uint32_t aux = 'A', uint32_t param = 'P') {
    CGNSSMail mail;
    mail.InitAux(code, param, aux, 0, nullptr);
    links_.Handle(mail);
  }

  FakeLink link_;
  FakeServices services_;
  CGsmLinks links_{services_};
};

struct Step {
  uint32_t code;
  uint32_t aux;
};

struct Case {
  const char* name;
  CGNSSStatus connect;
  CGNSSStatus send;
  std::vector<Step> mails;
  std::vector<std::string> answers;
  std::vector<uint32_t> alarms;
  bool redial;             // a 10 s redial programmed on P
  uint32_t repost;         // a code re-requested at once (0: none)
  const char* logged;      // a log line part, or null
};

TEST_F(GsmLinksTest, RequestsAndTheCastersAnswers) {
  using namespace gsm_mail;
  const Case cases[] = {
      {"source table", CGNSSStatusOk, CGNSSStatusOk, {{kSourceTable, 'A'}, {kSourceTableReceived, 0}},
       {"A:$PQRVR,NTR,OK"}, {}, false, 0, "Port P: Source table received"},
      {"caster inaccessible for a table", 37, CGNSSStatusOk, {{kSourceTable, 'A'}}, {"A:$PQRVR,NTR,FAIL"}, {127},
       false, 0, "Port P: Caster (IP:10.1.2.3 PRT:2101) inaccessible"},
      {"table request not sent", CGNSSStatusOk, 65, {{kSourceTable, 'B'}}, {"B:$PQRVR,NTR,FAIL"}, {145}, false, 0,
       "Port P: Fail to Send Source Table request"},
      {"aux 1 answers nobody", 37, CGNSSStatusOk, {{kSourceTable, 1}}, {}, {127}, false, 0, nullptr},
      {"mount point", CGNSSStatusOk, CGNSSStatusOk, {{kMountPoint, 'A'}, {kMountPointConnected, 0}},
       {"A:$PQRVR,NTR,OK"}, {}, false, 0, "Port P: NTRIP client connected (MountPoint:MP1)"},
      {"unreachable caster is redialled", 37, CGNSSStatusOk, {{kMountPoint, 'A'}}, {"A:$PQRVR,NTR,FAIL"}, {127}, true,
       0, "Port P: Automatic redial programmed in 10s"},
      {"login not sent", CGNSSStatusOk, 65, {{kMountPoint, 'A'}}, {"A:$PQRVR,NTR,FAIL"}, {133}, true, 0,
       "Port P: Fail to send login information on caster"},
      {"refused login: no redial", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kNotAuthorized, 0}, {kConnectionLost, 0}}, {"A:$PQRVR,NTR,FAIL"}, {121}, false, 0,
       "Port P: NTRIP client unauthorized (MountPoint:MP1, Login:user)"},
      {"mount point already used", CGNSSStatusOk, CGNSSStatusOk, {{kMountPoint, 'A'}, {kConnectionLost, 0}}, {},
       {187}, true, 0, "Port P: NTRIP client MountPoint MP1 already used"},
      {"mount point invalid", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kSourceTableReceived, 0}, {kConnectionLost, 0}}, {"A:$PQRVR,NTR,FAIL"}, {142}, true, 0,
       "Port P: NTRIP client Invalid MoutPoint MP1"},
      {"established link lost: asked again at once", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kMountPointConnected, 0}, {kConnectionLost, 0}}, {"A:$PQRVR,NTR,OK"}, {136}, false,
       kMountPoint, "Port P: NTRIP client connection lost"},
      {"user disconnect: no redial", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kMountPointConnected, 0}, {kDisconnect, 'A'}, {kConnectionLost, 0}},
       {"A:$PQRVR,NTR,OK", "A:$PQRVR,ACK"}, {}, false, 0, "Port P: Disconnected"},
      {"not a link letter", CGNSSStatusOk, CGNSSStatusOk, {}, {}, {}, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    FakeServices services;
    CGsmLinks links(services);
    SetConnectionByPort('P', &link);
    link.connectResult = c.connect;
    link.sendResult = c.send;
    for (const Step& s : c.mails) {
      CGNSSMail mail;
      mail.InitAux(s.code, 'P', s.aux, 0, nullptr);
      links.Handle(mail);
    }
    if (c.mails.empty()) {
      CGNSSMail mail;
      mail.InitAux(kMountPoint, 'A', 'A', 0, nullptr);
      links.Handle(mail);
      EXPECT_TRUE(link.sent.empty());
    }
    EXPECT_EQ(services.answers, c.answers);
    EXPECT_EQ(services.alarms, c.alarms);
    EXPECT_EQ(links.RedialProgrammed(1), c.redial);
    if (c.redial) {
      ASSERT_FALSE(services.timers.empty());
      EXPECT_EQ(services.timers.back(), std::make_pair(1u, 10000u));
    }
    const bool reposted = !services.posts.empty() && services.posts.back().code == c.repost;
    EXPECT_EQ(reposted, c.repost != 0);
    if (c.logged != nullptr) {
      EXPECT_TRUE(services.Logged(c.logged)) << c.logged;
    }
  }
  SetConnectionByPort('P', &link_);
}

TEST_F(GsmLinksTest, TheRequestsCarryTheLogin) {
  link_.Settings().casterPassword[0] = '\0';
  std::snprintf(link_.Settings().casterPassword, 33, "%s", "s3cr3t");
  Mail(gsm_mail::kMountPoint);
  // "user:s3cr3t" in Base64.
  EXPECT_NE(link_.sent.find("GET /MP1 HTTP/1.0\r\n"), std::string::npos);
  EXPECT_NE(link_.sent.find("Authorization: Basic dXNlcjpzM2NyM3Q=\r\n\r\n"), std::string::npos);
  for (const auto& line : services_.logs) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;

  link_.Settings().linkType = 1;
  link_.connected = 0;
  Mail(gsm_mail::kMountPoint);
  EXPECT_EQ(link_.sent, "SOURCE s3cr3t /MP1\r\nSource-Agent: NTRIP Server TQ500/1.0\r\n\r\n");
}

TEST_F(GsmLinksTest, ASecondIdenticalRequestOnAnEstablishedLinkChangesNothing) {
  Mail(gsm_mail::kMountPoint);
  Mail(gsm_mail::kMountPointConnected, 0);
  Mail(gsm_mail::kMountPoint, 'B');
  EXPECT_EQ(services_.answers.back(), "B:$PQRVR,NTR,OK");
  EXPECT_TRUE(services_.Logged("Port P: No change NTRIP client already connected (MountPoint:MP1)"));
  EXPECT_EQ(link_.closes, 0);
  // Another mount point closes the running connection first.
  std::snprintf(link_.Settings().mountPoint, 101, "MP2");
  Mail(gsm_mail::kMountPoint, 'B');
  EXPECT_EQ(link_.closes, 1);
  EXPECT_TRUE(services_.Logged("Port P: now disconnected from NTRIP client (Mountpoint:MP1)"));
}

TEST_F(GsmLinksTest, UnansweredRequestsTimeOutAfterThirtySecondsOfTheTickClock) {
  Mail(gsm_mail::kSourceTable);
  services_.now += 29000;
  links_.PeriodicCheck(true);
  EXPECT_TRUE(services_.posts.empty());
  services_.now += 1500;
  links_.PeriodicCheck(true);
  ASSERT_EQ(services_.posts.size(), 1u);
  EXPECT_EQ(services_.posts[0].code, gsm_mail::kSourceTableTimeOut);
  Mail(gsm_mail::kSourceTableTimeOut, 0);
  EXPECT_EQ(services_.answers, std::vector<std::string>{"A:$PQRVR,NTR,FAIL"});
  EXPECT_EQ(services_.alarms, std::vector<uint32_t>{124});
  EXPECT_TRUE(services_.Logged("Port P: No reply from caster"));

  // A mount point: code 93, alarm 124 and a redial. The check runs at most
  // once every 4 s unless forced.
  services_.posts.clear();
  Mail(gsm_mail::kMountPoint);
  services_.now += 29000;
  links_.PeriodicCheck(false);
  services_.now += 2000;
  links_.PeriodicCheck(false);  // 31 s after the request, 2 s after the last check
  EXPECT_TRUE(services_.posts.empty());
  services_.now += 2000;
  links_.PeriodicCheck(false);
  ASSERT_EQ(services_.posts.size(), 1u);
  EXPECT_EQ(services_.posts[0].code, gsm_mail::kMountPointTimeOut);
  Mail(gsm_mail::kMountPointTimeOut, 0);
  EXPECT_EQ(services_.alarms.back(), 124u);
  EXPECT_TRUE(links_.RedialProgrammed(1));
  // 10 s later the redial timer's mail comes, and asks for the mount point again.
  services_.now += 9000;
  EXPECT_EQ(links_.NextCheckInMs(), 1000);
  services_.now += 1000;
  links_.PeriodicCheck(true);
  EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{gsm_mail::kRedialP, 'P', 'P'}));
  Mail(gsm_mail::kRedialP, 0, 'P');
  EXPECT_FALSE(links_.RedialProgrammed(1));
  EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{gsm_mail::kMountPoint, 'P', 1}));
}

TEST_F(GsmLinksTest, FourMalformedTablesInARowRaiseAlarm68) {
  Mail(gsm_mail::kSourceTable);
  for (int i = 1; i <= 3; ++i) {
    Mail(gsm_mail::kMalformedTable, 0);
    EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{gsm_mail::kSourceTable, 'P', 'A'}));
    EXPECT_TRUE(services_.alarms.empty());
  }
  Mail(gsm_mail::kMalformedTable, 0);
  EXPECT_EQ(services_.alarms, std::vector<uint32_t>{68});
  EXPECT_EQ(services_.answers, std::vector<std::string>{"A:$PQRVR,NTR,FAIL"});
  EXPECT_EQ(links_.TableRetries(), 0u);
}

TEST_F(GsmLinksTest, PeriodicCheckRunsWhateverItsParam) {
  Mail(gsm_mail::kSourceTable);
  services_.now += 31000;
  // The supervision's 59 names no link letter in its param: the check runs.
  Mail(gsm_mail::kPeriodicCheck, 0, 0);
  ASSERT_EQ(services_.posts.size(), 1u);
  EXPECT_EQ(services_.posts[0].code, gsm_mail::kSourceTableTimeOut);
}

TEST_F(GsmLinksTest, ATaskWaitingOnALinklessPortIsToldAtOnce) {
  // Port E has no link: the switch-off and the close are done at once.
  Mail(gsm_mail::kModemOff, 40 + 2, 'E');
  Mail(gsm_mail::kDisconnect, 41 + 1, 'E');
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{40, 4}, {41, 2}};
  EXPECT_EQ(services_.signals, expected);
  EXPECT_TRUE(services_.answers.empty());
}

TEST_F(GsmLinksTest, DirectIpSendsTheLoginLineThroughThePort) {
  std::snprintf(link_.Settings().dipAddress, 33, "127.0.0.1");
  link_.Settings().dipPort = 7000;
  std::snprintf(link_.Settings().dipLogin, 33, "bob");
  std::snprintf(link_.Settings().dipPassword, 33, "s3cr3t-dip");
  Mail(gsm_mail::kDipConnect);
  EXPECT_EQ(services_.written, "$GPUID,bob,s3cr3t-dip\r\n");
  EXPECT_EQ(services_.answers, std::vector<std::string>{"A:$PQRVR,ACK"});
  EXPECT_TRUE(services_.Logged("Port P: DIP connected (IP:127.0.0.1 PRT:7000)"));
  for (const auto& line : services_.logs) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  // Lost: asked again at once, as a DIP request.
  Mail(gsm_mail::kConnectionLost, 0);
  EXPECT_TRUE(services_.Logged("Port P: DIP connection lost"));
  EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{gsm_mail::kDipConnect, 'P', 1}));
}

}  // namespace

namespace {

// A data-call link of port E: the connect actions it was given.
class FakeCsdLink : public CGNSSConnection {
 public:
  FakeCsdLink() : CGNSSConnection('E') {}
  uint32_t IsPSD() const override { return 0; }
  CGNSSStatus LoadSettings() override { return CGNSSStatusOk; }
  CGNSSStatus Connect(uint32_t action) override {
    actions.push_back(action);
    return CGNSSStatusOk;
  }
  std::vector<uint32_t> actions;
};

class RecordingServices : public FakeServices {
 public:
  void AlarmWithSubCode(uint32_t code, uint32_t subCode) override { subAlarms.push_back({code, subCode}); }
  std::vector<std::pair<uint32_t, uint32_t>> subAlarms;
};

TEST_F(GsmLinksTest, DataCallLostAndOfferedByMode) {
  struct ModeCase {
    const char* mode;
    uint32_t code;
    bool userDisconnect;
    std::vector<uint32_t> actions;
    bool lostLogged;
  };
  const ModeCase cases[] = {
      {"ROV", 87, false, {1, 0}, true},  // a rover hangs up and dials again
      {"BAS", 87, false, {6}, false},    // a base only closes
      {"ROV", 87, true, {}, false},      // a user disconnect only clears its mark
      {"BAS", 119, false, {7}, false},   // a base answers the offered call
      {"ROV", 119, false, {}, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.code));
    ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, c.mode), CGNSSStatusOk);
    FakeCsdLink link;
    link.userDisconnect.store(c.userDisconnect ? 1 : 0);
    RecordingServices services;
    CGsmLinks links(services);
    SetConnectionByPort('E', &link);
    CGNSSMail mail;
    mail.InitAux(c.code, 'E', 0, 0, nullptr);
    links.Handle(mail);
    SetConnectionByPort('E', nullptr);
    EXPECT_EQ(link.actions, c.actions);
    EXPECT_EQ(services.Logged("Port E: CSD Lost"), c.lostLogged);
    EXPECT_EQ(services.subAlarms.size(), c.lostLogged ? 1u : 0u);
    if (c.lostLogged) {
      EXPECT_EQ(services.subAlarms[0], (std::pair<uint32_t, uint32_t>{12, 109}));
    }
    EXPECT_EQ(link.userDisconnect.load(), 0);
  }
}

}  // namespace
