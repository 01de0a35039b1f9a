/*
 * Keeps the receiver's power state for the rest of the program: a lock-guarded power layer answers
 * the queries on source, charge, voltage and temperature, and one global power record
 * (gl_PowerSettings) folds pending source events and configured thresholds into a cached state
 * under its own lock. RunPowerCheck drives the record, UpdatePowerState first, then compares the
 * supply voltage with the low threshold to signal the stop task or clear alarms. Switchable
 * devices are tracked in the atomic off-mask, where a set bit means off, beside the calls that
 * actually switch them. CreatePowerObjects must run before the record is used; until then, and
 * after DeletePowerObjects, the device functions skip the layer.
 */
#include "app/PowerSettings.h"

#include <cmath>
#include <limits>

#include "app/AlarmManager.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "gnss/BoardControl.h"
#include "platform/Clock.h"
#include "platform/Power.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

CGNSSPowerSettings* gl_PowerSettings = nullptr;
// A set bit marks a device as switched off; every run of CreatePowerObjects starts again from all
// off.
std::atomic<uint32_t> gl_DevicePowerOffMask{kDeviceMaskAllOff};

namespace {

constexpr uint32_t kTaskSysstop = 28;
constexpr uint32_t kEventLowVoltage = 8;
constexpr uint32_t kPmuPeerKind = 13;

// A threshold that could not be read leaves the one in force.
constexpr double kThresholdUnread = std::numeric_limits<double>::quiet_NaN();

bool IsVardine800() { return config::ReceiverModelCode() == 2 && config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800); }

// Holds the last level given to UpdateUHFPowerControl, whatever the model.
std::atomic<uint32_t> g_uhfPowerControl{0};

// The board's power cycle: off, this pause, on.
constexpr uint32_t kGnssCyclePauseMs = 100;
// Replaceable through SetGnssCyclePause, so the pause between off and on need not be a real sleep.
GnssCyclePause g_gnssCyclePause = platform::SleepMs;

}  // namespace

// ---- power layer ------------------------------------------------------------

uint32_t CGNSSPowerLayer::Source() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_source;
}

void CGNSSPowerLayer::SetSource(uint32_t source) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_source = source;
}

float CGNSSPowerLayer::Level() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_level;
}

void CGNSSPowerLayer::SetLevel(float level) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_level = level;
}

CGNSSStatus CGNSSPowerLayer::GetPowerSource(uint32_t* source) const {
  *source = Source();
  return CGNSSStatusOk;
}

// Each call moves the stored level one step by the current source, not by the argument: battery A
// loses 0.1 down to 0, battery B reads -1, external gains 0.1 until it reaches 100. So 5.0 on
// battery A reads 4.9 after one call. The voltage always reads 10.
CGNSSStatus CGNSSPowerLayer::GetBatteryStatus(uint32_t /*source*/, float* level, float* voltage) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (m_source) {
    case kPowerBatteryA: m_level = m_level > 0.0f ? m_level - 0.1f : 0.0f; break;
    case kPowerBatteryB: m_level = -1.0f; break;
    case kPowerExternal:
      if (m_level < 100.0f) m_level += 0.1f;
      break;
    default: break;
  }
  if (m_level < 0.0f && m_source == kPowerBatteryA) m_level = 0.0f;
  *level = m_level;
  *voltage = 10.0f;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSPowerLayer::IsSourcePresent(uint32_t /*source*/, uint32_t* present) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // For any other source *present is left as the caller set it. For external, a level still below
  // 100 reads 0 and a level of 100 or more reads 2.
  if (m_source == kPowerBatteryA || m_source == kPowerBatteryB) {
    *present = 1;
  } else if (m_source == kPowerExternal) {
    *present = m_level < 100.0f ? 0 : 2;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSPowerLayer::GetTemperature(float* temperature) const {
  *temperature = 34.0f;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSPowerLayer::RadioPowerQuery(uint32_t* /*state*/) const { return CGNSSStatusOk; }

CGNSSStatus CGNSSPowerLayer::SwitchDevice(uint32_t /*bit*/, bool /*on*/) { return CGNSSStatusOk; }

CGNSSStatus CGNSSPowerLayer::SwitchExtensionPorts(bool /*on*/) { return CGNSSStatusOk; }

CGNSSStatus CGNSSPowerLayer::SwitchHeadingBoard(bool on) {
  return platform::SwitchHeadingBoardPower(on) ? CGNSSStatusOk : CGNSSStatusFailed;
}

CGNSSStatus CGNSSPowerLayer::IsHeadingBoardPowered(uint32_t* powered) const {
  const int state = platform::HeadingBoardPowerState();
  *powered = state == 1 ? 1 : 0;
  return state < 0 ? CGNSSStatusFailed : CGNSSStatusOk;
}

CGNSSStatus CGNSSPowerLayer::GetPmuLevel(float* level) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Fails until SetPmuLevel has run once, so a level is never read before it is reported.
  if (!m_pmuLevelReported) return CGNSSStatusFailed;
  *level = m_pmuLevel;
  return CGNSSStatusOk;
}

void CGNSSPowerLayer::SetPmuLevel(float level) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pmuLevel = level;
  m_pmuLevelReported = true;
}

// ---- power record -----------------------------------------------------------

CGNSSPowerSettings::CGNSSPowerSettings() {
  uint32_t present = 0;
  // Battery A counts as present for any non-zero answer; the answer stays 0 when the layer's
  // source is none it knows.
  m_layer.IsSourcePresent(kPowerBatteryA, &present);
  m_presentA = present != 0;
}

// On entry m_source holds either a source or a connect or remove event taken from m_pending. Each
// event updates the presence flags, and a direct source is reread from the layer. The caller must
// hold m_lock.
void CGNSSPowerSettings::ApplySourceLocked() {
  uint32_t read = 0;
  switch (m_source) {
    case kPowerExternalConnected:
      m_source = kPowerExternal;
      m_presentExternal = true;
      m_layer.GetPowerSource(&read);
      if (read != kPowerExternal) {
        TracePrintf("Bug PMU TES !!!!\n");
        m_presentExternal = false;
        if (read == kPowerBatteryA) m_presentA = true;
        if (read == kPowerBatteryB) m_presentB = true;
      }
      break;
    case kPowerExternalRemoved:
      m_source = m_presentB ? kPowerBatteryB : kPowerBatteryA;
      m_presentExternal = false;
      break;
    case kPowerBatteryBInserted:
      if (!m_presentExternal) m_source = kPowerBatteryB;
      m_presentB = true;
      break;
    case kPowerBatteryBRemoved:
      if (!m_presentExternal) m_source = kPowerBatteryA;
      m_presentB = false;
      break;
    case kPowerBatteryAInserted:
      if (!m_presentExternal && !m_presentB) m_source = kPowerBatteryA;
      m_presentA = true;
      break;
    case kPowerBatteryARemoved: m_presentA = false; break;
    case kPowerBatteryA:
    case kPowerBatteryB:
    case kPowerExternal:
      m_layer.GetPowerSource(&m_source);
      if (m_source == kPowerBatteryA) m_presentA = true;
      if (m_source == kPowerBatteryB) m_presentB = true;
      if (m_source == kPowerExternal) m_presentExternal = true;
      break;
    // An unknown code returns before the final reread, so m_source keeps that code until the next
    // update.
    default:
      TracePrintf("Bug PMU TES unknown power source!!!!\n");
      return;
  }
  // Every case ends with the source as the power layer reports it.
  m_layer.GetPowerSource(&m_source);
}

// Only the call's status is used, mapped Ok to 1, 36 to 0, open failure to 3 and any other to 4.
// The layer call also steps the layer's level.
uint32_t CGNSSPowerSettings::BatteryStatusCodeLocked() {
  float level = 0.0f;
  float voltage = 0.0f;
  switch (m_layer.GetBatteryStatus(kPowerBatteryA, &level, &voltage)) {
    case CGNSSStatusOk: return 1;
    case 36: return 0;
    case CGNSSStatusOpenFailed: return 3;
    default: return 4;
  }
}

void CGNSSPowerSettings::UpdatePowerState() {
  // The thresholds are read before the lock: the store has its own.
  const double battery = cfg::Get(cfg::DC_source_level::min_battery_level, 0, 0, kThresholdUnread);
  const double external = cfg::Get(cfg::DC_source_level::min_extsource_level, 0, 0, kThresholdUnread);
  const bool hasPmu = HasPortOfKind(kPmuPeerKind);

  std::lock_guard<std::mutex> guard(m_lock);
  m_valid = true;
  // A pending event is consumed once and replaces the source for ApplySourceLocked to resolve.
  if (m_pending != kPowerNoEvent) {
    m_source = m_pending;
    m_pending = kPowerNoEvent;
  }
  ApplySourceLocked();

  const double threshold = m_source == kPowerExternal ? external : battery;
  // NaN marks a threshold that could not be read. For example, an unreadable external threshold
  // while on external power keeps the previous m_lowThreshold.
  if (!std::isnan(threshold)) m_lowThreshold = static_cast<float>(threshold);

  m_batteryStatus = BatteryStatusCodeLocked();
  if (m_source == kPowerExternal) m_batteryStatus = BatteryStatusCodeLocked();
  if (m_batteryStatus == 3) m_presentA = false;
  m_layer.GetTemperature(&m_temperature);

  if (m_source == kPowerExternal) {
    m_layer.GetBatteryStatus(kPowerExternal, &m_level, &m_externalVoltage);
    // With battery A reporting Ok, the level comes from battery A and m_voltage keeps its earlier
    // value. Otherwise the supply voltage is the PMU threshold when a PMU port exists, or else the
    // measured external voltage.
    if (m_batteryStatus == 1) {
      float scratch = 0.0f;
      m_layer.GetBatteryStatus(kPowerBatteryA, &m_level, &scratch);
      return;
    }
    m_voltage = hasPmu ? m_externalThreshold : m_externalVoltage;
    return;
  }
  m_layer.GetBatteryStatus(m_source, &m_level, &m_voltage);
}

bool CGNSSPowerSettings::GetPmuLevel(float* level) const { return m_layer.GetPmuLevel(level) == CGNSSStatusOk; }

float CGNSSPowerSettings::GetSupplyVoltage() const {
  // The port table is queried before taking m_lock, as UpdatePowerState does.
  const bool hasPmu = HasPortOfKind(kPmuPeerKind);
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_source != kPowerExternal) return m_voltage;
  return hasPmu ? m_externalThreshold : m_externalVoltage;
}

float CGNSSPowerSettings::GetLowThreshold() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lowThreshold;
}

bool CGNSSPowerSettings::GetBatteryLevel(uint32_t source, float* level, float* voltage) {
  return m_layer.GetBatteryStatus(source, level, voltage) == CGNSSStatusOk;
}

bool CGNSSPowerSettings::IsPowerSourcePresent(uint32_t source) const {
  if (source == kPowerBatteryA || source == kPowerBatteryB) {
    uint32_t present = 0;
    return m_layer.IsSourcePresent(source, &present) == CGNSSStatusOk;
  }
  return source == kPowerExternal && SourceState() == kPowerExternal;
}

// Expands to a getter that takes m_lock and returns the field's own type.
#define POWER_FIELD_GET(Name, field)             \
  auto CGNSSPowerSettings::Name() const->decltype(field) { \
    std::lock_guard<std::mutex> guard(m_lock);   \
    return field;                                \
  }
POWER_FIELD_GET(GetLowPowerOnVoltage, m_lowPowerOn)
POWER_FIELD_GET(GetHighPowerOnVoltage, m_highPowerOn)
POWER_FIELD_GET(SourceState, m_source)
POWER_FIELD_GET(BatteryStatus, m_batteryStatus)
POWER_FIELD_GET(Voltage, m_voltage)
POWER_FIELD_GET(ExternalVoltage, m_externalVoltage)
POWER_FIELD_GET(Level, m_level)
POWER_FIELD_GET(Temperature, m_temperature)
POWER_FIELD_GET(IsValid, m_valid)
POWER_FIELD_GET(PresentA, m_presentA)
POWER_FIELD_GET(PresentB, m_presentB)
POWER_FIELD_GET(PresentExternal, m_presentExternal)
#undef POWER_FIELD_GET

#define POWER_FIELD_SET(Name, Type, field)  \
  void CGNSSPowerSettings::Name(Type value) { \
    std::lock_guard<std::mutex> guard(m_lock); \
    field = value;                          \
  }
POWER_FIELD_SET(SetLowPowerOnVoltage, float, m_lowPowerOn)
POWER_FIELD_SET(SetHighPowerOnVoltage, float, m_highPowerOn)
POWER_FIELD_SET(SetExternalPowerThreshold, float, m_externalThreshold)
POWER_FIELD_SET(SetPowerParamsValid, bool, m_paramsValid)
POWER_FIELD_SET(SetPowerAutoSwitch, bool, m_autoSwitch)
POWER_FIELD_SET(SetPendingState, uint32_t, m_pending)
#undef POWER_FIELD_SET

// ---- objects and the power check ---------------------------------------------

void CreatePowerObjects() {
  // The record is built only once; a second call keeps it but still resets the device mask.
  if (gl_PowerSettings == nullptr) gl_PowerSettings = new CGNSSPowerSettings();
  gl_DevicePowerOffMask.store(kDeviceMaskAllOff);
}

void DeletePowerObjects() {
  delete gl_PowerSettings;
  gl_PowerSettings = nullptr;
}

void RunPowerCheck() {
  if (gl_PowerSettings == nullptr) return;
  gl_PowerSettings->UpdatePowerState();
  // Equality counts as low: a supply of 10 against a threshold of 10 signals the stop task. Above
  // the threshold, one call clears at most one alarm, low battery first. If both alarms are
  // active, the next check clears low voltage.
  if (gl_PowerSettings->GetSupplyVoltage() <= gl_PowerSettings->GetLowThreshold()) {
    SignalTask(kTaskSysstop, kEventLowVoltage);
  } else if (GetAlarmState(CGNSSAlarmLowBattery).IsActive()) {
    ClearAlarm(CGNSSAlarmLowBattery);
  } else if (GetAlarmState(CGNSSAlarmLowVoltage).IsActive()) {
    ClearAlarm(CGNSSAlarmLowVoltage);
  }
}

// ---- switchable devices ------------------------------------------------------

CGNSSStatus SwitchDeviceOff(uint32_t bit) {
  // This bit works the other way round: switching it off clears its mask bit and returns at once,
  // with no layer call.
  if (bit == kDeviceBit4) {
    gl_DevicePowerOffMask.fetch_and(~kDeviceBit4);
    return CGNSSStatusOk;
  }
  // The bit is set before the switch is tried, so the mask reads off even when the switch fails.
  gl_DevicePowerOffMask.fetch_or(bit);
  CGNSSPowerLayer* layer = gl_PowerSettings != nullptr ? &gl_PowerSettings->Layer() : nullptr;
  switch (bit) {
    case kDeviceInternalRadio: {
      TracePrintf("POWER PDL OFF - begin\n");
      // Without a power record the switch counts as done. A failure is only traced, and the call
      // still returns Ok.
      const CGNSSStatus status = layer != nullptr ? layer->SwitchDevice(bit, false) : CGNSSStatusOk;
      if (status == CGNSSStatusOk) {
        TracePrintf("POWER PDL OFF OK - end\n");
      } else {
        char text[96];
        GetErrorText(static_cast<uint32_t>(status), text, sizeof text);
        TracePrintf("POWER PDL OFF NOK - end %s\n", text);
      }
      break;
    }
    case kDeviceBit1:
      if (layer != nullptr) layer->SwitchDevice(bit, false);
      break;
    case kDeviceSwitched:
      // A failed ioctl returns an error with the mask bit already set.
      if (!platform::PowerIoControl(platform::kIoctlRadioPower, 0)) return CGNSSStatusDeviceSwitchFailed;
      break;
    default: break;
  }
  return CGNSSStatusOk;
}

void UpdateUHFPowerControl(uint32_t level) {
  g_uhfPowerControl.store(level);
  // The level is stored on every model, but the trace is written only where IsVardine800 holds.
  // Level 1 is traced as a reset.
  if (!IsVardine800()) return;
  if (level == 1) {
    TracePrintf("Reset UHFPowerControl\r\n");
  } else {
    TracePrintf("Update UHFPowerControl with %d \r\n", static_cast<int>(level));
  }
}

uint32_t UHFPowerControlLevel() { return g_uhfPowerControl.load(); }

CGNSSStatus SwitchDeviceOn(uint32_t bit) {
  // The bit is cleared before switching, so the mask reads on even when the switch fails.
  gl_DevicePowerOffMask.fetch_and(~bit);
  CGNSSPowerLayer* layer = gl_PowerSettings != nullptr ? &gl_PowerSettings->Layer() : nullptr;
  switch (bit) {
    case kDeviceInternalRadio: {
      TracePrintf("POWER PDL ON - begin\n");
      const CGNSSStatus status = layer != nullptr ? layer->SwitchDevice(bit, true) : CGNSSStatusOk;
      if (status == CGNSSStatusOk) {
        TracePrintf("POWER PDL ON OK - end\n");
      } else {
        char text[96];
        GetErrorText(static_cast<uint32_t>(status), text, sizeof text);
        TracePrintf("POWER PDL ON NOK - end %s\n", text);
      }
      break;
    }
    case kDeviceBit1:
      if (layer != nullptr) layer->SwitchDevice(bit, true);
      break;
    case kDeviceSwitched:
      if (!platform::PowerIoControl(platform::kIoctlRadioPower, 1)) return CGNSSStatusDeviceSwitchFailed;
      break;
    default: break;
  }
  return CGNSSStatusOk;
}

bool IsDevicePowered(uint32_t bit) {
  const uint32_t mask = gl_DevicePowerOffMask.load();
  // Once its mask bit is set, the internal radio counts as powered only on a model where
  // IsVardine800 holds and only when the layer query succeeds with state 0.
  if (bit == kDeviceInternalRadio) {
    if ((mask & kDeviceInternalRadio) == 0) return true;
    if (IsVardine800() && gl_PowerSettings != nullptr) {
      uint32_t state = 0;  // the layer leaves it: read as "radio on"
      return gl_PowerSettings->Layer().RadioPowerQuery(&state) == CGNSSStatusOk && state == 0;
    }
    return false;
  }
  return (mask & bit) == 0;
}

uint32_t GetRadioPowerState() {
  // Bit 0 is set when the mask has the internal radio on, and bit 1 when the layer reports it on.
  // For example, a radio marked off in the mask on such a model with a successful query gives 2.
  uint32_t bits = 0;
  if ((gl_DevicePowerOffMask.load() & kDeviceInternalRadio) == 0) bits |= 1;
  if (IsVardine800() && gl_PowerSettings != nullptr) {
    uint32_t state = 0;
    if (gl_PowerSettings->Layer().RadioPowerQuery(&state) == CGNSSStatusOk && state == 0) bits |= 2;
  }
  return bits;
}

// A null pause restores the platform sleep.
void SetGnssCyclePause(GnssCyclePause pause) { g_gnssCyclePause = pause != nullptr ? pause : platform::SleepMs; }

CGNSSStatus PowerCycleGnssBoard(const CGNSSBoardCycle& cycle) {
  // An unclaimed cycle is refused before the board is touched.
  if (!cycle.Claimed()) return CGNSSStatusRefused;
  // The restarted board owes no answer to what it was sent before.
  if (CGNSSStream* board = GetStreamByPort(kBoardPort)) board->ForgetOwedAnswers();
  // A failed ioctl only skips its trace line: the pause still runs and the call still returns Ok.
  if (platform::PowerIoControl(platform::kIoctlGnssPower, 0)) TracePrintf("GNSS switched OFF\n");
  g_gnssCyclePause(kGnssCyclePauseMs);
  if (platform::PowerIoControl(platform::kIoctlGnssPower, 1)) TracePrintf("GNSS switched ON\n");
  return CGNSSStatusOk;
}
