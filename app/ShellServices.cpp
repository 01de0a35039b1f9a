/*
 * Shows the service to the user through the shell: tray icon pairs, a notification bubble, modal
 * version, alarm and About dialogs, registry watches on the Bluetooth and phone states, a theme
 * install, a battery check, and the wait on the upgrade tool and the firmware load. Each dialog
 * runs on the main window through RunDialog, with a handler that reacts to init, command and close
 * messages. Atomic flags keep a second tray click from opening a dialog that is already open. The
 * alarm dialog walks the alarm list through g_alarmIndex and clears each alarm as the user steps
 * past it. A change of phone state updates the receiver's radio flag and, when the radio goes off,
 * reports port E's connection to the Gsm task.
 */
#include "app/ShellServices.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "IO/src/PortTable.h"
#include "app/AlarmManager.h"
#include "app/LogManager.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "net/GsmLink.h"
#include "platform/Bluetooth.h"
#include "platform/ChildProcess.h"
#include "platform/Dialog.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/FirmwareLoad.h"
#include "platform/Power.h"
#include "platform/Process.h"
#include "platform/ProgramArgs.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Window.h"
#include "platform/WindowLink.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kIconService = 136;
constexpr uint32_t kIconAlarm = 134;
constexpr uint32_t kIconBoard = 135;
constexpr uint32_t kIconBase = 137;
constexpr uint32_t kNotificationId = 1;
constexpr uint32_t kLeftButtonDown = 0x0201;
constexpr uint32_t kBluetoothMask = 3;
constexpr uint32_t kPhoneMask = 16;
constexpr uint32_t kPhoneRadioOff = 16;

constexpr const char* kOstrelKey = "Software\\Apps\\Iekdzpc Ostrel";
constexpr const char* kThemeKey = "Software\\Apps\\Iekdzpc Theme";
constexpr const char* kTodayItemKey = "Software\\Microsoft\\Today\\Items\\Brennic";
constexpr const char* kTodayKey = "Software\\Microsoft\\Today";
constexpr const char* kThemeFile = "\\Windows\\Lorvisa_theme.tsk";
constexpr const char* kThemeInstaller = "/Windows/wceload.exe";

// Set by the first ShowNotification and reset by RemoveNotification, so the bubble is removed only
// after it was shown.
std::atomic<bool> g_notificationShown{false};
// Set while the version dialog runs modally, so a tray click during that run does not open a
// second copy.
std::atomic<bool> g_versionDialogOpen{false};
std::atomic<bool> g_alarmDialogOpen{false};
uint8_t g_alarmIndex = 0;  // the alarm dialog's current alarm (main thread only)

// Dialog items and buttons.
constexpr uint32_t kItemVersion = 1002;
constexpr uint32_t kItemAlarmCode = 1004;
constexpr uint32_t kItemAlarmText = 1005;
constexpr uintptr_t kButtonOk = 1;  // "Next" in the alarm dialog
constexpr uintptr_t kButtonCancel = 2;
// Zero means no watch. UnwatchShellStates swaps in 0, so each id is released only once.
std::atomic<platform::RegistryWatchId> g_bluetoothWatch{0};
std::atomic<platform::RegistryWatchId> g_phoneWatch{0};

// A tray entry is two icons: the shared base icon under baseId and the state's own icon under
// stateId.
void ShowPair(uint32_t baseId, uint32_t stateId, uint32_t icon) {
  platform::NotifyTrayIcon(platform::kTrayAdd, baseId, kIconBase);
  platform::NotifyTrayIcon(platform::kTrayAdd, stateId, icon);
}

void HidePair(uint32_t baseId, uint32_t stateId) {
  platform::NotifyTrayIcon(platform::kTrayDelete, baseId, kIconBase);
  platform::NotifyTrayIcon(platform::kTrayDelete, stateId, 0);
}

// Watches a DWORD value and posts `message` with the new value when one of
// the masked bits changed.
platform::RegistryWatchId WatchState(const char* key, const char* value, uint32_t mask, uint32_t message) {
  // Example with mask 16: going from 0x10 to 0x00 gives XOR 0x10, which is nonzero after masking,
  // so the message is posted. A change only in bit 0 masks to 0 and posts nothing.
  return platform::RegistryWatchValue(platform::RegistryRoot::kLocalMachine, key, value,
                                      [mask, message](const platform::RegistryChange& change) {
                                        const uint32_t before = change.oldValue.dword;
                                        const uint32_t after = change.newValue.dword;
                                        if (((before ^ after) & mask) != 0) PostToMainWindow(message, after);
                                      });
}

bool IsAlarmActive(int32_t code) { return (GetAlarmState(code).m_flags & CGNSSAlarmState::kFlagActive) != 0; }

// The alarm dialog shows the current alarm: from the current index upwards
// the first active one becomes current; with none it shows nothing.
void ShowCurrentAlarm(platform::Dialog& dialog) {
  // The search starts at the current index, so alarms below it are not shown again. With no active
  // alarm the index and the dialog's text stay as they were.
  for (int32_t code = g_alarmIndex; code < static_cast<int32_t>(kAlarmCount); ++code) {
    if (!IsAlarmActive(code)) continue;
    g_alarmIndex = static_cast<uint8_t>(code);
    const CGNSSAlarmState state = GetAlarmState(code);
    char number[24];
    // For example, code 38 with sub-code 2 gives "38.2".
    std::snprintf(number, sizeof number, "%d.%d", code, static_cast<int>(state.m_subCode));
    char text[160];
    // For codes 1 to 3 the sub-code is printed as a port character, so a sub-code of 'C' gives
    // "... on port C".
    if (code >= 1 && code <= 3) {
      std::snprintf(text, sizeof text, "%s on port %c", GetAlarmText(code), static_cast<char>(state.m_subCode));
    } else if (code == 38) {
      static constexpr const char* kVolumes[] = {"", " on Storage Disk", " on USB Storage", " on Storage Card"};
      // Sub-codes 1 to 3 pick a volume suffix. Sub-code 0 picks the empty one, and anything above
      // 3 adds nothing.
      std::snprintf(text, sizeof text, "%s%s", GetAlarmText(code), state.m_subCode <= 3 ? kVolumes[state.m_subCode] : "");
    } else {
      std::snprintf(text, sizeof text, "%s", GetAlarmText(code));
    }
    dialog.SetItemText(kItemAlarmCode, number);
    dialog.SetItemText(kItemAlarmText, text);
    return;
  }
}

// On opening and on "Next": the alarm shown is cleared and the next active
// one above it shown; past the last the dialog ends.
void StepToNextAlarm(platform::Dialog& dialog) {
  bool further = false;
  // Looks ahead before the clear, so the choice to end depends on the alarms above the current one
  // and not on what ClearAlarm changes.
  for (int32_t code = g_alarmIndex + 1; code < static_cast<int32_t>(kAlarmCount) && !further; ++code) {
    further = IsAlarmActive(code);
  }
  // Only an active alarm is cleared. On opening, the index is 0, and alarm 0 is cleared here if it
  // is active.
  if (IsAlarmActive(g_alarmIndex)) ClearAlarm(g_alarmIndex);
  if (!further) {
    // Reset to 0 so that the next step starts from the bottom. The dialog then ends as if OK were
    // pressed.
    g_alarmIndex = 0;
    dialog.End(static_cast<int>(kButtonOk));
    return;
  }
  // ShowCurrentAlarm then scans upward from the new index and stops at the active alarm found by
  // the look-ahead.
  ++g_alarmIndex;
  ShowCurrentAlarm(dialog);
}

void OnAlarmDialog(platform::Dialog& dialog, uint32_t message, uintptr_t button) {
  // Opening the dialog and pressing "Next" run the same step, so the first display already comes
  // from one step past index 0.
  if (message == platform::kDialogMsgInit || (message == platform::kDialogMsgCommand && button == kButtonOk)) {
    StepToNextAlarm(dialog);
  } else if (message == platform::kDialogMsgCommand && button == kButtonCancel) {
    dialog.End(static_cast<int>(kButtonCancel));
  } else if (message == platform::kDialogMsgClose) {
    dialog.End(platform::kDialogClosed);
  }
}

void OnVersionDialog(platform::Dialog& dialog, uint32_t message, uintptr_t button) {
  if (message == platform::kDialogMsgInit) {
    dialog.SetItemText(kItemVersion, "2.0");
  } else if (message == platform::kDialogMsgCommand && (button == kButtonOk || button == kButtonCancel)) {
    dialog.End(static_cast<int>(button));
  } else if (message == platform::kDialogMsgClose) {
    dialog.End(platform::kDialogClosed);
  }
}

void OnAboutBox(platform::Dialog& dialog, uint32_t message, uintptr_t button) {
  if (message == platform::kDialogMsgInit) {
    dialog.SetItemText(1, "Ostrel version 1.0");
  } else if ((message == platform::kDialogMsgCommand && button == kButtonOk) || message == platform::kDialogMsgClose) {
    // Close ends with kDialogClosed and OK ends with OK's value. Any other command is ignored.
    dialog.End(message == platform::kDialogMsgClose ? platform::kDialogClosed : static_cast<int>(kButtonOk));
  }
}

// Without a main window no dialog is shown. Otherwise Run blocks until a handler calls End and
// returns the code that handler passed.
int RunDialog(const char* title, platform::Dialog::Handler handler) {
  platform::Window* window = MainWindow();
  if (window == nullptr) return platform::kDialogNotShown;
  platform::Dialog dialog(title, std::move(handler));
  return dialog.Run(*window);
}

// A quit of the service while Kavlo or a load runs: the service ends without
// starting the receiver.
void WriteQuitDuringLoad() {
  CGNSSLogString::Write("Quit during the GNSS firmware load: the service ends without using the board", 0);
}

}  // namespace

void ShowServiceTrayIcons() { ShowPair(kTrayServiceBaseId, kTrayServiceId, kIconService); }
void HideServiceTrayIcons() { HidePair(kTrayServiceBaseId, kTrayServiceId); }
void ShowAlarmTrayIcons() { ShowPair(kTrayAlarmBaseId, kTrayAlarmId, kIconAlarm); }
void HideAlarmTrayIcons() { HidePair(kTrayAlarmBaseId, kTrayAlarmId); }
void ShowBoardTrayIcons() { ShowPair(kTrayBoardBaseId, kTrayBoardId, kIconBoard); }
void HideBoardTrayIcons() { HidePair(kTrayBoardBaseId, kTrayBoardId); }

void ShowNotification(bool force) {
  // exchange marks the bubble as shown. Unless forced, a bubble that was already shown is not
  // added again.
  if (g_notificationShown.exchange(true) && !force) return;
  platform::ShellNotificationAdd(kNotificationId, "Sample Notification...",
                                 "<html><body><p>GNSS Ostrel service</p></body></html>");
}

void RemoveNotification() {
  // Nothing is removed unless a bubble was marked as shown.
  if (!g_notificationShown.exchange(false)) return;
  platform::ShellNotificationRemove(kNotificationId);
}

void WatchBluetoothState() {
  g_bluetoothWatch.store(
      WatchState(platform::kBluetoothStateKey, platform::kBluetoothStateValue, kBluetoothMask, kMsgBluetoothState));
}

void WatchPhoneState() {
  g_phoneWatch.store(WatchState("System\\State\\Phone", "Status", kPhoneMask, kMsgPhoneState));
}

void UnwatchShellStates() {
  // exchange takes each id exactly once, so two calls never unwatch the same id twice.
  if (const auto id = g_bluetoothWatch.exchange(0); id != 0) platform::RegistryUnwatch(id);
  if (const auto id = g_phoneWatch.exchange(0); id != 0) platform::RegistryUnwatch(id);
}

void OnPhoneStateChange(uint32_t value) {
  // Bit 4 (value 16) set means the radio is off: 0x10 gives on = 0 and 0x00 gives on = 1. Only the
  // switch to off is reported to the Gsm task.
  const uint8_t on = (value & kPhoneRadioOff) == 0 ? 1 : 0;
  if (gl_Receiver != nullptr) gl_Receiver->m_phoneRadio.store(on);
  SetGsmModemOnFlag(on);
  if (on == 0) NotifyGsmOfPhoneState();
}

void NotifyGsmOfPhoneState() {
  // A connection of port E that the radio can no longer carry is reported
  // as lost: 87 for a data call, 88 for packet data. The Gsm task's form:
  // param the link's letter, no requester.
  // The report names the call or connection that is up now, as the
  // transport's own report of it does: the Gsm task acts on the first.
  CGNSSConnection* link = GetConnectionByPort('E');
  // A missing link, or a link in state 0, has no connection to report.
  if (link == nullptr || link->GetLinkState() == 0) return;
  const bool packet = link->IsPSD() != 0;
  const auto* modem = dynamic_cast<const CGsmModemControl*>(link);
  // For packet data the connection number is used. For a data call the modem's call number is used
  // when the link is a CGsmModemControl, and otherwise 0.
  const uint32_t number = packet ? link->ConnectionNumber() : modem != nullptr ? modem->CallNumber() : 0;
  // Also on the window's thread (a phone state notice): the post goes by id.
  SendMailAuxTo(kMailBoxGsm, packet ? 88 : 87, LinkMailParam('E', number), 0, 0, nullptr);
}

void OnTrayCallback(uint32_t identifier, uint32_t mouseEvent) {
  // Only a left button press acts; every other mouse event is ignored.
  if (mouseEvent != kLeftButtonDown) return;
  if (identifier == kTrayServiceId) {
    // If the dialog is already open the click is ignored. The flag is cleared only after the modal
    // run returns.
    if (g_versionDialogOpen.exchange(true)) return;
    const int answer = RunDialog("GNSS Service", OnVersionDialog);
    // Cancel ends the service.
    if (answer == static_cast<int>(kButtonCancel)) {
      if (platform::Window* window = MainWindow()) window->Send(kMsgClose);
    }
    g_versionDialogOpen.store(false);
  } else if (identifier == kTrayAlarmId) {
    if (g_alarmDialogOpen.exchange(true)) return;
    // Each opening of the alarm dialog scans from alarm 0.
    g_alarmIndex = 0;
    RunDialog("Ostrel Alarms", OnAlarmDialog);
    g_alarmDialogOpen.store(false);
  }
}

void ShowAboutBox() { RunDialog("Ostrel", OnAboutBox); }

int ChangeTheme() {
  using platform::RegistryKey;
  using platform::RegistryRoot;
  RegistryKey theme;
  // A missing theme key or "Installed" value returns 0 without changing anything. An "Installed"
  // value of 1 returns 1 at once.
  if (theme.Open(RegistryRoot::kLocalMachine, kThemeKey) != 0) return 0;
  uint32_t installed = 0;
  if (theme.QueryDword("Installed", &installed) != 0) return 0;
  if (installed == 1) return 1;

  RegistryKey item;
  // The Today item's "Enabled" value is forced to 1 only when it reads back as another value, and
  // the change is flushed.
  if (item.Open(RegistryRoot::kLocalMachine, kTodayItemKey) == 0) {
    uint32_t enabled = 0;
    if (item.QueryDword("Enabled", &enabled) == 0 && enabled != 1) {
      item.SetDword("Enabled", 1);
      item.Flush();
    }
  }

  RegistryKey today;
  const bool todayOpen = today.Open(RegistryRoot::kCurrentUser, kTodayKey) == 0;
  if (todayOpen) {
    // The old Today values and subkeys are removed before the installer runs.
    for (const char* value : {"UseStartImage", "DPI", "MultiColorThemeEnabled"}) today.DeleteValue(value);
    platform::RegistryDeleteKey(RegistryRoot::kCurrentUser, "Software\\Microsoft\\Today\\Menu");
    platform::RegistryDeleteKey(RegistryRoot::kCurrentUser, "Software\\Microsoft\\Today\\UpDownControl");
    const std::string arguments = std::string("/safe /noui /nouninstall /delete 0 ") + kThemeFile;
    TracePrintf("[ChangeTheme] %s \r\n", arguments.c_str());
    // "Skin" and "Installed" are written only when the installer started. After a failed start,
    // the next call tries the install again.
    if (platform::RunProgram(kThemeInstaller, arguments, true).started) {
      TracePrintf("[ChangeTheme] WaitForSingleObject Pass \r\n");
      today.SetString("Skin", kThemeFile);
      theme.SetDword("Installed", 1);
    }
  }
  // The setting-change broadcast goes out in every case past the early returns. The result says
  // only whether the Today key opened.
  platform::BroadcastMessage(kMsgSettingChange, 0xF2, 0, kWindowClass, kWindowTitle);
  return todayOpen ? 1 : 0;
}

int CheckBattery() {
  platform::PowerStatus status;
  // Without a power status or the settings key, the service is allowed to start (1).
  if (!platform::GetSystemPowerStatus(&status)) return 1;
  platform::RegistryKey key;
  if (key.Open(platform::RegistryRoot::kLocalMachine, kOstrelKey) != 0) return 1;
  const bool onBattery = status.acLineStatus == 0;
  uint32_t threshold = 0;
  // Example: a threshold of 3400 mV and 3300 mV on battery gives 0. The same voltage on line power
  // passes this check.
  if (key.QueryDword("VeryLowBatteryLevel_mv", &threshold) == 0 && status.batteryVoltageMv < threshold && onBattery) {
    return 0;
  }
  // The low level only warns the user; the result stays 1.
  if (key.QueryDword("LowBatteryLevel_mv", &threshold) == 0 && status.batteryVoltageMv < threshold && onBattery) {
    platform::MessageBox("Battery Low\nSave and Quit your application", "Ostrel Info",
                         platform::kMbIconStop | platform::kMbSetForeground | platform::kMbTopmost);
  }
  return 1;
}

uint32_t CountFiles(const char* folder, const char* pattern) {
  platform::FindData data;
  const std::string search = std::string(folder) + "/" + pattern;
  platform::FindHandle find = platform::FindFirst(search, &data);
  // A null handle means nothing matched, so the count is 0.
  if (find == nullptr) return 0;
  uint32_t count = 0;
  do {
    // Directories that match the pattern are not counted.
    if ((data.info.attributes & platform::kFileAttributeDirectory) == 0) ++count;
  } while (platform::FindNext(find, &data));
  platform::FindClose(find);
  return count;
}

// The sense is inverted: 0 when an image is pending, and CGNSSStatusFailed otherwise.
int IsUpgradeImagePending() { return CountFiles("/Temp", "*.bin") != 0 ? 0 : CGNSSStatusFailed; }

int RunUpgradeFrontEnd(const QuitOrReadableWait& quitWait) {
  // Kavlo runs in the device root with an empty command line and the
  // service's clock speed, and is waited for without a time limit, or until
  // a quit of the service.
  const std::string speed = std::to_string(platform::ClockSpeed());
  ::setenv(platform::kClockSpeedEnvironment, speed.c_str(), 1);
  ::setenv(platform::kDeviceRootEnvironment, platform::DeviceRoot().c_str(), 1);
  uint32_t error = 0;
  // On a failed start, error's text is shown in a message box and 1 is returned, so the start-up
  // goes on.
  std::unique_ptr<platform::ChildProcess> kavlo = platform::ChildProcess::Start(gl_InstallPaths.kavloPath, {}, &error);
  if (!kavlo) {
    char text[96];
    GetErrorText(error, text, sizeof text);
    platform::MessageBox(text, "Error", platform::kMbIconInformation | platform::kMbTopmost);
    return 1;
  }
  // One wait wakes on Kavlo's end or on a quit, whichever comes first. On a
  // quit Kavlo and the load it runs go on by themselves to their end: the
  // load's lock keeps the next start off the board until then.
  uint32_t exitCode = 0;
  // The quit wait is used only with a wait function, an end descriptor and a Kavlo that has not
  // ended. Otherwise Wait below blocks until Kavlo ends.
  if (quitWait && kavlo->EndFd() >= 0 && !kavlo->Ended(&exitCode)) {
    if (quitWait(kavlo->EndFd())) {
      WriteQuitDuringLoad();
      return 0;
    }
  }
  // Also reached when quitWait returns false, which means the end descriptor became readable.
  kavlo->Wait();
  return 1;
}

bool WaitForFirmwareLoad(const platform::FirmwareLoadStopWait& quitWait) {
  const platform::FirmwareLoadWait end = platform::WaitForFirmwareLoadEnd(
      [] { CGNSSLogString::Write("A GNSS firmware load is running: waiting for its end before using the board", 0); },
      quitWait);
  // A silent load is only logged: the start-up still goes on and true is returned.
  if (end == platform::FirmwareLoadWait::kSilent) {
    CGNSSLogString::Write("The GNSS firmware load has written nothing for too long: going on without it", 0);
  }
  // Only a stop during the load returns false.
  if (end == platform::FirmwareLoadWait::kStopped) {
    WriteQuitDuringLoad();
    return false;
  }
  return true;
}
