// The circuit-switched data call of the GSM link, over the telephony
// stand-in (platform/Telephony.h).
//
// The state the telephony callback writes (call result, connect in hand,
// answer pending) is atomic; the data device is shared under a lock, and
// every operation on it fails once its call has ended.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/PortTable.h"
#include "config/ConfigKeys.h"
#include "net/GsmLink.h"
#include "net/RepeatedLines.h"
#include "platform/Clock.h"
#include "platform/Serial.h"
#include "platform/Telephony.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Wait.h"

namespace {

constexpr uint32_t kAlarmWriteError = 16;
constexpr uint32_t kAlarmPowerError = 19;
constexpr uint32_t kAlarmDialError = 62;
constexpr uint32_t kGsmMailBox = 22;
constexpr uint32_t kRedialPauseMs = 3000;
constexpr uint32_t kOfferPauseMs = 1500;
constexpr uint32_t kHangUpPauseMs = 5000;
constexpr uint8_t kMaxDialChecks = 10;
// How long an attempt waits for the modem's result to its ATD: the time of
// the Gsm task's checks (every 4 s) but the last, which then ends the dial
// as timed out.
constexpr uint32_t kDialResultWaitMs = (kMaxDialChecks - 1) * 4000U;

// Call results.
constexpr uint32_t kResultConnected = 0;
constexpr uint32_t kResultFailed = 1;
constexpr uint32_t kResultDialling = 2;
constexpr uint32_t kResultIdle = 3;

// The data device's events: received character and error, and, so that a
// dropped call ends the read, DSR and carrier changes.
constexpr uint32_t kDataEvents = platform::kSerialEventRxChar | platform::kSerialEventError |
                                 platform::kSerialEventDsr | platform::kSerialEventRlsd;

const char* DisconnectText(uint32_t reason) {
  switch (reason) {
    case 0x1: return "Remote Party Disconnected";
    case 0x2: return "Disconnected: Unknown reason";
    case 0x4: return "Remote Party rejected call";
    case 0x8: return "Disconnected: Call was picked up on another phone";
    case 0x10: return "Disconnected: Forwarded";
    case 0x20: return "Disconnected: Busy";
    case 0x40: return "Disconnected: No Answer";
    case 0x80: return "Disconnected: Bad Address";
    case 0x100: return "Disconnected: Unreachable";
    case 0x200: return "Disconnected: Congestion";
    case 0x400: return "Disconnected: Incompatible";
    case 0x800: return "Disconnected: Unavailable";
    case 0x1000: return "Disconnected: No Dial Tone";
    default: return "Disconnected: LINECALLSTATE; Bad Reason";
  }
}

// The call's day-log lines go through the link's repeated-line limit, with
// the Gsm task's lines of port E: a call that connects and drops without
// end writes its cycle once, then a count a minute.
void LogCsdLine(CRepeatedLines::Kind kind, const char* text) { WriteLinkLine('E', kind, text); }

void LogTryToConnect(const char* number) {
  char line[64];
  std::snprintf(line, sizeof line, "GSM CSD: Try to Connect to %s", number);
  LogCsdLine(CRepeatedLines::Kind::kStep, line);
}

}  // namespace

CGNSSGSMCSD::CGNSSGSMCSD(CGNSSConnectionGSM& owner) : m_owner(owner) {}

CGNSSGSMCSD::~CGNSSGSMCSD() {
  if (m_telephony) m_telephony->SetCallback({});
}

CGNSSStatus CGNSSGSMCSD::LoadCsdSettings() {
  CGNSSGsmSettings& s = m_owner.Gsm();
  s.numberOfRedial = cfg::Get(cfg::csd_mode::number_of_redial);
  const std::string number = cfg::Get(cfg::csd_mode::phone_number);
  if (number != s.phoneNumber) std::printf("GSMCSD : Set Phone Number %s\n", number.c_str());
  {
    // The telephony callback's thread reads the number for its traces.
    std::lock_guard<std::mutex> guard(m_numberLock);
    std::snprintf(s.phoneNumber, sizeof s.phoneNumber, "%s", number.c_str());
  }
  if (s.csdEnabled == 0) s.csdEnabled = 1;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSGSMCSD::GetCsdSettings(CGNSSGsmSettings& record) const {
  const CGNSSGsmSettings& s = m_owner.Gsm();
  record.csdEnabled = s.csdEnabled;
  record.numberOfRedial = s.numberOfRedial;
  std::memcpy(record.phoneNumber, s.phoneNumber, sizeof record.phoneNumber);
  return CGNSSStatusOk;
}

// ---- the line ------------------------------------------------------------------

bool CGNSSGSMCSD::InitTelephony() {
  if (!m_telephony) m_telephony = platform::AcquireTelephony();
  if (!m_telephony) {
    runtime::LogLine("Ostrel Error: There are no telephony devices installed.");
    return false;
  }
  m_telephony->SetCallback([this](const platform::LineMessage& m) { OnLineMessage(m); });
  m_initialised.store(true);
  return true;
}

void CGNSSGSMCSD::ShutdownTelephony() {
  if (m_telephony) {
    m_telephony->CloseLine();
    m_telephony->SetCallback({});
  }
  m_initialised.store(false);
  m_callResult.store(kResultIdle);
}

bool CGNSSGSMCSD::TakeDataDevice() {
  std::shared_ptr<platform::TelephonyDataDevice> data =
      m_telephony ? std::shared_ptr<platform::TelephonyDataDevice>(m_telephony->DataDevice()) : nullptr;
  if (!data) return false;
  // The device is taken once the call is connected: what it has received is
  // already the far end's data, so only the transmit side is purged.
  data->Purge(platform::kSerialPurgeTxAbort | platform::kSerialPurgeTxClear);
  platform::SerialTimeouts timeouts;
  timeouts.readInterval = 250;
  timeouts.writeTotalMultiplier = 5000;
  timeouts.writeTotalConstant = 2;
  data->SetTimeouts(timeouts);
  if (!data->SetEventMask(kDataEvents)) {
    std::printf("Configure comm failed error : %d\n", 0);
    return false;
  }
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_data = std::move(data);
  return true;
}

void CGNSSGSMCSD::DropCall(bool close) {
  if (!m_telephony) return;  // no line was ever prepared
  m_telephony->Drop();
  // The hang-up is done once Drop returns (the modem answered ATH, or did
  // not within its wait); the pause only lets the line settle before what
  // comes next, and a stop (its hang-ups, the radio off) need not wait for it.
  // The pause gives way to a newer command on the modem (the request's work
  // joins the modem's generation) and to the stop; none follows a hang-up
  // after which no step comes by itself.
  if (m_settle) (void)runtime::Pause(m_owner.Work(), kHangUpPauseMs);
  // Nothing is left to deallocate: the hang-up is done when the modem says so.
  std::printf("lineDeallocateCall succeded\n");
  if (close) m_telephony->CloseLine();
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_data.reset();
}

void CGNSSGSMCSD::OnLineMessage(const platform::LineMessage& m) {
  char number[sizeof CGNSSGsmSettings::phoneNumber];
  {
    std::lock_guard<std::mutex> guard(m_numberLock);
    std::memcpy(number, m_owner.Gsm().phoneNumber, sizeof number);
  }
  if (m.message == platform::kLineMessageCallState) {
    switch (m.param1) {
      case platform::kCallStateIdle:
        std::printf("Line idle\n");
        SetCallResult(kResultFailed);
        return;
      case platform::kCallStateBusy:
        std::printf("Line busy, shutting down\n");
        SetCallResult(kResultFailed);
        return;
      case platform::kCallStateOffering:
        std::printf("Line Offering CallState %x CallStateDetail %x CallPrivilege %x\n", m.param1, m.param2, 4u);
        // On the telephony's thread; the stop ends it (nobody answers then).
        if (runtime::Pause(runtime::StopOnlyWork(), kOfferPauseMs) != runtime::cWaitEnd::kTimeout) return;
        AdvanceLinkNumber(m_call);  // the offered call is a new one
        m_answerPending.store(true);
        SetCallResult(kResultDialling);
        m_connectInHand.store(1);
        // This is the telephony's thread, which the shutdown does not wait
        // for before it deletes the Gsm mailbox: the post goes by id.
        SendMailAuxTo(kGsmMailBox, kGsmMailCallOffered, 'E', 0, 0, nullptr);
        return;
      case platform::kCallStateConnected:
        if (m_callResult.load() == kResultConnected || m_connectInHand.load() != 0) return;
        SetCallResult(kResultDialling);
        m_connectInHand.store(1);
        if (TakeDataDevice()) {
          std::printf("Connected to '%s'\n", number);
          SetCallResult(kResultConnected);
        } else {
          std::printf("Failed to Connect to '%s'\n", number);
          SetCallResult(kResultFailed);
        }
        return;
      case platform::kCallStateDisconnected:
        std::printf("%s\ndisconnect %x\n", DisconnectText(m.param2), m.param2);
        SetCallResult(kResultFailed);
        m_answerPending.store(false);
        return;
      default:
        std::printf("Unhandled LINECALLSTATE message %x\n", m.param1);
        return;
    }
  }
  if (m.message == platform::kLineMessageReply) {
    if (m.param2 != 0) std::printf("LINE_REPLY error\n");
    if (!m_answerPending.exchange(false)) return;
    SetCallResult(kResultDialling);
    if (m.param2 == 0 && TakeDataDevice()) {
      std::printf("Communication Started !\n");
      SetCallResult(kResultConnected);
    } else {
      std::printf("Error Starting communication\n");
      SetCallResult(kResultFailed);
    }
  }
}

// ---- DialCall ---------------------------------------------------------------------

void CGNSSGSMCSD::MarkConnected(const char* trace) {
  m_connectedCall.store(m_call.load());
  m_connected.store(1);
  std::printf("%s", trace);
  m_owner.SetLinkStatus(kGsmLinkIdle);
  m_owner.NotifyConnected();
}

CGNSSStatus CGNSSGSMCSD::GiveUp(bool logTries) {
  if (logTries) {
    char line[64];
    std::snprintf(line, sizeof line, "GSM CSD: Dial Error (Try = %d)", m_redialNumber);
    LogCsdLine(CRepeatedLines::Kind::kFailure, line);
  }
  ShutdownTelephony();
  m_owner.ClearHold();
  runtime::RaiseAlarm(kAlarmDialError, 0);
  m_owner.SetLinkStatus(kGsmLinkIdle);
  m_connected.store(0);
  return CGNSSGsmDialFailed;
}

// The attempts of one connect: never fewer than one, never more than the
// number of redials (RNO 0 allowed: one attempt).
static bool AttemptsDone(uint8_t attempts, uint8_t numberOfRedial) {
  return attempts >= (numberOfRedial == 0 ? 1 : numberOfRedial);
}

CGNSSStatus CGNSSGSMCSD::RedialAfterFailure(const char* again, const char* maxReached) {
  if (AttemptsDone(m_redialNumber, m_owner.Gsm().numberOfRedial)) {
    std::printf("%s", maxReached);
    const CGNSSStatus status = GiveUp(true);
    m_redialNumber = 0;
    return status;
  }
  std::printf("%s", again);
  ShutdownTelephony();
  // The redial pause and the next attempt are a step of their own
  // (kConnectRedial), which the Gsm task runs aside.
  return CGNSSGsmRedialDue;
}

void CGNSSGSMCSD::SetCallResult(uint32_t result) {
  {
    std::lock_guard<std::mutex> guard(m_resultLock);
    m_callResult.store(result);
  }
  m_resultChanged.notify_all();
}

bool CGNSSGSMCSD::Attempt(const char* number, int bearer) {
  const std::shared_ptr<platform::Telephony> telephony = m_telephony;
  {
    // The ATD goes out only while the dial goes on: the line asks the dial's
    // end just before it writes it, under the lock the end's wake takes, so
    // that no ATD follows the end's answer. Its wait for an at-once refusal
    // gives way to the end too.
    const runtime::cWaitScope scope(m_dialWork, [telephony] { telephony->WakeDialWait(); });
    if (m_dialWork.Ended()) return false;
    if (!telephony->MakeCall(number, bearer, [this] { return m_dialWork.Ended(); })) return false;
  }
  std::printf("CSD dial out, waiting for its result\n");
  // The ATD is out: its result (the call up, busy, no carrier...) is waited
  // for as the dial's work, so that a newer command on the modem, or the
  // stop, ends the dial there and then, hanging it up. A dial the modem
  // leaves unanswered that long has timed out: the next check ends it.
  const runtime::cWaitEnd end =
      runtime::WaitCondition(m_dialWork, m_resultLock, m_resultChanged, kDialResultWaitMs,
                             [this] { return m_callResult.load() != kResultDialling; });
  if (end == runtime::cWaitEnd::kTimeout) m_checkCount = kMaxDialChecks - 1;
  return true;
}

CGNSSStatus CGNSSGSMCSD::EndDial() {
  std::printf("CSD dial ended (%s)\n", runtime::WaitEndName(m_dialWork.End()));
  LogCsdLine(CRepeatedLines::Kind::kState, "Port E: Dial stopped");
  // An ATD still out is hung up (the modem takes no other command while it
  // dials), and so is a call that came up for the dial that has ended.
  const uint32_t result = m_callResult.load();
  const bool out = result == kResultDialling && m_connectInHand.load() == 0;
  const bool upUnclaimed = m_connectInHand.load() != 0 && m_connected.load() == 0 && result != kResultFailed;
  if (m_telephony && (out || upUnclaimed)) m_telephony->Drop();
  if (upUnclaimed) {
    std::lock_guard<std::mutex> guard(m_dataLock);
    m_data.reset();
  }
  ShutdownTelephony();
  m_owner.ClearHold();
  m_owner.SetLinkStatus(kGsmLinkIdle);
  m_connected.store(0);
  m_redialNumber = 0;
  return CGNSSLinkEnded;
}

runtime::cGeneration CGNSSGSMCSD::DialGeneration() const {
  const runtime::cWork& request = m_owner.Work();
  return request.Owner() == runtime::cOwner::Modem() ? request.Generation() : 0;
}

CGNSSStatus CGNSSGSMCSD::DialCall(uint32_t action) {
  CGNSSGsmSettings& s = m_owner.Gsm();
  switch (action) {
    case 0: {
      uint32_t on = 0;
      if (GetPhoneRadioOn(&on) == CGNSSStatusOk && on == 0) {
        LogCsdLine(CRepeatedLines::Kind::kFailure, "GSM CSD: Connect Error (Modem is OFF)");
        runtime::RaiseAlarm(kAlarmPowerError, 0);
        return CGNSSLinkOpenFailed;
      }
      if (m_connected.load() != 0) return CGNSSStatusOk;
      if (s.phoneNumber[0] == '\0') {
        LogCsdLine(CRepeatedLines::Kind::kFailure, "GSM CSD: Connect Error (No phone Number)");
        return CGNSSGsmNoNumber;
      }
      if (m_owner.SimPinRefused()) {
        // The SIM refused its PIN: it is not given again on its own (a SIM
        // blocks after three), so no dial can succeed until a new one is
        // stored and the modem switched on.
        LogCsdLine(CRepeatedLines::Kind::kFailure, "GSM CSD: Connect Error (PIN code invalid)");
        runtime::RaiseAlarm(kAlarmGsmPinInvalid, 0);
        return CGNSSLinkOpenFailed;
      }
      m_dialWork = runtime::cWork(runtime::cOwner::Modem(), DialGeneration());
      if (m_dialWork.Ended()) return EndDial();
      LogTryToConnect(s.phoneNumber);
      m_redialNumber = 0;
      for (;;) {
        ++m_redialNumber;
        if (!m_initialised.load() && (!InitTelephony() || !m_telephony->OpenLine(false, s.pinCode))) {
          std::printf("Unable to Use Line\n");
          std::printf("m_redialNumber = %d\n", m_redialNumber);
          return GiveUp(false);
        }
        m_owner.SetLinkStatus(kGsmLinkDialling);
        m_checkCount = 0;
        m_connectInHand.store(0);
        m_callResult.store(kResultDialling);
        AdvanceLinkNumber(m_call);
        if (m_dialWork.Ended()) return EndDial();
        if (Attempt(s.phoneNumber, static_cast<int>(s.csdBearer))) {
          if (m_dialWork.Ended()) return EndDial();
          std::printf("DialCall Done\r\n");
          std::printf("m_redialNumber = %d\n", m_redialNumber);
          return CGNSSStatusOk;
        }
        std::printf("m_redialNumber = %d\n", m_redialNumber);
        // An attempt refused as the dial ended is no failure of the dial.
        if (m_dialWork.Ended()) return EndDial();
        if (AttemptsDone(m_redialNumber, s.numberOfRedial)) return GiveUp(false);
        // A newer command on the modem, or the stop, ends the dial here: no
        // attempt follows.
        if (runtime::Pause(m_dialWork, kRedialPauseMs) != runtime::cWaitEnd::kTimeout) return EndDial();
      }
    }
    case 1:
      std::printf("CSD Set Action DISCONNECT\n");
      m_redialNumber = 0;
      m_disconnecting.store(true);
      DropCall(true);
      ShutdownTelephony();
      m_owner.ClearHold();
      m_disconnecting.store(false);
      LogCsdLine(CRepeatedLines::Kind::kStep, "GSM CSD: Disconnect");
      m_owner.SetLinkStatus(kGsmLinkIdle);
      m_connected.store(0);
      return CGNSSStatusOk;
    case 2:
      if (m_owner.Hold() != 0) {
        if (m_callResult.load() == kResultConnected && m_connected.load() == 0) {
          MarkConnected("CSD connected 2\n");
          (void)runtime::Pause(m_owner.Work(), 500);
        }
        return CGNSSStatusOk;
      }
      if (InitTelephony() && m_telephony->OpenLine(true, s.pinCode)) {
        m_owner.SetHold();
      } else {
        m_owner.ClearHold();
      }
      return CGNSSStatusOk;
    case 5: {
      if (m_connected.load() != 0) return CGNSSStatusOk;
      // A dial whose work ended (the stop, a newer command) dials no more.
      if (m_dialWork.Ended()) return EndDial();
      ++m_checkCount;
      const uint32_t result = m_callResult.load();
      if (result == kResultConnected) {
        m_redialNumber = 0;
        MarkConnected("CSD connected\n");
        return CGNSSStatusOk;
      }
      const bool timedOut = result == kResultDialling && m_checkCount >= kMaxDialChecks;
      if (result != kResultFailed && !timedOut) return CGNSSStatusOk;
      if (timedOut) {
        std::printf("CSD connect Timeout\n");
        // The shut-down ends the dial still out: the modem takes no other
        // command (nor a new dial) while it dials.
        if (m_telephony) m_telephony->Drop();
      }
      return timedOut ? RedialAfterFailure("CSD connect Timeout dial failed try again\n",
                                           "CSD connect Timeout max redial reached\n")
                      : RedialAfterFailure("CSD connect dial failed try again\n", "CSD connect max redial reached\n");
    }
    case 8: {
      // The redial pause, then the next attempt, counting on from the
      // attempts made. A newer command on the modem, or the stop, ends the
      // dial here: no attempt follows.
      if (runtime::Pause(m_dialWork, kRedialPauseMs) != runtime::cWaitEnd::kTimeout) return EndDial();
      if (m_dialWork.Ended()) return EndDial();
      if (!InitTelephony() || !m_telephony->OpenLine(false, s.pinCode)) return GiveUp(false);
      ++m_redialNumber;
      m_owner.SetLinkStatus(kGsmLinkDialling);
      m_checkCount = 0;
      m_connectInHand.store(0);
      m_callResult.store(kResultDialling);
      AdvanceLinkNumber(m_call);
      const bool out = Attempt(s.phoneNumber, static_cast<int>(s.csdBearer));
      if (m_dialWork.Ended()) return EndDial();
      if (out) return CGNSSStatusOk;
      m_callResult.store(kResultFailed);  // the next check takes it as a failure
      return CGNSSStatusOk;
    }
    case 6:
      std::printf("CSD Set Action DISCONNECT\n");
      m_callResult.store(kResultIdle);
      DropCall(true);
      ShutdownTelephony();
      m_owner.ClearHold();
      m_connected.store(0);
      return CGNSSStatusOk;
    case 7:
      std::printf("CSD Set Action ANSWER\n");
      if (!m_telephony || !m_telephony->Answer()) {
        std::printf("CSD not abble to answer Line\n");
        return CGNSSGsmAnswerFailed;
      }
      return CGNSSStatusOk;
    default:
      return CGNSSStatusOk;
  }
}

// ---- data ------------------------------------------------------------------------------

CGNSSStatus CGNSSGSMCSD::ReadCsd(uint8_t* buffer, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (buffer == nullptr) return CGNSSLinkNoSocket;
  std::shared_ptr<platform::TelephonyDataDevice> data;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    data = m_data;
  }
  uint32_t errors = 0;
  uint32_t queued = 0;
  bool ok = data && data->ClearError(&errors, &queued);
  if (ok && queued == 0) {
    uint32_t events = 0;
    // No event, an error, or a DSR or carrier change: the call is gone.
    ok = data->WaitEvent(&events) && events == platform::kSerialEventRxChar &&
         data->ClearError(&errors, &queued);
  }
  uint32_t total = 0;
  while (ok && queued > 0 && total < size) {
    size_t got = 0;
    const uint32_t want = std::min(queued, size - total);
    ok = data->Read(buffer + total, want, &got);
    total += static_cast<uint32_t>(got);
    if (got == 0 || !data->ClearError(&errors, &queued)) break;
  }
  if (!ok) {
    m_connected.store(0);
    return CGNSSLinkNoSocket;
  }
  if (count != nullptr) *count = total;
  m_owner.receiveCount.fetch_add(1, std::memory_order_relaxed);
  return CGNSSStatusOk;
}

void CGNSSGSMCSD::InterruptRead() {
  std::shared_ptr<platform::TelephonyDataDevice> data;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    data = m_data;
  }
  // The same mask again: a wait in progress ends with no event.
  if (data) data->SetEventMask(kDataEvents);
}

CGNSSStatus CGNSSGSMCSD::WriteCsd(const void* bytes, uint32_t size, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (bytes == nullptr || m_disconnecting.load() || m_connected.load() == 0) return CGNSSStatusOk;
  std::shared_ptr<platform::TelephonyDataDevice> data;
  {
    std::lock_guard<std::mutex> guard(m_dataLock);
    data = m_data;
  }
  size_t done = 0;
  // A write the device refuses is no write: the caller hears of it.
  if (!data || !data->Write(bytes, size, &done)) return CGNSSLinkRefused;
  if (count != nullptr) *count = static_cast<uint32_t>(done);
  if (done != size) {
    runtime::RaiseAlarm(kAlarmWriteError, 0);
    return CGNSSLinkRefused;
  }
  m_owner.sendCount.fetch_add(1, std::memory_order_relaxed);
  return CGNSSStatusOk;
}
