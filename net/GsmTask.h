// The Gsm task: connection manager of the network link ports.
//
// The task owns mailbox 22 and does all its work in reaction to mails:
// source-table and mount-point connections to an NTRIP caster, direct-IP
// connections, the reaction to lost connections and the automatic redial of
// the network client ports P and Q. Commands post the requests and get their
// answer as a sentence on the asking port.
//
// Mail fields: code; param, whose low byte is the link's port letter (the
// redial timers' codes 95, 96, 97 mean E, P, Q) and, in a loss report (87 a
// data call's, 88 a packet connection's) and a caster's answer (90, 92,
// 126, 127), whose higher bytes name the call or connection it is of
// (LinkMailParam): the task acts on a report of the link's latest only, and
// once; a report of one before it, or of one whose end the task has taken
// (closed on purpose, its loss handled), touches nothing; aux,
// the requester: 0 none (no alarms), 1 none but with the per-port alarms,
// 'A'..'Z' the asking port, any other value a task id + 2 (modem off) or
// + 1 (disconnect) to be told by an event. The posters that describe their mails otherwise (the
// commands' {code, asking port, link port}, the supervision's close and
// switch-off) post in this form.
//
// A link's long step (the connect of a caster, a DIP or a table: port E's
// with the packet bearer before it) runs aside, on the link's connector
// (net/LinkConnector.h), so that one link's peer or line never holds another
// link's requests: the request stops there, the task goes on serving mail,
// and the link's own mails wait, in order, until the step's outcome (mail
// 100, the wake; the outcome stays with the connector) has been taken and the
// request has gone on from where it stopped. An outcome whose work ended
// meanwhile (a newer command on the link, the stop) is dropped: a
// connection it opened is closed before anything reaches the peer. The
// periodic check leaves a link alone while its step runs aside.
//
// Port E (the GSM modem) has its link while its transport is open: a lost
// data call (87) closes it, and on a rover hangs up and dials again (at once
// after a call that lasted, after the quick-loss delay otherwise); an
// offered call (119) is answered on a CSD base. Without the link its mails
// are dropped, except that a task waiting for a modem switch-off (51) or a
// close (54) is told at once that it is done.
//
// Times (the 30 s answer limit, the 4 s limit of the periodic check) are on
// the platform's tick clock, never GNSS time, which jumps when the board
// sets it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "net/RepeatedLines.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

class CGNSSConnection;
class CGsmModemControl;
namespace runtime {
class cWork;
using cGeneration = uint32_t;  // as runtime/Wait.h
}  // namespace runtime

inline constexpr uint32_t kGsmTaskId = 33;
inline constexpr uint32_t kGsmMailBoxId = 22;

// Mail codes of mailbox 22.
namespace gsm_mail {
inline constexpr uint32_t kModemOn = 50;
inline constexpr uint32_t kModemOff = 51;
inline constexpr uint32_t kModemReset = 52;
inline constexpr uint32_t kCsdConnect = 53;
inline constexpr uint32_t kDisconnect = 54;
inline constexpr uint32_t kModemInit = 55;
inline constexpr uint32_t kSourceTable = 57;
inline constexpr uint32_t kMountPoint = 58;
inline constexpr uint32_t kPeriodicCheck = 59;
inline constexpr uint32_t kSettingsChanged = 60;
inline constexpr uint32_t kConnectionLost = 88;
inline constexpr uint32_t kSourceTableReceived = 90;
inline constexpr uint32_t kSourceTableTimeOut = 91;
inline constexpr uint32_t kMountPointConnected = 92;
inline constexpr uint32_t kMountPointTimeOut = 93;
inline constexpr uint32_t kDipConnect = 94;
inline constexpr uint32_t kRedialE = 95;
inline constexpr uint32_t kRedialP = 96;
inline constexpr uint32_t kRedialQ = 97;
inline constexpr uint32_t kFtpConnect = 98;
inline constexpr uint32_t kFtpDisconnect = 99;
inline constexpr uint32_t kConnectDone = 100;  // a link's step aside has returned (param: the link)
inline constexpr uint32_t kNotAuthorized = 126;
inline constexpr uint32_t kMalformedTable = 127;
inline constexpr uint32_t kCsdLost = 87;
inline constexpr uint32_t kCallOffered = 119;
inline constexpr uint32_t kStop = 255;
}  // namespace gsm_mail

// Requester values of aux.
inline constexpr uint32_t kGsmNoRequester = 0;
inline constexpr uint32_t kGsmNoRequesterWithAlarms = 1;

// What the task reaches outside itself; the test replaces it.
class CGsmServices {
 public:
  virtual ~CGsmServices() = default;
  virtual int64_t NowMs();
  // A "$PQRVR" sentence (checksum added) to a port.
  virtual void Answer(uint8_t port, const char* text);
  virtual void Log(const char* text);
  virtual void Alarm(uint32_t code);
  virtual void AlarmWithSubCode(uint32_t code, uint32_t subCode);
  virtual void Post(uint32_t code, uint8_t letter, uint32_t aux);
  // Told when a redial timer starts and stops (the task keeps the times).
  virtual void StartRedialTimer(uint32_t index, uint32_t ms);
  virtual void StopRedialTimer(uint32_t index);
  virtual void SignalTask(uint32_t taskId, uint32_t bit);
  // Bytes to a port's transport (not its mirrors); false when refused.
  virtual bool WriteToPort(uint8_t port, const char* data, uint32_t length);
  // The receiver's modem-on flag.
  virtual void SetModemOn(uint8_t value);
  // Runs a link's long step aside, off the task (the link's connector):
  // true when taken, and the task then takes its outcome with StepEnded
  // once mail 100 says it is there. The default takes none: the caller runs
  // the step itself.
  virtual bool RunAside(uint8_t letter, std::function<CGNSSStatus()> step);
  // The outcome of the link's step aside once it has returned: true with *status.
  virtual bool StepEnded(uint8_t letter, CGNSSStatus* status);
  // Waits for the link's step aside to return (its work ended first) and
  // gives its outcome: the task's end.
  virtual CGNSSStatus FinishStep(uint8_t letter);
};

// The mail handling of the task, apart from its thread.
class CGsmLinks {
 public:
  static constexpr int64_t kAnswerTimeOutMs = 30000;
  static constexpr int64_t kCheckPeriodMs = 4000;
  static constexpr uint32_t kRedialClientMs = 10000;
  static constexpr uint32_t kRedialModemMs = 50000;
  static constexpr uint32_t kModemRecycleRedials = 5;
  // A connection (or port E's data call) lost sooner than this after it
  // opened is a quick loss: it is redialled after the scheduled redial's
  // delay, doubled for each quick loss in a row up to kRedialMaxMs, instead
  // of at once.
  static constexpr int64_t kLastingLinkMs = 60000;
  static constexpr uint32_t kRedialMaxMs = 300000;
  static constexpr int64_t kRestoreDelayMs = 3000;
  static constexpr uint32_t kMaxTableRetries = 3;

  // `lines`: the repeated-line limit shared with the links (the running
  // task's is LinkLines()); none: one of its own.
  explicit CGsmLinks(CGsmServices& services, CRepeatedLines* lines = nullptr);
  ~CGsmLinks();

  // Handles one mail: false for the stop mail. The outcomes of the steps
  // aside that have returned are taken first (TakeSteps); a mail of a link
  // whose step runs aside waits for it.
  bool Handle(const CGNSSMail& mail);
  // Takes the outcomes of the links' steps aside that have returned: each
  // request goes on where it stopped, then the link's mails that came
  // meanwhile are handled, in order.
  void TakeSteps();
  // A step of the link (E, P or Q) runs aside.
  bool Aside(uint8_t letter) const;
  // The periodic check (code 59): posts the answer time-outs, the codes of
  // the redial timers that are due (95, 96, 97) and runs a due start-up
  // restore. `force` skips the 4 s limit.
  void PeriodicCheck(bool force);
  // Arms the start-up restore of the client ports (run by a later check).
  void ArmRestore();
  // The task's start: a modem radio found on is switched off (slot 1), and
  // the modem-on flag follows the radio.
  void Start();
  // How long the task may sleep before a check is due (-1: no limit).
  int64_t NextCheckInMs() const;
  // Cancels every programmed redial (the stop).
  void CancelAll();

  bool RedialProgrammed(uint32_t index) const { return m_redialProgrammed[index] != 0; }
  int64_t RedialDueMs(uint32_t index) const { return m_redialDueMs[index]; }
  bool ModemInitialised() const { return m_modemInitialised != 0; }
  bool RestorePending() const { return m_restorePending != 0; }
  uint32_t TableRetries() const { return m_tableRetries; }
  uint32_t QuickLosses(uint32_t index) const { return m_quickLosses[index]; }

 private:
  struct Request;
  void Answer(uint8_t port, const char* text);
  // The request's own answer to its asking port, through its work: one
  // answer, and none once a newer command (or the stop) ended the request and
  // gave its asker the request's cancel answer.
  void AnswerRequest(const Request& r, const char* text);
  // The day's log lines of a request's link, through the repeated-line
  // limit: a step of a request, a failure, a change of state.
  void Step(const Request& r, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Failure(const Request& r, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void State(const Request& r, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void LogLine(uint8_t link, CRepeatedLines::Kind kind, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));
  void AnswerTask(const Request& r, uint32_t code);
  // Signals `bit` to the requesting task (aux - 1), with the trace "<trace> to <id>".
  void SignalRequester(const Request& r, uint32_t bit, const char* trace);
  void PortAlarm(CGNSSConnection& link, uint32_t base, bool always);

  void Disconnect(Request& r);
  void SourceTable(Request& r);
  void MountPoint(Request& r);
  void SettingsChanged(Request& r);
  void CsdLost(Request& r);
  void CallOffered(Request& r);
  void ConnectionLost(Request& r);
  void TableReceived(Request& r);
  void TableTimeOut(Request& r);
  void MountPointConnected(Request& r);
  void MountPointTimeOut(Request& r);
  void DipConnect(Request& r);
  void NotAuthorized(Request& r);
  void MalformedTable(Request& r);
  // A connect given up because the request's work ended (a newer command on
  // the link, or the stop): no failure, no alarm, no redial; the asker gets
  // `answer`, once.
  void ConnectGivenUp(Request& r, const char* what, const char* address, uint16_t port, const char* answer);
  // A user's change of the caster settings ends a source table or a login
  // still waiting for its answer (its asker told that it failed).
  void EndRequestForNewSettings(Request& r);
  // The start-up restore; `modemOnly`: port E's alone (the network came).
  void RunRestore(bool modemOnly);

  // Port E's modem.
  CGsmModemControl* Modem(const Request& r) const;
  bool PowerCheck(bool force);
  void InitialiseModem();
  void ModemOn(Request& r);
  void ModemOff(Request& r);
  void CsdConnect(Request& r);
  void ModemInit(Request& r);
  void FtpConnect(Request& r);
  void FtpDisconnect(Request& r);
  void CheckModem(CGNSSConnection& link);
  // The modem is registered: its operator and network type are read once.
  void NoteRegistered(CGsmModemControl& modem);
  // A source table asked while the link is up for something else: true when refused.
  bool RefusedWhileConnected(Request& r);
  // A source table asked and not yet received: the link is up for it alone.
  static bool TableUnderWay(const CGNSSConnection& link);
  // A newer request of the link ends the source-table request under way:
  // its connection is closed and its asker told that it failed.
  void EndTableRequest(Request& r);
  // A GSM port in circuit-switched mode refuses a packet request: true when refused.
  bool RefusedInCsd(Request& r, const char* what, uint32_t alarmBase, bool alwaysAlarm, const char* answer);
  // A connected link hung up by the system itself (no loss report follows).
  bool HangUpForUser(CGNSSConnection& link);
  // Whose report a loss report or an answer naming `reported` is (0: names
  // none, taken as the latest's), for a link whose latest connection is
  // `latest` (0: the link numbers none, and every report is the latest's)
  // and whose ended one is `ended`.
  enum class ReportOf : uint8_t { kEarlier, kEnded, kLatest };
  static ReportOf Whose(uint32_t reported, uint32_t latest, uint32_t ended);
  // A caster's answer of the link's latest connection, not ended.
  static bool OfLiveConnection(const Request& r);
  // The link's latest connection ends here (its end is taken): a report of
  // it that comes later is not acted on.
  static void EndConnection(CGNSSConnection& link);
  // The user's disconnect (or a newer request) ends the requests of the
  // link with it: no answer is awaited, no time-out follows, and the asker
  // of a source table or a login not yet answered is told that it failed.
  void EndRequests(Request& r);
  // A new connection of the link starts with none of the marks the one
  // before left (user disconnect, mount point refused or invalid).
  static void ClearMarks(CGNSSConnection& link);
  // Port E's data call dialled, with no mark of the call before: for the
  // request `asked`, as its work, or (null) as the modem's own work.
  void Dial(CGNSSConnection& link, Request* asked);
  // A step of port E's dial (connect action kConnectDial or kConnectRedial):
  // its attempts and pauses run aside (the modem's connector), as the
  // request `asked`'s work or, for a step the task takes on its own (null),
  // as the modem's work under generation `own`. The request goes on in
  // DialStepped.
  void DialStep(CGNSSConnection& link, uint32_t action, Request* asked, runtime::cGeneration own);
  // A dial's step has returned: a dial left out (or a call up) for work
  // that ended meanwhile is ended at once, quietly, by the dial's check.
  void DialStepped(Request& r, CGNSSStatus status);
  // A newer command on the modem (or the stop) came since the newest the
  // task has handled: the modem's own work would be born ended.
  bool ModemMovedOn() const;
  // Port E's dial under way (not yet a call) hung up.
  void EndDial(Request& r);
  // The modem settings the last settings change was compared with.
  struct ModemSettingsSeen {
    bool known = false;
    uint32_t protocol = 0;
    uint32_t bearer = 0;
    std::string mode;
    std::string network;
  };
  void RememberModemSettings();

  // ---- steps aside
  // Where a request goes on once its step's outcome is taken.
  using GoOnStep = void (CGsmLinks::*)(Request&, CGNSSStatus);
  // Runs `step` of request `r`, then the request goes on in `goOn` with its
  // outcome: aside when the services take it (the request goes on once the
  // outcome is taken; the link's work meanwhile is the request's, or, for a
  // request that has none of the link, one of its own), else here at once.
  // `own`: the generation of the work a step the task takes on its own
  // runs as (0: the link's owner's now).
  void RunStep(Request& r, std::function<CGNSSStatus()> step, GoOnStep goOn, runtime::cGeneration own = 0);
  // Goes on in `goOn` with a step's outcome: a connection opened for work
  // that ended meanwhile is dropped (DropOpened) and goes on as ended.
  void GoOn(Request& r, CGNSSStatus opened, GoOnStep goOn);
  bool HandleNow(const CGNSSMail& mail);
  void HandleRequest(Request& r);
  // A mail of a link whose step runs aside waits for it: a user's request
  // beyond the mailbox's depth is refused (alarm 24, its asker answered).
  void Hold(uint32_t index, const CGNSSMail& mail);
  void GoOnAfterStep(uint32_t index, CGNSSStatus status);
  // The task's end: each step aside ends (its work cancelled), its request
  // goes on from its outcome, and the mails that waited for it are handled.
  void FinishSteps();
  void TableConnected(Request& r, CGNSSStatus opened);
  void MountPointOpened(Request& r, CGNSSStatus opened);
  void DipOpened(Request& r, CGNSSStatus opened);
  // A connection opened for a request whose work ended meanwhile: closed
  // before anything reaches the peer, and stored nowhere.
  void DropOpened(Request& r);

  void AllowRedial(uint32_t index) { m_redialAllowed[index] = 1; }
  void CancelRedial(Request& r);
  // Programs the redial after `ms` (0: the port's scheduled delay).
  void ScheduleRedial(Request& r, uint32_t ms = 0);
  // The delay of the redial after one more quick loss in a row.
  uint32_t QuickLossDelay(const Request& r);
  // A connection of the port is up now (its quick losses are counted from it).
  void Opened(const Request& r);
  // The port starts afresh (a user's request, a disconnect or dial asked
  // for, the modem switched off, its bearer changed): no quick losses in a
  // row (the next waits the port's redial delay again), no connection open
  // time, and for port E no redials in a row.
  void StartAfresh(const Request& r);
  void Redial(Request& r);
  // A connection request the task posts itself (redial, start-up restore:
  // aux 1). One still on its way when a user's request of the port is
  // handled gives way to it: SupersededAutomatic notes the user's request,
  // and answers true for the automatic one that is to be dropped.
  void PostAutomatic(uint32_t code, uint8_t letter);
  bool SupersededAutomatic(const Request& r);
  void CloseForUser(Request& r);

  CGsmServices& m_services;
  uint8_t m_redialAllowed[3] = {1, 1, 1};
  uint8_t m_redialProgrammed[3] = {0, 0, 0};
  uint32_t m_tableRetries = 0;
  uint8_t m_modemRetryCount = 0;
  uint8_t m_modemInitialised = 0;
  uint8_t m_modemCheckPending = 1;
  uint8_t m_autoDialAllowed = 1;
  uint8_t m_restorePending = 0;
  uint8_t m_networkFactsRead = 0;  // since the modem last registered
  // The generation of the modem (runtime/Wait.h) that the task has taken
  // in: its start, the newest command on the modem it has handled (the
  // switch-off, a hang-up), the generation after a switch-off (0: the
  // modem's now). The work the task starts on the modem on its own (the
  // start-up, the automatic dial and redials) runs under it: a newer command
  // still on its way ends that work at its first step, and no dial joins
  // the generation that command has begun.
  runtime::cGeneration m_modemSeen = 0;
  ModemSettingsSeen m_seen;
  uint32_t m_registeredChecks = 0;  // periodic checks that found the network (class 2) while a restore waits
  int64_t m_lastCheckMs = 0;
  int64_t m_restoreAtMs = -1;  // -1: no restore pending
  // The redial timers of E, P and Q: when each posts its code (-1: stopped).
  int64_t m_redialDueMs[3] = {-1, -1, -1};
  // When each port's last connection came up (-1: none), and the quick
  // losses in a row since one lasted.
  int64_t m_openedMs[3] = {-1, -1, -1};
  uint32_t m_quickLosses[3] = {0, 0, 0};
  struct Automatic {
    bool posted = false;      // an automatic request of the port is on its way
    bool superseded = false;  // a user's request was handled since it was posted
  };
  Automatic m_automatic[3];
  // The task asked a port's source table again after a malformed one.
  uint8_t m_tableRetryAsked[3] = {0, 0, 0};
  bool m_userRequest = false;  // the mail being handled came from a port's command
  // The mail being handled: its work, until a step aside takes it.
  std::unique_ptr<runtime::cWork> m_mailWork;
  struct HeldMail {
    uint32_t code;
    uint32_t param;
    uint32_t aux;
    uint32_t extra;
  };
  // The step of each link (E, P, Q) that runs aside, and the link's mails
  // that wait for it.
  struct AsideStep {
    bool running = false;
    std::unique_ptr<Request> request;  // the request that waits for it
    std::unique_ptr<runtime::cWork> work;
    GoOnStep goOn = nullptr;
    std::deque<HeldMail> held;
  };
  AsideStep m_aside[3];
  bool m_finishing = false;  // the task ends: every step runs here
  CRepeatedLines m_ownLines;
  CRepeatedLines& m_lines;
};

// The task (id 33, "Gsm", priority 220) on mailbox 22. It runs the periodic
// check itself when a request's answer time, a redial or the restore is due
// (a wait on the mailbox bounded by the next due time, never a poll), besides
// the 59 mails it is sent.
class cTask_gsm : public cTask {
 public:
  cTask_gsm();
  ~cTask_gsm() override;
  void Init() override;
  uint32_t Run() override;

 private:
  std::unique_ptr<CGsmServices> m_services;
  std::unique_ptr<CGsmLinks> m_links;
};

// A request to the Gsm task (mailbox 22) from a command: {code, the link's
// port letter, aux}, with the generation of the link's owner that the
// command took (runtime::Supersede(LinkOwner(link))) in the mail's extra
// word, so that the request runs as the newest work of its link. 33 when
// the mailbox does not exist, else the post's status.
CGNSSStatus PostLinkRequest(uint32_t code, uint8_t link, uint32_t aux, uint32_t generation);

// The factory of task 33 (SetWorkerTaskFactory).
cTask* CreateGsmTask();

// The Gsm task runs and the caller is not that task: a mail posted to
// mailbox 22 now will be handled while the caller waits for it.
bool GsmTaskWillAnswer();

// For a port that has taken its link out of the table and is about to
// delete it: waits (up to `timeoutMs` real milliseconds) until the Gsm task
// holds no link it took from the table before the call, that is until it
// waits for mail or has gone back to that wait since, and every request
// whose step ran aside at the call has gone on from its outcome. True at
// once when the task does not run or the caller is the task.
bool WaitUntilGsmTaskHoldsNoOldLink(uint32_t timeoutMs);
