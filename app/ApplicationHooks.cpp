#include "app/ApplicationHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/AlarmManager.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "net/radio/RadioADL.h"
#include "platform/FileLinks.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"

namespace {

PortOutput g_portOutput;

void HookRaiseAlarm(uint32_t code, uint32_t subCode) {
  // A code beyond the table is a software error, like any other bad code.
  const int32_t valid = code < static_cast<uint32_t>(kAlarmCount) ? static_cast<int32_t>(code) : kAlarmSoftwareError;
  RaiseAlarm(valid, static_cast<uint16_t>(subCode));
}

void HookClearAlarm(uint32_t code, uint32_t /*subCode*/) {
  ClearAlarm(code < static_cast<uint32_t>(kAlarmCount) ? static_cast<int32_t>(code) : kAlarmSoftwareError);
}

void HookLogLine(std::string_view text) {
  char line[CGNSSLogString::kMaxLine + 1];
  const size_t length = std::min(text.size(), sizeof line - 1);
  std::memcpy(line, text.data(), length);
  line[length] = '\0';
  CGNSSLogString::Write(line, 0);
}

// A link that the files service refused: to the day's log, and to the
// standard output, which still shows it when the link is the log's own file.
void HookLinkRefused(const char* devicePath) {
  char line[CGNSSLogString::kMaxLine + 1];
  std::snprintf(line, sizeof line, "Link %s refused", devicePath);
  ConsolePrintf("%s\n", line);
  CGNSSLogString::Write(line, 0);
}

// The ADL power control reads and switches the devices through the power layer.
uint32_t HookDeviceState(uint32_t device) { return IsDevicePowered(device) ? 1 : 0; }

void HookSwitchDevice(uint32_t device, bool on) {
  if (on) {
    SwitchDeviceOn(device);
  } else {
    SwitchDeviceOff(device);
  }
}

bool HookExternalPower() {
  return gl_PowerSettings != nullptr && gl_PowerSettings->IsPowerSourcePresent(kPowerExternal);
}

}  // namespace

void InstallApplicationHooks() {
  runtime::Hooks hooks;
  hooks.raiseAlarm = HookRaiseAlarm;
  hooks.clearAlarm = HookClearAlarm;
  hooks.logLine = HookLogLine;
  runtime::SetHooks(hooks);
  platform::SetLinkRefusedSink(HookLinkRefused);
  CGNSSRadioPowerHooks power;
  power.deviceState = HookDeviceState;
  power.switchDevice = HookSwitchDevice;
  power.externalPower = HookExternalPower;
  SetRadioPowerHooks(power);
}

void SetPortOutput(const PortOutput& output) { g_portOutput = output; }

CGNSSStatus PortSendAnswer(char port, const char* text, int addChecksum) {
  if (g_portOutput.sendAnswer == nullptr) return CGNSSStatusFailed;
  return g_portOutput.sendAnswer(port, text, addChecksum);
}

CGNSSStatus PortWriteString(char port, const char* text) {
  if (g_portOutput.writeString == nullptr) return CGNSSStatusFailed;
  return g_portOutput.writeString(port, text);
}

bool PortHasStream(char port) { return g_portOutput.hasStream != nullptr && g_portOutput.hasStream(port); }
