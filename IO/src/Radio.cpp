/*
 * Implements the radio-driver base that every radio type shares: the maps between port letters,
 * radio names and configuration slots, and the request state machine that drivers fill with their
 * radio's language. A request enters through StartRequest or StartPassThrough, advances through
 * DispatchEvent (answers) and OnTimer (time-outs), which both pass through OnEvent and NextState,
 * and finishes in EndRequest, EndEndedRequest or a failure path that calls Reset. Progress is
 * driven by mails 69 and 70 to mailbox 19, which start and stop the port's time-out. State is
 * shared with the port's CGNSSLinkProtocol (link state, idle flag, answer buffers) and with the
 * reply functions installed by SetRadioReplies. The ports waiting for the parameter reply are
 * answered once, after the driver is reset.
 */
#include "IO/src/Radio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

// Installed by SetRadioReplies (release) and read at the end of requests (acquire); while they are
// null, EndRequest and AnswerWaitingPorts send no reply.
std::atomic<void (*)(CRadio&, uint8_t)> g_parametersReply{nullptr};
std::atomic<void (*)(CRadio&, uint8_t)> g_channelTableReply{nullptr};

// Number of configuration slots; RadioIndexFromPort also returns this value to mean "no slot", so
// index checks compare with >=.
constexpr uint32_t kRadioInstances = 4;
constexpr uint32_t kPassThroughSettleMs = 100;
constexpr uint32_t kRetriesMax = 5;

struct TypeName {
  uint32_t code;
  const char* name;
};
// Codes 1 to 8 with their names; 5 has none.
constexpr TypeName kTypeNames[] = {
    {kRadioNone, "NONE"}, {kRadioKVL, "KVL"}, {kRadioPDL, "PDL"}, {kRadioKDL, "KDL"},
    {kRadioLFE, "LFE"},   {kRadioLFA, "LFA"}, {kRadioADL, "ADL"}, {kRadioAutoDetect, "UNKNOWN"},
};

// Maps the stored sensitivity text to its settings code; "HIG" and any unrecognised text both give
// 0.
uint8_t SensitivityCode(const std::string& text) {
  if (text == "MED") return 1;
  if (text == "LOW") return 2;
  if (text == "OFF") return 3;
  return 0;
}

}  // namespace

void SetRadioReplies(const CGNSSRadioReplies& replies) {
  g_parametersReply.store(replies.parameters, std::memory_order_release);
  g_channelTableReply.store(replies.channelTable, std::memory_order_release);
}

void AttachStoredRadio(CGNSSStream& stream) {
  // Only ports A, B, D and F have a slot; every other letter returns before the lock is taken.
  const uint32_t index = RadioIndexFromPort(stream.Letter());
  if (index >= kRadioInstances) return;
  CGNSSLinkProtocol& radioLink = stream.Link();
  // The lock is held until return, so reading the stored type and creating the driver cannot
  // interleave with an RDP command that stores a type and builds its driver.
  auto lock = radioLink.LockRadio();
  const uint32_t type = RadioModelFromName(cfg::Get(cfg::typeTD::typeTD, index).c_str());
  if (type == kRadioAutoDetect) return;
  // An existing driver of the stored type is kept, because it may already be running a request.
  if (const CRadio* radio = radioLink.Radio(); radio != nullptr && radio->GetRadioType() == type) return;
  radioLink.CreateRadioLink(type, &stream);
}

uint32_t RadioIndexFromPort(uint8_t letter) {
  switch (letter) {
    case 'A': return 0;
    case 'B': return 1;
    case 'D': return 2;
    case 'F': return 3;
    default: return kRadioInstances;
  }
}

// A null name or any unrecognised text gives kRadioNone, so only the exact string "UNKNOWN"
// selects auto-detection.
uint32_t RadioModelFromName(const char* name) {
  if (name == nullptr) return kRadioNone;
  for (const TypeName& row : kTypeNames) {
    if (std::strcmp(name, row.name) == 0) return row.code;
  }
  return kRadioNone;
}

// Codes with no row (5, and any value above 8) fall through to "UNKNOWN".
const char* RadioTypeName(uint32_t code) {
  if (code == kRadioAutoDetect) return "UNKNOWN";
  for (const TypeName& row : kTypeNames) {
    if (row.code == code) return row.name;
  }
  return "UNKNOWN";
}

// ---------------------------------------------------------------------------

CRadio::CRadio() = default;

CRadio::CRadio(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link)
    : m_owner(owner), m_link(link), m_letter(letter) {
  // Settings are read only when a port letter is given; the default constructor leaves them
  // cleared.
  ReadSettings();
}

CRadio::~CRadio() = default;

void CRadio::ReadSettings() {
  const uint32_t index = RadioIndexFromPort(m_letter);
  // Clearing to defaults first means that when validity is 0 every other field reads 0, not values
  // left from an earlier read.
  m_settings = CGNSSRadioSettings{};
  m_settings.validity = cfg::Get(cfg::configTD::validity, index);
  if (m_settings.validity == 0) return;
  m_settings.channel = cfg::Get(cfg::configTD::channel, index);
  m_settings.protocol = cfg::Get(cfg::configTD::protocolTD, index);
  m_settings.linkSpeed = cfg::Get(cfg::configTD::linkspeed, index);
  m_settings.sensitivity = SensitivityCode(cfg::Get(cfg::configTD::sensitivity, index));
  m_settings.channelSpacing = cfg::Get(cfg::configTD::channel_spacing, index);
  m_settings.scrambler = cfg::Get(cfg::configTD::scrambler, index);
  m_settings.fec = cfg::Get(cfg::configTD::FEC, index);
  // Any modulation text other than "4FSK" (for example "GMSK") gives 0.
  m_settings.modulation = cfg::Get(cfg::configTD::modulation, index) == "4FSK" ? 1 : 0;
  m_settings.rfLevel = cfg::Get(cfg::configTD::RF_level, index);
}

void CRadio::Reset() {
  if (m_link != nullptr) {
    // The result is discarded; the call only consumes a due flag so that no stale time-out
    // survives the reset.
    m_link->TakeRadioTimeoutDue();
    m_link->SetState(CGNSSLinkProtocol::kPassThrough);
    m_link->ClearNtripBuffers();
    m_link->SetRadioLinkIdle(true);
  }
  m_requestingPort = kRadioNoPort;
  m_requestKind = kRadioRequestNone;
  m_replyForm = kRadioReplyNone;
  m_describeFailed = 0;
  m_state = kRadioStateIdle;
  m_passThroughTicks = 0;
  m_work.reset();
  m_workAsker = kRadioNoPort;
}

bool CRadio::BeginWork(uint8_t asker) {
  // Each request gets a new work, which replaces any previous one. Once a newer command or the
  // stop ends this work, WriteRadio sends nothing and Pause returns early.
  m_work = std::make_unique<runtime::cWork>(runtime::cOwner::Radio(m_letter), 0);
  m_workAsker = asker;
  if (asker != kRadioNoPort) {
    // The asker's default answer is NAK; it is what the asker receives if the work is ended before
    // the request answers.
    m_work->SetAsker([asker](const char* text) { SendTo(asker, text); }, "$PQRVR,NAK");
  }
  return !m_work->Ended();
}

bool CRadio::RequestEnded() const { return m_work != nullptr && m_work->Ended(); }

bool CRadio::Pause(uint32_t ms) const {
  // With no running request, only the service's stop can cut the pause short.
  const runtime::cWork& work = m_work != nullptr ? *m_work : runtime::StopOnlyWork();
  return runtime::Pause(work, ms) == runtime::cWaitEnd::kTimeout;
}

void CRadio::Reply(const char* text) {
  // The requesting port is cleared before sending, so a second Reply for the same request sends
  // nothing.
  const uint8_t to = std::exchange(m_requestingPort, kRadioNoPort);
  if (to == kRadioNoPort) return;
  if (m_work != nullptr && to == m_workAsker) {
    m_work->Answer(text);
  } else {
    SendTo(to, text);
  }
}

void CRadio::EndEndedRequest() {
  TracePrintf("Radio request on %c ended by a newer command or the stop\r\n", m_letter);
  Reply("$PQRVR,NAK");
  AnswerWaitingPorts(true);
  Reset();
  PostTimer(CGNSSMailRadioDone);
}

void CRadio::ManageUHFPowerControl() {
  TracePrintf("ManageUHFPowerControl for all Radio except ADL\r\n");
  // The power-control step of the other radios has no effect on this receiver.
}

CGNSSStatus CRadio::ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t /*port*/) {
  // This busy check is the only guard against a second request while one runs; it returns before
  // any field is changed.
  if (m_state != kRadioStateIdle) return CGNSSRadioBusy;
  m_requestingPort = kRadioNoPort;
  ReadSettings();
  m_replyForm = request.kind == kRadioRequestQuery ? request.replyForm : kRadioReplyNone;
  m_describeFailed = 0;
  m_retries = 0;
  m_error = 0;
  m_passThroughTicks = 0;
  m_requestKind = request.kind;
  m_changeMask = request.changeMask;
  // Kinds 2 to 5 start the machine in the enter state. Any other kind leaves it idle, with the
  // kind and mask recorded.
  const bool runs = request.kind >= kRadioRequestPassThrough && request.kind <= kRadioRequestWrite;
  m_state = runs ? kRadioStateEnter : kRadioStateIdle;
  return CGNSSStatusOk;
}

CGNSSStatus CRadio::StartRequest(const CGNSSRadioRequest& request, uint8_t port) {
  // A second request while one runs is refused before anything is touched.
  const CGNSSStatus applied = ApplyNewSettings(request, port);
  if (applied == CGNSSRadioBusy) return CGNSSRadioBusy;
  m_requestingPort = port;
  // Begun after a newer command or the stop: answered NAK, nothing sent.
  if (!BeginWork(port)) {
    // Reset without a reply: BeginWork already gave the asker its NAK.
    Reset();
    return CGNSSStatusFailed;
  }
  const CGNSSStatus status = DropToCommandMode();
  // Only 55 with a live work leaves the request running; the time-out is then started with mail
  // 69.
  if (status == CGNSSRadioWait && !RequestEnded()) {
    PostTimer(CGNSSMailRadioRequest);
    return status;
  }
  ReplyNak();
  Reset();
  // A request that returned 55 but had already been ended is reported as a plain failure, not as
  // waiting.
  return status == CGNSSRadioWait ? CGNSSStatusFailed : status;
}

CGNSSStatus CRadio::StartPassThrough(const uint8_t* bytes, uint32_t length, uint8_t port) {
  // The time-out is started before the settle pause. The pause's result is not checked, because
  // UpdateProcess's writes send nothing once the work has ended.
  PostTimer(CGNSSMailRadioRequest);
  Pause(kPassThroughSettleMs);
  m_requestingPort = port;
  return UpdateProcess(bytes, length);
}

CGNSSStatus CRadio::OnEvent(uint32_t event, const uint8_t* data, uint32_t length) {
  switch (event) {
    case CGNSSRadioEventAnswer: {
      // At most 199 bytes are kept, leaving room for the terminator; for example, a 250-byte
      // answer is truncated to 199 bytes, and a null data pointer gives an empty response.
      const uint32_t n = std::min<uint32_t>(data != nullptr ? length : 0, sizeof m_response - 1);
      if (n > 0) std::memcpy(m_response, data, n);
      m_response[n] = '\0';
      m_responseLength = n;
      // A good answer resets the bad-frame count, so the next step starts with a fresh retry
      // budget.
      m_retries = 0;
      const CGNSSStatus result = ProcessResponse();
      if (result == CGNSSRadioNextState) {
        NextState();
      } else if (result == CGNSSRadioReset) {
        // The request ended with its own answer (a pass-through's).
        Reset();
        AnswerWaitingPorts(false);
        return CGNSSStatusOk;
      } else if (result == CGNSSRadioComplete) {
        EndRequest(event);
        return CGNSSStatusOk;
      }
      break;
    }
    case CGNSSRadioEventTimeout:
      Alarm(CGNSSAlarmNoRadio);
      return CGNSSStatusTimeout;
    case CGNSSRadioEventBadFrame: {
      // Bad frames are retried only while entering command mode and during a PDL write; in every
      // other state a bad frame fails at once.
      const bool retried = m_state == kRadioStateEnter || (m_type == kRadioPDL && m_state == kRadioStateWrite);
      if (!retried) {
        Alarm(CGNSSAlarmRadioCorrupted);
        return CGNSSStatusBadChecksum;
      }
      // Trace of the retries: in the enter state, bad frames 1 to 5 raise the count to 5 and each
      // resends the step through the state switch below; the sixth raises the alarm and resets the
      // count to 0.
      if (m_retries >= kRetriesMax) {
        // A PDL write keeps its count at the bound: every further bad answer fails.
        if (m_state == kRadioStateEnter) m_retries = 0;
        Alarm(CGNSSAlarmRadioCorrupted);
        return CGNSSStatusBadChecksum;
      }
      ++m_retries;
      break;
    }
    case CGNSSRadioEventRefused:
      Alarm(CGNSSAlarmRadioResponse);
      return CGNSSStatusRefused;
    default: return CGNSSStatusRefused;
  }
  // Reached after an answer that moved or kept the state, or after a retried bad frame; the
  // current state's step is (re)sent.
  switch (m_state) {
    case kRadioStateIdle: return CGNSSStatusOk;
    case kRadioStateEnter: return DropToCommandMode();
    case kRadioStatePassThrough: return CGNSSRadioPassAnswer;
    case kRadioStateLevel:
    case kRadioStateQuery: return QuerySettings();
    case kRadioStateWrite: return WriteSettings();
    case kRadioStateLeave: return ReturnToDataMode();
    default: return CGNSSStatusRefused;
  }
}

uint32_t CRadio::NextState() {
  switch (m_state) {
    case kRadioStateEnter:
      // A describe request goes to query unless the driver has flagged a failure, in which case
      // the error is set and the machine goes straight to leaving command mode.
      if (m_requestKind == kRadioRequestDescribe) {
        if (m_describeFailed != 0) {
          m_error = 1;
          m_state = kRadioStateLeave;
        } else {
          m_state = kRadioStateQuery;
        }
      } else if (m_requestKind >= kRadioRequestPassThrough && m_requestKind <= kRadioRequestWrite) {
        // The state numbers 2 to 5 equal the request kinds, so the kind becomes the state.
        // Example: write (5) goes 1 -> 5 -> 7.
        m_state = m_requestKind;
      }
      break;
    case kRadioStatePassThrough:
    case kRadioStateLevel:
    case kRadioStateQuery:
    case kRadioStateWrite: m_state = kRadioStateLeave; break;
    default: break;
  }
  return m_state;
}

void CRadio::EndRequest(uint32_t event) {
  Describe(event);
  if (m_requestKind != kRadioRequestDescribe) {
    if (m_error != 0) {
      TracePrintf("TD Warning => NAK response\r\n");
      ReplyNak();
      AnswerWaitingPorts(true);
      // Reset clears the kind, but ClearStoredSettings needs it to see a failed write, so the kind
      // is saved and restored around the reset.
      const uint32_t kind = m_requestKind;
      Reset();
      m_requestKind = kind;
      // A failed write starts a query here, which the final reset must not end.
      ClearStoredSettings();
      return;
    }
    {
      if (m_requestKind == kRadioRequestWrite) ReplyAck();
      const uint8_t to = m_requestingPort;
      if (m_replyForm == kRadioReplyParameters || m_replyForm == kRadioReplyChannelTable) {
        const auto reply = m_replyForm == kRadioReplyParameters ? g_parametersReply.load(std::memory_order_acquire)
                                                                 : g_channelTableReply.load(std::memory_order_acquire);
        // The reply is the request's one answer to its asker.
        const bool owed = to != kRadioNoPort && (m_work == nullptr || to != m_workAsker || m_work->Answer(nullptr));
        if (reply != nullptr && owed) reply(*this, to);
        m_requestingPort = kRadioNoPort;
        m_replyForm = kRadioReplyNone;
      }
    }
  }
  // Waiting ports are answered only after the reset, so a reply callback sees an idle driver.
  Reset();
  AnswerWaitingPorts(false);
}

void CRadio::AnswerWaitingPorts(bool failed) {
  // The mask is cleared before any reply is sent, so each waiting port is answered once. Example:
  // mask 0b101 answers 'A' and then 'C'.
  const uint32_t waiting = std::exchange(m_parametersWaiting, 0u);
  if (waiting == 0) return;
  const auto reply = g_parametersReply.load(std::memory_order_acquire);
  for (uint32_t bit = 0; bit < 26; ++bit) {
    if ((waiting & (1u << bit)) == 0) continue;
    const auto to = static_cast<uint8_t>('A' + bit);
    if (failed) {
      SendTo(to, "$PQRVR,NAK");
    } else if (reply != nullptr) {
      reply(*this, to);
    }
  }
}

bool CRadio::EndEndedRequestNow() {
  if (!Busy() || !RequestEnded()) return false;
  EndEndedRequest();
  return true;
}

void CRadio::ClearStoredSettings() {
  const uint32_t index = RadioIndexFromPort(m_letter);
  cfg::Set(cfg::configTD::validity, 0, index);
  cfg::Set(cfg::channelsTD::typeTableTD, "NONE", index);
  cfg::Set(cfg::advancedPower::typeTD, "NONE", index);
  m_settings.validity = 0;
  // Only a failed write is followed by a new request; any other kind is simply forgotten.
  if (m_requestKind != kRadioRequestWrite) {
    m_requestKind = kRadioRequestNone;
    return;
  }
  // A write that failed: the radio is asked for its settings again.
  m_requestKind = kRadioRequestNone;
  CGNSSRadioRequest query;
  query.port = m_letter;
  query.kind = kRadioRequestQuery;
  // This query has no asker ('N'), so its result reaches no port; it runs as a new request on this
  // driver.
  StartRequest(query, kRadioNoPort);
}

void CRadio::DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length) {
  // A request ended by a newer command ends quietly here, before its event is looked at.
  if (RequestEnded()) {
    EndEndedRequest();
    return;
  }
  // A time-out that expired while the last answer was taken comes first; an
  // answer after it belongs to no request.
  if (m_link != nullptr && m_link->TakeRadioTimeoutDue()) {
    OnTimer();
    if (m_state == kRadioStateIdle) return;
  }
  CGNSSStatus result = OnEvent(event, data, length);
  // Ended while it took the event (a pause it made): not a failure of the radio.
  if (RequestEnded()) {
    EndEndedRequest();
    return;
  }
  // Any result other than 55, 0 or 61 is a failure of the radio.
  if (result != CGNSSRadioWait && result != CGNSSStatusOk && result != CGNSSRadioPassAnswer) {
    ReplyNak();
    if (m_requestKind != kRadioRequestPassThrough) {
      AnswerWaitingPorts(true);
      // Reset before the settings are cleared: a failed write starts a query there.
      const uint32_t kind = m_requestKind;
      Reset();
      m_requestKind = kind;
      ClearStoredSettings();
    } else {
      // A failed pass-through keeps its settings; its result is turned into 61 so that the
      // time-out is stopped below.
      result = CGNSSRadioPassAnswer;
    }
  }
  // Mail 70 stops the port's time-out once the request has ended or a pass-through answer has
  // arrived.
  if (result == CGNSSRadioPassAnswer || m_state == kRadioStateIdle) PostTimer(CGNSSMailRadioDone);
}

void CRadio::OnTimer() {
  // The request was ended by a newer command or the stop: its time-out is
  // no radio's silence.
  if (RequestEnded()) {
    EndEndedRequest();
    return;
  }
  if (m_requestKind == kRadioRequestPassThrough && m_state == kRadioStateEnter) {
    // The radio has not answered the pass-through's enter sequence. The
    // one-shot time-out runs again; after a few ticks the request ends, so
    // that a silent radio cannot keep every later request busy.
    if (++m_passThroughTicks < kPassThroughTicks) {
      PostTimer(CGNSSMailRadioRequest);
      return;
    }
    Alarm(CGNSSAlarmNoRadio);
    ReplyNak();
    AnswerWaitingPorts(true);
    Reset();
    return;
  }
  if (m_state == kRadioStateIdle) return;  // a late expiry of an ended request
  const CGNSSStatus result = OnEvent(CGNSSRadioEventTimeout, nullptr, 0);
  // 57 ("nothing to do") is tolerated here in addition to 55 and 0.
  if (result != CGNSSRadioWait && result != CGNSSStatusOk && result != CGNSSRadioNothing) {
    ReplyNak();
    // A pass-through that has left the enter state gets only its NAK: no reset, no waiting
    // replies, no clearing of settings.
    if (!(m_requestKind == kRadioRequestPassThrough && m_state != kRadioStateEnter)) {
      AnswerWaitingPorts(true);
      const uint32_t kind = m_requestKind;
      Reset();
      m_requestKind = kind;
      ClearStoredSettings();
    }
  }
  if (result == CGNSSRadioWait) PostTimer(CGNSSMailRadioRequest);
}

void CRadio::ReplyAck() { Reply("$PQRVR,ACK"); }

void CRadio::ReplyNak() { Reply("$PQRVR,NAK"); }

void CRadio::SendTo(uint8_t to, const char* text) {
  // A letter with no registered stream sends nothing.
  if (CGNSSStream* stream = GetStreamByPort(to)) stream->SendAnswer(text, 1);
}

void CRadio::PostTimer(uint32_t code) const {
  if (cMailBox* mailBox = GetMailBox(CGNSSMailBoxRadio)) SendMail(mailBox, code, m_letter, 0, nullptr);
}

void CRadio::WriteRadio(const void* bytes, uint32_t length) const {
  // Nothing reaches the radio once its request was ended.
  if (m_owner != nullptr && !RequestEnded()) m_owner->WriteRadioBytes(bytes, length);
}

void CRadio::WriteRadio(const char* text) const { WriteRadio(text, static_cast<uint32_t>(std::strlen(text))); }

void CRadio::SetLinkIdle(bool idle) const {
  if (m_link != nullptr) m_link->SetRadioLinkIdle(idle);
}

void CRadio::SetLinkState(uint32_t state) const {
  if (m_link != nullptr) m_link->SetState(state);
}

void CRadio::ClearAnswerBuffers() const {
  if (m_link != nullptr) m_link->ClearNtripBuffers();
}

void CRadio::Alarm(uint32_t code) { runtime::RaiseAlarm(code, 0); }
