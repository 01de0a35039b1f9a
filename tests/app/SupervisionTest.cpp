// The supervision task against a stand-in of the epoch store (the clock is
// driven by the test's wake-ups, nothing waits), and the power-off task.
#include "app/Supervision.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "FakeTransport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Radio.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "app/ShellServices.h"
#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "record/MassStorage.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
#include "net/ServerIO.h"
#include "runtime/MailBox.h"
#include "gnss/BoardControl.h"
#include "gnss/EpochStore.h"
#include "gnss/RecordTimer.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "runtime/MailBox.h"
#include "runtime/Timer.h"
#include "tests/runtime/TraceRecorder.h"
#include "tests/support/WaitUntil.h"

namespace {

std::atomic<double> g_epochTime{0.0};
std::atomic<int> g_storeResets{0};
CGNSSRecordTimer g_recordTimer;

class SupervisionTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    CreateStreamTables();
    receiver_ = std::make_unique<CGNSSReceiverTQ5>();
    gl_Receiver = receiver_.get();
    board_ = std::make_unique<CGNSSPortStream>('G', CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*board_);
    FakeTransport::Take('G');
    g_storeResets = 0;
  }
  void TearDown() override {
    SetSupervisionHooks({});
    cycling_.reset();
    delete gl_Config;
    gl_Config = nullptr;
    board_.reset();
    gl_Receiver = nullptr;
    receiver_.reset();
    DeleteStreamTables();
    AppTest::TearDown();
  }

  // The receiver mailbox and the configuration loaded from the (fresh) root;
  // TearDown frees the configuration.
  void LoadStoredConfiguration() {
    CreateReceiverMailBox();
    SetConfigFolder(kDefaultConfigFolder);
    LoadConfiguration(receiver_->ConfigFiles());
  }

  void StartCycling() {
    cycling_ = std::make_unique<cTask_cycling>();
    cycling_->Init();
  }

  // `seconds` of 500 ms ticks.
  void Run(int seconds) {
    for (int i = 0; i < 2 * seconds; ++i) cycling_->OnWake(CGNSSEventMask::FromBit(kCyclingEventTick));
  }

  std::unique_ptr<CGNSSReceiverTQ5> receiver_;
  std::unique_ptr<CGNSSPortStream> board_;
  std::unique_ptr<cTask_cycling> cycling_;
};

TEST_F(SupervisionTest, SilentBoardIsAskedForItsIdentificationEveryTwoSeconds) {
  StartCycling();
  Run(7);
  EXPECT_EQ(FakeTransport::Take('G'), "$PQRVQ,RID\r\n$PQRVQ,RID\r\n$PQRVQ,RID\r\n");
  EXPECT_FALSE(receiver_->m_boardIdentified.load());
  board_->AddIdentification("GNSS", "G5SIM", "");  // the board answered
  Run(3);
  EXPECT_EQ(FakeTransport::Take('G'), "");
}

TEST_F(SupervisionTest, NoNewEpochPowerCyclesTheBoardWithAlarmFromTheFourthRestart) {
  StartCycling();
  Run(19);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), -1);
  Run(1);  // identified at 20 s, and no epoch since
  EXPECT_EQ(cycling_->RestartCount(), 1u);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 1);
  EXPECT_FALSE(receiver_->m_boardIdentified.load());  // identified again from the start

  Run(40);
  EXPECT_EQ(cycling_->RestartCount(), 3u);
  EXPECT_FALSE(GetAlarmState(30).IsActive());
  Run(20);
  EXPECT_EQ(cycling_->RestartCount(), 4u);
  const CGNSSAlarmState alarm = GetAlarmState(30);
  EXPECT_TRUE(alarm.IsActive());
  const uint16_t subCode = alarm.m_subCode;
  EXPECT_EQ(subCode, 3);
}

// The epoch store as the board data gives it, reset and never fed: its
// newest epoch time is no epoch, so the first check restarts the board.
TEST_F(SupervisionTest, AResetEpochStoreHoldsNoNewEpoch) {
  SupervisionHooks hooks;
  hooks.newestEpochTime = [] {
    static const CGNSSEpochStore store;
    return store.NewestEpochTime();
  };
  SetSupervisionHooks(hooks);
  StartCycling();
  Run(20);
  EXPECT_EQ(cycling_->RestartCount(), 1u);
}

TEST_F(SupervisionTest, NewEpochsKeepTheBoardRunning) {
  SupervisionHooks hooks;
  hooks.newestEpochTime = [] { return g_epochTime.fetch_add(1.0) + 1.0; };
  hooks.resetEpochStore = [] { ++g_storeResets; };
  SetSupervisionHooks(hooks);
  StartCycling();
  Run(100);
  EXPECT_EQ(cycling_->RestartCount(), 0u);

  // Epochs stop: restarted at the next 20 s check but one, the store reset.
  hooks.newestEpochTime = [] { return 7.0; };
  SetSupervisionHooks(hooks);
  Run(40);
  EXPECT_EQ(cycling_->RestartCount(), 1u);
  EXPECT_EQ(g_storeResets.load(), 1);
}

// The maintenance tests: the INI test writes its sentence every N seconds
// (model 3's own form on the handheld), else the CPD test every M seconds.
TEST_F(SupervisionTest, BoardTestsWriteTheirSentencesEachPeriod) {
  SupervisionHooks hooks;  // new epochs all along: no restart of the board
  hooks.newestEpochTime = [] { return g_epochTime.fetch_add(1.0) + 1.0; };
  SetSupervisionHooks(hooks);
  board_->AddIdentification("GNSS", "G5SIM", "");
  StartCycling();
  struct Case {
    uint32_t model;
    bool ini;
    uint32_t period;
    int seconds;
    std::string written;
  };
  const Case cases[] = {
      {3, true, 3, 7, "$PQRVS,INI,12,9,0\r\n$PQRVS,INI,12,9,0\r\n"},
      {1, true, 2, 4, "$PQRVS,INI,13,9,0\r\n$PQRVS,INI,13,9,0\r\n"},
      {2, false, 5, 10, "$PQRVS,CPD,RST\r\n$PQRVS,CPD,RST\r\n"},
      {2, false, 0, 4, ""},  // no period: nothing
  };
  for (const Case& c : cases) {
    receiver_->SetModel(c.model);
    receiver_->m_boardIniTest = c.ini;
    receiver_->m_boardIniPeriod = c.period;
    receiver_->m_cpdResetTest = !c.ini;
    receiver_->m_cpdResetPeriod = c.period;
    Run(c.seconds);
    EXPECT_EQ(FakeTransport::Take('G'), c.written) << c.model << " " << c.ini;
    // Both off: the count starts again.
    receiver_->m_boardIniTest = false;
    receiver_->m_cpdResetTest = false;
    Run(1);
  }
  EXPECT_EQ(FakeTransport::Take('G'), "");
}

// Port B: keeps the commands fed into it and the ACK each asked for.
class CommandPort : public CGNSSStream {
 public:
  CommandPort() : CGNSSStream('B', kPortBufferSize) {}
  CGNSSStatus ProcessCommand(const char* line, uint32_t ackWanted) override {
    fed += std::string(line) + (ackWanted != 0 ? "(ack)" : "");
    return CGNSSStatusOk;
  }
  std::string fed;
};

std::atomic<bool> g_recording{false};
std::atomic<double> g_motion{0.0};

// The recording test starts a recording on port B when none runs (once), and
// stops it once the motion value reaches the limit; then the next start.
TEST_F(SupervisionTest, RecordingTestCyclesRecOnPortB) {
  SupervisionHooks hooks;
  hooks.newestEpochTime = [] { return g_epochTime.fetch_add(1.0) + 1.0; };
  hooks.recordTimerRunning = [] { return g_recording.load(); };
  hooks.motionValue = [] { return g_motion.load(); };
  SetSupervisionHooks(hooks);
  board_->AddIdentification("GNSS", "G5SIM", "");
  CommandPort portB;
  StartCycling();
  receiver_->m_recordingTestMotionLimit = 2.5;
  g_recording = false;
  g_motion = 0.0;
  Run(3);
  EXPECT_EQ(portB.fed, "");  // the test is off
  receiver_->m_recordingTest = true;
  Run(3);  // not recording: one start, not one a second
  EXPECT_EQ(portB.fed, "$PQRVS,REC,Y\r\n");
  g_recording = true;
  g_motion = 1.0;
  Run(3);  // recording below the limit: nothing
  EXPECT_EQ(portB.fed, "$PQRVS,REC,Y\r\n");
  g_motion = 2.5;
  Run(2);  // the limit reached: one stop
  EXPECT_EQ(portB.fed, "$PQRVS,REC,Y\r\n$PQRVS,REC,N\r\n");
  g_recording = false;
  Run(2);  // stopped: the next start
  EXPECT_EQ(portB.fed, "$PQRVS,REC,Y\r\n$PQRVS,REC,N\r\n$PQRVS,REC,Y\r\n");
  receiver_->m_recordingTest = false;
  g_recording = false;
  Run(1);
  EXPECT_EQ(FakeTransport::Take('G'), "");  // the board tests stayed off
}

// Every 5 s a link with a request pending gets the Gsm task's check, mail 59
// with the link's letter as param; every 10 s port I's server connects its
// waiting client entries.
TEST_F(SupervisionTest, NetworkStepsPostMail59ForTheLinkInUseAndWakeTheServersEventTask) {
  cMailBox gsm(kMailBoxGsm, 0, 15, "c_mb_gsm", 1);
  CGNSSConnection link('P');
  SetConnectionByPort('P', &link);
  StartCycling();
  struct Case {
    uint8_t table;
    uint8_t mount;
    uint32_t mails;  // in 10 s
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 2}, {0, 1, 2}};
  for (const Case& c : cases) {
    link.sourceTablePending = c.table;
    link.mountPointPending = c.mount;
    Run(10);
    uint32_t mails = 0;
    CGNSSMail mail;
    while (gsm.Receive(mail, 0) == CGNSSStatusOk) {
      EXPECT_EQ(mail.code, 59u);
      EXPECT_EQ(mail.param, static_cast<uint32_t>('P'));
      ++mails;
    }
    EXPECT_EQ(mails, c.mails) << int{c.table} << int{c.mount};
  }
  SetConnectionByPort('P', nullptr);

  // Port I's client entry to a peer that is not there yet waits; once the
  // peer listens, the 10 s step connects it.
  RegisterServerTransport();
  CGNSSPortStream portI('I', CGNSSStream::kPortBufferSize, 1);
  CGNSSServerPortConfig settings;
  settings.tcpPort = 0;
  settings.withEventTask = 1;
  ASSERT_EQ(portI.Open(settings), CGNSSStatusOk);
  auto* server = dynamic_cast<CGNSSStreamIOServer*>(portI.Transport().get());
  ASSERT_NE(server, nullptr);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  socklen_t length = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
  CGNSSServerEntrySettings entry;
  entry.index = 1;
  entry.role = kEntryClient;
  entry.port = ntohs(sa.sin_port);
  std::snprintf(entry.address, sizeof entry.address, "127.0.0.1");
  // The daily log shows the entry's connects (written in place: there is no
  // receiver mailbox here).
  SetLogVolumeReady(true);
  const std::string refused = "connect client failed, stream=I, port=" + std::to_string(entry.port) + ",";
  const auto logged = [&](const std::string& text) {
    const std::vector<std::string> lines = FileLines(DayFile(apptest::kStartDay));
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  portI.Transport()->PostControl(CGNSSServerControlEntry, &entry);
  // Refused (bound, not listening): the first connect ran and failed, as its
  // log line shows (written once the entry is back to waiting), and the entry
  // waits.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return logged(refused); }, std::chrono::seconds(5)));
  ASSERT_EQ(server->Entry(1).connectionState, 1);
  ASSERT_EQ(::listen(listener, 1), 0);
  Run(10);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server->Entry(1).connectionState == 3; }, std::chrono::seconds(5)));
  portI.Close();
  ::close(listener);
  SetTransportFactory(kPortTypeTcpServer, nullptr);
}

// The schedule's tick counts (tenths of a second) at each tick of the record
// timer, taken on the task's thread.
std::mutex g_secondTicksLock;
std::vector<uint32_t> g_secondTicks;

// The running task on its own 500 ms timer (the window loop on a thread of
// its own, the clock 20 times faster): once started, the record timer feeds
// the estimator at its first second and then every 30 s of service time.
//
// The schedule counts its wake-ups, and a loaded machine can only lose some
// (each comes at least 500 ms of service time after the one before): the
// feeds come no earlier than their service time, and the record timer's
// ticks come on the schedule's whole seconds, one each, whatever the load.
TEST_F(SupervisionTest, RecordTimerFeedsTheEstimatorEveryThirtySeconds) {
  platform::Window window("SupervisionTest", "SupervisionTest", nullptr);
  std::thread loop([&] { window.Run(); });
  InitTimerTable(&window);
  CreateReceiverMailBox();
  SupervisionHooks hooks;
  hooks.newestEpochTime = [] { return g_epochTime.fetch_add(1.0) + 1.0; };  // the board keeps delivering
  hooks.recordTimerTick = [] {
    {
      const std::lock_guard<std::mutex> guard(g_secondTicksLock);
      g_secondTicks.push_back(GetCyclingTask()->TickCounter());
    }
    g_recordTimer.Tick();
  };
  SetSupervisionHooks(hooks);
  board_->AddIdentification("GNSS", "G5SIM", "");
  platform::ClockSetSpeed(20);
  g_recordTimer.Stop();
  g_recordTimer.Start();

  StartCycling();
  ASSERT_EQ(cycling_->Start(), CGNSSStatusOk);
  const int64_t start = platform::MonotonicMs();
  cycling_->StartTimer();
  std::vector<int64_t> feeds;
  auto mail = std::make_unique<CGNSSMail>();
  // Each wait ends with a mail; its bound is a long one in real time.
  while (feeds.size() < 3 && m_receiverMailBox->Receive(*mail, 20 * 20000) == CGNSSStatusOk) {
    if (mail->code == CGNSSRecordTimer::kMailFeed) feeds.push_back(platform::MonotonicMs() - start);
  }
  cycling_->StopTimer();
  cycling_->Signal(CGNSSEventStop);
  EXPECT_TRUE(cycling_->WaitForEnd(10000));
  cycling_.reset();
  g_recordTimer.Stop();
  window.PostQuit(0);
  loop.join();
  InitTimerTable(nullptr);

  ASSERT_EQ(feeds.size(), 3u);
  EXPECT_GE(feeds[0], 1000);  // the first second's tick, count 0
  for (size_t i = 1; i < feeds.size(); ++i) EXPECT_GE(feeds[i] - feeds[i - 1], 29000) << i;
  // The feeds at counts 0, 30 and 60 are the 1st, 31st and 61st ticks of the
  // record timer: at 1 s, 31 s and 61 s of the schedule, not 5 s or 60 s
  // apart.
  const std::lock_guard<std::mutex> guard(g_secondTicksLock);
  ASSERT_GE(g_secondTicks.size(), 61u);
  for (size_t i = 0; i < g_secondTicks.size(); ++i) EXPECT_EQ(g_secondTicks[i], 10 * (i + 1)) << i;
}

std::atomic<int> g_rtcCycles{0};

// The differential-input statistics recompute their distances once a minute.
TEST_F(SupervisionTest, DifferentialInputStatisticsCycleOnceAMinute) {
  g_rtcCycles = 0;
  SetRtcInputCycle([] { ++g_rtcCycles; });
  StartCycling();
  Run(59);
  EXPECT_EQ(g_rtcCycles.load(), 0);
  Run(1);
  EXPECT_EQ(g_rtcCycles.load(), 1);
  Run(120);
  EXPECT_EQ(g_rtcCycles.load(), 3);
  SetRtcInputCycle(nullptr);
}

// A Vardine with the configuration loaded; the test's own streams stand in
// for ports 'H' (the second board) and 'J' (the CAN controller), which this
// system does not make.
class VardinePortsTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    LoadStoredConfiguration();
    receiver_->SetModel(2);
    ASSERT_EQ(cfg::Set(cfg::heading_mode::input_port, 'N', 0, 0, false), CGNSSStatusOk);  // unset
  }
  void TearDown() override {
    port_.reset();
    SupervisionTest::TearDown();
  }
  void OpenPort(uint8_t letter) {
    port_ = std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1);
    FakeTransport::OpenOn(*port_);
    FakeTransport::Take(letter);
  }
  std::vector<uint32_t> ReceiverMails() {
    std::vector<uint32_t> codes;
    auto mail = std::make_unique<CGNSSMail>();
    while (m_receiverMailBox->Receive(*mail, 0) == CGNSSStatusOk) codes.push_back(mail->code);
    return codes;
  }

  std::unique_ptr<CGNSSPortStream> port_;
};

TEST_F(VardinePortsTest, DualBoardIdentifiesItsSecondBoardAndNamesItsModel) {
  receiver_->SetBoardType(config::kBoardTypeMask800);
  std::filesystem::create_directories(m_root + "/WebPages");
  const CGNSSMassStorage pages(kVolumeWebPages, "/WebPages", nullptr);
  OpenPort(kHeadingBoardPort);
  board_->AddIdentification("GNSS", "G5SIM", "");
  StartCycling();
  Run(4);
  EXPECT_EQ(FakeTransport::Take('H'), "$PQRVQ,RID\r\n$PQRVQ,RID\r\n");
  EXPECT_EQ(cfg::Get(cfg::heading_mode::input_port), 'N');
  port_->AddIdentification("GNSS", "G5SIM", "");  // the second board answered
  Run(1);
  EXPECT_EQ(FakeTransport::Take('H'), "$PQRVQ,RIO\r\n");
  EXPECT_EQ(FileLines("/WebPages/ReceiverModel.js"), std::vector<std::string>{"var ReceiverModel = \"Vardine800 Duo\";"});
  EXPECT_EQ(cfg::Get(cfg::heading_mode::input_port), 'H');
  Run(5);
  EXPECT_EQ(FakeTransport::Take('H'), "");  // asked no more
}

TEST_F(VardinePortsTest, SilentSecondBoardIsGivenUpAndTheInputPortBecomesA) {
  receiver_->SetBoardType(config::kBoardTypeMask800);
  OpenPort(kHeadingBoardPort);
  board_->AddIdentification("GNSS", "G5SIM", "");
  StartCycling();
  Run(19);
  EXPECT_FALSE(cycling_->SecondBoardDone());
  EXPECT_EQ(cfg::Get(cfg::heading_mode::input_port), 'N');
  Run(1);
  EXPECT_TRUE(cycling_->SecondBoardDone());
  EXPECT_EQ(cfg::Get(cfg::heading_mode::input_port), 'A');
  std::string asked = FakeTransport::Take('H');
  size_t rids = 0;
  for (size_t at = asked.find("RID"); at != std::string::npos; at = asked.find("RID", at + 1)) ++rids;
  EXPECT_EQ(rids, 10u);
  EXPECT_FALSE(FileExists("/WebPages/ReceiverModel.js"));
}

// The CAN controller on 'J' is asked only while switched on, up to 10
// counts; once both the board's and its identification counted to 10, the
// end of the autotest goes to the background loop (mail 128) once.
TEST_F(VardinePortsTest, CanControllerIsAskedWhileSwitchedOnAndEndsTheAutotest) {
  OpenPort('J');
  StartCycling();
  Run(3);
  EXPECT_EQ(FakeTransport::Take('J'), "");  // switched off
  ASSERT_EQ(cfg::Set(cfg::power_component::CAN_controller, "ON"), CGNSSStatusOk);
  ReceiverMails();
  Run(9);
  EXPECT_EQ(FakeTransport::Take('J'), std::string("$PQRVQ,RID\r\n").append("$PQRVQ,RID\r\n").append("$PQRVQ,RID\r\n")
                                          .append("$PQRVQ,RID\r\n"));
  std::vector<uint32_t> mails = ReceiverMails();
  EXPECT_EQ(std::count(mails.begin(), mails.end(), 128u), 0);
  Run(1);
  EXPECT_EQ(FakeTransport::Take('J'), "$PQRVQ,RID\r\n");
  Run(5);
  EXPECT_EQ(FakeTransport::Take('J'), "");
  mails = ReceiverMails();
  EXPECT_EQ(std::count(mails.begin(), mails.end(), 128u), 1);
}

// On model 2 the first idle second hands an ADL on port D its power
// control (mail 130); a radio of another type gets none. This system makes
// no stream D: a test stream stands in for it here.
class TypedRadio : public CRadio {
 public:
  TypedRadio(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link, uint32_t type) : CRadio(owner, letter, link) {
    m_type = static_cast<uint8_t>(type);
  }
};

TEST_F(SupervisionTest, AdlOnPortDGetsThePowerNotice) {
  struct Row {
    uint32_t type;
    bool notice;
  };
  CreateReceiverMailBox();
  receiver_->SetModel(2);
  for (const Row row : {Row{kRadioADL, true}, Row{kRadioPDL, false}}) {
    SetRadioFactory([](uint32_t type, uint8_t letter, CGNSSStream* owner,
                       CGNSSLinkProtocol& link) -> std::unique_ptr<CRadio> {
      return std::make_unique<TypedRadio>(owner, letter, &link, type);
    });
    CGNSSStream internal('D', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(internal.CreateRadioLink(row.type), CGNSSStatusOk);
    StartCycling();
    Run(2);
    bool notice = false;
    CGNSSMail mail;
    while (m_receiverMailBox->Receive(mail, 0) == CGNSSStatusOk) notice = notice || mail.code == CGNSSMailRadioPowerControl;
    EXPECT_EQ(notice, row.notice) << row.type;
    internal.DeleteRadioLink();
    SetRadioFactory(nullptr);
    cycling_.reset();
  }
}

// Port E's modem link in a link state of the test's choice; its bearer and
// its phone state are the real ones (the registry's "System\State\Phone").
class StateLink : public CGNSSConnectionGSM {
 public:
  StateLink() : CGNSSConnectionGSM('E') {}
  uint32_t GetLinkState() const override { return state; }
  uint32_t state = 0;
};

class PhoneStateTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    gsm_ = std::make_unique<cMailBox>(kMailBoxGsm, 0, 15, "c_mb_gsm", 1);
    SetConnectionByPort('E', &link_);
  }
  void TearDown() override {
    SetConnectionByPort('E', nullptr);
    gsm_.reset();
    SupervisionTest::TearDown();
  }
  // The mails waiting in the Gsm mailbox, as "code/param/aux".
  std::vector<std::string> GsmMails() {
    std::vector<std::string> mails;
    CGNSSMail mail;
    while (gsm_->Receive(mail, 0) == CGNSSStatusOk) {
      mails.push_back(std::to_string(mail.code) + "/" + std::to_string(mail.param) + "/" + std::to_string(mail.aux));
    }
    return mails;
  }
  static void SetPhoneStatus(uint32_t status) {
    platform::RegistryKey key;
    ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone"), 0u);
    ASSERT_EQ(key.SetDword("Status", status), 0u);
  }

  StateLink link_;
  std::unique_ptr<cMailBox> gsm_;
};

// The Gsm task's mail for E: param the link's letter ('E' = 69), no requester.
const std::string kCsdLostMail = "87/69/0";
const std::string kPacketLostMail = "88/69/0";

// Bit 4 of the phone status is the radio off: the receiver's phone radio and
// modem-on flags follow it, and a radio gone off reports port E's open link
// to the Gsm task, 87 for a data call and 88 for packet data.
TEST_F(PhoneStateTest, RadioSwitchedOffReportsPortEsOpenLink) {
  struct Case {
    uint32_t value;
    uint32_t linkState;
    uint32_t packetData;
    bool withLink;
    uint8_t radio;
    std::vector<std::string> mails;
  };
  const Case cases[] = {
      {0x10, 1, 0, true, 0, {kCsdLostMail}},
      {0x10, 1, 1, true, 0, {kPacketLostMail}},
      {0x800010, 4, 0, true, 0, {kCsdLostMail}},  // other bits do not matter
      {0x10, 0, 0, true, 0, {}},                  // no link state: nothing to report
      {0x10, 1, 0, false, 0, {}},                 // no link on E
      {0x0, 1, 0, true, 1, {}},                   // radio on
      {0x800000, 1, 1, true, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    link_.state = c.linkState;
    link_.Gsm().packetData = c.packetData;
    SetConnectionByPort('E', c.withLink ? &link_ : nullptr);
    receiver_->m_phoneRadio.store(c.radio == 0 ? 1 : 0);
    SetGsmModemOnFlag(c.radio == 0 ? 1 : 0);
    OnPhoneStateChange(c.value);
    EXPECT_EQ(receiver_->m_phoneRadio.load(), c.radio);
    EXPECT_EQ(GsmModemOnFlag(), c.radio);
    EXPECT_EQ(GsmMails(), c.mails);
  }
}

// Every 10 s a connected E link whose phone state cannot be refreshed is
// reported to the Gsm task; a readable phone state, or a link with no state,
// reports nothing.
TEST_F(PhoneStateTest, TenSecondStepReportsAConnectedELinkWhosePhoneStateFails) {
  SetGsmModemOnFlag(0);  // no modem in use: no 5 s check (mail 59) among the mails
  StartCycling();
  struct Case {
    bool readable;
    uint32_t linkState;
    uint32_t packetData;
    std::vector<std::string> mails;  // in 20 s
  };
  const Case cases[] = {
      {false, 1, 0, {kCsdLostMail, kCsdLostMail}},
      {false, 1, 1, {kPacketLostMail, kPacketLostMail}},
      {false, 0, 0, {}},
      {true, 1, 0, {}},
      {true, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readable) + " " + std::to_string(c.linkState) + " " + std::to_string(c.packetData));
    if (c.readable) {
      SetPhoneStatus(0x800000);
    } else {
      platform::RegistryDeleteKey(platform::RegistryRoot::kLocalMachine, "System\\State\\Phone");
    }
    link_.state = c.linkState;
    link_.Gsm().packetData = c.packetData;
    Run(20);
    EXPECT_EQ(GsmMails(), c.mails);
  }
}

class SystemStopTest : public SupervisionTest {
 protected:
  void SetUp() override {
    SupervisionTest::SetUp();
    LoadStoredConfiguration();
    sysstop_ = std::make_unique<cTask_system_stop>();
    ASSERT_EQ(sysstop_->Start(), CGNSSStatusOk);
    platform::ClockSetSpeed(50);
  }
  void TearDown() override {
    if (!sysstop_->WaitForEnd(0)) {
      sysstop_->Signal(kSysstopEventPowerOff);
      sysstop_->WaitForEnd(60000);
    }
    sysstop_.reset();
    SupervisionTest::TearDown();
  }

  std::unique_ptr<cTask_system_stop> sysstop_;
};

TEST_F(SystemStopTest, LowVoltageAloneRaisesTheAlarmAndPowerOffRunsInOrder) {
  auto mail = std::make_unique<CGNSSMail>();
  while (m_receiverMailBox->Receive(*mail, 0) == CGNSSStatusOk) {
  }
  // Each low voltage is logged; a second one is served only by a task that
  // went back to wait after the first, which a power-off would have ended.
  const auto lowLines = [] {
    const std::vector<std::string> log = FileLines("/Temp/trace.txt");
    return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(": Battery Low"); });
  };
  for (long served = 1; served <= 2; ++served) {
    ASSERT_EQ(sysstop_->Signal(kSysstopEventLowVoltage), CGNSSStatusOk);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lowLines() == served; }, std::chrono::seconds(10)))
        << "low voltage " << served << " not served";
  }
  EXPECT_EQ(m_receiverMailBox->Receive(*mail, 3000), CGNSSStatusTimeout);  // no power-off
  EXPECT_FALSE(sysstop_->WaitForEnd(0));

  ASSERT_EQ(sysstop_->Signal(kSysstopEventPowerOff), CGNSSStatusOk);
  ASSERT_TRUE(sysstop_->WaitForEnd(60000));
  EXPECT_TRUE(GetAlarmState(70).IsActive());  // battery A: low battery
  // The board got its commands (it did not answer: each waited its 2 s).
  EXPECT_EQ(FakeTransport::Take('G'), "$PQRVS,PWR,OFF\r\n");
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);
  EXPECT_EQ(receiver_->SaveCount(), 1u);
  const std::vector<std::string> log = FileLines("/Temp/trace.txt");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(10), "Receiver Power Off");
  ASSERT_EQ(m_receiverMailBox->Receive(*mail, 0), CGNSSStatusOk);  // urgent, before any change notice
  EXPECT_EQ(mail->code, CGNSSMailStop);
}

// The board's power cycle held between its off and on until the test lets
// it go (or the hold ends): a cycle that a busy machine keeps from running on.
class HeldCycle {
 public:
  HeldCycle() {
    g_self = this;
    SetGnssCyclePause(&Pause);
  }
  ~HeldCycle() {
    Release();
    SetGnssCyclePause(nullptr);
    g_self = nullptr;
  }
  HeldCycle(const HeldCycle&) = delete;
  HeldCycle& operator=(const HeldCycle&) = delete;

  bool WaitHeld() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_held; });
  }
  void Release() {
    {
      const std::lock_guard<std::mutex> guard(m_lock);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  static void Pause(uint32_t) {
    HeldCycle& self = *g_self;
    std::unique_lock<std::mutex> guard(self.m_lock);
    self.m_held = true;
    self.m_changed.notify_all();
    self.m_changed.wait(guard, [&self] { return self.m_released; });
  }

  static inline HeldCycle* g_self = nullptr;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// A power-off that comes while the supervision's power cycle of a silent
// board is between its off and on switches the board off after the cycle's
// on, never under it: the board ends off. (Switched off under the cycle, it
// was switched on again as the cycle went on, with the service gone.)
TEST_F(SystemStopTest, APowerCycleUnderWayEndsBeforeThePowerOffSwitchesTheBoardOff) {
  TraceRecorder traces;
  std::jthread supervision;
  HeldCycle held;
  StartCycling();
  Run(19);
  supervision = std::jthread([this] { Run(1); });  // the 20 s check: no epoch came, the board is cycled
  ASSERT_TRUE(held.WaitHeld()) << "the board was not cycled";
  ASSERT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);

  std::vector<std::string> lines;
  const auto collect = [&] {
    for (std::string& line : traces.Take()) lines.push_back(std::move(line));
  };
  ASSERT_EQ(sysstop_->Signal(kSysstopEventPowerOff), CGNSSStatusOk);
  // The power-off either waits for the cycle, or ends without it.
  const std::string kWaits = "GNSS power cycle under way, wait for its end\n";
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    collect();
    return HasLine(lines, kWaits) || sysstop_->WaitForEnd(0);
  }, std::chrono::seconds(30))) << "the power-off neither waited for the cycle nor ended";
  EXPECT_FALSE(sysstop_->WaitForEnd(0)) << "the power-off ended under the cycle";
  held.Release();
  supervision.join();
  ASSERT_TRUE(sysstop_->WaitForEnd(60000));
  collect();
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0) << "the board is on after the power-off";
  std::vector<std::string> switches;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(switches),
               [](const std::string& line) { return line.starts_with("GNSS switched"); });
  EXPECT_EQ(switches, (std::vector<std::string>{"GNSS switched OFF\n", "GNSS switched ON\n", "GNSS switched OFF\n"}));
  EXPECT_EQ(cycling_->RestartCount(), 1u);
}

// A check that finds no epoch once the power-off has begun (a tick taken
// late) cycles no board: the power-off's switch-off stays the last.
TEST_F(SystemStopTest, ACheckAfterThePowerOffBeganCyclesNoBoard) {
  StartCycling();
  Run(19);
  ASSERT_EQ(sysstop_->Signal(kSysstopEventPowerOff), CGNSSStatusOk);
  ASSERT_TRUE(sysstop_->WaitForEnd(60000));
  ASSERT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);
  Run(1);  // the 20 s check: the board given up, no epoch came
  EXPECT_TRUE(receiver_->m_boardIdentified.load());  // a restart would identify it again
  EXPECT_EQ(cycling_->RestartCount(), 0u);
  EXPECT_EQ(platform::PowerSwitchState(platform::kIoctlGnssPower), 0);
}

// A reboot asked before task "Sysstop" runs (port A answers commands just
// before the task starts) waits for it: the task reboots as it starts.
class EarlyRebootTest : public SupervisionTest {};

TEST_F(EarlyRebootTest, ARebootAskedBeforeTheStopTaskRunsIsDoneWhenItStarts) {
  LoadStoredConfiguration();
  auto sysstop = std::make_unique<cTask_system_stop>();
  platform::ClockSetSpeed(50);
  ASSERT_TRUE(RebootReceiver(true));
  ASSERT_EQ(sysstop->Start(), CGNSSStatusOk);
  const bool ended = sysstop->WaitForEnd(60000);
  if (!ended) {
    sysstop->Signal(kSysstopEventPowerOff);
    sysstop->WaitForEnd(60000);
  }
  ASSERT_TRUE(ended) << "the reboot asked before the task ran was lost";
  const std::vector<std::string> log = FileLines("/Temp/trace.txt");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(10), "Receiver Reboot");
  EXPECT_EQ(receiver_->SaveCount(), 1u);  // the reboot that saves

  // Asked of the task once it has ended, a reboot is refused and left to no
  // later task: the next one serves two low voltages, the second only once
  // it went back to wait after the first, which a reboot would have ended.
  EXPECT_FALSE(RebootReceiver(true));
  sysstop.reset();
  BeginNewRunLog();  // the next task's lines are the next run's
  auto next = std::make_unique<cTask_system_stop>();
  ASSERT_EQ(next->Start(), CGNSSStatusOk);
  const auto lowLines = [] {
    const std::vector<std::string> lines = FileLines("/Temp/trace.txt");
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(": Battery Low"); });
  };
  const long before = lowLines();
  bool waitedOn = true;
  for (long served = 1; served <= 2 && waitedOn; ++served) {
    waitedOn = next->Signal(kSysstopEventLowVoltage) == CGNSSStatusOk &&
               testsupport::WaitUntil([&] { return lowLines() == before + served; }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(waitedOn) << "the next task took the refused reboot";
  next->Signal(kSysstopEventPowerOff);
  EXPECT_TRUE(next->WaitForEnd(60000));
}

// The power-off's stop reaches the background loop also when a radio's
// urgent notice fills the urgent ring of the receiver mailbox as the stop is
// sent (task "back" busy): it comes right after the notices, before any
// normal mail, so the loop ends.
TEST_F(SystemStopTest, PowerOffStopsTheBackgroundLoopBehindAFullUrgentRing) {
  auto mail = std::make_unique<CGNSSMail>();
  while (m_receiverMailBox->Receive(*mail, 0) == CGNSSStatusOk) {
  }
  size_t notices = 0;
  while (SendMailUrgent(m_receiverMailBox.get(), CGNSSMailRadioDone, 'B', 0, nullptr) == CGNSSStatusOk) ++notices;
  ASSERT_GT(notices, 0u);
  ASSERT_EQ(sysstop_->Signal(kSysstopEventPowerOff), CGNSSStatusOk);
  ASSERT_TRUE(sysstop_->WaitForEnd(60000));
  for (size_t i = 0; i < notices; ++i) {
    ASSERT_EQ(m_receiverMailBox->Receive(*mail, 0), CGNSSStatusOk);
    EXPECT_EQ(mail->code, CGNSSMailRadioDone);
  }
  ASSERT_EQ(m_receiverMailBox->Receive(*mail, 0), CGNSSStatusOk);
  EXPECT_EQ(mail->code, CGNSSMailStop);
}

}  // namespace
