// What the user sees of the service through the shell: the three tray icon
// pairs (service, alarm, board), the notification bubble, the version and
// alarm dialogs, the theme step, the battery check at start, and the start of
// the firmware upgrade tool when an image waits in "/Temp".
#pragma once

#include <cstdint>
#include <functional>

#include "platform/FirmwareLoad.h"

// Tray icon identifiers and icons.
inline constexpr uint32_t kTrayServiceId = 5002;
inline constexpr uint32_t kTrayServiceBaseId = 5003;
inline constexpr uint32_t kTrayAlarmId = 5000;
inline constexpr uint32_t kTrayAlarmBaseId = 5004;
inline constexpr uint32_t kTrayBoardId = 5001;
inline constexpr uint32_t kTrayBoardBaseId = 5005;

void ShowServiceTrayIcons();
void HideServiceTrayIcons();
void ShowAlarmTrayIcons();
void HideAlarmTrayIcons();
void ShowBoardTrayIcons();
void HideBoardTrayIcons();

// The notification bubble (used by the GSM link).
void ShowNotification(bool force);
void RemoveNotification();

// The registry notifications of the Bluetooth and phone states, posted to the
// main window as 0x0600 and 0x0700 with the new value; Unwatch ends both.
void WatchBluetoothState();
void WatchPhoneState();
void UnwatchShellStates();

// Phone state value: bit 4 set means the phone radio is off.
void OnPhoneStateChange(uint32_t value);
void NotifyGsmOfPhoneState();

// Message 0x0BD1: the icon identifier and the mouse event.
void OnTrayCallback(uint32_t identifier, uint32_t mouseEvent);
// The About box of the accelerator command.
void ShowAboutBox();

// 1 when the theme was installed already or the Today settings could be
// opened, else 0.
int ChangeTheme();
// 0 when the service must not start (very low battery on battery power).
int CheckBattery();
// 0 when at least one "*.bin" file lies in "/Temp", else 33.
int IsUpgradeImagePending();
// Waits without a time limit for a quit of the service (true) or until the
// descriptor it is given becomes readable (false).
using QuitOrReadableWait = std::function<bool(int fd)>;

// Runs Kavlo and waits for it: 1. While it runs the wait gives way to a quit
// of the service, which `quitWait` waits for on Kavlo's end descriptor
// (ChildProcess::EndFd): 0 when a quit came, Kavlo left to run on, and the
// service must end without using the board. Without `quitWait` (or without
// an end descriptor) the wait has no end but Kavlo's.
int RunUpgradeFrontEnd(const QuitOrReadableWait& quitWait = {});

// Keeps the start-up off the board's line while a GNSS firmware load runs:
// the load's lock, not Kavlo, says that one runs (a Kavlo that ended or was
// killed may leave its Harlin loading; a Harlin may run by itself). The wait
// lasts as long as the load keeps writing its report within its loader's own
// longest wait, and no longer, and gives way to a quit of the service, which
// `quitWait` waits for (platform/FirmwareLoad.h): false when a quit came
// while the load ran, and the service must end without using the board.
bool WaitForFirmwareLoad(const platform::FirmwareLoadStopWait& quitWait);

// The number of files of a device folder whose names match `pattern` ("*.bin").
uint32_t CountFiles(const char* folder, const char* pattern);
