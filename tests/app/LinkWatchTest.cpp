// The minute step's link test and watchdog over connected stand-in links of
// port P (a TCP client port) and port E (a GSM port), with the default
// configuration (a rover) and a fake Gsm mailbox.
#include "app/LinkWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "runtime/MailBox.h"
#include "tests/config/DefaultConfig.h"

namespace {

class ConnectedLink : public CGNSSConnection {
 public:
  explicit ConnectedLink(uint8_t letter = 'P', uint32_t state = 1) : CGNSSConnection(letter), connected(state) {}
  uint32_t GetLinkState() const override { return connected; }
  uint32_t GetPsdSocket() const override { return kLinkModeNtrip; }
  uint32_t connected;
};

class LinkWatchTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    gl_Config = configtest::NewDefaultConfig();
    ASSERT_NE(gl_Config, nullptr);
    CreateStreamTables();
    portP_ = std::make_unique<CGNSSPortStream>('P', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*portP_);
    SetConnectionByPort('P', &link_);
    // Port E on a fake transport of the GSM port type; its link is closed
    // unless a test connects it.
    savedGsmFactory_ = GetTransportFactory(kPortTypeGsm);
    SetTransportFactory(kPortTypeGsm, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<FakeTransport>();
    });
    portE_ = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
    CGNSSPortConfig settings;
    settings.portType = kPortTypeGsm;
    ASSERT_EQ(portE_->Open(settings), CGNSSStatusOk);
    SetConnectionByPort('E', &linkE_);
    gsm_ = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
  }
  void TearDown() override {
    gsm_.reset();
    SetConnectionByPort('E', nullptr);
    portE_.reset();
    SetTransportFactory(kPortTypeGsm, savedGsmFactory_);
    SetConnectionByPort('P', nullptr);
    portP_.reset();
    DeleteStreamTables();
    delete gl_Config;
    gl_Config = nullptr;
    AppTest::TearDown();
  }
  // One minute step with `received` more reads on the link: whether a link
  // test went out on P, and the mail the Gsm task got (code 0: none).
  struct Step {
    bool tested;
    CGNSSMail mail;
  };
  Step Minute(uint32_t received) { return Minute(link_, received); }
  Step Minute(ConnectedLink& link, uint32_t received) {
    const uint8_t letter = link.Letter();
    link.receiveCount += received;
    FakeTransport::Take(letter);
    watch_.Minute();
    Step step{!FakeTransport::Take(letter).empty(), {}};
    step.mail.code = 0;
    gsm_->Receive(step.mail, 0);
    return step;
  }
  static bool Active(int32_t code) { return (GetAlarmState(code).m_flags & CGNSSAlarmState::kFlagActive) != 0; }

  ConnectedLink link_;
  ConnectedLink linkE_{'E', 0};
  CGNSSLinkWatch watch_;
  std::unique_ptr<CGNSSPortStream> portP_;
  std::unique_ptr<CGNSSPortStream> portE_;
  TransportFactory savedGsmFactory_;
  std::unique_ptr<cMailBox> gsm_;
};

TEST_F(LinkWatchTest, ASilentLinkIsTestedOnceUntilDataComesAgain) {
  EXPECT_FALSE(Minute(5).tested);  // data: no test
  EXPECT_TRUE(Minute(0).tested);   // a silent minute: one test
  EXPECT_FALSE(Minute(0).tested);  // still silent: no second test
  EXPECT_FALSE(Minute(3).tested);  // data again
  EXPECT_TRUE(Minute(0).tested);
  // With the watchdog off (period 0, the default) nothing is ever closed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Minute(0).mail.code, 0u);
  EXPECT_FALSE(Active(CGNSSLinkWatch::kAlarmEthFailed));
}

// The link's alarm follows its port's type: 12 "GSM connection failed" for
// the GSM port E, 78 "ETH network connection failed" for P.
TEST_F(LinkWatchTest, TheWatchdogClosesALinkSilentForAWholePeriod) {
  ASSERT_EQ(cfg::Set(cfg::modem_watchdog::modem_timeout, 3), CGNSSStatusOk);
  struct Case {
    ConnectedLink* link;
    ConnectedLink* other;  // closed meanwhile
    int32_t alarm;
    int32_t otherAlarm;
  };
  const Case cases[] = {{&link_, &linkE_, CGNSSLinkWatch::kAlarmEthFailed, CGNSSLinkWatch::kAlarmGsmFailed},
                        {&linkE_, &link_, CGNSSLinkWatch::kAlarmGsmFailed, CGNSSLinkWatch::kAlarmEthFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.link->Letter()));
    c.other->connected = 0;
    c.link->connected = 1;
    ClearAllAlarms();
    // A period with data keeps the link.
    for (uint32_t received : {2u, 0u, 0u}) EXPECT_EQ(Minute(*c.link, received).mail.code, 0u);
    // A whole period without data closes it through the Gsm task.
    EXPECT_EQ(Minute(*c.link, 0).mail.code, 0u);
    EXPECT_EQ(Minute(*c.link, 0).mail.code, 0u);
    const Step step = Minute(*c.link, 0);
    EXPECT_EQ(step.mail.code, gsm_mail::kDisconnect);
    EXPECT_EQ(step.mail.param & 0xFF, c.link->Letter());
    EXPECT_EQ(step.mail.aux, kGsmNoRequester);
    EXPECT_TRUE(Active(c.alarm));
    EXPECT_FALSE(Active(c.otherAlarm));
    const uint16_t subCode = GetAlarmState(c.alarm).m_subCode;  // a packed record
    EXPECT_EQ(subCode, CGNSSLinkWatch::kWatchdogSubCode);
  }
}

TEST_F(LinkWatchTest, NoTestNorWatchdogForABaseOrAClosedLink) {
  ASSERT_EQ(cfg::Set(cfg::modem_watchdog::modem_timeout, 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"), CGNSSStatusOk);
  for (int i = 0; i < 3; ++i) {
    const Step step = Minute(0);
    EXPECT_FALSE(step.tested);
    EXPECT_EQ(step.mail.code, 0u);
  }
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV"), CGNSSStatusOk);
  link_.connected = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Minute(0).mail.code, 0u);
  EXPECT_FALSE(Active(CGNSSLinkWatch::kAlarmEthFailed));
}

}  // namespace
