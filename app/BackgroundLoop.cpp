// The background loop of task "back" on the receiver mailbox (19), and the
// stop of everything when the power-off task sends code 255.
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "config/ConfigKeys.h"
#include "gnss/BoardControl.h"
#include "record/MassStorage.h"
#include "record/RecordTask.h"
#include "record/StorageCheck.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"
#include "runtime/Semaphore.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"
#include "runtime/Timer.h"

#include <iterator>

namespace {

constexpr uint32_t kSaveDelayMs = 10000;
constexpr uint32_t kSysstopEndWaitMs = 10000;
// The pause after a storage pass that asked for another one.
constexpr uint32_t kStorageRepassPauseMs = 50;

// The workers stopped by a mail, with their mailbox, in StopAll's order;
// 0 marks those stopped by event 0.
struct StopRow {
  uint32_t taskId;
  uint32_t mailBox;
};
constexpr StopRow kStopBeforeStreams[] = {
    {kTaskCyclingId, 0}, {kTaskDgpsIn, 9},      {kTaskDgpsOut1, 10}, {kTaskPvtOut, 16},
    {kTaskDgpsOutGnss, 12}, {kTaskGnssOut, 13}, {kTaskRecord, 0},
};

void StopTask(const StopRow& row) {
  cTask* task = GetTask(row.taskId);
  if (task == nullptr) return;
  if (row.mailBox == 0) {
    task->Signal(CGNSSEventStop);
  } else {
    // The stop needs no room: an urgent mail that fills the ring cannot keep
    // the task running.
    SendMailStopTo(row.mailBox);
  }
  task->WaitForEnd(CGNSSWaitInfinite);
}

}  // namespace

void CGNSSReceiverTQ5::BackgroundLoop() {
  cMailBox* mailBox = GetMailBox(kMailBoxReceiver);
  if (mailBox == nullptr) return;
  cThreadRecord& progress = gl_ThreadArray[kTaskBackId];
  CGNSSMail mail;
  for (;;) {
    progress.Set(0, 0);
    if (mailBox->Receive(mail, CGNSSWaitInfinite) == CGNSSStatusTimeout) {
      progress.Set(1, 1);
      ConsolePrintf("background timeout\n");
      continue;
    }
    if (!ServeMail(mail)) return;
  }
}

bool CGNSSReceiverTQ5::ServeMail(const CGNSSMail& mail) {
  cThreadRecord& progress = gl_ThreadArray[kTaskBackId];
  progress.Set(1, 2);
  switch (mail.code) {
    case CGNSSMailSaveTimer:
      progress.Set(1, 3);
      ConsolePrintf("Demande sauvegarde de la config\n");
      // A change that could not be saved is tried again after the same
      // delay, until a save succeeds: it would be lost at the next start.
      if (SaveConfigurationNow() != CGNSSStatusOk) m_saveTimer.Start(kSaveDelayMs, 0);
      break;
    case CGNSSMailConfigChanged:
      // Every change restarts the delay: the save follows 10 s after the last one.
      progress.Set(1, 4);
      m_saveTimer.Start(kSaveDelayMs, 0);
      break;
    case CGNSSMailPowerCheck:
      progress.Set(1, 11);
      RunPowerCheck();
      break;
    case CGNSSMailRadioTimerStart:
    case CGNSSMailRadioTimerStop:
    case CGNSSMailRadioTimer:
    case CGNSSMailRadioDetected:
    case CGNSSMailRadioPowerControl: ServeRadioMail(mail); break;
    case CGNSSMailMotionFeed: FeedEstimator(); break;
    case CGNSSMailMotionReset: EndEstimator(); break;
    case CGNSSMailLogSettings:
    case CGNSSMailLogStatus:
    case CGNSSMailLogList:
    case CGNSSMailLogDelete:
    case CGNSSMailLogLine:
    case CGNSSMailLogDate: CGNSSLogManager::Instance().OnMail(mail); break;
    case CGNSSMailStorageCheck: StorageCheck(); break;
    case CGNSSMailStop:
      StopAll();
      return false;
    default:
      // Notices 131 to 134 are taken and dropped.
      break;
  }
  return true;
}

void CGNSSReceiver::FeedEstimator() {
  CGNSSReceiverBoardData* data = GetBoardData();
  if (data == nullptr) return;
  CGNSSMotionInput input;
  const uint32_t sequence = m_motionCounter.fetch_add(1);
  data->Store().m_pvt.Inspect(0, [&](const CGNSSPvtEpoch& epoch) { BuildMotionInput(epoch, sequence, input); });
  data->MotionEstimator().Feed(input);
}

void CGNSSReceiver::EndEstimator() {
  if (CGNSSReceiverBoardData* data = GetBoardData()) data->MotionEstimator().Delete();
  m_motionCounter.store(1);
}

cTimer* CGNSSReceiverTQ5::RadioTimer(uint8_t letter) {
  for (size_t i = 0; i < std::size(kRadioPorts); ++i) {
    if (kRadioPorts[i] == letter) return &m_radioTimers[i];
  }
  return nullptr;
}

void CGNSSReceiverTQ5::ServeRadioMail(const CGNSSMail& mail) {
  const auto letter = static_cast<uint8_t>(mail.param);
  CGNSSStream* stream = GetStreamByPort(letter);
  switch (mail.code) {
    case CGNSSMailRadioTimerStart:
      if (cTimer* timer = RadioTimer(letter)) timer->Start(CGNSSRadioTimeoutMs, 0);
      break;
    case CGNSSMailRadioTimerStop:
      if (cTimer* timer = RadioTimer(letter)) timer->Stop();
      break;
    case CGNSSMailRadioTimer:
      if (stream != nullptr) {
        stream->Link().MarkRadioTimeoutDue();
        auto lock = stream->Link().LockRadio();
        // Taken already by the read task, or cleared by the request's end.
        if (!stream->Link().TakeRadioTimeoutDue()) break;
        if (CRadio* radio = stream->Link().Radio()) radio->OnTimer();
      }
      break;
    case CGNSSMailRadioDetected:
      // The auto-detection found a radio of the type in the mail's aux word:
      // its driver takes the port.
      if (stream != nullptr) stream->CreateRadioLink(mail.aux);
      break;
    case CGNSSMailRadioPowerControl:
      // The notice names no port: it is the internal radio's, on port D.
      if (CGNSSStream* internal = GetStreamByPort('D'); internal != nullptr) {
        auto lock = internal->Link().LockRadio();
        if (CRadio* radio = internal->Link().Radio()) radio->ManageUHFPowerControl();
      }
      break;
    default: break;
  }
}

void CGNSSReceiverTQ5::StorageCheck() {
  if (m_versionRecorded.load() == 0 && IsPortOfKind(1, kBoardPort)) {
    const CGNSSStream* board = GetStreamByPort(kBoardPort);
    const CGNSSIdentVersion version = board != nullptr ? board->GetIdentVersion(0) : CGNSSIdentVersion();
    m_versionRecorded.store(1);
    RecordBoardVersion(version.c_str());
  }
  // Every run of the check shows in the trace, so that one can tell a check
  // that found nothing to do from one that never ran.
  const bool ring = cfg::Get(cfg::ring_file_memory::state) != 'N';
  const bool recording = RecordTaskRecording();
  TracePrintf("Storage check: ring file memory %s, %s\n", ring ? "on" : "off", recording ? "recording" : "not recording");
  if (!ring) return;
  // Only the volume of a running recording is checked, one pass a mail.
  if (!recording) return;
  if (RunStoragePass(cfg::Get(cfg::supportSelected::recordTarget))) {
    SendMail(GetMailBox(kMailBoxReceiver), CGNSSMailStorageCheck, 0, 0, nullptr);
    ConsolePrintf("Check Another Time Not enougth free space\r\n");
    SleepMs(kStorageRepassPauseMs);
  }
}

CGNSSStatus CGNSSReceiverTQ5::StopAll() {
  // Begun by "Sysstop" already, unless the loop stops without it: from here
  // on no wait for room holds a task that is to end (a port's read task
  // posting to mailbox 9 once "Dgps in" has ended, an answer waiting for a
  // line whose write task ends).
  runtime::BeginServiceStop();
  for (const StopRow& row : kStopBeforeStreams) StopTask(row);
  for (auto& stream : m_streams) stream->Close();
  // The ports' read tasks have ended: no notice is held any more. What waits
  // behind the output path goes out now, and its sender ends before the
  // tasks and mailboxes it sends to are deleted.
  StopNoticeSender();
  StopTask(StopRow{kTaskGsm, kMailBoxGsm});
  // The trace consumer waits on its mailbox, which goes below.
  StopTask(StopRow{kTaskTraceDebug, kMailBoxTraceDebug});

  // Code 255 was the last act of "Sysstop" (after a reboot's sequence the
  // service's entry sends it, once "Sysstop" has ended): once it has ended no
  // post of it to the receiver mailbox is still on its way (a post wakes the
  // receiver before it has let go of the mailbox).
  if (cTask* sysstop = GetTask(kTaskSysstopId); sysstop != nullptr) sysstop->WaitForEnd(kSysstopEndWaitMs);
  // Timers first: an expiry must not reach a mailbox that is gone (Stop
  // waits for one that is posting).
  m_saveTimer.Stop();
  for (cTimer& timer : m_radioTimers) timer.Stop();
  for (auto& worker : m_workers) {
    // "Sysstop" is still awaited and deleted by the service's entry.
    if (worker->Id() == kTaskSysstopId) (void)worker.release();
  }
  m_workers.clear();
  m_streams.clear();
  m_mailBoxes.clear();
  m_semaphores.clear();
  m_configVolume.reset();
  delete gl_Config;
  gl_Config = nullptr;
  return CGNSSStatusOk;
}
