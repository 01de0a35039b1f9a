/*
 * Maps the battery state and the power switches onto small text files below device/. Every read
 * goes through the device-file reader. Switch writes make the folder first and then replace the
 * whole file. Control codes pick their file through SwitchFile, and the heading board has its own
 * fixed file, so no control code reaches it.
 */
#include "platform/Power.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/DeviceFile.h"
#include "platform/HostFile.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

DeviceFileRead ReadPowerFile(const char* name) { return ReadDeviceFile(std::string("device/") + name); }

// Only the two known codes have a file; nullptr makes both PowerIoControl and PowerSwitchState
// fail without touching anything.
const char* SwitchFile(uint32_t code) {
  switch (code) {
    case kIoctlGnssPower: return "board-power";
    case kIoctlRadioPower: return "radio-power";
    default: return nullptr;
  }
}

constexpr const char* kHeadingBoardFile = "board-h-power";

bool WriteSwitch(const char* name, bool on) {
  return MakeFolderBelowRoot("device") && ReplaceRootText(std::string("device/") + name, on ? "1\n" : "0\n");
}

int ReadSwitch(const char* name) {
  const DeviceFileRead file = ReadPowerFile(name);
  if (!file.Read() || file.text.empty()) return -1;
  // Only the first byte decides, so "1\n" and "10" both read as 1; an empty file, a missing one or
  // any other first byte gives -1.
  return file.text[0] == '1' ? 1 : file.text[0] == '0' ? 0 : -1;
}

// The number in a device file: its default when the file is missing, nothing
// when it holds no number within [0, maximum] or is refused.
std::optional<uint32_t> ReadNumber(const char* name, uint32_t fallback, uint32_t maximum) {
  const DeviceFileRead file = ReadPowerFile(name);
  // A missing file is not an error: the field keeps its default, so a device with no battery files
  // reports external power, 8400 mV and 100 %.
  if (file.outcome == DeviceFileRead::Outcome::kMissing) return fallback;
  if (!file.Read()) return std::nullopt;
  const char* begin = file.text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(begin, &end, 10);
  // strtoul skips leading blanks and stops at the first non-digit. "8400\n" gives 8400, with the
  // newline skipped below, while "84 00" stops at the space and then fails on the second '0'.
  if (end == begin || errno != 0 || value > maximum) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

bool GetSystemPowerStatus(PowerStatus* out) {
  const PowerStatus defaults;
  const auto ac = ReadNumber("ac-power", defaults.acLineStatus, 1);
  const auto millivolts = ReadNumber("battery-mv", defaults.batteryVoltageMv, 100000);
  const auto percent = ReadNumber("battery-percent", defaults.batteryLifePercent, 100);
  // Each of the three reads must succeed before anything is stored, so *out is either fully
  // written or left as it was.
  if (!ac || !millivolts || !percent) return false;
  if (out != nullptr) {
    out->acLineStatus = static_cast<uint8_t>(*ac);
    out->batteryVoltageMv = *millivolts;
    out->batteryLifePercent = static_cast<uint8_t>(*percent);
  }
  return true;
}

bool PowerIoControl(uint32_t code, uint32_t value) {
  const char* name = SwitchFile(code);
  if (name == nullptr) return false;
  return WriteSwitch(name, value != 0);
}

int PowerSwitchState(uint32_t code) {
  const char* name = SwitchFile(code);
  if (name == nullptr) return -1;
  return ReadSwitch(name);
}

bool SwitchHeadingBoardPower(bool on) { return WriteSwitch(kHeadingBoardFile, on); }

int HeadingBoardPowerState() { return ReadSwitch(kHeadingBoardFile); }

}  // namespace platform
