/*
 * Drives the PDL radio with PCC frames, one step at a time. m_step first covers the setting steps;
 * then external ports read six-frame channel blocks, while port D makes five identification reads
 * followed by its receive and transmit channel lists. ApplyNewSettings turns a write request's
 * changed fields into radio codes in m_new and picks the first step to write. QueryAnswer or
 * WriteAnswer advances m_step on each answer until the step count is reached, and Describe then
 * stores what was read into the configuration at the port's radio index.
 */
#include "net/radio/RadioPDL.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "IO/src/RadioAnswers.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "runtime/Trace.h"

// Answer values chosen for the internal radio: the version answer (5 bytes)
// carries its two numbers at bytes 2 and 3; RF band codes 0 to 2 name the
// bands of kPdlBands; the channel list is numbered from 0, as the external
// radio's channels.

namespace {

// Quiet time in ms before the escape sequence, and after each of its two halves.
constexpr uint32_t kPdlGuardBeforeMs = 2000;
constexpr uint32_t kPdlGuardMs = 1000;
constexpr const char* kEscape = "+++";
// Channel read indexes start at 11; each of the 16 external channels uses six consecutive indexes,
// sent as six 5-byte frames in one write.
constexpr uint8_t kFirstChannelIndex = 11;
constexpr uint32_t kFramesPerChannel = 6;
constexpr uint32_t kChannelFrameSize = 5;
// The store is written at step 7; step 6 is the protocol write, after which command mode has to be
// entered again.
constexpr uint32_t kPdlStoreStep = 7;
constexpr uint32_t kProtocolStep = 6;
// The internal radio's enter frame and its description steps 7 to 11.
constexpr uint8_t kEnterInternal = 0x34;
constexpr uint8_t kVersionAnswer = 5;
// Indexed by m_step minus kSettingSteps on port D; the first command expects the five-byte version
// answer, and the others the usual four bytes.
constexpr uint8_t kInternalCommands[] = {0x33, 0x34, 0x35, 0x36, 0x3D};
constexpr const char* kPdlBands[] = {"410-430", "430-450", "450-470"};

// Link speed codes 2, 3 and 4 give 4800, 9600 and 19200 bps; any other code gives 0.
uint16_t LinkSpeedOfCode(uint8_t code) {
  switch (code) {
    case 4: return 19200;
    case 3: return 9600;
    case 2: return 4800;
    default: return 0;
  }
}

// Protocol codes 5 and 7 give 1 and 2, and any other code gives 0; kProtocolCodes below maps the
// other way, indexed by the configured protocol.
uint8_t ProtocolOfCode(uint8_t code) {
  switch (code) {
    case 5: return 1;
    case 7: return 2;
    default: return 0;
  }
}

constexpr uint8_t kProtocolCodes[] = {0, 5, 7};

}  // namespace

CRadioPDL::CRadioPDL(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link)
    : CRadioPcc(owner, letter, link, kRadioPDL) {}

// Every accepted request clears the read flags and m_new. For a write, each set change-mask bit
// copies one configured field into m_new, and fields whose bit is clear keep NewValues' defaults.
CGNSSStatus CRadioPDL::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  m_step = 0;
  m_answers = 0;
  m_error = 0;
  m_settingsToRead = false;
  m_readOk = false;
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
  // A configured protocol of 0, 1 or 2 becomes radio code 0, 5 or 7; a larger index is not
  // written.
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
    // Example: 9600 with channel spacing 1 gives code 3 with modulation 0, and with any other
    // spacing modulation 1; 19200 gives code 4 with modulation 1.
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
  m_step = NextWriteStep(0, kSettingSteps);
  return status;
}

void CRadioPDL::EscapeTwice() const {
  WriteRadio(kEscape);
  Pause(kPdlGuardMs);
  WriteRadio(kEscape);
  Pause(kPdlGuardMs);
}

// Stops link traffic and waits two seconds of silence, then escapes twice and sets the link to
// wait for a radio frame. Used on entry and after a pass-through protocol change.
void CRadioPDL::EnterSequence() {
  SetLinkIdle(false);
  Pause(kPdlGuardBeforeMs);
  EscapeTwice();
  SetLinkState(CGNSSLinkProtocol::kWaiting);
}

CGNSSStatus CRadioPDL::DropToCommandMode() {
  TracePrintf("PDL: Drop to command mode %c\n", m_letter);
  EnterSequence();
  // Port D uses its own enter command; either one expects its command with bit 7 set in a
  // four-byte answer.
  const uint8_t enter = Internal() ? kEnterInternal : pcc::kEnter;
  Send(pcc::Build(enter), enter | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

void CRadioPDL::DropToDataModeAndReset() {
  TracePrintf("PDL: Drop to data mode then reset\n");
  Pause(kPdlGuardMs);
  EscapeTwice();
  ReturnToDataMode();
}

// Example: port D reporting 10 channels gives 12 + 20 = 32 steps, with receive entries at steps 12
// to 21 and transmit entries at 22 to 31. Until the count is read, the list adds no steps.
uint32_t CRadioPDL::QuerySteps() const {
  return Internal() ? kFirstListStep + 2U * m_read.channelCount : kQuerySteps;
}

CGNSSStatus CRadioPDL::QuerySettings() {
  if (m_step < kSettingSteps) {
    SendSettingQuery(m_step);
    return CGNSSRadioWait;
  }
  if (m_step >= QuerySteps()) return CGNSSStatusRefused;
  if (Internal()) return QueryInternal();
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

// Steps before the list send one identification command each; list steps pass the list position
// and the channel count to SendChannelRead.
CGNSSStatus CRadioPDL::QueryInternal() {
  if (m_step < kFirstListStep) {
    const uint8_t command = kInternalCommands[m_step - kSettingSteps];
    Send(pcc::Build(command), command | pcc::kAnswerBit, m_step == kSettingSteps ? kVersionAnswer : pcc::kAnswerSize);
    return CGNSSRadioWait;
  }
  SendChannelRead(m_step - kFirstListStep, m_read.channelCount, 0);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioPDL::WriteSettings() {
  if (m_step < kSettingSteps) {
    const uint8_t v = m_new.At(m_step);
    switch (m_step) {
      case 0: TracePrintf("PDL: write CHN\n"); break;
      case 1: TracePrintf("PDL: write SCRAMBLER %d\n", v); break;
      case 2: TracePrintf("PDL: write FEC %d\n", v); break;
      case 3: TracePrintf("PDL: write SENSITIVITY 0x%02x\n", v); break;
      case 4: TracePrintf("PDL: write LNKSPD %d\n", v); break;
      case 5: TracePrintf("PDL: write MOD %d\n", v); break;
      default: TracePrintf("PDL: write PROT %d ==> 0x%02x\n", m_settings.protocol, v); break;
    }
    SendSettingWrite(m_step);
    return CGNSSRadioWait;
  }
  if (m_step == kPdlStoreStep) {
    SendStore();
    return CGNSSRadioWait;
  }
  return CGNSSStatusRefused;
}

// Each answer is first copied into m_frame, which all the answer handlers read. On entry, a query
// sets m_settingsToRead and a pass-through acknowledges its requester.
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

// m_frame[2] is the answer's value byte; steps 0 to 6 decode the settings in the order they were
// queried. m_readOk becomes true only after the last step, and Describe requires it.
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
      if (Internal()) {
        InternalAnswer(value);
      } else if (m_step < kQuerySteps) {
        const pcc::FrequencyPair pair = pcc::DecodeFrequencyBlock(m_frame);
        m_read.frequencies[0][m_step - kSettingSteps] = pair.first;
        m_read.frequencies[1][m_step - kSettingSteps] = pair.second;
      }
      break;
  }
  ++m_step;
  if (m_step < QuerySteps()) return CGNSSRadioWait;
  m_readOk = true;
  return CGNSSRadioNextState;
}

// The version step takes two bytes of its five-byte answer. The count is capped at 48, and list
// entries past the 16 stored channels still use a step but are dropped.
void CRadioPDL::InternalAnswer(uint8_t value) {
  switch (m_step) {
    case 7:
      m_read.version[0] = m_frame[2];
      m_read.version[1] = m_frame[3];
      break;
    case 8:
      m_read.modelId = value;
      TracePrintf("PDL GET_MODELID 0x%02x\n", value);
      break;
    case 9: m_read.band = value; break;
    case 10: m_read.spacing = value; break;
    case 11:
      TracePrintf("PDL GET_CHCOUNT %d\n", value);
      m_read.channelCount = value > kMaxListChannels ? kMaxListChannels : value;
      break;
    default: {
      const uint32_t index = m_step - kFirstListStep;
      const bool receive = index < m_read.channelCount;
      const uint32_t channel = receive ? index : index - m_read.channelCount;
      if (channel < kChannelSteps) m_read.frequencies[receive ? 0 : 1][channel] = ChannelAnswerHz();
      break;
    }
  }
}

// When WriteRefused judges the value byte a refusal, the write state ends at once.
CGNSSStatus CRadioPDL::WriteAnswer() {
  if (WriteRefused(m_frame[2], kPdlStoreStep)) return CGNSSRadioNextState;
  if (m_step == kProtocolStep) {
    // A new protocol takes the radio out of command mode: enter it again.
    TracePrintf("PDL: Re-Drop to command mode\n");
    SetLinkState(CGNSSLinkProtocol::kPassThrough);
    ClearAnswerBuffers();
    Pause(kPdlGuardMs);
    EscapeTwice();
    SetLinkState(CGNSSLinkProtocol::kWaiting);
  }
  // The store answer finishes the write; otherwise NextWriteStep looks for the next step from the
  // one after this one.
  if (m_step >= kPdlStoreStep) return CGNSSRadioNextState;
  m_step = NextWriteStep(m_step + 1, kSettingSteps);
  return CGNSSRadioWait;
}

// Any pass-through answer first marks the configuration's radio data invalid. When
// ReplyPassThrough returns true the driver is reset; a protocol-set answer re-runs the entry
// sequence.
CGNSSStatus CRadioPDL::PassThroughAnswer() {
  cfg::Set(cfg::configTD::validity, 0, RadioIndexFromPort(m_letter));
  if (ReplyPassThrough("PDL")) return CGNSSRadioReset;
  if (m_frame[0] == pcc::kProtocolSet) {
    TracePrintf("RDP PCC cmd SET_PROT => Re-Drop to command mode\n");
    EnterSequence();
  }
  return CGNSSRadioWait;
}

// Written only for a query that completed without error. Port D adds spacing, the band name (empty
// for a code above 2) and the version; bytes 1 and 20 give "V01.20". Validity 2 goes last.
void CRadioPDL::Describe(uint32_t /*event*/) {
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || !m_readOk) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  StoreSettings(m_read);
  if (Internal()) {
    cfg::Set(cfg::configTD::channel_spacing, m_read.spacing, index);
    cfg::Set(cfg::configTD::RFband, m_read.band < std::size(kPdlBands) ? kPdlBands[m_read.band] : "", index);
    char version[16];
    std::snprintf(version, sizeof version, "V%02d.%02d", m_read.version[0], m_read.version[1]);
    cfg::Set(cfg::configTD::version, version, index);
  }
  StoreChannelTable(m_read.frequencies[0], m_read.frequencies[1], kChannelSteps);
  cfg::Set(cfg::configTD::validity, 2, index);
}
