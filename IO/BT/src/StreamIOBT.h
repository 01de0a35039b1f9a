// The Bluetooth transport of port C.
//
// Port C is the virtual serial device that the Bluetooth stack provides for
// a paired serial-port profile; on Linux an rfcomm tty or a pseudo-terminal
// linked under <root>/dev/. The transport is the serial transport's twin: it
// shares its device state, read and write tasks, write mailbox, Read, Write,
// IsOpen, GetTask and Wake. It differs in that it checks the registry's list
// of Bluetooth serial ports before opening the device (a device that is not
// listed is opened all the same after one warning), never changes the line
// settings, answers the Bluetooth management requests of PostControl, is
// switched on and off with the device's Bluetooth (SetBluetoothPower), and
// shows no message box when its device does not open at install (only a
// failed reopen shows one).
//
// The device stays open whether or not a peer is linked to it: the link is
// the device's carrier line (DCD), which an rfcomm tty raises while its peer
// is connected. A pseudo-terminal standing in for the device has no lines:
// its lines file (<root>/dev/<device>.lines, "DCD=0|1", Serial.h) says
// whether a peer is linked, as for the modem.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "IO/SE/src/StreamIOSerial.h"

// Settings of the Bluetooth port; the serial record with port type 8. The
// defaults are those the receiver gives port C; it sets the device name and
// the open flag from the configuration.
struct CGNSSBTPortConfig : CGNSSSerialPortConfig {
  CGNSSBTPortConfig() {
    portType = kPortTypeBluetooth;
    keepDevice = 1;  // the virtual device's line settings stay as they are
    writeMailBox = {2, 1024, 20, 1};
    readTask = {2, "InBT", 180.0, 0, 80000};
    writeTask = {11, "OutBT", 185.0, 0, 80000};
  }
};

// The registry key that lists the Bluetooth serial ports: one sub-key per
// port, whose string value "Port" names its device ("COM9").
inline constexpr const char* kBluetoothPortsKey = "Software\\Microsoft\\Bluetooth\\Serial\\Ports";

// Management codes of PostControl (1..3 and 5..13 are requests to the
// Bluetooth stack, which accepts them and does nothing).
inline constexpr uint32_t CGNSSBTControlRelease = CGNSSSerialControlRelease;  // 4
inline constexpr uint32_t CGNSSBTControlAnswerAddress = 14;  // payload: the asking CGNSSStream*
inline constexpr uint32_t CGNSSBTControlLast = 14;

class CGNSSStreamIOBT : public CGNSSStreamIOSerial {
 public:
  static constexpr const char* kSource = "BTSerialCE";

  CGNSSStreamIOBT();
  ~CGNSSStreamIOBT() override;

  // The serial install of a CGNSSBTPortConfig (37 for another record), with
  // the registry check first when the device is opened at install.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  // Codes 1..14 and 255 (see above): -1 when posted, 0 when the write
  // mailbox is full; -1 for other codes or when not open. Code 14 answers
  // the asking port with the device's address and name, which this stack
  // does not give: "$PQRVR,BTH,,,,".
  int32_t PostControl(uint32_t code, const void* payload) override;
  // Before a reopen, the registry check.
  void Wake() override;
  uint32_t FeatureCode() const override { return static_cast<uint32_t>(CGNSSStatusFailed); }

  // Copies the record and rebuilds the device name: 0.
  CGNSSStatus SetConfig(const CGNSSBTPortConfig& settings);
  // The settings with the device's line state (the virtual device keeps the
  // state it was opened with): 0, or 33 without device.
  CGNSSStatus GetConfig(CGNSSBTPortConfig& out) const;

  // True when the device is listed among the registry's Bluetooth serial
  // ports (or the list cannot be read). Otherwise, once until Close, shows
  // "Trying to open %s \nfor Bluetooth port\n\n%s is not Bluetooth port".
  bool CheckBluetoothPort();
  // True while the device is open and a peer is linked to it (its carrier).
  bool PeerLinked() const;
  uint32_t NotBluetoothCount() const { return m_notBluetoothCount.load(std::memory_order_relaxed); }

 protected:
  // The device did not open: at install nothing is shown (the port waits for
  // its device), at a reopen "Unable to open Bluetooth port %s", once until
  // Close.
  void OnOpenFailed(const std::string& device, const std::string& plainName, uint32_t error,
                    bool atInstall) override;

 private:
  std::string DeviceName() const;
  void AnswerAddress(CGNSSStream& asking) const;

  std::atomic<uint32_t> m_notBluetoothCount{0};
};

// Switches port C off (0: its device is released, its tasks keep running)
// or on (its device is reopened when the port's power setting, parameter
// (6, 2, 25), is "ON"; otherwise released). Nothing without port C.
void SetBluetoothPower(uint32_t on);

// Makes port type 8 open the Bluetooth transport.
void RegisterBluetoothTransport();
