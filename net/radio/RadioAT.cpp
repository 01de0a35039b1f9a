/*
 * Drives three AT-command radio types (KDL, LFE and LFA, picked by m_type) through their text
 * command mode. DropToCommandMode leaves data mode with returns, ATO and a guarded "+++", then
 * asks for the channel register, whose answer goes to EnterAnswer. Each later step sends one query
 * or write line chosen by m_step from per-type tables. ProcessResponse parses the answer line and
 * dispatches on m_state to an answer method, which advances m_step, repeats the step after a bad
 * answer, or ends the request through Failed. Describe copies a finished query into the
 * configuration, and ReturnToDataMode sends ATO.
 */
#include "net/radio/RadioAT.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "runtime/Trace.h"

// The answer lines are parsed whole and the register key is checked here, so
// the stream hands over every line (no text prefix): an "ERROR" in place of a
// register's value reaches the driver instead of waiting for the time-out.

namespace {

constexpr uint32_t kEnterFirstMs = 2000;
constexpr uint32_t kEnterReturnMs = 1000;
constexpr uint32_t kEnterEscapeMs = 2000;
constexpr uint32_t kEscapeAfterMs = 1000;
// A short pause before each query line.
constexpr uint32_t kQueryPauseMs = 50;

// KDL query steps: link speed, protocol, squelch, bandwidth, version,
// frequencies; the channel comes with the enter answer; level at 8.
constexpr uint32_t kKdlQueryAnswers = 6;
// The level step lies past every query table index, so QueryOf tests for it before the tables.
constexpr uint32_t kKdlLevelStep = 8;
constexpr uint32_t kKdlVersionStep = 4;
// The KDL write steps are 0..3 (channel, speed, protocol, squelch); step 4 sends AT&W. The LF
// types write the channel and RF level, then store at step 2.
constexpr uint32_t kKdlStoreStep = 4;
// LFE, LFA: channel, version, RF output level; level at 4.
constexpr uint32_t kLfQueryAnswers = 3;
constexpr uint32_t kLfLevelStep = 4;
constexpr uint32_t kLfVersionStep = 1;
constexpr uint32_t kLfStoreStep = 2;

// The order must match the step cases in QueryAnswer: speed, protocol, squelch, bandwidth,
// version, frequencies.
constexpr const char* kKdlQueries[] = {"ATS254?\r", "ATS251?\r", "ATS255?\r", "ATS250?\r", "AT/V\r", "ATS200?\r"};
constexpr const char* kLfeQueries[] = {"ATS200?\r", "AT/V\r", "ATS231?\r"};
constexpr const char* kLfaQueries[] = {"ATS201?\r", "AT/V\r", "ATS231?\r"};
constexpr const char* kLevelQuery = "ATS230?\r";

// KDL and LFA keep the channel in register 201 and LFE in 200; FirstRegister picks between them.
constexpr uint16_t kRegChannelKdl = 201;
constexpr uint16_t kRegChannelLfe = 200;
constexpr uint16_t kRegSpeed = 254;
constexpr uint16_t kRegProtocol = 251;
constexpr uint16_t kRegSquelch = 255;
constexpr uint16_t kRegBandwidth = 250;
constexpr uint16_t kRegFrequencies = 200;
constexpr uint16_t kRegRfLevel = 231;
constexpr uint16_t kRegLevel = 230;

// LFE channel c is written as kLfeRegisters[c]; kLfeFrequencies is the fixed channel table
// Describe stores for LFE.
constexpr uint8_t kLfeRegisters[] = {19, 84, 85};
constexpr uint32_t kLfeFrequencies[] = {869450000, 869525000, 869600000};

// Squelch values 0..3 by name; Describe clamps anything above 3 to "OFF".
constexpr const char* kSensitivityNames[] = {"HIG", "MED", "LOW", "OFF"};

}  // namespace

CRadioAT::CRadioAT(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link, uint8_t type)
    : CRadio(owner, letter, link) {
  m_type = type;
}

const char* CRadioAT::Name() const { return RadioTypeName(m_type); }

bool CRadioAT::LfeRegisterOfChannel(uint8_t channel, uint8_t& value) {
  // Only channels 0..2 have a register value; for others WriteSettings raises the settings alarm.
  if (channel >= sizeof kLfeRegisters) return false;
  value = kLfeRegisters[channel];
  return true;
}

bool CRadioAT::LfeChannelOfRegister(int32_t value, uint8_t& channel) {
  for (uint8_t c = 0; c < sizeof kLfeRegisters; ++c) {
    if (kLfeRegisters[c] == value) {
      channel = c;
      return true;
    }
  }
  return false;
}

// Any speed other than 7600 or 9600 gives 0, which KdlSpeedOfCode reads back as 4800.
uint8_t CRadioAT::KdlSpeedCode(uint16_t speed) {
  switch (speed) {
    case 7600: return 1;
    case 9600: return 2;
    default: return 0;
  }
}

// An unknown code gives 0, and QueryAnswer fails the request on it.
uint16_t CRadioAT::KdlSpeedOfCode(int32_t code) {
  switch (code) {
    case 0: return 4800;
    case 1: return 7600;
    case 2: return 9600;
    default: return 0;
  }
}

void CRadioAT::Init() {
  m_new = NewValues{};
  cfg::Set(cfg::typeTD::typeTD, Name(), RadioIndexFromPort(m_letter));
}

void CRadioAT::Reset() {
  CRadio::Reset();
  m_step = 0;
}

uint32_t CRadioAT::QueryAnswers() const { return m_type == kRadioKDL ? kKdlQueryAnswers : kLfQueryAnswers; }
uint32_t CRadioAT::StoreStep() const { return m_type == kRadioKDL ? kKdlStoreStep : kLfStoreStep; }
uint16_t CRadioAT::FirstRegister() const { return m_type == kRadioLFE ? kRegChannelLfe : kRegChannelKdl; }

CGNSSStatus CRadioAT::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port) {
  const CGNSSStatus status = CRadio::ApplyNewSettings(request, port);
  if (status != CGNSSStatusOk) return status;
  m_step = 0;
  m_error = 0;
  // The bad-answer count restarts with each request.
  m_badAnswers = 0;
  m_readOk = false;
  m_new = NewValues{};
  m_read = ReadBack{};
  // A level request jumps straight to the type's level step.
  if (request.kind == kRadioRequestLevel) {
    m_step = m_type == kRadioKDL ? kKdlLevelStep : kLfLevelStep;
    return status;
  }
  if (request.kind != kRadioRequestWrite) return status;
  const uint8_t mask = request.changeMask;
  if (m_type == kRadioKDL) {
    if ((mask & 0x01) != 0) {
      m_new.channel = m_settings.channel;
      TracePrintf("NEW CHANNEL %d\n", m_new.channel);
    }
    if ((mask & 0x02) != 0) {
      // Protocol 2 is written as 1 and every other protocol as 0; QueryAnswer maps 1 back to 2.
      m_new.protocol = m_settings.protocol == 2 ? 1 : 0;
      TracePrintf("NEW PROTOCOL %d\n", m_settings.protocol);
    }
    if ((mask & 0x04) != 0) {
      m_new.linkSpeed = KdlSpeedCode(m_settings.linkSpeed);
      TracePrintf("NEW LINKSPEED %d\n", m_settings.linkSpeed);
    }
    if ((mask & 0x10) != 0) {
      m_new.squelch = m_settings.sensitivity;
      TracePrintf("NEW SQUELCH %d\n", m_new.squelch);
    }
  } else {
    const char* tag = m_type == kRadioLFE ? "LF_EU" : "LF_NA";
    if ((mask & 0x01) != 0) {
      m_new.channel = m_settings.channel;
      TracePrintf("%s NEW CHANNEL %d\n", tag, m_new.channel);
    }
    // The LF types act only on mask bits 0x01 and 0x80.
    if ((mask & 0x80) != 0) {
      m_new.rfLevel = m_settings.rfLevel;
      TracePrintf("%s NEW RF OUT LEVEL %d\n", tag, m_new.rfLevel);
    }
  }
  // With no change at all this is StoreStep, so only AT&W is sent.
  m_step = NextWriteStep(0);
  return status;
}

void CRadioAT::Send(const char* command) const { WriteRadio(command); }

CGNSSStatus CRadioAT::DropToCommandMode() {
  switch (m_type) {
    case kRadioKDL: TracePrintf("Adeunis KVL: Drop to command mode\n"); break;
    case kRadioLFE: TracePrintf("License free EU: Drop to command mode\n"); break;
    default: TracePrintf("License Free NA: Drop to command mode\n"); break;
  }
  SetLinkIdle(false);
  // The escape lines go out in pass-through state; the link waits for answers only after the
  // buffers are cleared.
  SetLinkState(CGNSSLinkProtocol::kPassThrough);
  Pause(kEnterFirstMs);
  // KDL gets one return; the LF types get two plus an extra pause.
  if (m_type == kRadioKDL) {
    Send("\r");
  } else {
    Send("\r\r");
    Pause(kEnterReturnMs);
  }
  Send("ATO\r");
  Pause(kEnterEscapeMs);
  Send("+++");
  Pause(kEscapeAfterMs);
  // Clearing here keeps answers to the escape lines from being taken as the channel answer.
  ClearAnswerBuffers();
  SetLinkState(CGNSSLinkProtocol::kWaiting);
  // The channel register asked for here is the one FirstRegister expects in EnterAnswer.
  Send(m_type == kRadioLFE ? "ATS200?\r" : "ATS201?\r");
  return CGNSSRadioWait;
}

CGNSSStatus CRadioAT::ReturnToDataMode() {
  if (m_link != nullptr) m_link->SetRadioTextPrefix(nullptr);
  Send("ATO\r");
  return CGNSSRadioWait;
}

const char* CRadioAT::QueryOf(uint32_t step) const {
  const uint32_t levelStep = m_type == kRadioKDL ? kKdlLevelStep : kLfLevelStep;
  if (step == levelStep) return kLevelQuery;
  switch (m_type) {
    case kRadioKDL: return step < std::size(kKdlQueries) ? kKdlQueries[step] : nullptr;
    case kRadioLFE: return step < std::size(kLfeQueries) ? kLfeQueries[step] : nullptr;
    default: return step < std::size(kLfaQueries) ? kLfaQueries[step] : nullptr;
  }
}

CGNSSStatus CRadioAT::QuerySettings() {
  const char* query = QueryOf(m_step);
  if (query == nullptr) {
    if (m_type == kRadioKDL) TracePrintf("Radio AdeunisKVL Bad Query %d\r\n", m_step);
    if (m_type == kRadioLFA) TracePrintf("License Free NA Bad Query %d\r\n", m_step);
    return CGNSSStatusRefused;
  }
  Pause(kQueryPauseMs);
  Send(query);
  return CGNSSRadioWait;
}

uint32_t CRadioAT::NextWriteStep(uint32_t step) const {
  for (; step < StoreStep(); ++step) {
    // KDL checks channel, speed, protocol, squelch in step order, and LF checks channel then RF
    // level. With only the KDL squelch changed, this returns 3.
    const uint8_t value = m_type == kRadioKDL
                              ? (step == 0 ? m_new.channel : step == 1 ? m_new.linkSpeed : step == 2 ? m_new.protocol : m_new.squelch)
                              : (step == 0 ? m_new.channel : m_new.rfLevel);
    if (value != kUnchanged) return step;
  }
  return step;
}

bool CRadioAT::WriteOf(uint32_t step, char* out, uint32_t size) const {
  // The store step is checked before the type, so every type ends with AT&W.
  if (step == StoreStep()) {
    std::snprintf(out, size, "AT&W\r");
    return true;
  }
  if (m_type == kRadioKDL) {
    switch (step) {
      case 0: std::snprintf(out, size, "ATS201=%d\r", m_new.channel); return true;
      case 1: std::snprintf(out, size, "ATS254=%d\r", m_new.linkSpeed); return true;
      case 2: std::snprintf(out, size, "ATS251=%d\r", m_new.protocol); return true;
      case 3: std::snprintf(out, size, "ATS255=%d\r", m_new.squelch); return true;
      default: return false;
    }
  }
  switch (step) {
    case 0: {
      // LFA writes the channel number itself; LFE writes its register value.
      if (m_type == kRadioLFA) {
        std::snprintf(out, size, "ATS201=%d\r", m_new.channel);
        return true;
      }
      uint8_t value = 0;
      if (!LfeRegisterOfChannel(m_new.channel, value)) return false;
      std::snprintf(out, size, "ATS200=%d\r", value);
      return true;
    }
    case 1: std::snprintf(out, size, "ATS231=%d\r", m_new.rfLevel); return true;
    default: return false;
  }
}

CGNSSStatus CRadioAT::WriteSettings() {
  // 24 bytes hold the longest line, for example "ATS255=255\r".
  char command[24];
  if (!WriteOf(m_step, command, sizeof command)) {
    // A channel the radio has no register value for.
    Alarm(CGNSSAlarmRadioSettings);
    return CGNSSStatusRefused;
  }
  Send(command);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioAT::OnEvent(uint32_t event, const uint8_t* data, uint32_t length) {
  if (event == CGNSSRadioEventAnswer && data != nullptr) {
    // Blank lines, and an "OK" (to "+++" or trailing a value) where no OK
    // is asked for, are no answers.
    at::Answer answer;
    const bool parsed = at::ParseAnswer(reinterpret_cast<const char*>(data), length, answer);
    uint32_t text = 0;
    while (text < length && (data[text] == '\r' || data[text] == '\n')) ++text;
    const bool blank = text == length;
    const bool unaskedOk = parsed && answer.kind == at::AnswerKind::kOk && m_state != kRadioStateWrite &&
                           m_state != kRadioStateLeave;
    if (blank || unaskedOk) return CGNSSRadioWait;
  }
  return CRadio::OnEvent(event, data, length);
}

CGNSSStatus CRadioAT::Failed(uint32_t alarm) {
  if (alarm != 0) Alarm(alarm);
  m_error = 1;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioAT::BadAnswer() {
  // The step is asked again; five bad answers end the request.
  if (++m_badAnswers >= kBadAnswersMax) return Failed(CGNSSAlarmRadioCorrupted);
  return CGNSSRadioWait;
}

CGNSSStatus CRadioAT::ProcessResponse() {
  at::Answer answer;
  // An answer that does not parse is handled as a bad answer, whatever the state.
  if (!at::ParseAnswer(m_response, m_responseLength, answer)) return BadAnswer();
  switch (m_state) {
    case kRadioStateEnter: return EnterAnswer(answer);
    case kRadioStateLevel: return LevelAnswer(answer);
    case kRadioStateQuery: return QueryAnswer(answer);
    case kRadioStateWrite: return WriteAnswer(answer);
    case kRadioStateLeave: return CGNSSRadioComplete;
    default: return CGNSSStatusRefused;
  }
}

CGNSSStatus CRadioAT::EnterAnswer(const at::Answer& answer) {
  int32_t value = 0;
  if (answer.reg != FirstRegister() || !at::WholeValue(answer, 0, value)) return BadAnswer();
  if (m_type == kRadioLFE) {
    uint8_t channel = kUnchanged;
    // An unknown LFE register value sets the error, so Describe skips the query, but the request
    // still moves on.
    if (!LfeChannelOfRegister(value, channel)) {
      m_error = 1;
      channel = kUnchanged;
    }
    TracePrintf("LF EU channel %d => %d\r\n", value, channel);
    m_read.channel = channel;
  } else if (value >= 0 && value <= 255) {
    if (m_type == kRadioKDL) TracePrintf("ADEUNIS chn %d\r\n", value);
    if (m_type == kRadioLFA) TracePrintf("License Free NA chn %d\r\n", value);
    m_read.channel = static_cast<uint8_t>(value);
  }
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioAT::LevelAnswer(const at::Answer& answer) {
  // An ERROR to the level query ends the request with the settings alarm.
  if (answer.kind == at::AnswerKind::kError) return Failed(CGNSSAlarmRadioSettings);
  int32_t level = 0;
  if (answer.reg != kRegLevel || !at::WholeValue(answer, 0, level)) return BadAnswer();
  m_read.level = level;
  const char* tag = m_type == kRadioKDL ? "ADEUNIS" : Name();
  TracePrintf("%s level %d from %s\r\n", tag, level, m_response);
  char reply[40];
  std::snprintf(reply, sizeof reply, "$PQRVR,RDP,LVL,%c,%d", m_letter, level);
  Reply(reply);
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioAT::QueryAnswer(const at::Answer& answer) {
  const uint32_t versionStep = m_type == kRadioKDL ? kKdlVersionStep : kLfVersionStep;
  // The version answer is stored as text with trailing CR and LF trimmed and cut to fit:
  // "V1.2\r\n" becomes "V1.2".
  if (m_step == versionStep) {
    // The version is whatever text the radio gives.
    uint32_t n = m_responseLength;
    while (n > 0 && (m_response[n - 1] == '\r' || m_response[n - 1] == '\n')) --n;
    n = std::min<uint32_t>(n, sizeof m_read.version - 1);
    std::memcpy(m_read.version, m_response, n);
    m_read.version[n] = '\0';
  } else {
    // An ERROR answer, or any line starting with 'E', fails the request with the settings alarm.
    if (answer.kind == at::AnswerKind::kError || m_response[0] == 'E') return Failed(CGNSSAlarmRadioSettings);
    int32_t value = 0;
    const bool whole = at::WholeValue(answer, 0, value);
    if (m_type == kRadioKDL) {
      switch (m_step) {
        case 0:
          if (answer.reg != kRegSpeed || !whole) return BadAnswer();
          m_read.linkSpeed = KdlSpeedOfCode(value);
          TracePrintf("ADEUNIS linkspeed %ld\r\n", static_cast<long>(m_read.linkSpeed));
          if (m_read.linkSpeed == 0) return Failed(CGNSSAlarmRadioSettings);
          break;
        case 1:
          if (answer.reg != kRegProtocol || !whole) return BadAnswer();
          if (value != 0 && value != 1) return Failed(CGNSSAlarmRadioSettings);
          m_read.protocol = value == 1 ? 2 : 0;
          TracePrintf("ADEUNIS protocol %d\r\n", m_read.protocol);
          break;
        case 2:
          if (answer.reg != kRegSquelch || !whole || value < 0 || value > 255) return BadAnswer();
          m_read.squelch = static_cast<uint8_t>(value);
          TracePrintf("ADEUNIS squelch %d\r\n", m_read.squelch);
          break;
        case 3:
          // The bandwidth is the answer's first micro value, stored unscaled; the trace shows it
          // divided by 1e6.
          if (answer.reg != kRegBandwidth || answer.micro[0] < 0) return BadAnswer();
          m_read.bandwidth = static_cast<uint32_t>(answer.micro[0]);
          TracePrintf("ADEUNIS bandwidth %ld (%.4f)\r\n", static_cast<long>(m_read.bandwidth),
                      static_cast<double>(m_read.bandwidth) / 1e6);
          break;
        default:
          if (answer.reg != kRegFrequencies) return BadAnswer();
          m_read.frequencyCount = 0;
          for (uint32_t i = 0; i < answer.count; ++i) {
            // Zero, negative, or too-large values are stored as 0.
            m_read.frequencies[i] = answer.micro[i] > 0 && answer.micro[i] <= UINT32_MAX
                                        ? static_cast<uint32_t>(answer.micro[i]) : 0;
          }
          m_read.frequencyCount = answer.count;
          break;
      }
    } else if (m_step == 0) {
      if (answer.reg != FirstRegister() || !whole) return BadAnswer();
      if (m_type == kRadioLFE) {
        uint8_t channel = 0;
        if (!LfeChannelOfRegister(value, channel)) return Failed(CGNSSAlarmRadioSettings);
        TracePrintf("LF EU channel %d => %d\r\n", value, channel);
        m_read.channel = channel;
      } else {
        if (value < 0 || value > 255) return BadAnswer();
        m_read.channel = static_cast<uint8_t>(value);
        TracePrintf("License Free NA chn %d\r\n", value);
      }
    } else {
      if (answer.reg != kRegRfLevel || !whole || value < 0 || value > 255) return BadAnswer();
      m_read.rfLevel = static_cast<uint8_t>(value);
      TracePrintf(m_type == kRadioLFE ? "LF EU RF out level %d\r\n" : "License Free NA RF out level %d\r\n", value);
    }
  }
  // A good answer clears the bad-answer count before moving on.
  m_badAnswers = 0;
  ++m_step;
  if (m_step < QueryAnswers()) return CGNSSRadioWait;
  m_readOk = true;
  return CGNSSRadioNextState;
}

CGNSSStatus CRadioAT::WriteAnswer(const at::Answer& /*answer*/) {
  // Any answer not starting with 'O' ends the request with m_error set and no alarm.
  if (m_responseLength == 0 || m_response[0] != 'O') return Failed(0);
  if (m_step >= StoreStep()) return CGNSSRadioNextState;
  // Steps with no change are skipped, and the store step follows the last one.
  m_step = NextWriteStep(m_step + 1);
  return CGNSSRadioWait;
}

void CRadioAT::Describe(uint32_t /*event*/) {
  if (m_requestKind != kRadioRequestQuery || m_error != 0 || !m_readOk) return;
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::typeTD::typeTD, Name(), index);
  // The channel is skipped when it stayed kUnchanged.
  if (m_read.channel != kUnchanged) cfg::Set(cfg::configTD::channel, m_read.channel, index);
  if (m_type == kRadioKDL) {
    cfg::Set(cfg::configTD::protocolTD, m_read.protocol, index);
    cfg::Set(cfg::configTD::linkspeed, m_read.linkSpeed, index);
    // Squelch 7, for example, is stored as "OFF".
    cfg::Set(cfg::configTD::sensitivity, kSensitivityNames[std::min<uint32_t>(m_read.squelch, 3)], index);
    cfg::Set(cfg::configTD::bandwidth, m_read.bandwidth, index);
  } else {
    cfg::Set(cfg::configTD::RF_level, m_read.rfLevel, index);
  }
  cfg::Set(cfg::configTD::validity, 2, index);
  // LFA stores no channel table, but its type name is still written as the table type below.
  if (m_type != kRadioLFA) {
    // The table is marked unread while it is rewritten.
    cfg::Set(cfg::channelsTD::typeTableTD, "NONE", index);
    const uint32_t* frequencies = m_type == kRadioLFE ? kLfeFrequencies : m_read.frequencies;
    const uint32_t count = m_type == kRadioLFE ? static_cast<uint32_t>(std::size(kLfeFrequencies)) : m_read.frequencyCount;
    uint32_t used = 0;
    const uint32_t elements = cfg::channelsTD::receive_frq.elements;
    // Every element is written, with zeros past the count; nb_channel counts only the nonzero
    // ones, so LFE stores 3.
    for (uint32_t c = 0; c < elements; ++c) {
      const uint32_t f = c < count ? frequencies[c] : 0;
      cfg::Set(cfg::channelsTD::receive_frq, f, index, c);
      cfg::Set(cfg::channelsTD::transmit_frq, f, index, c);
      if (f != 0) ++used;
    }
    cfg::Set(cfg::channelsTD::nb_channel, used, index);
  }
  // The type name replaces "NONE" only after the table has been rewritten.
  cfg::Set(cfg::channelsTD::typeTableTD, Name(), index);
  cfg::Set(cfg::configTD::version, m_read.version, index);
}
