// The Gsm task's handling of the network links, mail by mail, with a fake
// link and a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "IO/src/PortTable.h"
#include "NetFixture.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "runtime/Wait.h"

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
    Open();
    return connectResult;
  }
  CGNSSStatus ConnectDIP(uint32_t, const char*, uint16_t) override {
    linkMode = kLinkModeDip;
    Open();
    return connectResult;
  }
  // A numbered link's connections take the next number as they open.
  uint32_t ConnectionNumber() const override { return numbered ? number : 0; }
  CGNSSStatus Send(const void* data, uint32_t length) override {
    sent.assign(static_cast<const char*>(data), length);
    return sendResult;
  }
  uint32_t GetLinkState() const override { return connected; }
  uint32_t GetPsdSocket() const override { return linkMode; }
  void Open() {
    if (connectResult != CGNSSStatusOk || connected != 0) return;
    connected = 1;
    number = NextLinkNumber(number);
  }

  bool numbered = false;
  uint32_t number = 0;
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
  void Answer(uint8_t port, const char* text) override {
    answers.push_back(std::string(1, char(port)) + ":" + text);
    events.push_back("answer " + answers.back());
  }
  void Log(const char* text) override { logs.emplace_back(text); }
  void Alarm(uint32_t code) override {
    alarms.push_back(code);
    events.push_back("alarm " + std::to_string(code));
  }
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
  std::vector<std::string> events;  // answers and alarms, in their order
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

  // A failure's alarm is raised before its answer goes out: a port that
  // asks for the alarm list once it has the answer finds the alarm there.
  // Within the handling of one mail (events up to a "mail" mark), no alarm
  // follows a FAIL or NAK answer.
  void ExpectAlarmsBeforeFailures() const {
    bool failed = false;
    for (const std::string& e : events) {
      if (e == "mail") {
        failed = false;
      } else if (e.starts_with("answer ") && (e.ends_with("FAIL") || e.ends_with("NAK"))) {
        failed = true;
      } else if (e.starts_with("alarm ")) {
        EXPECT_FALSE(failed) << e << " raised after its answer: " << ::testing::PrintToString(events);
      }
    }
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
    services_.events.push_back("mail");
  }

  FakeLink link_;
  FakeServices services_;
  CGsmLinks links_{services_};
};

struct Step {
  uint32_t code;
  uint32_t aux;
};

struct LinksCase {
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
  const LinksCase cases[] = {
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
      {"mount point already used", CGNSSStatusOk, CGNSSStatusOk, {{kMountPoint, 'A'}, {kConnectionLost, 0}},
       {"A:$PQRVR,NTR,FAIL"}, {187}, true, 0, "Port P: NTRIP client MountPoint MP1 already used"},
      {"mount point invalid", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kSourceTableReceived, 0}, {kConnectionLost, 0}}, {"A:$PQRVR,NTR,FAIL"}, {142}, true, 0,
       "Port P: NTRIP client Invalid MoutPoint MP1"},
      {"link lost right after it came up: redialled 10 s later", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kMountPointConnected, 0}, {kConnectionLost, 0}}, {"A:$PQRVR,NTR,OK"}, {136}, true,
       0, "Port P: NTRIP client connection lost"},
      {"user disconnect: no redial", CGNSSStatusOk, CGNSSStatusOk,
       {{kMountPoint, 'A'}, {kMountPointConnected, 0}, {kDisconnect, 'A'}, {kConnectionLost, 0}},
       {"A:$PQRVR,NTR,OK", "A:$PQRVR,ACK"}, {}, false, 0, "Port P: Disconnected"},
      {"not a link letter", CGNSSStatusOk, CGNSSStatusOk, {}, {}, {}, false, 0, nullptr},
  };
  for (const LinksCase& c : cases) {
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
      services.events.push_back("mail");
    }
    if (c.mails.empty()) {
      CGNSSMail mail;
      mail.InitAux(kMountPoint, 'A', 'A', 0, nullptr);
      links.Handle(mail);
      EXPECT_TRUE(link.sent.empty());
    }
    EXPECT_EQ(services.answers, c.answers);
    EXPECT_EQ(services.alarms, c.alarms);
    if (!c.alarms.empty()) services.ExpectAlarmsBeforeFailures();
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

// A source table asked while the link is up for data (a direct-IP link, a
// mount point, a login under way) is refused at once and changes nothing of
// the link: no request goes into it, no close, no change of its kind, no
// table time-out later, and its loss later is redialled as before. A table
// asked while an earlier table request runs on the socket goes on.
TEST_F(GsmLinksTest, ASourceTableAskedWhileTheLinkIsUpForDataIsRefusedAndTheLinkKept) {
  using namespace gsm_mail;
  const char* const ntrip = "Port P: already connected on NTRIP client (IP:10.1.2.3 PRT:2101 MountPoint:MP1): "
                            "Source table refused";
  const struct {
    const char* name;
    std::vector<Step> mails;
    uint32_t mode;
    const char* logged;
  } cases[] = {
      {"direct IP", {{kDipConnect, 'A'}}, kLinkModeDip,
       "Port P: already connected on DIP (IP:10.9.8.7 PRT:7000): Source table refused"},
      {"mount point", {{kMountPoint, 'A'}, {kMountPointConnected, 0}}, kLinkModeNtrip, ntrip},
      {"login under way", {{kMountPoint, 'A'}}, kLinkModeNtrip, ntrip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    std::snprintf(link.Settings().dipAddress, sizeof link.Settings().dipAddress, "10.9.8.7");
    link.Settings().dipPort = 7000;
    FakeServices services;
    CGsmLinks links(services);
    SetConnectionByPort('P', &link);
    for (const Step& s : c.mails) {
      CGNSSMail mail;
      mail.InitAux(s.code, 'P', s.aux, 0, nullptr);
      links.Handle(mail);
    }
    ASSERT_EQ(link.connected, 1u);
    const std::string sent = link.sent;
    const uint32_t number = link.number;
    const size_t alarms = services.alarms.size();
    CGNSSMail table;
    table.InitAux(kSourceTable, 'P', 'B', 0, nullptr);
    links.Handle(table);
    EXPECT_EQ(services.answers.back(), "B:$PQRVR,NTR,FAIL");
    EXPECT_TRUE(services.Logged(c.logged)) << c.logged;
    EXPECT_EQ(link.sent, sent) << "a request went into the link";
    EXPECT_EQ(link.closes, 0);
    EXPECT_EQ(link.number, number);
    EXPECT_EQ(link.linkMode, c.mode);
    EXPECT_EQ(services.alarms.size(), alarms);
    services.now += 31000;
    links.PeriodicCheck(true);
    for (const auto& posted : services.posts) EXPECT_NE(posted.code, kSourceTableTimeOut);
    CGNSSMail lost;
    lost.InitAux(kConnectionLost, 'P', 0, 0, nullptr);
    links.Handle(lost);
    EXPECT_TRUE(links.RedialProgrammed(1)) << "the lost link is not redialled";
  }
  SetConnectionByPort('P', &link_);

  Mail(kSourceTable, 'A');
  link_.sent.clear();
  Mail(kSourceTable, 'B');
  EXPECT_EQ(link_.sent.rfind("GET / HTTP/1.0\r\n", 0), 0u);
  EXPECT_FALSE(services_.Logged("Source table refused"));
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
  services_.ExpectAlarmsBeforeFailures();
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
  services_.ExpectAlarmsBeforeFailures();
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

TEST_F(GsmLinksTest, ACasterThatStaysUnreachableIsRedialledEvery10sWithAFewLogLinesAMinute) {
  link_.connectResult = CGNSSLinkOpenFailed;
  Mail(gsm_mail::kMountPoint);
  ASSERT_EQ(services_.answers, std::vector<std::string>{"A:$PQRVR,NTR,FAIL"});
  const std::vector<std::string> first = services_.logs;
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(services_.Logged("Port P: Caster (IP:10.1.2.3 PRT:2101) inaccessible"));
  // Ten minutes of redials: each timer's redial asks again, 10 s later.
  const int64_t start = services_.now;
  int redials = 0;
  while (services_.now - start < 600000) {
    ASSERT_TRUE(links_.RedialProgrammed(1));
    EXPECT_EQ(links_.RedialDueMs(1), services_.now + 10000) << "redial " << redials;
    services_.now += 10000;
    links_.PeriodicCheck(true);  // the timer's code, then the request it posts
    ASSERT_FALSE(services_.posts.empty());
    EXPECT_EQ(services_.posts.back().code, gsm_mail::kRedialP);
    Mail(gsm_mail::kRedialP, 'P');
    EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{gsm_mail::kMountPoint, 'P', 1}));
    Mail(gsm_mail::kMountPoint, 1);
    ++redials;
  }
  EXPECT_EQ(redials, 60);
  const size_t lines = services_.logs.size() - first.size();
  std::cout << lines << " log lines and " << services_.alarms.size() << " alarms in 10 minutes\n";
  EXPECT_LE(lines, 20u) << "a count and its alarm a minute";
  EXPECT_TRUE(services_.Logged("Port P: Caster (IP:10.1.2.3 PRT:2101) inaccessible (repeated 6 more times)"));
  // Alarm 127 once a minute at most (the user's request raised the first).
  EXPECT_LE(services_.alarms.size(), 11u);
  EXPECT_GE(services_.alarms.size(), 9u);
  for (uint32_t alarm : services_.alarms) EXPECT_EQ(alarm, 127u);

  // The caster listens: the next redial connects, and its lines are written
  // after the count of the failures before them.
  link_.connectResult = CGNSSStatusOk;
  services_.logs.clear();
  services_.now += 10000;
  links_.PeriodicCheck(true);
  Mail(gsm_mail::kRedialP, 'P');
  Mail(gsm_mail::kMountPoint, 1);
  Mail(gsm_mail::kMountPointConnected, 0);
  ASSERT_GE(services_.logs.size(), 2u);
  EXPECT_NE(services_.logs.front().find("inaccessible (repeated "), std::string::npos) << services_.logs.front();
  EXPECT_TRUE(services_.Logged("Port P: connected to caster (IP:10.1.2.3 PRT:2101)"));
  EXPECT_TRUE(services_.Logged("Port P: NTRIP client connected (MountPoint:MP1)"));
}

TEST_F(GsmLinksTest, APeerThatClosesAtOnceIsRedialledLaterEachTimeUntilALinkLasts) {
  struct Peer {
    const char* name;
    uint32_t connect;     // the request the redial posts
    const char* lostLine;
    const char* connectedLine;
  };
  const Peer peers[] = {
      {"caster closing after its status line", gsm_mail::kMountPoint, "Port P: NTRIP client connection lost",
       "Port P: NTRIP client connected"},
      {"direct-IP peer closing at once", gsm_mail::kDipConnect, "Port P: DIP connection lost",
       "Port P: DIP connected"}};
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    FakeServices services;
    CGsmLinks links(services);
    std::snprintf(link_.Settings().dipAddress, 33, "127.0.0.1");
    link_.Settings().dipPort = 7000;
    const auto mail = [&](uint32_t code, uint32_t aux) {
      CGNSSMail m;
      links.Handle(m.InitAux(code, 'P', aux, 0, nullptr));
    };
    // Connected, then lost at once, over and over: each redial waits twice
    // as long as the one before, up to five minutes.
    const uint32_t expected[] = {10000, 20000, 40000, 80000, 160000, 300000, 300000};
    uint32_t aux = 'A';
    for (uint32_t delay : expected) {
      mail(peer.connect, aux);
      if (peer.connect == gsm_mail::kMountPoint) mail(gsm_mail::kMountPointConnected, 0);
      services.now += 500;
      const size_t posted = services.posts.size();
      mail(gsm_mail::kConnectionLost, 0);
      EXPECT_EQ(services.posts.size(), posted) << "no request at once";
      ASSERT_FALSE(services.timers.empty());
      EXPECT_EQ(services.timers.back(), (std::pair<uint32_t, uint32_t>{1, delay}));
      EXPECT_EQ(links.RedialDueMs(1), services.now + delay);
      // The timer's redial asks for the same connection again.
      services.now += delay;
      mail(gsm_mail::kRedialP, 'P');
      EXPECT_EQ(services.posts.back(), (FakeServices::Posted{peer.connect, 'P', 1}));
      aux = 1;
    }
    EXPECT_EQ(links.QuickLosses(1), 7u);
    // Each connection that came up is a change of state: its "connected"
    // line and the loss after it are written every time (the redial's
    // backoff keeps them few), never swallowed as repeats.
    size_t lostLines = 0;
    size_t connectedLines = 0;
    for (const auto& line : services.logs) {
      lostLines += line.rfind(peer.lostLine, 0) == 0 ? 1 : 0;
      connectedLines += line.rfind(peer.connectedLine, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(lostLines, 7u);
    EXPECT_EQ(connectedLines, 7u);
    EXPECT_FALSE(services.Logged(std::string(peer.lostLine) + " (repeated "));

    // A connection that lasts a minute is redialled at once when lost, and
    // the next quick loss starts again at 10 s.
    mail(peer.connect, 1);
    if (peer.connect == gsm_mail::kMountPoint) mail(gsm_mail::kMountPointConnected, 0);
    services.now += CGsmLinks::kLastingLinkMs;
    mail(gsm_mail::kConnectionLost, 0);
    EXPECT_EQ(services.posts.back(), (FakeServices::Posted{peer.connect, 'P', 1}));
    EXPECT_EQ(links.QuickLosses(1), 0u);
    const size_t timers = services.timers.size();
    mail(peer.connect, 1);
    if (peer.connect == gsm_mail::kMountPoint) mail(gsm_mail::kMountPointConnected, 0);
    mail(gsm_mail::kConnectionLost, 0);
    ASSERT_EQ(services.timers.size(), timers + 1);
    EXPECT_EQ(services.timers.back(), (std::pair<uint32_t, uint32_t>{1, 10000}));
    link_.connected = 0;
  }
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
  // Lost after a minute up: asked again at once, as a DIP request.
  services_.now += CGsmLinks::kLastingLinkMs;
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
      // A rover hangs up and dials again: at once after a call that lasted,
      // 50 s later after one it never saw up (GsmModemTest below).
      {"ROV", 87, false, {1}, true},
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
    EXPECT_EQ(links.RedialProgrammed(0), c.lostLogged);
    EXPECT_EQ(services.Logged("Port E: CSD Lost"), c.lostLogged);
    EXPECT_EQ(services.subAlarms.size(), c.lostLogged ? 1u : 0u);
    if (c.lostLogged) {
      EXPECT_EQ(services.subAlarms[0], (std::pair<uint32_t, uint32_t>{12, 109}));
    }
    EXPECT_EQ(link.userDisconnect.load(), 0);
  }
}

}  // namespace

namespace {

// Port E's link with its modem: radio, network class, dial state and the
// connect actions, as the test sets them.
class FakeModemLink : public CGNSSConnection, public CGsmModemControl {
 public:
  FakeModemLink() : CGNSSConnection('E') {
    std::snprintf(m_settings.casterAddress, sizeof m_settings.casterAddress, "10.1.2.3");
    m_settings.casterPort = 2101;
  }
  uint32_t IsPSD() const override { return packet; }
  CGNSSStatus LoadSettings() override { return CGNSSStatusOk; }
  CGNSSStatus Connect(uint32_t action) override {
    actions.push_back(action);
    if (action == 1) connected = 0;
    if (action == 0 && packet == 1 && connectResult == CGNSSStatusOk) connected = 1;
    if (action == 0) return connectResult;
    return action == 2 ? prepareResult : action == 1 ? hangUpResult : CGNSSStatusOk;
  }
  uint32_t GetLinkState() const override { return connected; }
  uint32_t GetPsdSocket() const override { return kind; }

  CGNSSStatus SwitchRadio(bool on, uint32_t word) override {
    // As the link: no command when the radio already is so.
    if ((radioOn == 1) != on) switches.push_back({on, word});
    if (radioResult == CGNSSStatusOk) radioOn = on ? 1 : 0;
    powerWord = word;
    return radioResult;
  }
  CGNSSStatus GetPhoneStatus(uint32_t record[2]) override {
    record[0] = radioOn;
    record[1] = powerWord;
    return CGNSSStatusOk;
  }
  uint8_t GetPhoneState() const override { return static_cast<uint8_t>(radioOn); }
  uint32_t NetworkClass() const override { return networkClass; }
  bool Dialling() const override { return dialling; }
  uint32_t CallNumber() const override { return call; }
  bool AutoDial() const override { return autoDial; }
  void RefreshStatus() override { ++refreshes; }
  void SetHold() override { hold = 1; }
  void ClearHold() override { hold = 0; }
  void SetModemFlag(uint8_t) override {}
  void FtpPeer(std::string* address, uint16_t* port) const override {
    *address = "10.9.9.9";
    *port = 21;
  }
  void ReadNetworkFacts() override { factsReadAt.push_back(actions.size()); }
  bool HasModem() const override { return hasModem; }
  CGNSSStatus ConnectFtp() override {
    if (connectResult == CGNSSStatusOk) {
      connected = 1;
      kind = kLinkModeFtp;
    }
    return connectResult;
  }

  uint32_t packet = 0;
  uint32_t connected = 0;
  uint32_t kind = kLinkModeNone;
  uint32_t radioOn = 0;
  uint32_t powerWord = 0;
  uint32_t networkClass = 2;
  bool dialling = false;
  uint32_t call = 0;  // the latest data call's number
  bool autoDial = false;
  bool hasModem = true;
  uint8_t hold = 0;
  int refreshes = 0;
  CGNSSStatus connectResult = CGNSSStatusOk;
  CGNSSStatus prepareResult = CGNSSStatusOk;
  CGNSSStatus hangUpResult = CGNSSStatusOk;
  CGNSSStatus radioResult = CGNSSStatusOk;
  std::vector<uint32_t> actions;
  std::vector<std::pair<bool, uint32_t>> switches;
  std::vector<size_t> factsReadAt;  // the count of connect actions when the facts were read
};

class ModemServices : public RecordingServices {
 public:
  void SetModemOn(uint8_t value) override { modemOn = value; }
  int modemOn = -1;
};

class GsmModemTest : public nettest::NetFixture {
 public:
  // A mail from port A (or `aux`) for E (or `param`).
  void Send(uint32_t code, uint32_t aux = 'A', uint32_t param = 'E') { Mail(code, aux, param); }
  // The dial check finds the dial connected: the call is up from now.
  void CallUp() {
    link_.dialling = true;
    link_.connected = 1;
    links_.PeriodicCheck(true);
    link_.dialling = false;
  }

 protected:
  void SetUp() override {
    NetFixture::SetUp();
    ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV"), CGNSSStatusOk);
    SetConnectionByPort('E', &link_);
  }
  void TearDown() override {
    SetConnectionByPort('E', nullptr);
    NetFixture::TearDown();
  }
  void Mail(uint32_t code, uint32_t aux = 'A', uint32_t param = 'E') {
    CGNSSMail mail;
    mail.InitAux(code, param, aux, 0, nullptr);
    links_.Handle(mail);
    services_.events.push_back("mail");
  }
  // A fresh task over `link` as E's link: a first mail (56, ignored) runs
  // the power check (a manual radio stays off) and takes the settings later
  // mails compare with; then `between`, then `code` from port A.
  static void SecondMail(FakeModemLink& link, ModemServices& services, uint32_t code, void (*between)()) {
    CGNSSConnection* before = GetConnectionByPort('E');
    SetConnectionByPort('E', &link);
    CGsmLinks links(services);
    CGNSSMail mail;
    links.Handle(mail.InitAux(56, 'E', 0, 0, nullptr));
    between();
    link.actions.clear();
    links.Handle(mail.InitAux(code, 'E', 'A', 0, nullptr));
    SetConnectionByPort('E', before);
  }

  FakeModemLink link_;
  ModemServices services_;
  CGsmLinks links_{services_};
};

TEST_F(GsmModemTest, ModemOnAndOff) {
  using namespace gsm_mail;
  struct OnCase {
    const char* name;
    uint32_t radioOn;
    CGNSSStatus radio;
    const char* answer;
    size_t switches;
  };
  const OnCase cases[] = {
      {"switched on", 0, CGNSSStatusOk, "A:$PQRVR,ACK", 1},
      {"the modem does not confirm", 0, 37, "A:$PQRVR,NAK", 1},
      {"already on", 1, CGNSSStatusOk, "A:$PQRVR,ACK", 0},
  };
  for (const OnCase& c : cases) {
    SCOPED_TRACE(c.name);
    link_.radioOn = c.radioOn;
    link_.radioResult = c.radio;
    link_.switches.clear();
    services_.answers.clear();
    Mail(kModemOn);
    EXPECT_EQ(services_.answers, std::vector<std::string>{c.answer});
    // The mail before set the modem up (power check of a manual modem: no switch).
    size_t on = 0;
    for (const auto& [up, word] : link_.switches) on += up ? 1 : 0;
    EXPECT_EQ(on, c.switches);
    EXPECT_EQ(services_.modemOn, 1);
  }
  // Off with a call up: hung up by the user, switched off; a task is told by event 4, a port by ACK.
  link_.radioResult = CGNSSStatusOk;
  link_.radioOn = 1;
  link_.connected = 1;
  link_.actions.clear();
  Mail(kModemOff, 40 + 2);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{1});
  EXPECT_EQ(link_.radioOn, 0u);
  EXPECT_EQ(link_.userDisconnect.load(), 1);
  EXPECT_EQ(services_.signals, (std::vector<std::pair<uint32_t, uint32_t>>{{40, 4}}));
  EXPECT_EQ(services_.modemOn, 0);
  services_.answers.clear();
  Mail(kModemOff, 'B');
  EXPECT_EQ(services_.answers, std::vector<std::string>{"B:$PQRVR,ACK"});
  // A modem that does not confirm its switch-off stays on: refused.
  link_.radioOn = 1;
  link_.radioResult = 37;
  services_.answers.clear();
  Mail(kModemOff, 'B');
  EXPECT_EQ(link_.radioOn, 1u);
  EXPECT_EQ(services_.answers, std::vector<std::string>{"B:$PQRVR,NAK"});
}

TEST_F(GsmModemTest, DialRequests) {
  using namespace gsm_mail;
  // Packet mode: alarm 10 and NAK, nothing dialled.
  link_.packet = 1;
  Mail(kCsdConnect);
  EXPECT_EQ(services_.alarms, std::vector<uint32_t>{10});
  EXPECT_EQ(services_.answers, std::vector<std::string>{"A:$PQRVR,NAK"});
  EXPECT_TRUE(services_.Logged("GSM : CSD Dial requested but PSD Mode configured"));
  // Data call: dialled, unless a dial runs or a call is up.
  link_.packet = 0;
  link_.actions.clear();
  Mail(kCsdConnect);
  link_.dialling = true;
  Mail(kCsdConnect);
  link_.dialling = false;
  link_.connected = 1;
  Mail(kCsdConnect);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{0});
}

TEST_F(GsmModemTest, InitialisationBranches) {
  struct InitCase {
    const char* name;
    bool dialling;
    uint32_t connected;
    CGNSSStatus hangUp;
    uint32_t networkClass;
    CGNSSStatus prepare;
    const char* answer;
    std::vector<uint32_t> actions;
    bool hasModem = true;
  };
  const InitCase cases[] = {
      // Nothing is done while a dial runs: FAIL, not OK.
      {"dial in progress", true, 0, CGNSSStatusOk, 2, CGNSSStatusOk, "A:$PQRVR,MDM,INI,FAIL", {}},
      {"call up, hang-up refused", false, 1, 37, 2, CGNSSStatusOk, "A:$PQRVR,MDM,INI,FAIL", {1}},
      {"call up, registered", false, 1, CGNSSStatusOk, 2, CGNSSStatusOk, "A:$PQRVR,MDM,INI,OK", {1}},
      {"not registered, prepared", false, 0, CGNSSStatusOk, 1, CGNSSStatusOk, "A:$PQRVR,MDM,INI,OK", {2, 0}},
      {"not registered, refused", false, 0, CGNSSStatusOk, 0, 37, "A:$PQRVR,MDM,INI,FAIL", {2}},
      // No modem device: nothing to initialise, whatever the bearer answers.
      {"no modem device", false, 0, CGNSSStatusOk, 0, CGNSSStatusOk, "A:$PQRVR,MDM,INI,FAIL", {}, false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModemLink link;
    link.autoDial = true;
    link.dialling = c.dialling;
    link.connected = c.connected;
    link.hangUpResult = c.hangUp;
    link.networkClass = c.networkClass;
    link.prepareResult = c.prepare;
    link.hasModem = c.hasModem;
    ModemServices services;
    SecondMail(link, services, gsm_mail::kModemInit, [] {});
    EXPECT_EQ(services.answers, std::vector<std::string>{c.answer});
    EXPECT_EQ(link.actions, c.actions);
  }
}

TEST_F(GsmModemTest, PacketRequestsInCircuitModeAreRefused) {
  using namespace gsm_mail;
  Mail(kSourceTable);
  Mail(kMountPoint);
  Mail(kDipConnect);
  EXPECT_EQ(services_.answers,
            (std::vector<std::string>{"A:$PQRVR,NTR,FAIL", "A:$PQRVR,NTR,FAIL", "A:$PQRVR,NAK"}));
  EXPECT_EQ(services_.alarms, (std::vector<uint32_t>{129, 129, 153}));
  EXPECT_TRUE(services_.Logged("Port E: DIP connection requested but CSD Mode configured"));
}

TEST_F(GsmModemTest, UnreachableCasterRedialsEveryFiftySecondsAndRecyclesOnTheFifth) {
  using namespace gsm_mail;
  link_.packet = 1;
  link_.connectResult = 37;
  for (int i = 0; i < 5; ++i) {
    link_.actions.clear();
    Mail(kMountPoint, 1);
    EXPECT_EQ(services_.timers.back(), (std::pair<uint32_t, uint32_t>{0, 50000}));
    EXPECT_EQ(links_.RedialDueMs(0), services_.now + 50000);
    services_.now += 50000;
    links_.PeriodicCheck(true);
    EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{kRedialE, 'E', 'E'}));
    Mail(kRedialE, 'E');
    EXPECT_EQ(services_.posts.back(), (FakeServices::Posted{kMountPoint, 'E', 1}));
  }
  EXPECT_TRUE(services_.Logged("Port E: Automatic redial programmed in 50s"));
  // The fifth redial in a row recycles the bearer, once.
  size_t recycles = 0;
  for (uint32_t a : link_.actions) recycles += a == 4 ? 1 : 0;
  EXPECT_EQ(recycles, 1u);
  EXPECT_EQ(link_.hold, 1);
}

TEST_F(GsmModemTest, FileTransferConnections) {
  using namespace gsm_mail;
  struct FtpCase {
    const char* name;
    uint32_t packet;
    uint32_t busyKind;
    CGNSSStatus connect;
    uint32_t event;
    std::vector<uint32_t> alarms;
  };
  const FtpCase cases[] = {
      {"connected", 1, kLinkModeNone, CGNSSStatusOk, 7, {}},
      {"inaccessible", 1, kLinkModeNone, 37, 8, {}},
      {"circuit mode", 0, kLinkModeNone, CGNSSStatusOk, 8, {}},
      {"busy on DIP", 1, kLinkModeDip, CGNSSStatusOk, 8, {40}},
      {"busy on NTRIP", 1, kLinkModeNtrip, CGNSSStatusOk, 8, {41}},
  };
  for (const FtpCase& c : cases) {
    SCOPED_TRACE(c.name);
    link_.packet = c.packet;
    link_.kind = c.busyKind;
    link_.connected = c.busyKind != kLinkModeNone ? 1 : 0;
    link_.connectResult = c.connect;
    services_.signals.clear();
    services_.alarms.clear();
    Mail(kFtpConnect, 50 + 1);
    EXPECT_EQ(services_.signals, (std::vector<std::pair<uint32_t, uint32_t>>{{50, c.event}}));
    EXPECT_EQ(services_.alarms, c.alarms);
  }
  EXPECT_TRUE(services_.Logged("Port E: FTP connected (IP:10.9.9.9 PRT:21)"));
  // Disconnect: event 2 when closed, 3 when refused.
  link_.hangUpResult = CGNSSStatusOk;
  services_.signals.clear();
  Mail(kFtpDisconnect, 50 + 1);
  link_.hangUpResult = 37;
  Mail(kFtpDisconnect, 50 + 1);
  EXPECT_EQ(services_.signals, (std::vector<std::pair<uint32_t, uint32_t>>{{50, 2}, {50, 3}}));
  EXPECT_TRUE(services_.Logged("Port E: Fail to FTP disconnect"));
}

TEST_F(GsmModemTest, PeriodicCheckFollowsTheDialAndSetsTheModemUp) {
  // A dial in progress is checked.
  link_.dialling = true;
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{5});
  // Registered, automatic power: the radio goes on and a rover with auto dial dials.
  link_.dialling = false;
  link_.actions.clear();
  link_.autoDial = true;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "AUT"), CGNSSStatusOk);
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.radioOn, 1u);
  EXPECT_EQ(link_.actions, (std::vector<uint32_t>{2, 0}));
  EXPECT_TRUE(links_.ModemInitialised());
  // Set up once: the next check dials nothing.
  link_.actions.clear();
  links_.PeriodicCheck(true);
  EXPECT_TRUE(link_.actions.empty());
  // A base repeats its step of the initialisation on every check (a call it
  // answered is taken as connected there).
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"), CGNSSStatusOk);
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{2});
}

// A rover's call that drops soon after it came up is dialled again after the
// modem's redial delay, doubled for each such loss in a row; its alarm 12 is
// raised at most once a minute, its lines counted. A call that lasted a
// minute is dialled again at once.
TEST_F(GsmModemTest, ACallThatDropsSoonAfterItCameUpIsRedialledLaterEachTime) {
  using namespace gsm_mail;
  // The dial check finds the call up, then it drops 3 s later.
  const auto upThenLost = [&](int64_t lastedMs) {
    link_.dialling = true;
    link_.connected = 1;
    links_.PeriodicCheck(true);
    link_.dialling = false;
    services_.now += lastedMs;
    link_.connected = 0;
    link_.actions.clear();
    Mail(kCsdLost, 0);
  };
  upThenLost(3000);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{1});
  ASSERT_TRUE(links_.RedialProgrammed(0));
  EXPECT_EQ(links_.RedialDueMs(0), services_.now + 50000);
  EXPECT_EQ(services_.subAlarms, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 109}}));
  // The redial's time: the task's timer code dials.
  services_.now = links_.RedialDueMs(0);
  links_.PeriodicCheck(true);
  ASSERT_FALSE(services_.posts.empty());
  EXPECT_EQ(services_.posts.back().code, kRedialE);
  link_.actions.clear();
  Mail(kRedialE, 0);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{0});
  // Lost again at once: 100 s, and no second alarm within the minute.
  upThenLost(3000);
  EXPECT_EQ(link_.actions, std::vector<uint32_t>{1});
  EXPECT_EQ(links_.RedialDueMs(0), services_.now + 100000);
  EXPECT_EQ(services_.subAlarms.size(), 1u);
  const size_t logged = services_.logs.size();
  // The user's dial replaces the programmed one; this call lasts, and its
  // loss is dialled again at once, with its alarm (a minute has passed).
  Mail(kCsdConnect);
  EXPECT_FALSE(links_.RedialProgrammed(0));
  upThenLost(61000);
  EXPECT_EQ(link_.actions, (std::vector<uint32_t>{1, 0}));
  EXPECT_FALSE(links_.RedialProgrammed(0));
  EXPECT_EQ(services_.subAlarms.size(), 2u);
  EXPECT_LE(services_.logs.size(), logged + 4) << "the cycle's lines are counted";
}

TEST_F(GsmModemTest, TheOperatorIsReadOnceTheModemRegistersBeforeTheAutomaticDial) {
  link_.autoDial = true;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "AUT"), CGNSSStatusOk);
  links_.PeriodicCheck(true);
  ASSERT_EQ(link_.actions, (std::vector<uint32_t>{2, 0}));  // prepared, then the automatic dial
  EXPECT_EQ(link_.factsReadAt, std::vector<size_t>{1});    // read before the dial
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.factsReadAt.size(), 1u);  // once per registration
  link_.networkClass = 1;
  links_.PeriodicCheck(true);
  link_.networkClass = 2;
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.factsReadAt.size(), 2u);
}

TEST_F(GsmModemTest, SettingsChangesOfTheModem) {
  struct ChangeCase {
    const char* name;
    uint32_t packet;     // the bearer before the change (the link's and the store's)
    uint32_t connected;  // a call or connection up
    void (*change)();
    const char* logged;  // a log line part, or null
    std::vector<uint32_t> actions;
    uint8_t hold;
  };
  const ChangeCase cases[] = {
      {"nothing changed", 0, 1, [] {}, nullptr, {}, 0},
      {"network to 2G, registered", 0, 1, [] { cfg::Set(cfg::gsm_param::network, "2G"); },
       "GSM : switch from Automatique mode to 2G mode", {1, 3, 2}, 1},
      {"base/rover mode", 0, 1, [] { cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"); }, nullptr, {1}, 0},
      {"bearer code, call up", 0, 1, [] { cfg::Set(cfg::gsm_param::csd_mode, uint8_t{0}); }, nullptr, {1, 3, 2}, 1},
      {"bearer code, no call", 0, 0, [] { cfg::Set(cfg::gsm_param::csd_mode, uint8_t{0}); }, nullptr, {}, 0},
      {"circuit to packet", 0, 1, [] { cfg::Set(cfg::gsm_param::protocol, uint8_t{1}); },
       "GSM : switch from CSD to PSD mode", {1, 2}, 0},
      {"packet to circuit", 1, 1, [] { cfg::Set(cfg::gsm_param::protocol, uint8_t{0}); },
       "GSM : switch from PSD to CSD mode", {1, 4}, 0},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::network, "AUT"), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::csd_mode, uint8_t{1}), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, static_cast<uint8_t>(c.packet)), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV"), CGNSSStatusOk);
    FakeModemLink link;
    link.packet = c.packet;
    link.connected = c.connected;
    ModemServices services;
    SecondMail(link, services, gsm_mail::kSettingsChanged, c.change);
    EXPECT_EQ(link.actions, c.actions);
    EXPECT_EQ(link.hold, c.hold);
    if (c.logged != nullptr) {
      EXPECT_TRUE(services.Logged(c.logged));
    }
    // A hang-up the system asks for itself is marked, so that no loss is reported.
    EXPECT_EQ(link.userDisconnect.load(), !c.actions.empty() && c.actions[0] == 1 ? 1 : 0);
    EXPECT_EQ(services.answers, std::vector<std::string>{"A:$PQRVR,ACK"});
  }
}

TEST_F(GsmModemTest, StartupRestoreOfPortEWaitsForTheSecondRegisteredCheck) {
  using namespace gsm_mail;
  struct RestoreCase {
    const char* name;
    uint32_t saving;  // saving_mode of E's instance: 1 DIP, 2 NTRIP
    uint32_t packet;
    bool autoDial;
    uint32_t classAtRestore;
    uint32_t code;  // the request posted (0: none)
    int checks;     // registered checks before it is posted (0: at the restore)
  };
  const RestoreCase cases[] = {
      {"NTRIP, network later", 2, 1, true, 1, kMountPoint, 2},
      {"DIP, network later", 1, 1, true, 0, kDipConnect, 2},
      {"NTRIP, network there", 2, 1, true, 2, kMountPoint, 0},
      {"no auto dial", 2, 1, false, 1, 0, 0},
      {"circuit mode", 2, 0, true, 1, 0, 0},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cfg::Set(cfg::psd_mode::saving_mode, static_cast<uint8_t>(c.saving), 0), CGNSSStatusOk);
    FakeModemLink link;
    link.packet = c.packet;
    link.autoDial = c.autoDial;
    link.radioOn = 1;
    link.networkClass = c.classAtRestore;
    SetConnectionByPort('E', &link);
    ModemServices services;
    CGsmLinks links(services);
    // After the restart: the restore runs 3 s on, from a periodic check.
    links.ArmRestore();
    services.now += CGsmLinks::kRestoreDelayMs;
    links.PeriodicCheck(true);
    const auto posted = [&] {
      size_t n = 0;
      for (const auto& p : services.posts) n += p.code == c.code && p.letter == 'E' && p.aux == 1 ? 1 : 0;
      return n;
    };
    EXPECT_EQ(links.RestorePending(), c.code != 0 && c.checks > 0);
    if (c.checks > 0) {
      EXPECT_EQ(posted(), 0u);
      // Checks that do not find the network count for nothing.
      links.PeriodicCheck(true);
      link.networkClass = 2;
      for (int i = 1; i < c.checks; ++i) {
        links.PeriodicCheck(true);
        EXPECT_EQ(posted(), 0u) << "check " << i;
      }
      links.PeriodicCheck(true);
    }
    if (c.code != 0) {
      EXPECT_EQ(posted(), 1u);
    }
    EXPECT_FALSE(links.RestorePending());
    // Once only.
    links.PeriodicCheck(true);
    links.PeriodicCheck(true);
    if (c.code != 0) {
      EXPECT_EQ(posted(), 1u);
    }
    bool anyRequest = false;
    for (const auto& p : services.posts) anyRequest = anyRequest || p.code == kMountPoint || p.code == kDipConnect;
    EXPECT_EQ(anyRequest, c.code != 0);
    SetConnectionByPort('E', &link_);
  }
  ASSERT_EQ(cfg::Set(cfg::psd_mode::saving_mode, uint8_t{0}, 0), CGNSSStatusOk);
}

}  // namespace

namespace {

using gsm_mail::kConnectionLost;
using gsm_mail::kCsdConnect;
using gsm_mail::kCsdLost;
using gsm_mail::kDipConnect;
using gsm_mail::kDisconnect;
using gsm_mail::kModemOff;
using gsm_mail::kModemOn;
using gsm_mail::kMountPoint;
using gsm_mail::kNotAuthorized;

// The marks a closed link leaves end with it: whatever came before, the
// user's dial starts a call whose loss is logged and redialled.
TEST_F(GsmModemTest, ADataCallThatDropsAfterAnEarlierLinkWasClosedIsLost) {
  struct Before {
    const char* name;
    void (*run)(FakeModemLink& link, GsmModemTest& test);
  };
  const Before befores[] = {
      {"nothing", [](FakeModemLink&, GsmModemTest&) {}},
      // A packet link that was down (its caster closed at once) switched off,
      // then the bearer set to data calls.
      {"packet link switched off while down",
       [](FakeModemLink& link, GsmModemTest& test) {
         link.packet = 1;
         link.kind = kLinkModeNtrip;
         test.Send(kDisconnect);
         link.packet = 0;
         link.kind = kLinkModeNone;
       }},
      {"modem switched off with no call, and on", [](FakeModemLink&, GsmModemTest& test) {
         test.Send(kModemOff);
         test.Send(kModemOn);
       }},
      // The user's hang-up of a call: its loss report comes, and takes the mark.
      {"call hung up by the user", [](FakeModemLink& link, GsmModemTest& test) {
         test.CallUp();
         test.Send(kDisconnect);
         EXPECT_EQ(link.userDisconnect.load(), 1);
         test.Send(kCsdLost, 0);
         EXPECT_EQ(link.userDisconnect.load(), 0);
       }},
  };
  for (const Before& before : befores) {
    SCOPED_TRACE(before.name);
    for (int cycle = 1; cycle <= 2; ++cycle) {
      SCOPED_TRACE(cycle);
      link_.radioOn = 1;
      services_.logs.clear();
      services_.subAlarms.clear();
      before.run(link_, *this);
      EXPECT_FALSE(services_.Logged("Port E: CSD Lost"));
      Send(kCsdConnect);
      CallUp();
      services_.now += 3000;
      link_.connected = 0;
      Send(kCsdLost, 0);
      EXPECT_TRUE(services_.Logged("Port E: CSD Lost"));
      EXPECT_EQ(services_.subAlarms.size(), 1u);
      ASSERT_TRUE(links_.RedialProgrammed(0));
      EXPECT_EQ(links_.RedialDueMs(0), services_.now + 50000) << "a fresh count after the user's dial";
      Send(kDisconnect);  // the user hangs up: the redial goes
      EXPECT_FALSE(links_.RedialProgrammed(0));
      services_.now += 120000;  // alarm 12's minute is over
    }
  }
}

// A report of the call hung up just before a new dial began comes while the
// dial runs: it is not the dial's loss, which nothing hangs up.
TEST_F(GsmModemTest, TheLossReportOfTheCallBeforeADialHangsNothingUp) {
  link_.radioOn = 1;
  link_.call = 1;
  CallUp();
  Send(kDisconnect);
  link_.dialling = true;  // the user's next dial, handled before the report
  link_.call = 2;
  link_.userDisconnect.store(0);
  link_.actions.clear();
  Send(kCsdLost, 0, 'E' | 1 << 8);
  EXPECT_TRUE(link_.actions.empty());
  EXPECT_FALSE(services_.Logged("Port E: CSD Lost"));
  EXPECT_FALSE(links_.RedialProgrammed(0));
  // Nor does it take the mark of the user's hang-up of the latest call,
  // whose own report comes after it.
  link_.dialling = false;
  link_.connected = 1;
  Send(kDisconnect);
  Send(kCsdLost, 0, 'E' | 1 << 8);
  EXPECT_EQ(link_.userDisconnect.load(), 1);
  Send(kCsdLost, 0, 'E' | 2 << 8);
  EXPECT_EQ(link_.userDisconnect.load(), 0);
  EXPECT_FALSE(services_.Logged("Port E: CSD Lost"));
  EXPECT_FALSE(links_.RedialProgrammed(0));
}

// A data call that drops with the radio is reported by the transport and by
// the phone state's notice: it is lost once (one line, one alarm, one quick
// loss counted). The numbers the reports carry are the call's whole number,
// also the last one before they wrap to 1.
TEST_F(GsmModemTest, ALostCallIsActedOnOnceHoweverOftenItIsReported) {
  std::atomic<uint32_t> counter{kLinkNumberMask - 1};
  ASSERT_EQ(AdvanceLinkNumber(counter), kLinkNumberMask);
  link_.radioOn = 1;
  link_.call = counter.load();
  Send(kCsdConnect);
  CallUp();
  services_.now += 3000;
  link_.connected = 0;
  Send(kCsdLost, 0, LinkMailParam('E', link_.call));
  Send(kCsdLost, 0, LinkMailParam('E', link_.call));
  Send(kCsdLost, 0);
  EXPECT_EQ(std::count_if(services_.logs.begin(), services_.logs.end(),
                          [](const std::string& l) { return l.find("Port E: CSD Lost") != std::string::npos; }),
            1);
  EXPECT_EQ(services_.subAlarms.size(), 1u);
  EXPECT_EQ(links_.QuickLosses(0), 1u);
  ASSERT_TRUE(links_.RedialProgrammed(0));
  // The next call (numbered 1 after the last) is lost in its turn.
  link_.call = AdvanceLinkNumber(counter);
  ASSERT_EQ(link_.call, 1u);
  Send(kCsdConnect);
  CallUp();
  link_.connected = 0;
  Send(kCsdLost, 0, LinkMailParam('E', link_.call));
  EXPECT_EQ(std::count_if(services_.logs.begin(), services_.logs.end(),
                          [](const std::string& l) { return l.find("Port E: CSD Lost") != std::string::npos; }),
            2);
}

// The mails as a loaded machine ordered them: the user hangs a call up, its
// report comes, the user dials at once; the dial's call comes up and drops
// while the link's status still reads "dialling" (a status refresh beside
// the dial check wrote it back). The report names the latest call: it is
// lost, hung up, logged and redialled after 50 s, never taken for a failed
// dial still running.
TEST_F(GsmModemTest, TheLossOfTheLatestCallIsALossWhateverTheDialStatusReads) {
  link_.radioOn = 1;
  link_.call = 1;
  Send(kCsdConnect);
  CallUp();
  Send(kDisconnect);
  link_.connected = 0;
  Send(kCsdLost, 0, 'E' | 1 << 8);
  EXPECT_FALSE(services_.Logged("Port E: CSD Lost"));
  Send(kCsdConnect);
  link_.call = 2;
  CallUp();
  link_.dialling = true;  // the status written back after the call came up
  services_.now += 3000;
  link_.connected = 0;
  link_.actions.clear();
  Send(kCsdLost, 0, 'E' | 2 << 8);
  EXPECT_TRUE(services_.Logged("Port E: CSD Lost"));
  EXPECT_EQ(services_.subAlarms.size(), 1u);
  EXPECT_EQ(link_.actions, (std::vector<uint32_t>{1}));  // hung up
  ASSERT_TRUE(links_.RedialProgrammed(0));
  EXPECT_EQ(links_.RedialDueMs(0), services_.now + 50000);
}

// The redial delay doubles for quick losses in a row only: each dial
// (DAL,1) after the user's hang-up (DAL,0) starts again at 50 s.
TEST_F(GsmModemTest, EachDialAfterAHangUpStartsTheRedialDelayAgain) {
  link_.radioOn = 1;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE(cycle);
    Send(kCsdConnect);
    CallUp();
    services_.now += 3000;
    link_.connected = 0;
    Send(kCsdLost, 0);
    ASSERT_TRUE(links_.RedialProgrammed(0));
    EXPECT_EQ(links_.RedialDueMs(0), services_.now + 50000);
    EXPECT_EQ(services_.timers.back(), (std::pair<uint32_t, uint32_t>{0, 50000}));
    Send(kDisconnect);
    EXPECT_EQ(links_.QuickLosses(0), 0u);
  }
}

// Switched off, the modem keeps nothing for its next power-up: a redial
// programmed while its radio was already off is stopped, the redials in a
// row start again (the fifth recycles the bearer), and the automatic dial
// that the user's hang-up stopped runs again.
TEST_F(GsmModemTest, TheModemSwitchedOffKeepsNoRedialCountOrStoppedDialForTheNextPowerUp) {
  link_.packet = 1;
  link_.connectResult = 37;
  link_.radioOn = 0;
  const auto redials = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Send(kMountPoint, 1);
      ASSERT_TRUE(links_.RedialProgrammed(0));
      services_.now += 50000;
    }
  };
  redials(4);
  Send(kModemOff);
  EXPECT_FALSE(links_.RedialProgrammed(0)) << "the redial outlived the switch-off";
  EXPECT_TRUE(services_.Logged("Port E: Automatic redial stopped"));
  link_.actions.clear();
  redials(4);
  for (uint32_t a : link_.actions) EXPECT_NE(a, 4u) << "recycled on the fourth redial after the switch-off";
  redials(1);
  EXPECT_EQ(std::count(link_.actions.begin(), link_.actions.end(), 4u), 1);

  // The automatic dial: stopped by the hang-up, back after off and on.
  link_.packet = 0;
  link_.connectResult = CGNSSStatusOk;
  link_.autoDial = true;
  link_.radioOn = 1;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "AUT"), CGNSSStatusOk);
  Send(kDisconnect);
  Send(kModemOff);
  link_.actions.clear();
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.actions, (std::vector<uint32_t>{2, 0}));
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "MAN"), CGNSSStatusOk);
}

// P's disconnect is P's: port E's automatic dial still runs.
TEST_F(GsmModemTest, ADisconnectOfAnotherPortLeavesTheModemsAutomaticDial) {
  FakeLink p;
  SetConnectionByPort('P', &p);
  Send(kDisconnect, 'A', 'P');
  SetConnectionByPort('P', nullptr);
  link_.autoDial = true;
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "AUT"), CGNSSStatusOk);
  link_.actions.clear();
  links_.PeriodicCheck(true);
  EXPECT_EQ(link_.actions, (std::vector<uint32_t>{2, 0}));
  ASSERT_EQ(cfg::Set(cfg::gsm_param::power_mode, "MAN"), CGNSSStatusOk);
}

// A refused login's marks end with its link: the direct-IP connection made
// next on the port is lost, logged and redialled as any other, whether the
// refused link's loss came (the task closed it) or not (the caster had).
TEST_F(GsmLinksTest, ADirectIpLinkLostAfterARefusedLoginIsRedialled) {
  std::snprintf(link_.Settings().dipAddress, 33, "127.0.0.1");
  link_.Settings().dipPort = 7000;
  for (const bool casterClosedFirst : {false, true}) {
    SCOPED_TRACE(casterClosedFirst ? "the caster closed first" : "the caster kept the socket");
    for (int cycle = 1; cycle <= 2; ++cycle) {
      SCOPED_TRACE(cycle);
      services_.logs.clear();
      services_.alarms.clear();
      Mail(kMountPoint);
      if (casterClosedFirst) link_.connected = 0;
      Mail(kNotAuthorized, 0);
      EXPECT_TRUE(services_.Logged("Port P: NTRIP client unauthorized"));
      if (!casterClosedFirst) Mail(kConnectionLost, 0);
      EXPECT_FALSE(services_.Logged("connection lost"));
      EXPECT_FALSE(links_.RedialProgrammed(1));
      Mail(kDipConnect);
      ASSERT_EQ(link_.connected, 1u);
      services_.now += 3000;
      link_.connected = 0;
      Mail(kConnectionLost, 0);
      EXPECT_TRUE(services_.Logged("Port P: DIP connection lost"));
      EXPECT_EQ(std::count(services_.alarms.begin(), services_.alarms.end(), 139u), 1);
      EXPECT_TRUE(links_.RedialProgrammed(1));
      Mail(kDisconnect);  // the user's: the redial goes
      services_.now += 120000;
    }
  }
}

// Port P taken from a running link to another: the loss report of the link
// closed for the switch comes after the new one opened. It touches nothing
// of the new link, whose own loss is then acted on once, however often it
// is reported.
TEST_F(GsmLinksTest, TheLossReportOfASwitchedLinkTouchesNothingOfTheNext) {
  using namespace gsm_mail;
  struct SwitchCase {
    const char* name;
    uint32_t first;   // the request of the running link
    uint32_t second;  // the request that replaces it
    const char* lost;  // the new link's loss line
  };
  const SwitchCase cases[] = {
      {"DIP to DIP", kDipConnect, kDipConnect, "Port P: DIP connection lost"},
      {"DIP to NTRIP", kDipConnect, kMountPoint, "Port P: NTRIP client MountPoint MP1 already used"},
      {"NTRIP to DIP", kMountPoint, kDipConnect, "Port P: DIP connection lost"},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    link.numbered = true;
    link.number = kLinkNumberMask - 1;  // the numbers wrap past the last in the switch
    FakeServices services;
    CGsmLinks links(services);
    SetConnectionByPort('P', &link);
    const auto mail = [&](uint32_t code, uint32_t aux, uint32_t param = 'P') {
      CGNSSMail m;
      m.InitAux(code, param, aux, 0, nullptr);
      links.Handle(m);
    };
    std::snprintf(link.Settings().dipAddress, 33, "127.0.0.1");
    link.Settings().dipPort = 7000;
    mail(c.first, 'A');
    if (c.first == kMountPoint) mail(kMountPointConnected, 0, LinkMailParam('P', link.number));
    const uint32_t old = link.number;
    link.Settings().dipPort = 7001;  // another peer
    mail(c.second, 'A');
    ASSERT_NE(link.number, old) << "a new connection";
    ASSERT_EQ(link.number, 1u) << "the number after the last is 1";
    const int closes = link.closes;
    services.answers.clear();
    services.alarms.clear();
    mail(kConnectionLost, 0, LinkMailParam('P', old));
    EXPECT_EQ(link.closes, closes) << "the new link was closed";
    EXPECT_EQ(link.connected, 1u);
    EXPECT_TRUE(services.answers.empty());
    EXPECT_TRUE(services.alarms.empty());
    EXPECT_FALSE(links.RedialProgrammed(1));
    EXPECT_FALSE(services.Logged(c.lost));
    // The caster's answer of a connection before the new one answers nothing.
    mail(kMountPointConnected, 0, LinkMailParam('P', old));
    EXPECT_TRUE(services.answers.empty());
    if (c.second == kMountPoint) {
      mail(kMountPointConnected, 0, LinkMailParam('P', link.number));
      EXPECT_EQ(services.answers, (std::vector<std::string>{"A:$PQRVR,NTR,OK"}));
    }
    // The new link's own loss, reported twice: acted on once.
    services.now += CGsmLinks::kLastingLinkMs;
    link.connected = 0;
    mail(kConnectionLost, 0, LinkMailParam('P', link.number));
    mail(kConnectionLost, 0, LinkMailParam('P', link.number));
    const auto lost = c.second == kMountPoint ? "Port P: NTRIP client connection lost" : c.lost;
    EXPECT_EQ(std::count_if(services.logs.begin(), services.logs.end(),
                            [&](const std::string& l) { return l.find(lost) != std::string::npos; }),
              1);
    const uint32_t reposted = c.second == kMountPoint ? kMountPoint : kDipConnect;
    EXPECT_EQ(std::count(services.posts.begin(), services.posts.end(), FakeServices::Posted{reposted, 'P', 1}), 1);
    SetConnectionByPort('P', &link_);
  }
}

// The user's disconnect while the caster has not answered the login ends
// the login with the link: no time-out follows, neither from the check nor
// from one already posted, and no later answer of that connection counts.
TEST_F(GsmLinksTest, ADisconnectEndsAnUnansweredLogin) {
  using namespace gsm_mail;
  link_.numbered = true;
  Mail(kMountPoint);
  ASSERT_EQ(link_.mountPointPending.load(), 1);
  const uint32_t login = link_.number;
  services_.now += CGsmLinks::kAnswerTimeOutMs + 1;
  links_.PeriodicCheck(true);
  ASSERT_EQ(services_.posts.size(), 1u);
  EXPECT_EQ(services_.posts[0].code, kMountPointTimeOut);  // posted before the disconnect is handled
  Mail(kDisconnect);
  EXPECT_EQ(link_.mountPointPending.load(), 0);
  services_.answers.clear();
  services_.alarms.clear();
  services_.posts.clear();
  Mail(kMountPointTimeOut, 0);
  Mail(kMountPointConnected, 0, LinkMailParam('P', login));
  Mail(kConnectionLost, 0, LinkMailParam('P', login));
  services_.now += CGsmLinks::kAnswerTimeOutMs + 1;
  links_.PeriodicCheck(true);
  EXPECT_TRUE(services_.answers.empty());
  EXPECT_TRUE(services_.alarms.empty());
  EXPECT_TRUE(services_.posts.empty());
  EXPECT_FALSE(services_.Logged("No reply from caster"));
  EXPECT_FALSE(links_.RedialProgrammed(1));
  // A direct-IP link started after it stays up.
  std::snprintf(link_.Settings().dipAddress, 33, "127.0.0.1");
  link_.Settings().dipPort = 7000;
  Mail(kDipConnect);
  services_.now += CGsmLinks::kAnswerTimeOutMs + 1;
  links_.PeriodicCheck(true);
  Mail(kMountPointTimeOut, 0);
  EXPECT_EQ(link_.connected, 1u);
  EXPECT_EQ(services_.answers, (std::vector<std::string>{"A:$PQRVR,ACK"}));
  EXPECT_FALSE(services_.Logged("No reply from caster"));
}

// A case's own link on port P (a direct-IP peer set), services and mail
// handling; the fixture's link is put back after it.
struct CaseLinks {
  CaseLinks() {
    std::snprintf(link.Settings().dipAddress, 33, "127.0.0.1");
    link.Settings().dipPort = 7000;
    SetConnectionByPort('P', &link);
  }
  ~CaseLinks() { SetConnectionByPort('P', nullptr); }
  CaseLinks(const CaseLinks&) = delete;
  CaseLinks& operator=(const CaseLinks&) = delete;
  void Mail(uint32_t code, uint32_t aux) {
    CGNSSMail m;
    links.Handle(m.InitAux(code, 'P', aux, 0, nullptr));
  }
  FakeLink link;
  FakeServices services;
  CGsmLinks links{services};
};

// A request not yet answered that a newer one (or a disconnect) ends
// answers its asker there, once: no time-out or late answer of the caster
// speaks for it afterwards. The task's own request again after a malformed
// table goes on with the one under way.
TEST_F(GsmLinksTest, ARequestEndedByANewerOneAnswersItsAskerOnce) {
  using namespace gsm_mail;
  struct Case {
    const char* name;
    std::vector<Step> mails;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"table, then a mount point", {{kSourceTable, 'A'}, {kMountPoint, 'B'}, {kMountPointConnected, 0}},
       {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,NTR,OK"}},
      {"table, then a direct-IP peer", {{kSourceTable, 'A'}, {kDipConnect, 'B'}}, {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,ACK"}},
      {"table, then a table", {{kSourceTable, 'A'}, {kSourceTable, 'B'}, {kSourceTableReceived, 0}},
       {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,NTR,OK"}},
      {"login, then a login", {{kMountPoint, 'A'}, {kMountPoint, 'B'}, {kMountPointConnected, 0}},
       {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,NTR,OK"}},
      {"login, then a disconnect", {{kMountPoint, 'A'}, {kDisconnect, 'B'}}, {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,ACK"}},
      {"login answered by a table, then a disconnect",
       {{kMountPoint, 'A'}, {kSourceTableReceived, 0}, {kDisconnect, 'B'}}, {"A:$PQRVR,NTR,FAIL", "B:$PQRVR,ACK"}},
      {"malformed table asked again", {{kSourceTable, 'A'}, {kMalformedTable, 0}, {kSourceTable, 'A'},
                                        {kSourceTableReceived, 0}},
       {"A:$PQRVR,NTR,OK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseLinks own;
    FakeServices& services = own.services;
    const auto mail = [&own](uint32_t code, uint32_t aux) { own.Mail(code, aux); };
    for (const Step& step : c.mails) mail(step.code, step.aux);
    // Well past every answer time: the time-outs posted are handled.
    services.now += CGsmLinks::kAnswerTimeOutMs + 1;
    services.posts.clear();
    own.links.PeriodicCheck(true);
    for (const FakeServices::Posted& posted : services.posts) mail(posted.code, posted.aux);
    EXPECT_EQ(services.answers, c.answers);
    EXPECT_FALSE(services.Logged("No reply from caster"));
    EXPECT_TRUE(std::find(services.alarms.begin(), services.alarms.end(), 124u) == services.alarms.end());
    EXPECT_FALSE(services.Logged("IP:0.0.0.0"));
  }
  SetConnectionByPort('P', &link_);
}

// A redial whose mail was posted before a user's request cancelled it asks
// for nothing: the user's login under way is left to its answer.
TEST_F(GsmLinksTest, ARedialCancelledAfterItsMailWasPostedAsksForNothing) {
  using namespace gsm_mail;
  link_.connectResult = 37;
  Mail(kMountPoint, 'A');
  ASSERT_TRUE(links_.RedialProgrammed(1));
  services_.now = links_.RedialDueMs(1);
  links_.PeriodicCheck(true);
  ASSERT_EQ(services_.posts.back(), (FakeServices::Posted{kRedialP, 'P', 'P'}));
  // The user's request, handled before the timer's mail.
  link_.connectResult = CGNSSStatusOk;
  Mail(kMountPoint, 'B');
  ASSERT_EQ(link_.mountPointPending.load(), 1);
  services_.posts.clear();
  services_.answers.clear();
  Mail(kRedialP, 'P');
  EXPECT_TRUE(services_.posts.empty());
  EXPECT_TRUE(services_.answers.empty());
  Mail(kMountPointConnected, 0);
  EXPECT_EQ(services_.answers, std::vector<std::string>{"B:$PQRVR,NTR,OK"});
}

// The request again that a lasting connection's loss posts at once gives
// way to a user's request of the port handled before it: the table asked
// goes on to its answer, the link switched off stays off.
TEST_F(GsmLinksTest, ARedialOnItsWayGivesWayToAUsersRequestHandledBeforeIt) {
  using namespace gsm_mail;
  struct Case {
    const char* name;
    std::vector<Step> user;  // handled before the redial's mail
    std::vector<std::string> answers;
    uint32_t connected;
  };
  const Case cases[] = {
      {"a table", {{kSourceTable, 'B'}, {kSourceTableReceived, 0}}, {"A:$PQRVR,NTR,OK", "B:$PQRVR,NTR,OK"}, 0},
      {"a disconnect", {{kDisconnect, 'B'}}, {"A:$PQRVR,NTR,OK", "B:$PQRVR,ACK"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseLinks own;
    FakeLink& link = own.link;
    FakeServices& services = own.services;
    const auto mail = [&own](uint32_t code, uint32_t aux) { own.Mail(code, aux); };
    mail(kMountPoint, 'A');
    mail(kMountPointConnected, 0);
    services.now += CGsmLinks::kLastingLinkMs + 1;
    mail(kConnectionLost, 0);
    ASSERT_FALSE(services.posts.empty());
    const FakeServices::Posted redial = services.posts.back();
    ASSERT_EQ(redial, (FakeServices::Posted{kMountPoint, 'P', kGsmNoRequesterWithAlarms}));
    for (const Step& step : c.user) mail(step.code, step.aux);
    const uint32_t connected = link.connected;
    mail(redial.code, redial.aux);
    EXPECT_EQ(link.connected, connected) << "the redial's mail connected";
    EXPECT_EQ(link.mountPointPending.load(), 0);
    EXPECT_EQ(services.answers, c.answers);
    EXPECT_EQ(link.connected, c.connected);
  }
  SetConnectionByPort('P', &link_);
}

// A loss that was on its way when the user disconnected (the link already
// down, so no mark) is logged, but not redialled.
TEST_F(GsmLinksTest, ALossOnItsWayWhenTheUserDisconnectedIsNotRedialled) {
  std::snprintf(link_.Settings().dipAddress, 33, "127.0.0.1");
  link_.Settings().dipPort = 7000;
  Mail(kDipConnect);
  services_.now += CGsmLinks::kLastingLinkMs;
  link_.connected = 0;  // the peer closed; the read task's report is posted
  Mail(kDisconnect);
  EXPECT_EQ(link_.userDisconnect.load(), 0);
  const size_t posted = services_.posts.size();
  Mail(kConnectionLost, 0);
  EXPECT_EQ(services_.posts.size(), posted);
  EXPECT_FALSE(links_.RedialProgrammed(1));
}

}  // namespace

namespace {

// A redial programmed for one bearer's link ends with that bearer: after
// the switch to data calls, the lost caster's timer dials nothing.
TEST_F(GsmModemTest, ABearerChangeStopsTheRedialOfTheOtherBearersLink) {
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  link_.packet = 1;
  link_.connectResult = 37;
  Send(gsm_mail::kMountPoint, 1);
  ASSERT_TRUE(links_.RedialProgrammed(0));
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{0}), CGNSSStatusOk);
  link_.packet = 0;
  Send(gsm_mail::kSettingsChanged);
  EXPECT_TRUE(services_.Logged("GSM : switch from PSD to CSD mode"));
  EXPECT_FALSE(links_.RedialProgrammed(0));
  services_.now += 60000;
  link_.actions.clear();
  links_.PeriodicCheck(true);
  for (const auto& p : services_.posts) EXPECT_NE(p.code, gsm_mail::kRedialE);
  EXPECT_TRUE(link_.actions.empty());
}

// The user's own request on port E starts the redials in a row again: the
// fifth after it, not the fifth overall, recycles the bearer.
TEST_F(GsmModemTest, AUsersRequestStartsTheRedialsInARowAgain) {
  link_.packet = 1;
  link_.connectResult = 37;
  const auto request = [&](uint32_t aux) {
    Send(gsm_mail::kMountPoint, aux);
    services_.now += 50000;
  };
  for (int i = 0; i < 3; ++i) request(1);
  link_.actions.clear();
  request('A');
  for (int i = 0; i < 3; ++i) request(1);
  EXPECT_EQ(std::count(link_.actions.begin(), link_.actions.end(), 4u), 0);
  request(1);
  EXPECT_EQ(std::count(link_.actions.begin(), link_.actions.end(), 4u), 1);
}

// Services that run a link's connect aside when the test says: the request
// stops at its connect, the task serves other mail, and the connect's
// outcome comes back with mail 100.
class AsideServices : public FakeServices {
 public:
  bool RunAside(uint8_t letter, std::function<CGNSSStatus()> step) override {
    steps.push_back({letter, std::move(step)});
    return true;
  }
  bool StepEnded(uint8_t letter, CGNSSStatus* status) override {
    for (auto it = returned.begin(); it != returned.end(); ++it) {
      if (it->first != letter) continue;
      *status = it->second;
      returned.erase(it);
      return true;
    }
    return false;
  }
  CGNSSStatus FinishStep(uint8_t letter) override {
    CGNSSStatus status = CGNSSLinkEnded;
    while (!steps.empty() && steps.front().first == letter) {
      status = steps.front().second();
      steps.erase(steps.begin());
    }
    return status;
  }
  // Runs the first step aside; its outcome waits for the task to take it.
  void Return() {
    ASSERT_FALSE(steps.empty());
    returned.push_back({steps.front().first, steps.front().second()});
    steps.erase(steps.begin());
  }
  std::vector<std::pair<uint8_t, std::function<CGNSSStatus()>>> steps;
  std::vector<std::pair<uint8_t, CGNSSStatus>> returned;
};

// A request whose connect runs aside goes on once its outcome comes back;
// the link's mails that came meanwhile wait for it and follow in order, and
// a newer request that ended the connect meanwhile leaves its asker one
// answer. At the task's end a connect under way ends and its asker has one
// answer.
TEST_F(GsmLinksTest, ALinksMailsWaitForItsConnectAsideAndFollowInOrder) {
  using namespace gsm_mail;
  AsideServices services;
  CGsmLinks links{services};
  const auto mail = [&links](uint32_t code, uint32_t aux, uint32_t generation = 0) {
    CGNSSMail m;
    m.InitAux(code, 'P', aux, 0, nullptr);
    m.extra = generation;
    links.Handle(m);
  };
  const auto done = [&] { mail(kConnectDone, 0); };

  // The connect aside: nothing answered until its outcome is taken, and a
  // mail of the link waits for it.
  mail(kDipConnect, 'A');
  ASSERT_EQ(services.steps.size(), 1u);
  EXPECT_TRUE(links.Aside('P'));
  mail(kDisconnect, 'B');
  EXPECT_TRUE(services.answers.empty());
  services.Return();
  done();
  EXPECT_FALSE(links.Aside('P'));
  EXPECT_EQ(services.answers, (std::vector<std::string>{"A:$PQRVR,ACK", "B:$PQRVR,ACK"}));
  EXPECT_EQ(link_.connected, 0u) << "the disconnect ran before the connect went on";

  // A newer request ends the connect under way (its command superseded the
  // link): the first asker's one answer, then the newer request runs.
  services.answers.clear();
  services.logs.clear();
  mail(kDipConnect, 'A', runtime::Supersede(LinkOwner('P')));
  const runtime::cGeneration newer = runtime::Supersede(LinkOwner('P'));
  EXPECT_EQ(services.answers, std::vector<std::string>{"A:$PQRVR,NAK"});
  mail(kMountPoint, 'B', newer);
  services.Return();  // the connect opened all the same: dropped
  done();
  ASSERT_EQ(services.steps.size(), 1u) << "the newer request's connect";
  services.Return();
  done();
  mail(kMountPointConnected, 0);
  EXPECT_EQ(services.answers, (std::vector<std::string>{"A:$PQRVR,NAK", "B:$PQRVR,NTR,OK"}));
  EXPECT_FALSE(services.Logged("inaccessible"));
  EXPECT_FALSE(services.Logged("DIP connected")) << "the ended connect's connection was used";

  // The task's end during a connect.
  mail(kDisconnect, 'C');
  services.answers.clear();
  mail(kDipConnect, 'A');
  ASSERT_EQ(services.steps.size(), 1u);
  mail(kStop, 0);
  EXPECT_EQ(services.answers, std::vector<std::string>{"A:$PQRVR,NAK"});
  EXPECT_TRUE(services.steps.empty());
}

}  // namespace
