// The Gsm task's part for the packet-data connections of E, P and Q: the
// disconnect asked for, the reaction to a lost connection, and the FTP
// client's connection.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/GsmTaskShared.h"
#include "net/NtripRequest.h"
#include "runtime/Trace.h"

CGsmLinks::ReportOf CGsmLinks::Whose(uint32_t reported, uint32_t latest, uint32_t ended) {
  if (latest == 0) return ReportOf::kLatest;
  if (reported != 0 && reported != latest) return ReportOf::kEarlier;
  return ended == latest ? ReportOf::kEnded : ReportOf::kLatest;
}

bool CGsmLinks::OfLiveConnection(const Request& r) {
  return Whose(r.number, r.link->ConnectionNumber(), r.link->endedConnection.load()) == ReportOf::kLatest;
}

void CGsmLinks::EndConnection(CGNSSConnection& link) { link.endedConnection.store(link.ConnectionNumber()); }

void CGsmLinks::CloseForUser(Request& r) {
  // The connection ends here: its loss report, and an answer of it still on
  // its way, are not acted on; no request of it waits for an answer.
  EndConnection(*r.link);
  r.link->userDisconnect.store(1);
  r.link->Connect(1);
  EndRequests(r);
}

// After the close: the close keeps the stored connection (saving_mode) of a
// source-table request.
void CGsmLinks::EndRequests(Request& r) {
  CGNSSConnection& link = *r.link;
  // A request ended before its answer came still answers its asker, once:
  // the flags cleared here let no time-out or late answer speak for it.
  if (link.mountPointPending.exchange(0) != 0) Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  if (TableUnderWay(link)) Answer(link.tableReplyPort.load(), "$PQRVR,NTR,FAIL");
  link.sourceTablePending.store(0);
  link.dipPending.store(0);
  if (CGNSSStream* stream = gsm_task::StreamOf(r.letter)) {
    stream->Link().SetState(CGNSSLinkProtocol::kPassThrough);
    stream->Link().FreeSourceTable();
  }
}

void CGsmLinks::ClearMarks(CGNSSConnection& link) {
  link.userDisconnect.store(0);
  link.mountPointRefused.store(0);
  link.mountPointInvalid.store(0);
}

void CGsmLinks::Disconnect(Request& r) {
  CGNSSConnection& link = *r.link;
  // Port E's hang-up stops its automatic dial; P's and Q's links have none.
  if (Modem(r) != nullptr) m_autoDialAllowed = 0;
  // The mark is for the loss report of the link closed here: only a link
  // that is up sends one. A link already down leaves no mark behind for the
  // next connection's loss to be taken as the user's. The connection ends
  // here either way: a loss of it reported meanwhile is not acted on.
  if (link.GetLinkState() != 0) link.userDisconnect.store(1);
  EndConnection(link);
  if (Modem(r) != nullptr && link.IsPSD() == 0) {
    State(r, "Port %c: Hangup requested", r.letter);
  } else {
    State(r, "Port %c: Disconnect requested", r.letter);
  }
  CancelRedial(r);
  // A disconnect asked for ends the quick losses in a row: the next
  // connection's redial starts again at the port's delay.
  StartAfresh(r);
  if (r.aux > kGsmNoRequesterWithAlarms && !gsm_task::IsPortLetter(r.aux)) link.keepRestore.store(0);
  // A hang-up asked for: no step follows by itself, so no pause for the line.
  CGsmModemControl* modem = Modem(r);
  if (modem != nullptr) modem->SettleAfterHangUp(false);
  const CGNSSStatus closed = link.Connect(1);
  if (modem != nullptr) modem->SettleAfterHangUp(true);
  // The requests of the link end with it: a login or a source table not yet
  // answered is neither answered nor timed out later.
  EndRequests(r);
  if (closed == CGNSSStatusOk) {
    State(r, "Port %c: Disconnected", r.letter);
    AnswerTask(r, gsm_mail::kDisconnect);
    AnswerRequest(r, "$PQRVR,ACK");
  } else {
    Failure(r, "Port %c: Fail to disconnect", r.letter);
    SignalRequester(r, gsm_task::kEventDisconnectFailed, nullptr);
    AnswerRequest(r, "$PQRVR,NAK");
  }
}

void CGsmLinks::ConnectionLost(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Snapshot();
  const char* kind = gsm_task::KindText(link);
  // A report of a connection before the latest (one closed on purpose when
  // the next was asked for) touches nothing of the latest; a report of the
  // latest is acted on once (the radio going off on port E is reported by
  // the transport and by the phone state's notice).
  switch (Whose(r.number, link.ConnectionNumber(), link.endedConnection.load())) {
    case ReportOf::kEarlier: return;
    case ReportOf::kEnded:
      // The connection closed on purpose: every mark of it ends with it.
      ClearMarks(link);
      return;
    case ReportOf::kLatest: break;
  }
  EndConnection(link);
  if (link.sourceTablePending.load() != 0) {
    // A table not received fails as unanswered: the time-out (91) ends the
    // request, unless another request ends it first.
    if (link.sourceTableReceived.load() == 0) {
      m_services.Post(gsm_mail::kSourceTableTimeOut, r.letter, 0);
    } else {
      link.sourceTablePending.store(0);
    }
    ClearMarks(link);
    return;
  }
  if (link.userDisconnect.load() != 0) {
    // The loss of the link closed on purpose: every mark of that link (a
    // refused or invalid mount point too) ends with it.
    ClearMarks(link);
    return;
  }
  bool immediate = false;
  if (link.mountPointPending.load() != 0) {
    link.mountPointPending.store(0);
    if (link.mountPointInvalid.exchange(0) != 0) {
      Failure(r, "Port %c: NTRIP %s Invalid MoutPoint %s", r.letter, kind, s.mountPoint);
      PortAlarm(link, gsm_task::kAlarmInvalidMount, false);
    } else {
      Failure(r, "Port %c: NTRIP %s MountPoint %s already used", r.letter, kind, s.mountPoint);
      PortAlarm(link, gsm_task::kAlarmMountUsed, false);
      // The caster closed before it answered the login: the request fails
      // (an invalid mount point was answered when its table came).
      Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
    }
    Step(r, "Port %c: Connection closed on caster", r.letter);
    link.Connect(1);
    ScheduleRedial(r, QuickLossDelay(r));
    return;
  }
  if (link.mountPointRefused.exchange(0) == 0) {
    if (link.GetPsdSocket() == kLinkModeDip) {
      Failure(r, "Port %c: DIP connection lost", r.letter);
      PortAlarm(link, gsm_task::kAlarmDipLost, true);
    } else {
      Failure(r, "Port %c: NTRIP %s connection lost", r.letter, kind);
      PortAlarm(link, gsm_task::kAlarmNtripLost, true);
    }
    immediate = true;
  }
  Step(r, "Port %c: Disconnected", r.letter);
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
  // A loss that was on its way when a disconnect was asked for (the link
  // was already down, so no mark): the request cancelled the redial.
  if (m_redialAllowed[r.index] == 0) return;
  Step(r, "Port %c: Process automatic Redial", r.letter);
  Redial(r);
}

void CGsmLinks::FtpConnect(Request& r) {
  CGNSSConnection& link = *r.link;
  CancelRedial(r);
  ClearMarks(link);
  link.LoadSettings();
  CGsmModemControl* modem = Modem(r);
  const auto refuse = [&](const char* what, uint32_t alarm) {
    Failure(r, "Port %c: %s", r.letter, what);
    if (alarm != 0) m_services.Alarm(alarm);
    SignalRequester(r, gsm_task::kEventFtpKo, "CGNSSEventFtpGSMConnectKo");
  };
  if (modem == nullptr || link.IsPSD() == 0) {
    refuse("FTP connection requested but CSD Mode configured", 0);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeDip) {
    refuse("FTP requested but already connected on DIP", gsm_task::kAlarmFtpInDip);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeNtrip) {
    refuse("FTP requested but already connected on NTRIP", gsm_task::kAlarmFtpInNtrip);
    return;
  }
  link.TakeSnapshot();
  std::string address;
  uint16_t port = 0;
  modem->FtpPeer(&address, &port);
  Step(r, "Port %c: Trying to connect to FTP (IP:%s PRT:%d)", r.letter, address.c_str(), port);
  if (modem->ConnectFtp() == CGNSSStatusOk) {
    State(r, "Port %c: FTP connected (IP:%s PRT:%d)", r.letter, address.c_str(), port);
    SignalRequester(r, gsm_task::kEventFtpOk, "CGNSSEventFtpGSMConnectOk");
  } else {
    Failure(r, "Port %c: FTP (IP:%s PRT:%d) inaccessible", r.letter, address.c_str(), port);
    SignalRequester(r, gsm_task::kEventFtpKo, "CGNSSEventFtpGSMConnectKo");
  }
}

void CGsmLinks::FtpDisconnect(Request& r) {
  m_autoDialAllowed = 0;
  State(r, "Port %c: FTP Disconnect requested", r.letter);
  CancelRedial(r);
  if (r.link->Connect(gsm_task::kConnectHangUp) == CGNSSStatusOk) {
    State(r, "Port %c: FTP Disconnected", r.letter);
    SignalRequester(r, gsm_task::kEventDisconnected, nullptr);
  } else {
    Failure(r, "Port %c: Fail to FTP disconnect", r.letter);
    SignalRequester(r, gsm_task::kEventDisconnectFailed, nullptr);
  }
}
