// The D file and the ATL file of a recording port: their requests on the
// file thread, their data on the write thread.
#include <cstdio>
#include <cstring>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Sync.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RecordWrite.h"
#include "record/QuadBuffer.h"
#include "record/SideFile.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

using record_support::kStopAtl;

namespace {

// Fed into port A when the ATL file passes its size limit.

uint32_t TaskIdOf(const CGNSSMail& mail, uint32_t length) {
  // A mail shorter than four bytes yields task id 0; memcpy reads the id whatever the alignment of
  // mail.data.
  uint32_t taskId = 0;
  if (length >= sizeof taskId) std::memcpy(&taskId, mail.data, sizeof taskId);
  return taskId;
}

}  // namespace

void FormatAtlFileName(char out[32], int year, int month, int day, double secondsOfDay) {
  // Fractions of a second are dropped: 49501.7 s gives 49501, so 13 h (49501/3600), 45 min (825 %
  // 60) and 1 s. With 2024-05-02 that yields ATL_240502_134501.log, and the outer modulo keeps
  // even a negative year at two digits.
  const auto seconds = static_cast<int>(secondsOfDay);
  std::snprintf(out, 32, "ATL_%02d%02d%02d_%02d%02d%02d.log", ((year % 100) + 100) % 100, month % 100, day % 100,
                (seconds / 3600) % 100, (seconds / 60) % 60, seconds % 60);
}

// ---------------------------------------------------------------------------
// CGNSSSideFile

CGNSSStatus CGNSSSideFile::Open(const std::string& folder, const char* fileName, uint32_t flags) {
  // Twice the path limit leaves room for folder, slash and name; a longer path is cut by snprintf.
  char path[CGNSSFile::kMaxPath * 2];
  std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), fileName);
  std::lock_guard<std::mutex> guard(lock);
  // A second open while the file is open fails and leaves name, size and bytes as they were.
  if (file.IsOpen()) return CGNSSStatusFailed;
  const CGNSSStatus status = file.OpenFlags(path, flags);
  if (status != CGNSSStatusOk) return status;
  std::snprintf(name, sizeof name, "%s", fileName);
  // With append flags the file may already hold data, so size starts at its current length while
  // bytes counts only this open's writes.
  size = file.GetSize();
  bytes = 0;
  // The open flag is set last, so writers are taken only once the file and its name are ready.
  open.store(true, std::memory_order_release);
  return CGNSSStatusOk;
}

bool CGNSSSideFile::Close(bool keepTaking) {
  std::lock_guard<std::mutex> guard(lock);
  // No open file counts as closed; during a split the flag may still be set.
  if (!file.IsOpen()) return true;
  const CGNSSStatus status = file.Close();
  // In a successful split the flag stays set so data is still accepted for the next file; a failed
  // close stops the writers. The name is cleared in both cases.
  if (!keepTaking || status != CGNSSStatusOk) open.store(false, std::memory_order_release);
  name[0] = '\0';
  return status == CGNSSStatusOk;
}

RecordWriteResult CGNSSSideFile::Write(const uint8_t* data, uint32_t length, uint64_t* total) {
  std::lock_guard<std::mutex> guard(lock);
  // Only a whole write adds to bytes and sets *total; otherwise *total keeps the caller's value.
  const RecordWriteResult result = AppendWholeWrite(file, &size, data, length);
  if (result == RecordWriteResult::kWhole) {
    bytes += length;
    *total = bytes;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Writers

int32_t CGNSSStreamIOMassStorage::WriteAux(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  // D-file data goes as mail 99 or into quad buffer 1, and only while the D file's flag is set.
  return PostData(kMailDFileData, kQuadDFile, m_dfile.open, data, length);
}

int32_t CGNSSStreamIOMassStorage::WriteBlock(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  // ATL data uses mail 100 or quad buffer 2, gated by the ATL file's flag.
  return PostData(kMailAtlData, kQuadAtl, m_atl.open, data, length);
}

// ---------------------------------------------------------------------------
// Write thread

void CGNSSStreamIOMassStorage::WriteBufferData(uint32_t k, const uint8_t* data, uint32_t length) {
  // k is the quad buffer index (0 raw, 1 D, 2 ATL, 3 NRC); any other index is dropped.
  switch (k) {
    case 0: WriteData(data, length); break;
    case kQuadDFile: WriteSideData(kMailDFileData, data, length); break;
    case kQuadAtl: WriteSideData(kMailAtlData, data, length); break;
    case kQuadNrc: WriteNrcData(data, length); break;
    default: break;
  }
}

void CGNSSStreamIOMassStorage::WriteSideData(uint32_t code, const uint8_t* data, uint32_t length) {
  // Empty or paused writes return before AfterWrite, so they leave no trace in its accounting.
  if (length == 0 || m_paused.load(std::memory_order_acquire)) return;
  const bool atl = code == kMailAtlData;
  uint64_t total = 0;
  const RecordWriteResult result = (atl ? m_atl : m_dfile).Write(data, length, &total);
  // On the internal disk an ATL file past its limit stops the logging, once;
  // fed without an answer, which would reach the user's port.
  if (result == RecordWriteResult::kWhole && atl &&
      m_settings.volumeIndex == static_cast<uint32_t>(kVolumeInternal) && total > m_settings.atlFileLimit &&
      !m_atlStopFed.exchange(true, std::memory_order_acq_rel)) {
    TracePrintf("IOMS: %s past %llu bytes, logging stopped\n", m_atl.Name().c_str(),
                static_cast<unsigned long long>(m_settings.atlFileLimit));
    if (CGNSSStream* port = GetStreamByPort('A')) port->ProcessCommand(kStopAtl, 0);
  }
  // Every nonempty, unpaused write reports its result, for the D file as for the ATL file.
  AfterWrite(result, length);
}

// ---------------------------------------------------------------------------
// File thread

void CGNSSStreamIOMassStorage::BuildLogFileName(char out[32]) const {
  const CGNSSDateTime date = CGNSSTime::Now().ToCalendar();
  FormatAtlFileName(out, date.m_year, date.m_month, date.m_day, date.m_secondsOfDay);
}

void CGNSSStreamIOMassStorage::OpenDFile() {
  std::string name;
  uint32_t flags = 0;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    // The raw name is copied under m_fileLock, the lock RenameOpenRawFile holds, so a rename
    // cannot change it midway. Without an open, named raw file there is no D file.
    if (!m_raw.IsOpen() || m_rawName[0] == '\0') return;
    name = m_rawName;
  }
  // HasFile, not IsOpen: during a split the flag is set but no file is open, so the D file is
  // opened again.
  if (m_dfile.HasFile()) return;
  // The twin's name differs only in its first character, e.g. G1234... becomes D1234....
  name[0] = 'D';
  // Appending: a D file switched off and on again keeps what it holds.
  flags = CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kWriteThrough;
  if (m_dfile.Open(m_volume->GetName(), name.c_str(), flags) != CGNSSStatusOk) {
    TracePrintf("IOMS: D file %s not opened\n", name.c_str());
    // The flag may still be set from a split, so it is cleared here, and writers then refuse D
    // data.
    m_dfile.open.store(false, std::memory_order_release);
    runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
    return;
  }
  if (QuadBufferMode()) m_quad[kQuadDFile]->SetClosed(false);
}

void CGNSSStreamIOMassStorage::PrepareSideClose(CGNSSSideFile& side, uint32_t quad) {
  // The flag is cleared first, so the port refuses new data before the buffer is closed and
  // emptied.
  side.open.store(false, std::memory_order_release);
  if (!QuadBufferMode()) return;
  // No more data in; the partly filled block goes out ahead of the flush.
  m_quad[quad]->SetClosed(true);
  m_quad[quad]->Reset(true);
  std::lock_guard<std::mutex> guard(m_postLock);
  // The buffer's timer code makes the write thread write out the partial block. Queuing waits at
  // most kFlushWaitMs and is skipped once the mailbox is gone.
  if (m_writeMailBox) SendMailWithin(m_writeMailBox.get(), kQuadTimerCodes[quad], 0, 0, nullptr, kFlushWaitMs);
}

bool CGNSSStreamIOMassStorage::CloseAtl() {
  if (!m_atl.IsOpen()) return true;
  PrepareSideClose(m_atl, kQuadAtl);
  // Once the queued writes are done, the close comes after the last write.
  FlushWrites();
  const bool closed = m_atl.Close();
  if (!closed) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
  return closed;
}

bool CGNSSStreamIOMassStorage::RunSideRequest(const CGNSSMail& mail, uint32_t length) {
  switch (mail.code) {
    case kStorageRequestAtlOpen: {
      const uint32_t taskId = TaskIdOf(mail, length);
      // An ATL open resumes paused writing even when the file is already open.
      m_paused.store(false, std::memory_order_release);
      if (m_atl.IsOpen()) {
        SignalTask(taskId, kStorageEventAtlOpened);
        return true;
      }
      char name[32];
      BuildLogFileName(name);
      const uint32_t flags = CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kWriteThrough;
      if (m_atl.Open(m_volume->GetName(), name, flags) != CGNSSStatusOk) {
        runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
        SignalTask(taskId, kStorageEventAtlOpenFailed);
        return true;
      }
      // A new ATL file re-arms the one-time stop at the size limit.
      m_atlStopFed.store(false, std::memory_order_release);
      if (QuadBufferMode()) m_quad[kQuadAtl]->SetClosed(false);
      SignalTask(taskId, kStorageEventAtlOpened);
      return true;
    }
    case kStorageRequestAtlClose: {
      const uint32_t taskId = TaskIdOf(mail, length);
      const bool closed = CloseAtl();
      // Released whether or not the close succeeded, before the task hears the outcome.
      m_filesClosed->Release();
      if (!closed) {
        SignalTask(taskId, kStorageEventAtlCloseFailed);
        return true;
      }
      // AfterClose runs only after a successful close.
      AfterClose();
      SignalTask(taskId, kStorageEventAtlClosed);
      return true;
    }
    case kStorageRequestDFileOn:
      // Only a change from off to on opens the D file; a repeated on does nothing.
      if (!m_dSwitch.exchange(true, std::memory_order_acq_rel)) OpenDFile();
      return true;
    case kStorageRequestDFileOff:
      m_dSwitch.store(false, std::memory_order_release);
      if (m_dfile.IsOpen()) {
        PrepareSideClose(m_dfile, kQuadDFile);
        FlushWrites();
        if (!m_dfile.Close()) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
      }
      return true;
    // Other codes return false and are left to the caller.
    default: return false;
  }
}
