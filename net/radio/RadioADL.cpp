#include "net/radio/RadioADL.h"

#include <cstdio>
#include <cstring>

#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/Trace.h"

// Answer values chosen for this radio: link speed codes 2 to 6 for 4800,
// 9600, 19200, 8000 and 16000; protocol codes 5 to 10 and 16 for the
// protocols 0, 1, 3, 4, 5, 6 and 7 (protocol 8 has none and is not written);
// a current-power answer of 255 means the radio has no power control; the
// firmware answer carries its three version numbers at bytes 2 to 4; RF
// band codes 0 to 6 name the bands in the order of kBands.

namespace {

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
constexpr uint8_t kReceiveFrequency = 0x38;
constexpr uint8_t kTransmitFrequency = 0x3A;
constexpr uint8_t kLevel = 0x46;
constexpr uint8_t kModelLongPower = 3;
constexpr uint8_t kNoPowerControl = 255;
constexpr uint8_t kLongAnswer = 8;
constexpr uint8_t kFirmwareAnswer = 9;
constexpr uint8_t kLevelAnswer = 5;
constexpr uint32_t kSettingSteps = 7;
constexpr uint32_t kPowerStep = 7;
constexpr uint32_t kLimitStep = 8;
constexpr uint32_t kStoreStep = 8;
constexpr uint8_t kWriteFailed = 1;
constexpr uint8_t kBadChannel = 2;

constexpr uint8_t kQueryCommands[kSettingSteps] = {
    pcc::kReadChannel,   pcc::kReadScrambler,  pcc::kReadFec,      pcc::kReadSensitivity,
    pcc::kReadLinkSpeed, pcc::kReadModulation, pcc::kReadProtocol,
};
constexpr uint8_t kWriteCommands[kSettingSteps] = {
    pcc::kWriteChannel,   pcc::kWriteScrambler,  pcc::kWriteFec,      pcc::kWriteSensitivity,
    pcc::kWriteLinkSpeed, pcc::kWriteModulation, pcc::kWriteProtocol,
};
constexpr const char* kSensitivityNames[] = {"HIG", "MED", "LOW", "OFF"};
constexpr const char* kBands[] = {"410-430", "430-450", "450-470", "390-430", "430-470", "150-174", "220-235"};
constexpr uint16_t kSpeeds[] = {4800, 9600, 19200, 8000, 16000};
constexpr uint8_t kFirstSpeedCode = 2;
struct ProtocolRow {
  uint8_t protocol;
  uint8_t code;
};
constexpr ProtocolRow kProtocols[] = {{0, 5}, {1, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 10}, {7, 16}};

}  // namespace

uint8_t CRadioADL::SpeedCode(uint16_t speed) {
  for (uint8_t i = 0; i < std::size(kSpeeds); ++i) {
    if (kSpeeds[i] == speed) return static_cast<uint8_t>(kFirstSpeedCode + i);
  }
  return kUnchanged;
}

uint16_t CRadioADL::SpeedOfCode(uint8_t code) {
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
  return 0;
}

CRadioADL::CRadioADL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadioPcc(owner, letter, link) {
  m_type = kRadioADL;
}

void CRadioADL::Init() {
  m_new = NewValues{};
  cfg::Set(cfg::typeTD::typeTD, "ADL", RadioIndexFromPort(m_letter));
}

void CRadioADL::Reset() {
  CRadio::Reset();
  m_step = 0;
}

CGNSSStatus CRadioADL::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  m_step = 0;
  m_error = 0;
  m_readOk = false;
  m_new = NewValues{};
  const uint8_t modelId = m_read.modelId;
  m_read = ReadBack{};
  m_read.modelId = modelId;
  if (request.kind != kRadioRequestWrite) return status;
  const uint8_t mask = request.changeMask;
  if ((mask & 0x01) != 0) m_new.channel = m_settings.channel;
  if ((mask & 0x02) != 0) m_new.protocol = ProtocolCode(m_settings.protocol);
  if ((mask & 0x04) != 0) m_new.linkSpeed = SpeedCode(m_settings.linkSpeed);
  if ((mask & 0x08) != 0) m_new.modulation = m_settings.modulation;
  if ((mask & 0x10) != 0) m_new.sensitivity = m_settings.sensitivity;
  if ((mask & 0x20) != 0) m_new.scrambler = m_settings.scrambler;
  if ((mask & 0x40) != 0) m_new.fec = m_settings.fec;
  if ((mask & 0x80) != 0) m_new.power = m_settings.rfLevel;
  // A write of the power alone starts at its step.
  m_step = NextWriteStep(0);
  return status;
}

CGNSSStatus CRadioADL::DropToCommandMode() {
  TracePrintf("ADL: Drop to command mode %c\n", m_letter);
  SetLinkIdle(false);
  platform::SleepMs(kGuardBeforeMs);
  WriteRadio("+++");
  platform::SleepMs(kGuardMs);
  WriteRadio("+++");
  platform::SleepMs(kGuardMs);
  SetLinkState(CGNSSLinkProtocol::kWaiting);
  Send(pcc::Build(kEnter), kEnter | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioADL::ReturnToDataMode() {
  const uint8_t zero = 0;
  const pcc::Frame frame = pcc::Build(pcc::kLeave, &zero, 1);
  if (m_link != nullptr) m_link->SetRadioFrameSync(pcc::kLeave | pcc::kAnswerBit, kAnyAnswer, pcc::kAnswerSize);
  WriteRadio(frame.bytes, frame.length);
  return CGNSSRadioWait;
}

uint32_t CRadioADL::QuerySteps() const { return kFirstChannelStep + 2U * m_read.channelCount; }

CGNSSStatus CRadioADL::QuerySettings() {
  if (m_state == kRadioStateLevel) {
    Send(pcc::Build(kLevel), kLevel | pcc::kAnswerBit, kLevelAnswer);
    return CGNSSRadioWait;
  }
  const auto query = [this](uint8_t command, uint8_t answerLength) {
    Send(pcc::Build(command), command | pcc::kAnswerBit, answerLength);
    return CGNSSRadioWait;
  };
  if (m_step < kSettingSteps) return query(kQueryCommands[m_step], pcc::kAnswerSize);
  switch (m_step) {
    case kPowerStep:
      if (m_read.modelId == kModelLongPower) {
        Send(pcc::Build(kPowerLong, kPowerLongCurrent), kPowerLong | pcc::kAnswerBit, kLongAnswer);
        return CGNSSRadioWait;
      }
      return query(kPower, pcc::kAnswerSize);
    case kLimitStep:
      Send(pcc::Build(kPowerLong, kPowerLongLimit), kPowerLong | pcc::kAnswerBit, pcc::kAnswerSize);
      return CGNSSRadioWait;
    case 9: return query(kFirmware, kFirmwareAnswer);
    case 10: return query(kBand, pcc::kAnswerSize);
    case 11: return query(kSpacing, pcc::kAnswerSize);
    case 12: return query(kChannelCount, pcc::kAnswerSize);
    default: break;
  }
  if (m_step >= QuerySteps()) return CGNSSStatusRefused;
  const uint32_t index = m_step - kFirstChannelStep;
  const bool receive = index < m_read.channelCount;
  const uint8_t command = receive ? kReceiveFrequency : kTransmitFrequency;
  const auto channel = static_cast<uint8_t>((receive ? index : index - m_read.channelCount) + 1);
  Send(pcc::Build(command, channel), command | pcc::kAnswerBit, kLongAnswer);
  return CGNSSRadioWait;
}

uint32_t CRadioADL::NextWriteStep(uint32_t step) const {
  const uint8_t values[kStoreStep] = {m_new.channel,   m_new.scrambler,  m_new.fec,      m_new.sensitivity,
                                      m_new.linkSpeed, m_new.modulation, m_new.protocol, m_new.power};
  while (step < kStoreStep && values[step] == kUnchanged) ++step;
  return step;
}

CGNSSStatus CRadioADL::WriteSettings() {
  if (m_step < kSettingSteps) {
    const uint8_t values[kSettingSteps] = {m_new.channel,   m_new.scrambler,  m_new.fec,     m_new.sensitivity,
                                           m_new.linkSpeed, m_new.modulation, m_new.protocol};
    TracePrintf("ADL: write step %u value %d\n", m_step, values[m_step]);
    const uint8_t command = kWriteCommands[m_step];
    Send(pcc::Build(command, values[m_step]), command | pcc::kAnswerBit, pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  if (m_step == kPowerStep) {
    TracePrintf("ADL: write current power %d\n", m_new.power);
    if (m_read.modelId == kModelLongPower) {
      const uint8_t data[6] = {kPowerLongWrite, 0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(m_new.power + 1)};
      Send(pcc::Build(kPowerLong, data, sizeof data), kPowerLong | pcc::kAnswerBit, pcc::kAnswerSize);
    } else {
      Send(pcc::Build(kPowerWrite, m_new.power), kPowerWrite | pcc::kAnswerBit, pcc::kAnswerSize);
    }
    return CGNSSRadioWait;
  }
  if (m_step == kStoreStep) {
    TracePrintf("ADL: write PROGRAM\n");
    Send(pcc::Build(pcc::kStore), pcc::kStore | pcc::kAnswerBit, pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  return CGNSSStatusRefused;
}

CGNSSStatus CRadioADL::UpdateProcess(const uint8_t* bytes, uint32_t length) {
  // The expected answer byte, the answer length, then the frame.
  if (bytes == nullptr || length < 4 || bytes[1] < 2 || bytes[1] > CGNSSLinkProtocol::kRadioFrameSize) {
    return CGNSSStatusRefused;
  }
  m_passSync = bytes[0];
  m_passLength = bytes[1];
  m_passCommand = bytes[3];
  m_passValue = length > 4 ? bytes[4] : 0;
  TracePrintf("UpdateProcess: response size (%d) sync(%02x)\r\n", m_passLength, m_passSync);
  if (m_link != nullptr) {
    m_link->SetRadioFrameSync(m_passSync, kAnyAnswer, m_passLength);
    m_link->SetState(CGNSSLinkProtocol::kWaiting);
  }
  WriteRadio(bytes + 2, length - 2);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioADL::ProcessResponse() {
  if (m_link != nullptr) m_link->CopyRadioFrame(m_frame);
  switch (m_state) {
    case kRadioStateEnter:
      m_read.modelId = m_frame[2];
      TracePrintf("ADL Model ID : 0x%02x (%d)\r\n", m_frame[2], m_frame[2]);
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
  const auto level = static_cast<int16_t>(static_cast<uint16_t>(m_frame[2] << 8 | m_frame[3]));
  TracePrintf("ADL RSSI level %d  (0x%04x) on %c\r\n", level, static_cast<uint16_t>(level), m_letter);
  char reply[40];
  std::snprintf(reply, sizeof reply, "$PQRVR,RDP,LVL,%c,%d", m_letter, static_cast<int>(level));
  if (m_requestingPort != kRadioNoPort) SendTo(m_requestingPort, reply);
  m_requestingPort = kRadioNoPort;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioADL::QueryAnswer() {
  const uint8_t value = m_frame[2];
  switch (m_step) {
    case 0: m_read.channel = value; break;
    case 1: m_read.scrambler = value; break;
    case 2: m_read.fec = value; break;
    case 3: m_read.sensitivity = value; break;
    case 4: m_read.linkSpeed = SpeedOfCode(value); break;
    case 5: m_read.modulation = value; break;
    case 6: m_read.protocol = ProtocolOfCode(value); break;
    case kPowerStep:
      m_read.power = value;
      m_read.powerControl = value != kNoPowerControl;
      if (!m_read.powerControl) m_step += 2;  // no power limit, no firmware step
      break;
    case kLimitStep: m_read.powerLimit = value; break;
    case 9: std::memcpy(m_read.firmware, m_frame + 2, sizeof m_read.firmware); break;
    case 10: m_read.band = value; break;
    case 11: m_read.spacing = value; break;
    case 12: m_read.channelCount = value > kMaxChannels ? kMaxChannels : value; break;
    default: {
      const uint32_t index = m_step - kFirstChannelStep;
      const bool receive = index < m_read.channelCount;
      const uint32_t channel = (receive ? index : index - m_read.channelCount) + 1;
      const uint32_t hz = value == 1 || value == 2
                              ? 0
                              : static_cast<uint32_t>(m_frame[3]) << 24 | static_cast<uint32_t>(m_frame[4]) << 16 |
                                    static_cast<uint32_t>(m_frame[5]) << 8 | m_frame[6];
      if (channel <= kMaxChannels) m_read.frequencies[receive ? 0 : 1][channel] = hz;
      break;
    }
  }
  ++m_step;
  if (m_step < QuerySteps()) return CGNSSRadioWait;
  m_readOk = true;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioADL::WriteAnswer() {
  const uint8_t value = m_frame[2];
  if (value == kBadChannel && m_step == 0) {
    Alarm(CGNSSAlarmRadioChannel);
    m_error = 1;
    return CGNSSRadioNextState;
  }
  if ((value == kBadChannel && m_step == 5) || (value == kWriteFailed && m_step < kStoreStep)) {
    Alarm(CGNSSAlarmRadioSettings);
    m_error = 1;
    return CGNSSRadioNextState;
  }
  if (m_step >= kStoreStep) return CGNSSRadioNextState;
  m_step = NextWriteStep(m_step + 1);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioADL::PassThroughAnswer() {
  cfg::Set(cfg::configTD::validity, 0, RadioIndexFromPort(m_letter));
  if (m_letter == 'D' && m_passCommand == kPowerWrite) {
    TracePrintf("ADL on D: PCC change Power User to %d\r\n", m_passValue);
    cfg::Set(cfg::configTD::PWR_user, m_passValue, RadioIndexFromPort(m_letter));
  }
  return ReplyPassThrough("ADL") ? CGNSSRadioReset : CGNSSRadioWait;
}

void CRadioADL::Describe(uint32_t /*event*/) {
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || !m_readOk) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::typeTD::typeTD, "ADL", index);
  cfg::Set(cfg::configTD::modelID, m_read.modelId, index);
  cfg::Set(cfg::configTD::channel, m_read.channel, index);
  cfg::Set(cfg::configTD::protocolTD, m_read.protocol, index);
  if (m_read.linkSpeed != 0) cfg::Set(cfg::configTD::linkspeed, m_read.linkSpeed, index);
  cfg::Set(cfg::configTD::scrambler, m_read.scrambler, index);
  cfg::Set(cfg::configTD::FEC, m_read.fec, index);
  cfg::Set(cfg::configTD::sensitivity, kSensitivityNames[m_read.sensitivity & 3U], index);
  cfg::Set(cfg::configTD::modulation, m_read.modulation == 1 ? "4FSK" : "GMSK", index);
  cfg::Set(cfg::configTD::channel_spacing, m_read.spacing, index);
  cfg::Set(cfg::configTD::RFband, m_read.band < std::size(kBands) ? kBands[m_read.band] : "", index);
  char version[24];
  std::snprintf(version, sizeof version, "V%02ld.%02ld(%ld)", static_cast<long>(m_read.firmware[0]),
                static_cast<long>(m_read.firmware[1]), static_cast<long>(m_read.firmware[2]));
  cfg::Set(cfg::configTD::version, version, index);
  if (m_read.powerControl) {
    cfg::Set(cfg::configTD::RF_level, m_read.power, index);
    cfg::Set(cfg::configTD::PWR_max, m_read.powerLimit, index);
  }
  cfg::Set(cfg::advancedPower::typeTD, "ADL", index);
  cfg::Set(cfg::configTD::validity, 2, index);
  uint32_t count = 0;
  const uint32_t elements = cfg::channelsTD::receive_frq.elements;
  for (uint32_t c = 0; c < elements; ++c) {
    const uint32_t rx = c <= kMaxChannels ? m_read.frequencies[0][c] : 0;
    const uint32_t tx = c <= kMaxChannels ? m_read.frequencies[1][c] : 0;
    cfg::Set(cfg::channelsTD::receive_frq, rx, index, c);
    cfg::Set(cfg::channelsTD::transmit_frq, tx, index, c);
    if (rx != 0 || tx != 0) ++count;
  }
  cfg::Set(cfg::channelsTD::nb_channel, count, index);
  cfg::Set(cfg::channelsTD::typeTableTD, "ADL", index);
}
