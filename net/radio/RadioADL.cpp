/*
 * Drives an ADL radio through its binary PCC command mode. DropToCommandMode leaves data mode with
 * guarded "+++" sequences and sends the enter frame. The CRadioPcc request machinery then calls
 * QuerySettings or WriteSettings once per step, and ProcessResponse once per answer frame, which
 * dispatches on m_state. m_step walks the query steps (settings, power, power limit, firmware,
 * band, spacing, channel count, then two reads per channel) or the write steps up to kStoreStep;
 * each answer method advances it and returns Wait while steps remain. Describe copies a finished
 * query into the configuration. ManageUHFPowerControl uses the hooks installed by
 * SetRadioPowerHooks to switch the internal radio's supply on port D and to start power writes.
 */
#include "net/radio/RadioADL.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "runtime/Trace.h"

// Answer values chosen for this radio: link speed codes 2 to 6 for 4800,
// 9600, 19200, 8000 and 16000; protocol codes 5 to 10 and 16 for the
// protocols 0, 1, 3, 4, 5, 6 and 7 (protocol 8 has none and is not written);
// a current-power answer of 255 means the radio has no power control; the
// firmware answer carries its three version numbers at bytes 2 to 4; RF
// band codes 0 to 6 name the bands in the order of kBands.
//
// The long power answer of radio model 3 (8 bytes, counted from 0): 0 0xF0,
// 1 the length, 2 the current level as the radio counts it (the driver's
// level + 1, as the long power write sends it), 3 to 6 the radio's four
// power levels in watts, 7 the checksum. Radio models 1 and 2 have the fixed
// levels of kFixedWatts.

namespace {

// The pause before the first "+++"; kGuardMs separates the two "+++" sequences and the enter
// frame.
constexpr uint32_t kGuardBeforeMs = 7000;
constexpr uint32_t kGuardMs = 1000;
constexpr uint8_t kEnter = 0x34;
constexpr uint8_t kPower = 0x72;
constexpr uint8_t kPowerWrite = 0x71;
constexpr uint8_t kPowerLong = 0x70;
constexpr uint8_t kPowerLongCurrent = 0x0E;
constexpr uint8_t kPowerLongLimit = 0x03;
constexpr uint8_t kPowerLongWrite = 0x0D;
constexpr uint8_t kFirmware = 0x33;
constexpr uint8_t kBand = 0x35;
constexpr uint8_t kSpacing = 0x36;
constexpr uint8_t kChannelCount = 0x3D;
constexpr uint8_t kLevel = 0x46;
constexpr uint8_t kModelLongPower = 3;
constexpr uint8_t kNoPowerControl = 255;
constexpr uint8_t kLongAnswer = 8;
constexpr uint8_t kFirmwareAnswer = 9;
constexpr uint8_t kLevelAnswer = 5;
// Query and write steps share numbering: when querying, 7 is power and 8 the power limit; when
// writing, 7 is power and 8 is the store step.
constexpr uint32_t kPowerStep = 7;
constexpr uint32_t kLimitStep = 8;
constexpr uint32_t kStoreStep = 8;
// The change-mask bit that asks for a power write; ManageUHFPowerControl builds its request from
// it alone.
constexpr uint32_t kPowerMask = 0x80;
constexpr uint8_t kModelPowerControl = 2;
// Indexed by the band code read at step 10; Describe stores an empty string for a code past the
// end.
constexpr const char* kBands[] = {"410-430", "430-450", "450-470", "390-430", "430-470", "150-174", "220-235"};
constexpr uint16_t kSpeeds[] = {4800, 9600, 19200, 8000, 16000};
// The speed code is kFirstSpeedCode plus the index in kSpeeds: 19200 is index 2, so code 4.
constexpr uint8_t kFirstSpeedCode = 2;
struct ProtocolRow {
  uint8_t protocol;
  uint8_t code;
};
// Protocol 2 has no row, so ProtocolCode returns kUnchanged for it.
constexpr ProtocolRow kProtocols[] = {{0, 5}, {1, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 10}, {7, 16}};
// The power levels (watts) of radio models 1 and 2, by level.
struct FixedLevels {
  uint8_t model;
  uint32_t count;
  double watts[CRadioADL::kPowerLevels];
};
// Model 1 has 3 levels and model 2 has 5; the unused tail of watts stays zero.
constexpr FixedLevels kFixedWatts[] = {{1, 3, {0.1, 0.5, 1.0}}, {2, 5, {0.1, 0.5, 1.0, 2.0, 4.0}}};

// Atomic function pointers, so SetRadioPowerHooks may replace them while ManageUHFPowerControl
// reads them; null means the hook is absent.
std::atomic<uint32_t (*)(uint32_t)> g_deviceState{nullptr};
std::atomic<void (*)(uint32_t, bool)> g_switchDevice{nullptr};
std::atomic<bool (*)()> g_externalPower{nullptr};

}  // namespace

void SetRadioPowerHooks(const CGNSSRadioPowerHooks& hooks) {
  g_deviceState.store(hooks.deviceState, std::memory_order_release);
  g_switchDevice.store(hooks.switchDevice, std::memory_order_release);
  g_externalPower.store(hooks.externalPower, std::memory_order_release);
}

uint8_t CRadioADL::SpeedCode(uint16_t speed) {
  for (uint8_t i = 0; i < std::size(kSpeeds); ++i) {
    if (kSpeeds[i] == speed) return static_cast<uint8_t>(kFirstSpeedCode + i);
  }
  return kUnchanged;
}

uint16_t CRadioADL::SpeedOfCode(uint8_t code) {
  // Unsigned arithmetic: a code below 2 wraps to a huge i, so both tests are needed. Code 6 gives
  // i 4, which is 16000; code 7 gives 0.
  const uint32_t i = code - kFirstSpeedCode;
  return code >= kFirstSpeedCode && i < std::size(kSpeeds) ? kSpeeds[i] : 0;
}

uint8_t CRadioADL::ProtocolCode(uint8_t protocol) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.protocol == protocol) return row.code;
  }
  return kUnchanged;
}

uint8_t CRadioADL::ProtocolOfCode(uint8_t code) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.code == code) return row.protocol;
  }
  // An unknown code reads as protocol 0, the same as code 5.
  return 0;
}

CRadioADL::CRadioADL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link)
    : CRadioPcc(owner, letter, link, kRadioADL) {}

CGNSSStatus CRadioADL::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  // Every request starts from step 0, with no error and all new values unchanged.
  m_step = 0;
  m_error = 0;
  m_readOk = false;
  m_new = NewValues{};
  // The read-back is cleared, but the model ID from the last enter answer is kept.
  const uint8_t modelId = m_read.modelId;
  m_read = ReadBack{};
  m_read.modelId = modelId;
  if (request.kind != kRadioRequestWrite) return status;
  const uint8_t mask = request.changeMask;
  // Each mask bit copies one setting, with protocol and speed turned into radio codes. Mask 0x84,
  // for example, sets only the link speed and the power.
  if ((mask & 0x01) != 0) m_new.channel = m_settings.channel;
  if ((mask & 0x02) != 0) m_new.protocol = ProtocolCode(m_settings.protocol);
  if ((mask & 0x04) != 0) m_new.linkSpeed = SpeedCode(m_settings.linkSpeed);
  if ((mask & 0x08) != 0) m_new.modulation = m_settings.modulation;
  if ((mask & 0x10) != 0) m_new.sensitivity = m_settings.sensitivity;
  if ((mask & 0x20) != 0) m_new.scrambler = m_settings.scrambler;
  if ((mask & 0x40) != 0) m_new.fec = m_settings.fec;
  if ((mask & kPowerMask) != 0) m_new.power = m_settings.rfLevel;
  // A write of the power alone starts at its step.
  m_step = NextWriteStep(0, kStoreStep);
  return status;
}

CGNSSStatus CRadioADL::DropToCommandMode() {
  TracePrintf("ADL: Drop to command mode %c\n", m_letter);
  SetLinkIdle(false);
  // The link is held busy first, so no data mixes with the escape sequence; the guard pauses
  // surround each "+++".
  Pause(kGuardBeforeMs);
  WriteRadio("+++");
  Pause(kGuardMs);
  WriteRadio("+++");
  Pause(kGuardMs);
  // The link goes to waiting before the enter frame is sent, so its answer is caught as a radio
  // frame.
  SetLinkState(CGNSSLinkProtocol::kWaiting);
  Send(pcc::Build(kEnter), kEnter | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

// 13 steps plus two per channel: 16 channels give 45 steps. Before step 12 is answered the count
// is 0, so the total is still 13.
uint32_t CRadioADL::QuerySteps() const { return kFirstChannelStep + 2U * m_read.channelCount; }

CGNSSStatus CRadioADL::QuerySettings() {
  // A level request bypasses the step list and sends only the level query.
  if (m_state == kRadioStateLevel) {
    Send(pcc::Build(kLevel), kLevel | pcc::kAnswerBit, kLevelAnswer);
    return CGNSSRadioWait;
  }
  if (m_step < kSettingSteps) {
    SendSettingQuery(m_step);
    return CGNSSRadioWait;
  }
  const auto query = [this](uint8_t command, uint8_t answerLength) {
    Send(pcc::Build(command), command | pcc::kAnswerBit, answerLength);
    return CGNSSRadioWait;
  };
  switch (m_step) {
    case kPowerStep:
      // Model 3 reads the long power answer (8 bytes) with the current-level sub-command; other
      // models use the short power query.
      if (m_read.modelId == kModelLongPower) {
        Send(pcc::Build(kPowerLong, kPowerLongCurrent), kPowerLong | pcc::kAnswerBit, kLongAnswer);
        return CGNSSRadioWait;
      }
      return query(kPower, pcc::kAnswerSize);
    case kLimitStep:
      // The limit is read with the long power command for every model; PowerAnswer skips this step
      // when the radio has no power control.
      Send(pcc::Build(kPowerLong, kPowerLongLimit), kPowerLong | pcc::kAnswerBit, pcc::kAnswerSize);
      return CGNSSRadioWait;
    case 9: return query(kFirmware, kFirmwareAnswer);
    case 10: return query(kBand, pcc::kAnswerSize);
    case 11: return query(kSpacing, pcc::kAnswerSize);
    case 12: return query(kChannelCount, pcc::kAnswerSize);
    default: break;
  }
  if (m_step >= QuerySteps()) return CGNSSStatusRefused;
  // Index 0..count-1 reads receive frequencies and count..2*count-1 reads transmit ones, as
  // QueryAnswer files them.
  SendChannelRead(m_step - kFirstChannelStep, m_read.channelCount, 1);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioADL::WriteSettings() {
  if (m_step < kSettingSteps) {
    TracePrintf("ADL: write step %u value %d\n", m_step, m_new.At(m_step));
    SendSettingWrite(m_step);
    return CGNSSRadioWait;
  }
  if (m_step == kPowerStep) {
    TracePrintf("ADL: write current power %d\n", m_new.power);
    if (m_read.modelId == kModelLongPower) {
      // The long write sends the driver's level + 1, so level 2 goes out as 3.
      const uint8_t data[6] = {kPowerLongWrite, 0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(m_new.power + 1)};
      Send(pcc::Build(kPowerLong, data, sizeof data), kPowerLong | pcc::kAnswerBit, pcc::kAnswerSize);
    } else {
      Send(pcc::Build(kPowerWrite, m_new.power), kPowerWrite | pcc::kAnswerBit, pcc::kAnswerSize);
    }
    return CGNSSRadioWait;
  }
  if (m_step == kStoreStep) {
    SendStore();
    return CGNSSRadioWait;
  }
  // Any step past the store step is refused.
  return CGNSSStatusRefused;
}

CGNSSStatus CRadioADL::ProcessResponse() {
  // The link gets a copy of each answer frame before it is handled.
  if (m_link != nullptr) m_link->CopyRadioFrame(m_frame);
  switch (m_state) {
    case kRadioStateEnter:
      m_read.modelId = m_frame[2];
      TracePrintf("ADL Model ID : 0x%02x (%d)\r\n", m_frame[2], m_frame[2]);
      // A pass-through request is acknowledged as soon as the radio has entered command mode.
      if (m_requestKind == kRadioRequestPassThrough) ReplyAck();
      return CGNSSRadioNextState;
    case kRadioStatePassThrough: return PassThroughAnswer();
    case kRadioStateLevel: return LevelAnswer();
    case kRadioStateQuery: return QueryAnswer();
    case kRadioStateWrite: return WriteAnswer();
    case kRadioStateLeave: return CGNSSRadioComplete;
    default: return CGNSSStatusRefused;
  }
}

CGNSSStatus CRadioADL::LevelAnswer() {
  // Bytes 2 and 3 form a big-endian signed 16-bit level: 0xFF 0x9C gives -100.
  const auto level = static_cast<int16_t>(static_cast<uint16_t>(m_frame[2] << 8 | m_frame[3]));
  TracePrintf("ADL RSSI level %d  (0x%04x) on %c\r\n", level, static_cast<uint16_t>(level), m_letter);
  char reply[40];
  std::snprintf(reply, sizeof reply, "$PQRVR,RDP,LVL,%c,%d", m_letter, static_cast<int>(level));
  Reply(reply);
  return CGNSSRadioNextState;
}

void CRadioADL::PowerAnswer(uint8_t value) {
  if (m_read.modelId == kModelLongPower) {
    std::memcpy(m_read.powerWatts, m_frame + 3, sizeof m_read.powerWatts);
    TracePrintf(" ADL_GET_PWR_CURRENT VANTAGE PRO ==> %d %d %d %d \r\n", m_read.powerWatts[0], m_read.powerWatts[1],
                m_read.powerWatts[2], m_read.powerWatts[3]);
    // Model 3 counts levels from 1: an answer of 3 is stored as 2, and 0 or 255 become 0.
    m_read.power = value > 0 && value != kNoPowerControl ? static_cast<uint8_t>(value - 1) : 0;
  } else {
    m_read.power = value;
  }
  m_read.powerControl = value != kNoPowerControl;
  // Step 7 jumps to 9 here, and the ++ in QueryAnswer takes it to 10 (band).
  if (!m_read.powerControl) m_step += 2;  // no power limit, no firmware step
}

CGNSSStatus CRadioADL::QueryAnswer() {
  // Every answer's value is byte 2 of the frame; model 3 power and firmware read further bytes.
  const uint8_t value = m_frame[2];
  switch (m_step) {
    case 0: m_read.channel = value; break;
    case 1:
      m_read.scrambler = value;
      TracePrintf(" ADL_GET_SCRAMBLER 0x%02x ==> %d \r\n", value, value);
      break;
    case 2:
      m_read.fec = value;
      TracePrintf(" ADL_GET_FEC 0x%02x ==> %d \r\n", value, value);
      break;
    case 3:
      m_read.sensitivity = value;
      TracePrintf(" ADL_GET_SENSITIVITY 0x%02x ==> %d \r\n", value, value);
      break;
    case 4: m_read.linkSpeed = SpeedOfCode(value); break;
    case 5:
      m_read.modulation = value;
      TracePrintf(" ADL_GET_MOD 0x%02x ==> %d \r\n", value, value);
      break;
    case 6:
      m_read.protocol = ProtocolOfCode(value);
      TracePrintf(" ADL_GET_PROT 0x%02x ==> %d \r\n", value, m_read.protocol);
      break;
    case kPowerStep: PowerAnswer(value); break;
    case kLimitStep:
      m_read.powerLimit = value;
      TracePrintf(" ADL_GET_PWR_LIMIT 0x%02x ==> %d \r\n", value, value);
      break;
    case 9:
      std::memcpy(m_read.firmware, m_frame + 2, sizeof m_read.firmware);
      TracePrintf(" ADL_GET_FWVER 0x%02x ==> (%d) ", value, value);
      break;
    case 10:
      m_read.band = value;
      TracePrintf(" ADL_GET_RFBAND 0x%02x \r\n", value);
      break;
    case 11:
      m_read.spacing = value;
      TracePrintf(" ADL_GET_CHSP 0x%02x \r\n", value);
      break;
    // The count is capped at 48, which keeps channel indices inside frequencies.
    case 12: m_read.channelCount = value > kMaxChannels ? kMaxChannels : value; break;
    default: {
      const uint32_t index = m_step - kFirstChannelStep;
      const bool receive = index < m_read.channelCount;
      // With count 16, step 30 is index 17, which is not below 16, so it is the transmit frequency
      // of channel 17-16+1 = 2. Slot 0 is never written.
      const uint32_t channel = (receive ? index : index - m_read.channelCount) + 1;
      if (channel <= kMaxChannels) m_read.frequencies[receive ? 0 : 1][channel] = ChannelAnswerHz();
      break;
    }
  }
  ++m_step;
  if (m_step < QuerySteps()) return CGNSSRadioWait;
  // m_readOk is only set once every step, channel reads included, has been answered.
  m_readOk = true;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioADL::WriteAnswer() {
  // When WriteRefused rejects the answer byte, the write state ends at once.
  if (WriteRefused(m_frame[2], kStoreStep)) return CGNSSRadioNextState;
  if (m_step >= kStoreStep) return CGNSSRadioNextState;
  // The next step is the next one with a change; the store step follows the last.
  m_step = NextWriteStep(m_step + 1, kStoreStep);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioADL::PassThroughAnswer() {
  // After a pass-through command, the stored settings of this radio are marked invalid.
  cfg::Set(cfg::configTD::validity, 0, RadioIndexFromPort(m_letter));
  // On port D, a pass-through power write is also recorded as the user's power level.
  if (m_letter == 'D' && m_passCommand == kPowerWrite) {
    TracePrintf("ADL on D: PCC change Power User to %d\r\n", m_passValue);
    cfg::Set(cfg::configTD::PWR_user, m_passValue, RadioIndexFromPort(m_letter));
  }
  return ReplyPassThrough("ADL") ? CGNSSRadioReset : CGNSSRadioWait;
}

void CRadioADL::StorePowerLevels(uint32_t index) const {
  double watts[kPowerLevels] = {};
  uint32_t count = 0;
  if (m_read.modelId == kModelLongPower) {
    // Zero watt levels are skipped and the rest packed to the front: {1,0,2,4} stores 3 levels 1,
    // 2, 4.
    for (const uint8_t w : m_read.powerWatts) {
      if (w != 0) watts[count++] = w;
    }
  } else {
    // For an unknown model no row matches, count stays 0, and no levels are stored.
    for (const FixedLevels& row : kFixedWatts) {
      if (row.model != m_read.modelId) continue;
      count = row.count;
      std::memcpy(watts, row.watts, sizeof watts);
    }
  }
  cfg::Set(cfg::advancedPower::nb_power, count, index);
  for (uint32_t i = 0; i < count; ++i) cfg::Set(cfg::advancedPower::power, watts[i], index, i);
  cfg::Set(cfg::advancedPower::typeTD, "ADL", index);
}

void CRadioADL::Describe(uint32_t /*event*/) {
  // Only a query that read every step without error is stored.
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || !m_readOk) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  StoreSettings(m_read);
  cfg::Set(cfg::configTD::modelID, m_read.modelId, index);
  cfg::Set(cfg::configTD::channel_spacing, m_read.spacing, index);
  cfg::Set(cfg::configTD::RFband, m_read.band < std::size(kBands) ? kBands[m_read.band] : "", index);
  char version[24];
  // Firmware bytes {1,2,3} give "V01.02(3)".
  std::snprintf(version, sizeof version, "V%02ld.%02ld(%ld)", static_cast<long>(m_read.firmware[0]),
                static_cast<long>(m_read.firmware[1]), static_cast<long>(m_read.firmware[2]));
  cfg::Set(cfg::configTD::version, version, index);
  // With no power control the radio's current level and limit are not stored.
  if (m_read.powerControl) {
    cfg::Set(cfg::configTD::RF_level, m_read.power, index);
    cfg::Set(cfg::configTD::PWR_max, m_read.powerLimit, index);
  }
  StorePowerLevels(index);
  // Validity 2 is set after all the values above have been written.
  cfg::Set(cfg::configTD::validity, 2, index);
  // 49 entries per table, indexed by channel 1..48 with slot 0 unused.
  StoreChannelTable(m_read.frequencies[0], m_read.frequencies[1], kMaxChannels + 1);
}

void CRadioADL::ManageUHFPowerControl() {
  // Only the internal radio of an 800-variant VD receiver has its power managed.
  if (m_letter != 'D' || config::ReceiverModelCode() != kModelPowerControl ||
      !config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800)) {
    return;
  }
  TracePrintf("ManageUHFPowerControl BEGIN on %c\r\n", m_letter);
  SetLinkIdle(false);
  const uint32_t index = RadioIndexFromPort(m_letter);
  const uint32_t limit = cfg::Get(cfg::configTD::PWR_max, index);
  const uint32_t user = cfg::Get(cfg::configTD::PWR_user, index);
  const uint32_t current = cfg::Get(cfg::configTD::RF_level, index);
  // The receiver counts as transmitting when its mode is "BAS".
  const bool transmitting = cfg::Is(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
  const auto externalPower = g_externalPower.load(std::memory_order_acquire);
  const bool external = externalPower != nullptr && externalPower();
  const auto deviceState = g_deviceState.load(std::memory_order_acquire);
  const uint32_t state = deviceState != nullptr ? deviceState(kInternalRadioDevice) : 0;
  // On external power an internal radio that is on is switched off; on internal power one that is
  // off is switched on.
  if (const auto switchDevice = g_switchDevice.load(std::memory_order_acquire); switchDevice != nullptr) {
    if (external && state == 1) switchDevice(kInternalRadioDevice, false);
    if (!external && state == 0) switchDevice(kInternalRadioDevice, true);
  }
  // Requests only the power bit; RF_level is updated in configuration before the request is
  // started.
  const CGNSSRadioRequest powerWrite{m_letter, kRadioRequestWrite, kPowerMask, 0};
  bool started = false;
  if (transmitting && external) {
    TracePrintf("STATE: TX with external Power => current:%d user:%d limit:%d\r\n", current, user, limit);
    if (current != user) {
      cfg::Set(cfg::configTD::RF_level, user, index);
      started = StartRequest(powerWrite, kRadioNoPort) == CGNSSRadioWait;
    }
  } else if (external) {
    TracePrintf("STATE: RX with external Power => current:%d user:%d limit:%d\r\n", current, user, limit);
  } else if (!transmitting) {
    TracePrintf("STATE: RX with internal Power => current:%d user:%d limit:%d\r\n", current, user, limit);
  } else {
    TracePrintf("STATE: TX with internal Power => current:%d user:%d limit:%d\r\n", current, user, limit);
    // Transmitting on internal power forces level 0 and raises the reduced-power alarm, unless the
    // level is already 0.
    if (current != 0) {
      cfg::Set(cfg::configTD::RF_level, 0, index);
      started = StartRequest(powerWrite, kRadioNoPort) == CGNSSRadioWait;
      Alarm(kAlarmPowerReduced);
    }
  }
  // A request of another caller still runs: it makes the link idle when it ends.
  if (!started && !Busy()) SetLinkIdle(true);
  TracePrintf("ManageUHFPowerControl END OK\r\n");
}
