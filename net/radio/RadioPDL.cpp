#include "net/radio/RadioPDL.h"

#include <cstring>

#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kGuardBeforeMs = 2000;
constexpr uint32_t kGuardMs = 1000;
constexpr const char* kEscape = "+++";
constexpr uint8_t kFirstChannelIndex = 11;
constexpr uint32_t kSettingSteps = 7;
constexpr uint32_t kFramesPerChannel = 6;
constexpr uint32_t kChannelFrameSize = 5;
constexpr uint32_t kStoreStep = 7;
constexpr uint32_t kProtocolStep = 6;
constexpr uint8_t kWriteFailed = 1;
constexpr uint8_t kBadChannel = 2;

// The read command of each query step 0 to 6.
constexpr uint8_t kQueryCommands[kSettingSteps] = {
    pcc::kReadChannel,     pcc::kReadScrambler, pcc::kReadFec,      pcc::kReadSensitivity,
    pcc::kReadLinkSpeed,   pcc::kReadModulation, pcc::kReadProtocol,
};
// The write command of each write step 0 to 6; step 7 stores.
constexpr uint8_t kWriteCommands[kSettingSteps] = {
    pcc::kWriteChannel,   pcc::kWriteScrambler,  pcc::kWriteFec,      pcc::kWriteSensitivity,
    pcc::kWriteLinkSpeed, pcc::kWriteModulation, pcc::kWriteProtocol,
};

constexpr const char* kSensitivityNames[] = {"HIG", "MED", "LOW", "OFF"};

uint16_t LinkSpeedOfCode(uint8_t code) {
  switch (code) {
    case 4: return 19200;
    case 3: return 9600;
    case 2: return 4800;
    default: return 0;
  }
}

uint8_t ProtocolOfCode(uint8_t code) {
  switch (code) {
    case 5: return 1;
    case 7: return 2;
    default: return 0;
  }
}

constexpr uint8_t kProtocolCodes[] = {0, 5, 7};

}  // namespace

CRadioPDL::CRadioPDL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadioPcc(owner, letter, link) {
  m_type = kRadioPDL;
}

void CRadioPDL::Init() {
  m_new = NewValues{};
  cfg::Set(cfg::typeTD::typeTD, "PDL", RadioIndexFromPort(m_letter));
}

void CRadioPDL::Reset() {
  CRadio::Reset();
  m_step = 0;
}

CGNSSStatus CRadioPDL::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  m_step = 0;
  m_answers = 0;
  m_error = 0;
  m_settingsToRead = false;
  m_read_ok = false;
  m_new = NewValues{};
  if (request.kind != kRadioRequestWrite) return status;
  const uint8_t mask = request.changeMask;
  if ((mask & 0x01) != 0) {
    m_new.channel = m_settings.channel;
    TracePrintf("PDL NEW CHANNEL %d\n", m_new.channel);
  }
  if ((mask & 0x10) != 0) {
    m_new.sensitivity = m_settings.sensitivity;
    TracePrintf("PDL NEW SENSITIVITY 0x%02x\n", m_new.sensitivity);
  }
  if ((mask & 0x02) != 0 && m_settings.protocol < sizeof kProtocolCodes) {
    m_new.protocol = kProtocolCodes[m_settings.protocol];
    TracePrintf("PDL NEW PROTOCOL %d\n", m_settings.protocol);
  }
  if ((mask & 0x20) != 0) {
    m_new.scrambler = m_settings.scrambler;
    TracePrintf("PDL NEW SCRAMBLER %d\n", m_new.scrambler);
  }
  if ((mask & 0x40) != 0) {
    m_new.fec = m_settings.fec;
    TracePrintf("PDL NEW FEC %d\n", m_new.fec);
  }
  if ((mask & 0x04) != 0) {
    // A speed other than 4800, 9600 and 19200 is not written.
    uint8_t code = kUnchanged;
    uint8_t modulation = 0;
    switch (m_settings.linkSpeed) {
      case 4800: code = 2; break;
      case 9600:
        code = 3;
        modulation = m_settings.channelSpacing == 1 ? 0 : 1;
        break;
      case 19200:
        code = 4;
        modulation = 1;
        break;
      default: break;
    }
    if (code != kUnchanged) {
      m_new.linkSpeed = code;
      m_new.modulation = modulation;
      TracePrintf("PDL NEW LINKSPEED %d %d\n", m_settings.linkSpeed, modulation);
    }
  }
  m_step = NextWriteStep(0);
  return status;
}

void CRadioPDL::EscapeTwice() const {
  WriteRadio(kEscape);
  platform::SleepMs(kGuardMs);
  WriteRadio(kEscape);
  platform::SleepMs(kGuardMs);
}

void CRadioPDL::EnterSequence() {
  SetLinkIdle(false);
  platform::SleepMs(kGuardBeforeMs);
  EscapeTwice();
  SetLinkState(CGNSSLinkProtocol::kWaiting);
}

CGNSSStatus CRadioPDL::DropToCommandMode() {
  TracePrintf("PDL: Drop to command mode %c\n", m_letter);
  EnterSequence();
  Send(pcc::Build(pcc::kEnter), pcc::kEnter | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

void CRadioPDL::DropToDataModeAndReset() {
  TracePrintf("PDL: Drop to data mode then reset\n");
  platform::SleepMs(kGuardMs);
  EscapeTwice();
  const uint8_t zero = 0;
  Send(pcc::Build(pcc::kLeave, &zero, 1), pcc::kLeave | pcc::kAnswerBit, pcc::kAnswerSize);
}

CGNSSStatus CRadioPDL::ReturnToDataMode() {
  const uint8_t zero = 0;
  Send(pcc::Build(pcc::kLeave, &zero, 1), pcc::kLeave | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioPDL::QuerySettings() {
  if (m_step < kSettingSteps) {
    const uint8_t command = kQueryCommands[m_step];
    Send(pcc::Build(command), command | pcc::kAnswerBit, pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  if (m_step >= kQuerySteps) return CGNSSStatusRefused;
  // Six channel reads, answered as one block of six answers.
  uint8_t frames[kFramesPerChannel * kChannelFrameSize];
  for (uint32_t i = 0; i < kFramesPerChannel; ++i) {
    const uint8_t data[2] = {1, static_cast<uint8_t>((m_step - kSettingSteps) * kFramesPerChannel +
                                                     kFirstChannelIndex + i)};
    const pcc::Frame frame = pcc::Build(pcc::kReadFrequencies, data, 2);
    std::memcpy(frames + i * kChannelFrameSize, frame.bytes, kChannelFrameSize);
  }
  if (m_link != nullptr) {
    m_link->SetRadioFrameSync(pcc::kReadFrequencies | pcc::kAnswerBit, kAnyAnswer, pcc::kFrequencyBlockSize);
  }
  WriteRadio(frames, sizeof frames);
  return CGNSSRadioWait;
}

uint32_t CRadioPDL::NextWriteStep(uint32_t step) const {
  const uint8_t values[kSettingSteps] = {m_new.channel, m_new.scrambler,  m_new.fec,     m_new.sensitivity,
                                         m_new.linkSpeed, m_new.modulation, m_new.protocol};
  while (step < kSettingSteps && values[step] == kUnchanged) ++step;
  return step;
}

CGNSSStatus CRadioPDL::WriteSettings() {
  if (m_step < kSettingSteps) {
    const uint8_t values[kSettingSteps] = {m_new.channel, m_new.scrambler,  m_new.fec,     m_new.sensitivity,
                                           m_new.linkSpeed, m_new.modulation, m_new.protocol};
    const uint8_t v = values[m_step];
    switch (m_step) {
      case 0: TracePrintf("PDL: write CHN\n"); break;
      case 1: TracePrintf("PDL: write SCRAMBLER %d\n", v); break;
      case 2: TracePrintf("PDL: write FEC %d\n", v); break;
      case 3: TracePrintf("PDL: write SENSITIVITY 0x%02x\n", v); break;
      case 4: TracePrintf("PDL: write LNKSPD %d\n", v); break;
      case 5: TracePrintf("PDL: write MOD %d\n", v); break;
      default: TracePrintf("PDL: write PROT %d ==> 0x%02x\n", m_settings.protocol, v); break;
    }
    const uint8_t command = kWriteCommands[m_step];
    Send(pcc::Build(command, values[m_step]), command | pcc::kAnswerBit, pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  if (m_step == kStoreStep) {
    TracePrintf("PDL: write PROGRAM\n");
    Send(pcc::Build(pcc::kStore), pcc::kStore | pcc::kAnswerBit, pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  return CGNSSStatusRefused;
}

CGNSSStatus CRadioPDL::UpdateProcess(const uint8_t* bytes, uint32_t length) {
  // The expected answer byte, the answer length, then the frame.
  if (bytes == nullptr || length < 3 || bytes[1] < 2 || bytes[1] > CGNSSLinkProtocol::kRadioFrameSize) {
    return CGNSSStatusRefused;
  }
  m_passSync = bytes[0];
  m_passLength = bytes[1];
  TracePrintf("UpdateProcess: response size (%d) sync(%02x)\r\n", m_passLength, m_passSync);
  if (m_link != nullptr) {
    m_link->SetRadioFrameSync(m_passSync, kAnyAnswer, m_passLength);
    m_link->SetState(CGNSSLinkProtocol::kWaiting);
  }
  WriteRadio(bytes + 2, length - 2);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioPDL::ProcessResponse() {
  if (m_link != nullptr) m_link->CopyRadioFrame(m_frame);
  switch (m_state) {
    case kRadioStateEnter:
      if (m_requestKind == kRadioRequestQuery) m_settingsToRead = true;
      if (m_requestKind == kRadioRequestPassThrough) ReplyAck();
      return CGNSSRadioNextState;
    case kRadioStatePassThrough: return PassThroughAnswer();
    case kRadioStateQuery: return QueryAnswer();
    case kRadioStateWrite: return WriteAnswer();
    case kRadioStateLeave: return CGNSSRadioComplete;
    default: return CGNSSStatusRefused;
  }
}

CGNSSStatus CRadioPDL::QueryAnswer() {
  const uint8_t value = m_frame[2];
  switch (m_step) {
    case 0: m_read.channel = value; break;
    case 1: m_read.scrambler = value; break;
    case 2: m_read.fec = value; break;
    case 3: m_read.sensitivity = value; break;
    case 4: m_read.linkSpeed = LinkSpeedOfCode(value); break;
    case 5: m_read.modulation = value; break;
    case 6:
      m_read.protocol = ProtocolOfCode(value);
      TracePrintf("PDL GET_PROT 0x%02x ==> %d\n", value, m_read.protocol);
      break;
    default:
      if (m_step < kQuerySteps) {
        const pcc::FrequencyPair pair = pcc::DecodeFrequencyBlock(m_frame);
        m_read.frequencies[0][m_step - kSettingSteps] = pair.first;
        m_read.frequencies[1][m_step - kSettingSteps] = pair.second;
      }
      break;
  }
  ++m_step;
  if (m_step < kQuerySteps) return CGNSSRadioWait;
  m_read_ok = true;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioPDL::WriteAnswer() {
  const uint8_t value = m_frame[2];
  if (value != 0) {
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
  }
  if (m_step == kProtocolStep) {
    // A new protocol takes the radio out of command mode: enter it again.
    TracePrintf("PDL: Re-Drop to command mode\n");
    SetLinkState(CGNSSLinkProtocol::kPassThrough);
    ClearAnswerBuffers();
    platform::SleepMs(kGuardMs);
    EscapeTwice();
    SetLinkState(CGNSSLinkProtocol::kWaiting);
  }
  if (m_step >= kStoreStep) return CGNSSRadioNextState;
  m_step = NextWriteStep(m_step + 1);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioPDL::PassThroughAnswer() {
  cfg::Set(cfg::configTD::validity, 0, RadioIndexFromPort(m_letter));
  if (ReplyPassThrough("PDL")) return CGNSSRadioReset;
  if (m_frame[0] == pcc::kProtocolSet) {
    TracePrintf("RDP PCC cmd SET_PROT => Re-Drop to command mode\n");
    EnterSequence();
  }
  return CGNSSRadioWait;
}

void CRadioPDL::Describe(uint32_t /*event*/) {
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || !m_read_ok) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::typeTD::typeTD, "PDL", index);
  cfg::Set(cfg::configTD::channel, m_read.channel, index);
  cfg::Set(cfg::configTD::protocolTD, m_read.protocol, index);
  cfg::Set(cfg::configTD::linkspeed, m_read.linkSpeed, index);
  cfg::Set(cfg::configTD::scrambler, m_read.scrambler, index);
  cfg::Set(cfg::configTD::FEC, m_read.fec, index);
  cfg::Set(cfg::configTD::sensitivity, kSensitivityNames[m_read.sensitivity & 3U], index);
  cfg::Set(cfg::configTD::modulation, m_read.modulation == 1 ? "4FSK" : "GMSK", index);
  uint32_t count = 0;
  const uint32_t elements = cfg::channelsTD::receive_frq.elements;
  for (uint32_t c = 0; c < elements; ++c) {
    const uint32_t rx = c < kChannelSteps ? m_read.frequencies[0][c] : 0;
    const uint32_t tx = c < kChannelSteps ? m_read.frequencies[1][c] : 0;
    cfg::Set(cfg::channelsTD::receive_frq, rx, index, c);
    cfg::Set(cfg::channelsTD::transmit_frq, tx, index, c);
    if (rx != 0 || tx != 0) ++count;
  }
  cfg::Set(cfg::channelsTD::nb_channel, count, index);
  cfg::Set(cfg::channelsTD::typeTableTD, "PDL", index);
  cfg::Set(cfg::configTD::validity, 2, index);
}
