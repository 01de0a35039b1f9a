/*
 * Drives the binary setting dialogue of a PCC radio. Every request goes through Send, which arms
 * the link for the answer's first byte and length and then writes the frame. Setting reads and
 * writes take their command from two tables indexed by step, and writes take their value from
 * m_new, where NextWriteStep skips the settings left at kUnchanged. WriteRefused judges a write
 * answer by m_step, the step the caller is on, and ChannelAnswerHz decodes the answer held in
 * m_frame. UpdateProcess must run before ReplyPassThrough, which reports the sync byte and length
 * that UpdateProcess saved, together with the answer in m_frame.
 */
#include "net/radio/RadioPccDriver.h"

#include <cstdio>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "runtime/Trace.h"

namespace {

constexpr uint8_t kWriteFailed = 1;
constexpr uint8_t kBadChannel = 2;
// Index of the modulation entry in the step tables: a bad-channel status at this step raises the
// settings alarm, not the channel alarm.
constexpr uint32_t kModulationStep = 5;

// The read command of each setting step 0 to 6, and its write command.
constexpr uint8_t kQueryCommands[CRadioPcc::kSettingSteps] = {
    pcc::kReadChannel,   pcc::kReadScrambler,  pcc::kReadFec,      pcc::kReadSensitivity,
    pcc::kReadLinkSpeed, pcc::kReadModulation, pcc::kReadProtocol,
};
// Both tables are indexed by the same step, so entry i of each must name the same setting, in the
// order NewValues::At uses for steps 0 to 6.
constexpr uint8_t kWriteCommands[CRadioPcc::kSettingSteps] = {
    pcc::kWriteChannel,   pcc::kWriteScrambler,  pcc::kWriteFec,      pcc::kWriteSensitivity,
    pcc::kWriteLinkSpeed, pcc::kWriteModulation, pcc::kWriteProtocol,
};

// The sensitivity names of codes 0 to 3.
const char* SensitivityName(uint8_t code) {
  static constexpr const char* kNames[] = {"HIG", "MED", "LOW", "OFF"};
  // The mask keeps the index in 0 to 3, so any code names an entry: 5 gives "MED".
  return kNames[code & 3U];
}

}  // namespace

uint8_t CRadioPcc::NewValues::At(uint32_t step) const {
  // Step 7 is power, which has no entry in the step tables; a step of 8 or more answers kUnchanged
  // and so reads as nothing to write.
  const uint8_t values[] = {channel, scrambler, fec, sensitivity, linkSpeed, modulation, protocol, power};
  return step < std::size(values) ? values[step] : kUnchanged;
}

CRadioPcc::CRadioPcc(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link, uint8_t type)
    : CRadio(owner, letter, link) {
  m_type = type;
}

void CRadioPcc::Init() {
  m_new = NewValues{};
  cfg::Set(cfg::typeTD::typeTD, RadioTypeName(m_type), RadioIndexFromPort(m_letter));
}

void CRadioPcc::Reset() {
  CRadio::Reset();
  m_step = 0;
}

void CRadioPcc::Send(const pcc::Frame& frame, uint8_t answerFirst, uint8_t answerLength) {
  // The expected first byte and length are set before the write, so they are in place when the
  // answer comes; with no link the frame is still written, unarmed.
  if (m_link != nullptr) m_link->SetRadioFrameSync(answerFirst, kAnyAnswer, answerLength);
  WriteRadio(frame.bytes, frame.length);
}

void CRadioPcc::SendSettingQuery(uint32_t step) {
  // step must be 0 to 6, since the table holds kSettingSteps entries and is indexed without a
  // check.
  const uint8_t command = kQueryCommands[step];
  Send(pcc::Build(command), command | pcc::kAnswerBit, pcc::kAnswerSize);
}

void CRadioPcc::SendSettingWrite(uint32_t step) {
  const uint8_t command = kWriteCommands[step];
  // Callers pick the step through NextWriteStep, so kUnchanged (255) is not sent as a value.
  Send(pcc::Build(command, m_new.At(step)), command | pcc::kAnswerBit, pcc::kAnswerSize);
}

void CRadioPcc::SendStore() {
  TracePrintf("%s: write PROGRAM\n", RadioTypeName(m_type));
  Send(pcc::Build(pcc::kStore), pcc::kStore | pcc::kAnswerBit, pcc::kAnswerSize);
}

CGNSSStatus CRadioPcc::ReturnToDataMode() {
  const uint8_t zero = 0;
  // The leave command carries one data byte of 0; the wait status tells the caller that an answer
  // is still to come.
  Send(pcc::Build(pcc::kLeave, &zero, 1), pcc::kLeave | pcc::kAnswerBit, pcc::kAnswerSize);
  return CGNSSRadioWait;
}

uint32_t CRadioPcc::NextWriteStep(uint32_t step, uint32_t end) const {
  while (step < end && m_new.At(step) == kUnchanged) ++step;
  return step;
}

bool CRadioPcc::WriteRefused(uint8_t value, uint32_t lastStep) {
  // Tested against m_step, not a parameter. Status 2 at step 0 raises the channel alarm. Status 2
  // at step 5, or 1 at step 3 with lastStep 7, raises the settings alarm. Status 1 at step 7 with
  // lastStep 7, or 2 at step 3, is not refused.
  if (value == kBadChannel && m_step == 0) {
    Alarm(CGNSSAlarmRadioChannel);
    m_error = 1;
    return true;
  }
  if ((value == kBadChannel && m_step == kModulationStep) || (value == kWriteFailed && m_step < lastStep)) {
    Alarm(CGNSSAlarmRadioSettings);
    m_error = 1;
    return true;
  }
  return false;
}

void CRadioPcc::SendChannelRead(uint32_t index, uint32_t count, uint8_t base) {
  const bool receive = index < count;
  const uint8_t command = receive ? kReceiveList : kTransmitList;
  // Receive entries come first: with count 10 and base 1, index 3 reads receive channel 4 and
  // index 12 reads transmit channel 3. The sum is cut to 8 bits.
  const auto channel = static_cast<uint8_t>((receive ? index : index - count) + base);
  Send(pcc::Build(command, channel), command | pcc::kAnswerBit, kChannelAnswer);
}

uint32_t CRadioPcc::ChannelAnswerHz() const {
  const uint8_t status = m_frame[2];
  if (status == kWriteFailed || status == kBadChannel) return 0;
  // Bytes 3 to 6 are big-endian: 1B 0B A8 C0 gives 453748928 Hz.
  return static_cast<uint32_t>(m_frame[3]) << 24 | static_cast<uint32_t>(m_frame[4]) << 16 |
         static_cast<uint32_t>(m_frame[5]) << 8 | m_frame[6];
}

void CRadioPcc::StoreSettings(const SettingsRead& read) const {
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::typeTD::typeTD, RadioTypeName(m_type), index);
  cfg::Set(cfg::configTD::channel, read.channel, index);
  cfg::Set(cfg::configTD::protocolTD, read.protocol, index);
  if (read.linkSpeed != 0) cfg::Set(cfg::configTD::linkspeed, read.linkSpeed, index);
  cfg::Set(cfg::configTD::scrambler, read.scrambler, index);
  cfg::Set(cfg::configTD::FEC, read.fec, index);
  cfg::Set(cfg::configTD::sensitivity, SensitivityName(read.sensitivity), index);
  // Only code 1 is stored as 4FSK; every other code is stored as GMSK.
  cfg::Set(cfg::configTD::modulation, read.modulation == 1 ? "4FSK" : "GMSK", index);
}

void CRadioPcc::StoreChannelTable(const uint32_t* receive, const uint32_t* transmit, uint32_t size) const {
  const uint32_t index = RadioIndexFromPort(m_letter);
  uint32_t count = 0;
  const uint32_t elements = cfg::channelsTD::receive_frq.elements;
  // The loop runs over all configured elements, not just size, so entries past size are written as
  // 0 and no earlier value stays behind.
  for (uint32_t c = 0; c < elements; ++c) {
    const uint32_t rx = c < size ? receive[c] : 0;
    const uint32_t tx = c < size ? transmit[c] : 0;
    cfg::Set(cfg::channelsTD::receive_frq, rx, index, c);
    cfg::Set(cfg::channelsTD::transmit_frq, tx, index, c);
    // count is the number of entries that have any frequency, so a zero pair between filled ones
    // is not counted: 8 filled entries among a size of 10 store 8.
    if (rx != 0 || tx != 0) ++count;
  }
  cfg::Set(cfg::channelsTD::nb_channel, count, index);
  cfg::Set(cfg::channelsTD::typeTableTD, RadioTypeName(m_type), index);
}

CGNSSStatus CRadioPcc::UpdateProcess(const uint8_t* bytes, uint32_t length) {
  // bytes[1] is the answer length, from 2 up to the link's frame size; at least 3 bytes are needed
  // because the frame to write starts at bytes + 2.
  if (bytes == nullptr || length < 3 || bytes[1] < 2 || bytes[1] > CGNSSLinkProtocol::kRadioFrameSize) {
    return CGNSSStatusRefused;
  }
  m_passSync = bytes[0];
  m_passLength = bytes[1];
  // Taken from bytes 3 and 4, which are bytes 1 and 2 of the frame that starts at bytes + 2; each
  // is 0 when the input is too short.
  m_passCommand = length > 3 ? bytes[3] : 0;
  m_passValue = length > 4 ? bytes[4] : 0;
  TracePrintf("UpdateProcess: response size (%d) sync(%02x)\r\n", m_passLength, m_passSync);
  if (m_link != nullptr) {
    m_link->SetRadioFrameSync(m_passSync, kAnyAnswer, m_passLength);
    m_link->SetState(CGNSSLinkProtocol::kWaiting);
  }
  WriteRadio(bytes + 2, length - 2);
  return CGNSSRadioWait;
}

bool CRadioPcc::ReplyPassThrough(const char* model) {
  // 32 characters for the prefix plus two hex digits for each frame byte.
  char reply[32 + 2 * CGNSSLinkProtocol::kRadioFrameSize];
  int n = std::snprintf(reply, sizeof reply, "$PQRVR,RDP,PCC,%c,%s,%02x,%u,", m_letter, model, m_passSync,
                        m_passLength);
  // Each pass needs room for two hex digits and the terminator; a failed or truncated print stops
  // the loop, and the text built so far is still sent.
  for (uint32_t i = 0; i < m_passLength && n > 0 && static_cast<size_t>(n) + 3 < sizeof reply; ++i) {
    n += std::snprintf(reply + n, sizeof reply - static_cast<size_t>(n), "%02x", m_frame[i]);
  }
  if (m_requestingPort != kRadioNoPort) SendTo(m_requestingPort, reply);
  // true only when the answer's first byte is the reset command; this check runs even when no port
  // asked.
  if (m_frame[0] != pcc::kReset) return false;
  TracePrintf("RDP PCC cmd reset\n");
  return true;
}
