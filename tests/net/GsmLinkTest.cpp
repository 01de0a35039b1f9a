// The GSM link of port E against gnss-modem-sim (and a fake modem that never
// answers a dial, or connects and then stops taking bytes), on a sped-up
// clock: the mode dispatch, the settings it loads, the phone status, the
// packet socket's refusals, and the data call's dial loop, checks, data,
// writes and offered call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IO/src/Stream.h"
#include "net/GsmIO.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "platform/Telephony.h"
#include "sim/pty/SimTerminal.h"
#include "tests/net/NetFixture.h"
#include "tests/runtime/KernelTestSupport.h"
#include "tests/support/ModemSim.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::UniqueFd;

struct RaisedAlarm {
  uint32_t code;
  uint32_t subCode;
  bool operator==(const RaisedAlarm&) const = default;
};

std::mutex g_alarmLock;
std::vector<RaisedAlarm> g_alarms;

void RecordLinkAlarm(uint32_t code, uint32_t subCode) {
  std::lock_guard<std::mutex> guard(g_alarmLock);
  g_alarms.push_back({code, subCode});
}

std::vector<RaisedAlarm> Alarms() {
  std::lock_guard<std::mutex> guard(g_alarmLock);
  return g_alarms;
}

// A modem on <root>/dev/MODEM that answers the line's commands (radio on,
// registered, SIM ready) and either never answers a dial or connects it at
// once. In a call it takes the bytes written to it, none while stalled (so
// that the device fills up), until "+++" returns it to command mode.
class FakeModem {
 public:
  enum class Dial { kSilent, kConnect };
  explicit FakeModem(const std::string& root, Dial dial = Dial::kSilent) : dial_(dial) {
    std::filesystem::create_directories(root + "/dev");
    ok_ = terminal_.Open(true) && terminal_.Link(root + "/dev/MODEM", ".fake") && ::pipe(wake_) == 0;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~FakeModem() {
    if (thread_.joinable()) {
      Wake('x');
      thread_.join();
    }
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ok() const { return ok_; }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked(prefix);
  }
  // Waits (at most 10 s) for a command line that begins with `prefix`.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return CountLocked(prefix) > 0; });
  }
  // Waits (at most 10 s) until the call's bytes taken number `count`.
  bool WaitData(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return data_.size() == count; });
  }
  std::string Data() {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
  }
  void Stall(bool on) {
    stalled_.store(on);
    Wake('w');
  }

 private:
  void Wake(char why) { [[maybe_unused]] const ssize_t n = ::write(wake_[1], &why, 1); }
  size_t CountLocked(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& line : lines_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void Run() {
    std::string line;
    for (;;) {
      const bool stalled = stalled_.load();
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {stalled ? -1 : terminal_.Master(), POLLIN, 0}};
      if (::poll(fds, 2, 10000) < 0 && errno != EINTR) return;
      if ((fds[0].revents & POLLIN) != 0) {
        char why = 0;
        if (::read(wake_[0], &why, 1) == 1 && why == 'x') return;
      }
      if (stalled_.load() || (fds[1].revents & POLLIN) == 0) continue;
      char bytes[4096];
      const ssize_t n = ::read(terminal_.Master(), bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        if (inCall_) {
          TakeData(bytes[i]);
        } else if (bytes[i] != '\r') {
          line += bytes[i];
        } else {
          Answer(line);
          line.clear();
        }
      }
    }
  }
  void TakeData(char c) {
    std::lock_guard<std::mutex> guard(lock_);
    data_ += c;
    changed_.notify_all();
    if (data_.size() >= 3 && data_.compare(data_.size() - 3, 3, "+++") == 0) {
      data_.resize(data_.size() - 3);
      inCall_ = false;
      Write("\r\nOK\r\n");
    }
  }
  void Answer(const std::string& line) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
      changed_.notify_all();
    }
    std::string answer = "\r\nOK\r\n";
    if (line.rfind("ATD", 0) == 0) {
      if (dial_ == Dial::kSilent) return;  // dialling, for ever
      inCall_ = true;
      answer = "\r\nCONNECT 9600\r\n";
    }
    if (line == "AT+CFUN?") answer = "\r\n+CFUN: 1\r\n" + answer;
    if (line == "AT+CREG?") answer = "\r\n+CREG: 1,1\r\n" + answer;
    if (line == "AT+CSQ") answer = "\r\n+CSQ: 20,99\r\n" + answer;
    if (line == "AT+CPIN?") answer = "\r\n+CPIN: READY\r\n" + answer;
    Write(answer);
  }
  void Write(const std::string& text) {
    [[maybe_unused]] const ssize_t n = ::write(terminal_.Master(), text.data(), text.size());
  }

  const Dial dial_;
  sim::SimTerminal terminal_;
  int wake_[2] = {-1, -1};
  bool ok_ = false;
  bool inCall_ = false;  // the modem thread's
  std::atomic<bool> stalled_{false};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string data_;  // the call's bytes taken
};

class GsmLinkTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    runtime::Hooks hooks = runtime::GetHooks();
    hooks.raiseAlarm = &RecordLinkAlarm;
    runtime::SetHooks(hooks);
    {
      std::lock_guard<std::mutex> guard(g_alarmLock);
      g_alarms.clear();
    }
    gsm_ = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    platform::TelephonyOptions options;
    options.guardTime = testsupport::Millis(60);
    options.dialRefusalWait = testsupport::Millis(300);
    platform::SetTelephonyOptions(options);
    // The written waits (3000 ms between dials, 5000 ms after a hang-up) pass quickly.
    platform::ClockSetSpeed(100);
  }
  void TearDown() override {
    link_.reset();
    gsm_.reset();
    platform::SetTelephonyOptions({});
    NetFixture::TearDown();
  }

  void StartModem(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(sim_.Start(OSTREL_MODEM_SIM, m_root, extra)) << sim_.Proc().Output();
  }

  // A CSD rover's link with that number and number of redials.
  void MakeCsdLink(const char* number, uint8_t redials) {
    ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{0}), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::phone_number, number), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::number_of_redial, redials), CGNSSStatusOk);
    link_ = std::make_unique<CGNSSConnectionGSM>('E');
    ASSERT_EQ(link_->LoadSettings(), CGNSSStatusOk);
  }

  // The dial's check, as the Gsm task runs it: a failed attempt with
  // attempts left answers that a redial is due, and the redial (its pause,
  // the next attempt) follows.
  CGNSSStatus CheckDial() {
    const CGNSSStatus status = link_->Connect(5);
    return status == CGNSSGsmRedialDue ? link_->Connect(8) : status;
  }

  // The mails waiting in mailbox 22.
  std::vector<uint32_t> Mails() {
    std::vector<uint32_t> codes;
    CGNSSMail mail;
    while (gsm_->Receive(mail, 0) == CGNSSStatusOk) codes.push_back(mail.code);
    return codes;
  }

  bool HasAlarm(uint32_t code) const {
    for (const RaisedAlarm& a : Alarms()) {
      if (a.code == code) return true;
    }
    return false;
  }

  // A TCP far end for the simulator's calls; its port.
  uint16_t ListenFarEnd() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.Get(), 1), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
  }
  UniqueFd AcceptFarEnd() {
    pollfd p{listener_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return UniqueFd();
    return UniqueFd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Dials and waits until the periodic check finds the call up.
  void DialUntilConnected(CGNSSConnectionGSM& link) {
    ASSERT_EQ(link.Connect(0), CGNSSStatusOk);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return link.Csd().CallResult() == 0; }, testsupport::kWait,
                                       testsupport::Millis(5)))
        << "the call's result is still " << link.Csd().CallResult();
    ASSERT_EQ(link.Connect(5), CGNSSStatusOk);
    ASSERT_EQ(link.GetLinkState(), 1u);
  }

  // Port E on its GSM transport, a CSD rover's, whose call to the
  // simulator's far end at `farEnd` is dialled and up.
  void OpenPortEInACall(uint16_t farEnd, std::unique_ptr<CGNSSPortStream>& portE, CGNSSConnectionGSM*& link) {
    StartModem({"--far-end", "tcp:127.0.0.1:" + std::to_string(farEnd)});
    ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{0}), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::csd_mode::phone_number, "0123"), CGNSSStatusOk);
    RegisterGsmTransport();
    portE = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
    ASSERT_EQ(portE->Open(CGNSSGsmPortConfig()), CGNSSStatusOk);
    link = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
    ASSERT_NE(link, nullptr);
    DialUntilConnected(*link);
  }

  UniqueFd listener_;
  testsupport::ModemSim sim_;
  std::unique_ptr<cMailBox> gsm_;
  std::unique_ptr<CGNSSConnectionGSM> link_;
};

TEST_F(GsmLinkTest, ProtocolRoutesEveryBearerOperation) {
  ASSERT_EQ(cfg::Set(cfg::csd_mode::phone_number, ""), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::port, uint16_t{0}, 0), CGNSSStatusOk);
  CGNSSConnectionGSM link('E');
  uint8_t buffer[8];
  uint32_t count = 0;
  // CSD: the data call answers.
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{0}), CGNSSStatusOk);
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  EXPECT_EQ(link.IsPSD(), 0u);
  EXPECT_EQ(link.Connect(0), CGNSSGsmNoNumber);
  EXPECT_EQ(link.Read(nullptr, 8, &count), CGNSSLinkNoSocket);
  EXPECT_EQ(link.Write("x", 1, &count), CGNSSStatusOk);  // not connected: nothing written
  EXPECT_EQ(link.Send("x", 1), CGNSSLinkNotOffered);
  EXPECT_EQ(link.GetLinkState(), 0u);
  EXPECT_EQ(link.ConnectDIP(0, "127.0.0.1", 1), CGNSSStatusOk);
  // PSD: the socket answers.
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  EXPECT_EQ(link.IsPSD(), 1u);
  EXPECT_EQ(link.Connect(0), CGNSSGsmInvalidPort);
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{75, 132}}));
  EXPECT_EQ(link.Read(buffer, sizeof buffer, &count), CGNSSLinkNoSocket);
  EXPECT_EQ(link.Write("x", 1, &count), CGNSSLinkRefused);
  EXPECT_EQ(link.Send("x", 1), CGNSSLinkRefused);
  EXPECT_EQ(link.ConnectDIP(0, "0.0.0.0", 0), CGNSSLinkOpenFailed);
  // Neither bearer has a recycle.
  EXPECT_EQ(link.Connect(4), CGNSSStatusOk);
}

TEST_F(GsmLinkTest, SettingsCodesFromTheStore) {
  struct Case {
    uint8_t band, csdMode;
    uint32_t bandCode, bearer;
  };
  const Case cases[] = {{0, 0, 4, 7}, {1, 1, 5, 14}, {2, 0, 6, 7}};
  CGNSSConnectionGSM link('E');
  EXPECT_EQ(link.Gsm().bandCode, 5u);
  EXPECT_EQ(link.Gsm().csdBearer, 14u);
  EXPECT_EQ(link.Gsm().modemWatchdog, 255);
  for (const Case& c : cases) {
    ASSERT_EQ(cfg::Set(cfg::gsm_param::band, c.band), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::gsm_param::csd_mode, c.csdMode), CGNSSStatusOk);
    ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
    EXPECT_EQ(link.Gsm().bandCode, c.bandCode) << int(c.band);
    EXPECT_EQ(link.Gsm().csdBearer, c.bearer) << int(c.csdMode);
  }
  ASSERT_EQ(cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS"), CGNSSStatusOk);
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  EXPECT_EQ(link.Gsm().baseStation, 1);
}

TEST_F(GsmLinkTest, PacketSettingsTakeTheModemsTransportAndTraceNoPassword) {
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::gsm_param::type, uint8_t{1}), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::ip_address, "10.0.0.7", 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::password, "s3cr3t", 0), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::dip_password, "d1pS3cret", 0), CGNSSStatusOk);
  CGNSSConnectionGSM link('E');
  testing::internal::CaptureStdout();
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(link.Settings().socketType, 1u);
  // Each change is traced with the value held before it, a password never.
  EXPECT_NE(trace.find("GSMIPT : Set IPT type UDP\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("GSMPSD : SetIP 0.0.0.0\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("GSMPSD : SetPassword (changed)\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("GSMPSD : SetDIPPassword (changed)\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("d1pS3cret"), std::string::npos) << trace;
  // Nothing changed: nothing traced; TCP again.
  testing::internal::CaptureStdout();
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("GSMPSD"), std::string::npos);
  ASSERT_EQ(cfg::Set(cfg::gsm_param::type, uint8_t{0}), CGNSSStatusOk);
  testing::internal::CaptureStdout();
  ASSERT_EQ(link.LoadSettings(), CGNSSStatusOk);
  trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(link.Settings().socketType, 0u);
  EXPECT_NE(trace.find("GSMIPT : Set IPT type TCP\n"), std::string::npos) << trace;
}

TEST_F(GsmLinkTest, PhoneStatusUnreadableThenRead) {
  CGNSSConnectionGSM link('E');
  uint32_t record[2] = {7, 7};
  EXPECT_EQ(link.GetPhoneStatus(record), CGNSSGsmDialFailed);
  EXPECT_EQ(record[0], 7u);
  EXPECT_EQ(link.GetPhoneState(), 0);
  StartModem();
  EXPECT_EQ(link.SwitchRadio(true, 3), CGNSSStatusOk);
  EXPECT_EQ(link.GetPhoneStatus(record), CGNSSStatusOk);
  EXPECT_EQ(record[0], 1u);
  EXPECT_EQ(record[1], 3u);
  EXPECT_EQ(link.SwitchRadio(false, 0), CGNSSStatusOk);
  EXPECT_EQ(link.GetPhoneStatus(record), CGNSSStatusOk);
  EXPECT_EQ(record[0], 0u);
  EXPECT_TRUE(sim_.TranscriptHas("rx AT+CFUN=0"));
}

TEST_F(GsmLinkTest, PacketSocketRefusals) {
  CGNSSConnectionGSM link('E');
  EXPECT_EQ(link.OpenPsdSocket("no-such-host.invalid", 2101, 0), CGNSSLinkOpenFailed);
  // A host name without a port is looked up first: a connection that cannot
  // be made, not an invalid caster port.
  EXPECT_EQ(link.OpenPsdSocket("no-such-host.invalid", 0, 0), CGNSSLinkOpenFailed);
  EXPECT_EQ(link.OpenPsdSocket("localhost", 0, 0), CGNSSLinkOpenFailed);
  EXPECT_TRUE(Alarms().empty());
  EXPECT_EQ(link.OpenPsdSocket("127.0.0.1", 0, 0), CGNSSGsmInvalidPort);
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{75, 132}}));
  EXPECT_EQ(link.OpenPsdSocket("0.0.0.0", 2101, 0), CGNSSLinkOpenFailed);
}

TEST_F(GsmLinkTest, StatusRequestDuringADialKeepsDialling) {
  StartModem();
  MakeCsdLink("0123", 3);
  ASSERT_EQ(link_->Connect(0), CGNSSStatusOk);
  EXPECT_EQ(link_->StatusBlock().linkStatus, kGsmLinkDialling);
  // A caller that fills its block from the link first keeps "4 dialling".
  CGNSSGsmSettings record;
  record.status = link_->StatusBlock();
  ASSERT_EQ(link_->GetSettings(record), CGNSSStatusOk);
  EXPECT_EQ(link_->StatusBlock().linkStatus, kGsmLinkDialling);
  EXPECT_EQ(record.status.networkClass, 2u);
  EXPECT_STREQ(record.phoneNumber, "0123");
  // The check then finds the call up.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return link_->Csd().CallResult() == 0; }, testsupport::kWait,
                                     testsupport::Millis(5)))
      << "the call's result is still " << link_->Csd().CallResult();
  ASSERT_EQ(link_->Connect(5), CGNSSStatusOk);
  EXPECT_EQ(link_->GetLinkState(), 1u);
  EXPECT_EQ(link_->StatusBlock().linkStatus, kGsmLinkIdle);
}

TEST_F(GsmLinkTest, PinGoesToTheModemOnly) {
  StartModem({"--pin", "4711"});
  ASSERT_EQ(cfg::Set(cfg::gsm_param::pin_code, "4711"), CGNSSStatusOk);
  MakeCsdLink("0123", 1);
  DialUntilConnected(*link_);
  EXPECT_TRUE(sim_.TranscriptHas("rx AT+CPIN=4711"));
  ASSERT_EQ(link_->Connect(1), CGNSSStatusOk);
  for (const std::string& line : nettest::LogRecorder::Lines()) EXPECT_EQ(line.find("4711"), std::string::npos) << line;
  // A wrong PIN prepares no line: the dial gives up.
  ASSERT_EQ(cfg::Set(cfg::gsm_param::pin_code, "1234"), CGNSSStatusOk);
  sim_.Proc().Stop();
  StartModem({"--pin", "4711"});
  MakeCsdLink("0123", 1);
  EXPECT_EQ(link_->Connect(0), CGNSSGsmDialFailed);
  EXPECT_EQ(sim_.Count("rx ATD"), 0u);
  // The refused PIN is not given again: the next dial fails at once, with
  // alarm 45, and the SIM has had one wrong PIN.
  EXPECT_TRUE(link_->SimPinRefused());
  EXPECT_EQ(link_->Connect(0), CGNSSLinkOpenFailed);
  EXPECT_EQ(sim_.Count("rx AT+CPIN=1234"), 1u);
  const std::vector<RaisedAlarm> alarms = Alarms();
  EXPECT_NE(std::find(alarms.begin(), alarms.end(), RaisedAlarm{45, 0}), alarms.end());
}

TEST_F(GsmLinkTest, RefusedDialsGiveUpAfterTheNumberOfRedials) {
  struct Case {
    uint8_t redials;
    size_t attempts;
  };
  const Case cases[] = {{3, 3}, {0, 1}};
  StartModem();
  ASSERT_EQ(sim_.Control("dial error"), "ok\n");
  size_t dialled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.redials));
    MakeCsdLink("0123", c.redials);
    for (int connect = 0; connect < 2; ++connect) {
      {
        std::lock_guard<std::mutex> guard(g_alarmLock);
        g_alarms.clear();
      }
      EXPECT_EQ(link_->Connect(0), CGNSSGsmDialFailed);
      dialled += c.attempts;
      EXPECT_EQ(sim_.Count("rx ATD0123"), dialled);
      EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{62, 0}}));
      EXPECT_EQ(link_->StatusBlock().linkStatus, kGsmLinkIdle);
    }
    link_.reset();
  }
}

TEST_F(GsmLinkTest, BusyDialsRedialAfterEachCheckThenGiveUp) {
  StartModem();
  ASSERT_EQ(sim_.Control("dial busy"), "ok\n");
  MakeCsdLink("0123", 3);
  ASSERT_EQ(link_->Connect(0), CGNSSStatusOk);
  CGNSSStatus status = CGNSSStatusOk;
  for (int check = 0; check < 10 && status == CGNSSStatusOk; ++check) {
    // The busy result comes on the line's thread: wait for it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return link_->Csd().CallResult() != 2; }, testsupport::kWait,
                                       testsupport::Millis(5)))
        << "no result of dial " << check + 1;
    status = CheckDial();
  }
  EXPECT_EQ(status, CGNSSGsmDialFailed);
  EXPECT_EQ(sim_.Count("rx ATD0123"), 3u);
  EXPECT_TRUE(nettest::LogRecorder::WaitFor("GSM CSD: Dial Error (Try = 3)"));
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{62, 0}}));
}

// An attempt waits for its result for the time of the Gsm task's checks but
// the last (nine of 4 s): the check after it ends the dial as timed out.
TEST_F(GsmLinkTest, AnUnansweredDialTimesOutAtTheCheckAfterItsWaitAndIsEnded) {
  FakeModem modem(m_root);
  ASSERT_TRUE(modem.Ok());
  MakeCsdLink("0123", 2);
  const int64_t began = platform::MonotonicMs();
  ASSERT_EQ(link_->Connect(0), CGNSSStatusOk);
  EXPECT_GE(platform::MonotonicMs() - began, 36000) << "the attempt did not wait for its result";
  EXPECT_EQ(modem.Count("ATH"), 0u);
  int checks = 0;
  CGNSSStatus status = CGNSSStatusOk;
  while (status == CGNSSStatusOk && checks < 40) {
    status = CheckDial();
    ++checks;
  }
  // Each dial times out on the check after its wait and is ended before the
  // next.
  EXPECT_EQ(status, CGNSSGsmDialFailed);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(modem.Count("ATD0123"), 2u);
  EXPECT_EQ(modem.Count("ATH"), 2u);
  EXPECT_TRUE(nettest::LogRecorder::WaitFor("GSM CSD: Dial Error (Try = 2)"));
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{62, 0}}));
  // The line takes commands again.
  const std::shared_ptr<platform::Telephony> line = platform::AcquireTelephony();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->Command("AT"));
}

TEST_F(GsmLinkTest, RadioOffOrNoNumberRefusesTheConnect) {
  StartModem();
  MakeCsdLink("", 3);
  EXPECT_EQ(link_->Connect(0), CGNSSGsmNoNumber);
  EXPECT_TRUE(nettest::LogRecorder::WaitFor("GSM CSD: Connect Error (No phone Number)"));
  MakeCsdLink("0123", 3);
  ASSERT_EQ(link_->SwitchRadio(false, 0), CGNSSStatusOk);
  EXPECT_EQ(link_->Connect(0), CGNSSLinkOpenFailed);
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{19, 0}}));
  EXPECT_EQ(sim_.Count("rx ATD"), 0u);
}

TEST_F(GsmLinkTest, ConnectedCallCarriesDataUntilTheCarrierGoes) {
  StartModem({"--far-end", "tcp:127.0.0.1:" + std::to_string(ListenFarEnd())});
  MakeCsdLink("0123", 3);
  uint32_t count = 0;
  // Not connected: nothing is written.
  EXPECT_EQ(link_->Write("early", 5, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 0u);
  DialUntilConnected(*link_);
  UniqueFd peer = AcceptFarEnd();
  ASSERT_TRUE(peer.Valid());

  ASSERT_EQ(::write(peer.Get(), "base", 4), 4);
  uint8_t buffer[64];
  std::string got;
  while (got.size() < 4 && link_->Read(buffer, sizeof buffer, &count) == CGNSSStatusOk) {
    got.append(reinterpret_cast<char*>(buffer), count);
  }
  EXPECT_EQ(got, "base");
  EXPECT_EQ(link_->Write("rover", 5, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 5u);
  char far[8] = {};
  pollfd q{peer.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 10000), 1);
  EXPECT_EQ(::read(peer.Get(), far, sizeof far), 5);
  EXPECT_STREQ(far, "rover");

  ASSERT_EQ(sim_.Control("drop"), "ok\n");
  CGNSSStatus status = CGNSSStatusOk;
  for (int i = 0; i < 10 && status == CGNSSStatusOk; ++i) status = link_->Read(buffer, sizeof buffer, &count);
  EXPECT_EQ(status, CGNSSLinkNoSocket);
  EXPECT_EQ(link_->GetLinkState(), 0u);
  EXPECT_EQ(link_->Write("late", 4, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(link_->Connect(6), CGNSSStatusOk);
}

TEST_F(GsmLinkTest, FarEndBytesSentAtTheConnectAllArrive) {
  // The far end plays at full speed from the connect on: nothing it sent
  // before the link took the data device may be lost (its first byte a line
  // feed, as the CONNECT line ends with one).
  std::string file(120000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7) % 251);
  file[0] = '\n';
  file[1] = '\r';
  const std::string path = m_root + "/far-end.bin";
  testsupport::WriteFileText(path, file);
  StartModem({"--far-end", path});
  MakeCsdLink("0123", 3);
  DialUntilConnected(*link_);
  // A read that waits for bytes that never come ends with the carrier.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    if (!testsupport::WaitUntil([&] { return done.load(); }, testsupport::kWait, testsupport::Millis(5))) {
      sim_.Control("drop");
    }
  });
  std::string got;
  uint8_t buffer[4096];
  uint32_t count = 0;
  while (got.size() < file.size() && link_->Read(buffer, sizeof buffer, &count) == CGNSSStatusOk) {
    got.append(reinterpret_cast<char*>(buffer), count);
  }
  done.store(true);
  watchdog.join();
  ASSERT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file);
  ASSERT_EQ(link_->Connect(1), CGNSSStatusOk);
}

TEST_F(GsmLinkTest, OfferedCallWaitsForItsMail) {
  StartModem();
  MakeCsdLink("", 3);
  ASSERT_EQ(link_->Connect(2), CGNSSStatusOk);
  ASSERT_EQ(link_->Hold(), 1);
  EXPECT_TRUE(sim_.TranscriptHas("rx ATS0=0"));
  ASSERT_EQ(sim_.Control("ring"), "ok\n");
  CGNSSMail mail;
  ASSERT_EQ(gsm_->Receive(mail, 10000), CGNSSStatusOk);
  EXPECT_EQ(mail.code, kGsmMailCallOffered);
  EXPECT_EQ(mail.param, uint32_t{'E'});
  // Not answered until told.
  EXPECT_EQ(sim_.Count("rx ATA"), 0u);
  ASSERT_EQ(link_->Connect(7), CGNSSStatusOk);
  EXPECT_TRUE(sim_.TranscriptHas("rx ATA"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return link_->Csd().CallResult() == 0; }, testsupport::kWait,
                                     testsupport::Millis(5)))
      << "the call's result is still " << link_->Csd().CallResult();
  ASSERT_EQ(link_->Connect(2), CGNSSStatusOk);
  EXPECT_EQ(link_->GetLinkState(), 1u);
  ASSERT_EQ(link_->Connect(1), CGNSSStatusOk);
  EXPECT_TRUE(sim_.TranscriptHas("rx ATH"));
  EXPECT_EQ(link_->GetLinkState(), 0u);
}

// The offered call's mail comes from the telephony's thread, which the
// shutdown does not wait for before it deletes the Gsm mailbox: the delete
// waits for a post that found the mailbox, which ends whole (refused for want
// of room, with its alarm).
TEST_F(GsmLinkTest, TheGsmMailboxDeletedWhileAnOfferedCallIsPostedWaitsForThePost) {
  // Made before the link takes the line: the telephony's thread finds it
  // whole (its callback is set after).
  gsm_.reset();
  kerneltest::DeleteGate gate;
  auto box = std::make_unique<kerneltest::DeleteRaceMailBox>(kGsmMailBoxId, gate);
  StartModem();
  MakeCsdLink("", 3);
  ASSERT_EQ(link_->Connect(2), CGNSSStatusOk);
  ASSERT_EQ(link_->Hold(), 1);
  ASSERT_EQ(sim_.Control("ring"), "ok\n");
  gate.arrived.Wait(platform::kWaitForever);
  box.reset();
  gate.deleted.Release();
  EXPECT_EQ(GetMailBox(kGsmMailBoxId), nullptr);
  EXPECT_TRUE(HasAlarm(24));
}

TEST_F(GsmLinkTest, TransportClosePostsModemOffWithNoCallUp) {
  RegisterGsmTransport();
  auto portE = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
  ASSERT_EQ(portE->Open(CGNSSGsmPortConfig()), CGNSSStatusOk);
  EXPECT_NE(dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E')), nullptr);
  // The GSM transport answers 0 for a posted control mail.
  EXPECT_EQ(portE->Transport()->PostControl(7, nullptr), 0);
  portE.reset();
  EXPECT_EQ(GetConnectionByPort('E'), nullptr);
  CGNSSMail mail;
  ASSERT_EQ(gsm_->Receive(mail, 0), CGNSSStatusOk);
  EXPECT_EQ(mail.code, 51u);
  EXPECT_EQ(mail.param, uint32_t{'E'});
}

TEST_F(GsmLinkTest, ClosingPortESwitchesTheRadioOffThroughTheGsmTask) {
  StartModem();
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  std::unique_ptr<cTask> task(CreateGsmTask());
  ASSERT_EQ(task->Start(), CGNSSStatusOk);
  RegisterGsmTransport();
  auto portE = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
  ASSERT_EQ(portE->Open(CGNSSGsmPortConfig()), CGNSSStatusOk);
  uint32_t on = 0;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return GetPhoneRadioOn(&on) == CGNSSStatusOk && on == 1; },
                                     testsupport::kWait, testsupport::Millis(5)));
  ASSERT_EQ(on, 1u) << "the radio never came on";
  // The close returns once the task has switched the radio off through the
  // link it still finds in the table.
  portE.reset();
  EXPECT_EQ(GetConnectionByPort('E'), nullptr);
  ASSERT_EQ(GetPhoneRadioOn(&on), CGNSSStatusOk);
  EXPECT_EQ(on, 0u);
  EXPECT_TRUE(sim_.TranscriptHas("rx AT+CFUN=0"));
  ASSERT_EQ(SendMailUrgent(gsm_.get(), CGNSSMailStop, 0, 0, nullptr), CGNSSStatusOk);
  EXPECT_EQ(task->WaitForEnd(10000), 1u);
}

TEST_F(GsmLinkTest, PacketLossPublishesTheCutTableBeforeItsMail) {
  StartModem();
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  const uint16_t port = ListenFarEnd();
  RegisterGsmTransport();
  auto portE = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
  ASSERT_EQ(portE->Open(CGNSSGsmPortConfig()), CGNSSStatusOk);
  auto* link = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
  ASSERT_NE(link, nullptr);
  // A source-table request is out; the caster sends part of its table and closes.
  link->sourceTablePending.store(1);
  portE->Link().SetState(CGNSSLinkProtocol::kWaiting);
  ASSERT_EQ(link->ConnectDIP(0, "127.0.0.1", port), CGNSSStatusOk);
  EXPECT_TRUE(sim_.TranscriptHas("rx AT+CGATT=1"));
  {
    UniqueFd caster = AcceptFarEnd();
    ASSERT_TRUE(caster.Valid());
    const std::string part = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;MP1;Here;RTCM 3.2;\r\n";
    ASSERT_EQ(::write(caster.Get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // The table under way before the close.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return portE->Link().State() == CGNSSLinkProtocol::kAnswering; },
                                       testsupport::kWait, testsupport::Millis(5)))
        << "the link never took the table under way";
  }
  // The loss comes to the Gsm task as 88 for E, once the cut table is published.
  CGNSSMail mail;
  bool lost = false;
  while (!lost && gsm_->Receive(mail, 10000) == CGNSSStatusOk) lost = mail.code == 88;
  ASSERT_TRUE(lost);
  // The report names the connection it is of.
  EXPECT_EQ(mail.param, LinkMailParam('E', link->ConnectionNumber()));
  EXPECT_NE(link->ConnectionNumber(), 0u);
  const std::shared_ptr<const std::string> table = portE->Link().PublishedSourceTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << *table;
  EXPECT_NE(table->find("STR;MP1;Here;RTCM 3.2;\r\nENDSOURCETABLE\r\n"), std::string::npos) << *table;
  EXPECT_EQ(portE->Link().State(), CGNSSLinkProtocol::kPassThrough);
  // The caster's close is the packet link's, not the Ethernet port's: no
  // Ethernet text in the day's log.
  EXPECT_EQ(nettest::LogRecorder::Count("ETH: the connection has been gracefully closed by host"), 0u);
  link->Connect(1);
  portE.reset();
}

TEST_F(GsmLinkTest, DirectIpConnectsAreLoggedAsTheModemsAndADisconnectWaitsFourSeconds) {
  StartModem();
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  link_ = std::make_unique<CGNSSConnectionGSM>('E');
  ASSERT_EQ(link_->LoadSettings(), CGNSSStatusOk);
  const uint16_t port = ListenFarEnd();
  testing::internal::CaptureStdout();
  ASSERT_EQ(link_->ConnectDIP(0, "127.0.0.1", port), CGNSSStatusOk);
  EXPECT_EQ(nettest::LogRecorder::Count("GSM DIP: Connected on 127.0.0.1 port " + std::to_string(port)), 1u);
  UniqueFd far = AcceptFarEnd();
  ASSERT_TRUE(far.Valid());
  // The closed connection is given its time before the next may open.
  const int64_t before = platform::MonotonicMs();
  ASSERT_EQ(link_->Connect(1), CGNSSStatusOk);
  EXPECT_GE(platform::MonotonicMs() - before, int64_t{CGNSSConnectionGSM::kPsdDisconnectWaitMs});
  listener_ = UniqueFd();
  EXPECT_EQ(link_->ConnectDIP(0, "127.0.0.1", port), CGNSSLinkOpenFailed);
  EXPECT_EQ(nettest::LogRecorder::Count("GSM DIP: Fail to Connect on 127.0.0.1 port " + std::to_string(port)), 1u);
  EXPECT_EQ(link_->ConnectDIP(0, "0.0.0.0", 0), CGNSSLinkOpenFailed);
  EXPECT_EQ(nettest::LogRecorder::Count("GSM DIP: Fail to Connect (no Address or port entered)"), 1u);
  // The packet data's own printed lines, none of the Ethernet link's.
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string open = "CGNSSGSMPSD: OpenSocketByIP DIP 127.0.0.1/" + std::to_string(port) + "\n";
  EXPECT_EQ(printed, open + "GSM PSD: DISCONNECT\n" + open +
                         "CGNSSGSMPSD : connect failed\nCGNSSGSMPSD: CGNSSStatusOpenFailed\n");
}

TEST_F(GsmLinkTest, TransportCarriesACallAndReportsItsLoss) {
  std::unique_ptr<CGNSSPortStream> portE;
  CGNSSConnectionGSM* link = nullptr;
  OpenPortEInACall(ListenFarEnd(), portE, link);
  if (HasFatalFailure()) return;
  UniqueFd peer = AcceptFarEnd();
  ASSERT_TRUE(peer.Valid());
  // The base's bytes reach the stream, the stream's reach the base.
  const std::string corrections(3000, 'c');
  ASSERT_EQ(::write(peer.Get(), corrections.data(), corrections.size()), 3000);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return portE->ReceivedTotal() >= corrections.size(); },
                                     testsupport::kWait, testsupport::Millis(5)))
      << "port E never got the base's " << corrections.size() << " bytes";
  EXPECT_EQ(portE->ReceivedTotal(), corrections.size());
  EXPECT_EQ(portE->Write("to base", 7, 0, 0), 7);
  char far[16] = {};
  pollfd q{peer.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 10000), 1);
  EXPECT_EQ(::read(peer.Get(), far, sizeof far), 7);
  EXPECT_STREQ(far, "to base");
  // The carrier lost: mail 87 for E, naming the call that was up.
  const uint32_t call = link->CallNumber();
  EXPECT_NE(call, 0u);
  ASSERT_EQ(sim_.Control("drop"), "ok\n");
  CGNSSMail mail;
  ASSERT_EQ(gsm_->Receive(mail, 10000), CGNSSStatusOk);
  EXPECT_EQ(mail.code, CGNSSMailCsdLost);
  EXPECT_EQ(mail.param, uint32_t{'E'} | call << 8);
  ASSERT_EQ(link->Connect(6), CGNSSStatusOk);
  portE.reset();
}

// A write the device takes only in part within its time-out (5000 ms of
// service time a byte) raises alarm 16 and answers 32, and counts no block
// sent; the bytes it took still reach the modem.
TEST_F(GsmLinkTest, AShortWriteRaisesAlarm16AndAnswers32) {
  FakeModem modem(m_root, FakeModem::Dial::kConnect);
  ASSERT_TRUE(modem.Ok());
  MakeCsdLink("0123", 1);
  DialUntilConnected(*link_);
  uint32_t count = 0;
  EXPECT_EQ(link_->Write("first", 5, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 5u);
  ASSERT_TRUE(modem.WaitData(5));
  const uint32_t sent = link_->sendCount.load();
  modem.Stall(true);
  // More than a pseudo-terminal holds; the clock runs fast enough for the
  // time-out to pass in a fraction of a second.
  const std::string block(64 * 1024, 'x');
  platform::ClockSetSpeed(1e6);
  const CGNSSStatus status = link_->Write(block.data(), static_cast<uint32_t>(block.size()), &count);
  platform::ClockSetSpeed(100);
  EXPECT_EQ(status, 32);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, block.size());
  EXPECT_EQ(Alarms(), (std::vector<RaisedAlarm>{{16, 0}}));
  EXPECT_EQ(link_->sendCount.load(), sent);
  modem.Stall(false);
  EXPECT_TRUE(modem.WaitData(5 + count));
  ASSERT_EQ(link_->Connect(1), CGNSSStatusOk);
  EXPECT_EQ(modem.Count("ATH"), 1u);
  link_.reset();  // while the modem still answers
}

// While the hang-up runs (from the escape to the end of its 5000 ms pause) a
// write writes nothing and answers 0, though the link still counts as
// connected.
TEST_F(GsmLinkTest, AWriteWhileTheCallIsHungUpWritesNothing) {
  FakeModem modem(m_root, FakeModem::Dial::kConnect);
  ASSERT_TRUE(modem.Ok());
  MakeCsdLink("0123", 1);
  DialUntilConnected(*link_);
  // The hang-up's pause lasts a second of real time.
  platform::ClockSetSpeed(5);
  std::atomic<bool> hungUp{false};
  std::thread hangUp([&] {
    EXPECT_EQ(link_->Connect(1), CGNSSStatusOk);
    hungUp.store(true);
  });
  const bool told = modem.WaitFor("ATH");
  uint32_t count = 9;
  const CGNSSStatus status = link_->Write("late", 4, &count);
  const bool during = !hungUp.load() && link_->GetLinkState() == 1;
  hangUp.join();
  platform::ClockSetSpeed(100);
  ASSERT_TRUE(told);
  ASSERT_TRUE(during);  // the write came within the hang-up
  EXPECT_EQ(status, CGNSSStatusOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(link_->GetLinkState(), 0u);
  EXPECT_EQ(modem.Data(), "");
  EXPECT_EQ(Alarms(), std::vector<RaisedAlarm>{});
  link_.reset();  // while the modem still answers
}

// Port E runs the command lines of a data call (its caller is a user, or the
// base the user dials), and none of a packet connection's (a caster, a
// direct-IP peer): those are logged once per connection and never answered.
TEST_F(GsmLinkTest, ADataCallsCommandLinesRunAPacketConnectionsNever) {
  const std::string line = "$PQRVS,WAK\r\n";
  const std::string ignored = "Port E: command line from the correction link ignored";
  // What `peer` receives until it holds `wanted` (at most 10 s), or, with an
  // empty `wanted`, what it holds after 200 ms.
  const auto receive = [](const UniqueFd& peer, const std::string& wanted) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + (wanted.empty() ? std::chrono::milliseconds(200)
                                                                         : std::chrono::milliseconds(10000));
    while ((wanted.empty() || got.find(wanted) == std::string::npos) && std::chrono::steady_clock::now() < end) {
      pollfd p{peer.Get(), POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t n = ::read(peer.Get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  };
  const uint16_t farEnd = ListenFarEnd();
  std::unique_ptr<CGNSSPortStream> portE;
  CGNSSConnectionGSM* link = nullptr;
  OpenPortEInACall(farEnd, portE, link);
  if (HasFatalFailure()) return;
  {
    UniqueFd caller = AcceptFarEnd();
    ASSERT_TRUE(caller.Valid());
    ASSERT_EQ(::write(caller.Get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(receive(caller, nettest::kAck), nettest::kAck) << "the data call's command was not run";
  }
  ASSERT_EQ(link->Connect(6), CGNSSStatusOk);

  // The same port on packet data, to a direct-IP peer.
  ASSERT_EQ(cfg::Set(cfg::gsm_param::protocol, uint8_t{1}), CGNSSStatusOk);
  ASSERT_EQ(link->LoadSettings(), CGNSSStatusOk);
  ASSERT_EQ(link->ConnectDIP(0, "127.0.0.1", farEnd), CGNSSStatusOk);
  UniqueFd peer = AcceptFarEnd();
  ASSERT_TRUE(peer.Valid());
  const uint32_t before = portE->ReceivedTotal();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::write(peer.Get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  EXPECT_TRUE(testsupport::WaitUntil([&] { return portE->ReceivedTotal() == before + 3 * line.size(); },
                                     testsupport::kWait, testsupport::Millis(5)));
  EXPECT_TRUE(nettest::LogRecorder::WaitFor(ignored));
  EXPECT_EQ(receive(peer, ""), "") << "the peer was answered";
  EXPECT_EQ(nettest::LogRecorder::Count(ignored), 1u);
  link->Connect(1);
  portE.reset();
}

}  // namespace
