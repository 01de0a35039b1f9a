#include "net/GsmTask.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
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
constexpr uint32_t kAlarmCsdConfig = 10;
constexpr uint32_t kAlarmPsdConfig = 129;     // a packet request on a CSD port
constexpr uint32_t kAlarmDipCsdConfig = 153;  // a DIP request on a CSD port
constexpr uint32_t kAlarmGsmInFtp = 208;
constexpr uint32_t kAlarmFtpInDip = 40;
constexpr uint32_t kAlarmFtpInNtrip = 41;
// Connect actions of the GSM link: dial (or connect), hang up, prepare the
// bearer (wait for calls), leave it, recycle it, check the dial, close
// after a lost call, answer.
constexpr uint32_t kConnectDial = 0;
constexpr uint32_t kConnectHangUp = 1;
constexpr uint32_t kConnectPrepare = 2;
constexpr uint32_t kConnectLeave = 3;
constexpr uint32_t kConnectRecycle = 4;
constexpr uint32_t kConnectCheckDial = 5;
constexpr uint32_t kConnectCloseLostCall = 6;
constexpr uint32_t kConnectAnswer = 7;

constexpr uint32_t kEventDisconnected = 2;
constexpr uint32_t kEventDisconnectFailed = 3;
constexpr uint32_t kEventModemOff = 4;
constexpr uint32_t kEventFtpOk = 7;
constexpr uint32_t kEventFtpKo = 8;

std::string BaseRoverMode() { return cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode); }

bool IsRoverMode(const std::string& mode) { return mode == "ROV" || mode == "BKP"; }

// Set on the Gsm task's own thread.
thread_local bool t_onGsmTask = false;

// Where the task's loop is: waiting for mail (it holds no link then), and
// how often it has gone back to that wait.
struct LoopPlace {
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;
  uint64_t waits = 0;
};
LoopPlace g_loop;

void SetWaitingForMail(bool waiting) {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  g_loop.waiting = waiting;
  if (waiting) ++g_loop.waits;
  g_loop.changed.notify_all();
}

CGsmModemControl* ModemOfE() { return dynamic_cast<CGsmModemControl*>(GetConnectionByPort('E')); }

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

void CGsmServices::SetModemOn(uint8_t value) { SetGsmModemOnFlag(value); }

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
  m_lines.Write(text, m_services.NowMs(), [this](const std::string& line) { m_services.Log(line.c_str()); });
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

void CGsmLinks::SignalRequester(const Request& r, uint32_t bit, const char* trace) {
  if (r.aux <= kGsmNoRequesterWithAlarms || IsPortLetter(r.aux)) return;
  if (trace != nullptr) TracePrintf("%s to %u\r\n", trace, r.aux - 1);
  m_services.SignalTask(r.aux - 1, bit);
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
  if (!m_seen.known) RememberModemSettings();
  // Until the modem is set up, every mail first looks at its power.
  if (m_modemInitialised == 0 && PowerCheck(false)) InitialiseModem();
  if (IsPortLetter(r.aux)) link.requester.store(r.aux == 'N' ? 'A' : static_cast<uint8_t>(r.aux));

  switch (mail.code) {
    case gsm_mail::kModemOn: ModemOn(r); break;
    case gsm_mail::kModemOff: ModemOff(r); break;
    case gsm_mail::kModemReset: TracePrintf("GSM : Can't reset the module !!!\n"); break;
    case gsm_mail::kCsdConnect: CsdConnect(r); break;
    case gsm_mail::kModemInit: ModemInit(r); break;
    case gsm_mail::kFtpConnect: FtpConnect(r); break;
    case gsm_mail::kFtpDisconnect: FtpDisconnect(r); break;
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
  m_services.SetModemOn(mail.code == gsm_mail::kModemOff ? 0 : 1);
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

void CGsmLinks::ScheduleRedial(Request& r, uint32_t ms) {
  if (m_redialAllowed[r.index] == 0) return;
  TracePrintf("Need Redial on %c\n", r.letter);
  if (m_redialProgrammed[r.index] != 0) return;
  m_redialProgrammed[r.index] = 1;
  r.link->redialPending.store(1);
  CGsmModemControl* modem = Modem(r);
  if (ms == 0) ms = modem != nullptr ? kRedialModemMs : kRedialClientMs;
  m_services.StartRedialTimer(r.index, ms);
  m_redialDueMs[r.index] = m_services.NowMs() + ms;
  Logf("Port %c: Automatic redial programmed in %us", r.letter, ms / 1000);
  if (modem == nullptr) return;
  if (++m_modemRetryCount >= kModemRecycleRedials) {
    TracePrintf("cannot reconnect try ON/OFF of the modem\r\n");
    m_modemRetryCount = 0;
    if (r.link->Connect(kConnectRecycle) == CGNSSStatusOk) modem->SetHold();
  }
}

uint32_t CGsmLinks::QuickLossDelay(const Request& r) {
  const uint32_t base = Modem(r) != nullptr ? kRedialModemMs : kRedialClientMs;
  uint32_t& losses = m_quickLosses[r.index];
  if (losses < 16) ++losses;
  uint64_t ms = base;
  for (uint32_t i = 1; i < losses && ms < kRedialMaxMs; ++i) ms *= 2;
  return static_cast<uint32_t>(ms < kRedialMaxMs ? ms : kRedialMaxMs);
}

void CGsmLinks::Opened(const Request& r) { m_openedMs[r.index] = m_services.NowMs(); }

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
  m_autoDialAllowed = 0;
  if (Modem(r) != nullptr && link.IsPSD() == 0) {
    if (link.GetLinkState() != 0) link.userDisconnect.store(1);
    Logf("Port %c: Hangup requested", r.letter);
  } else {
    link.userDisconnect.store(1);
    Logf("Port %c: Disconnect requested", r.letter);
  }
  CancelRedial(r);
  if (r.aux > kGsmNoRequesterWithAlarms && !IsPortLetter(r.aux)) link.keepRestore.store(0);
  if (link.Connect(1) == CGNSSStatusOk) {
    Logf("Port %c: Disconnected", r.letter);
    AnswerTask(r, gsm_mail::kDisconnect);
    Answer(r.answerPort, "$PQRVR,ACK");
  } else {
    Logf("Port %c: Fail to disconnect", r.letter);
    SignalRequester(r, kEventDisconnectFailed, nullptr);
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
  if (RefusedInCsd(r, "Source table requested but CSD Mode configured", kAlarmPsdConfig, true,
                   "$PQRVR,NTR,FAIL")) {
    return;
  }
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
  if (IsPortLetter(r.aux)) m_quickLosses[r.index] = 0;  // a user's request starts afresh
  link.mountPointRefused.store(0);
  link.mountPointInvalid.store(0);
  link.userDisconnect.store(0);
  CancelRedial(r);
  AllowRedial(r.index);
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  const char* kind = KindText(link);
  if (Modem(r) != nullptr && link.IsPSD() == 0) {
    Logf("Port %c: NTRIP %s connection requested but CSD Mode configured", r.letter, kind);
    PortAlarm(link, kAlarmPsdConfig, true);
    Answer(r.answerPort, "$PQRVR,NTR,FAIL");
    return;
  }
  if (link.GetLinkState() != 0) {
    const CGNSSLinkSettings& last = link.Snapshot();
    if (link.GetPsdSocket() == kLinkModeFtp) {
      Logf("Port %c: already connected on FTP ", r.letter);
      m_services.Alarm(kAlarmGsmInFtp);
      Answer(r.answerPort, "$PQRVR,NTR,FAIL");
      return;
    }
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

void CGsmLinks::RememberModemSettings() {
  m_seen.protocol = cfg::Get(cfg::gsm_param::protocol);
  m_seen.bearer = cfg::Get(cfg::gsm_param::csd_mode);
  m_seen.mode = BaseRoverMode();
  m_seen.network = cfg::Get(cfg::gsm_param::network);
  m_seen.known = true;
}

void CGsmLinks::SettingsChanged(Request& r) {
  CGNSSConnection& link = *r.link;
  if (CGsmModemControl* modem = Modem(r)) {
    const ModemSettingsSeen before = m_seen;
    RememberModemSettings();
    const ModemSettingsSeen& now = m_seen;
    const auto hangUp = [&] {
      if (link.GetLinkState() != 0) {
        HangUpForUser(link);
      } else if (modem->Dialling()) {
        link.Connect(kConnectHangUp);
      }
    };
    const auto reprepare = [&] {
      link.Connect(kConnectLeave);
      link.LoadSettings();
      link.Connect(kConnectPrepare);
      modem->SetHold();
    };
    if (before.known && now.network != before.network) {
      Logf(now.network == "2G" ? "GSM : switch from Automatique mode to 2G mode"
                               : "GSM : switch from 2G mode to Automatique mode");
      hangUp();
      if (modem->NetworkClass() == 2) reprepare();
    }
    if (before.known && now.mode != before.mode) hangUp();
    if (before.known && now.protocol == before.protocol && now.bearer != before.bearer) {
      TracePrintf("CBS Changed\n");
      if (now.protocol == 0 && link.GetLinkState() != 0) {
        hangUp();
        reprepare();
      }
    } else if (before.known && now.protocol != before.protocol) {
      Logf(now.protocol == 0 ? "GSM : switch from PSD to CSD mode" : "GSM : switch from CSD to PSD mode");
      hangUp();
      link.Connect(before.protocol == 1 ? kConnectRecycle : kConnectPrepare);
    }
  }
  link.LoadSettings();
  if (Modem(r) != nullptr && PowerCheck(false)) InitialiseModem();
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
    ScheduleRedial(r, QuickLossDelay(r));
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
  if (!immediate) return;
  // A peer that accepts and closes again at once gets no storm of
  // connections: its redials wait, longer each time, until one lasts.
  const int64_t opened = m_openedMs[r.index];
  m_openedMs[r.index] = -1;
  if (opened >= 0 && m_services.NowMs() - opened < kLastingLinkMs) {
    ScheduleRedial(r, QuickLossDelay(r));
    return;
  }
  m_quickLosses[r.index] = 0;
  Logf("Port %c: Process automatic Redial", r.letter);
  Redial(r);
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
  Opened(r);
  if (Modem(r) != nullptr) m_modemRetryCount = 0;  // the redials in a row end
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
  if (IsPortLetter(r.aux)) m_quickLosses[r.index] = 0;  // a user's request starts afresh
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
  if (RefusedInCsd(r, "DIP connection requested but CSD Mode configured", kAlarmDipCsdConfig, false,
                   "$PQRVR,NAK")) {
    link.dipPending.store(0);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeFtp) {
    CancelRedial(r);
    Logf("Port %c: already connected on FTP", r.letter);
    if (IsPortLetter(r.aux)) {
      m_services.Alarm(kAlarmGsmInFtp);
      Answer(r.answerPort, "$PQRVR,NAK");
    }
    link.dipPending.store(0);
    return;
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
  Opened(r);
  if (Modem(r) != nullptr) m_modemRetryCount = 0;
  Answer(r.answerPort, "$PQRVR,ACK");
  link.dipPending.store(0);
  CancelRedial(r);
  AllowRedial(r.index);  // a lost connection later is redialled again
}

// ---- port E's modem -----------------------------------------------------------

CGsmModemControl* CGsmLinks::Modem(const Request& r) const {
  return r.letter == 'E' ? dynamic_cast<CGsmModemControl*>(r.link) : nullptr;
}

bool CGsmLinks::RefusedInCsd(Request& r, const char* what, uint32_t alarmBase, bool alwaysAlarm,
                             const char* answer) {
  // Only the modem port has a circuit-switched mode; P and Q always run packets.
  if (Modem(r) == nullptr || r.link->IsPSD() != 0) return false;
  Logf("Port %c: %s", r.letter, what);
  PortAlarm(*r.link, alarmBase, alwaysAlarm);
  Answer(r.answerPort, answer);
  return true;
}

bool CGsmLinks::HangUpForUser(CGNSSConnection& link) {
  if (link.GetLinkState() == 0) return true;
  link.userDisconnect.store(1);
  if (link.Connect(kConnectHangUp) == CGNSSStatusOk) return true;
  link.userDisconnect.store(0);
  return false;
}

void CGsmLinks::Start() {
  RememberModemSettings();
  CGsmModemControl* modem = ModemOfE();
  if (modem == nullptr) return;
  uint32_t status[2] = {0, 0};
  if (modem->GetPhoneStatus(status) == CGNSSStatusOk && status[0] == 1) {
    m_services.SetModemOn(1);
    modem->SwitchRadio(false, status[1]);
  }
}

bool CGsmLinks::PowerCheck(bool force) {
  if (m_modemCheckPending == 0 && !force) return false;
  CGsmModemControl* modem = ModemOfE();
  if (modem == nullptr) return false;
  uint32_t status[2] = {0, 0};
  modem->GetPhoneStatus(status);
  uint32_t on = status[0];
  uint32_t word = status[1];
  if (cfg::Is(cfg::gsm_param::power_mode, "AUT")) {
    on = 1;
    word = 1;
  } else {
    if (on == 1 && word == 1) {
      on = 0;
    } else if (on == 0 && force) {
      on = 1;
    }
    word = 2;
  }
  modem->SwitchRadio(on == 1, word);
  modem->RefreshStatus();
  return on == 1;
}

void CGsmLinks::InitialiseModem() {
  CGNSSConnection* link = GetConnectionByPort('E');
  CGsmModemControl* modem = ModemOfE();
  if (link == nullptr || modem == nullptr) return;
  link->LoadSettings();
  if (cfg::Is(cfg::gsm_param::power_mode, "AUT") && link->Connect(kConnectPrepare) == CGNSSStatusOk) {
    modem->SetHold();
  }
  const std::string mode = BaseRoverMode();
  const bool registered = modem->NetworkClass() == 2;
  if (registered) NoteRegistered(*modem);  // before a dial takes the line into data mode
  if (link->IsPSD() == 0 && registered) {
    if (modem->AutoDial() && m_autoDialAllowed != 0 && IsRoverMode(mode)) {
      link->Connect(kConnectDial);
    } else if (mode == "BAS") {
      link->Connect(kConnectPrepare);  // wait for the rover's call
    }
  }
  m_modemInitialised = 1;
}

void CGsmLinks::ModemOn(Request& r) {
  CGsmModemControl* modem = Modem(r);
  if (modem == nullptr) return;
  modem->SetModemFlag(1);
  uint32_t status[2] = {0, 0};
  modem->GetPhoneStatus(status);
  if (status[0] == 1) {
    TracePrintf("GSM : Modem already ON !\n");
    m_services.SetModemOn(1);
    Answer(r.answerPort, "$PQRVR,ACK");
  } else {
    TracePrintf("GSM : Switch the Modem ON !\n");
    // A modem that does not confirm within its time refuses: NAK.
    Answer(r.answerPort, modem->SwitchRadio(true, status[1]) == CGNSSStatusOk ? "$PQRVR,ACK" : "$PQRVR,NAK");
  }
  modem->SetModemFlag(0);
}

void CGsmLinks::ModemOff(Request& r) {
  // P and Q send it when their transport closes: nothing to switch.
  if (CGsmModemControl* modem = Modem(r)) {
    m_modemCheckPending = 0;
    uint32_t status[2] = {0, 0};
    if (modem->GetPhoneStatus(status) == CGNSSStatusOk && status[0] == 1) {
      CGNSSConnection& link = *r.link;
      if (link.GetPsdSocket() != kLinkModeFtp) link.userDisconnect.store(1);
      if (link.GetLinkState() != 0) link.Connect(kConnectHangUp);
      CancelRedial(r);
      modem->SwitchRadio(false, status[1]);
    }
    // The next power-up sets the modem up again.
    m_modemInitialised = 0;
    m_networkFactsRead = 0;
    if (IsPortLetter(r.aux)) Answer(r.answerPort, "$PQRVR,ACK");
    // A closing port waits for this before it lets its link go.
    modem->ModemOffHandled();
  }
  if (r.aux >= 2 && r.aux > kGsmNoRequesterWithAlarms && !IsPortLetter(r.aux)) {
    TracePrintf("CGNSSEventModemOFF to %u\r\n", r.aux - 2);
  }
  AnswerTask(r, gsm_mail::kModemOff);
}

void CGsmLinks::CsdConnect(Request& r) {
  CGsmModemControl* modem = Modem(r);
  if (modem == nullptr) return;
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  if (link.IsPSD() != 0) {
    Logf("GSM : CSD Dial requested but PSD Mode configured");
    m_services.Alarm(kAlarmCsdConfig);
    Answer(r.answerPort, "$PQRVR,NAK");
    return;
  }
  m_autoDialAllowed = 1;
  if (!modem->Dialling() && link.GetLinkState() == 0) link.Connect(kConnectDial);
}

void CGsmLinks::ModemInit(Request& r) {
  CGsmModemControl* modem = Modem(r);
  if (modem == nullptr) return;
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  if (modem->Dialling()) {
    // Nothing was done while the dial runs: the initialisation failed.
    TracePrintf("Can't Init call in progress\n");
    Answer(r.answerPort, "$PQRVR,MDM,INI,FAIL");
    return;
  }
  if (link.GetLinkState() != 0) {
    TracePrintf("INIT, GSM already connected : disconnect\n");
    if (!HangUpForUser(link)) {
      Answer(r.answerPort, "$PQRVR,MDM,INI,FAIL");
      return;
    }
  }
  if (modem->NetworkClass() == 2) {
    TracePrintf("INIT, GSM already Initialized\n");
    Answer(r.answerPort, "$PQRVR,MDM,INI,OK");
    return;
  }
  modem->ClearHold();
  PowerCheck(true);
  if (link.Connect(kConnectPrepare) != CGNSSStatusOk) {
    Answer(r.answerPort, "$PQRVR,MDM,INI,FAIL");
    return;
  }
  Answer(r.answerPort, "$PQRVR,MDM,INI,OK");
  modem->SetHold();
  if (link.IsPSD() == 0 && modem->AutoDial() && IsRoverMode(BaseRoverMode())) link.Connect(kConnectDial);
}

void CGsmLinks::FtpConnect(Request& r) {
  CGNSSConnection& link = *r.link;
  CancelRedial(r);
  link.userDisconnect.store(0);
  link.LoadSettings();
  CGsmModemControl* modem = Modem(r);
  const auto refuse = [&](const char* what, uint32_t alarm) {
    Logf("Port %c: %s", r.letter, what);
    if (alarm != 0) m_services.Alarm(alarm);
    SignalRequester(r, kEventFtpKo, "CGNSSEventFtpGSMConnectKo");
  };
  if (modem == nullptr || link.IsPSD() == 0) {
    refuse("FTP connection requested but CSD Mode configured", 0);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeDip) {
    refuse("FTP requested but already connected on DIP", kAlarmFtpInDip);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeNtrip) {
    refuse("FTP requested but already connected on NTRIP", kAlarmFtpInNtrip);
    return;
  }
  link.TakeSnapshot();
  std::string address;
  uint16_t port = 0;
  modem->FtpPeer(&address, &port);
  Logf("Port %c: Trying to connect to FTP (IP:%s PRT:%d)", r.letter, address.c_str(), port);
  if (modem->ConnectFtp() == CGNSSStatusOk) {
    Logf("Port %c: FTP connected (IP:%s PRT:%d)", r.letter, address.c_str(), port);
    SignalRequester(r, kEventFtpOk, "CGNSSEventFtpGSMConnectOk");
  } else {
    Logf("Port %c: FTP (IP:%s PRT:%d) inaccessible", r.letter, address.c_str(), port);
    SignalRequester(r, kEventFtpKo, "CGNSSEventFtpGSMConnectKo");
  }
}

void CGsmLinks::FtpDisconnect(Request& r) {
  m_autoDialAllowed = 0;
  Logf("Port %c: FTP Disconnect requested", r.letter);
  CancelRedial(r);
  if (r.link->Connect(kConnectHangUp) == CGNSSStatusOk) {
    Logf("Port %c: FTP Disconnected", r.letter);
    SignalRequester(r, kEventDisconnected, nullptr);
  } else {
    Logf("Port %c: Fail to FTP disconnect", r.letter);
    SignalRequester(r, kEventDisconnectFailed, nullptr);
  }
}

void CGsmLinks::NoteRegistered(CGsmModemControl& modem) {
  // The operator and network type read while the radio was off say nothing:
  // they are read again once the modem has registered.
  if (m_networkFactsRead != 0) return;
  m_networkFactsRead = 1;
  modem.ReadNetworkFacts();
}

// The periodic check's part for port E.
void CGsmLinks::CheckModem(CGNSSConnection& link) {
  CGsmModemControl* modem = dynamic_cast<CGsmModemControl*>(&link);
  if (modem == nullptr) return;
  if (link.IsPSD() == 0 && modem->Dialling()) {
    link.Connect(kConnectCheckDial);
    return;
  }
  if (modem->GetPhoneState() == 0) {
    if (PowerCheck(false)) InitialiseModem();
  }
  if (modem->NetworkClass() != 2) {
    m_networkFactsRead = 0;
    return;
  }
  NoteRegistered(*modem);
  if (m_modemInitialised == 0) {
    InitialiseModem();
  } else if (link.IsPSD() == 0 && BaseRoverMode() == "BAS") {
    // The base's step of the initialisation, on every check: a call it
    // answered is taken as connected here.
    link.Connect(kConnectPrepare);
  }
  // The start-up restore waits for the second check that finds the network.
  if (m_restorePending != 0 && ++m_registeredChecks >= 2) {
    m_restorePending = 0;
    m_registeredChecks = 0;
    RunRestore(true);
  }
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
  m_lines.Flush(now, [this](const std::string& line) { m_services.Log(line.c_str()); });
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr) continue;
    if (letter == 'E') CheckModem(*link);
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
    RunRestore(false);
  }
}

void CGsmLinks::ArmRestore() {
  bool any = false;
  for (uint32_t inst = 0; inst < 3; ++inst) any = any || cfg::Get(cfg::psd_mode::saving_mode, inst) != 0;
  if (!any) return;
  TracePrintf("THGSM : ETH,ON\n");
  m_restoreAtMs = m_services.NowMs() + kRestoreDelayMs;
}

void CGsmLinks::RunRestore(bool modemOnly) {
  for (uint32_t inst = 0; inst < 3; ++inst) {
    const uint32_t saving = cfg::Get(cfg::psd_mode::saving_mode, inst);
    if (saving == 0) continue;
    // The port whose link stored the connection: the instance's own (E, P,
    // Q). ipp_port cannot name it on every model (its IPP pair exists on
    // model VD only), and a link reads and stores the instance of its letter.
    const auto port = static_cast<uint8_t>("EPQ"[inst]);
    const uint32_t code = saving == 1 ? gsm_mail::kDipConnect : gsm_mail::kMountPoint;
    CGNSSStream* stream = StreamOf(port);
    if (port == 'E') {
      // The modem port waits for the network: a later check restores it.
      CGNSSConnection* link = GetConnectionByPort('E');
      CGsmModemControl* modem = ModemOfE();
      if (link == nullptr || modem == nullptr || link->IsPSD() == 0 || !modem->AutoDial()) continue;
      if (modem->NetworkClass() == 2) {
        m_services.Post(code, port, kGsmNoRequesterWithAlarms);
      } else {
        m_restorePending = 1;
      }
      continue;
    }
    if (modemOnly || stream == nullptr || stream->CurrentPortType() != kPortTypeTcpClient) continue;
    m_services.Post(code, port, kGsmNoRequesterWithAlarms);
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
  // A dial of port E is checked every period, whoever else sends checks.
  if (CGsmModemControl* modem = ModemOfE(); modem != nullptr && modem->Dialling()) {
    consider(m_lastCheckMs + kCheckPeriodMs);
  }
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
  t_onGsmTask = true;
  Init();
  cMailBox* mailbox = GetMailBox(kGsmMailBoxId);
  if (mailbox == nullptr) {
    SetWaitingForMail(true);  // holds no link, and never will
    return 0;
  }
  m_links->Start();
  m_links->ArmRestore();
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    const int64_t due = m_links->NextCheckInMs();
    const uint32_t wait = due < 0 ? CGNSSWaitInfinite : static_cast<uint32_t>(due);
    SetWaitingForMail(true);
    const CGNSSStatus status = mailbox->Receive(*mail, wait);
    SetWaitingForMail(false);
    if (status == CGNSSStatusTimeout) {
      m_links->PeriodicCheck(true);
      continue;
    }
    if (status != CGNSSStatusOk) continue;
    if (!m_links->Handle(*mail)) break;
  }
  SetWaitingForMail(true);
  return 0;
}

cTask* CreateGsmTask() { return new cTask_gsm(); }

bool WaitUntilGsmTaskHoldsNoOldLink(uint32_t timeoutMs) {
  if (!GsmTaskWillAnswer()) return true;
  std::unique_lock<std::mutex> guard(g_loop.lock);
  const uint64_t waits = g_loop.waits;
  return g_loop.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return g_loop.waiting || g_loop.waits != waits; });
}

bool GsmTaskWillAnswer() {
  const cTask* task = GetTask(kGsmTaskId);
  return task != nullptr && task->IsRunning() && !t_onGsmTask;
}
