#include "app/Service.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "IO/BT/src/StreamIOBT.h"
#include "IO/src/PortTable.h"
#include "app/AlarmManager.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/Receiver.h"
#include "app/ShellServices.h"
#include "app/Supervision.h"
#include "config/ConfigFiles.h"
#include "net/EthernetState.h"
#include "platform/Bluetooth.h"
#include "platform/Clock.h"
#include "platform/DeviceTimeZone.h"
#include "platform/Files.h"
#include "platform/NetworkState.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "platform/WindowLink.h"
#include "record/StorageManager.h"
#include "record/VolumeWatcher.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Span.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

CGNSSInstallPaths gl_InstallPaths;
bool gl_ForceBoardOn = false;

namespace {

std::atomic<platform::Window*> g_mainWindow{nullptr};
std::atomic<bool> g_quitBySysstop{false};
std::atomic<bool> g_rebootPending{false};
// A reboot asked before task "Sysstop" ran (port A answers commands just
// before that task starts): 0 none, else the event "Sysstop" takes when it
// starts (TakeRebootAskedEarly).
std::atomic<uint32_t> g_rebootAskedEarly{0};
std::atomic<bool> g_rebootBySysstop{false};
// The start-up's end and a quit held until then (NoteStartupOver); both are
// read and written by the window procedure on the loop's thread.
std::atomic<bool> g_startupOver{false};
std::atomic<bool> g_quitHeld{false};

constexpr const char* kUsage =
    "usage: tq5 [--root DIR] [-f] [--clock-speed N] [--spans FILE]\n"
    "  --root DIR       device root (default ./device), created on first start\n"
    "  -f               switch the GNSS board on whatever the configuration says\n"
    "  -h, --help       print this usage and do nothing else\n"
    "test options:\n"
    "  --clock-speed N  run the service clock N times faster than real time (0 < N <= 1000, default 1)\n"
    "  --spans FILE     at the end, write to FILE how long each block took from the board port's\n"
    "                   read-task wake to its port's device write (a line each: port letter, nanoseconds)\n";

// The messages other programs may post to the window: those that on the
// device come from outside the service (other programs, the shell, the
// system). What only the service posts itself (the tray pairs of the board
// and the alarms, the stop of "Sysstop" for a reboot, the close message) is
// refused.
bool AcceptedFromOutside(uint32_t message) {
  switch (message) {
    case kMsgSettingChange:
    case kMsgCommand:
    case kMsgBluetoothState:
    case kMsgPhoneState:
    case kMsgTrayCallback:
    case kMsgSdCardIn:
    case kMsgSdCardOut:
    case kMsgUsbDeviceIn:
    case kMsgUsbDeviceOut:
    case kMsgQuitRequest:
    case kMsgLowBatteryBox:
    case kMsgQuitBySysstop:
    case kMsgUsbHostIn:
    case kMsgUsbHostOut: return true;
    default: return false;
  }
}

void PostQuit(int code) {
  if (platform::Window* window = g_mainWindow.load(); window != nullptr) window->PostQuit(code);
}

// The normal quit (the quit request, the close command): at once once the
// receiver's start-up is over, else when it is. Before, "Sysstop" may not
// exist yet, and nothing would stop task "back"; the loop meanwhile serves
// the timers (the delayed save among them).
void QuitWhenStarted() {
  if (g_startupOver.load()) {
    PostQuit(0);
  } else {
    g_quitHeld.store(true);
  }
}

void ShellLine(const char* line) { CGNSSLogString::Write(line, 0); }

// The messages that make MainWndProc quit: a wait of the start-up that gives
// way to a quit looks for them in the window's queue.
bool IsQuitMessage(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case kMsgClose:
    case kMsgDestroy:
    case kMsgQuitRequest:
    case kMsgQuitBySysstop: return true;
    case kMsgCommand: return wParam == kCommandClose;
    default: return false;
  }
}

// The quit after a system stop (0x0542) is not held until the start-up is
// over, and "Sysstop" may not run yet: a task that does not run yet refuses
// the signal, so it is sent again until the task takes it (at most about 60 s
// of service time).
void SignalSysstop(cTask& sysstop, uint32_t event) {
  constexpr int kTries = 6000;
  constexpr uint32_t kRetryMs = 10;
  for (int i = 0; i < kTries && sysstop.Signal(event) != CGNSSStatusOk; ++i) platform::SleepMs(kRetryMs);
}

// Bluetooth states of message 0x0600 that switch port C.
constexpr uintptr_t kBluetoothStateOn = 11;
constexpr uintptr_t kBluetoothStateOff = 8;

// Undoes step 6 of the start-up, in the order of the shutdown.
void DeleteSharedObjects(const ServiceWiring& wiring) {
  RemoveBoardDataHooks();
  if (wiring.remove != nullptr) wiring.remove();
  DestroyTimeReference();
  ExitKernel();
  DeleteStreamTables();
  DeleteAlarmObjects();
}

// A quit that came before the receiver started (`quit`, a message of
// IsQuitMessage) ends the service as its shutdown would, with nothing of the
// receiver to stop: a quit request is answered by its broadcast; after a
// normal quit the shared objects go and the stop is broadcast; a quit after
// a system stop deletes and broadcasts nothing.
void EndBeforeReceiverStart(uint32_t quit, const ServiceWiring& wiring) {
  const bool bySysstop = quit == kMsgQuitBySysstop;
  if (quit == kMsgQuitRequest) platform::BroadcastMessage(kMsgQuitBroadcast, 0, 0, kWindowClass, kWindowTitle);
  platform::SetShellLogSink(nullptr);
  if (!bySysstop) {
    DeleteSharedObjects(wiring);
    platform::BroadcastMessage(kMsgStoppedBroadcast, 0, 0, kWindowClass, kWindowTitle);
  }
  g_mainWindow.store(nullptr);
}

void RemoveTrayIcons() {
  HideBoardTrayIcons();
  HideAlarmTrayIcons();
  HideServiceTrayIcons();
}

struct Arguments {
  std::string root = platform::kDefaultDeviceRoot;
  bool forceBoardOn = false;
  bool ok = true;
  bool help = false;
  double clockSpeed = 1.0;
  std::string spansFile;  // empty: no spans
  std::string error;  // why the arguments were refused, when they name it
};

constexpr double kMaxClockSpeed = 1000.0;

// A clock speed: a number above 0 and at most kMaxClockSpeed, the whole word.
bool ParseClockSpeed(const char* text, double& speed) {
  const char* end = text + std::strlen(text);
  const auto [stop, ec] = std::from_chars(text, end, speed);
  return ec == std::errc() && stop == end && speed > 0.0 && speed <= kMaxClockSpeed;
}

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "--root" || word == "--spans") && i + 1 >= argc) {
      args.ok = false;
      args.error = word + (word == "--root" ? " needs a folder" : " needs a file");
      break;
    }
    if (word == "--root") {
      args.root = argv[++i];
    } else if (word == "--spans") {
      args.spansFile = argv[++i];
    } else if (word == "-f") {
      args.forceBoardOn = true;
    } else if (word == "-h" || word == "--help") {
      args.help = true;
    } else if (word == "--clock-speed") {
      if (i + 1 >= argc || !ParseClockSpeed(argv[i + 1], args.clockSpeed)) {
        args.ok = false;
        args.error = std::string("--clock-speed needs a number above 0 and at most 1000, not ") +
                     (i + 1 < argc ? "\"" + std::string(argv[i + 1]) + "\"" : "nothing");
        break;
      }
      ++i;
    } else {
      args.ok = false;
      args.error = "unknown argument " + word;
      break;
    }
  }
  return args;
}

}  // namespace

void BuildInstallPaths() {
  const char* programFiles = platform::kProgramFilesFolder;
  std::snprintf(gl_InstallPaths.installFolder, CGNSSInstallPaths::kSize, "%s/GNSS Ostrel", programFiles);
  std::snprintf(gl_InstallPaths.programFiles, CGNSSInstallPaths::kSize, "%s", programFiles);
  std::snprintf(gl_InstallPaths.kavloPath, CGNSSInstallPaths::kSize, "%s/GNSS Ostrel/Kavlo.exe", programFiles);
  std::snprintf(gl_InstallPaths.configFolder, CGNSSInstallPaths::kSize, "%s/GNSS Ostrel/Config", programFiles);
}

bool RebootReceiver(bool save) {
  cTask* sysstop = GetTask(kTaskSysstopId);
  if (sysstop == nullptr) return false;
  MarkRebootPending();
  const uint32_t event = save ? kSysstopEventReboot : kSysstopEventRebootNoSave;
  // Kept before the signal: a task that does not run yet refuses the signal
  // and takes the request once it starts. A task that starts in between may
  // take both; its first reboot event ends it.
  g_rebootAskedEarly.store(event + 1);
  if (sysstop->Signal(event) == CGNSSStatusOk) {
    g_rebootAskedEarly.store(0);
    return true;
  }
  // Refused by a task that has run and ended (the service's stop under way):
  // nothing takes the request.
  if (sysstop->HasThread() != 0 && sysstop->WaitForEnd(0) != 0) {
    g_rebootAskedEarly.store(0);
    return false;
  }
  return true;
}

std::optional<uint32_t> TakeRebootAskedEarly() {
  const uint32_t asked = g_rebootAskedEarly.exchange(0);
  if (asked == 0) return std::nullopt;
  return asked - 1;
}

bool RebootPending() { return g_rebootPending.load(); }
void MarkRebootPending() { g_rebootPending.store(true); }

void NoteStartupOver() { PostToMainWindow(kMsgStartupOver); }

platform::Window* MainWindow() { return g_mainWindow.load(); }

bool PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  platform::Window* window = g_mainWindow.load();
  return window != nullptr && window->Post(message, wParam, lParam);
}

intptr_t MainWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMsgCreate:
    case kMsgActivate:
    case kMsgPaint:
    case kMsgSettingChange: return 0;
    case kMsgClose:  // the default procedure destroys the window
    case kMsgDestroy: QuitWhenStarted(); return 0;
    case kMsgCommand:
      if (wParam == kCommandClose) return MainWndProc(kMsgClose, 0, 0);
      if (wParam == kCommandAbout) ShowAboutBox();
      return 0;
    case kMsgQuitRequest:
      if (!g_quitBySysstop.load()) {
        platform::BroadcastMessage(kMsgQuitBroadcast, 0, 0, kWindowClass, kWindowTitle);
        QuitWhenStarted();
      }
      return 0;
    case kMsgLowBatteryBox:
      platform::MessageBox("Battery Low\nSave and Quit your application", "Ostrel Info",
                           platform::kMbIconStop | platform::kMbSetForeground | platform::kMbTopmost);
      return 0;
    case kMsgQuitBySysstop:
      g_quitBySysstop.store(true);
      PostQuit(0);
      return 0;
    case kMsgRebootBySysstop:
      g_rebootBySysstop.store(true);
      PostQuit(0);
      return 0;
    case kMsgStartupOver:
      g_startupOver.store(true);
      if (g_quitHeld.exchange(false)) PostQuit(0);
      return 0;
    case kMsgSdCardIn:
    case kMsgSdCardOut:
    case kMsgUsbDeviceIn:
    case kMsgUsbDeviceOut:
    case kMsgUsbHostIn:
    case kMsgUsbHostOut:
      // The SD card notices then go on to the default procedure, which does
      // nothing with them.
      DispatchStorageMessage(message);
      return 0;
    case kMsgBluetoothState:
      if (wParam == kBluetoothStateOn) SetBluetoothPower(1);
      if (wParam == kBluetoothStateOff) SetBluetoothPower(0);
      return 0;
    case kMsgPhoneState: OnPhoneStateChange(static_cast<uint32_t>(wParam)); return 0;
    case kMsgBoardTray:
      if (wParam == 0) {
        ShowBoardTrayIcons();
      } else {
        HideBoardTrayIcons();
      }
      return 0;
    case kMsgAlarmTray:
      if (wParam == 1) {
        ShowAlarmTrayIcons();
      } else {
        HideAlarmTrayIcons();
      }
      return 0;
    case kMsgTrayCallback: OnTrayCallback(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)); return 0;
    default: return 0;
  }
}

int RunProcess(const char* programPath, const char* arguments, bool wait) {
  const platform::ProcessOutcome outcome = platform::RunProgram(programPath, arguments != nullptr ? arguments : "", wait);
  if (!outcome.started) {
    char text[96];
    GetErrorText(outcome.error, text, sizeof text);
    platform::MessageBox(text, "Error", platform::kMbIconInformation | platform::kMbTopmost);
    return 0;
  }
  if (!wait) return 1;
  return outcome.exited && outcome.exitCode == 0 ? 1 : 0;
}

int ServiceMain(int argc, char** argv, const ServiceWiring& wiring) {
  // The console gets each line as it is printed, also when it goes to a file:
  // whoever follows it sees a line when its step happens, and the last lines
  // before an abort are not left in a buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread exists: SIGTERM and SIGINT reach the window as its
  // quit request only.
  platform::BlockQuitSignals();
  const Arguments args = ParseArguments(argc, argv);
  if (args.help || !args.ok) {
    if (!args.error.empty()) std::fprintf(stderr, "tq5: %s\n", args.error.c_str());
    std::fputs(kUsage, args.ok ? stdout : stderr);
    return args.ok ? 0 : 2;
  }
  // Before anything starts: every wait and timer of the service runs on it.
  platform::ClockSetSpeed(args.clockSpeed);
  if (!args.spansFile.empty()) runtime::EnableSpans();
  if (!platform::SetDeviceRoot(args.root)) {
    std::fprintf(stderr, "tq5: cannot use the device root %s\n", args.root.c_str());
    return 1;
  }
  platform::LoadDeviceTimeZone();
  gl_ForceBoardOn = args.forceBoardOn;
  BuildInstallPaths();
  SetConfigFolder(gl_InstallPaths.configFolder);

  // One instance per device root: a second start finds the first one's
  // window and leaves at once, with a failure status and the reason, so that
  // whoever started it can tell it from a normal stop. A window that cannot
  // be claimed (a second start racing the first one) ends the same way.
  if (platform::FindWindow(kWindowClass, kWindowTitle)) {
    std::fprintf(stderr, "tq5: another tq5 already runs on the device root %s\n", args.root.c_str());
    return 1;
  }
  platform::Window window(kWindowClass, kWindowTitle, MainWndProc);
  std::unique_ptr<platform::WindowLink> link = platform::WindowLink::Open(window, AcceptedFromOutside, kMsgQuitRequest);
  if (link == nullptr) {
    std::fprintf(stderr, "tq5: cannot create the main window on the device root %s\n", args.root.c_str());
    return 1;
  }
  g_mainWindow.store(&window);
  MainWndProc(kMsgCreate, 0, 0);

  CreateTimeReference();
  SetAnchorFromCalendar(GetSystemDateTime());  // lines logged before the receiver starts carry the time
  InitKernel(&window);
  CreateStreamTables();
  CreateAlarmObjects();
  if (wiring.install != nullptr) wiring.install();
  platform::ShellReset();
  platform::SetShellLogSink(ShellLine);

  ChangeTheme();
  if (CheckBattery() == 0) {
    platform::SetShellLogSink(nullptr);
    DeleteSharedObjects(wiring);
    g_mainWindow.store(nullptr);
    return 0;
  }
  // A quit while Kavlo or a firmware load runs ends the service here: the
  // board stays the load's, and the receiver never starts.
  uint32_t quit = 0;
  const platform::FirmwareLoadStopWait quitWait = [&window, &quit](int fd, uint32_t ms) {
    return window.WaitForQueuedOrReadable(IsQuitMessage, fd, ms, &quit);
  };
  const QuitOrReadableWait quitOrKavloEnd = [&window, &quit](int fd) {
    return window.WaitForQueuedOrReadable(IsQuitMessage, fd, platform::kWaitForever, &quit);
  };
  if ((IsUpgradeImagePending() == 0 && RunUpgradeFrontEnd(quitOrKavloEnd) == 0) || !WaitForFirmwareLoad(quitWait)) {
    EndBeforeReceiverStart(quit, wiring);
    return 0;
  }
  ShowServiceTrayIcons();

  // The Ethernet link's state as the ports open (<root>/device/ethernet-link).
  SetEthernetLinkStateAtStart(platform::ReadEthernetLinkState());
  {
    auto init = std::make_unique<cTask_init>();
    init->Start();
    init->WaitForEnd(CGNSSWaitInfinite);
  }
  auto* back = new cTask_back();
  if (GetTask(kTaskBackId) != back) {
    delete back;
    RemoveTrayIcons();
    g_mainWindow.store(nullptr);
    return 0;
  }
  back->Start();
  // The stand-in's Bluetooth stack starts with its radio on; other programs
  // switch it through the registry.
  if (!platform::PublishBluetoothRadioOn()) TracePrintf("Bluetooth state not published\n");
  WatchBluetoothState();
  WatchPhoneState();
  // The removable media come and go as their folders under the root.
  CGNSSVolumeWatcher volumes;
  platform::Window* w = &window;
  if (!volumes.Start([w](uint32_t m) { w->Post(m); })) TracePrintf("Volume watcher not started\n");
  // The network notification: the Ethernet link's state, written by another
  // program (<root>/device/ethernet-link). A link down at start is told
  // first; a change since the ports opened then as any other.
  ReportEthernetLinkStateAtStart();
  platform::NetworkNotification network;
  if (!network.Start(OnEthernetState)) TracePrintf("Network notification not started\n");
  OnEthernetState(platform::ReadEthernetLinkState());

  const int exitCode = window.Run();

  volumes.Stop();
  network.Stop();
  UnwatchShellStates();
  cTask* sysstop = GetTask(kTaskSysstopId);
  const bool reboot = g_rebootBySysstop.load();
  if (g_quitBySysstop.load() && !reboot) {
    if (sysstop != nullptr) {
      SignalSysstop(*sysstop, kSysstopEventQuit);
      sysstop->WaitForEnd(CGNSSWaitInfinite);
    }
  } else {
    // After a reboot's sequence "Sysstop" has ended already; else it runs
    // the power-off, which ends with the background loop's stop mail. This
    // quit was held until the start-up was over, so "Sysstop" runs, or has
    // ended a reboot's sequence whose message the loop no longer took: one
    // signal, not the retries of a task that has not started yet.
    if (sysstop != nullptr && !reboot) sysstop->Signal(kSysstopEventPowerOff);
    if (sysstop != nullptr) sysstop->WaitForEnd(CGNSSWaitInfinite);
    // A reboot's sequence leaves the background loop's stop to this thread,
    // now that the window's loop and the watchers have ended (also when a
    // quit ended the loop before the reboot's message came; a second stop
    // mail behind a power-off's is never read).
    // The stop needs no room in the urgent ring, which a radio's notice may fill.
    if (reboot || RebootPending()) SendMailStopTo(kMailBoxReceiver);
    back->WaitForEnd(CGNSSWaitInfinite);
    delete sysstop;
    delete back;
  }
  // The log is closed by now: what the shell still shows is not logged.
  platform::SetShellLogSink(nullptr);
  RemoveTrayIcons();
  if (!g_quitBySysstop.load()) {
    DeleteSharedObjects(wiring);
    platform::BroadcastMessage(kMsgStoppedBroadcast, 0, 0, kWindowClass, kWindowTitle);
  }
  g_mainWindow.store(nullptr);
  // A quit asked while the stop ran (a signal, another program's request)
  // reached a window that no longer took it: the service ends as asked
  // instead of starting again. What comes from here on waits, blocked,
  // and a new image takes it.
  const bool quitAsked = link->StopListening();
  link.reset();
  if (!args.spansFile.empty() && !runtime::WriteSpans(args.spansFile.c_str())) {
    std::fprintf(stderr, "tq5: cannot write the spans to %s\n", args.spansFile.c_str());
  }
  if (reboot && !quitAsked) {
    platform::ReExecSelf(argv);
    std::fprintf(stderr, "tq5: the reboot could not run the service again\n");
    return 1;
  }
  return exitCode;
}
