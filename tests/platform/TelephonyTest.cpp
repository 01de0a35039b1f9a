// The telephony stand-in against gnss-modem-sim: the line sequence and its
// call states for every result code, a refused dial, an offered call
// answered, the hang-up, carrier loss through the lines file, the PIN, and
// the phone state in the registry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ModemLines.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Telephony.h"
#include "tests/support/Files.h"
#include "tests/support/ModemSim.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::LineMessage;
using platform::Telephony;
using testsupport::kWait;
using testsupport::Millis;
using testsupport::UniqueFd;
namespace fs = std::filesystem;

// The call-state messages the line's callback received.
class Messages {
 public:
  void Add(const LineMessage& m) {
    std::lock_guard<std::mutex> guard(lock_);
    list_.push_back(m);
    changed_.notify_all();
  }
  // Waits for a message of that kind and state (param1, any for 0).
  bool WaitFor(uint32_t message, uint32_t param1, LineMessage* got = nullptr) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kWait, [&] {
      for (const LineMessage& m : list_) {
        if (m.message == message && (param1 == 0 || m.param1 == param1)) {
          if (got != nullptr) *got = m;
          return true;
        }
      }
      return false;
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return list_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LineMessage> list_;
};

class TelephonyTest : public ::testing::Test {
 protected:
  void StartSim(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(sim_.Start(OSTREL_MODEM_SIM, root_.Root(), extra)) << sim_.Proc().Output();
  }

  void StartLine(const std::vector<std::string>& extra = {}) {
    StartSim(extra);
    platform::TelephonyOptions options;
    options.guardTime = Millis(60);
    options.dialRefusalWait = Millis(500);
    phone_ = Telephony::Start(options);
    ASSERT_NE(phone_, nullptr);
    phone_->SetCallback([this](const LineMessage& m) { messages_.Add(m); });
  }

  std::string Control(const std::string& command) { return sim_.Control(command); }
  std::string Transcript() const { return sim_.Transcript(); }
  [[nodiscard]] bool TranscriptHas(const std::string& text) const { return sim_.TranscriptHas(text); }

  // Waits until the phone state's value `name` satisfies `ok`.
  template <typename Ok>
  [[nodiscard]] bool WaitPhoneValue(const char* name, Ok ok) {
    return testsupport::WaitUntil(
        [&] {
          platform::RegistryKey key;
          uint32_t value = 0;
          return key.Open(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone") == 0 &&
                 key.QueryDword(name, &value) == 0 && ok(value);
        },
        kWait, Millis(5));
  }
  // Waits until the phone's "Status" word satisfies `ok`.
  template <typename Ok>
  bool WaitStatus(Ok ok) {
    return WaitPhoneValue("Status", ok);
  }
  // Waits until the phone's "Signal Strength Raw" is `rssi`.
  bool WaitRssi(uint32_t rssi) {
    return WaitPhoneValue("Signal Strength Raw", [rssi](uint32_t value) { return value == rssi; });
  }

  void Connect() {
    ASSERT_TRUE(phone_->OpenLine(false, ""));
    ASSERT_TRUE(phone_->MakeCall("0123", 7));
    ASSERT_TRUE(messages_.WaitFor(platform::kLineMessageCallState, platform::kCallStateConnected));
    ASSERT_NE(phone_->DataDevice(), nullptr);
  }

  TempDeviceRoot root_;
  testsupport::ModemSim sim_;
  std::unique_ptr<Telephony> phone_;
  Messages messages_;
};

TEST_F(TelephonyTest, NoModemNoLine) {
  fs::create_directories(root_.Host("/dev"));
  EXPECT_EQ(Telephony::Start(), nullptr);
}

TEST_F(TelephonyTest, EveryDialResultGivesItsCallState) {
  struct Case {
    const char* answer;
    uint32_t state;
    uint32_t reason;
  };
  const Case cases[] = {{"connect", platform::kCallStateConnected, 0},
                        {"busy", platform::kCallStateDisconnected, 0x20},
                        {"no-answer", platform::kCallStateDisconnected, 0x40},
                        {"no-carrier", platform::kCallStateDisconnected, 0x100},
                        {"no-dialtone", platform::kCallStateDisconnected, 0x1000}};
  StartLine();
  ASSERT_TRUE(phone_->OpenLine(false, ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Messages messages;
    phone_->SetCallback([&](const LineMessage& m) { messages.Add(m); });
    ASSERT_EQ(Control(std::string("dial ") + c.answer), "ok\n");
    ASSERT_TRUE(phone_->MakeCall("0123", c.state == platform::kCallStateConnected ? 7 : 14));
    LineMessage got;
    ASSERT_TRUE(messages.WaitFor(platform::kLineMessageCallState, c.state, &got));
    EXPECT_EQ(got.param2, c.reason);
    EXPECT_EQ(phone_->DataDevice() != nullptr, c.state == platform::kCallStateConnected);
    if (c.state == platform::kCallStateConnected) {
      EXPECT_TRUE(phone_->Drop());
    }
    phone_->SetCallback({});
  }
  const std::string transcript = Transcript();
  EXPECT_NE(transcript.find("rx AT+CBST=7,0,1"), std::string::npos);
  EXPECT_NE(transcript.find("rx AT+CBST=14,0,1"), std::string::npos);
  EXPECT_NE(transcript.find("rx ATD0123"), std::string::npos);
}

TEST_F(TelephonyTest, DialRefusedAtOnceIsNoCall) {
  StartLine();
  ASSERT_TRUE(phone_->OpenLine(false, ""));
  ASSERT_EQ(Control("dial error"), "ok\n");
  EXPECT_FALSE(phone_->MakeCall("0123", 7));
  EXPECT_EQ(messages_.Count(), 0u);
  // The line takes commands again, and a call without an open line is refused.
  EXPECT_TRUE(phone_->Command("AT"));
  phone_->CloseLine();
  EXPECT_FALSE(phone_->MakeCall("0123", 7));
}

// The caller's end and the ATD exclude each other. An end that comes just
// after MakeCall asked `givenUp` (the end's wake begun while the answer is
// false): the wake returns only once the ATD is written, so that no ATD
// follows what the end answers. An end before that: no ATD at all.
TEST_F(TelephonyTest, NoDialIsWrittenAfterTheEndsWakeHasReturned) {
  StartLine();
  ASSERT_TRUE(phone_->OpenLine(false, ""));
  ASSERT_EQ(Control("dial silent"), "ok\n");
  std::atomic<bool> ended{false};
  std::mutex lock;
  std::condition_variable changed;
  bool wakeBegun = false;
  bool wakeReturned = false;
  bool returnedBeforeTheWrite = false;
  std::thread end;
  bool asked = false;
  const auto givenUp = [&] {
    if (asked) return ended.load();
    asked = true;  // just before the ATD's write: the end comes now
    const bool answer = ended.load();
    end = std::thread([&] {
      ended.store(true);
      {
        std::lock_guard<std::mutex> guard(lock);
        wakeBegun = true;
      }
      changed.notify_all();
      phone_->WakeDialWait();
      std::lock_guard<std::mutex> guard(lock);
      wakeReturned = true;
      changed.notify_all();
    });
    // A wake that need not wait for the write returns meanwhile.
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, kWait, [&] { return wakeBegun; }));
    changed.wait_for(guard, Millis(500), [&] { return wakeReturned; });
    returnedBeforeTheWrite = wakeReturned;
    return answer;
  };
  // The ATD is out (the wait for a refusal ended by the end), then hung up.
  EXPECT_TRUE(phone_->MakeCall("0123", 7, givenUp));
  end.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(returnedBeforeTheWrite) << "the end's wake returned before the ATD was written";
  EXPECT_TRUE(phone_->Drop());
  EXPECT_TRUE(TranscriptHas("rx ATD0123"));
  // Ended before: MakeCall writes nothing and answers false.
  EXPECT_FALSE(phone_->MakeCall("4567", 7, [] { return true; }));
  // The modem has read what came before the command it answered.
  EXPECT_TRUE(phone_->Command("AT+CGMI"));
  EXPECT_TRUE(TranscriptHas("rx AT+CGMI"));
  EXPECT_EQ(sim_.Count("rx ATD4567"), 0u);
}

TEST_F(TelephonyTest, OfferedCallAnswered) {
  StartLine();
  ASSERT_TRUE(phone_->OpenLine(true, ""));
  EXPECT_TRUE(TranscriptHas("rx ATS0=0"));
  EXPECT_FALSE(phone_->Answer());  // nothing offered
  ASSERT_EQ(Control("ring"), "ok\n");
  ASSERT_TRUE(messages_.WaitFor(platform::kLineMessageCallState, platform::kCallStateOffering));
  // Neither the modem nor the line answers by itself: a command answered
  // after the offer shows the line has read what the modem sent before it,
  // and the modem's record shows no answer and no ATA.
  ASSERT_TRUE(phone_->Command("AT"));
  EXPECT_EQ(phone_->DataDevice(), nullptr);
  EXPECT_EQ(sim_.Count("answer by itself"), 0u);
  EXPECT_EQ(sim_.Count("rx ATA"), 0u);
  ASSERT_TRUE(phone_->Answer());
  LineMessage reply;
  ASSERT_TRUE(messages_.WaitFor(platform::kLineMessageReply, 0, &reply));
  EXPECT_EQ(reply.param2, 0u);
  const bool connected = messages_.WaitFor(platform::kLineMessageCallState, platform::kCallStateConnected);
  ASSERT_TRUE(connected);
  EXPECT_NE(phone_->DataDevice(), nullptr);
  EXPECT_TRUE(TranscriptHas("rx ATA"));
}

TEST_F(TelephonyTest, HangUpEscapesThenHangsUp) {
  StartLine();
  Connect();
  EXPECT_FALSE(phone_->Command("AT"));  // no AT command in data mode
  EXPECT_TRUE(phone_->Drop());
  EXPECT_EQ(phone_->DataDevice(), nullptr);
  EXPECT_FALSE(phone_->CallConnected());
  const std::string transcript = Transcript();
  const size_t escape = transcript.find(" esc ");
  const size_t hangUp = transcript.find("rx ATH");
  ASSERT_NE(escape, std::string::npos) << transcript;
  ASSERT_NE(hangUp, std::string::npos) << transcript;
  EXPECT_LT(escape, hangUp);
  EXPECT_TRUE(phone_->Command("AT"));
}

TEST_F(TelephonyTest, CallBytesBothWaysAndCarrierLossAsAnEvent) {
  // The far end: a TCP peer the simulator connects at the call.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  StartLine({"--far-end", "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  Connect();
  pollfd p{listener.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kWait.count())), 1);
  UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer.Valid());

  const auto data = phone_->DataDevice();
  ASSERT_NE(data, nullptr);
  constexpr uint32_t kMask = platform::kSerialEventRxChar | platform::kSerialEventError |
                             platform::kSerialEventDsr | platform::kSerialEventRlsd;
  ASSERT_TRUE(data->SetEventMask(kMask));
  uint32_t status = 0;
  ASSERT_TRUE(data->GetModemStatus(&status));
  EXPECT_NE(status & platform::kSerialModemRlsdOn, 0u);
  // The far end's bytes come through the data device, and the rover's go out.
  const std::string base(4096, 'c');
  ASSERT_EQ(::write(peer.Get(), base.data(), base.size()), static_cast<ssize_t>(base.size()));
  std::string got;
  while (got.size() < base.size()) {
    uint32_t events = 0;
    ASSERT_TRUE(data->WaitEvent(&events));
    ASSERT_EQ(events, platform::kSerialEventRxChar);
    char buffer[1024];
    size_t n = 0;
    ASSERT_TRUE(data->Read(buffer, sizeof buffer, &n));
    got.append(buffer, n);
  }
  EXPECT_EQ(got, base);
  size_t written = 0;
  ASSERT_TRUE(data->Write("rover", 5, &written));
  std::string far;
  while (far.size() < 5) {
    pollfd q{peer.Get(), POLLIN, 0};
    if (::poll(&q, 1, static_cast<int>(kWait.count())) != 1) break;
    char buffer[16];
    const ssize_t n = ::read(peer.Get(), buffer, sizeof buffer);
    if (n <= 0) break;
    far.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(far, "rover");

  // Carrier loss wakes a reader waiting on the device: with the carrier
  // event, or with no event when the line's own watch ended the call first.
  uint32_t lost = 0;
  std::thread reader([&] {
    uint32_t events = 0;
    while (data->WaitEvent(&events) && events == platform::kSerialEventRxChar) {
      char buffer[256];
      size_t n = 0;
      data->Read(buffer, sizeof buffer, &n);
    }
    lost = events;
  });
  ASSERT_EQ(Control("drop"), "ok\n");
  reader.join();
  EXPECT_TRUE(lost == platform::kSerialEventRlsd || (lost == 0 && !data->CallUp())) << lost;
  LineMessage message;
  ASSERT_TRUE(messages_.WaitFor(platform::kLineMessageCallState, platform::kCallStateDisconnected, &message));
  EXPECT_EQ(message.param2, 0x1u);
  EXPECT_FALSE(phone_->CallConnected());
  // The ended call's device takes nothing more.
  EXPECT_FALSE(data->CallUp());
  EXPECT_FALSE(data->Write("x", 1, &written));
  // After the loss the hang-up needs no escape.
  EXPECT_TRUE(phone_->Drop());
  EXPECT_EQ(Transcript().find(" esc "), std::string::npos);
}

TEST_F(TelephonyTest, PinAskedGivenAndWrong) {
  StartLine({"--pin", "4711"});
  EXPECT_FALSE(phone_->OpenLine(false, ""));
  EXPECT_FALSE(phone_->PinRefused());
  EXPECT_FALSE(phone_->OpenLine(false, "1234"));
  EXPECT_FALSE(phone_->LineOpen());
  // The refused PIN is never sent again: a SIM blocks after three.
  EXPECT_TRUE(phone_->PinRefused());
  EXPECT_EQ(phone_->UnlockSim("1234"), platform::Telephony::SimPin::kRefused);
  EXPECT_FALSE(phone_->OpenLine(false, "1234"));
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(Transcript(), "rx AT+CPIN=1234"), 1u);
  EXPECT_TRUE(phone_->OpenLine(false, "4711"));
  EXPECT_FALSE(phone_->PinRefused());
  EXPECT_TRUE(phone_->LineOpen());
  // Unlocked, the modem registers (while the PIN's command is out) and its
  // signal follows; a second open asks no PIN.
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return (s & platform::kPhoneStatusClass2) != 0; }));
  EXPECT_TRUE(WaitRssi(20));
  EXPECT_TRUE(phone_->OpenLine(false, ""));
}

TEST_F(TelephonyTest, PhoneStateFollowsRegistrationAndRadio) {
  StartLine();
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass2; }));
  std::mutex lock;
  std::vector<uint32_t> seen;
  const auto watch = platform::RegistryWatchValue(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone",
                                                  "Status", [&](const platform::RegistryChange& c) {
                                                    std::lock_guard<std::mutex> guard(lock);
                                                    seen.push_back(c.newValue.dword);
                                                  });
  ASSERT_EQ(Control("register 2"), "ok\n");
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass1; }));
  ASSERT_EQ(Control("radio off"), "ok\n");
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return (s & platform::kPhoneStatusRadioOff) != 0; }));
  EXPECT_TRUE(phone_->SetRadio(true, kWait));
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return (s & platform::kPhoneStatusRadioOff) == 0; }));
  ASSERT_EQ(Control("signal 7"), "ok\n");
  ASSERT_EQ(Control("register 1"), "ok\n");
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass2; }));
  // The registration event brings the new signal without a refresh.
  EXPECT_TRUE(WaitRssi(7));
  ASSERT_EQ(Control("signal 8"), "ok\n");
  ASSERT_TRUE(phone_->RefreshPhoneState());
  EXPECT_TRUE(WaitRssi(8));
  platform::RegistryUnwatch(watch);
  std::lock_guard<std::mutex> guard(lock);
  bool radioOffSeen = false;
  for (const uint32_t s : seen) radioOffSeen = radioOffSeen || (s & platform::kPhoneStatusRadioOff) != 0;
  EXPECT_TRUE(radioOffSeen);
  EXPECT_TRUE(TranscriptHas("rx AT+CFUN=1"));
}

// A registration change that comes while the reader's own queries of the one
// before are out still gets its query: the radio switched off right after a
// change of network shows in the phone state.
TEST_F(TelephonyTest, ARegistrationChangeDuringTheQueriesOfTheLastIsQueriedToo) {
  StartLine();
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass2; }));
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(Control("register 2"), "ok\n");
    ASSERT_EQ(Control("radio off"), "ok\n");
    EXPECT_TRUE(WaitStatus([](uint32_t s) { return (s & platform::kPhoneStatusRadioOff) != 0; })) << round;
    ASSERT_EQ(Control("radio on"), "ok\n");
    ASSERT_EQ(Control("register 1"), "ok\n");
    EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass2; })) << round;
  }
}

TEST_F(TelephonyTest, ModuleFactsAndPacketBearer) {
  StartLine();
  ASSERT_EQ(Control("operator Kestrel 0"), "ok\n");
  const platform::ModemFacts facts = phone_->ReadModuleFacts();
  EXPECT_EQ(facts.operatorName, "Kestrel");
  EXPECT_EQ(facts.accessTechnology, 0);
  EXPECT_EQ(facts.firmware, "SIM-FW 1.07.3");
  EXPECT_EQ(facts.imei, "356938035643809");
  EXPECT_EQ(facts.model, "SIMGSM-3G");
  EXPECT_TRUE(phone_->EstablishPacketData());
  EXPECT_TRUE(TranscriptHas("rx AT+CGATT=1"));
  ASSERT_EQ(Control("register 0"), "ok\n");
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass0; }));
  EXPECT_FALSE(phone_->EstablishPacketData());
  // In a call the last facts stand.
  ASSERT_EQ(Control("register 1"), "ok\n");
  EXPECT_TRUE(WaitStatus([](uint32_t s) { return s == platform::kPhoneStatusClass2; }));
  Connect();
  EXPECT_EQ(phone_->ReadModuleFacts().firmware, "SIM-FW 1.07.3");
}

}  // namespace
