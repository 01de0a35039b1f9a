/*
 * Opens port C's Bluetooth virtual serial device through the serial transport, adding a registry
 * check, Bluetooth-specific open-error handling, management requests and a power switch.
 * RegisterBluetoothTransport installs a factory for the Bluetooth port type. Install forces the
 * Bluetooth port type and keepDevice, runs CheckBluetoothPort when the device opens at install,
 * and hands the rest to the serial Install. Wake repeats the registry check before the serial
 * reopen. The not-Bluetooth warning and the open-error box each show once, until Close resets
 * their counters.
 */
#include "IO/BT/src/StreamIOBT.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Registry.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "runtime/Trace.h"

namespace {

// Names of the sub-keys and "Port" values of the Bluetooth port list.
constexpr size_t kPortKeyNameMax = 128;
constexpr size_t kPortValueMax = 20;

constexpr uint32_t kNotBluetoothBoxFlags = platform::kMbTopmost | platform::kMbIconExclamation;

// Port C's power setting (port settings row 2).
bool PortCPowerIsOn() { return cfg::Is(cfg::config_port::state, "ON", 2); }

// The settings are ignored here: Install receives them later.
std::unique_ptr<CGNSSStreamIO> MakeBluetooth(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOBT>();
}

}  // namespace

void RegisterBluetoothTransport() { SetTransportFactory(kPortTypeBluetooth, MakeBluetooth); }

CGNSSStreamIOBT::CGNSSStreamIOBT() = default;

// The tasks end while this object is whole.
CGNSSStreamIOBT::~CGNSSStreamIOBT() { Close(); }

CGNSSStatus CGNSSStreamIOBT::Install(const CGNSSPortConfig& settings) {
  const auto* bt = dynamic_cast<const CGNSSBTPortConfig*>(&settings);
  if (bt == nullptr) return CGNSSStatusOpenFailed;
  // A copy, so the caller's record keeps its own port type and keep flag.
  CGNSSBTPortConfig config = *bt;
  config.portType = kPortTypeBluetooth;
  config.keepDevice = 1;
  // Closing first resets the warning counter of a port that was open, so a reinstall can warn
  // again.
  Close();
  SetConfig(config);
  // The result is not used: an unlisted device still goes on to the serial install, after the
  // warning.
  if (config.openDevice == 1) CheckBluetoothPort();
  return CGNSSStreamIOSerial::Install(config);
}

CGNSSStatus CGNSSStreamIOBT::Close() {
  // Read before the serial Close, which clears the open flag. The warning counter is reset only
  // for a port that was open.
  const bool wasOpen = IsOpen();
  const CGNSSStatus status = CGNSSStreamIOSerial::Close();
  if (wasOpen) m_notBluetoothCount.store(0, std::memory_order_relaxed);
  return status;
}

CGNSSStatus CGNSSStreamIOBT::SetConfig(const CGNSSBTPortConfig& settings) {
  return CGNSSStreamIOSerial::SetConfig(settings);
}

CGNSSStatus CGNSSStreamIOBT::GetConfig(CGNSSBTPortConfig& out) const {
  if (!HasDevice()) {
    TracePrintf("%s:%d, no device\r\n", kSource, 638);
    return CGNSSStatusFailed;
  }
  // The device's line state is never changed here and not read back: the
  // record's values stand for it.
  static_cast<CGNSSSerialPortConfig&>(out) = Settings();
  out.portType = kPortTypeBluetooth;
  return CGNSSStatusOk;
}

std::string CGNSSStreamIOBT::DeviceName() const { return std::string(Settings().deviceName) + ":"; }

bool CGNSSStreamIOBT::CheckBluetoothPort() {
  platform::RegistryKey ports;
  // A list that cannot be opened counts as a match, so no warning is shown.
  if (ports.Open(platform::RegistryRoot::kLocalMachine, kBluetoothPortsKey) != 0) return true;
  const std::string device = DeviceName();
  std::string name;
  for (uint32_t i = 0; ports.EnumKey(i, &name) == 0; ++i) {
    if (name.size() > kPortKeyNameMax) continue;
    platform::RegistryKey port;
    std::string value;
    if (port.Open(platform::RegistryRoot::kLocalMachine, std::string(kBluetoothPortsKey) + "\\" + name) != 0 ||
        port.QueryString("Port", &value) != 0 || value.size() >= kPortValueMax) {
      continue;
    }
    // Example: a sub-key whose Port is "COM9" matches the device name "COM9:".
    if (value + ":" == device) return true;
  }
  uint32_t shown = 0;
  // Only the call that moves the counter from 0 to 1 shows the box. Later calls return false
  // silently until Close resets it.
  if (m_notBluetoothCount.compare_exchange_strong(shown, 1, std::memory_order_relaxed)) {
    char text[160];
    std::snprintf(text, sizeof text, "Trying to open %s \nfor Bluetooth port\n\n%s is not Bluetooth port",
                  device.c_str(), device.c_str());
    platform::MessageBox(text, "Ostrel", kNotBluetoothBoxFlags);
  }
  return false;
}

void CGNSSStreamIOBT::OnOpenFailed(const std::string& device, const std::string& plainName, uint32_t error,
                                   bool atInstall) {
  SetError("%s:%d, error %u name '%s'", kSource, atInstall ? 570 : 166, error, plainName.c_str());
  // At install the port waits for its device, so only the error text and the trace are kept.
  if (atInstall) return;
  char text[64];
  std::snprintf(text, sizeof text, "Unable to open Bluetooth port %s", device.c_str());
  // Shares the serial transport's once-only counter, which Close resets.
  ShowOpenErrorOnce(text);
}

void CGNSSStreamIOBT::Wake() {
  // The check runs only when the port is open but holds no device, that is, ahead of the read
  // task's reopen.
  if (IsOpen() && !HasDevice()) CheckBluetoothPort();
  CGNSSStreamIOSerial::Wake();
}

int32_t CGNSSStreamIOBT::PostControl(uint32_t code, const void* payload) {
  if (!IsOpen()) return -1;
  // The requests travel through the write mailbox behind the data; the
  // stack does nothing with them. The address answer goes to the asking port
  // at once.
  const int32_t posted = CGNSSStreamIOSerial::PostControl(code, nullptr);
  // -1 means posted, and only then is code 14 answered. The payload is read as a pointer to the
  // asking stream's pointer, and a null stream is skipped.
  if (posted == -1 && code == CGNSSBTControlAnswerAddress && payload != nullptr) {
    if (CGNSSStream* asking = *static_cast<CGNSSStream* const*>(payload)) AnswerAddress(*asking);
  }
  return posted;
}

void CGNSSStreamIOBT::AnswerAddress(CGNSSStream& asking) const {
  // The stack gives neither the local address nor the device name: an empty
  // field stands for each.
  TracePrintf("Err Mac Adress \n");
  TracePrintf("Err Device Name \n");
  // Address and name fields stay empty.
  asking.SendAnswer("$PQRVR,BTH,,,,", 1);
}

void SetBluetoothPower(uint32_t on) {
  CGNSSStream* port = GetStreamByPort('C');
  if (port == nullptr) return;
  // Switching on while the power setting is not "ON" falls through to the release.
  if (on != 0 && PortCPowerIsOn()) {
    if (const std::shared_ptr<CGNSSStreamIO> io = port->Transport()) io->Wake();
    return;
  }
  port->PostControl(CGNSSBTControlRelease, nullptr);
}

bool CGNSSStreamIOBT::PeerLinked() const {
  if (!IsOpen()) return false;
  const std::shared_ptr<platform::SerialPort> device = Device();
  uint32_t lines = 0;
  // True only when the modem status is read and its carrier (RLSD) bit is set. It is false without
  // a device.
  return device != nullptr && device->GetModemStatus(&lines) && (lines & platform::kSerialModemRlsdOn) != 0;
}
