// The recording task's requests beside the raw recording: the copy of the
// record port's files to the USB stick and its results, the session errors,
// the file reports after an open and the configuration load.
#include <atomic>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "record/FileCopies.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"
#include "record/SessionIO.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

// Bit n - 'A' for the ports A..Y.
std::atomic<uint32_t> g_reportPorts{0};

constexpr uint8_t kFirstReportPort = 'A';
constexpr uint8_t kLastReportPort = 'Y';
constexpr char kFileReportQuery[] = "$PQRVQ,FIL,CUR\r\n";
// Event 26 loads the configuration file from the USB stick. Nothing names
// one: without a name the load takes the stick's only ".par" file.
constexpr char kConfigLoadCommand[] = "$PQRVS,PAR,LOD,2,\r\n";

bool IsReportPort(uint8_t port) { return port >= kFirstReportPort && port <= kLastReportPort; }

// The front end is told that a copy ended, when it exists.
void TellFrontEnd() {
  if (GetTask(kFrontEndTaskId) == nullptr) return;
  SendMail(GetMailBox(kFrontEndMailBox), kFrontEndMailCopyDone, 0, 0, nullptr);
}

}  // namespace

void AskFileReports(uint8_t port, bool asked) {
  if (!IsReportPort(port)) return;
  const uint32_t bit = 1U << (port - kFirstReportPort);
  if (asked) {
    g_reportPorts.fetch_or(bit, std::memory_order_acq_rel);
  } else {
    g_reportPorts.fetch_and(~bit, std::memory_order_acq_rel);
  }
}

bool AsksFileReports(uint8_t port) {
  return IsReportPort(port) && (g_reportPorts.load(std::memory_order_acquire) & (1U << (port - kFirstReportPort))) != 0;
}

void cTask_record::SendFileReports() {
  if (!m_fileReport) return;
  m_fileReport = false;
  for (uint8_t port = kFirstReportPort; port <= kLastReportPort; ++port) {
    if (!AsksFileReports(port)) continue;
    // Answered on that port, as if it had asked itself.
    if (CGNSSStream* stream = GetStreamByPort(port)) stream->ProcessCommand(kFileReportQuery, 0);
  }
}

void cTask_record::HandleRequestBits(const CGNSSEventMask& got) {
  if (got.Has(kRecordEventRequest)) m_fileReport = true;
  if (got.Has(kRecordEventCopy)) {
    // Every raw file of the record port goes to the USB stick.
    CGNSSCopyToPortRequest request;
    request.port = 'U';
    request.taskId = kRecordTaskId;
    const auto io = Storage(m_port);
    if (!io || io->PostControl(kStorageRequestCopyToPort, &request) != -1) {
      TracePrintf("RCTA: copy of port %c not asked\n", m_port == '-' ? 'M' : m_port);
    }
  }
  if (got.Has(kStorageEventCopyDone)) TellFrontEnd();
  if (got.Has(kStorageEventCopyFailed)) {
    runtime::RaiseAlarm(CGNSSAlarmFileTransfer, 0);
    TellFrontEnd();
  }
  if (got.Has(kStorageEventCopyNoSpace)) {
    runtime::RaiseAlarm(CGNSSAlarmUsbTransfer, 0);
    TellFrontEnd();
  }
  // An open that failed drops the report asked for.
  if (got.Has(kStorageEventOpenFailed)) m_fileReport = false;
  if (got.Has(kSessionEventOpenFailed)) {
    TracePrintf("CGNSSEventSessionOpenError\n");
    runtime::RaiseAlarm(CGNSSAlarmSessionStart, 0);
  }
  if (got.Has(kSessionEventCloseFailed)) {
    TracePrintf("CGNSSEventSessionCloseError\n");
    runtime::RaiseAlarm(CGNSSAlarmSessionStop, 0);
  }
  if (got.Has(kRecordEventConfigLoad)) {
    if (CGNSSStream* port = GetStreamByPort('A')) port->ProcessCommand(kConfigLoadCommand, 0);
  }
}
