// The NRC file of a mass-storage transport: the NMEA records that the
// position outputs send to the recording memory (WriteNmeaRecord), appended
// to the file whose path the NRC command stored. The file thread opens and
// closes it on requests 115 and 116; the write thread writes it.
#include <cstring>
#include <string>

#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Sync.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/QuadBuffer.h"
#include "record/RecordSupport.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"

using record_support::kNrcOff;

namespace {

}  // namespace

void CGNSSStreamIOMassStorage::OpenNrc(uint32_t taskId) {
  m_paused.store(false, std::memory_order_release);
  if (m_nrc.IsOpen()) CloseNrc();
  const std::string path = cfg::Get(cfg::nrc::path_name);
  // Only a file below a storage medium: a loaded configuration may hold any
  // path, and the records would be appended to whatever it names.
  if (!IsStorageVolumePath(path.c_str())) {
    TracePrintf("IOMS: NRC path '%s' is no file of a storage volume\n", path.c_str());
    Signal(taskId, kStorageEventNrcOpenFailed);
    return;
  }
  CGNSSStatus status = CGNSSStatusFailed;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    status = m_nrc.OpenFlags(path.c_str(), CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kWriteThrough);
    if (status == CGNSSStatusOk) {
      m_nrcSize = m_nrc.GetSize();
      m_nrcBytes = 0;
      m_nrcOpen.store(true, std::memory_order_release);
    }
  }
  if (status != CGNSSStatusOk) {
    Signal(taskId, kStorageEventNrcOpenFailed);
    return;
  }
  if (QuadBufferMode()) m_quad[3]->SetClosed(false);
  Signal(taskId, kStorageEventNrcOpened);
}

bool CGNSSStreamIOMassStorage::CloseNrc() {
  if (!m_nrc.IsOpen()) return true;
  // No more records in; those taken go out with the flush.
  m_nrcOpen.store(false, std::memory_order_release);
  if (QuadBufferMode()) {
    m_quad[3]->SetClosed(true);
    m_quad[3]->Reset(true);
  }
  FlushWrites(3);
  std::lock_guard<std::mutex> guard(m_fileLock);
  const CGNSSStatus status = m_nrc.Close();
  m_nrcOpen.store(false, std::memory_order_release);
  if (status != CGNSSStatusOk) runtime::RaiseAlarm(CGNSSAlarmFileClose, 0);
  return status == CGNSSStatusOk;
}

void CGNSSStreamIOMassStorage::CloseNrcRequest(uint32_t taskId) {
  const bool closed = CloseNrc();
  m_filesClosed->Release();
  if (!closed) {
    Signal(taskId, kStorageEventNrcCloseFailed);
    return;
  }
  AfterClose();
  SettleAndSignal(taskId, kStorageEventNrcClosed);
}

void CGNSSStreamIOMassStorage::WriteNrcData(const uint8_t* data, uint32_t length) {
  if (length == 0 || m_paused.load(std::memory_order_acquire)) return;
  RecordWriteResult result = RecordWriteResult::kNoFile;
  bool limit = false;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    result = AppendWholeWrite(m_nrc, &m_nrcSize, data, length);
    if (result == RecordWriteResult::kWhole) {
      m_nrcBytes += length;
      if (m_settings.volumeIndex == static_cast<uint32_t>(kVolumeInternal) && m_nrcBytes > m_settings.rawFileLimit) {
        m_nrcBytes = 0;
        limit = true;
      }
    }
  }
  // Past the limit the file is switched off as a user would, without an
  // answer on port A.
  if (limit) {
    if (CGNSSStream* portA = GetStreamByPort('A')) portA->ProcessCommand(kNrcOff, 0);
  }
  AfterWrite(result, length);
}

std::string CGNSSStreamIOMassStorage::NrcFilePath() const {
  std::lock_guard<std::mutex> guard(m_fileLock);
  return m_nrc.IsOpen() ? std::string(m_nrc.Path()) : std::string();
}
