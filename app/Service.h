// The service's entry: the installation paths, the single-instance main
// window "Ostrel" whose message loop runs the kernel's timers, the start-up
// steps of the shell (theme, battery, firmware upgrade), the tray icons, the
// tasks "init" and "back", the message loop, and the shutdown in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {
class Window;
}

// Window messages of the service.
inline constexpr uint32_t kMsgCreate = 0x0001;
inline constexpr uint32_t kMsgDestroy = 0x0002;
inline constexpr uint32_t kMsgActivate = 0x0006;
inline constexpr uint32_t kMsgPaint = 0x000F;
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgSettingChange = 0x001A;
inline constexpr uint32_t kMsgCommand = 0x0111;
inline constexpr uint32_t kMsgSdCardIn = 0x0502;
inline constexpr uint32_t kMsgSdCardOut = 0x0503;
inline constexpr uint32_t kMsgUsbDeviceIn = 0x0504;
inline constexpr uint32_t kMsgUsbDeviceOut = 0x0505;
inline constexpr uint32_t kMsgQuitRequest = 0x0509;
inline constexpr uint32_t kMsgQuitBroadcast = 0x050A;
inline constexpr uint32_t kMsgStoppedBroadcast = 0x050B;
inline constexpr uint32_t kMsgLowBatteryBox = 0x0541;
inline constexpr uint32_t kMsgQuitBySysstop = 0x0542;
inline constexpr uint32_t kMsgRebootBySysstop = 0x0543;
// The receiver's start-up is over (posted by task "back" as it enters its
// background loop); only the service posts it.
inline constexpr uint32_t kMsgStartupOver = 0x0544;
inline constexpr uint32_t kMsgBluetoothState = 0x0600;
inline constexpr uint32_t kMsgUsbHostIn = 0x0601;
inline constexpr uint32_t kMsgUsbHostOut = 0x0602;
inline constexpr uint32_t kMsgPhoneState = 0x0700;
inline constexpr uint32_t kMsgBoardTray = 0x0701;
inline constexpr uint32_t kMsgAlarmTray = 0x0702;
inline constexpr uint32_t kMsgTrayCallback = 0x0BD1;

// Commands of the accelerators.
inline constexpr uint32_t kCommandClose = 40000;
inline constexpr uint32_t kCommandAbout = 40002;

// The window's class and title.
inline constexpr const char* kWindowClass = "Ostrel";
inline constexpr const char* kWindowTitle = "Ostrel";

// The installation paths, built once at entry (device paths).
struct CGNSSInstallPaths {
  static constexpr size_t kSize = 128;
  char installFolder[kSize] = {};
  char programFiles[kSize] = {};
  char kavloPath[kSize] = {};
  char configFolder[kSize] = {};
};
extern CGNSSInstallPaths gl_InstallPaths;
void BuildInstallPaths();

// Set when the command line asks for the board to be switched on whatever
// the configuration says (the argument -f).
extern bool gl_ForceBoardOn;

// The main window while the service runs (its loop runs on the main thread), else null.
platform::Window* MainWindow();

// Posts a message to the main window; false while there is none.
bool PostToMainWindow(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

// The receiver reboot. `save` signals event 17 of task "Sysstop" (the
// configuration is saved), otherwise event 1 (it is not, so that the next run
// starts on what is stored now). "Sysstop" stops the receiver and ends the
// service in order; ServiceMain then runs tq5 again in the same process (same
// process id, arguments and root). Returns at once: a command that asks for
// it still answers before the port closes. False when there is no "Sysstop",
// it has ended, or the service's stop has begun or been announced (nothing
// starts a stopping service again); asked before "Sysstop" runs, the reboot
// waits for the task's start.
bool RebootReceiver(bool save);
// The event of a reboot asked before "Sysstop" ran, taken once: the task asks
// when it starts.
std::optional<uint32_t> TakeRebootAskedEarly();
// From the reboot's order until the process runs again: the board's start
// sentence then triggers no configuration (the new run does it).
bool RebootPending();
// Marks the reboot under way ("Sysstop", whoever signalled it).
void MarkRebootPending();

// Tells the main window that the receiver's start-up is over: every task,
// "Sysstop" among them, runs. A quit asked before (SIGTERM, the quit request
// 0x0509, the close command) is held until then, so that the shutdown finds
// the tasks it stops; the window loop serves the timers meanwhile.
void NoteStartupOver();

// The window procedure of the main window.
intptr_t MainWndProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

// Starts a program (a device path) and, with `wait`, waits for it: 1 when it
// started (and, waited for, ended with 0), else 0; a program that cannot be
// started shows the "Error" message box.
int RunProcess(const char* programPath, const char* arguments, bool wait);

// What joins the subsystems, given by the program's main, which sits above
// all of them: `install` fills the hooks and factories through which lower
// layers reach higher ones and registers the command handlers; it runs once
// the shared objects exist, before any task. `remove` undoes it where the
// shutdown deletes the shared objects.
struct ServiceWiring {
  void (*install)() = nullptr;
  void (*remove)() = nullptr;
};

// The service: `tq5 --root DIR [-f]`. Returns the process exit code: 0 after
// an early end (another instance, very low battery) or a normal shutdown.
int ServiceMain(int argc, char** argv, const ServiceWiring& wiring);
