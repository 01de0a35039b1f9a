// Ring recording of the mass-storage transport: the ring's open, its
// rotation in the write thread, its conversion into a raw-data file and the
// ring status answer.
#include "record/RingFiles.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/QuadBuffer.h"
#include "record/RecordSupport.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

using record_support::FileExists;
using record_support::kMailBoxGnssOut;
using record_support::kMailStationBlocks;
using record_support::kUnixEpochTicks;

namespace {

// Open flags of a new ring file: write, append, open always, write-through.
constexpr uint32_t kRingOpenFlags =
    CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kOpenAlways | CGNSSFile::kWriteThrough;

void RemoveIfThere(const std::string& path) {
  if (FileExists(path)) RemovePath(path.c_str());
}

// The medium of the volume is there (the internal disk always is).
bool VolumeMediumPresent(const CGNSSMassStorage& volume) {
  switch (volume.GetVolumeType()) {
    case static_cast<uint32_t>(kVolumeSdCard): return GetSdCardManager()->IsPresent();
    case static_cast<uint32_t>(kVolumeUsb): return GetUsbManager()->IsPresent();
    default: return true;
  }
}


// Steps 1 to 3 and 5 of a rotation for one ring file open as
// folder/base.current: ".ante" goes, ".last" becomes ".ante", the file is
// closed as ".last", and a new ".current" is opened. The open's status.
CGNSSStatus RotateRingFile(CGNSSFile& file, const std::string& base) {
  RemoveIfThere(base + ".ante");
  if (FileExists(base + ".last")) RenamePath((base + ".last").c_str(), (base + ".ante").c_str());
  file.Close();
  if (RenamePath((base + ".current").c_str(), (base + ".last").c_str()) != CGNSSStatusOk) {
    TracePrintf("IOMS: %s.current not renamed to .last\n", base.c_str());
  }
  return file.OpenFlags((base + ".current").c_str(), kRingOpenFlags);
}

}  // namespace

bool RingSetDate(const std::string& base, int* year, int* dayOfYear) {
  const std::string current = base + ".current";
  FileInfo info;
  if (GetFileInfo((FileExists(current) ? current : base + ".last").c_str(), &info) != 0) return false;
  const uint64_t ticks = info.lastWriteTime;
  const uint64_t seconds = ticks > kUnixEpochTicks ? (ticks - kUnixEpochTicks) / 10000000ULL : 0;
  const auto unixSeconds = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&unixSeconds, &parts);
  *year = parts.tm_year + 1900;
  *dayOfYear = parts.tm_yday + 1;
  return true;
}

// ---------------------------------------------------------------------------
// Status and the epoch tick

void FormatRingStatus(const CGNSSMassStorage& volume, char letter, uint32_t number, std::string* text) {
  bool current = false;
  uint64_t sum = 0;
  if (volume.IsMounted()) {
    const std::string folder = volume.GetName();
    if (DirectoryState* listing = OpenDirectory(folder.c_str())) {
      while (const char* name = ReadDirectory(listing)) {
        FileInfo info;
        if (CurrentEntryInfo(listing, &info) != 0 || info.kind != kPathKindFile) continue;
        current = current || MatchesPattern(name, "*.current");
        if (std::strstr(name, "Ring.current") != nullptr || std::strstr(name, "Ring.last") != nullptr) {
          sum += info.size;
        }
      }
      CloseDirectory(listing);
    }
  }
  char answer[64];
  if (current) {
    std::snprintf(answer, sizeof answer, "$PQRVR,RFB,%c,%u,%llu", letter, number,
                  static_cast<unsigned long long>(sum >> 10));
  } else {
    std::snprintf(answer, sizeof answer, "$PQRVR,RFB,%c,%u", letter, number);
  }
  *text = answer;
}

void MarkRingSwitchDue(CGNSSStreamIOMassStorage* io, uint32_t durationMinutes) {
  if (io == nullptr || !io->RingActive() || durationMinutes == 0) return;
  CGNSSMassStorage* volume = io->Volume();
  if (volume == nullptr || volume->RingSwitchDue() != 0) return;
  const int64_t elapsedMs = platform::MonotonicMs() - volume->GetTimeStampMs();
  if (elapsedMs >= static_cast<int64_t>(durationMinutes) * 60000) volume->SetRingSwitchDue(1);
}

// ---------------------------------------------------------------------------
// The transport's ring

void CGNSSStreamIOMassStorage::PrepareRingOpen(bool ring, char* name, size_t size) {
  m_ring.active.store(false, std::memory_order_release);
  m_ring.pending.store(false, std::memory_order_release);
  m_volume->SetRingSwitchDue(0);
  if (!ring) return;
  m_volume->StampTime();
  const std::string folder = m_volume->GetName();
  for (const char* base : kRingBases) {
    for (const char* suffix : {".current", ".last", ".ante"}) RemoveIfThere(folder + "/" + base + suffix);
  }
  std::snprintf(name, size, "%s", kRingCurrentName);
  m_ring.active.store(true, std::memory_order_release);
}

void CGNSSStreamIOMassStorage::EndRing() {
  // The close's conversion runs whole: the stop's close makes the ring one
  // raw file, as any close does.
  if (m_ring.active.load(std::memory_order_acquire)) ConvertRingFiles(nullptr);
  m_ring.active.store(false, std::memory_order_release);
  m_ring.pending.store(false, std::memory_order_release);
  m_volume->SetRingSwitchDue(0);
  m_volume->StampTime();
}

void CGNSSStreamIOMassStorage::PostRingSwitchIfDue() {
  if (!m_ring.active.load(std::memory_order_acquire) || m_volume->RingSwitchDue() != 1) return;
  if (m_ring.pending.exchange(true, std::memory_order_acq_rel)) return;
  // The next ring file starts at this mail, as a split's at its point: every
  // byte taken before goes into the old file (in quad-buffer mode the partly
  // filled blocks are posted ahead of it), and the next file begins with the
  // station blocks, the writes taken meanwhile held behind them.
  // Refused (the mailbox full), the next write tries again.
  ReleaseHeldLocked();
  if (QuadBufferMode()) {
    m_quad[0]->PostCurrent();
    if (m_dfile.IsOpen()) m_quad[kQuadDFile]->PostCurrent();
  }
  if (SendMail(m_writeMailBox.get(), kMailRingRotate, 0, 0, nullptr) != CGNSSStatusOk) {
    m_ring.pending.store(false, std::memory_order_release);
    return;
  }
  MarkRawFileStartLocked();
}

void CGNSSStreamIOMassStorage::RotateRing() {
  bool rotated = false;
  CGNSSStatus status = CGNSSStatusOk;
  {
    std::lock_guard<std::mutex> guard(m_fileLock);
    const std::string name = m_rawName;
    const size_t at = name.find(".current");
    if (m_raw.IsOpen() && at != std::string::npos) {
      const std::string base = m_volume->GetName() + "/" + name.substr(0, at);
      status = RotateRingFile(m_raw, base);
      RotateRingDFile();
      m_volume->StampTime();
      m_rawSize = m_raw.IsOpen() ? m_raw.GetSize() : 0;
      m_rawBytes.store(0, std::memory_order_release);
      m_rawStart = CGNSSTime::Now();
      if (status != CGNSSStatusOk) {
        m_rawOpen.store(false, std::memory_order_release);
        m_rawTaking.store(false, std::memory_order_release);
      }
      RemoveIfThere(base + ".ante");
      rotated = true;
    }
    m_volume->SetRingSwitchDue(0);
    m_ring.pending.store(false, std::memory_order_release);
    // Counted once whole: whoever sees the count finds ".ante" gone, the
    // switch no longer due and the next switch free to be posted.
    if (rotated) m_ring.rotations.fetch_add(1, std::memory_order_acq_rel);
  }
  if (!rotated) return;
  if (VolumeMediumPresent(*m_volume)) m_volume->UpdateSizeUsed();
  if (status != CGNSSStatusOk) {
    runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
    return;
  }
  // The new file was begun with the station blocks (their writer begins it
  // at its next mail, this one at the latest); this mail sends them to the
  // other ports and asks for the navigation data.
  if (cMailBox* gnssOut = GetMailBox(kMailBoxGnssOut)) SendMail(gnssOut, kMailStationBlocks, 0, 0, nullptr);
}

// The D file of a ring ("DRing.current") turns with the raw file (m_fileLock
// held, before the rotation is counted).
void CGNSSStreamIOMassStorage::RotateRingDFile() {
  if (!m_dfile.IsOpen()) return;
  CGNSSStatus status = CGNSSStatusOk;
  {
    std::lock_guard<std::mutex> guard(m_dfile.lock);
    const std::string name = m_dfile.name;
    const size_t at = name.find(".current");
    if (at == std::string::npos) return;
    const std::string base = m_volume->GetName() + "/" + name.substr(0, at);
    status = RotateRingFile(m_dfile.file, base);
    m_dfile.bytes = 0;
    m_dfile.size = m_dfile.file.IsOpen() ? m_dfile.file.GetSize() : 0;
    if (status != CGNSSStatusOk) m_dfile.open.store(false, std::memory_order_release);
    RemoveIfThere(base + ".ante");
  }
  if (status != CGNSSStatusOk) runtime::RaiseAlarm(CGNSSAlarmFileOpen, 0);
}

CGNSSStatus CGNSSStreamIOMassStorage::ConvertRingFiles(const runtime::cWork* work) {
  const std::string folder = m_volume->GetName();
  CGNSSStatus status = CGNSSStatusOk;
  // The raw ring first: the D ring's file takes the same name with 'D'.
  char rawName[13] = {};
  for (const char* base : kRingBases) {
    const std::string path = folder + "/" + base;
    if (!FileExists(path + ".current") && !FileExists(path + ".last")) continue;
    if (ConvertRingFile(base, rawName, work) != CGNSSStatusOk) status = CGNSSStatusFailed;
  }
  return status;
}

CGNSSStatus CGNSSStreamIOMassStorage::ConvertRingFile(const char* baseName, char rawName[13],
                                                      const runtime::cWork* work) {
  const std::string folder = m_volume->GetName();
  const std::string base = folder + "/" + baseName;
  const std::string current = base + ".current";
  const std::string last = base + ".last";
  // The name comes from the date of the ring's last write; a ".last" left
  // alone (a stop between the rotation's rename and its open) is kept too.
  int year = 0;
  int day = 0;
  if (!RingSetDate(base, &year, &day)) return CGNSSStatusFailed;
  char name[13];
  if (baseName[0] == 'D' && rawName[0] != '\0' && !FileExists(folder + "/D" + (rawName + 1))) {
    std::snprintf(name, sizeof name, "D%s", rawName + 1);
  } else {
    if (FindFreeRawFileName(name, year, day) != CGNSSStatusOk) return CGNSSStatusFailed;
    if (baseName[0] == 'D') name[0] = 'D';
  }
  const std::string target = folder + "/" + name;
  RemoveIfThere(base + ".ante");
  if (!FileExists(last)) {
    if (RenamePath(current.c_str(), target.c_str()) != CGNSSStatusOk) return CGNSSStatusFailed;
    TracePrintf("IOMS: %s.current converted into %s\n", baseName, name);
    if (baseName[0] != 'D') std::memcpy(rawName, name, sizeof name);
    return CGNSSStatusOk;
  }
  // ".last" then ".current" into a temporary file, which becomes the raw
  // file only when whole; until then the ring files stay as they are, also
  // when the work ends between two blocks (the next start converts again).
  const std::string joined = base + ".join";
  RemoveIfThere(joined);
  CGNSSStatus status = AppendFile(last.c_str(), joined.c_str(), work);
  if (status == CGNSSStatusOk && FileExists(current)) status = AppendFile(current.c_str(), joined.c_str(), work);
  if (status == CGNSSStatusOk) status = RenamePath(joined.c_str(), target.c_str());
  if (status != CGNSSStatusOk) {
    RemoveIfThere(joined);
    TracePrintf("IOMS: %s not converted, the ring files stay\n", baseName);
    return CGNSSStatusFailed;
  }
  // The joined file takes the space its two parts give back.
  FileInfo joinedInfo;
  if (GetFileInfo(target.c_str(), &joinedInfo) == 0) m_volume->ReserveSpace(static_cast<double>(joinedInfo.size));
  m_volume->Remove((std::string(baseName) + ".last").c_str(), folder.c_str());
  if (FileExists(current)) m_volume->Remove((std::string(baseName) + ".current").c_str(), folder.c_str());
  TracePrintf("IOMS: %s.last and .current converted into %s\n", baseName, name);
  if (baseName[0] != 'D') std::memcpy(rawName, name, sizeof name);
  return CGNSSStatusOk;
}

void CGNSSStreamIOMassStorage::SendRingStatus(const CGNSSRingStatusRequest& request) {
  CGNSSStream* asking = GetStreamByPort(static_cast<uint8_t>(request.port));
  if (asking == nullptr) return;
  std::string text;
  FormatRingStatus(*m_volume, static_cast<char>(request.letter), request.duration, &text);
  asking->SendAnswer(text.c_str(), 1);
}
