// The Gsm task's NTRIP and direct-IP requests: the source table, the mount
// point and its answers from the caster, and the direct-IP connection.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/GsmTaskShared.h"
#include "net/NtripRequest.h"
#include "runtime/Trace.h"

void CGsmLinks::SourceTable(Request& r) {
  CGNSSConnection& link = *r.link;
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  Step(r, "Port %c: Source table requested (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  // A user's table request replaces one under way; the task's own request
  // again after a malformed table goes on with it.
  const bool retry = m_tableRetryAsked[r.index] != 0;
  m_tableRetryAsked[r.index] = 0;
  if (!retry && link.GetLinkState() != 0 && TableUnderWay(link)) EndTableRequest(r);
  if (RefusedWhileConnected(r)) return;
  ClearMarks(link);
  CancelRedial(r);
  if (CGNSSStream* stream = gsm_task::StreamOf(r.letter)) stream->Link().FreePublishedSourceTable();
  link.tableReplyPort.store(r.answerPort);
  if (RefusedInCsd(r, "Source table requested but CSD Mode configured", gsm_task::kAlarmPsdConfig, true,
                   "$PQRVR,NTR,FAIL")) {
    return;
  }
  link.sourceTableReceived.store(0);
  link.sourceTablePending.store(1);
  std::snprintf(link.tableAddress, sizeof link.tableAddress, "%s", s.casterAddress);
  link.tablePort = s.casterPort;
  Step(r, "Port %c: Trying to connect to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  RunStep(r, [link = r.link] { return link->Connect(0); }, &CGsmLinks::TableConnected);
}

void CGsmLinks::TableConnected(Request& r, CGNSSStatus opened) {
  CGNSSConnection& link = *r.link;
  const CGNSSLinkSettings& s = link.Settings();
  if (opened == CGNSSLinkEnded) {
    link.Connect(1);
    link.sourceTablePending.store(0);
    ConnectGivenUp(r, "caster", s.casterAddress, s.casterPort, "$PQRVR,NTR,FAIL");
    return;
  }
  if (opened != CGNSSStatusOk) {
    link.Connect(1);
    PortAlarm(link, gsm_task::kAlarmInaccessible, true);  // raised before the answer: a list asked after it shows it
    AnswerRequest(r, "$PQRVR,NTR,FAIL");
    link.sourceTablePending.store(0);
    Failure(r, "Port %c: Caster (IP:%s PRT:%d) inaccessible", r.letter, s.casterAddress, s.casterPort);
    return;
  }
  State(r, "Port %c: connected to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  gsm_task::AwaitAnswer(link);
  Step(r, "Port %c: Trying to Send Source Table request to caster", r.letter);
  char request[kNtripRequestMax];
  const size_t length = BuildSourceTableRequest(request, sizeof request);
  link.tableRequestMs.store(m_services.NowMs());
  if (length == 0 || link.Send(request, static_cast<uint32_t>(length)) != CGNSSStatusOk) {
    PortAlarm(link, gsm_task::kAlarmTableQuery, true);
    AnswerRequest(r, "$PQRVR,NTR,FAIL");
    link.sourceTablePending.store(0);
    gsm_task::SetLinkState(r.letter, 2);
    Failure(r, "Port %c: Fail to Send Source Table request to caster : Trying to close connection", r.letter);
    CloseForUser(r);
    Step(r, "Port %c: Connection closed on caster", r.letter);
  }
}

// The table is asked on the link's own socket. A link that is up for
// something else (the user's direct-IP or NTRIP data link, a login under way,
// FTP) would take the request into that connection, where no caster answers
// it, and the request's time-out would close it: the request is refused and
// the link is left as it is. A table request already running on the socket
// goes on as before.
bool CGsmLinks::RefusedWhileConnected(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.GetLinkState() == 0) return false;
  if (TableUnderWay(link)) return false;
  if (Modem(r) != nullptr && link.IsPSD() == 0) return false;  // the data call's own refusal answers
  const CGNSSLinkSettings& last = link.Snapshot();
  switch (link.GetPsdSocket()) {
    case kLinkModeDip:
      Failure(r, "Port %c: already connected on DIP (IP:%s PRT:%d): Source table refused", r.letter, last.dipAddress,
              last.dipPort);
      break;
    case kLinkModeFtp: Failure(r, "Port %c: already connected on FTP: Source table refused", r.letter); break;
    default:
      Failure(r, "Port %c: already connected on NTRIP %s (IP:%s PRT:%d MountPoint:%s): Source table refused",
              r.letter, gsm_task::KindText(link), last.casterAddress, last.casterPort, last.mountPoint);
      break;
  }
  AnswerRequest(r, "$PQRVR,NTR,FAIL");
  return true;
}

bool CGsmLinks::TableUnderWay(const CGNSSConnection& link) {
  return link.sourceTablePending.load() != 0 && link.sourceTableReceived.load() == 0;
}

// The link is up for the table alone, not for a login or a direct-IP peer:
// nothing of it is compared with the newer request, which replaces it.
void CGsmLinks::EndTableRequest(Request& r) {
  CGNSSConnection& link = *r.link;
  State(r, "Port %c: Source table requested (IP:%s PRT:%d) not received : Disconnect First", r.letter,
        link.tableAddress, link.tablePort);
  if (CGNSSStream* stream = gsm_task::StreamOf(r.letter)) stream->Link().FreePublishedSourceTable();
  CloseForUser(r);  // the table's asker is told that it failed
  Step(r, "Port %c: Connection closed on caster", r.letter);
  link.userDisconnect.store(0);
}

void CGsmLinks::MountPoint(Request& r) {
  CGNSSConnection& link = *r.link;
  if (gsm_task::IsPortLetter(r.aux)) StartAfresh(r);
  ClearMarks(link);
  CancelRedial(r);
  AllowRedial(r.index);
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  const char* kind = gsm_task::KindText(link);
  if (Modem(r) != nullptr && link.IsPSD() == 0) {
    Failure(r, "Port %c: NTRIP %s connection requested but CSD Mode configured", r.letter, kind);
    PortAlarm(link, gsm_task::kAlarmPsdConfig, true);
    AnswerRequest(r, "$PQRVR,NTR,FAIL");
    return;
  }
  if (link.GetLinkState() != 0 && TableUnderWay(link)) EndTableRequest(r);
  if (link.GetLinkState() != 0) {
    const CGNSSLinkSettings& last = link.Snapshot();
    if (link.GetPsdSocket() == kLinkModeFtp) {
      Failure(r, "Port %c: already connected on FTP ", r.letter);
      m_services.Alarm(gsm_task::kAlarmGsmInFtp);
      AnswerRequest(r, "$PQRVR,NTR,FAIL");
      return;
    }
    if (link.GetPsdSocket() == kLinkModeNtrip) {
      if (std::strcmp(s.mountPoint, last.mountPoint) == 0 && std::strcmp(s.casterAddress, last.casterAddress) == 0 &&
          std::strcmp(s.casterLogin, last.casterLogin) == 0 &&
          std::strcmp(s.casterPassword, last.casterPassword) == 0 && s.casterPort == last.casterPort &&
          s.linkType == last.linkType && link.mountPointPending.load() == 0) {
        State(r, "Port %c: No change NTRIP %s already connected (MountPoint:%s)", r.letter, kind, s.mountPoint);
        AnswerRequest(r, "$PQRVR,NTR,OK");
        return;
      }
      State(r, "Port %c: already connected on NTRIP %s (IP:%s PRT:%d Mountpoint:%s Login:%s) : Disconnect First", r.letter,
           gsm_task::KindText(link), last.casterAddress, last.casterPort, last.mountPoint, last.casterLogin);
      CloseForUser(r);
      State(r, "Port %c: now disconnected from NTRIP %s (Mountpoint:%s)", r.letter, kind, last.mountPoint);
    } else {
      State(r, "Port %c: already connected on DIP (IP:%s PRT:%d): Disconnect First", r.letter, last.dipAddress,
           last.dipPort);
      CloseForUser(r);
      State(r, "Port %c: Now disconnected from DIP", r.letter);
    }
    link.userDisconnect.store(0);
  }
  EndRequests(r);  // the new request replaces whatever ran on the link
  link.mountPointPending.store(1);
  link.mountReplyPort.store(r.answerPort);
  link.mountRequestMs.store(m_services.NowMs());
  link.TakeSnapshot();
  Step(r, "Port %c: NTRIP %s connection requested (IP:%s PRT:%d Mountpoint:%s Login:%s)", r.letter, kind,
       s.casterAddress, s.casterPort, s.mountPoint, s.casterLogin);
  Step(r, "Port %c: Trying to connect to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  RunStep(r, [link = r.link] { return link->Connect(0); }, &CGsmLinks::MountPointOpened);
}

void CGsmLinks::MountPointOpened(Request& r, CGNSSStatus opened) {
  CGNSSConnection& link = *r.link;
  const CGNSSLinkSettings& s = link.Settings();
  const char* kind = gsm_task::KindText(link);
  if (opened == CGNSSLinkEnded) {
    link.mountPointPending.store(0);
    ConnectGivenUp(r, "caster", s.casterAddress, s.casterPort, "$PQRVR,NTR,FAIL");
    return;
  }
  if (opened != CGNSSStatusOk) {
    link.mountPointPending.store(0);
    Failure(r, "Port %c: Caster (IP:%s PRT:%d) inaccessible", r.letter, s.casterAddress, s.casterPort);
    PortAlarm(link, gsm_task::kAlarmInaccessible, false);
    AnswerRequest(r, "$PQRVR,NTR,FAIL");
    ScheduleRedial(r);
    return;
  }
  State(r, "Port %c: connected to caster (IP:%s PRT:%d)", r.letter, s.casterAddress, s.casterPort);
  gsm_task::AwaitAnswer(link);
  char request[kNtripRequestMax];
  const size_t length = s.linkType == 1
                            ? BuildServerRequest(s.casterPassword, s.mountPoint, request, sizeof request)
                            : BuildMountPointRequest(s.mountPoint, s.casterLogin, s.casterPassword, request,
                                                     sizeof request);
  if (length == 0) std::printf("Username and/or password too long\n");
  Step(r, "Port %c: Trying to login on caster as %s (Mountpoint:%s Login:%s)", r.letter, kind, s.mountPoint,
       s.casterLogin);
  const bool sent = length != 0 && link.Send(request, static_cast<uint32_t>(length)) == CGNSSStatusOk;
  ClearSecret(request, sizeof request);
  if (sent) return;  // the caster's answer comes as 92, 126, 90 or 88
  link.mountPointPending.store(0);
  gsm_task::SetLinkState(r.letter, 2);
  Failure(r, "Port %c: Fail to send login information on caster : Trying to close connection", r.letter);
  CloseForUser(r);
  Step(r, "Port %c: Connection closed on caster", r.letter);
  PortAlarm(link, gsm_task::kAlarmLoginSend, false);
  AnswerRequest(r, "$PQRVR,NTR,FAIL");
  ScheduleRedial(r);
}

void CGsmLinks::ConnectGivenUp(Request& r, const char* what, const char* address, uint16_t port,
                               const char* answer) {
  State(r, "Port %c: Connection to %s (IP:%s PRT:%d) stopped", r.letter, what, address, port);
  AnswerRequest(r, answer);
}

void CGsmLinks::EndRequestForNewSettings(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.IsPSD() == 0 || link.GetLinkState() == 0) return;
  if (TableUnderWay(link)) {
    EndTableRequest(r);
    return;
  }
  if (link.mountPointPending.load() == 0 || link.GetPsdSocket() != kLinkModeNtrip) return;
  const CGNSSLinkSettings& last = link.Snapshot();
  State(r, "Port %c: NTRIP %s login not answered (MountPoint:%s) : Disconnect First", r.letter,
        gsm_task::KindText(link), last.mountPoint);
  CancelRedial(r);
  CloseForUser(r);  // the login's asker is told that it failed
  Step(r, "Port %c: Connection closed on caster", r.letter);
}

void CGsmLinks::TableReceived(Request& r) {
  CGNSSConnection& link = *r.link;
  if (!OfLiveConnection(r)) return;  // the answer of a connection closed since
  if (link.sourceTablePending.load() != 0) {
    link.sourceTableReceived.store(1);
    Answer(link.tableReplyPort.load(), "$PQRVR,NTR,OK");
    State(r, "Port %c: Source table received", r.letter);
    // The request ends with the caster's close (88); a caster that keeps the
    // socket open is closed here, so that the check does not time it out.
    CloseForUser(r);
    Step(r, "Port %c: Connection closed on caster", r.letter);
    m_tableRetries = 0;
  } else if (link.mountPointPending.load() != 0) {
    // Answered here; the caster's close that follows ends the login.
    link.mountPointInvalid.store(1);
    Answer(link.mountReplyPort.exchange('N'), "$PQRVR,NTR,FAIL");
  }
}

void CGsmLinks::TableTimeOut(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.sourceTablePending.load() == 0) return;  // the request ended meanwhile (a disconnect, a new request)
  Failure(r, "Port %c: No reply from caster", r.letter);
  link.sourceTablePending.store(0);
  CGNSSStream* stream = gsm_task::StreamOf(r.letter);
  if (stream != nullptr) stream->Link().FreePublishedSourceTable();
  PortAlarm(link, gsm_task::kAlarmNoReply, true);
  Answer(link.tableReplyPort.load(), "$PQRVR,NTR,FAIL");
  if (stream != nullptr) {
    stream->Link().SetState(2);
    stream->Link().FreeSourceTable();
  }
  if (link.GetLinkState() != 0) {
    TracePrintf("Source Table timeout Disconnect\n");
    CloseForUser(r);
  }
  Step(r, "Port %c: Connection closed on caster", r.letter);
}

void CGsmLinks::MountPointConnected(Request& r) {
  CGNSSConnection& link = *r.link;
  if (!OfLiveConnection(r)) return;  // the answer of a connection closed since
  CancelRedial(r);
  AllowRedial(r.index);  // a lost connection later is redialled again
  // Stamped before the line that says so: a reader of the line finds the
  // link's age counted from here.
  Opened(r);
  State(r, "Port %c: NTRIP %s connected (MountPoint:%s)", r.letter, gsm_task::KindText(link),
        link.Snapshot().mountPoint);
  if (Modem(r) != nullptr) m_modemRetryCount = 0;  // the redials in a row end
  link.mountPointPending.store(0);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,OK");
}

void CGsmLinks::MountPointTimeOut(Request& r) {
  CGNSSConnection& link = *r.link;
  if (link.mountPointPending.load() == 0) return;  // the login ended meanwhile (a disconnect, a new request)
  Failure(r, "Port %c: NTRIP %s: No reply from caster(MountPoint:%s) ", r.letter, gsm_task::KindText(link),
       link.Snapshot().mountPoint);
  link.mountPointPending.store(0);
  PortAlarm(link, gsm_task::kAlarmNoReply, true);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  if (CGNSSStream* stream = gsm_task::StreamOf(r.letter)) {
    stream->Link().SetState(2);
    stream->Link().FreeSourceTable();
  }
  if (link.GetLinkState() != 0) {
    CloseForUser(r);
    Step(r, "Port %c: Connection closed on caster", r.letter);
  }
  ScheduleRedial(r);
}

void CGsmLinks::DipConnect(Request& r) {
  CGNSSConnection& link = *r.link;
  if (gsm_task::IsPortLetter(r.aux)) StartAfresh(r);
  link.dipPending.store(1);
  CancelRedial(r);
  AllowRedial(r.index);
  // A new connection: a mount point refused or invalid before says nothing of it.
  ClearMarks(link);
  link.LoadSettings();
  const CGNSSLinkSettings& s = link.Settings();
  if (s.dipLogin[0] != '\0') {
    Step(r, "Port %c: DIP connection requested (IP:%s PRT:%d Login:%s)", r.letter, s.dipAddress, s.dipPort, s.dipLogin);
  } else {
    Step(r, "Port %c: DIP connection requested (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  }
  if (RefusedInCsd(r, "DIP connection requested but CSD Mode configured", gsm_task::kAlarmDipCsdConfig, false,
                   "$PQRVR,NAK")) {
    link.dipPending.store(0);
    return;
  }
  if (link.GetLinkState() != 0 && link.GetPsdSocket() == kLinkModeFtp) {
    CancelRedial(r);
    Failure(r, "Port %c: already connected on FTP", r.letter);
    if (gsm_task::IsPortLetter(r.aux)) {
      m_services.Alarm(gsm_task::kAlarmGsmInFtp);
      AnswerRequest(r, "$PQRVR,NAK");
    }
    link.dipPending.store(0);
    return;
  }
  if (link.GetLinkState() != 0 && TableUnderWay(link)) EndTableRequest(r);
  if (link.GetLinkState() != 0) {
    const CGNSSLinkSettings& last = link.Snapshot();
    if (link.GetPsdSocket() == kLinkModeDip) {
      if (std::strcmp(s.dipAddress, last.dipAddress) == 0 && s.dipPort == last.dipPort &&
          std::strcmp(s.dipLogin, last.dipLogin) == 0) {
        State(r, "Port %c: No change DIP already connected", r.letter);
        AnswerRequest(r, "$PQRVR,ACK");
        link.dipPending.store(0);
        return;
      }
      State(r, "Port %c: already connected on DIP (IP:%s PRT:%d) : Disconnect First", r.letter, last.dipAddress,
           last.dipPort);
      CloseForUser(r);
      State(r, "Port %c: now disconnected from DIP", r.letter);
    } else {
      State(r, "Port %c: already connected on NTRIP %s (IP:%s PRT:%d MountPoint:%s) : Disconnect First", r.letter,
           gsm_task::KindText(link), last.casterAddress, last.casterPort, last.mountPoint);
      CloseForUser(r);
      State(r, "Port %c: now disconnected from NTRIP %s (MountPoint:%s)", r.letter, gsm_task::KindText(link),
            last.mountPoint);
    }
    link.userDisconnect.store(0);
  }
  // The new connection replaces whatever request ran on the link: no login
  // or source table of the last one is waited for any more.
  EndRequests(r);
  link.dipPending.store(1);
  link.TakeSnapshot();
  Step(r, "Port %c: Trying to connect to DIP (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  const auto connect = [link = r.link, address = std::string(s.dipAddress), port = s.dipPort] {
    return link->ConnectDIP(0, address.c_str(), port);
  };
  RunStep(r, connect, &CGsmLinks::DipOpened);
}

void CGsmLinks::DipOpened(Request& r, CGNSSStatus opened) {
  CGNSSConnection& link = *r.link;
  const CGNSSLinkSettings& s = link.Settings();
  if (opened == CGNSSLinkEnded) {
    link.dipPending.store(0);
    ConnectGivenUp(r, "DIP", s.dipAddress, s.dipPort, "$PQRVR,NAK");
    return;
  }
  if (opened != CGNSSStatusOk) {
    Failure(r, "Port %c: DIP (IP:%s PRT:%d) inaccessible", r.letter, s.dipAddress, s.dipPort);
    PortAlarm(link, gsm_task::kAlarmDipInaccessible, false);
    AnswerRequest(r, "$PQRVR,NAK");
    link.dipPending.store(0);
    ScheduleRedial(r);
    return;
  }
  if (s.dipLogin[0] != '\0') {
    char line[80];
    const int n = std::snprintf(line, sizeof line, "$GPUID,%s,%s\r\n", s.dipLogin, s.dipPassword);
    Step(r, "Port %c: Trying to login on DIP (Login:%s)", r.letter, s.dipLogin);
    const bool written = n > 0 && m_services.WriteToPort(r.letter, line, static_cast<uint32_t>(n));
    ClearSecret(line, sizeof line);
    if (!written) {
      Failure(r, "Port %c: Fail to send login information on DIP : Trying to close connection", r.letter);
      CloseForUser(r);
      Step(r, "Port %c: Connection closed on DIP", r.letter);
      PortAlarm(link, gsm_task::kAlarmDipLoginSend, false);
      AnswerRequest(r, "$PQRVR,NAK");
      link.dipPending.store(0);
      ScheduleRedial(r);
      return;
    }
  }
  Opened(r);  // before the line, as for a mount point
  State(r, "Port %c: DIP connected (IP:%s PRT:%d)", r.letter, s.dipAddress, s.dipPort);
  if (Modem(r) != nullptr) m_modemRetryCount = 0;
  AnswerRequest(r, "$PQRVR,ACK");
  link.dipPending.store(0);
  CancelRedial(r);
  AllowRedial(r.index);  // a lost connection later is redialled again
}

void CGsmLinks::NotAuthorized(Request& r) {
  CGNSSConnection& link = *r.link;
  if (!OfLiveConnection(r)) return;  // the answer of a connection closed since
  CancelRedial(r);
  const CGNSSLinkSettings& s = link.Snapshot();
  Failure(r, "Port %c: NTRIP %s unauthorized (MountPoint:%s, Login:%s)", r.letter, gsm_task::KindText(link),
          s.mountPoint, s.casterLogin);
  link.mountPointPending.store(0);
  PortAlarm(link, gsm_task::kAlarmNotAuthorized, false);
  Answer(link.mountReplyPort.load(), "$PQRVR,NTR,FAIL");
  if (link.GetLinkState() != 0) {
    CloseForUser(r);
    Step(r, "Port %c: Connection closed on caster", r.letter);
  }
  link.mountPointRefused.store(1);
}

void CGsmLinks::MalformedTable(Request& r) {
  CGNSSConnection& link = *r.link;
  if (!OfLiveConnection(r)) return;  // the answer of a connection closed since
  if (link.sourceTablePending.load() != 0) {
    ++m_tableRetries;
    const uint8_t port = link.tableReplyPort.load();
    if (m_tableRetries > kMaxTableRetries) {
      m_tableRetries = 0;
      CGNSSStream* stream = gsm_task::StreamOf(r.letter);
      const bool held = stream != nullptr && stream->Link().PublishedSourceTable() != nullptr;
      m_services.Alarm(gsm_task::kAlarmIncompleteTable);
      Answer(link.tableReplyPort.exchange('N'), held ? "$PQRVR,NTR,OK" : "$PQRVR,NTR,FAIL");
      Failure(r, "Port %c: Source table received but wrong (control of length)", r.letter);
      // The request ends here, answered: the caster's close (or a newer
      // request) finds nothing of it to time out or answer again.
      CloseForUser(r);
      Step(r, "Port %c: Connection closed on caster", r.letter);
    } else {
      Failure(r, "Port %c: Source table received but wrong. Try another time (#%u)", r.letter, m_tableRetries);
      m_tableRetryAsked[r.index] = 1;
      m_services.Post(gsm_mail::kSourceTable, r.letter, port == 'N' ? 0 : port);
    }
  } else if (link.mountPointPending.load() != 0) {
    // Answered here; the caster's close that follows ends the login.
    link.mountPointInvalid.store(1);
    Answer(link.mountReplyPort.exchange('N'), "$PQRVR,NTR,FAIL");
  }
}
