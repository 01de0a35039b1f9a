// The receiver object's start-up steps and helpers, and the background
// loop's delayed configuration save.
#include "app/Receiver.h"
#include "app/Service.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "IO/src/PortTable.h"
#include "IO/src/Radio.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
#include "config/XData.h"
#include "platform/Files.h"
#include "platform/Clock.h"
#include "platform/Devices.h"
#include "platform/Window.h"
#include "record/StorageManager.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Timer.h"

namespace {

using apptest::AppTest;

TEST(ReceiverHelpersTest, BaudCodesAndVolumes) {
  const std::pair<uint32_t, uint32_t> bauds[] = {{0, 300}, {5, 9600}, {8, 57600}, {9, 115200},
                                                 {10, 230400}, {15, 5000000}, {16, 115200}, {99, 115200}};
  for (const auto& [code, rate] : bauds) EXPECT_EQ(BaudFromCode(code), rate) << code;

  struct PathCase {
    const char* path;
    const char* volume;
    uint8_t letter;
  };
  const PathCase paths[] = {
      {"/Storage Card/GNSS Raw Data", "/Storage Card", 'S'},
      {"/USB Storage/x", "/USB Storage", 'U'},
      {"/Storage Disk/Storage Card/x", "/Storage Disk", 'M'},  // tested in that order
      {"/Temp/a", "", 'M'},
      {"relative", "", 0},
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(VolumeOfPath(c.path), c.volume) << c.path;
    EXPECT_EQ(GetVolumeLetter(c.path), c.letter) << c.path;
  }
}

class FactoryDataTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SetConfigFolder(kDefaultConfigFolder);
    platform::DirectoryCreate("/device");
  }

  static std::string Block(const char* serial) {
    std::string block(kXDataSize, '\0');
    std::memcpy(block.data(), serial, std::strlen(serial));
    std::memcpy(block.data() + 16, serial, std::strlen(serial));
    block[150] = 'x';
    return block;
  }
  void PutBlock(const std::string& block) { WriteFile("/device/factory-block", block); }
  std::string DeviceBlock() {
    uint8_t block[kXDataSize];
    EXPECT_EQ(ReadXDataBlock(block), kXDataSize);
    return std::string(reinterpret_cast<char*>(block), kXDataSize);
  }
  static std::string CopyPath() { return std::string(kDefaultConfigFolder) + "/" + kXDataCopyFile; }
};

TEST_F(FactoryDataTest, SavedCopyIsMadeCheckedAndRestoredFrom) {
  const std::string valid = Block("020021150001");
  PutBlock(valid);
  EXPECT_EQ(CheckFactoryData(), CGNSSStatusOk);  // no copy: made from the block
  ASSERT_TRUE(FileExists(CopyPath()));
  EXPECT_EQ(CheckFactoryData(), CGNSSStatusOk);  // same board code
  EXPECT_EQ(DeviceBlock(), valid);

  // A copy of another board code: the block loses bytes 16 to 143.
  PutBlock(Block("020621150001"));
  EXPECT_EQ(CheckFactoryData(), CGNSSStatusOk);
  const std::string cleared = DeviceBlock();
  EXPECT_EQ(cleared.substr(0, 16), Block("020621150001").substr(0, 16));
  EXPECT_EQ(cleared.substr(16, 128), std::string(128, '\0'));
  EXPECT_EQ(cleared[150], 'x');

  // A block that fails the checks is replaced from the copy.
  PutBlock(Block("999921150001"));
  EXPECT_EQ(CheckFactoryData(), CGNSSStatusOk);
  EXPECT_EQ(DeviceBlock(), cleared);

  ASSERT_TRUE(platform::FileDelete(CopyPath()));
  for (const char* bad : {"020009150001", "020031150001", "020021540001", "020021000001"}) {
    PutBlock(Block(bad));
    EXPECT_EQ(CheckFactoryData(), CGNSSStatusFailed) << bad;  // no copy to restore from
  }
}

TEST_F(FactoryDataTest, SerialNumberFallsBackToTheDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"020521150042\n", "020521150042"},
      {"\n", kDefaultReceiverSerial},          // blank
      {"0205#1150042\n", kDefaultReceiverSerial},  // not a plain text
  };
  for (const auto& [file, expected] : cases) {
    WriteFile("/device/serial-number", file);
    EXPECT_EQ(ReadSerialNumber(), expected) << file;
  }
}

// The main window hands the media notices to the presence managers.
TEST_F(AppTest, MainWindowHandsTheMediaNoticesToTheirManagers) {
  struct Case {
    uint32_t message;
    uint32_t sdMedium, usbMedium, usbDevice;
  };
  const Case cases[] = {
      {kMsgSdCardIn, 1, 0, 0},   {kMsgUsbHostIn, 1, 1, 0},  {kMsgUsbDeviceIn, 1, 1, 1},
      {kMsgUsbDeviceOut, 1, 1, 0}, {kMsgUsbHostOut, 1, 0, 0}, {kMsgSdCardOut, 0, 0, 0},
  };
  GetSdCardManager();
  GetUsbManager();
  for (const Case& c : cases) {
    EXPECT_EQ(MainWndProc(c.message, 0, 0), 0) << c.message;
    EXPECT_EQ(GetSdCardManager()->MediumState(), c.sdMedium) << c.message;
    EXPECT_EQ(GetUsbManager()->MediumState(), c.usbMedium) << c.message;
    EXPECT_EQ(GetUsbManager()->DeviceState(), c.usbDevice) << c.message;
  }
  DeleteSdCardManager();
  DeleteUsbManager();
}

// The background loop's delayed save: a window loop for the timers, the
// receiver mailbox and the configuration folder.
class DelayedSaveTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    m_window = std::make_unique<platform::Window>("ReceiverTest", "ReceiverTest", nullptr);
    m_loop = std::thread([this] { m_window->Run(); });
    InitKernel(m_window.get());
    CreateReceiverMailBox();
    SetConfigFolder(kDefaultConfigFolder);
  }
  void TearDown() override {
    delete gl_Config;
    gl_Config = nullptr;
    m_window->PostQuit(0);
    m_loop.join();
    AppTest::TearDown();
  }
  // The end of a run: its save timer stopped, its configuration store gone.
  static void EndRun(CGNSSReceiverTQ5& receiver) {
    receiver.SaveTimer().Stop();
    delete gl_Config;
    gl_Config = nullptr;
  }
  // Waits for the save timer's mail, passing over any other.
  void WaitForSaveMail(CGNSSMail& mail) {
    do {
      ASSERT_EQ(m_receiverMailBox->Receive(mail, 30000), CGNSSStatusOk);
    } while (mail.code != CGNSSMailSaveTimer);
  }

  std::unique_ptr<platform::Window> m_window;
  std::thread m_loop;
};

// Several changes within 10 s lead to one save, 10 s after the last one.
TEST_F(DelayedSaveTest, ConfigurationIsSavedTenSecondsAfterTheLastChange) {
  CGNSSReceiverTQ5 receiver;
  LoadConfiguration(receiver.ConfigFiles());
  ASSERT_EQ(receiver.SaveTimer().BindMailBoxCode(19, CGNSSMailSaveTimer), CGNSSStatusOk);
  platform::ClockSetSpeed(20);
  CGNSSMail change;
  change.Init(CGNSSMailConfigChanged);
  receiver.ServeMail(change);
  platform::SleepMs(6000);
  const int64_t last = platform::MonotonicMs();  // the timer starts again after this
  receiver.ServeMail(change);

  auto mail = std::make_unique<CGNSSMail>();
  WaitForSaveMail(*mail);
  const int64_t waited = platform::MonotonicMs() - last;
  EXPECT_GE(waited, 9990);  // the service clock counts whole milliseconds
  EXPECT_LT(waited, 13000);
  EXPECT_EQ(m_receiverMailBox->Receive(*mail, 15000), CGNSSStatusTimeout);  // one save only

  receiver.ServeMail(*mail);
  EXPECT_EQ(receiver.SaveCount(), 1u);
  receiver.SaveTimer().Stop();
}

// Each radio port has its own 15 s time-out: mail 69 names the port, the
// expiry (72) names it again, and 70 stops only that port's.
TEST_F(DelayedSaveTest, RadioTimeOutsRunPerPort) {
  CGNSSReceiverTQ5 receiver;
  for (uint8_t letter : {'A', 'B', 'F'}) {
    cTimer* timer = receiver.RadioTimer(letter);
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(timer->BindMailBoxCode(19, CGNSSMailRadioTimer), CGNSSStatusOk);
    timer->SetMailParam(letter);
  }
  EXPECT_EQ(receiver.RadioTimer('C'), nullptr);
  platform::ClockSetSpeed(20);
  CGNSSMail mail;
  const int64_t start = platform::MonotonicMs();
  receiver.ServeMail(mail.InitParam(CGNSSMailRadioTimerStart, 'A', 0));
  receiver.ServeMail(mail.InitParam(CGNSSMailRadioTimerStart, 'B', 0));
  platform::SleepMs(5000);
  receiver.ServeMail(mail.InitParam(CGNSSMailRadioTimerStart, 'F', 0));
  receiver.ServeMail(mail.InitParam(CGNSSMailRadioTimerStop, 'B', 0));

  auto got = std::make_unique<CGNSSMail>();
  std::vector<std::pair<uint32_t, int64_t>> expiries;
  while (expiries.size() < 2) {
    ASSERT_EQ(m_receiverMailBox->Receive(*got, 30000), CGNSSStatusOk);
    if (got->code == CGNSSMailRadioTimer) expiries.emplace_back(got->param, platform::MonotonicMs() - start);
  }
  EXPECT_EQ(expiries[0].first, uint32_t{'A'});
  EXPECT_GE(expiries[0].second, 15000);
  EXPECT_EQ(expiries[1].first, uint32_t{'F'});
  EXPECT_GE(expiries[1].second, 20000);
  // B was stopped: nothing more comes.
  while (m_receiverMailBox->Receive(*got, 8000) == CGNSSStatusOk) EXPECT_NE(got->code, CGNSSMailRadioTimer);
}

// The power notice (130) reaches the internal radio's driver on port D.
// This system makes no stream D: a test stream stands in for it here.
class CountingRadio : public CRadio {
 public:
  CountingRadio(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadio(owner, letter, link) {}
  void ManageUHFPowerControl() override { ++calls; }
  static inline int calls = 0;
};

TEST_F(DelayedSaveTest, PowerNoticeReachesTheInternalRadio) {
  CreateStreamTables();
  SetRadioFactory([](uint32_t, uint8_t letter, CGNSSStream* owner, CGNSSLinkProtocol& link) -> std::unique_ptr<CRadio> {
    return std::make_unique<CountingRadio>(owner, letter, &link);
  });
  CGNSSReceiverTQ5 receiver;
  CGNSSMail mail;
  receiver.ServeMail(mail.InitParam(CGNSSMailRadioPowerControl, 0, 0));  // no port D: nothing to do
  {
    CGNSSStream internal('D', CGNSSStream::kPortBufferSize);
    ASSERT_EQ(internal.CreateRadioLink(kRadioADL), CGNSSStatusOk);
    receiver.ServeMail(mail.InitParam(CGNSSMailRadioPowerControl, 0, 0));
    EXPECT_EQ(CountingRadio::calls, 1);
    internal.DeleteRadioLink();
  }
  SetRadioFactory(nullptr);
  DeleteStreamTables();
}

// Files can grow to `bytes` and no further while the guard lives, as on a
// full volume: a write past that size fails. The process's file size limit
// binds root too, where permission bits would not stop the write.
class FullVolume {
 public:
  explicit FullVolume(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FullVolume() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_handler);
  }
  FullVolume(const FullVolume&) = delete;
  FullVolume& operator=(const FullVolume&) = delete;
  bool Active() const { return m_active; }

 private:
  rlimit m_saved{};
  void (*m_handler)(int) = SIG_DFL;
  bool m_active = false;
};

// A save onto a volume that refuses writes raises "File write error" and is
// tried again 10 s later without a new change; once writes work, the change
// is saved, the alarm cleared, and the next start loads it.
TEST_F(DelayedSaveTest, AFailedSaveRaisesFileWriteErrorAndIsRetriedUntilItSucceeds) {
  auto mail = std::make_unique<CGNSSMail>();
  uint32_t changed = 0;
  {
    CGNSSReceiverTQ5 receiver;
    LoadConfiguration(receiver.ConfigFiles());  // a cold start saves the defaults
    ASSERT_EQ(receiver.SaveTimer().BindMailBoxCode(19, CGNSSMailSaveTimer), CGNSSStatusOk);
    platform::ClockSetSpeed(20);
    const uint32_t defaults = gl_Config->Checksum();
    ASSERT_EQ(gl_Config->SetValueByName("beep_enable", 0, "beeper_timeout", 0, CGNSSValue::UInt(33)),
              CGNSSStatusOk);
    changed = gl_Config->Checksum();
    ASSERT_NE(changed, defaults);

    CGNSSMail change;
    change.Init(CGNSSMailConfigChanged);
    receiver.ServeMail(change);
    WaitForSaveMail(*mail);
    {
      // The parameter file is several times this size.
      FullVolume full(4096);
      ASSERT_TRUE(full.Active());
      receiver.ServeMail(*mail);
    }
    EXPECT_TRUE(GetAlarmState(kAlarmFileWriteError).IsActive());
    EXPECT_EQ(receiver.SaveCount(), 1u);

    const int64_t failed = platform::MonotonicMs();
    WaitForSaveMail(*mail);
    EXPECT_GE(platform::MonotonicMs() - failed, 9000);
    receiver.ServeMail(*mail);
    EXPECT_EQ(receiver.SaveCount(), 2u);
    EXPECT_FALSE(GetAlarmState(kAlarmFileWriteError).IsActive());
    EXPECT_EQ(m_receiverMailBox->Receive(*mail, 15000), CGNSSStatusTimeout);  // saved: no more tries
    EndRun(receiver);
  }
  CGNSSReceiverTQ5 restarted;
  LoadConfiguration(restarted.ConfigFiles());
  ASSERT_NE(gl_Config, nullptr);
  EXPECT_EQ(gl_Config->Checksum(), changed);
}

// The slots deleted for a restart on the defaults while a change's save is
// still due: the save that follows writes nothing back (no alarm either),
// and the next start loads the defaults.
TEST_F(DelayedSaveTest, ASaveDueAfterTheSlotsWereDeletedWritesNothing) {
  uint32_t defaults = 0;
  {
    CGNSSReceiverTQ5 receiver;
    LoadConfiguration(receiver.ConfigFiles());  // a cold start saves the defaults
    ASSERT_EQ(receiver.SaveTimer().BindMailBoxCode(19, CGNSSMailSaveTimer), CGNSSStatusOk);
    platform::ClockSetSpeed(20);
    defaults = gl_Config->Checksum();
    ASSERT_EQ(gl_Config->SetValueByName("beep_enable", 0, "beeper_timeout", 0, CGNSSValue::UInt(33)),
              CGNSSStatusOk);
    CGNSSMail change;
    change.Init(CGNSSMailConfigChanged);
    receiver.ServeMail(change);

    DeleteConfiguration(receiver.ConfigFiles());
    for (const char* slot : {kConfigSlot1, kConfigSlot2}) {
      EXPECT_FALSE(FileExists(std::string(kDefaultConfigFolder) + "/" + slot)) << slot;
    }
    auto mail = std::make_unique<CGNSSMail>();
    WaitForSaveMail(*mail);
    receiver.ServeMail(*mail);
    EXPECT_EQ(receiver.SaveConfigurationNow(), CGNSSStatusOk);  // as the stop's save would
    for (const char* slot : {kConfigSlot1, kConfigSlot2}) {
      EXPECT_FALSE(FileExists(std::string(kDefaultConfigFolder) + "/" + slot)) << slot;
    }
    EXPECT_FALSE(GetAlarmState(kAlarmFileWriteError).IsActive());
    EXPECT_EQ(m_receiverMailBox->Receive(*mail, 15000), CGNSSStatusTimeout);  // no retry
    EndRun(receiver);
  }
  CGNSSReceiverTQ5 restarted;
  LoadConfiguration(restarted.ConfigFiles());
  ASSERT_NE(gl_Config, nullptr);
  EXPECT_NE(restarted.ConfigFiles().LoadStatus() & kLoadDefaults, 0u);
  EXPECT_EQ(gl_Config->Checksum(), defaults);
}

}  // namespace
