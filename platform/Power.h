// Power of the device: the battery state and the power switches of the GNSS
// board and of the internal radio, kept in files below <root>/device/:
//
//   device/ac-power         "1" on external power (the default), "0" on battery
//   device/battery-mv       the battery voltage in millivolts (default 8400)
//   device/battery-percent  the battery charge 0..100 (default 100)
//   device/board-power      "1" GNSS board powered, "0" off (the board
//                           simulator watches the folder for it)
//   device/board-h-power    "1" heading board (port 'H' of the dual-board
//                           receiver) powered, "0" off: its own line, apart
//                           from the main board's
//   device/radio-power      "1" internal radio powered, "0" off
//
// The switch files are replaced as a whole (a new file renamed over the old),
// so a watcher of the folder always reads a complete value. All of them are
// read as device files (DeviceFile.h): what is no plain file of a few bytes
// reached without a link counts as unreadable.
#pragma once

#include <cstdint>

namespace platform {

// Control codes of the switches (KernelIoControl with a 32-bit word, 1 on, 0 off).
inline constexpr uint32_t kIoctlGnssPower = 0x223D08;
inline constexpr uint32_t kIoctlRadioPower = 0x223D04;

// The battery state, as the extended power status reports it.
struct PowerStatus {
  uint8_t acLineStatus = 1;        // 0 on battery, 1 on external power
  uint8_t batteryLifePercent = 100;
  uint32_t batteryVoltageMv = 8400;
};

// Reads the battery state; a missing file gives its default. False when a
// file is there but does not hold a number in range, or is refused (the
// state is unknown).
bool GetSystemPowerStatus(PowerStatus* out);

// Runs a switch control code with its 32-bit word (1 on, 0 off; any other
// word counts as on): false for another code or when the file cannot be written.
bool PowerIoControl(uint32_t code, uint32_t value);

// The switch's state as last written: 1 on, 0 off, -1 never written, unreadable or unknown code.
int PowerSwitchState(uint32_t code);

// The heading board's power line: false when the file cannot be written.
bool SwitchHeadingBoardPower(bool on);
// Its state as last written: 1 on, 0 off, -1 never written or unreadable.
int HeadingBoardPowerState();

}  // namespace platform
