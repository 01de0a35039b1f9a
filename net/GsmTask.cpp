#include "net/GsmTask.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/NtripRequest.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/Trace.h"

namespace {

// Per-port alarms: the code for E; P and Q follow it.
constexpr uint32_t kAlarmNotAuthorized = 120;
constexpr uint32_t kAlarmNoReply = 123;
constexpr uint32_t kAlarmInaccessible = 126;
constexpr uint32_t kAlarmLoginSend = 132;
constexpr uint32_t kAlarmNtripLost = 135;
constexpr uint32_t kAlarmDipLost = 138;
constexpr uint32_t kAlarmInvalidMount = 141;
constexpr uint32_t kAlarmTableQuery = 144;
constexpr uint32_t kAlarmDipLoginSend = 147;
constexpr uint32_t kAlarmDipInaccessible = 150;
constexpr uint32_t kAlarmMountUsed = 186;
constexpr uint32_t kAlarmIncompleteTable = 68;
constexpr uint32_t kAlarmGsmConnectionFailed = 12;
constexpr uint32_t kCsdLostSubCode = 109;
// Connect actions of the data call: close after a lost call, answer.
constexpr uint32_t kConnectCloseLostCall = 6;
constexpr uint32_t kConnectAnswer = 7;

constexpr uint32_t kEventDisconnected = 2;
constexpr uint32_t kEventModemOff = 4;

int PortIndex(uint8_t letter) {
  switch (letter) {
    case 'E': return 0;
    case 'P': return 1;
    case 'Q': return 2;
    default: return -1;
  }
}

bool IsPortLetter(uint32_t aux) { return aux >= 'A' && aux <= 'Z'; }

const char* KindText(const CGNSSConnection& link) { return link.Settings().linkType == 1 ? "server" : "client"; }

CGNSSStream* StreamOf(uint8_t letter) { return GetStreamByPort(letter); }

void SetLinkState(uint8_t letter, uint32_t state) {
  if (CGNSSStream* s = StreamOf(letter)) s->Link().SetState(state);
}

}  // namespace

// ---------------------------------------------------------------------------
// The services of the running task

int64_t CGsmServices::NowMs() { return platform::MonotonicMs(); }

void CGsmServices::Answer(uint8_t port, const char* text) {
  if (CGNSSStream* s = StreamOf(port)) s->SendAnswer(text, 1);
}

void CGsmServices::Log(const char* text) { runtime::LogLine(text); }

void CGsmServices::Alarm(uint32_t code) { runtime::RaiseAlarm(code, 0); }

void CGsmServices::AlarmWithSubCode(uint32_t code, uint32_t subCode) { runtime::RaiseAlarm(code, subCode); }

void CGsmServices::Post(uint32_t code, uint8_t letter, uint32_t aux) {
  if (cMailBox* gsm = GetMailBox(kGsmMailBoxId)) SendMailAux(gsm, code, letter, aux, 0, nullptr);
}

void CGsmServices::StartRedialTimer(uint32_t /*index*/, uint32_t /*ms*/) {}
void CGsmServices::StopRedialTimer(uint32_t /*index*/) {}

void CGsmServices::SignalTask(uint32_t taskId, uint32_t bit) {
  if (cTask* task = GetTask(taskId)) task->Signal(bit);
}

bool CGsmServices::WriteToPort(uint8_t port, const char* data, uint32_t length) {
  CGNSSStream* s = StreamOf(port);
  if (s == nullptr) return false;
  // Straight to the transport: a login line is copied to no other port.
  const std::shared_ptr<CGNSSStreamIO> io = s->Transport();
  return io != nullptr && io->Write(data, length, 0, 0) == static_cast<int32_t>(length);
}


// ---------------------------------------------------------------------------
// Mail handling

struct CGsmLinks::Request {
  uint32_t code;
  uint8_t letter;
  uint32_t index;
  uint32_t aux;
  uint8_t answerPort;  // 'N': nobody
  CGNSSConnection* link;
};

CGsmLinks::CGsmLinks(CGsmServices& services) : m_services(services) {}

void CGsmLinks::Answer(uint8_t port, const char* text) {
  if (IsPortLetter(port) && port != 'N') m_services.Answer(port, text);
}

void CGsmLinks::Logf(const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_services.Log(text);
}

void CGsmLinks::PortAlarm(CGNSSConnection& link, uint32_t base, bool always) {
  if (!always && link.raiseAlarms.load() == 0) return;
  const int index = PortIndex(link.Letter());
  if (index >= 0) m_services.Alarm(base + static_cast<uint32_t>(index));
}

void CGsmLinks::AnswerTask(const Request& r, uint32_t code) {
  if (r.aux <= kGsmNoRequesterWithAlarms || IsPortLetter(r.aux)) return;
  if (code == gsm_mail::kModemOff && r.aux >= 2) m_services.SignalTask(r.aux - 2, kEventModemOff);
  if (code == gsm_mail::kDisconnect && r.aux >= 1) m_services.SignalTask(r.aux - 1, kEventDisconnected);
}

bool CGsmLinks::Handle(const CGNSSMail& mail) {
  if (mail.code == gsm_mail::kStop) {
    CancelAll();
    return false;
  }
  Request r{};
  r.code = mail.code;
  r.aux = mail.aux;
  r.letter = static_cast<uint8_t>(mail.param & 0xFF);
  if (mail.code >= gsm_mail::kRedialE && mail.code <= gsm_mail::kRedialQ) {
    r.letter = static_cast<uint8_t>("EPQ"[mail.code - gsm_mail::kRedialE]);
  }
  if (mail.code == gsm_mail::kPeriodicCheck) {
    // The check covers every link, whichever the mail names.
    PeriodicCheck(false);
    return true;
  }
  const int index = PortIndex(r.letter);
  if (index < 0) {
    TracePrintf("Not an authorized stream\n");
    AnswerTask(r, mail.code);
    return true;
  }
  r.index = static_cast<uint32_t>(index);
  r.link = GetConnectionByPort(r.letter);
  if (r.link == nullptr) {
    // No link on this port (E until the modem comes): nothing to do, and a
    // waiting task is told so at once.
    AnswerTask(r, mail.code);
    return true;
  }
  CGNSSConnection& link = *r.link;
  if (r.aux != kGsmNoRequester) link.raiseAlarms.store(1);
  r.answerPort = IsPortLetter(r.aux) ? static_cast<uint8_t>(r.aux) : 'N';
  if (IsPortLetter(r.aux)) link.requester.store(r.aux == 'N' ? 'A' : static_cast<uint8_t>(r.aux));

  switch (mail.code) {
    case gsm_mail::kModemOff: AnswerTask(r, mail.code); break;  // E only: a client transport closing
    case gsm_mail::kDisconnect: Disconnect(r); break;
    case gsm_mail::kSourceTable: SourceTable(r); break;
    case gsm_mail::kMountPoint: MountPoint(r); break;
    case gsm_mail::kSettingsChanged: SettingsChanged(r); break;
    case gsm_mail::kConnectionLost: ConnectionLost(r); break;
    case gsm_mail::kSourceTableReceived: TableReceived(r); break;
    case gsm_mail::kSourceTableTimeOut: TableTimeOut(r); break;
    case gsm_mail::kMountPointConnected: MountPointConnected(r); break;
    case gsm_mail::kMountPointTimeOut: MountPointTimeOut(r); break;
    case gsm_mail::kDipConnect: DipConnect(r); break;
    case gsm_mail::kRedialE:
    case gsm_mail::kRedialP:
    case gsm_mail::kRedialQ:
      m_redialProgrammed[r.index] = 0;
      link.redialPending.store(0);
      Redial(r);
      break;
    case gsm_mail::kNotAuthorized: NotAuthorized(r); break;
    case gsm_mail::kMalformedTable: MalformedTable(r); break;
    case gsm_mail::kCsdLost: CsdLost(r); break;
    case gsm_mail::kCallOffered: CallOffered(r); break;
    default: break;
  }
  return true;
}

// ---- redial -----------------------------------------------------------------

void CGsmLinks::CancelRedial(Request& r) {
  m_redialAllowed[r.index] = 0;
  m_services.StopRedialTimer(r.index);
  m_redialDueMs[r.index] = -1;
  if (m_redialProgrammed[r.index] != 0) Logf("Port %c: Automatic redial stopped", r.letter);
  m_redialProgrammed[r.index] = 0;
  r.link->redialPending.store(0);
}

void CGsmLinks::ScheduleRedial(Request& r) {
  if (m_redialAllowed[r.index] == 0) return;
  TracePrintf("Need Redial on %c\n", r.letter);
  if (m_redialProgrammed[r.index] != 0) return;
  m_redialProgrammed[r.index] = 1;
  r.link->redialPending.store(1);
  m_services.StartRedialTimer(r.index, kRedialClientMs);
  m_redialDueMs[r.index] = m_services.NowMs() + kRedialClientMs;
  Logf("Port %c: Automatic redial programmed in 10s", r.letter);
}

void CGsmLinks::Redial(Request& r) {
  r.link->LoadSettings();
  m_services.Post(r.link->GetPsdSocket() == kLinkModeDip ? gsm_mail::kDipConnect : gsm_mail::kMountPoint, r.letter,
                  kGsmNoRequesterWithAlarms);
}

void CGsmLinks::CancelAll() {
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr) continue;
    Request r{};
    r.letter = letter;
    r.index = static_cast<uint32_t>(PortIndex(letter));
    r.link = link;
    CancelRedial(r);
  }
}

void CGsmLinks::CloseForUser(Request& r) {
  r.link->userDisconnect.store(1);
  r.link->Connect(1);
}

// ---- codes --------------------------------------------------------------------

void CGsmLinks::Disconnect(Request& r) {
  CGNSSConnection& link = *r.link;
  link.userDisconnect.store(1);
  Logf("Port %c: Disconnect requested", r.letter);
  CancelRedial(r);
  if (r.aux > kGsmNoRequesterWithAlarms && !IsPortLetter(r.aux)) link.keepRestore.store(0);
  if (link.Connect(1) == CGNSSStatusOk) {
    Logf("Port %c: Disconnected", r.letter);
    AnswerTask(r, gsm_mail::kDisconnect);
    Answer(r.answerPort, "$PQRVR,ACK");
  } else {
    Logf("Port %c: Fail to disconnect", r.letter);
    Answer(r.answerPort, "$PQRVR,NAK");
  }
}

void CGsmLinks::SourceTable(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  Logf("Port %c: Source table requested (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  link.userDisconnect.store(0);
  CancelRedial(r);
  if (CGNSSStream* stream = StreamOf(r.letter)) stream->Link().FreePublishedSourceTable();
  link.tableReplyPort.store(r.answerPort);
  link.sourceTableReceived.store(0);
  link.sourceTablePending.store(1);
  Logf("Port %c: Trying to connect to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  if (link.Connect(0) != CGNSSStatusOk) {
    link.Connect(1);
    Answer(r.answerPort, "$PQRVR,NTR,FAIL");
    link.sourceTablePending.store(0);
    Logf("Port %c: Caster (IP:%s PRT:%d) inaccessible", r.letter, s.casterAddress, s.casterPort);
    PortAlarm(link, kAlarmInaccessible, true);
    return;
  }
  Logf("Port %c: connected to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  SetLinkState(r.letter, 0);
  Logf("Port %c: Trying to Send Source Table request to caster", r.letter);
  char request[kNtripRequestMax];
  const size_t length = BuildSourceTableRequest(request, sizeof request);
  link.tableRequestMs.store(m_services.NowMs());
  if (length == 0 || link.Send(request, static_cast<uint32_t>(length)) != CGNSSStatusOk) {
    Answer(r.answerPort, "$PQRVR,NTR,FAIL");
    link.sourceTablePending.store(0);
    SetLinkState(r.letter, 2);
    Logf("Port %c: Fail to Send Source Table request to caster : Trying to close connection", r.letter);
    CloseForUser(r);
    Logf("Port %c: Connection closed on caster", r.letter);
    PortAlarm(link, kAlarmTableQuery, true);
  }
}

void CGsmLinks::MountPoint(Request& r) {
  CGNSSConnection& link = *r.link;
  link.mountPointRefused.store(0);
  link.mountPointInvalid.store(0);
  link.userDisconnect.store(0);
  CancelRedial(r);
  AllowRedial(r.index);
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  const char* kind = KindText(link);
  if (link.GetLinkState() != 0) {
    const CGNSSLinkSettings& last = link.Snapshot();
    if (link.GetPsdSocket() == kLinkModeNtrip) {
      if (std::strcmp(s.mountPoint, last.mountPoint) == 0 && std::strcmp(s.casterAddress, last.casterAddress) == 0 &&
          std::strcmp(s.casterLogin, last.casterLogin) == 0 &&
          std::strcmp(s.casterPassword, last.casterPassword) == 0 && s.casterPort == last.casterPort &&
          s.linkType == last.linkType && link.mountPointPending.load() == 0) {
        Logf("Port %c: No change NTRIP %s already connected (MountPoint:%s)", r.letter, kind, s.mountPoint);
        Answer(r.answerPort, "$PQRVR,NTR,OK");
        return;
      }
      Logf("Port %c: already connected on NTRIP %s (IP:%s PRT:%d Mountpoint:%s Login:%s) : Disconnect First", r.letter,
           KindText(link), last.casterAddress, last.casterPort, last.mountPoint, last.casterLogin);
      CloseForUser(r);
      Logf("Port %c: now disconnected from NTRIP %s (Mountpoint:%s)", r.letter, kind, last.mountPoint);
    } else {
      Logf("Port %c: already connected on DIP (IP:%s PRT:%d): Disconnect First", r.letter, last.dipAddress,
           last.dipPort);
      CloseForUser(r);
      Logf("Port %c: Now disconnected from DIP", r.letter);
    }
    link.userDisconnect.store(0);
  }
  link.mountPointPending.store(1);
  link.mountReplyPort.store(r.answerPort);
  link.mountRequestMs.store(m_services.NowMs());
  link.TakeSnapshot();
  Logf("Port %c: NTRIP %s connection requested (IP:%s PRT:%d Mountpoint:%s Login:%s)", r.letter, kind,
       s.casterAddress, s.casterPort, s.mountPoint, s.casterLogin);
  Logf("Port %c: Trying to connect to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  if (link.Connect(0) != CGNSSStatusOk) {
    link.mountPointPending.store(0);
    Logf("Port %c: Caster (IP:%s PRT:%d) inaccessible", r.letter, s.casterAddress, s.casterPort);
    Answer(r.answerPort, "$PQRVR,NTR,FAIL");
    PortAlarm(link, kAlarmInaccessible, false);
    ScheduleRedial(r);
    return;
  }
  Logf("Port %c: connected to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  SetLinkState(r.letter, 0);
  char request[kNtripRequestMax];
  const size_t length = s.linkType == 1
                            ? BuildServerRequest(s.casterPassword, s.mountPoint, request, sizeof request)
                            : BuildMountPointRequest(s.mountPoint, s.casterLogin, s.casterPassword, request,
                                                     sizeof request);
  if (length == 0) std::printf("Username and/or password too long\n");
  Logf("Port %c: Trying to login on caster as %s (Mountpoint:%s Login:%s)", r.letter, kind, s.mountPoint,
       s.casterLogin);
  const bool sent = length != 0 && link.Send(request, static_cast<uint32_t>(length)) == CGNSSStatusOk;
  ClearSecret(request, sizeof request);
  if (sent) return;  // the caster's answer comes as 92, 126, 90 or 88
  link.mountPointPending.store(0);
  SetLinkState(r.letter, 2);
  Logf("Port %c: Fail to send login information on caster : Trying to close connection", r.letter);
  CloseForUser(r);
  Logf("Port %c: Connection closed on caster", r.letter);
  Answer(r.answerPort, "$PQRVR,NTR,FAIL");
  PortAlarm(link, kAlarmLoginSend, false);
  ScheduleRedial(r);
}

void CGsmLinks::SettingsChanged(Request& r) {
  r.link->LoadSettings();
  Answer(r.answerPort, "$PQRVR,ACK");
}

void CGsmLinks::ConnectionLost(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Snapshot();
  const char* kind = KindText(link);
  if (link.sourceTablePending.load() != 0) {
    if (link.sourceTableReceived.load() == 0) m_services.Post(gsm_mail::kSourceTableTimeOut, r.letter, 0);
    link.sourceTablePending.store(0);
    link.userDisconnect.store(0);
    return;
  }
  if (link.userDisconnect.load() != 0) {
    link.userDisconnect.store(0);
    return;
  }
  bool immediate = false;
  if (link.mountPointPending.load() != 0) {
    link.mountPointPending.store(0);
    if (link.mountPointInvalid.exchange(0) != 0) {
      Logf("Port %c: NTRIP %s Invalid MoutPoint %s", r.letter, kind, s.mountPoint);
      PortAlarm(link, kAlarmInvalidMount, false);
    } else {
      Logf("Port %c: NTRIP %s MountPoint %s already used", r.letter, kind, s.mountPoint);
      PortAlarm(link, kAlarmMountUsed, false);
    }
    Logf("Port %c: Connection closed on caster", r.letter);
    link.Connect(1);
    ScheduleRedial(r);
    return;
  }
  if (link.mountPointRefused.exchange(0) == 0) {
    if (link.GetPsdSocket() == kLinkModeDip) {
      Logf("Port %c: DIP connection lost", r.letter);
      PortAlarm(link, kAlarmDipLost, true);
    } else {
      Logf("Port %c: NTRIP %s connection lost", r.letter, kind);
      PortAlarm(link, kAlarmNtripLost, true);
    }
    immediate = true;
  }
  Logf("Port %c: Disconnected", r.letter);
  link.Connect(1);
  if (immediate) {
    Logf("Port %c: Process automatic Redial", r.letter);
    Redial(r);
  }
}

void CGsmLinks::TableReceived(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.sourceTablePending.load() != 0) {
    link.sourceTableReceived.store(1);
    Answer(link.tableReplyPort.load(), "$PQRVR,NTR,OK");
    Logf("Port %c: Source table received", r.letter);
    // The request ends with the caster's close (88); a caster that keeps the
    // socket open is closed here, so that the check does not time it out.
    CloseForUser(r);
    Logf("Port %c: Connection closed on caster", r.letter);
    m_tableRetries = 0;
  } else if (link.mountPointPending.load() != 0) {
    link.mountPointInvalid.store(1);
    Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  }
}

void CGsmLinks::TableTimeOut(Request& r) {
  CGNSSConnection& link = *r.link;
  Logf("Port %c: No reply from caster", r.letter);
  link.sourceTablePending.store(0);
  CGNSSStream* stream = StreamOf(r.letter);
  if (stream != nullptr) stream->Link().FreePublishedSourceTable();
  Answer(link.tableReplyPort.load(), "$PQRVR,NTR,FAIL");
  PortAlarm(link, kAlarmNoReply, true);
  if (stream != nullptr) {
    stream->Link().SetState(2);
    stream->Link().FreeSourceTable();
  }
  if (link.GetLinkState() != 0) {
    TracePrintf("Source Table timeout Disconnect\n");
    CloseForUser(r);
  }
  Logf("Port %c: Connection closed on caster", r.letter);
}

void CGsmLinks::MountPointConnected(Request& r) {
  CGNSSConnection& link = *r.link;
  CancelRedial(r);
  AllowRedial(r.index);  // a lost connection later is redialled again
  Logf("Port %c: NTRIP %s connected (MountPoint:%s)", r.letter, KindText(link), link.Snapshot().mountPoint);
  link.mountPointPending.store(0);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,OK");
}

void CGsmLinks::MountPointTimeOut(Request& r) {
  CGNSSConnection& link = *r.link;
  Logf("Port %c: NTRIP %s: No reply from caster(MountPoint:%s) ", r.letter, KindText(link),
       link.Snapshot().mountPoint);
  link.mountPointPending.store(0);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  PortAlarm(link, kAlarmNoReply, true);
  if (CGNSSStream* stream = StreamOf(r.letter)) {
    stream->Link().SetState(2);
    stream->Link().FreeSourceTable();
  }
  if (link.GetLinkState() != 0) {
    CloseForUser(r);
    Logf("Port %c: Connection closed on caster", r.letter);
  }
  ScheduleRedial(r);
}

void CGsmLinks::DipConnect(Request& r) {
  CGNSSConnection& link = *r.link;
  link.dipPending.store(1);
  CancelRedial(r);
  AllowRedial(r.index);
  link.userDisconnect.store(0);
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  if (s.dipLogin[0] != '\0') {
    Logf("Port %c: DIP connection requested (IP:%s PRT:%d Login:%s)", r.letter, s.dipAddress, s.dipPort, s.dipLogin);
  } else {
    Logf("Port %c: DIP connection requested (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  }
  if (link.GetLinkState() != 0) {
    const CGNSSLinkSettings& last = link.Snapshot();
    if (link.GetPsdSocket() == kLinkModeDip) {
      if (std::strcmp(s.dipAddress, last.dipAddress) == 0 && s.dipPort == last.dipPort &&
          std::strcmp(s.dipLogin, last.dipLogin) == 0) {
        Logf("Port %c: No change DIP already connected", r.letter);
        Answer(r.answerPort, "$PQRVR,ACK");
        link.dipPending.store(0);
        return;
      }
      Logf("Port %c: already connected on DIP (IP:%s PRT:%d) : Disconnect First", r.letter, last.dipAddress,
           last.dipPort);
      CloseForUser(r);
      Logf("Port %c: now disconnected from DIP", r.letter);
    } else {
      Logf("Port %c: already connected on NTRIP %s (IP:%s PRT:%d MountPoint:%s) : Disconnect First", r.letter,
           KindText(link), last.casterAddress, last.casterPort, last.mountPoint);
      CloseForUser(r);
      Logf("Port %c: now disconnected from NTRIP %s (MountPoint:%s)", r.letter, KindText(link), last.mountPoint);
    }
    link.userDisconnect.store(0);
  }
  link.TakeSnapshot();
  Logf("Port %c: Trying to connect to DIP (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  if (link.ConnectDIP(0, s.dipAddress, s.dipPort) != CGNSSStatusOk) {
    Logf("Port %c: DIP (IP:%s PRT:%d) inaccessible", r.letter, s.dipAddress, s.dipPort);
    Answer(r.answerPort, "$PQRVR,NAK");
    link.dipPending.store(0);
    PortAlarm(link, kAlarmDipInaccessible, false);
    ScheduleRedial(r);
    return;
  }
  if (s.dipLogin[0] != '\0') {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "$GPUID,%s,%s\r\n", s.dipLogin, s.dipPassword);
    Logf("Port %c: Trying to login on DIP (Login:%s)", r.letter, s.dipLogin);
    const bool written = n > 0 && m_services.WriteToPort(r.letter, line, static_cast<uint32_t>(n));
    ClearSecret(line, sizeof line);
    if (!written) {
      Logf("Port %c: Fail to send login information on DIP : Trying to close connection", r.letter);
      CloseForUser(r);
      Logf("Port %c: Connection closed on DIP", r.letter);
      Answer(r.answerPort, "$PQRVR,NAK");
      link.dipPending.store(0);
      PortAlarm(link, kAlarmDipLoginSend, false);
      ScheduleRedial(r);
      return;
    }
  }
  Logf("Port %c: DIP connected (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  Answer(r.answerPort, "$PQRVR,ACK");
  link.dipPending.store(0);
  CancelRedial(r);
  AllowRedial(r.index);  // a lost connection later is redialled again
}

// ---- the data call of port E ------------------------------------------------------

void CGsmLinks::CsdLost(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  if (link.userDisconnect.exchange(0) != 0) return;
  const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
  if (mode != "ROV" && mode != "BKP") {
    link.Connect(kConnectCloseLostCall);
    return;
  }
  Logf("Port %c: CSD Lost", r.letter);
  m_services.AlarmWithSubCode(kAlarmGsmConnectionFailed, kCsdLostSubCode);
  link.Connect(1);
  if (link.IsPSD() == 0) link.Connect(0);
}

void CGsmLinks::CallOffered(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  // Any caller is answered: the settings name no allowed number.
  if (link.IsPSD() == 0 && cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode) == "BAS") {
    link.Connect(kConnectAnswer);
  }
}

void CGsmLinks::NotAuthorized(Request& r) {
  CGNSSConnection& link = *r.link;
  CancelRedial(r);
  const CGNSSLinkSettings& s = link.Snapshot();
  Logf("Port %c: NTRIP %s unauthorized (MountPoint:%s, Login:%s)", r.letter, KindText(link), s.mountPoint,
       s.casterLogin);
  link.mountPointPending.store(0);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  PortAlarm(link, kAlarmNotAuthorized, false);
  if (link.GetLinkState() != 0) {
    CloseForUser(r);
    Logf("Port %c: Connection closed on caster", r.letter);
  }
  link.mountPointRefused.store(1);
}

void CGsmLinks::MalformedTable(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.sourceTablePending.load() != 0) {
    ++m_tableRetries;
    const uint8_t port = link.tableReplyPort.load();
    if (m_tableRetries > kMaxTableRetries) {
      m_tableRetries = 0;
      CGNSSStream* stream = StreamOf(r.letter);
      const bool held = stream != nullptr && stream->Link().PublishedSourceTable() != nullptr;
      Answer(port, held ? "$PQRVR,NTR,OK" : "$PQRVR,NTR,FAIL");
      Logf("Port %c: Source table received but wrong (control of length)", r.letter);
      Logf("Port %c: Connection closed on caster", r.letter);
      m_services.Alarm(kAlarmIncompleteTable);
    } else {
      Logf("Port %c: Source table received but wrong. Try another time (#%u)", r.letter, m_tableRetries);
      m_services.Post(gsm_mail::kSourceTable, r.letter, port == 'N' ? 0 : port);
    }
  } else if (link.mountPointPending.load() != 0) {
    link.mountPointInvalid.store(1);
    Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  }
}

// ---- periodic check and restore ----------------------------------------------

void CGsmLinks::PeriodicCheck(bool force) {
  const int64_t now = m_services.NowMs();
  if (!force && m_lastCheckMs != 0 && now - m_lastCheckMs < kCheckPeriodMs) return;
  m_lastCheckMs = now;
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr) continue;
    if (link->sourceTablePending.load() != 0 && link->sourceTableReceived.load() == 0 &&
        now - link->tableRequestMs.load() > kAnswerTimeOutMs) {
      link->sourceTablePending.store(0);  // one time-out per request
      m_services.Post(gsm_mail::kSourceTableTimeOut, letter, 0);
    }
    if (link->mountPointPending.load() != 0 && now - link->mountRequestMs.load() > kAnswerTimeOutMs) {
      TracePrintf("Mount point timeout\n");
      link->mountRequestMs.store(now);  // one time-out per request
      m_services.Post(gsm_mail::kMountPointTimeOut, letter, 0);
    }
  }
  for (uint32_t i = 0; i < 3; ++i) {
    if (m_redialDueMs[i] < 0 || now < m_redialDueMs[i]) continue;
    m_redialDueMs[i] = -1;
    const auto letter = static_cast<uint8_t>("EPQ"[i]);
    m_services.Post(gsm_mail::kRedialE + i, letter, letter);
  }
  if (m_restoreAtMs >= 0 && now >= m_restoreAtMs) {
    m_restoreAtMs = -1;
    RunRestore();
  }
}

void CGsmLinks::ArmRestore() {
  bool any = false;
  for (uint32_t inst = 0; inst < 3; ++inst) any = any || cfg::Get(cfg::psd_mode::saving_mode, inst) != 0;
  if (!any) return;
  TracePrintf("THGSM : ETH,ON\n");
  m_restoreAtMs = m_services.NowMs() + kRestoreDelayMs;
}

void CGsmLinks::RunRestore() {
  for (uint32_t inst = 0; inst < 3; ++inst) {
    const uint32_t saving = cfg::Get(cfg::psd_mode::saving_mode, inst);
    if (saving == 0) continue;
    // The port whose link stored the connection: the instance's own (E, P,
    // Q). ipp_port cannot name it on every model (its IPP pair exists on
    // model VD only), and a link reads and stores the instance of its letter.
    const auto port = static_cast<uint8_t>("EPQ"[inst]);
    CGNSSStream* stream = StreamOf(port);
    // The GSM port keeps its own rule (it waits for the network).
    if (stream == nullptr || stream->CurrentPortType() != kPortTypeTcpClient) continue;
    m_services.Post(saving == 1 ? gsm_mail::kDipConnect : gsm_mail::kMountPoint, port, kGsmNoRequesterWithAlarms);
  }
}

int64_t CGsmLinks::NextCheckInMs() const {
  const int64_t now = m_services.NowMs();
  int64_t due = -1;
  auto consider = [&](int64_t at) {
    const int64_t in = at < now ? 0 : at - now;
    if (due < 0 || in < due) due = in;
  };
  if (m_restoreAtMs >= 0) consider(m_restoreAtMs);
  for (int64_t at : m_redialDueMs) {
    if (at >= 0) consider(at);
  }
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr) continue;
    if (link->sourceTablePending.load() != 0) consider(link->tableRequestMs.load() + kAnswerTimeOutMs + 1);
    if (link->mountPointPending.load() != 0) consider(link->mountRequestMs.load() + kAnswerTimeOutMs + 1);
  }
  return due;
}

// ---------------------------------------------------------------------------
// The task

cTask_gsm::cTask_gsm() : cTask(kGsmTaskId, "Gsm", 220.0, 0, 100000) {}

cTask_gsm::~cTask_gsm() = default;

void cTask_gsm::Init() {
  m_services = std::make_unique<CGsmServices>();
  m_links = std::make_unique<CGsmLinks>(*m_services);
}

uint32_t cTask_gsm::Run() {
  Init();
  cMailBox* mailbox = GetMailBox(kGsmMailBoxId);
  if (mailbox == nullptr) return 0;
  m_links->ArmRestore();
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    const int64_t due = m_links->NextCheckInMs();
    const uint32_t wait = due < 0 ? CGNSSWaitInfinite : static_cast<uint32_t>(due);
    const CGNSSStatus status = mailbox->Receive(*mail, wait);
    if (status == CGNSSStatusTimeout) {
      m_links->PeriodicCheck(true);
      continue;
    }
    if (status != CGNSSStatusOk) continue;
    if (!m_links->Handle(*mail)) break;
  }
  return 0;
}

cTask* CreateGsmTask() { return new cTask_gsm(); }
