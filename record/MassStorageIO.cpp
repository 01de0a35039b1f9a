#include "record/MassStorageIO.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/FileResize.h"
#include "platform/Sync.h"
#include "record/FileCopies.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/QuadBuffer.h"
#include "record/RecordSupport.h"
#include "record/RecordTask.h"
#include "record/Script.h"
#include "record/StorageManager.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Span.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/ServiceStop.h"
#include "runtime/Wait.h"

using record_support::kWriteDrainMs;

namespace {

// Write-thread mails.
constexpr uint32_t kMailRawData = 98;
constexpr uint32_t kMailNrcData = 138;
constexpr uint32_t kMailFlush = 104;  // every mail before it is written
// A split: the write thread stops here until the next raw file is open.
constexpr uint32_t kMailSplitPoint = 141;
// Quad-buffer mode: the flush timer codes of buffers 0 to 3 (kQuadTimerCodes,
// record/SideFile.h); 104 also takes the raw file's partly filled block and
// acknowledges a flush.
static_assert(kQuadTimerCodes[0] == kMailFlush);

// How long a writer waits for room in the write mailbox: the write thread
// spends on the mail ahead of it one file write.
// The most that one write of the raw file gathers of the mails queued.
constexpr uint32_t kRawBatchBytes = 16384;
constexpr size_t kRawBatchMails = 32;

struct PortRow {
  uint8_t letter;
  uint32_t volume;
  const char* rootFolder;
  const char* mountRoot;
  const char* fileThread;
  const char* writeThread;
};
constexpr PortRow kPorts[] = {
    {'M', kVolumeInternal, "/Storage Disk/GNSS Raw Data", kMountStorageDisk, "InNand", "OutNand"},
    {'S', kVolumeSdCard, "/Storage Card/GNSS Raw Data", kMountStorageCard, "InSD", "OutSD"},
    {'U', kVolumeUsb, "/USB Storage/GNSS Raw Data", kMountUsbStorage, "InUSB", "OutUSB"},
};

// The medium of a removable volume type is there (the internal disk always is).
bool ManagerIsPresent(uint32_t type) {
  if (type == static_cast<uint32_t>(kVolumeSdCard)) return GetSdCardManager()->IsPresent();
  if (type == static_cast<uint32_t>(kVolumeUsb)) return GetUsbManager()->IsPresent();
  return true;
}

std::unique_ptr<CGNSSStreamIO> MakeMassStorage(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOMassStorage>();
}

// The board data's count of completed measurement epochs (none: 0).
std::atomic<uint32_t (*)()> g_lastEpochNumber{nullptr};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DayOfYear(const CGNSSDateTime& date) {
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int month = std::clamp<int>(date.m_month, 1, 12);
  return kBefore[month - 1] + date.m_day + (month > 2 && IsLeapYear(date.m_year) ? 1 : 0);
}

}  // namespace

CGNSSMassStoragePortConfig MassStoragePortSettings(uint8_t letter) {
  CGNSSMassStoragePortConfig settings;
  const PortRow* row = &kPorts[0];
  for (const PortRow& r : kPorts) {
    if (r.letter == letter) row = &r;
  }
  settings.volumeIndex = row->volume;
  std::snprintf(settings.rootFolder, sizeof settings.rootFolder, "%s", row->rootFolder);
  std::snprintf(settings.mountRoot, sizeof settings.mountRoot, "%s", row->mountRoot);
  std::snprintf(settings.fileSystem, sizeof settings.fileSystem, "vfat");
  std::snprintf(settings.fileTask.name, sizeof settings.fileTask.name, "%s", row->fileThread);
  std::snprintf(settings.writeTask.name, sizeof settings.writeTask.name, "%s", row->writeThread);
  settings.writeTask.outputPath = platform::HostPath::kTask;  // the raw file's writes
  return settings;
}

void SiteNameField(const char* site, char out[5]) {
  std::memcpy(out, "____", 5);
  for (size_t i = 0; site != nullptr && i < 4 && site[i] != '\0'; ++i) out[i] = site[i];
}

void RegisterMassStorageTransport() { SetTransportFactory(kPortTypeMassStorage, MakeMassStorage); }

CGNSSStreamIOMassStorage::CGNSSStreamIOMassStorage() : m_script(std::make_unique<CGNSSScriptState>()) {}

CGNSSStreamIOMassStorage::~CGNSSStreamIOMassStorage() { Close(); }

// ---------------------------------------------------------------------------
// Install and close

CGNSSStatus CGNSSStreamIOMassStorage::Install(const CGNSSPortConfig& settings) {
  Close();
  const auto* own = dynamic_cast<const CGNSSMassStoragePortConfig*>(&settings);
  const CGNSSStream* owner = Owner();
  m_settings = own != nullptr ? *own : MassStoragePortSettings(owner != nullptr ? owner->Letter() : 'M');
  m_volume = std::make_unique<CGNSSMassStorage>(static_cast<int32_t>(m_settings.volumeIndex), m_settings.rootFolder,
                                                m_settings.mountRoot, m_settings.fileSystem);
  if (m_volume->Mount() != CGNSSStatusOk) {
    TracePrintf("Unbale to Mount Directory for '%s'\n", m_settings.mountRoot);
    if (m_settings.volumeIndex == static_cast<uint32_t>(kVolumeInternal)) {
      m_volume.reset();
      return CGNSSStatusOpenFailed;
    }
  }
  const CGNSSTaskSettings& in = m_settings.fileTask;
  const CGNSSTaskSettings& out = m_settings.writeTask;
  m_fileTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  m_fileTask->SetOutputPath(in.outputPath);
  m_writeTask->SetOutputPath(out.outputPath);
  m_filesClosed = std::make_unique<platform::Semaphore>(0, 1);
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    m_fileMailBox = MakeRecordMailBox(m_settings.fileMailBox);
    m_writeMailBox = MakeRecordMailBox(m_settings.writeMailBox);
  }
  if (m_settings.quadBufferMode != 0) {
    for (uint32_t k = 0; k < CGNSSQuadBuffer::kBuffers; ++k) {
      m_quad[k] = std::make_unique<CGNSSQuadBuffer>();
      m_quad[k]->SetClosed(true);
      if (m_quad[k]->Bind(m_writeMailBox.get(), k, kQuadTimerCodes[k]) != CGNSSStatusOk) {
        // Quad-buffer mode off: the mails carry the data.
        for (auto& quad : m_quad) quad.reset();
        break;
      }
    }
  }
  m_open.store(true, std::memory_order_release);
  if (m_fileTask->Start() != CGNSSStatusOk) {
    Fail("Install Error newThreadInput");
    return CGNSSStatusOpenFailed;
  }
  if (m_writeTask->Start() != CGNSSStatusOk) {
    Fail("Install Error newThreadOutput");
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

void CGNSSStreamIOMassStorage::Fail(const char* step) {
  char text[sizeof m_settings.rootFolder + 64];
  std::snprintf(text, sizeof text, "%s '%s'", step, m_settings.rootFolder);
  ReportError(kTag, kSource, text);
  Close();
}

CGNSSStatus CGNSSStreamIOMassStorage::Close() {
  if (m_open.load(std::memory_order_acquire)) {
    // The write thread first: its stop mail goes behind the data queued, so
    // every byte written to the port reaches the file. Then the file thread,
    // which closes the files on its stop.
    {
      std::lock_guard<std::mutex> guard(m_postLock);
      // Writes held for a new file's station blocks go in before the stop.
      m_start.Open();
      ReleaseHeldLocked();
      if (QuadBufferMode()) {
        // The partly filled blocks go out before the stop.
        for (uint32_t k = 0; k < CGNSSQuadBuffer::kBuffers; ++k) {
          m_quad[k]->Reset(true);
          SendMailWithin(m_writeMailBox.get(), kQuadTimerCodes[k], 0, 0, nullptr, CGNSSWaitInfinite);
        }
      }
      SendMailWithin(m_writeMailBox.get(), kStorageRequestStop, 0, 0, nullptr, CGNSSWaitInfinite);
    }
    // A split point that no split will take holds the write thread no more.
    ReleaseSplitPoint();
    m_writeTask->WaitForEnd(CGNSSWaitInfinite);
    {
      std::lock_guard<std::mutex> guard(m_postLock);
      static_assert(kStorageRequestStop == CGNSSMailStop);
      SendMailStop(m_fileMailBox.get());
    }
    m_fileTask->WaitForEnd(CGNSSWaitInfinite);
    m_open.store(false, std::memory_order_release);
  }
  if (m_raw.IsOpen()) CloseRaw();
  if (m_atl.IsOpen()) CloseAtl();
  if (m_nrc.IsOpen()) CloseNrc();
  DeleteTasksAndMailBoxes();
  if (m_volume) {
    m_volume->Unmount();
    m_volume.reset();
  }
  return CGNSSStatusOk;
}

void CGNSSStreamIOMassStorage::DeleteTasksAndMailBoxes() {
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    // The buffers first: their flush timers post to the write mailbox.
    for (auto& quad : m_quad) quad.reset();
    m_fileMailBox.reset();
    m_writeMailBox.reset();
  }
  m_fileTask.reset();
  m_writeTask.reset();
  m_filesClosed.reset();
}

// ---------------------------------------------------------------------------
// Writers

int32_t CGNSSStreamIOMassStorage::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  return PostData(kMailRawData, 0, m_rawTaking, data, length);
}

int32_t CGNSSStreamIOMassStorage::PostData(uint32_t code, uint32_t quad, const std::atomic<bool>& fileOpen,
                                           const void* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(m_postLock);
  // The file's flag is read under the post lock: a close clears it before
  // its flush, so that every byte taken is written before the file closes.
  if (!IsOpen() || !m_writeMailBox || m_volume == nullptr || !m_volume->IsMounted() ||
      !fileOpen.load(std::memory_order_acquire)) {
    return -1;
  }
  if (length == 0 || data == nullptr) return 0;
  if (code == kMailRawData) {
    PostRingSwitchIfDue();
    // A new raw file that waits for its station blocks: the write follows them.
    if (HoldForStartLocked(code, data, length)) return static_cast<int32_t>(length);
  }
  if (QuadBufferMode()) {
    if (WritingPaused()) return 0;
    m_quad[quad]->Put(data, length);
    return static_cast<int32_t>(length);
  }
  // A write longer than a mail goes as several mails in order, never cut.
  const int32_t queued = QueueInPieces(m_writeMailBox.get(), code, data, length, kWriteDrainMs);
  if (queued == 0) NoteLost(length, "the write queue stayed full");
  return queued;
}

void CGNSSStreamIOMassStorage::NoteLost(uint32_t length, const char* why) {
  const uint64_t total = m_lostBytes.fetch_add(length, std::memory_order_acq_rel) + length;
  if (m_losing.exchange(true, std::memory_order_acq_rel)) return;
  const CGNSSStream* owner = Owner();
  char line[160];
  std::snprintf(line, sizeof line, "Port %c: %u bytes for the recording lost, %s (%llu lost in all)",
                owner != nullptr ? owner->Letter() : '?', length, why, static_cast<unsigned long long>(total));
  runtime::LogLine(line);
}

int32_t CGNSSStreamIOMassStorage::WriteNmeaRecord(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  return PostData(kMailNrcData, kQuadNrc, m_nrcOpen, data, length);
}

int32_t CGNSSStreamIOMassStorage::PostControl(uint32_t code, const void* payload) {
  if ((code == kStorageRequestRemoveFile || code == kStorageRequestRemoveAll) && payload != nullptr) {
    // Removals run at once in the caller's thread.
    if (!IsOpen()) return -1;
    return RunRemoveRequest(*this, code, *static_cast<const CGNSSRemoveRequest*>(payload));
  }
  std::lock_guard<std::mutex> guard(m_postLock);
  if (!IsOpen() || !m_fileMailBox) return -1;
  uint32_t size = 0;
  cMailBox* target = m_fileMailBox.get();
  switch (code) {
    case kStorageRequestOpen:
    case kStorageRequestSplit: size = sizeof(CGNSSStorageOpenRequest); break;
    case kStorageRequestClose:
    case kStorageRequestAtlOpen:
    case kStorageRequestAtlClose: size = sizeof(uint32_t); break;
    case kStorageRequestDFileOn:
    case kStorageRequestDFileOff: size = 0; break;
    case kStorageRequestNrcOpen:
    case kStorageRequestNrcClose: size = sizeof(uint32_t); break;
    case kStorageRequestFileList: size = sizeof(CGNSSFileListRequest); break;
    case kStorageRequestScript: size = sizeof(CGNSSScriptRequest); break;
    case kStorageRequestRingConvert: size = 0; break;
    case kStorageRequestRingStatus: size = sizeof(CGNSSRingStatusRequest); break;
    case kStorageRequestCopyToPort: size = sizeof(CGNSSCopyToPortRequest); break;
    case kStorageRequestCopyToUsb: size = sizeof(CGNSSCopyToUsbRequest); break;
    case kStorageRequestCopyForFtp: size = sizeof(CGNSSCopyForFtpRequest); break;
    case kStorageRequestLatency:
      size = sizeof(CGNSSLatencyRequest);
      target = m_writeMailBox.get();
      if (QuadBufferMode() && payload != nullptr) {
        // At once, into the raw file's quad buffer (behind the station
        // blocks of a new file that waits for them).
        CGNSSLatencyRequest request;
        std::memcpy(&request, payload, sizeof request);
        char text[128];
        const uint32_t n = FormatLatencyReply(request, text, sizeof text);
        if (n != 0 && !HoldForStartLocked(kMailRawData, text, n)) m_quad[0]->Put(text, n);
        return -1;
      }
      // The reply is written into the raw file: behind the station blocks of
      // a new file that waits for them.
      if (payload != nullptr && HoldForStartLocked(code, payload, size)) return -1;
      break;
    default: return CGNSSStatusFailed;
  }
  if (payload == nullptr) size = 0;
  if (SendMail(target, code, 0, size, payload) != CGNSSStatusOk) return 0;
  if (target == m_fileMailBox.get()) m_fileRequests.fetch_add(1, std::memory_order_acq_rel);
  return -1;
}

bool CGNSSStreamIOMassStorage::CloseFiles(uint32_t waitMs) {
  // The files themselves: a close stops taking their writers before it
  // writes out what they queued, and a close under way is waited for too.
  struct Held {
    bool raw, atl, nrc;
    bool Any() const { return raw || atl || nrc; }
  };
  const auto held = [this] {
    Held files{false, m_atl.HasFile(), false};
    std::lock_guard<std::mutex> guard(m_fileLock);
    files.raw = m_raw.IsOpen();
    files.nrc = m_nrc.IsOpen();
    return files;
  };
  const Held open = held();
  if (!open.Any()) return true;
  const uint32_t noTask = 0;
  bool posted = false;
  if (open.nrc) posted |= PostControl(kStorageRequestNrcClose, &noTask) == -1;
  if (open.raw) posted |= PostControl(kStorageRequestClose, &noTask) == -1;
  if (open.atl) posted |= PostControl(kStorageRequestAtlClose, &noTask) == -1;
  if (!posted) return !held().Any();
  const uint32_t start = platform::TickCount();
  while (held().Any()) {
    const uint32_t spent = platform::TickCount() - start;
    if (spent >= waitMs || m_filesClosed->Wait(waitMs - spent) == platform::WaitResult::Timeout) break;
  }
  return !held().Any();
}

void CloseRecordingFiles(uint32_t waitMs) {
  for (uint8_t letter : {'M', 'U', 'S'}) {
    CGNSSStream* stream = GetStreamByPort(letter);
    const auto io = stream != nullptr ? std::dynamic_pointer_cast<CGNSSStreamIOMassStorage>(stream->Transport())
                                      : nullptr;
    if (io && !io->CloseFiles(waitMs)) TracePrintf("IOMS: port %c: recording files not closed\n", letter);
  }
}

cTask* CGNSSStreamIOMassStorage::GetTask() const {
  return m_script->InProgress() ? m_fileTask.get() : nullptr;
}

int32_t CGNSSStreamIOMassStorage::WriteScriptLog(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  const CGNSSStream* owner = Owner();
  return owner != nullptr ? m_script->WriteLog(owner->Letter(), data, length) : -1;
}

// ---------------------------------------------------------------------------
// Write thread

uint32_t CGNSSStreamIOMassStorage::WriteThread() {
  cMailBox* const mailbox = m_writeMailBox.get();
  if (mailbox == nullptr) return 0;
  // The raw file is written through: each write waits for the medium. The
  // raw-data mails already queued behind one (the other blocks of the same
  // epoch, the pieces of one long write) go into the file with it in one
  // write, in their order; any other mail ends the batch and follows it.
  auto mail = std::make_unique<CGNSSMail>();
  const uint32_t batchBytes = std::max(kRawBatchBytes, mailbox->PayloadSize());
  auto batch = std::make_unique<uint8_t[]>(batchBytes);
  std::array<int64_t, kRawBatchMails> origins{};  // each mail's span origin (runtime/Span.h)
  bool taken = false;  // `mail` holds a mail still to be handled
  for (;;) {
    if (!taken && mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    taken = false;
    if (mail->code == kStorageRequestStop) break;
    if (mail->code != kMailRawData) {
      RunWriteMail(*mail, std::min(mail->length, mailbox->PayloadSize()));
      continue;
    }
    const cMailBurst burst =
        GatherMailBurst(*mailbox, *mail, batch.get(), batchBytes, origins,
                        [](const CGNSSMail& next, uint32_t) { return next.code == kMailRawData; });
    WriteData(batch.get(), burst.size, std::span<const int64_t>(origins.data(), burst.mails));
    taken = burst.taken;
    runtime::SetSpanOrigin(burst.takenOrigin);
  }
  return 0;
}

void CGNSSStreamIOMassStorage::RunWriteMail(const CGNSSMail& mail, uint32_t length) {
  switch (mail.code) {
    case kMailRawData: WriteData(mail.data, length); break;
    case kMailNrcData: WriteNrcData(mail.data, length); break;
    case kMailDFileData:
    case kMailAtlData: WriteSideData(mail.code, mail.data, length); break;
    case kMailRingRotate: RotateRing(); break;
    case kMailSplitPoint:
      // Every mail before this one is written: the file thread closes the
      // file and opens the next, while the writers' bytes wait behind.
      m_splitReached.Answer(mail.param);
      if (!m_splitResume.Wait(mail.param, kFlushWaitMs)) {
        TracePrintf("IOMS: split not done in %u ms, writing on\n", kFlushWaitMs);
      }
      break;
    case kMailFlush:
    case 105:
    case 106:
    case 140:
      for (uint32_t k = 0; k < CGNSSQuadBuffer::kBuffers; ++k) {
        if (mail.code == kQuadTimerCodes[k] && QuadBufferMode()) WriteQuadCurrent(k);
      }
      // A flush request (its number is never 0; the buffers' own timers
      // post 0) is answered once every mail before it is written.
      m_flush.Answer(mail.param);
      break;
    case 101:
    case 102:
    case 103:
    case 139:
      for (uint32_t k = 0; k < CGNSSQuadBuffer::kBuffers; ++k) {
        if (mail.code == CGNSSQuadBuffer::kFullCodes[k] && QuadBufferMode()) WriteQuadBlock(k, mail.param);
      }
      break;
    case kStorageRequestLatency: {
      CGNSSLatencyRequest request;
      if (length < sizeof request) break;
      std::memcpy(&request, mail.data, sizeof request);
      char text[128];
      const uint32_t n = FormatLatencyReply(request, text, sizeof text);
      if (n != 0 && IsMainFileOpen()) WriteData(reinterpret_cast<const uint8_t*>(text), n);
      break;
    }
    default: break;
  }
}

void CGNSSStreamIOMassStorage::WriteQuadBlock(uint32_t k, uint32_t block) {
  WriteOutQuadBlock(*m_quad[k], block, [this, k](const uint8_t* data, uint32_t size) { WriteBufferData(k, data, size); });
}

void CGNSSStreamIOMassStorage::WriteQuadCurrent(uint32_t k) {
  WriteOutQuadCurrent(*m_quad[k], [this, k](const uint8_t* data, uint32_t size) { WriteBufferData(k, data, size); });
}

void CGNSSStreamIOMassStorage::AfterWrite(RecordWriteResult result, uint32_t length) {
  if (result == RecordWriteResult::kWhole) m_losing.store(false, std::memory_order_release);
  if (result == RecordWriteResult::kNoFile) NoteLost(length, "no file open to write them");
  if (result == RecordWriteResult::kShort) {
    runtime::RaiseAlarm(CGNSSAlarmFileWrite, 0);
    OnFull(true);
  } else if (result == RecordWriteResult::kWhole && m_volume->ReserveSpace(static_cast<double>(length)) != CGNSSStatusOk) {
    OnFull(false);
  }
}

void CGNSSStreamIOMassStorage::WriteData(const uint8_t* data, uint32_t length, std::span<const int64_t> origins) {
  if (length == 0 || m_paused.load(std::memory_order_acquire)) return;
  RecordWriteResult result = RecordWriteResult::kNoFile;
  bool limit = false;
  {
    const std::lock_guard<std::mutex> swap(m_rawSwapLock);
    const std::lock_guard<std::mutex> guard(m_fileLock);
    result = AppendWholeWrite(m_raw, &m_rawSize, data, length);
    if (result == RecordWriteResult::kWhole) {
      const uint64_t total = m_rawBytes.fetch_add(length) + length;
      if (m_settings.volumeIndex == static_cast<uint32_t>(kVolumeInternal) && total > m_settings.rawFileLimit) {
        m_rawBytes.store(0, std::memory_order_release);
        limit = true;
      }
    }
  }
  if (result == RecordWriteResult::kWhole) {
    if (const CGNSSStream* owner = Owner()) {
      if (runtime::SpansOn()) runtime::RecordSpansTo(owner->Letter(), origins, runtime::SpanClockNs());
    }
  }
  if (limit) Signal(kRecordTaskId, kStorageEventSizeLimit);
  AfterWrite(result, length);
}

void CGNSSStreamIOMassStorage::OnFull(bool shortWrite) {
  const bool present = m_volume->IsMounted() || (m_settings.volumeIndex == static_cast<uint32_t>(kVolumeUsb) &&
                                                 GetUsbManager()->IsPresent());
  NoteMemoryFull(m_paused, present,
                 shortWrite ? "!!! CGNSSAlarmMemoryFull MassStorage short write !!!\r\n"
                            : "!!! CGNSSAlarmMemoryFull MassStorage 1 !!!\r\n",
                 m_settings.volumeIndex);
  Signal(kRecordTaskId, kStorageEventMemoryFull);
}

// ---------------------------------------------------------------------------
// File thread

uint32_t CGNSSStreamIOMassStorage::ReadThread() {
  RunMailLoop(m_fileMailBox, kStorageRequestStop, [this](const CGNSSMail& mail, uint32_t length) {
    RunFileMail(mail, length);
    m_fileRequests.fetch_sub(1, std::memory_order_acq_rel);
  });
  // The stop: files still open are closed with what was written to them.
  if (m_raw.IsOpen()) CloseRaw();
  if (m_atl.IsOpen()) CloseAtl();
  if (m_nrc.IsOpen()) CloseNrc();
  return 0;
}

void CGNSSStreamIOMassStorage::RunFileMail(const CGNSSMail& mail, uint32_t mailLength) {
  CGNSSStorageOpenRequest request;
  const uint32_t length = std::min<uint32_t>(mail.length, sizeof request);
  std::memcpy(&request, mail.data, length);
  request.name[sizeof request.name - 1] = '\0';
  switch (mail.code) {
    case kStorageRequestOpen: OpenRaw(request, kStorageEventOpened); break;
    case kStorageRequestClose: {
      uint32_t taskId = 0;
      if (length >= sizeof taskId) std::memcpy(&taskId, mail.data, sizeof taskId);
      const bool closed = CloseRaw();
      m_filesClosed->Release();
      if (!closed) {
        Signal(taskId, kStorageEventCloseFailed);
        break;
      }
      EndRing();
      AfterClose();
      SettleAndSignal(taskId, kStorageEventClosed);
      break;
    }
    case kStorageRequestNrcOpen:
    case kStorageRequestNrcClose: {
      uint32_t taskId = 0;
      if (length >= sizeof taskId) std::memcpy(&taskId, mail.data, sizeof taskId);
      if (mail.code == kStorageRequestNrcOpen) {
        OpenNrc(taskId);
      } else {
        CloseNrcRequest(taskId);
      }
      break;
    }
    case kStorageRequestSplit: SplitRaw(request); break;
    case kStorageRequestRingConvert: {
      // The start's conversion of what a recording that did not end left:
      // the storage's own work, which the stop ends.
      const runtime::cWork work = StorageWork();
      ConvertRingFiles(&work);
      break;
    }
    case kStorageRequestRingStatus: {
      CGNSSRingStatusRequest status;
      if (length < sizeof status) break;
      std::memcpy(&status, mail.data, sizeof status);
      SendRingStatus(status);
      break;
    }
    default:
      if (!RunSideRequest(mail, length)) RunFileThreadRequest(*this, mail, mailLength);
      break;
  }
}

void CGNSSStreamIOMassStorage::Signal(uint32_t taskId, uint32_t bit) const { SignalTask(taskId, bit); }

void CGNSSStreamIOMassStorage::SettleAndSignal(uint32_t taskId, uint32_t bit) const {
  if (taskId == 0) return;  // nobody waits for the result (Sysstop's close)
  // The settle gives way to the stop: its asker is told at once then.
  (void)runtime::Pause(runtime::StopOnlyWork(), kCloseSettleMs);
  Signal(taskId, bit);
}

void CGNSSStreamIOMassStorage::OpenRaw(const CGNSSStorageOpenRequest& request, uint32_t successBit,
                                       bool startMarked, std::unique_lock<std::mutex>* swap) {
  // Once the stop has begun no new ring begins: its open would remove the
  // ring files that the start's conversion, ended by the stop, left whole
  // for the next start.
  if (request.ring != 0 && runtime::ServiceStopping()) {
    TracePrintf("IOMS: no ring opens, the service is stopping\n");
    Signal(request.taskId, kStorageEventOpenFailed);
    return;
  }
  m_paused.store(false, std::memory_order_release);
  char name[CGNSSFile::kMaxPath] = {};
  std::snprintf(name, sizeof name, "%s", request.name);
  PrepareRingOpen(request.ring != 0, name, sizeof name);
  if (name[0] == '\0') {
    if (request.openFlags == 0) return;  // nothing to open, nothing to tell
    const CGNSSDateTime date = [] {
      CGNSSTime now = CGNSSTime::Now();
      now.AddSeconds(2.0);
      return now.ToCalendar();
    }();
    char generated[13];
    if (FindFreeRawFileName(generated, date.m_year, DayOfYear(date)) != CGNSSStatusOk) {
      Signal(request.taskId, kStorageEventOpenFailed);
      return;
    }
    std::memcpy(name, generated, sizeof generated);
  }
  char path[CGNSSFile::kMaxPath * 2];
  std::snprintf(path, sizeof path, "%s/%s", m_volume->GetName().c_str(), name);
  const uint32_t flags = request.openFlags != 0 ? request.openFlags | CGNSSFile::kWriteThrough : CGNSSFile::kRead;
  const bool split = successBit == kStorageEventSplit;
  CGNSSStatus status = CGNSSStatusFailed;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    status = m_raw.OpenFlags(path, flags);
    if (status == CGNSSStatusOk) {
      std::snprintf(m_rawName, sizeof m_rawName, "%s", name);
      m_rawSize = m_raw.GetSize();
      m_rawBytes.store(0, std::memory_order_release);
      m_rawStart = CGNSSTime::Now();
      // A split's next file goes on taking the writers' bytes; its start was
      // marked with its split point. A file whose start is marked below shows
      // open only once it takes them: a writer that sees it open is never
      // refused.
      if (split) StartTaking();
      if (startMarked) m_rawOpen.store(true, std::memory_order_release);
    }
  }
  // The write thread's raw writes go on, into the next file now.
  if (swap != nullptr && swap->owns_lock()) swap->unlock();
  if (status == CGNSSStatusOk && !startMarked) {
    // A recording's first file starts here, and so does a split's next file
    // when no split point divides the files (no write thread held at one):
    // the writes from here on wait for its station blocks. The first file
    // takes the writers' bytes from the same moment, so that none comes
    // ahead of its start.
    std::lock_guard<std::mutex> guard(m_postLock);
    ReleaseHeldLocked();
    MarkRawFileStartLocked();
    StartTaking();
    m_rawOpen.store(true, std::memory_order_release);
  }
  if (status == CGNSSStatusOk && QuadBufferMode()) m_quad[0]->SetClosed(false);
  if (status != CGNSSStatusOk) {
    runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
    Signal(request.taskId, kStorageEventOpenFailed);
    return;
  }
  m_signalTask = request.taskId;
  if (m_dSwitch.load(std::memory_order_acquire)) OpenDFile();
  if (successBit == kStorageEventSplit) m_splitState.store(kSplitStateOpened, std::memory_order_release);
  Signal(request.taskId, successBit);
}

// The split: the writers go on being taken all through it. The write thread
// stops at the split point once every byte taken before is in the old file;
// the bytes taken meanwhile wait in its mailbox (or the quad buffers) and go
// into the next file: each byte into one of the two, in order.
void CGNSSStreamIOMassStorage::SplitRaw(const CGNSSStorageOpenRequest& request) {
  uint32_t hold = m_placedSplit.exchange(0, std::memory_order_acq_rel);
  if (hold == 0) {
    hold = HoldWrites();
  } else if (!m_splitReached.Wait(hold, kFlushWaitMs)) {
    TracePrintf("IOMS: the writes did not reach the split in %u ms, splitting as written\n", kFlushWaitMs);
  }
  // From the close to the next file's open no raw write goes in: one that
  // comes meanwhile (the write thread went on, its wait at the point ran
  // out) waits for the next file instead of falling between the two.
  std::unique_lock<std::mutex> swap(m_rawSwapLock);
  const bool closed = CloseRaw(true);
  if (closed) {
    EndRing();
    if (ManagerIsPresent(m_volume->GetVolumeType())) m_volume->UpdateSizeUsed();
    m_splitState.store(kSplitStateClosed, std::memory_order_release);
    Signal(request.taskId, kStorageEventSplit);
    OpenRaw(request, kStorageEventSplit, hold != 0, &swap);
  }
  if (swap.owns_lock()) swap.unlock();
  bool noNextFile = false;
  {
    // No next file: its writers are refused from here on, and the bytes
    // waiting for it are counted lost when their turn comes.
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (!m_raw.IsOpen()) {
      m_rawOpen.store(false, std::memory_order_release);
      m_rawTaking.store(false, std::memory_order_release);
      noNextFile = true;
    }
  }
  if (!m_dfile.HasFile()) m_dfile.open.store(false, std::memory_order_release);
  m_splitResume.Answer(hold);
  if (noNextFile) {
    // Those held for its station blocks too. Only once the write thread
    // goes on: a writer may hold the post lock meanwhile, waiting for room
    // in its queue.
    std::lock_guard<std::mutex> guard(m_postLock);
    m_start.Open();
    ReleaseHeldLocked();
  }
  if (!closed) Signal(request.taskId, kStorageEventCloseFailed);
}

bool CGNSSStreamIOMassStorage::PlaceSplitPoint() {
  std::lock_guard<std::mutex> guard(m_postLock);
  if (m_placedSplit.load(std::memory_order_acquire) != 0) return true;
  // The write thread waits at the point until the file thread has split the
  // file: not while the file thread has other work (a copy may take long).
  if (m_fileRequests.load(std::memory_order_acquire) > 0) return false;
  if (!IsOpen() || !m_writeMailBox || m_writeTask == nullptr || !m_writeTask->IsRunning() ||
      !m_rawTaking.load(std::memory_order_acquire)) {
    return false;
  }
  const uint32_t seq = m_splitReached.Next();
  ReleaseHeldLocked();
  if (QuadBufferMode()) {
    m_quad[0]->PostCurrent();
    if (m_dfile.IsOpen()) m_quad[kQuadDFile]->PostCurrent();
  }
  if (SendMailWithin(m_writeMailBox.get(), kMailSplitPoint, seq, 0, nullptr, kWriteDrainMs) != CGNSSStatusOk) {
    return false;
  }
  m_placedSplit.store(seq, std::memory_order_release);
  MarkRawFileStartLocked();
  return true;
}

uint32_t CGNSSStreamIOMassStorage::BeginRawFile() {
  if (!m_start.Waiting()) return 0;  // the look of every mail of the blocks' writer
  std::lock_guard<std::mutex> guard(m_postLock);
  return m_start.Begin();
}

void CGNSSStreamIOMassStorage::EndRawFileBegin(uint32_t file) {
  std::lock_guard<std::mutex> guard(m_postLock);
  if (m_start.End(file)) ReleaseHeldLocked();
}

void CGNSSStreamIOMassStorage::SetEpochNumberSource(uint32_t (*lastEpochNumber)()) {
  g_lastEpochNumber.store(lastEpochNumber, std::memory_order_release);
}

void CGNSSStreamIOMassStorage::StartTaking() {
  if (m_rawTaking.load(std::memory_order_acquire)) return;  // a split's or a ring's next file
  uint32_t (*source)() = g_lastEpochNumber.load(std::memory_order_acquire);
  m_rawStartEpoch.store(source != nullptr ? source() : 0, std::memory_order_release);
  m_rawTaking.store(true, std::memory_order_release);
}

void CGNSSStreamIOMassStorage::MarkRawFileStartLocked() {
  // The new file waits for its station blocks only while their writer is
  // there to begin it.
  const uint32_t file = m_start.Mark(GetMailBox(record_support::kMailBoxGnssOut) != nullptr);
  TracePrintf("IOMS: raw file %u starts here\n", file);
}

bool CGNSSStreamIOMassStorage::HoldForStartLocked(uint32_t code, const void* data, uint32_t length) {
  if (!m_start.Holds()) return false;
  if (m_start.Hold(code, data, length)) return true;
  TracePrintf("IOMS: the new file's station blocks did not come within %u bytes, its writes go in\n",
              CGNSSFileStart::kHeldBytes);
  m_start.Open();
  ReleaseHeldLocked();
  return false;
}

void CGNSSStreamIOMassStorage::ReleaseHeldLocked() {
  if (!m_start.HasHeld()) return;
  m_start.TakeHeld([this](uint32_t code, const uint8_t* data, uint32_t length) {
    if (!m_writeMailBox) {
      NoteLost(length, "no file open to write them");
    } else if (code == kStorageRequestLatency) {
      SendMailWithin(m_writeMailBox.get(), code, 0, length, data, kWriteDrainMs);
    } else if (QuadBufferMode()) {
      if (!WritingPaused()) m_quad[0]->Put(data, length);
    } else if (QueueInPieces(m_writeMailBox.get(), code, data, length, kWriteDrainMs) == 0) {
      NoteLost(length, "the write queue stayed full");
    }
  });
}

void CGNSSStreamIOMassStorage::ReleaseSplitPoint() {
  const uint32_t placed = m_placedSplit.exchange(0, std::memory_order_acq_rel);
  if (placed != 0) m_splitResume.Answer(placed);
}

uint32_t CGNSSStreamIOMassStorage::HoldWrites() {
  uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    if (!m_writeMailBox || m_writeTask == nullptr || !m_writeTask->IsRunning()) return 0;
    seq = m_splitReached.Next();
    ReleaseHeldLocked();
    if (QuadBufferMode()) {
      // The partly filled blocks go to the old files: the writers wait for
      // the post lock meanwhile, so no byte comes between them and the point.
      m_quad[0]->PostCurrent();
      if (m_dfile.IsOpen()) m_quad[kQuadDFile]->PostCurrent();
    }
    if (SendMailWithin(m_writeMailBox.get(), kMailSplitPoint, seq, 0, nullptr, kFlushWaitMs) != CGNSSStatusOk) {
      return 0;
    }
    MarkRawFileStartLocked();
  }
  if (!m_splitReached.Wait(seq, kFlushWaitMs)) {
    // The bytes still ahead of the split point go into the next file.
    TracePrintf("IOMS: the writes did not reach the split in %u ms, splitting as written\n", kFlushWaitMs);
  }
  return seq;
}

void CGNSSStreamIOMassStorage::FlushWrites(uint32_t k) {
  if (!RequestFlush(m_flush, m_postLock, m_writeMailBox, m_writeTask.get(), kQuadTimerCodes[k], kFlushWaitMs)) {
    TracePrintf("IOMS: flush of buffer %u not done in %u ms, closing as written\n", k, kFlushWaitMs);
  }
}

bool CGNSSStreamIOMassStorage::CloseRaw(bool split) {
  if (!split) ReleaseSplitPoint();
  if (!m_raw.IsOpen()) return true;
  if (!split) {
    // No more data in; what was taken goes out with the flush, in
    // quad-buffer mode the partly filled block with it, the writes held for
    // the station blocks of a file that got none before them. The file
    // counts as open until it is closed.
    {
      std::lock_guard<std::mutex> guard(m_postLock);
      m_rawTaking.store(false, std::memory_order_release);
      m_start.Open();
      ReleaseHeldLocked();
    }
    if (QuadBufferMode()) {
      m_quad[0]->SetClosed(true);
      m_quad[0]->Reset(true);
    }
    if (m_dfile.IsOpen()) PrepareSideClose(m_dfile, kQuadDFile);
    FlushWrites();
  }
  if (!m_dfile.Close(split)) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
  std::lock_guard<std::mutex> guard(m_fileLock);
  const CGNSSStatus status = m_raw.Close();
  if (!split || status != CGNSSStatusOk) {
    m_rawOpen.store(false, std::memory_order_release);
    m_rawTaking.store(false, std::memory_order_release);
  }
  m_rawName[0] = '\0';
  if (status != CGNSSStatusOk) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
  return status == CGNSSStatusOk;
}

void CGNSSStreamIOMassStorage::AfterClose() {
  const uint32_t type = m_volume->GetVolumeType();
  const bool removable = type == static_cast<uint32_t>(kVolumeSdCard) || type == static_cast<uint32_t>(kVolumeUsb);
  if (m_volume->HasOpenFiles() != 0) {
    if (!removable || ManagerIsPresent(type)) m_volume->UpdateSizeUsed();
  } else if (removable) {
    if (ManagerIsPresent(type)) {
      m_volume->Unmount();
      m_volume->Mount();
    }
  } else {
    m_volume->UpdateFreeSpace();
  }
}

// ---------------------------------------------------------------------------
// Raw-data names

void CGNSSStreamIOMassStorage::SetSiteName(const char* site) {
  char field[5];
  SiteNameField(site, field);
  {
    std::lock_guard<std::mutex> guard(m_nameLock);
    if (std::memcmp(field, m_site, 4) != 0) {
      m_fileLetter = 'X';
      m_sequence = 'C';
    }
    std::memcpy(m_site, field, 5);
  }
  RenameOpenRawFile(field);
}

char CGNSSStreamIOMassStorage::NextFileLetter() {
  std::lock_guard<std::mutex> guard(m_nameLock);
  if (m_fileLetter == 'X') {
    m_fileLetter = 'A' - 1;
    switch (m_sequence) {
      case 'A': m_sequence = 'B'; break;
      case 'B': m_sequence = 'C'; break;
      case 'C': m_sequence = 'a'; break;
      default: m_sequence = 'A'; break;
    }
  }
  return ++m_fileLetter;
}

void CGNSSStreamIOMassStorage::BuildRawFileName(char out[13], char letter) {
  CGNSSTime now = CGNSSTime::Now();
  now.AddSeconds(2.0);
  const CGNSSDateTime date = now.ToCalendar();
  BuildRawFileNameFor(out, letter, date.m_year, DayOfYear(date));
}

void CGNSSStreamIOMassStorage::BuildRawFileNameFor(char out[13], char letter, int year, int dayOfYear) {
  std::lock_guard<std::mutex> guard(m_nameLock);
  if (static_cast<uint16_t>(dayOfYear + 1) != m_lastDay) {
    // A new day: its names start again at 'A' of sequence 'a'.
    m_lastDay = static_cast<uint16_t>(dayOfYear + 1);
    m_fileLetter = 'A';
    m_sequence = 'a';
    letter = 'A';
  }
  char yearText[3];
  if (m_sequence == 'a') {
    std::snprintf(yearText, sizeof yearText, "%02d", ((year % 100) + 100) % 100);
  } else {
    yearText[0] = m_sequence;
    yearText[1] = static_cast<char>('0' + ((year % 10) + 10) % 10);
    yearText[2] = '\0';
  }
  std::snprintf(out, 13, "G%.4s%c%s.%03d", m_site, letter, yearText, std::clamp(dayOfYear, 0, 999));
}

CGNSSStatus CGNSSStreamIOMassStorage::FindFreeRawFileName(char out[13], int year, int dayOfYear) {
  const std::string folder = m_volume != nullptr ? m_volume->GetName() : std::string();
  BuildRawFileNameFor(out, NextFileLetter(), year, dayOfYear);
  char startLetter = 0;
  char startSequence = 0;
  {
    std::lock_guard<std::mutex> guard(m_nameLock);
    startLetter = m_fileLetter;
    startSequence = m_sequence;
  }
  for (uint32_t tries = 0; PathExists(folder.c_str(), out) != 0; ++tries) {
    if (tries == kNamesPerDay) break;
    BuildRawFileNameFor(out, NextFileLetter(), year, dayOfYear);
    std::lock_guard<std::mutex> guard(m_nameLock);
    if (m_fileLetter == startLetter && m_sequence == startSequence) break;
  }
  if (PathExists(folder.c_str(), out) != 0) {
    runtime::RaiseAlarm(CGNSSAlarmTooManyFiles, 0);
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

std::string CGNSSStreamIOMassStorage::RawFileName() const {
  std::lock_guard<std::mutex> guard(m_fileLock);
  return m_rawName;
}

bool CGNSSStreamIOMassStorage::CurrentFile(std::string* name, uint64_t* size, CGNSSTime* start) {
  std::lock_guard<std::mutex> guard(m_fileLock);
  if (!m_raw.IsOpen()) return false;
  *name = m_rawName;
  *size = m_raw.GetSize();
  *start = m_rawStart;
  return true;
}
