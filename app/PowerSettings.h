// Power management: the one power record (source, battery, supply voltage,
// low-voltage threshold, the settings of the power command), the device
// power-off mask of the switchable devices, and the power cycle of the GNSS
// board.
//
// Battery and source readings go through a small power layer with no power
// unit behind it: it keeps a source (0, battery A) and a level in memory and
// answers fixed values. A real power unit can replace it behind the same
// operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/Status.h"

class CGNSSBoardCycle;

// Bits of the device power-off mask: a set bit means the device is off.
inline constexpr uint32_t kDeviceBit1 = 1;
inline constexpr uint32_t kDeviceInternalRadio = 2;
inline constexpr uint32_t kDeviceBit4 = 4;
inline constexpr uint32_t kDeviceSwitched = 8;  // switched through control code 0x223D04
inline constexpr uint32_t kDeviceMaskAllOff = 255;

// Power sources and the power events that are applied while pending.
inline constexpr uint32_t kPowerBatteryA = 0;
inline constexpr uint32_t kPowerBatteryB = 1;
inline constexpr uint32_t kPowerExternal = 2;
inline constexpr uint32_t kPowerExternalConnected = 3;
inline constexpr uint32_t kPowerExternalRemoved = 4;
inline constexpr uint32_t kPowerBatteryBInserted = 5;
inline constexpr uint32_t kPowerBatteryBRemoved = 6;
inline constexpr uint32_t kPowerBatteryAInserted = 7;
inline constexpr uint32_t kPowerBatteryARemoved = 8;
inline constexpr uint32_t kPowerNoEvent = 9;

// Alarms of the power check.
inline constexpr int32_t CGNSSAlarmLowBattery = 70;
inline constexpr int32_t CGNSSAlarmLowVoltage = 71;
// Status of a failing switch of device 8.
inline constexpr CGNSSStatus CGNSSStatusDeviceSwitchFailed = 172;

// The power layer: every operation answers 0.
class CGNSSPowerLayer {
 public:
  uint32_t Source() const;
  void SetSource(uint32_t source);  // a real power unit (or a test) reports a source
  float Level() const;
  void SetLevel(float level);

  // The layer's source into *source.
  CGNSSStatus GetPowerSource(uint32_t* source) const;
  // By the layer's own source: 0 drains the level by 0.1 down to 0, 1 gives
  // -1, 2 charges it by 0.1 up to 100; level := the kept level, voltage := 10.
  CGNSSStatus GetBatteryStatus(uint32_t source, float* level, float* voltage);
  // By the layer's own source: 1 for 0 and 1; for 2, 0 while the kept level
  // is below 100, else 2.
  CGNSSStatus IsSourcePresent(uint32_t source, uint32_t* present) const;
  CGNSSStatus GetTemperature(float* temperature) const;
  // Answers 0 without filling a state; callers read 0 as "radio on".
  CGNSSStatus RadioPowerQuery(uint32_t* state) const;
  // Switches device 1 or the internal radio; nothing behind it.
  CGNSSStatus SwitchDevice(uint32_t bit, bool on);
  // The power of the extension ports (B, F, H, J): no switch behind it, 0.
  CGNSSStatus SwitchExtensionPorts(bool on);
  // The heading board's own power line (the platform's board-h-power): 0, or
  // 33 when the line cannot be switched.
  CGNSSStatus SwitchHeadingBoard(bool on);
  // *powered := 1 while the heading board's line is on, else 0; 33 (and 0)
  // when the line was never switched.
  CGNSSStatus IsHeadingBoardPowered(uint32_t* powered) const;
  // The level the power unit behind port 'T' last reported: 0, or 33 when
  // none was reported (the PWR status then leaves its field empty).
  CGNSSStatus GetPmuLevel(float* level) const;
  void SetPmuLevel(float level);  // a power unit (or a test) reports its level

  // The GNSS board's control lines, the modem's IP-stack option, the
  // Ethernet interface and the SPI GPIO lines: no hardware behind them, so
  // each answers 0 without effect, and a read leaves its values as they were.
  CGNSSStatus SetBoardLine(uint32_t /*line*/, uint32_t /*level*/) { return CGNSSStatusOk; }
  CGNSSStatus ReadBoardLines(uint32_t* /*boot*/, uint32_t* /*wakeUp*/, uint32_t* /*power*/) const {
    return CGNSSStatusOk;
  }
  CGNSSStatus ReadModemIpOption(uint32_t /*option*/, uint32_t* /*value*/) const { return CGNSSStatusOk; }
  CGNSSStatus WriteModemIpOption(uint32_t /*option*/, uint32_t /*value*/) { return CGNSSStatusOk; }
  CGNSSStatus StartEthernet() { return CGNSSStatusOk; }
  CGNSSStatus WriteGpio(uint32_t /*bank*/, uint32_t /*index*/, uint32_t /*value*/) { return CGNSSStatusOk; }
  CGNSSStatus ReadGpio(uint32_t /*bank*/, uint32_t /*index*/, uint32_t* /*value*/) const { return CGNSSStatusOk; }

 private:
  mutable std::mutex m_lock;
  uint32_t m_source = kPowerBatteryA;
  float m_level = 95.0f;
  bool m_pmuLevelReported = false;
  float m_pmuLevel = 0.0f;
};

// The power record.
class CGNSSPowerSettings {
 public:
  CGNSSPowerSettings();

  // Applies a pending power event, reads the source, the threshold, the
  // battery state and the voltage.
  void UpdatePowerState();
  // The voltage of the present source (see the class comment in the .cpp).
  float GetSupplyVoltage() const;
  float GetLowThreshold() const;
  bool GetBatteryLevel(uint32_t source, float* level, float* voltage);
  // The power unit's level as the layer reports it; false when it reports none.
  bool GetPmuLevel(float* level) const;
  bool IsPowerSourcePresent(uint32_t source) const;

  float GetLowPowerOnVoltage() const;
  void SetLowPowerOnVoltage(float volts);
  float GetHighPowerOnVoltage() const;
  void SetHighPowerOnVoltage(float volts);
  void SetExternalPowerThreshold(float volts);
  void SetPowerParamsValid(bool valid);
  void SetPowerAutoSwitch(bool on);
  // A power event 3..8 to apply at the next update.
  void SetPendingState(uint32_t state);

  uint32_t SourceState() const;
  uint32_t SecondSourceState() const { return 0; }
  uint32_t BatteryStatus() const;
  float Voltage() const;
  float ExternalVoltage() const;
  float Level() const;
  float Temperature() const;
  bool IsValid() const;
  bool PresentA() const;
  bool PresentB() const;
  bool PresentExternal() const;

  CGNSSPowerLayer& Layer() { return m_layer; }

 private:
  // With m_lock held.
  void ApplySourceLocked();
  uint32_t BatteryStatusCodeLocked();

  mutable std::mutex m_lock;
  CGNSSPowerLayer m_layer;
  uint32_t m_source = kPowerBatteryA;
  uint32_t m_batteryStatus = 2;
  float m_voltage = 11.5f;
  float m_externalVoltage = 0.0f;
  float m_level = 95.0f;
  float m_lowThreshold = 6.7f;
  float m_temperature = 0.0f;
  bool m_presentA = false;
  bool m_presentB = false;
  bool m_presentExternal = false;
  bool m_valid = false;
  float m_lowPowerOn = 9.0f;
  float m_highPowerOn = 36.0f;
  float m_externalThreshold = 0.0f;
  bool m_paramsValid = false;
  bool m_autoSwitch = false;
  uint32_t m_pending = kPowerNoEvent;
};

// The power record and the mask, made by CreatePowerObjects (the receiver's
// global objects) and freed by DeletePowerObjects.
extern CGNSSPowerSettings* gl_PowerSettings;
extern std::atomic<uint32_t> gl_DevicePowerOffMask;
void CreatePowerObjects();
void DeletePowerObjects();

// The power check of the background loop: update, then signal the
// low-voltage event of "Sysstop" or clear the low-power alarms.
void RunPowerCheck();

CGNSSStatus SwitchDeviceOff(uint32_t bit);
CGNSSStatus SwitchDeviceOn(uint32_t bit);
// Sets the internal radio's power-control level (1: reset, when the radio
// is switched off for good); traced on a Vardine with the 800 board.
void UpdateUHFPowerControl(uint32_t level);
uint32_t UHFPowerControlLevel();
bool IsDevicePowered(uint32_t bit);
// Bit 0: the internal radio is on; bit 1 (Vardine with the 800 board): the
// power layer reports the radio on.
uint32_t GetRadioPowerState();

// Board off, 100 ms, board on, under the cycle's claim on the board
// (gnss/BoardControl.h): 0, or 6 with nothing switched when the cycle was
// not claimed (the service's stop has begun, or a reset runs).
CGNSSStatus PowerCycleGnssBoard(const CGNSSBoardCycle& cycle);

// The pause of the power cycle between off and on: platform::SleepMs unless
// a test installs its own (null restores the clock's). Not thread-safe:
// install before use.
using GnssCyclePause = void (*)(uint32_t ms);
void SetGnssCyclePause(GnssCyclePause pause);
