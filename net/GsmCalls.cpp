// The Gsm task's part for port E's modem: its power, its initialisation,
// the settings that change its bearer, and the data calls (dial, loss, an
// offered call).
#include <cstdio>
#include <cstring>
#include <string>

#include "net/GsmTaskShared.h"
#include "net/NtripRequest.h"
#include "runtime/Trace.h"

CGsmModemControl* CGsmLinks::Modem(const Request& r) const {
  return r.letter == 'E' ? dynamic_cast<CGsmModemControl*>(r.link) : nullptr;
}

bool CGsmLinks::RefusedInCsd(Request& r, const char* what, uint32_t alarmBase, bool alwaysAlarm,
                             const char* answer) {
  // Only the modem port has a circuit-switched mode; P and Q always run packets.
  if (Modem(r) == nullptr || r.link->IsPSD() != 0) return false;
  Failure(r, "Port %c: %s", r.letter, what);
  PortAlarm(*r.link, alarmBase, alwaysAlarm);
  AnswerRequest(r, answer);
  return true;
}

bool CGsmLinks::HangUpForUser(CGNSSConnection& link) {
  if (link.GetLinkState() == 0) return true;
  link.userDisconnect.store(1);
  if (link.Connect(gsm_task::kConnectHangUp) == CGNSSStatusOk) return true;
  link.userDisconnect.store(0);
  return false;
}

void CGsmLinks::Start() {
  m_modemSeen = runtime::CurrentGeneration(runtime::cOwner::Modem());
  RememberModemSettings();
  CGsmModemControl* modem = gsm_task::ModemOfE();
  if (modem == nullptr) return;
  uint32_t status[2] = {0, 0};
  if (modem->GetPhoneStatus(status) == CGNSSStatusOk && status[0] == 1) {
    m_services.SetModemOn(1);
    modem->SwitchRadio(false, status[1]);
  }
}

bool CGsmLinks::PowerCheck(bool force) {
  if (m_modemCheckPending == 0 && !force) return false;
  CGsmModemControl* modem = gsm_task::ModemOfE();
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
  CGsmModemControl* modem = gsm_task::ModemOfE();
  if (link == nullptr || modem == nullptr) return;
  // The modem's own start-up is the modem's work from its first step, under
  // the generation the task has taken in: a newer command on the modem not
  // yet handled (the switch-off, a hang-up), or the stop, ends it before it
  // begins; the modem is set up after that command, if it still asks it.
  const runtime::cWork work(runtime::cOwner::Modem(), m_modemSeen);
  if (work.Ended()) return;
  const runtime::cWork* before = link->SwapWork(&work);
  link->LoadSettings();
  if (cfg::Is(cfg::gsm_param::power_mode, "AUT") && link->Connect(gsm_task::kConnectPrepare) == CGNSSStatusOk) {
    modem->SetHold();
  }
  const std::string mode = gsm_task::BaseRoverMode();
  const bool registered = modem->NetworkClass() == 2;
  if (registered) NoteRegistered(*modem);  // before a dial takes the line into data mode
  bool dial = false;
  if (link->IsPSD() == 0 && registered) {
    if (modem->AutoDial() && m_autoDialAllowed != 0 && gsm_task::IsRoverMode(mode)) {
      dial = true;
    } else if (mode == "BAS") {
      link->Connect(gsm_task::kConnectPrepare);  // wait for the rover's call
    }
  }
  link->SetWork(before);
  m_modemInitialised = 1;
  // The automatic dial: the modem's work too, its attempts aside.
  if (dial) Dial(*link, nullptr);
}

bool CGsmLinks::ModemMovedOn() const { return runtime::cWork(runtime::cOwner::Modem(), m_modemSeen).Ended(); }

void CGsmLinks::Dial(CGNSSConnection& link, Request* asked) {
  // A new call starts with no mark of the one before.
  ClearMarks(link);
  DialStep(link, gsm_task::kConnectDial, asked, m_modemSeen);
}

void CGsmLinks::DialStep(CGNSSConnection& link, uint32_t action, Request* asked, runtime::cGeneration own) {
  // A step the task takes on its own: the modem's work under `own`, which
  // the step takes with it (RunStep), or under which it runs here.
  runtime::cWork mine(runtime::cOwner::Modem(), own);
  Request r{};
  if (asked != nullptr) {
    r = *asked;
  } else {
    r.code = gsm_mail::kCsdConnect;
    r.letter = 'E';
    r.index = 0;
    r.aux = kGsmNoRequester;
    r.answerPort = 'N';
    r.link = &link;
    r.work = &mine;
  }
  const runtime::cWork* before = link.SwapWork(r.work);
  RunStep(r, [&link, action] { return link.Connect(action); }, &CGsmLinks::DialStepped, own);
  // Run here: the link's work is what it was. Aside, it is the step's until
  // the request goes on from it.
  if (!Aside('E')) link.SetWork(before);
}

void CGsmLinks::DialStepped(Request& r, CGNSSStatus status) {
  // The dial (its attempt out, or the call just up) belongs to work that
  // ended meanwhile: its check ends it now, quietly, and hangs it up.
  if (status == CGNSSStatusOk && r.work != nullptr && r.work->Ended()) r.link->Connect(gsm_task::kConnectCheckDial);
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
    // A SIM still locked gets the PIN stored since (never the one it refused).
    modem->OpenSim();
    AnswerRequest(r, "$PQRVR,ACK");
  } else {
    TracePrintf("GSM : Switch the Modem ON !\n");
    // A modem that does not confirm within its time refuses: NAK.
    AnswerRequest(r, modem->SwitchRadio(true, status[1]) == CGNSSStatusOk ? "$PQRVR,ACK" : "$PQRVR,NAK");
  }
  modem->SetModemFlag(0);
}

void CGsmLinks::ModemOff(Request& r) {
  // P and Q send it when their transport closes: nothing to switch.
  if (CGsmModemControl* modem = Modem(r)) {
    // The radio goes off right after the hang-ups: no pause for the line.
    modem->SettleAfterHangUp(false);
    m_modemCheckPending = 0;
    EndDial(r);  // before the radio goes: the modem takes no command while it dials
    uint32_t status[2] = {0, 0};
    bool switchedOff = true;
    if (modem->GetPhoneStatus(status) == CGNSSStatusOk && status[0] == 1) {
      CGNSSConnection& link = *r.link;
      // Only a call or connection that is up reports its loss: the mark is
      // for that report, never left for the next call's.
      if (link.GetLinkState() != 0) {
        if (link.GetPsdSocket() != kLinkModeFtp) {
          link.userDisconnect.store(1);
          if (link.IsPSD() != 0) EndConnection(link);
        }
        link.Connect(gsm_task::kConnectHangUp);
      }
      switchedOff = modem->SwitchRadio(false, status[1]) == CGNSSStatusOk;
    }
    // No request of the link waits for an answer from a modem switched off.
    EndRequests(r);
    // Nothing of this power-up is left for the next one: no redial (also
    // one programmed after the radio went off by itself) and no count of
    // losses or redials in a row.
    CancelRedial(r);
    StartAfresh(r);
    // The next power-up sets the modem up again, with the automatic dial
    // its settings ask for, whatever this one's hang-up stopped.
    m_modemInitialised = 0;
    m_autoDialAllowed = 1;
    m_networkFactsRead = 0;
    // A modem that does not confirm its switch-off stays on (the state line
    // reads ON): the request is refused, as a switch-on is.
    if (gsm_task::IsPortLetter(r.aux)) AnswerRequest(r, switchedOff ? "$PQRVR,ACK" : "$PQRVR,NAK");
    modem->SettleAfterHangUp(true);
    // The modem's own work after the switch-off (the next power-up's
    // start-up) runs under the modem's generation now: also a switch-off
    // asked by the port's close, which ended the modem's work without a
    // command's mail.
    m_modemSeen = runtime::CurrentGeneration(runtime::cOwner::Modem());
    // A closing port waits for this before it lets its link go.
    modem->ModemOffHandled();
  }
  if (r.aux >= 2 && r.aux > kGsmNoRequesterWithAlarms && !gsm_task::IsPortLetter(r.aux)) {
    TracePrintf("CGNSSEventModemOFF to %u\r\n", r.aux - 2);
  }
  AnswerTask(r, gsm_mail::kModemOff);
}

void CGsmLinks::EndDial(Request& r) {
  // A dial under way ends with its attempts: no check of it dials again or
  // gives it up with the dial error, and the line is free for what follows.
  const CGsmModemControl* modem = Modem(r);
  if (modem == nullptr || !modem->Dialling() || r.link->GetLinkState() != 0) return;
  State(r, "Port %c: Dial stopped", r.letter);
  r.link->Connect(gsm_task::kConnectHangUp);
}

void CGsmLinks::CsdConnect(Request& r) {
  CGsmModemControl* modem = Modem(r);
  if (modem == nullptr) return;
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  if (link.IsPSD() != 0) {
    Failure(r, "GSM : CSD Dial requested but PSD Mode configured");
    m_services.Alarm(gsm_task::kAlarmCsdConfig);
    AnswerRequest(r, "$PQRVR,NAK");
    return;
  }
  m_autoDialAllowed = 1;
  // The user's dial replaces a redial programmed after a dropped call, and
  // starts afresh: the delay after its first quick loss is the modem's
  // redial delay again.
  CancelRedial(r);
  AllowRedial(r.index);
  StartAfresh(r);
  if (!modem->Dialling() && link.GetLinkState() == 0) Dial(link, &r);
}

void CGsmLinks::ModemInit(Request& r) {
  CGsmModemControl* modem = Modem(r);
  if (modem == nullptr) return;
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  if (!modem->HasModem()) {
    // No modem device: nothing can be initialised.
    TracePrintf("INIT, no modem\n");
    AnswerRequest(r, "$PQRVR,MDM,INI,FAIL");
    return;
  }
  if (modem->Dialling()) {
    // Nothing was done while the dial runs: the initialisation failed.
    TracePrintf("Can't Init call in progress\n");
    AnswerRequest(r, "$PQRVR,MDM,INI,FAIL");
    return;
  }
  if (link.GetLinkState() != 0) {
    TracePrintf("INIT, GSM already connected : disconnect\n");
    if (!HangUpForUser(link)) {
      AnswerRequest(r, "$PQRVR,MDM,INI,FAIL");
      return;
    }
  }
  if (modem->NetworkClass() == 2) {
    TracePrintf("INIT, GSM already Initialized\n");
    AnswerRequest(r, "$PQRVR,MDM,INI,OK");
    return;
  }
  modem->ClearHold();
  PowerCheck(true);
  if (link.Connect(gsm_task::kConnectPrepare) != CGNSSStatusOk) {
    AnswerRequest(r, "$PQRVR,MDM,INI,FAIL");
    return;
  }
  AnswerRequest(r, "$PQRVR,MDM,INI,OK");
  modem->SetHold();
  if (link.IsPSD() == 0 && modem->AutoDial() && gsm_task::IsRoverMode(gsm_task::BaseRoverMode())) Dial(link, &r);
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
  // A call that came up otherwise (answered, or taken by the line's set-up).
  if (link.IsPSD() == 0 && link.GetLinkState() != 0 && m_openedMs[0] < 0) m_openedMs[0] = m_services.NowMs();
  if (link.IsPSD() == 0 && modem->Dialling()) {
    // A failed attempt with attempts left: the redial pause and the next
    // attempt run aside, under the dial's work.
    if (link.Connect(gsm_task::kConnectCheckDial) == CGNSSGsmRedialDue) {
      DialStep(link, gsm_task::kConnectRedial, nullptr, modem->DialWorkGeneration());
      return;
    }
    // The call that comes up now: a loss soon after it is a quick one.
    m_openedMs[0] = link.GetLinkState() != 0 ? m_services.NowMs() : -1;
    if (modem->Dialling()) TracePrintf("Port E: the dial is checked, its attempt still out\n");
    return;
  }
  if (modem->GetPhoneState() == 0) {
    if (!ModemMovedOn() && PowerCheck(false)) InitialiseModem();
  }
  if (modem->NetworkClass() != 2) {
    m_networkFactsRead = 0;
    return;
  }
  NoteRegistered(*modem);
  if (m_modemInitialised == 0) {
    InitialiseModem();
  } else if (link.IsPSD() == 0 && gsm_task::BaseRoverMode() == "BAS") {
    // The base's step of the initialisation, on every check: a call it
    // answered is taken as connected here.
    link.Connect(gsm_task::kConnectPrepare);
  }
  // The start-up restore waits for the second check that finds the network.
  if (m_restorePending != 0 && ++m_registeredChecks >= 2) {
    m_restorePending = 0;
    m_registeredChecks = 0;
    RunRestore(true);
  }
}

void CGsmLinks::RememberModemSettings() {
  m_seen.protocol = cfg::Get(cfg::gsm_param::protocol);
  m_seen.bearer = cfg::Get(cfg::gsm_param::csd_mode);
  m_seen.mode = gsm_task::BaseRoverMode();
  m_seen.network = cfg::Get(cfg::gsm_param::network);
  m_seen.known = true;
}

void CGsmLinks::SettingsChanged(Request& r) {
  CGNSSConnection& link = *r.link;
  // A source table or a login that waits for the caster's answer ends with
  // the user's new settings, before their ACK.
  if (gsm_task::IsPortLetter(r.aux)) EndRequestForNewSettings(r);
  if (CGsmModemControl* modem = Modem(r)) {
    const ModemSettingsSeen before = m_seen;
    RememberModemSettings();
    const ModemSettingsSeen& now = m_seen;
    const auto hangUp = [&] {
      if (link.GetLinkState() != 0) {
        HangUpForUser(link);
      } else if (modem->Dialling()) {
        link.Connect(gsm_task::kConnectHangUp);
      }
    };
    const auto reprepare = [&] {
      link.Connect(gsm_task::kConnectLeave);
      link.LoadSettings();
      link.Connect(gsm_task::kConnectPrepare);
      modem->SetHold();
    };
    if (before.known && now.network != before.network) {
      State(r, now.network == "2G" ? "GSM : switch from Automatique mode to 2G mode"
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
      State(r, now.protocol == 0 ? "GSM : switch from PSD to CSD mode" : "GSM : switch from CSD to PSD mode");
      hangUp();
      // A redial programmed for the other bearer's link goes with it: the
      // timer would otherwise dial a call for a lost caster, or connect a
      // caster for a dropped call.
      CancelRedial(r);
      StartAfresh(r);
      link.Connect(before.protocol == 1 ? gsm_task::kConnectRecycle : gsm_task::kConnectPrepare);
    }
  }
  link.LoadSettings();
  if (Modem(r) != nullptr && PowerCheck(false)) InitialiseModem();
  AnswerRequest(r, "$PQRVR,ACK");
}

void CGsmLinks::CsdLost(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  // A report of a call before the latest (one hung up on purpose just
  // before the next dial, its mark gone with that dial's start) loses
  // nothing of the latest, nor takes the latest's mark. The report of the
  // latest call is its loss unless the user hung it up, whatever the dial's
  // status says: the call may have come up and dropped before that status
  // was taken.
  // The radio going off is reported by the transport and by the phone
  // state's notice: one call, one loss.
  const CGsmModemControl* modem = Modem(r);
  switch (Whose(r.number, modem != nullptr ? modem->CallNumber() : 0, link.endedCall.load())) {
    case ReportOf::kEarlier:
    case ReportOf::kEnded: return;
    case ReportOf::kLatest: break;
  }
  if (modem != nullptr) link.endedCall.store(modem->CallNumber());
  if (link.userDisconnect.exchange(0) != 0) return;
  const std::string mode = cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode);
  if (mode != "ROV" && mode != "BKP") {
    link.Connect(gsm_task::kConnectCloseLostCall);
    return;
  }
  Failure(r, "Port %c: CSD Lost", r.letter);
  // A call that connects and drops without end raises its alarm once a
  // minute, its lines counted beside the packet links'.
  if (m_lines.AlarmDue(r.letter, gsm_task::kAlarmGsmConnectionFailed, m_services.NowMs())) {
    m_services.AlarmWithSubCode(gsm_task::kAlarmGsmConnectionFailed, gsm_task::kCsdLostSubCode);
  }
  link.Connect(gsm_task::kConnectHangUp);
  if (link.IsPSD() != 0) return;
  // A call lost soon after it came up is dialled again after the scheduled
  // redial's delay, longer for each such loss in a row, as the packet links'
  // connections are; one that lasted is dialled again at once.
  const int64_t opened = m_openedMs[r.index];
  m_openedMs[r.index] = -1;
  if (opened < 0 || m_services.NowMs() - opened < kLastingLinkMs) {
    AllowRedial(r.index);
    ScheduleRedial(r, QuickLossDelay(r));
    return;
  }
  m_quickLosses[r.index] = 0;
  Dial(link, nullptr);
}

void CGsmLinks::CallOffered(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  // Any caller is answered: the settings name no allowed number.
  if (link.IsPSD() == 0 && cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode) == "BAS") {
    link.Connect(gsm_task::kConnectAnswer);
  }
}
