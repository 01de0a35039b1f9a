#include "net/GsmTask.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
#include "net/GsmTaskShared.h"
#include "net/LinkConnector.h"
#include "net/NtripRequest.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

// Set on the Gsm task's own thread.
thread_local bool t_onGsmTask = false;

// Where the task's loop is: waiting for mail (it holds no link then), and
// how often it has gone back to that wait.
// A request whose step runs aside holds its link until it has gone on:
// how many steps of each link (E, P, Q) began, and how many have ended so.
struct LoopPlace {
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;
  uint64_t waits = 0;
  uint64_t asideBegun[3] = {0, 0, 0};
  uint64_t asideEnded[3] = {0, 0, 0};
};
LoopPlace g_loop;

void SetWaitingForMail(bool waiting) {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  g_loop.waiting = waiting;
  if (waiting) ++g_loop.waits;
  g_loop.changed.notify_all();
}

void NoteAside(uint32_t index, bool begins) {
  std::lock_guard<std::mutex> guard(g_loop.lock);
  ++(begins ? g_loop.asideBegun : g_loop.asideEnded)[index];
  g_loop.changed.notify_all();
}

}  // namespace


// ---------------------------------------------------------------------------
// The services of the running task

int64_t CGsmServices::NowMs() { return platform::MonotonicMs(); }

void CGsmServices::Answer(uint8_t port, const char* text) {
  if (CGNSSStream* s = gsm_task::StreamOf(port)) s->SendAnswer(text, 1);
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
  ::SignalTask(taskId, bit);
}

void CGsmServices::SetModemOn(uint8_t value) { SetGsmModemOnFlag(value); }

bool CGsmServices::RunAside(uint8_t /*letter*/, std::function<CGNSSStatus()> /*step*/) { return false; }

bool CGsmServices::StepEnded(uint8_t /*letter*/, CGNSSStatus* /*status*/) { return false; }

CGNSSStatus CGsmServices::FinishStep(uint8_t /*letter*/) { return CGNSSLinkEnded; }

namespace {

// The running task's services: each link's long steps run on its connector.
class CGsmTaskServices : public CGsmServices {
 public:
  bool RunAside(uint8_t letter, std::function<CGNSSStatus()> step) override {
    cLinkConnector* connector = ConnectorOf(letter);
    // Its outcome stays with the connector; the mail only wakes the task
    // (posted by id: the mailbox may be going at the service's end).
    return connector != nullptr &&
           connector->Start(std::move(step), [letter] {
             SendMailAuxTo(kGsmMailBoxId, gsm_mail::kConnectDone, letter, 0, 0, nullptr);
           });
  }
  bool StepEnded(uint8_t letter, CGNSSStatus* status) override {
    cLinkConnector* connector = ConnectorOf(letter);
    return connector != nullptr && connector->Take(status);
  }
  CGNSSStatus FinishStep(uint8_t letter) override {
    cLinkConnector* connector = ConnectorOf(letter);
    return connector != nullptr ? connector->Finish() : CGNSSLinkEnded;
  }

 private:
  cLinkConnector* ConnectorOf(uint8_t letter) {
    const int index = gsm_task::PortIndex(letter);
    return index < 0 ? nullptr : &m_connectors[index];
  }
  cLinkConnector m_connectors[3] = {cLinkConnector('E'), cLinkConnector('P'), cLinkConnector('Q')};
};

}  // namespace

bool CGsmServices::WriteToPort(uint8_t port, const char* data, uint32_t length) {
  CGNSSStream* s = gsm_task::StreamOf(port);
  if (s == nullptr) return false;
  // Straight to the transport: a login line is copied to no other port.
  const std::shared_ptr<CGNSSStreamIO> io = s->Transport();
  return io != nullptr && io->Write(data, length, 0, 0) == static_cast<int32_t>(length);
}


// ---------------------------------------------------------------------------
// Mail handling


CGsmLinks::CGsmLinks(CGsmServices& services, CRepeatedLines* lines)
    : m_services(services), m_lines(lines != nullptr ? *lines : m_ownLines) {}

void CGsmLinks::Answer(uint8_t port, const char* text) {
  if (gsm_task::IsPortLetter(port) && port != 'N') m_services.Answer(port, text);
}

void CGsmLinks::AnswerRequest(const Request& r, const char* text) {
  if (r.work != nullptr) {
    r.work->Answer(text);
  } else {
    Answer(r.answerPort, text);
  }
}

void CGsmLinks::LogLine(uint8_t link, CRepeatedLines::Kind kind, const char* format, va_list args) {
  char text[400];
  std::vsnprintf(text, sizeof text, format, args);
  m_lines.Write(link, kind, text, m_services.NowMs(), [this](const std::string& line) { m_services.Log(line.c_str()); });
}

void CGsmLinks::Step(const Request& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(r.letter, CRepeatedLines::Kind::kStep, format, args);
  va_end(args);
}

void CGsmLinks::Failure(const Request& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(r.letter, CRepeatedLines::Kind::kFailure, format, args);
  va_end(args);
}

void CGsmLinks::State(const Request& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(r.letter, CRepeatedLines::Kind::kState, format, args);
  va_end(args);
}

void CGsmLinks::PortAlarm(CGNSSConnection& link, uint32_t base, bool always) {
  if (!always && link.raiseAlarms.load() == 0) return;
  const int index = gsm_task::PortIndex(link.Letter());
  if (index < 0) return;
  // A link that stays down raises its alarm (and writes its line) once, then
  // at most once a minute, beside its failure's count; a user's request
  // always gets its alarm.
  const uint32_t code = base + static_cast<uint32_t>(index);
  const bool due = m_lines.AlarmDue(link.Letter(), code, m_services.NowMs());
  if (m_userRequest || due) m_services.Alarm(code);
}

void CGsmLinks::AnswerTask(const Request& r, uint32_t code) {
  if (r.aux <= kGsmNoRequesterWithAlarms || gsm_task::IsPortLetter(r.aux)) return;
  if (code == gsm_mail::kModemOff && r.aux >= 2) m_services.SignalTask(r.aux - 2, gsm_task::kEventModemOff);
  if (code == gsm_mail::kDisconnect && r.aux >= 1) m_services.SignalTask(r.aux - 1, gsm_task::kEventDisconnected);
}

void CGsmLinks::SignalRequester(const Request& r, uint32_t bit, const char* trace) {
  if (r.aux <= kGsmNoRequesterWithAlarms || gsm_task::IsPortLetter(r.aux)) return;
  if (trace != nullptr) TracePrintf("%s to %u\r\n", trace, r.aux - 1);
  m_services.SignalTask(r.aux - 1, bit);
}

CGsmLinks::~CGsmLinks() = default;

namespace {

// The link a mail is of (its param's low byte; the redial timers' codes
// name theirs).
uint8_t MailLetter(const CGNSSMail& mail) {
  if (mail.code >= gsm_mail::kRedialE && mail.code <= gsm_mail::kRedialQ) {
    return static_cast<uint8_t>("EPQ"[mail.code - gsm_mail::kRedialE]);
  }
  return static_cast<uint8_t>(mail.param & 0xFF);
}

// The most mails of a link that wait for its step aside: the mailbox's depth.
constexpr size_t kHeldMailsMax = 15;

// The alarm of a full mailbox, with the mailbox's id.
constexpr uint32_t kAlarmMailBoxFull = 24;

}  // namespace

bool CGsmLinks::Handle(const CGNSSMail& mail) {
  if (mail.code == gsm_mail::kStop) {
    FinishSteps();
    CancelAll();
    return false;
  }
  // What a step aside has brought goes first: the request it stopped, then
  // the mails of its link that came meanwhile.
  TakeSteps();
  if (mail.code == gsm_mail::kConnectDone) return true;  // its outcome is taken above
  const int index = gsm_task::PortIndex(MailLetter(mail));
  if (mail.code != gsm_mail::kPeriodicCheck && index >= 0 && m_aside[index].running) {
    Hold(static_cast<uint32_t>(index), mail);
    return true;
  }
  return HandleNow(mail);
}

bool CGsmLinks::HandleNow(const CGNSSMail& mail) {
  Request r{};
  r.code = mail.code;
  r.aux = mail.aux;
  r.letter = MailLetter(mail);
  r.number = LinkMailNumber(mail.param);
  r.generation = mail.extra;
  if (mail.code == gsm_mail::kPeriodicCheck) {
    // The check covers every link, whichever the mail names.
    PeriodicCheck(false);
    return true;
  }
  const int index = gsm_task::PortIndex(r.letter);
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
  m_userRequest = gsm_task::IsPortLetter(r.aux);
  if (!m_seen.known) RememberModemSettings();
  // Until the modem is set up, every mail first looks at its power: the
  // modem's own start-up, as the modem's work (InitialiseModem). Not while
  // a step of port E runs aside (its outcome is taken first), nor once a
  // newer command on the modem is on its way (it goes first).
  if (m_modemInitialised == 0 && !m_aside[0].running && !ModemMovedOn() && PowerCheck(false)) InitialiseModem();
  // The start-up's dial runs aside: a mail of port E waits for it.
  if (m_aside[r.index].running) {
    Hold(r.index, mail);
    return true;
  }
  // The task takes in a newer command on the modem here: the modem's own
  // work from now on runs under it.
  if (r.index == 0 && r.generation != 0) m_modemSeen = r.generation;
  // The request's work: what its connects and pauses wait under, and its
  // asker's one answer. A request that opens a connection, ended by a newer
  // command on the link (or the stop) before its own answer, is answered
  // that it failed there and then. A step of the request run aside takes
  // the work with it, and the link keeps it until the request goes on.
  m_mailWork = std::make_unique<runtime::cWork>(LinkOwner(r.letter), r.generation);
  runtime::cWork& work = *m_mailWork;
  link.SetWork(&work);
  r.work = &work;
  if (r.aux != kGsmNoRequester) link.raiseAlarms.store(1);
  r.answerPort = gsm_task::IsPortLetter(r.aux) ? static_cast<uint8_t>(r.aux) : 'N';
  const bool opens = mail.code == gsm_mail::kSourceTable || mail.code == gsm_mail::kMountPoint ||
                     mail.code == gsm_mail::kDipConnect;
  if (gsm_task::IsPortLetter(r.aux)) {
    const uint8_t port = r.answerPort;
    const char* cancel = !opens ? nullptr : mail.code == gsm_mail::kDipConnect ? "$PQRVR,NAK" : "$PQRVR,NTR,FAIL";
    work.SetAsker([this, port](const char* text) { Answer(port, text); }, cancel);
  }
  if (opens && work.End() == runtime::cWaitEnd::kSuperseded) {
    // A newer request of the link came after it: it gives way, answered.
    TracePrintf("Port %c: request %u dropped: a newer request of the link came after it\n", r.letter, mail.code);
  } else {
    HandleRequest(r);
  }
  if (!m_aside[r.index].running) link.SetWork(nullptr);
  m_mailWork.reset();
  return true;
}

void CGsmLinks::HandleRequest(Request& r) {
  CGNSSConnection& link = *r.link;
  if (gsm_task::IsPortLetter(r.aux)) link.requester.store(r.aux == 'N' ? 'A' : static_cast<uint8_t>(r.aux));
  const bool dropped = SupersededAutomatic(r);

  switch (r.code) {
    case gsm_mail::kModemOn: ModemOn(r); break;
    case gsm_mail::kModemOff: ModemOff(r); break;
    case gsm_mail::kModemReset: TracePrintf("GSM : Can't reset the module !!!\n"); break;
    case gsm_mail::kCsdConnect: CsdConnect(r); break;
    case gsm_mail::kModemInit: ModemInit(r); break;
    case gsm_mail::kFtpConnect: FtpConnect(r); break;
    case gsm_mail::kFtpDisconnect: FtpDisconnect(r); break;
    case gsm_mail::kDisconnect: Disconnect(r); break;
    case gsm_mail::kSourceTable: SourceTable(r); break;
    case gsm_mail::kMountPoint:
      if (!dropped) MountPoint(r);
      break;
    case gsm_mail::kSettingsChanged: SettingsChanged(r); break;
    case gsm_mail::kConnectionLost: ConnectionLost(r); break;
    case gsm_mail::kSourceTableReceived: TableReceived(r); break;
    case gsm_mail::kSourceTableTimeOut: TableTimeOut(r); break;
    case gsm_mail::kMountPointConnected: MountPointConnected(r); break;
    case gsm_mail::kMountPointTimeOut: MountPointTimeOut(r); break;
    case gsm_mail::kDipConnect:
      if (!dropped) DipConnect(r);
      break;
    case gsm_mail::kRedialE:
    case gsm_mail::kRedialP:
    case gsm_mail::kRedialQ:
      // A redial cancelled after its mail was posted (a newer request of the
      // port took its place) asks for nothing: it would end that request.
      if (m_redialProgrammed[r.index] == 0) break;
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
  m_services.SetModemOn(r.code == gsm_mail::kModemOff ? 0 : 1);
}

// ---- steps aside --------------------------------------------------------------

bool CGsmLinks::Aside(uint8_t letter) const {
  const int index = gsm_task::PortIndex(letter);
  return index >= 0 && m_aside[index].running;
}

void CGsmLinks::RunStep(Request& r, std::function<CGNSSStatus()> step, GoOnStep goOn, runtime::cGeneration own) {
  AsideStep& aside = m_aside[r.index];
  // A socket's connect runs aside, and so do the attempts and redial pauses
  // of a data call dialled on port E's modem.
  if (!m_finishing && !aside.running && (r.link->IsPSD() == 1 || goOn == &CGsmLinks::DialStepped)) {
    // The work the step waits under, which the link keeps meanwhile: the
    // request's, taken from its mail, or, for a step the task takes itself
    // (no mail of the link asked it), one that joins what runs on the link.
    runtime::cWork* before = r.work;
    std::unique_ptr<runtime::cWork> work;
    if (before != nullptr && before == m_mailWork.get()) {
      work = std::move(m_mailWork);
    } else {
      work = std::make_unique<runtime::cWork>(LinkOwner(r.letter), own);
    }
    r.work = work.get();
    r.link->SetWork(work.get());
    if (m_services.RunAside(r.letter, step)) {
      TracePrintf("Port %c: step of request %u runs aside\n", r.letter, r.code);
      aside.running = true;
      aside.request = std::make_unique<Request>(r);
      aside.work = std::move(work);
      aside.goOn = goOn;
      NoteAside(r.index, true);
      return;
    }
    if (work.get() == before) m_mailWork = std::move(work);
    r.work = before;
    r.link->SetWork(before);
  }
  GoOn(r, step(), goOn);
}

void CGsmLinks::GoOn(Request& r, CGNSSStatus opened, GoOnStep goOn) {
  // A connection opened for work that ended meanwhile is closed before
  // anything reaches the peer: the request goes on as ended. (A dial's
  // steps end their own: DialStepped.)
  if (goOn != &CGsmLinks::DialStepped && opened == CGNSSStatusOk && r.work != nullptr && r.work->Ended()) {
    DropOpened(r);
    opened = CGNSSLinkEnded;
  }
  (this->*goOn)(r, opened);
}

void CGsmLinks::TakeSteps() {
  for (uint32_t index = 0; index < 3; ++index) {
    CGNSSStatus status = CGNSSStatusOk;
    if (m_aside[index].running && m_services.StepEnded(static_cast<uint8_t>("EPQ"[index]), &status)) {
      GoOnAfterStep(index, status);
    }
  }
}

void CGsmLinks::GoOnAfterStep(uint32_t index, CGNSSStatus status) {
  AsideStep& aside = m_aside[index];
  const std::unique_ptr<Request> request = std::move(aside.request);
  const std::unique_ptr<runtime::cWork> work = std::move(aside.work);
  const GoOnStep goOn = aside.goOn;
  aside.running = false;
  aside.goOn = nullptr;
  Request& r = *request;
  r.work = work.get();
  m_userRequest = gsm_task::IsPortLetter(r.aux);
  GoOn(r, status, goOn);
  r.link->SetWork(nullptr);
  NoteAside(index, false);
  // The link's mails that waited, in order, until one runs a step aside.
  while (!aside.running && !aside.held.empty()) {
    const HeldMail held = aside.held.front();
    aside.held.pop_front();
    CGNSSMail mail;
    mail.InitAux(held.code, held.param, held.aux, 0, nullptr);
    mail.extra = held.extra;
    HandleNow(mail);
  }
}

void CGsmLinks::Hold(uint32_t index, const CGNSSMail& mail) {
  AsideStep& aside = m_aside[index];
  if (aside.held.size() < kHeldMailsMax) {
    aside.held.push_back(HeldMail{mail.code, mail.param, mail.aux, mail.extra});
    return;
  }
  // As a full mailbox refuses a mail: the alarm, and an asking port told
  // that its request failed.
  TracePrintf("Port %c: mail %u refused: %zu mails wait for the link's step\n", "EPQ"[index], mail.code,
              aside.held.size());
  m_services.AlarmWithSubCode(kAlarmMailBoxFull, kGsmMailBoxId);
  if (gsm_task::IsPortLetter(mail.aux)) {
    const bool ntrip = mail.code == gsm_mail::kSourceTable || mail.code == gsm_mail::kMountPoint;
    Answer(static_cast<uint8_t>(mail.aux), ntrip ? "$PQRVR,NTR,FAIL" : "$PQRVR,NAK");
  }
}

void CGsmLinks::FinishSteps() {
  m_finishing = true;
  for (uint32_t index = 0; index < 3; ++index) {
    AsideStep& aside = m_aside[index];
    if (!aside.running) continue;
    // Ended here, if the stop has not ended it yet: it returns at once.
    aside.work->Cancel();
    GoOnAfterStep(index, m_services.FinishStep(static_cast<uint8_t>("EPQ"[index])));
  }
}

void CGsmLinks::DropOpened(Request& r) {
  CGNSSConnection& link = *r.link;
  // No request of it waits for an answer: its asker has had its own.
  link.mountPointPending.store(0);
  link.sourceTablePending.store(0);
  link.dipPending.store(0);
  CloseForUser(r);  // also forgets the connection stored for a restart
  link.userDisconnect.store(0);
}

// ---- redial -----------------------------------------------------------------

void CGsmLinks::CancelRedial(Request& r) {
  m_redialAllowed[r.index] = 0;
  m_services.StopRedialTimer(r.index);
  m_redialDueMs[r.index] = -1;
  if (m_redialProgrammed[r.index] != 0) State(r, "Port %c: Automatic redial stopped", r.letter);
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
  Step(r, "Port %c: Automatic redial programmed in %us", r.letter, ms / 1000);
  if (modem == nullptr) return;
  if (++m_modemRetryCount >= kModemRecycleRedials) {
    TracePrintf("cannot reconnect try ON/OFF of the modem\r\n");
    m_modemRetryCount = 0;
    if (r.link->Connect(gsm_task::kConnectRecycle) == CGNSSStatusOk) modem->SetHold();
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

void CGsmLinks::StartAfresh(const Request& r) {
  m_quickLosses[r.index] = 0;
  m_openedMs[r.index] = -1;
  if (Modem(r) != nullptr) m_modemRetryCount = 0;
}


void CGsmLinks::Redial(Request& r) {
  r.link->LoadSettings();
  if (Modem(r) != nullptr && r.link->IsPSD() == 0) {
    // Port E's data call (after a call that dropped): dialled again, unless
    // the user has dialled or hung up since.
    CGsmModemControl* modem = Modem(r);
    if (!modem->Dialling() && r.link->GetLinkState() == 0) Dial(*r.link, nullptr);
    return;
  }
  PostAutomatic(r.link->GetPsdSocket() == kLinkModeDip ? gsm_mail::kDipConnect : gsm_mail::kMountPoint, r.letter);
}

void CGsmLinks::PostAutomatic(uint32_t code, uint8_t letter) {
  const int index = gsm_task::PortIndex(letter);
  if (index >= 0) {
    m_automatic[index].posted = true;
    m_automatic[index].superseded = false;
  }
  m_services.Post(code, letter, kGsmNoRequesterWithAlarms);
}

bool CGsmLinks::SupersededAutomatic(const Request& r) {
  Automatic& automatic = m_automatic[r.index];
  const bool user = gsm_task::IsPortLetter(r.aux);
  const bool connection = r.code == gsm_mail::kMountPoint || r.code == gsm_mail::kDipConnect;
  if (user && (connection || r.code == gsm_mail::kSourceTable || r.code == gsm_mail::kDisconnect ||
               r.code == gsm_mail::kModemOff)) {
    // A user's request of the port: an automatic one posted before it and
    // still on its way is older, and gives way.
    if (automatic.posted) automatic.superseded = true;
    return false;
  }
  if (!connection || r.aux != kGsmNoRequesterWithAlarms || !automatic.posted) return false;
  const bool superseded = automatic.superseded;
  automatic = Automatic{};
  if (superseded) TracePrintf("Port %c: automatic request dropped: a user's request came after it\n", r.letter);
  return superseded;
}

void CGsmLinks::CancelAll() {
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr) continue;
    Request r{};
    r.letter = letter;
    r.index = static_cast<uint32_t>(gsm_task::PortIndex(letter));
    r.link = link;
    CancelRedial(r);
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
    // A link whose step runs aside is looked at once it has gone on: its
    // request's time is counted from then.
    if (link == nullptr || Aside(letter)) continue;
    if (letter == 'E') CheckModem(*link);
    if (link->sourceTablePending.load() != 0 && link->sourceTableReceived.load() == 0 &&
        now - link->tableRequestMs.load() > kAnswerTimeOutMs) {
      link->tableRequestMs.store(now);  // one time-out per request; 91 ends it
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
    CGNSSStream* stream = gsm_task::StreamOf(port);
    if (port == 'E') {
      // The modem port waits for the network: a later check restores it.
      CGNSSConnection* link = GetConnectionByPort('E');
      CGsmModemControl* modem = gsm_task::ModemOfE();
      if (link == nullptr || modem == nullptr || link->IsPSD() == 0 || !modem->AutoDial()) continue;
      if (modem->NetworkClass() == 2) {
        PostAutomatic(code, port);
      } else {
        m_restorePending = 1;
      }
      continue;
    }
    if (modemOnly || stream == nullptr || stream->CurrentPortType() != kPortTypeTcpClient) continue;
    PostAutomatic(code, port);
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
  if (const int64_t summary = m_lines.NextDueMs(); summary >= 0) consider(summary);
  // A dial of port E is checked every period, whoever else sends checks.
  if (CGsmModemControl* modem = gsm_task::ModemOfE(); modem != nullptr && !Aside('E') && modem->Dialling()) {
    consider(m_lastCheckMs + kCheckPeriodMs);
  }
  for (int64_t at : m_redialDueMs) {
    if (at >= 0) consider(at);
  }
  for (uint8_t letter : {'E', 'P', 'Q'}) {
    CGNSSConnection* link = GetConnectionByPort(letter);
    if (link == nullptr || Aside(letter)) continue;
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
  m_services = std::make_unique<CGsmTaskServices>();
  m_links = std::make_unique<CGsmLinks>(*m_services, &LinkLines());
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
      m_links->TakeSteps();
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

CGNSSStatus PostLinkRequest(uint32_t code, uint8_t link, uint32_t aux, uint32_t generation) {
  cMailBox* gsm = GetMailBox(kGsmMailBoxId);
  if (gsm == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  mail.InitAux(code, link, aux, 0, nullptr);
  mail.extra = generation;
  return gsm->Post(mail);
}

bool WaitUntilGsmTaskHoldsNoOldLink(uint32_t timeoutMs) {
  if (!GsmTaskWillAnswer()) return true;
  std::unique_lock<std::mutex> guard(g_loop.lock);
  const uint64_t waits = g_loop.waits;
  uint64_t begun[3];
  std::copy(std::begin(g_loop.asideBegun), std::end(g_loop.asideBegun), begun);
  const auto asideEnded = [&] {
    for (size_t i = 0; i < 3; ++i) {
      if (g_loop.asideEnded[i] < begun[i]) return false;
    }
    return true;
  };
  return g_loop.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return (g_loop.waiting || g_loop.waits != waits) && asideEnded(); });
}

bool GsmTaskWillAnswer() {
  const cTask* task = GetTask(kGsmTaskId);
  return task != nullptr && task->IsRunning() && !t_onGsmTask;
}
