/*
 * Records a session into files on a volume: a main file and, when the D switch is set, a "D" twin
 * whose name swaps the first letter for "D". Install chooses the volume, builds a session thread
 * and a write thread with a mailbox each, and, in quad-buffer mode, two buffers that post full
 * blocks and flush requests to the write mailbox. Write and WriteAux feed data to the write thread
 * through the buffers or as queued pieces, and the write thread appends it to m_files. PostControl
 * queues open, close, reopen, move, remove and sleep requests for the session thread, which
 * signals the asking task with event bits. m_postLock guards the mailboxes and buffers, and
 * m_fileLock guards the files and the name.
 */
#include "record/SessionIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/QuadBuffer.h"
#include "record/RecordSupport.h"
#include "record/StorageManager.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using record_support::kWriteDrainMs;

namespace {

// Mail codes for data queued in pieces: 98 goes to the main file (index 0) and 99 to the D file
// (index 1).
constexpr uint32_t kMailSessionData = 98;
constexpr uint32_t kMailDData = 99;
// The quad buffers' full-block codes (code indices 0 and 1) and flush timers.
constexpr uint32_t kFullCodes[2] = {CGNSSQuadBuffer::kFullCodes[0], CGNSSQuadBuffer::kFullCodes[1]};
// Each code is bound to a buffer as its timer code and is also posted by Close and FlushWrites. On
// it the write thread writes the buffer's partly filled block and then answers m_flush.
constexpr uint32_t kTimerCodes[2] = {104, 105};

constexpr uint32_t kRecordTask = 34;
constexpr char kPowerOff[] = "$PQRVS,PWR,OFF\r\n";
constexpr char kAllFiles[] = "*.*";

std::unique_ptr<CGNSSStreamIO> MakeSession(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOSession>();
}

// A non-zero sixth word sends the session to the USB volume; otherwise it goes to the internal
// volume.
uint32_t TargetOf(const CGNSSSessionPortConfig& settings) {
  return settings.words[5] != 0 ? static_cast<uint32_t>(kVolumeUsb) : static_cast<uint32_t>(kVolumeInternal);
}

bool UsbPresent() { return GetUsbManager()->IsPresent(); }

// The text of a fixed field, cut at its size.
std::string FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

// The pattern with "D" as first letter.
std::string DTwin(const std::string& pattern) { return pattern.empty() ? pattern : "D" + pattern.substr(1); }

// A file name or pattern of a request: one path component.
bool PlainPattern(const std::string& pattern) { return !pattern.empty() && IsPlainFileName(pattern.c_str()); }

}  // namespace

void RegisterSessionTransport() { SetTransportFactory(kPortTypeSession, MakeSession); }

CGNSSStreamIOSession::CGNSSStreamIOSession() = default;

CGNSSStreamIOSession::~CGNSSStreamIOSession() { Close(); }

// ---------------------------------------------------------------------------
// Install and close

CGNSSStatus CGNSSStreamIOSession::Install(const CGNSSPortConfig& settings) {
  // Any previous install is torn down first, so Install can be called again on a live port.
  Close();
  // A config of another type falls back to default settings; the target then comes from their
  // sixth word.
  const auto* own = dynamic_cast<const CGNSSSessionPortConfig*>(&settings);
  m_settings = own != nullptr ? *own : CGNSSSessionPortConfig{};
  m_target.store(TargetOf(m_settings), std::memory_order_release);
  CGNSSMassStorage* volume = GetMassStorage(m_target.load());
  if (volume == nullptr) return CGNSSStatusOpenFailed;
  m_volume.store(volume, std::memory_order_release);
  const CGNSSTaskSettings& in = m_settings.sessionTask;
  const CGNSSTaskSettings& out = m_settings.writeTask;
  m_sessionTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    m_sessionMailBox = MakeRecordMailBox(m_settings.sessionMailBox);
    m_writeMailBox = MakeRecordMailBox(m_settings.writeMailBox);
    // Each buffer starts closed and opens only when OpenFiles succeeds. Its index k chooses the
    // full-block code the write thread matches.
    if (m_settings.quadBufferMode != 0) {
      for (uint32_t k = 0; k < 2; ++k) {
        m_quad[k] = std::make_unique<CGNSSQuadBuffer>();
        m_quad[k]->SetClosed(true);
        if (m_quad[k]->Bind(m_writeMailBox.get(), k, kTimerCodes[k]) != CGNSSStatusOk) {
          for (auto& quad : m_quad) quad.reset();  // quad-buffer mode off
          break;
        }
      }
    }
  }
  // m_open is set before the threads start, so the Close on a failed start runs its stopping path
  // and waits for the threads.
  m_open.store(true, std::memory_order_release);
  if (m_sessionTask->Start() != CGNSSStatusOk || m_writeTask->Start() != CGNSSStatusOk) {
    ReportError(kTag, "..\\src\\SessionIO", "Install Error newThread");
    Close();
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStreamIOSession::Close() {
  if (m_open.load(std::memory_order_acquire)) {
    {
      // The write thread first, behind the data queued (and the buffers'
      // partly filled blocks); then the session thread, which closes the files.
      std::lock_guard<std::mutex> guard(m_postLock);
      // Reset(true) runs first and the timer mail follows, so the write thread writes out whatever
      // the buffer still holds before it reaches the stop mail.
      for (uint32_t k = 0; k < 2 && QuadBufferMode(); ++k) {
        m_quad[k]->Reset(true);
        SendMailWithin(m_writeMailBox.get(), kTimerCodes[k], 0, 0, nullptr, CGNSSWaitInfinite);
      }
      SendMailWithin(m_writeMailBox.get(), kSessionRequestStop, 0, 0, nullptr, CGNSSWaitInfinite);
    }
    if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
    {
      std::lock_guard<std::mutex> guard(m_postLock);
      // The session thread's loop ends on kSessionRequestStop, so that code must equal the generic
      // stop code that SendMailStop posts.
      static_assert(kSessionRequestStop == CGNSSMailStop);
      SendMailStop(m_sessionMailBox.get());
    }
    if (m_sessionTask) m_sessionTask->WaitForEnd(CGNSSWaitInfinite);
    m_open.store(false, std::memory_order_release);
  }
  // These run even when the port was never opened, which frees whatever a failed Install left
  // behind.
  CloseFiles();
  DeleteTasksAndMailBoxes();
  return CGNSSStatusOk;
}

void CGNSSStreamIOSession::DeleteTasksAndMailBoxes() {
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    for (auto& quad : m_quad) quad.reset();
    m_sessionMailBox.reset();
    m_writeMailBox.reset();
  }
  // The tasks are freed after the mailboxes, once both threads have ended.
  m_sessionTask.reset();
  m_writeTask.reset();
}

CGNSSStatus CGNSSStreamIOSession::UpdateTarget(const CGNSSSessionPortConfig& settings) {
  const uint32_t target = TargetOf(settings);
  // While a main file is open, the same target counts as success and a different one is refused.
  // When closed, the volume is checked before anything is stored.
  if (IsMainFileOpen()) {
    if (target == m_target.load(std::memory_order_acquire)) return CGNSSStatusOk;
    TracePrintf("WARNING UpdatePort Target change BUT Session in progress\r\n");
    return CGNSSStatusFailed;
  }
  CGNSSMassStorage* volume = GetMassStorage(target);
  if (volume == nullptr) return CGNSSStatusFailed;
  m_volume.store(volume, std::memory_order_release);
  m_target.store(target, std::memory_order_release);
  return CGNSSStatusOk;
}

uint32_t CGNSSStreamIOSession::CountTargetFiles(uint32_t targetType) const {
  if (targetType != m_target.load(std::memory_order_acquire)) return 0;
  // Yields 0, 1 or 2: the main file plus the D file, counted only for the active target.
  return (IsMainFileOpen() ? 1u : 0u) + (DFileOpen() ? 1u : 0u);
}

std::string CGNSSStreamIOSession::SessionFileName() const {
  std::lock_guard<std::mutex> guard(m_fileLock);
  return m_name;
}

// ---------------------------------------------------------------------------
// Writers

int32_t CGNSSStreamIOSession::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  // The lock keeps Close and DeleteTasksAndMailBoxes from resetting the mailbox or buffers while
  // data is posted.
  std::lock_guard<std::mutex> guard(m_postLock);
  CGNSSMassStorage* volume = Volume();
  if (!IsOpen() || !m_writeMailBox || volume == nullptr || !volume->IsMounted()) return -1;
  // Data keeps coming into the buffer while a close-and-reopen runs.
  const bool reopening = QuadBufferMode() && m_closedOnce.load(std::memory_order_acquire);
  if (!IsMainFileOpen() && !reopening) return -1;
  // The RINEX converter's mailbox (50) is no part of this system: no copy goes there.
  if (QuadBufferMode()) {
    // Returns 0 and drops the data when it is empty or writing is paused after memory full.
    if (length == 0 || data == nullptr || WritingPaused()) return 0;
    m_quad[0]->Put(data, length);
    return static_cast<int32_t>(length);
  }
  // Without buffers, the data is queued as mail pieces, bounded by the drain time.
  return QueueInPieces(m_writeMailBox.get(), kMailSessionData, data, length, kWriteDrainMs);
}

int32_t CGNSSStreamIOSession::WriteAux(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  std::lock_guard<std::mutex> guard(m_postLock);
  CGNSSMassStorage* volume = Volume();
  // The D file has no reopen exception: its data is refused whenever it is closed.
  if (!IsOpen() || !m_writeMailBox || volume == nullptr || !volume->IsMounted() || !DFileOpen()) return -1;
  if (QuadBufferMode()) {
    if (length == 0 || data == nullptr || WritingPaused()) return 0;
    m_quad[1]->Put(data, length);
    return static_cast<int32_t>(length);
  }
  return QueueInPieces(m_writeMailBox.get(), kMailDData, data, length, kWriteDrainMs);
}

// The payload size is fixed by the code; 15 bytes for Remove matches the pattern field RunRequest
// reads. A null payload sends only the code, and an unknown code posts nothing.
int32_t CGNSSStreamIOSession::PostControl(uint32_t code, const void* payload) {
  std::lock_guard<std::mutex> guard(m_postLock);
  if (!IsOpen() || !m_sessionMailBox) return -1;
  uint32_t size = 0;
  switch (code) {
    case kSessionRequestOpen:
    case kSessionRequestReopen: size = sizeof(CGNSSSessionOpenRequest); break;
    case kSessionRequestClose: size = sizeof(uint32_t); break;
    case kSessionRequestToOriginal: size = sizeof(CGNSSSessionOriginalRequest); break;
    case kSessionRequestToDestination:
    case kSessionRequestMovePattern: size = sizeof(CGNSSSessionMoveRequest); break;
    case kSessionRequestRemove: size = 15; break;
    case kSessionRequestSleep: size = 1; break;
    case kSessionRequestStop: size = 0; break;
    default: return CGNSSStatusFailed;
  }
  if (payload == nullptr) size = 0;
  return SendMail(m_sessionMailBox.get(), code, 0, size, payload) == CGNSSStatusOk ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Write thread

uint32_t CGNSSStreamIOSession::WriteThread() {
  RunMailLoop(m_writeMailBox, kSessionRequestStop, [this](const CGNSSMail& mail, uint32_t length) {
    // A mail is checked against both indexes, so one loop serves the main and the D file with the
    // codes of each.
    for (uint32_t k = 0; k < 2; ++k) {
      const auto write = [this, k](const uint8_t* data, uint32_t size) { WriteInto(k, data, size, true); };
      if (mail.code == (k == 0 ? kMailSessionData : kMailDData)) WriteInto(k, mail.data, length, false);
      if (mail.code == kFullCodes[k] && QuadBufferMode()) WriteOutQuadBlock(*m_quad[k], mail.param, write);
      if (mail.code == kTimerCodes[k]) {
        if (QuadBufferMode()) WriteOutQuadCurrent(*m_quad[k], write);
        // The flush is answered even without buffers. Being handled by this single thread, it
        // comes after every mail queued before it.
        m_flush.Answer(mail.param);
      }
    }
  });
  return 0;
}

void CGNSSStreamIOSession::WriteInto(uint32_t k, const uint8_t* data, uint32_t length, bool fromBuffer) {
  // While paused after memory full, data is dropped until OpenFiles clears the flag.
  if (length == 0 || m_paused.load(std::memory_order_acquire)) return;
  RecordWriteResult result = RecordWriteResult::kNoFile;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    result = AppendWholeWrite(m_files[k], &m_sizes[k], data, length);
  }
  CGNSSMassStorage* volume = Volume();
  // With no file open, nothing is written and no alarm is raised.
  if (result == RecordWriteResult::kNoFile || volume == nullptr) return;
  // A short write (the host's disk is fuller than the bookkeeping says) is
  // memory full too.
  if (result == RecordWriteResult::kShort) runtime::RaiseAlarm(CGNSSAlarmFileWrite, 0);
  // Only a whole write whose bytes the volume can reserve ends here. Example: 512 bytes written
  // but not reservable counts as memory full.
  if (result == RecordWriteResult::kWhole && volume->ReserveSpace(static_cast<double>(length)) == CGNSSStatusOk) return;
  const uint32_t target = m_target.load(std::memory_order_acquire);
  // A missing volume is reported apart from a full one: an unmounted USB target counts as present
  // when the USB manager sees the stick.
  const bool present = volume->IsMounted() || (target == static_cast<uint32_t>(kVolumeUsb) && UsbPresent());
  NoteMemoryFull(m_paused, present,
                 fromBuffer ? "!!! CGNSSAlarmMemoryFull SessionIO 2 !!!\r\n" : "!!! CGNSSAlarmMemoryFull SessionIO 1 !!!\r\n",
                 target);
  // Task 34 is told of the full memory for each write that ends here.
  Signal(kRecordTask, kSessionEventMemoryFull);
}

// ---------------------------------------------------------------------------
// Session thread

uint32_t CGNSSStreamIOSession::ReadThread() {
  RunMailLoop(m_sessionMailBox, kSessionRequestStop, [this](const CGNSSMail& mail, uint32_t length) {
    RunRequest(mail, length);
  });
  // The files are closed once the stop mail ends the loop, so Close finds them closed.
  CloseFiles();
  return 0;
}

void CGNSSStreamIOSession::RunRequest(const CGNSSMail& mail, uint32_t length) {
  // At most the request's size is copied; a shorter payload fills only its first bytes.
  const auto take = [&](auto& request) { std::memcpy(&request, mail.data, std::min<size_t>(length, sizeof request)); };
  switch (mail.code) {
    case kSessionRequestOpen: {
      CGNSSSessionOpenRequest request;
      take(request);
      OpenFiles(request);
      break;
    }
    case kSessionRequestClose: {
      uint32_t taskId = 0;
      take(taskId);
      // A failed close signals the asking task and skips the size update.
      if (!CloseFiles()) {
        Signal(taskId, kSessionEventCloseFailed);
        break;
      }
      UpdateSizes();
      Signal(taskId, kSessionEventClosed);
      break;
    }
    case kSessionRequestReopen: {
      CGNSSSessionOpenRequest request;
      take(request);
      TracePrintf("rs_cmd_session_close_and_reopen %lf\n", CGNSSTime::Now().m_seconds);
      // The flag is set before the close so CloseFiles keeps the buffers open and Write keeps
      // taking data. A failed close clears it again.
      m_closedOnce.store(true, std::memory_order_release);
      if (!CloseFiles()) {
        m_closedOnce.store(false, std::memory_order_release);
        Signal(request.taskId, kSessionEventCloseFailed);
        break;
      }
      m_state.store(kSessionStateReopenClosed, std::memory_order_release);
      UpdateSizes();
      // The task learns of the reopen before the new files open; an open failure then arrives as a
      // separate event.
      Signal(request.taskId, kSessionEventReopened);
      OpenFiles(request);
      m_closedOnce.store(false, std::memory_order_release);
      break;
    }
    case kSessionRequestToOriginal: {
      CGNSSSessionOriginalRequest request;
      take(request);
      ToOriginalFolder(request);
      break;
    }
    case kSessionRequestToDestination:
    case kSessionRequestMovePattern: {
      CGNSSSessionMoveRequest request;
      take(request);
      ToDestination(request, mail.code == kSessionRequestMovePattern);
      break;
    }
    case kSessionRequestRemove: {
      char pattern[15] = {};
      take(pattern);
      // The 15-byte field may lack a terminator; FieldText cuts it at its size.
      RemovePattern(FieldText(pattern, sizeof pattern).c_str());
      break;
    }
    case kSessionRequestSleep: GoToSleep(); break;
    default: break;
  }
}

void CGNSSStreamIOSession::Signal(uint32_t taskId, uint32_t bit) const { SignalTask(taskId, bit); }

void CGNSSStreamIOSession::OpenFiles(const CGNSSSessionOpenRequest& request) {
  // A new open clears the memory-full pause even when the name turns out empty or bad.
  m_paused.store(false, std::memory_order_release);
  const std::string name = FieldText(request.name, sizeof request.name);
  // An empty name returns without signalling the asking task.
  if (name.empty()) return;  // nothing to open
  CGNSSMassStorage* volume = Volume();
  // One name in the volume's folder.
  if (volume == nullptr || !IsPlainFileName(name.c_str())) {
    Signal(request.taskId, kSessionEventOpenFailed);
    return;
  }
  // A file still open gets its queued data before the next one opens.
  if (IsMainFileOpen() || DFileOpen()) CloseFiles();
  const std::string folder = volume->GetName();
  // Without flags the file opens for reading only.
  const uint32_t flags = request.openFlags != 0 ? request.openFlags : CGNSSFile::kRead;
  bool opened = false;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    opened = m_files[0].OpenFlags((folder + "/" + name).c_str(), flags) == CGNSSStatusOk;
    if (opened) {
      m_sizes[0] = m_files[0].GetSize();
      std::snprintf(m_name, sizeof m_name, "%s", name.c_str());
      m_sessionOpen.store(true, std::memory_order_release);
      // The D file opens only when the D switch is on, and its failure does not fail the open:
      // m_dOpen just stays false.
      if (m_dSwitch.load(std::memory_order_acquire) &&
          m_files[1].OpenFlags((folder + "/" + DTwin(name)).c_str(), flags) == CGNSSStatusOk) {
        m_sizes[1] = m_files[1].GetSize();
        m_dOpen.store(true, std::memory_order_release);
      }
    }
  }
  if (!opened) {
    runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
    Signal(request.taskId, kSessionEventOpenFailed);
    return;
  }
  // The buffers reopen only after the main file is open, so data they had closed out is not
  // written ahead of it.
  for (uint32_t k = 0; k < 2 && QuadBufferMode(); ++k) m_quad[k]->SetClosed(false);
  Signal(request.taskId, kSessionEventOpened);
}

void CGNSSStreamIOSession::FlushWrites(uint32_t k) {
  // The flush waits at most kFlushWaitMs for the write thread. On timeout the files are closed
  // with what has been written.
  if (!RequestFlush(m_flush, m_postLock, m_writeMailBox, m_writeTask.get(), kTimerCodes[k], kFlushWaitMs)) {
    TracePrintf("IOSE: flush of buffer %u not done in %u ms, closing as written\n", k, kFlushWaitMs);
  }
}

bool CGNSSStreamIOSession::CloseFiles() {
  // With nothing open this reports success and posts no flush.
  if (!IsMainFileOpen() && !DFileOpen()) return true;
  const bool reopening = m_closedOnce.load(std::memory_order_acquire);
  for (uint32_t k = 0; k < 2 && QuadBufferMode(); ++k) {
    // A close-and-reopen keeps collecting data for the next file.
    if (!reopening) m_quad[k]->SetClosed(true);
    // Reset(true) and the flush below must come before the files close, or the last block would
    // find no file.
    m_quad[k]->Reset(true);
  }
  FlushWrites(0);
  if (DFileOpen()) FlushWrites(1);
  bool closed = true;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    for (CGNSSFile& file : m_files) {
      if (file.IsOpen() && file.Close() != CGNSSStatusOk) closed = false;
    }
    // The open flags and the name are cleared even when a close failed, so the session counts as
    // closed.
    m_sessionOpen.store(false, std::memory_order_release);
    m_dOpen.store(false, std::memory_order_release);
    m_name[0] = '\0';
  }
  if (!closed) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
  return closed;
}

void CGNSSStreamIOSession::UpdateSizes() {
  CGNSSMassStorage* volume = Volume();
  if (volume == nullptr) return;
  // A USB target that is absent keeps its old size figures.
  if (m_target.load(std::memory_order_acquire) == static_cast<uint32_t>(kVolumeUsb) && !UsbPresent()) return;
  volume->UpdateSizeUsed();
}

// A full destination while group 46 says 'N' switches the RINEX conversion off.
static void OnMoveResult(CGNSSStatus status) {
  if (status == CGNSSStatusDestinationFull && cfg::Get(cfg::ring_file_memory::state) == 'N') {
    (void)cfg::Set(cfg::ses_par::use, 'N');
  }
}

void CGNSSStreamIOSession::ToOriginalFolder(const CGNSSSessionOriginalRequest& request) {
  CGNSSMassStorage* volume = Volume();
  const std::string folder = FieldText(request.folder, sizeof request.folder);
  if (volume == nullptr || !PlainPattern(folder)) return;
  const std::string root = volume->GetName();
  const std::string source = root + "/" + folder;
  std::string destination = root;
  const bool rinex = cfg::Get(cfg::ses_par::use) == 'Y' && cfg::Get(cfg::ses_par::conversion) != 0;
  // With RINEX conversion on and pe2 set, "vd_tpdec" goes to a folder named after pe2. Example:
  // pe2 = 30 gives root + "/data_30".
  if (folder == "vd_tpdec" && rinex && cfg::Get(cfg::ses_par::pe2) != 0) {
    destination = root + "/data_" + std::to_string(cfg::Get(cfg::ses_par::pe2));
    // Made here, never through a shell.
    if (CreateDirectoryTree(destination.c_str()) == CGNSSStatusOk) {
      TracePrintf("MoveFilesToOriginalFolder. Create decim folder %s\n", destination.c_str());
    }
  }
  // Files go back inside the volume they came from, so its own index is the destination index.
  const int32_t index = volume->Index();
  // The session port's storage work: the stop ends it between two files or
  // blocks (a cut move leaves the file where it was).
  const runtime::cWork work(runtime::cOwner::Storage('R'), 0);
  CGNSSStatus status = CGNSSStatusOk;
  if (request.copy != 0) {
    TracePrintf("CopyFilesToOriginalFolder *.* from %s to %s\n", source.c_str(), destination.c_str());
    status = volume->Copy(kAllFiles, source.c_str(), destination.c_str(), index, nullptr, true, &work);
  } else {
    TracePrintf("MoveFilesToOriginalFolder *.* from %s to %s\n", source.c_str(), destination.c_str());
    status = volume->Move(kAllFiles, source.c_str(), destination.c_str(), index, &work);
  }
  OnMoveResult(status);
  TracePrintf("MoveFilesToOriginalFolder end\n");
}

void CGNSSStreamIOSession::ToDestination(const CGNSSSessionMoveRequest& request, bool pattern) {
  CGNSSMassStorage* volume = Volume();
  if (volume == nullptr) return;
  // memory_to_move 2 chooses USB; any other value chooses the internal volume. With no USB stick,
  // an alarm is raised and nothing moves.
  const int32_t destIndex = cfg::Get(cfg::ses_par::memory_to_move) == 2 ? kVolumeUsb : kVolumeInternal;
  if (destIndex == kVolumeUsb && !UsbPresent()) {
    runtime::RaiseAlarm(CGNSSAlarmUsbRemoved, 0);
    return;
  }
  CGNSSMassStorage* destVolume = GetMassStorage(static_cast<uint32_t>(destIndex));
  const std::string source = FieldText(request.source, sizeof request.source);
  const std::string subfolder = FieldText(request.destination, sizeof request.destination);
  // The source names one entry of the volume's folder, the destination a
  // folder inside the destination volume.
  if (destVolume == nullptr || !PlainPattern(source) || !IsVolumeSubfolder(subfolder.c_str())) return;
  const std::string root = volume->GetName();
  // An empty subfolder means the destination volume's root.
  const std::string destination = destVolume->GetName() + (subfolder.empty() ? "" : "/" + subfolder);
  const bool copy = request.copy != 0;
  const runtime::cWork work(runtime::cOwner::Storage('R'), 0);
  // Without the pattern flag, source is a folder whose files all move.
  if (!pattern) {
    const std::string folder = root + "/" + source;
    TracePrintf(copy ? "CopyFilesToDestinationFolder *.* from %s to %s\n"
                     : "MoveFilesToDestinationFolder *.* from %s to %s\n",
                folder.c_str(), destination.c_str());
    OnMoveResult(copy ? volume->Copy(kAllFiles, folder.c_str(), destination.c_str(), destIndex, nullptr, true, &work)
                      : volume->Move(kAllFiles, folder.c_str(), destination.c_str(), destIndex, &work));
    TracePrintf("MoveFilesToDestinationFolder end\n");
    return;
  }
  // With the pattern flag, source and its D twin are patterns in the volume root. A stop between
  // them skips the twin.
  for (const std::string& each : {source, DTwin(source)}) {
    TracePrintf(copy ? "Copy *%s from %s to %s\n" : "Move *%s from %s to %s\n", each.c_str(), root.c_str(),
                destination.c_str());
    if (work.Ended()) break;
    OnMoveResult(copy ? volume->Copy(each.c_str(), root.c_str(), destination.c_str(), destIndex, nullptr, true, &work)
                      : volume->Move(each.c_str(), root.c_str(), destination.c_str(), destIndex, &work));
  }
  TracePrintf("CopyMoveKELPFilesToDestinationFolder end\n");
}

void CGNSSStreamIOSession::RemovePattern(const char* pattern) {
  CGNSSMassStorage* volume = Volume();
  if (volume == nullptr || !PlainPattern(pattern)) return;
  const std::string root = volume->GetName();
  TracePrintf("RemoveKELPFile *%s from %s\n", pattern, root.c_str());
  // The D twin goes too, so the pair of session files is removed together.
  volume->Remove(pattern, root.c_str());
  volume->Remove(DTwin(pattern).c_str(), root.c_str());
  TracePrintf("RemoveKELPFile end\n");
}

void CGNSSStreamIOSession::GoToSleep() {
  TracePrintf("SESSION IO receive rs_cmd_massStorage_sessionGoIntoSleepMode, send $PQRVS,PWR,OFF\n");
  // Fed without an answer: the ACK would go to port A's user.
  if (CGNSSStream* portA = GetStreamByPort('A')) portA->ProcessCommand(kPowerOff, 0);
}

int32_t GetRunningSessionIndex(const CGNSSSessionTable& table) {
  // Returns -1 unless sessions are in use and the current entry exists, is valid and is running.
  // Otherwise it returns that entry's index.
  if (cfg::Get(cfg::ses_par::use) != 'Y') return -1;
  if (table.entries == nullptr || table.current >= table.count) return -1;
  const CGNSSSessionEntry& entry = table.entries[table.current];
  if (entry.valid == 0 || entry.state != kSessionStateRunning) return -1;
  return static_cast<int32_t>(table.current);
}

namespace {
std::mutex g_sessionTableLock;
CGNSSSessionTable g_sessionTable;
}  // namespace

void PublishSessionTable(const CGNSSSessionTable& table) {
  const std::lock_guard<std::mutex> guard(g_sessionTableLock);
  // Readers get a copy taken under the lock, never the table while it is being written.
  g_sessionTable = table;
}

CGNSSSessionTable PublishedSessionTable() {
  const std::lock_guard<std::mutex> guard(g_sessionTableLock);
  return g_sessionTable;
}
