// Copies of a recording volume's files (requests 103, 112 and 113) and the
// raw-data file that a ring set becomes on the way.
#include "record/FileCopies.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "record/AtlRecording.h"
#include "record/FileRequests.h"
#include "record/MassStorageIO.h"
#include "record/RecordSupport.h"
#include "record/RingFiles.h"
#include "runtime/Directory.h"
#include "runtime/File.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using record_support::FileExists;

namespace {

std::atomic<bool> g_usbCopy{false};
std::atomic<bool> g_usbQueued{false};
std::mutex g_queuedLock;
std::string g_queuedName;

void SetQueuedName(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_queuedLock);
  g_queuedName = name;
}

void Answer(uint32_t port, const char* text) {
  if (CGNSSStream* asking = GetStreamByPort(static_cast<uint8_t>(port))) asking->SendAnswer(text, 1);
}

// The next file of the queued list after a successful copy: fed as
// "$PQRVS,USB,PUT" into port W, its name kept, the header written back. The
// queue ends when the list cannot be read or is done.
void ContinueQueuedCopies() {
  CGNSSFile list;
  CGNSSUsbCopyListHeader header;
  if (list.Open(kUsbCopyListPath, "r+b") != CGNSSStatus{0} ||
      list.Read(&header, sizeof header) != static_cast<int32_t>(sizeof header) || header.next >= header.count) {
    if (list.IsOpen()) list.Close();
    SetUsbCopyQueued(false);
    return;
  }
  header.destination[sizeof header.destination - 1] = '\0';
  // The names follow the header, one a line.
  std::string names;
  char block[512];
  for (int32_t got; (got = list.Read(block, sizeof block)) > 0;) names.append(block, static_cast<size_t>(got));
  std::string name;
  size_t start = 0;
  for (uint32_t index = 0; start < names.size(); ++index) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    if (index == header.next) {
      name = names.substr(start, end - start);
      if (!name.empty() && name.back() == '\r') name.pop_back();
      break;
    }
    start = end + 1;
  }
  if (name.empty() || !IsPlainFileName(name.c_str())) {
    list.Close();
    SetUsbCopyQueued(false);
    return;
  }
  ++header.next;
  char line[sizeof header.destination + 320];
  std::snprintf(line, sizeof line, "$PQRVS,USB,PUT,%lu,%s,,%s\r\n", static_cast<unsigned long>(header.next),
                header.destination, name.c_str());
  // The name and the header are the queue's state once the command is out:
  // both are kept before it goes, so that whoever sees the command (its
  // copy, a query of the queue) sees the queue as the command left it.
  SetQueuedName(name);
  if (list.Seek(0, 0) == 0) list.Write(&header, sizeof header);
  list.Close();
  if (CGNSSStream* portW = GetStreamByPort('W')) portW->ProcessCommand(line, 0);
}

}  // namespace

runtime::cWork CGNSSStreamIOMassStorage::StorageWork() const {
  return runtime::cWork(runtime::cOwner::Storage(RecordingPortOf(static_cast<uint32_t>(m_volume->Index()))), 0);
}

bool UsbCopyInProgress() { return g_usbCopy.load(std::memory_order_acquire); }
bool UsbCopyQueued() { return g_usbQueued.load(std::memory_order_acquire); }
void SetUsbCopyQueued(bool queued) {
  g_usbQueued.store(queued, std::memory_order_release);
  if (!queued) SetQueuedName({});
}
std::string UsbCopyQueuedName() {
  std::lock_guard<std::mutex> guard(g_queuedLock);
  return g_queuedName;
}

bool IsRingFileName(const char* name) {
  for (const char* base : kRingBases) {
    const size_t length = std::strlen(base);
    if (std::strncmp(name, base, length) == 0 && name[length] == '.') return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// A ring set into a raw-data file

CGNSSStatus CGNSSStreamIOMassStorage::CopyRingToRawFile(const char* entry, CGNSSStreamIOMassStorage& destination,
                                                        char outName[13], const runtime::cWork& work) {
  outName[0] = '\0';
  const char* suffix = std::strstr(entry, ".current");
  if (!IsRingFileName(entry) || suffix == nullptr) return CGNSSStatusNotARing;
  CGNSSMassStorage* target = destination.Volume();
  if (target == nullptr || m_volume == nullptr) return CGNSSStatusOk;
  const std::string folder = m_volume->GetName();
  const std::string targetFolder = target->GetName();
  const std::string base(entry, static_cast<size_t>(suffix - entry));
  const std::string last = base + ".last";
  const std::string current = base + ".current";
  // The name comes from the date of the ring's last write, G or D first.
  int year = 0;
  int day = 0;
  if (!RingSetDate(folder + "/" + base, &year, &day)) return CGNSSStatusOk;
  char name[13];
  if (destination.FindFreeRawFileName(name, year, day) != CGNSSStatusOk) return CGNSSStatusOk;
  name[0] = entry[0] == 'D' ? 'D' : 'G';
  const int32_t index = target->Index();
  // Joined under the copy's temporary name: the raw file shows only whole.
  const CGNSSStatus status = WriteThroughCopyName(target, targetFolder + "/" + name, [&](const std::string& tempPath) {
    const std::string joined = tempPath.substr(tempPath.find_last_of('/') + 1);
    if (!FileExists(folder + "/" + last)) {
      return m_volume->ComputRing(false, current.c_str(), folder.c_str(), targetFolder.c_str(), index, joined.c_str(),
                                  &work);
    }
    const uint32_t rotations = RingRotations();
    CGNSSStatus result =
        m_volume->ComputRing(false, last.c_str(), folder.c_str(), targetFolder.c_str(), index, joined.c_str(), &work);
    // A rotation during the copy made the ".current" copied from the new ".last".
    std::string next = current;
    if (RingRotations() != rotations) {
      TracePrintf("Switch during copy\r\n");
      next = last;
    }
    if (result == CGNSSStatusOk && FileExists(folder + "/" + next)) {
      result = m_volume->ComputRing(true, next.c_str(), folder.c_str(), targetFolder.c_str(), index, joined.c_str(),
                                    &work);
    }
    return result;
  });
  if (status == CGNSSStatusOk) std::memcpy(outName, name, sizeof name);
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Request 103: every file to another recording port

void CGNSSStreamIOMassStorage::CopyToPort(const CGNSSCopyToPortRequest& request) {
  const std::shared_ptr<CGNSSStreamIOMassStorage> target = StorageTransport(static_cast<uint8_t>(request.port));
  CGNSSMassStorage* targetVolume = target ? target->Volume() : nullptr;
  if (!target || !target->IsOpen() || targetVolume == nullptr || target.get() == this) {
    Signal(request.taskId, kStorageEventCopyFailed);
    return;
  }
  if (m_volume->GetUsed() > targetVolume->GetFree()) {
    Signal(request.taskId, kStorageEventCopyNoSpace);
    return;
  }
  targetVolume->Unmount();
  targetVolume->Mount();
  const std::string folder = m_volume->GetName();
  const std::string targetFolder = targetVolume->GetName();
  // Names first, copies after: the listing is not changed under its reader.
  std::vector<std::string> names;
  if (DirectoryState* listing = OpenDirectory(folder.c_str())) {
    while (const char* name = ReadDirectory(listing)) {
      FileInfo info;
      if (CurrentEntryInfo(listing, &info) == 0 && info.kind == kPathKindFile) names.emplace_back(name);
    }
    CloseDirectory(listing);
  }
  // The storage's work from here: the stop ends it between two files or two
  // blocks, and no file's copy begins after.
  const runtime::cWork work = StorageWork();
  CGNSSStatus status = targetVolume->CreateDirectory();
  for (const std::string& name : names) {
    if (status != CGNSSStatusOk) break;
    if (work.Ended()) {
      TracePrintf("IOMS: copy of %s ended (%s) before %s\n", folder.c_str(), runtime::WaitEndName(work.End()),
                  name.c_str());
      status = CGNSSStatusFailed;
      break;
    }
    if (IsRingFileName(name.c_str()) && name.find(".current") == std::string::npos) continue;  // ".last", ".ante"
    // A file the service has open does not open again: the day's logs and
    // the files being recorded stay behind, as they do for a removal.
    if (InUseByRecording(*this, folder, name.c_str())) {
      TracePrintf("IOMS: %s in use, not copied\n", name.c_str());
      continue;
    }
    char raw[13];
    if (CopyRingToRawFile(name.c_str(), *target, raw, work) != CGNSSStatusNotARing) {
      if (raw[0] == '\0') status = CGNSSStatusFailed;
      continue;
    }
    // Under the copy's temporary name, as every copy to a medium.
    status = WriteThroughCopyName(targetVolume, targetFolder + "/" + name, [&](const std::string& tempPath) {
      CopyStatistics statistics;
      return CopyTree((folder + "/" + name).c_str(), tempPath.c_str(), &statistics, &work);
    });
  }
  targetVolume->Unmount();
  targetVolume->Mount();
  TracePrintf("IOMS: copy of %s to port %c %s\n", folder.c_str(), static_cast<char>(request.port),
              status == CGNSSStatusOk ? "done" : "failed");
  Signal(request.taskId, status == CGNSSStatusOk ? kStorageEventCopyDone : kStorageEventCopyFailed);
}

// ---------------------------------------------------------------------------
// Request 112: one file to the USB stick

void CGNSSStreamIOMassStorage::CopyToUsb(const CGNSSCopyToUsbRequest& request) {
  CGNSSMassStorage* usb = GetMassStorage(kVolumeUsb);
  if (!m_volume->IsMounted() || usb == nullptr || !usb->IsMounted() || !IsVolumeSubfolder(request.folder) ||
      !IsPlainFileName(request.name)) {
    Answer(request.port, "$PQRVR,USB,FAIL");
    return;
  }
  g_usbCopy.store(true, std::memory_order_release);
  const runtime::cWork work = StorageWork();
  std::string folder = m_volume->GetName();
  if (request.folder[0] != '\0') folder += std::string("/") + request.folder;
  bool done = false;
  if (!FileExists(folder + "/" + request.name)) {
    TracePrintf("$PQRVR,USB failed  (stat) %s\n", request.name);
  } else if (IsRingFileName(request.name)) {
    // A ring set becomes one raw-data file on the stick; the ring is port M's.
    const auto source = StorageTransport('M');
    const auto stick = StorageTransport('U');
    char raw[13] = {};
    if (source && stick && source->CopyRingToRawFile(request.name, *stick, raw, work) == CGNSSStatusOk) {
      done = raw[0] != '\0';
    }
  } else {
    done = m_volume->Copy(request.name, folder.c_str(), usb->GetName().c_str(), kVolumeUsb, nullptr, true, &work) ==
           CGNSSStatusOk;
  }
  Answer(request.port, done ? "$PQRVR,USB,OK" : "$PQRVR,USB,FAIL");
  // The queue goes on by itself only while its work does: after the stop
  // the next file's copy does not begin.
  if (done && !work.Ended()) ContinueQueuedCopies();
  g_usbCopy.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Request 113: one file ready for an FTP transfer

void CGNSSStreamIOMassStorage::CopyForFtp(const CGNSSCopyForFtpRequest& request) {
  std::string name;
  if (IsPlainFileName(request.name) && FileExists(m_volume->GetName() + "/" + request.name)) {
    char raw[13] = {};
    // A ring set is sent as the raw-data file made of it beside it.
    if (CopyRingToRawFile(request.name, *this, raw, StorageWork()) == CGNSSStatusNotARing) {
      name = request.name;
    } else {
      name = raw;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_nameLock);
    m_ftpFile = name;
  }
  // The task that sends the file is no part of this service; the name waits
  // for it here.
  TracePrintf("IOMS: file for FTP: %s\n", name.empty() ? "none" : name.c_str());
}

std::string CGNSSStreamIOMassStorage::FtpFile() const {
  std::lock_guard<std::mutex> guard(m_nameLock);
  return m_ftpFile;
}
