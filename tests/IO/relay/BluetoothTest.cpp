// The Bluetooth transport of port C over a pseudo-terminal linked as its
// device: commands answered, the registry check of the Bluetooth port list,
// the power switch and the management requests.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IO/BT/src/StreamIOBT.h"
#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/IO/ports/SerialPtyTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"

namespace {

using porttest::PtyDevice;

std::mutex g_shellLock;
std::condition_variable g_shellChanged;
std::vector<std::string> g_shellLines;

std::vector<std::string> ShellLines() {
  std::lock_guard<std::mutex> guard(g_shellLock);
  return g_shellLines;
}

// Waits until the shell has shown `count` lines.
bool WaitForShellLines(size_t count) {
  std::unique_lock<std::mutex> guard(g_shellLock);
  return g_shellChanged.wait_for(guard, std::chrono::milliseconds(porttest::kReadTimeoutMs),
                                 [count] { return g_shellLines.size() >= count; });
}

CGNSSBTPortConfig PortC(const char* device) {
  CGNSSBTPortConfig settings;
  std::snprintf(settings.deviceName, sizeof settings.deviceName, "%s", device);
  settings.openDevice = 1;
  return settings;
}

// Lists devices as Bluetooth serial ports, one sub-key each.
void ListBluetoothPorts(const std::vector<std::string>& devices) {
  for (size_t i = 0; i < devices.size(); ++i) {
    platform::RegistryKey key;
    ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine,
                         std::string(kBluetoothPortsKey) + "\\" + std::to_string(i + 1)),
              0U);
    ASSERT_EQ(key.SetString("Port", devices[i]), 0U);
  }
}

std::string NotBluetoothLine(const std::string& device) {
  std::string line = "Ostrel: Trying to open " + device + " \nfor Bluetooth port\n\n" + device + " is not Bluetooth port";
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

class BluetoothTest : public kerneltest::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    CreateStreamTables();
    RegisterBluetoothTransport();
    SetTransportFactory(porttest::kFakePortType, porttest::MakeFakeTransport);
    {
      std::lock_guard<std::mutex> guard(g_shellLock);
      g_shellLines.clear();
    }
    platform::SetShellLogSink([](const char* line) {
      {
        std::lock_guard<std::mutex> guard(g_shellLock);
        g_shellLines.emplace_back(line);
      }
      g_shellChanged.notify_all();
    });
  }
  void TearDown() override {
    platform::SetSerialTestHook({});
    platform::SetShellLogSink(nullptr);
    delete gl_Config;
    gl_Config = nullptr;
    SetTransportFactory(porttest::kFakePortType, nullptr);
    SetTransportFactory(kPortTypeBluetooth, nullptr);
    DeleteStreamTables();
    KernelFixture::TearDown();
  }

  static CGNSSStreamIOBT& Bt(CGNSSStream& stream) { return static_cast<CGNSSStreamIOBT&>(*stream.Transport()); }

  // Sends a command until it is answered: a device reopened meanwhile drops
  // what came before it. An answer slower than a round gets the command sent
  // again; the answers of those sent again are taken here as well (as long as
  // they come), so that none is left over for the next question. One NAK
  // stands for all when nothing else came.
  static std::string Answer(const porttest::LineEnd& peer) {
    const std::string nak = kAnswerPqrvrNak;
    const auto naks = [&nak](const std::string& text) {
      size_t n = 0;
      for (size_t at = text.find(nak); at != std::string::npos; at = text.find(nak, at + nak.size())) ++n;
      return n;
    };
    std::string answer;
    size_t sent = 0;
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
      peer.Send("$PQRVS,XYZ,1\r\n");
      ++sent;
      answer += peer.ReceiveUntilTail(nak, 200);
    }
    if (answer.empty()) return answer;
    // The answers to the other attempts follow, but a command sent before
    // the port's device took its bytes (a reopen drops what the line held)
    // is never answered: their count is not known, so the rest is read for
    // a while only, not waited for. A late one is a NAK like the others.
    constexpr int kLateAnswersMs = 1000;
    answer += peer.ReceiveUntil([&](const std::string& more) { return naks(answer + more) >= sent; },
                                kLateAnswersMs);
    const bool onlyNaks = answer.size() % nak.size() == 0 && naks(answer) == answer.size() / nak.size();
    return onlyNaks ? nak : answer;
  }

  static void SetPortCPower(const char* text) {
    if (gl_Config == nullptr) {
      gl_Config = new CGNSSConfig;
      AttachConfigSchema(*gl_Config);
      gl_Config->SetDefaults();
    }
    ASSERT_EQ(cfg::Set(cfg::config_port::state, text, 2, 0, false), CGNSSStatusOk);
  }
};

TEST_F(BluetoothTest, PortCAnswersWhetherOrNotItsDeviceIsListed) {
  struct Case {
    const char* legend;
    std::vector<std::string> listed;  // none: the key does not exist
    bool warned;
  };
  const Case cases[] = {
      {"listed", {"COM3", "COM9"}, false},
      {"not among the listed ports", {"COM3"}, true},
      {"no port list", {}, false},
  };
  for (const Case& c : cases) {
    TempDeviceRoot root;
    PtyDevice pty(root, "COM9");
    ListBluetoothPorts(c.listed);
    CGNSSPortStream port('C', 4096, 1);
    ASSERT_EQ(port.Open(PortC("COM9")), CGNSSStatusOk) << c.legend;
    ASSERT_TRUE(Bt(port).HasDevice()) << c.legend;
    EXPECT_EQ(Answer(pty), kAnswerPqrvrNak) << c.legend;

    // Released and opened again: the check runs again, the warning does not.
    EXPECT_EQ(port.PostControl(CGNSSBTControlRelease, nullptr), -1);
    ASSERT_TRUE(Bt(port).WaitForDevice(false, porttest::kReadTimeoutMs)) << c.legend;
    Bt(port).Wake();
    ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs)) << c.legend;
    EXPECT_EQ(Answer(pty), kAnswerPqrvrNak) << c.legend;
    const std::vector<std::string> warning{NotBluetoothLine("COM9:")};
    EXPECT_EQ(ShellLines(), c.warned ? warning : std::vector<std::string>{}) << c.legend;
    EXPECT_EQ(Bt(port).NotBluetoothCount(), c.warned ? 1U : 0U) << c.legend;
    EXPECT_EQ(port.Close(), CGNSSStatusOk);
    std::lock_guard<std::mutex> guard(g_shellLock);
    g_shellLines.clear();
  }
}

TEST_F(BluetoothTest, LineSettingsOfTheDeviceStayAsTheyAre) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM9");
  termios before{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);
  cfsetspeed(&before, B4800);
  ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &before), 0);
  CGNSSBTPortConfig settings = PortC("COM9");
  settings.keepDevice = 0;  // taken as 1 all the same
  settings.baudRate = 115200;
  CGNSSPortStream port('C', 4096, 1);
  ASSERT_EQ(port.Open(settings), CGNSSStatusOk);
  EXPECT_EQ(port.UpdatePort(CGNSSPortUpdate{}), CGNSSStatusOk);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);

  CGNSSBTPortConfig got;
  ASSERT_EQ(Bt(port).GetConfig(got), CGNSSStatusOk);
  EXPECT_EQ(got.portType, uint32_t{kPortTypeBluetooth});
  EXPECT_STREQ(got.deviceName, "COM9");
  EXPECT_EQ(Bt(port).FeatureCode(), 33U);
}

TEST_F(BluetoothTest, PowerSwitchReleasesAndReopensPortC) {
  SetBluetoothPower(1);  // no port C: nothing happens
  TempDeviceRoot root;
  PtyDevice pty(root, "COM9");
  SetPortCPower("ON");
  CGNSSPortStream port('C', 4096, 1);
  ASSERT_EQ(port.Open(PortC("COM9")), CGNSSStatusOk);

  // Every switch on comes right after the release is seen: the reopen never
  // meets the released device still open, and takes no second try.
  for (int cycle = 0; cycle < 200; ++cycle) {
    SetBluetoothPower(0);
    ASSERT_TRUE(Bt(port).WaitForDevice(false, porttest::kReadTimeoutMs)) << cycle;
    EXPECT_TRUE(port.IsOpen());
    CGNSSBTPortConfig got;
    EXPECT_EQ(Bt(port).GetConfig(got), CGNSSStatusFailed);
    SetBluetoothPower(1);
    ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs)) << cycle << " " << Bt(port).ErrorText();
  }
  EXPECT_EQ(Bt(port).MessageCount(), 0U) << Bt(port).ErrorText();
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);

  // Switched on while the release is still on its way: the port ends open;
  // switched off again behind that, it ends released.
  for (int cycle = 0; cycle < 50; ++cycle) {
    SetBluetoothPower(0);
    SetBluetoothPower(1);
    ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs)) << cycle;
    SetBluetoothPower(0);
    SetBluetoothPower(1);
    SetBluetoothPower(0);
    ASSERT_TRUE(Bt(port).WaitForDevice(false, porttest::kReadTimeoutMs)) << cycle;
    SetBluetoothPower(1);
    ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs)) << cycle;
  }
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);

  // With the port's power setting off, switching Bluetooth on releases it.
  SetPortCPower("OFF");
  SetBluetoothPower(1);
  ASSERT_TRUE(Bt(port).WaitForDevice(false, porttest::kReadTimeoutMs));
  EXPECT_TRUE(port.IsOpen());
}

// Whether the thread `tid` of this process sleeps (state S).
bool ThreadSleeps(pid_t tid) {
  const std::string text = testsupport::ReadFileText("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// The read task woken while a release is on its way (the write task has
// marked the device released and not yet closed it), with a switch on come
// meanwhile and a reopen request left over from an earlier switch: the
// device is not taken for gone before the release has closed it. Taken for
// gone, the reopen meets it still open and fails ("Unable to open Bluetooth
// port"), and the switch on is lost with it: the port stays without device.
TEST_F(BluetoothTest, ReopenDuringAReleaseWaitsForTheReleaseToCloseTheDevice) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM9");
  SetPortCPower("ON");
  struct Steps {
    std::atomic<pid_t> reader{0};
    std::atomic<int> waitsBegun{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    std::atomic<bool> readerSlept{false};
  };
  const auto steps = std::make_shared<Steps>();
  CGNSSPortStream port('C', 4096, 1);
  ASSERT_EQ(port.Open(PortC("COM9")), CGNSSStatusOk);
  cTask* const readTask = Bt(port).GetTask();
  ASSERT_NE(readTask, nullptr);
  const int master = pty.Fd();
  platform::SetSerialTestHook([steps, readTask, master](platform::SerialHookPoint point) {
    if (point == platform::SerialHookPoint::kReading) steps->reader.store(::gettid());
    if (point == platform::SerialHookPoint::kWaitBegun && steps->reader.load() != 0) ++steps->waitsBegun;
    // The release's new mask, on the write task: the device is marked
    // released and still open.
    if (point != platform::SerialHookPoint::kMaskSetting || !steps->armed.exchange(false)) return;
    SetBluetoothPower(1);
    readTask->Signal(CGNSSEventAck);
    steps->reader.store(0);
    ASSERT_EQ(::write(master, "x", 1), 1);
    // The read task reads the byte and goes on until it sleeps: in a wait
    // for the release, or (taking the device for gone) on the device after
    // a reopen that failed.
    steps->readerSlept = testsupport::WaitUntil(
        [&] { return steps->reader.load() != 0 && ThreadSleeps(steps->reader.load()); },
        std::chrono::milliseconds(porttest::kReadTimeoutMs));
    steps->done = true;
  });
  // The read task waits on its device: it has read a byte and waits again.
  pty.Send("y");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return steps->waitsBegun.load() > 0; },
                                     std::chrono::milliseconds(porttest::kReadTimeoutMs)))
      << "the read task never waited on its device";
  steps->armed = true;
  SetBluetoothPower(0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return steps->done.load(); },
                                     std::chrono::milliseconds(2 * porttest::kReadTimeoutMs)))
      << "the release never set its mask";
  EXPECT_TRUE(steps->readerSlept) << "the read task never read the byte";
  ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs))
      << Bt(port).ErrorText() << " messages " << Bt(port).MessageCount();
  platform::SetSerialTestHook({});
  EXPECT_EQ(Bt(port).MessageCount(), 0U) << Bt(port).ErrorText();
  EXPECT_EQ(ShellLines(), std::vector<std::string>{});
  // The read task still reads: commands are answered.
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);
}

// A device that does not open at install is no message box: the port waits
// for it. A reopen that fails shows the Bluetooth port's box, once until the
// port is closed; the reopen once the device is there opens it.
TEST_F(BluetoothTest, MissingDeviceShowsNoBoxAtInstallAndOneForAFailedReopen) {
  TempDeviceRoot root;
  ListBluetoothPorts({"COM9", "COM8"});
  CGNSSPortStream port('C', 4096, 1);
  ASSERT_EQ(port.Open(PortC("COM9")), CGNSSStatusOk);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_FALSE(Bt(port).HasDevice());
  EXPECT_EQ(ShellLines(), std::vector<std::string>{});
  EXPECT_EQ(Bt(port).MessageCount(), 0U);
  EXPECT_EQ(Bt(port).ErrorText().rfind("BTSerialCE:570, error ", 0), 0U) << Bt(port).ErrorText();

  Bt(port).Wake();
  ASSERT_TRUE(WaitForShellLines(1));
  EXPECT_EQ(Bt(port).ErrorText().rfind("BTSerialCE:166, error ", 0), 0U) << Bt(port).ErrorText();
  Bt(port).Wake();
  PtyDevice pty(root, "COM9");
  Bt(port).Wake();
  ASSERT_TRUE(Bt(port).WaitForDevice(true, porttest::kReadTimeoutMs)) << Bt(port).ErrorText();
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);
  EXPECT_EQ(ShellLines(), std::vector<std::string>{"Ostrel Error: Unable to open Bluetooth port COM9:"});
  EXPECT_EQ(Bt(port).MessageCount(), 1U);

  // Closed and installed again: a failed reopen shows the box again.
  ASSERT_EQ(port.Close(), CGNSSStatusOk);
  ASSERT_EQ(port.Open(PortC("COM8")), CGNSSStatusOk);
  Bt(port).Wake();
  ASSERT_TRUE(WaitForShellLines(2));
  EXPECT_EQ(ShellLines(), (std::vector<std::string>{"Ostrel Error: Unable to open Bluetooth port COM9:",
                                                     "Ostrel Error: Unable to open Bluetooth port COM8:"}));
}

TEST_F(BluetoothTest, ManagementRequests) {
  TempDeviceRoot root;
  PtyDevice pty(root, "COM9");
  CGNSSPortStream port('C', 4096, 1);
  ASSERT_EQ(port.Open(PortC("COM9")), CGNSSStatusOk);
  porttest::FakePort asking('A');
  // Requests to the stack are accepted; code 14 answers the asking port.
  const uint32_t word = 1;
  for (uint32_t code = 1; code <= 13; ++code) {
    if (code == CGNSSBTControlRelease) continue;
    EXPECT_EQ(port.PostControl(code, &word), -1) << code;
  }
  CGNSSStream* askingStream = asking.stream.get();
  EXPECT_EQ(port.PostControl(CGNSSBTControlAnswerAddress, &askingStream), -1);
  std::string expected = "$PQRVR,BTH,,,,";
  AppendNmeaChecksum(expected);
  EXPECT_EQ(asking.Io().Written(), expected);
  // The port still carries data behind the requests.
  EXPECT_EQ(Answer(pty), kAnswerPqrvrNak);

  const std::shared_ptr<CGNSSStreamIO> io = port.Transport();
  ASSERT_EQ(port.Close(), CGNSSStatusOk);
  EXPECT_EQ(io->PostControl(CGNSSBTControlAnswerAddress, &askingStream), -1);
  EXPECT_EQ(asking.Io().Written(), expected);
}

TEST_F(BluetoothTest, OtherSettingsRecordIsRefused) {
  CGNSSPortStream port('C', 4096, 1);
  CGNSSPortConfig plain;
  plain.portType = kPortTypeBluetooth;
  EXPECT_EQ(port.Open(plain), CGNSSStatusOpenFailed);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
