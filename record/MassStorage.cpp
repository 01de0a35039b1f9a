/*
 * Keeps one record per volume index in a ten-slot atomic table and runs each volume's naming,
 * mounting and space bookkeeping. The constructor claims its slot by compare-exchange, and the
 * destructor frees the slot only while it still holds this record. Mount waits for a removable
 * medium's folder through the SD or USB presence manager, refuses a root that is no folder, tidies
 * a medium once, then raises the count and takes sizes through UpdateFreeSpace. UpdateFreeSpace
 * joins the platform's disk figures with a recursive sum of the volume's files. Names and sizes
 * share m_lock, while the mount count, the tidy flag and the millisecond stamp are atomics read
 * without it.
 */
#include "record/MassStorage.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/RootFiles.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

// A null slot is free; the constructor fills it and the destructor or ClearVolumeTable empties it.
std::array<std::atomic<CGNSSMassStorage*>, kVolumeTableSize> g_volumes{};

constexpr const char* kDefaultFileSystem = "ext3";
// The port whose transport Unmount and HasOpenFiles ask about files that target this volume.
constexpr uint8_t kSessionPort = 'R';
// Deeper folders than this are not summed (a loop through links cannot recur).
constexpr int kMaxFolderDepth = 64;

// Copies a text into a field, cutting what does not fit: true when it fit.
bool CopyField(char* field, size_t size, const char* text) {
  // A null text is stored as an empty field.
  const char* source = text != nullptr ? text : "";
  const size_t length = strnlen(source, size);
  // strnlen stops at size, so a text that long keeps size - 1 characters: size 4 and "abcdef" give
  // "abc" and false, while "ab" gives "ab" and true. The size must be at least 1.
  const size_t kept = length < size ? length : size - 1;
  std::memcpy(field, source, kept);
  field[kept] = '\0';
  return kept == length;
}

// Null when no stream is registered for the letter; otherwise whatever transport the stream holds.
std::shared_ptr<CGNSSStreamIO> PortTransport(uint8_t letter) {
  const CGNSSStream* stream = GetStreamByPort(letter);
  return stream != nullptr ? stream->Transport() : nullptr;
}

// The manager of a removable volume type, or null for the internal disk.
CGNSSStorageManager* ManagerOf(uint32_t type) {
  if (type == kVolumeSdCard) return GetSdCardManager();
  if (type == kVolumeUsb) return GetUsbManager();
  return nullptr;
}

// Compares the entry against the three mount roots without their leading '/', so a folder called
// "Storage Card" met while summing is not descended.
bool IsOtherVolumeFolder(const char* name) {
  return std::strcmp(name, kMountStorageDisk + 1) == 0 || std::strcmp(name, kMountStorageCard + 1) == 0 ||
         std::strcmp(name, kMountUsbStorage + 1) == 0;
}

// Adds every entry's size, folders' own sizes included, and recurses into subfolders. The depth
// starts at 0, so levels 0 to 64 are summed and a 65th fails the whole sum.
CGNSSStatus SumFolder(const std::string& path, double* sum, int depth) {
  if (depth > kMaxFolderDepth) return CGNSSStatusFailed;
  DirectoryState* listing = OpenDirectory(path.c_str());
  if (listing == nullptr) return CGNSSStatusFailed;
  CGNSSStatus status = CGNSSStatusOk;
  // Cleared first so that a nonzero value after the loop marks the listing as ended by a read
  // error rather than finished.
  gl_DirError = 0;
  while (const char* entry = ReadDirectory(listing)) {
    const std::string child = path + "/" + entry;
    FileInfo info;
    // An entry removed between the listing and the lookup is neither counted nor an error.
    if (GetFileInfo(child.c_str(), &info) != 0) continue;  // gone meanwhile
    *sum += static_cast<double>(info.size);
    // A failed inner sum stops this listing too, but the listing below is still closed.
    if (info.kind == kPathKindDirectory && !IsOtherVolumeFolder(entry) &&
        SumFolder(child, sum, depth + 1) != CGNSSStatusOk) {
      status = CGNSSStatusFailed;
      break;
    }
  }
  if (gl_DirError != 0) status = CGNSSStatusFailed;
  if (CloseDirectory(listing) != 0) status = CGNSSStatusFailed;
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Volume table

CGNSSMassStorage* GetMassStorage(uint32_t index) {
  // An index of 10 or more gives null. The acquire load pairs with the constructor's
  // compare-exchange, so the texts written before registration are visible.
  return index < kVolumeTableSize ? g_volumes[index].load(std::memory_order_acquire) : nullptr;
}

void ClearVolumeTable() {
  for (auto& slot : g_volumes) slot.store(nullptr, std::memory_order_release);
}

// 'M' covers volume 1 and any other type.
uint8_t RecordingPortOf(uint32_t volumeType) {
  if (volumeType == kVolumeUsb) return 'U';
  if (volumeType == kVolumeSdCard) return 'S';
  return 'M';
}

// One memset zeroes the slots and the oldest, replace and count words, since the table is plain
// data.
void ClearFileSlots(CGNSSOldestFiles* table) { std::memset(table, 0, sizeof *table); }

// ---------------------------------------------------------------------------
// Construction

CGNSSMassStorage::CGNSSMassStorage(int32_t index, const char* name, const char* mountRoot, const char* fileSystem)
    : m_index(index) {
  // Runs first so that the sizes, counts and stamp start from known values.
  Clear();
  const bool inTable = index >= 0 && static_cast<uint32_t>(index) < kVolumeTableSize;
  // An early exit keeps m_registered false, so the destructor leaves the slot and the managers
  // alone.
  if (inTable && GetMassStorage(static_cast<uint32_t>(index)) != nullptr) {
    TracePrintf("Volume %d exists already: record left empty\n", index);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const bool nameFits = CopyField(m_name, sizeof m_name, name);
    const bool rootFits = CopyField(m_mountRoot, sizeof m_mountRoot, mountRoot);
    const bool systemFits =
        CopyField(m_fileSystem, sizeof m_fileSystem, fileSystem != nullptr ? fileSystem : kDefaultFileSystem);
    if (!nameFits || !rootFits || !systemFits) TracePrintf("Volume %d: a text was cut to its field\n", index);
  }
  if (inTable) {
    CGNSSMassStorage* expected = nullptr;
    // Covers a record that took the slot after the check above. The loser empties its texts and
    // stays unregistered.
    if (!g_volumes[static_cast<uint32_t>(index)].compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
      TracePrintf("Volume %d exists already: record left empty\n", index);
      std::lock_guard<std::mutex> guard(m_lock);
      m_name[0] = m_mountRoot[0] = m_fileSystem[0] = '\0';
      return;
    }
    // Gates the destructor's unregistering and its deletion of the presence managers.
    m_registered = true;
    // Only a record that won the slot runs its manager's Init.
    if (index == kVolumeUsb) GetUsbManager()->Init();
    if (index == kVolumeSdCard) GetSdCardManager()->Init();
  }
  // The oldest-files table goes only to volumes 1 to 3 that reached this point.
  if (index >= kVolumeInternal && index <= kVolumeSdCard) {
    m_oldest = std::make_unique<CGNSSOldestFiles>();
    ClearFileSlots(m_oldest.get());
  }
}

CGNSSMassStorage::~CGNSSMassStorage() {
  m_oldest.reset();
  if (!m_registered) return;
  if (m_index == kVolumeSdCard) DeleteSdCardManager();
  if (m_index == kVolumeUsb) {
    TracePrintf("\r\n!!!!!!!!!!!!!!!!! Delete CGNSSUSBManager !!!!!!!!!!!!!!!!\r\n");
    DeleteUsbManager();
  }
  CGNSSMassStorage* self = this;
  // Frees the slot only when it still points at this record.
  g_volumes[static_cast<uint32_t>(m_index)].compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void CGNSSMassStorage::Clear() {
  // SetSizes takes m_lock itself, so it must run before the guard below; std::mutex is not
  // recursive.
  SetSizes(0.0, 0.0, 0.0, false);
  m_mountCount.store(0, std::memory_order_release);
  m_scriptCommands.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(m_lock);
  // Keeps only the current week from Now(), with 0.0 as its second value.
  m_stamp = CGNSSTime(CGNSSTime::Now().m_week, 0.0);
  m_oldest.reset();
}

// ---------------------------------------------------------------------------
// Names

std::string CGNSSMassStorage::GetName() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_name;
}

std::string CGNSSMassStorage::GetMountRoot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mountRoot;
}

std::string CGNSSMassStorage::GetMountedRoot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mountedRoot;
}

std::string CGNSSMassStorage::GetFileSystem() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_fileSystem;
}

CGNSSTime CGNSSMassStorage::GetTimeStamp() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_stamp;
}

void CGNSSMassStorage::StampTime() {
  const CGNSSTime now = CGNSSTime::Now();
  // The wall time and the monotonic milliseconds are taken together; the milliseconds live in an
  // atomic outside the lock.
  m_stampMs.store(platform::MonotonicMs(), std::memory_order_release);
  std::lock_guard<std::mutex> guard(m_lock);
  m_stamp = now;
}

void CGNSSMassStorage::SetMountRoot() {
  std::lock_guard<std::mutex> guard(m_lock);
  // The first root found anywhere in the name wins, in this order. "/Storage Card/GNSS Raw Data"
  // gives "/Storage Card", and a name holding none leaves the root empty.
  for (const char* root : {kMountStorageDisk, kMountStorageCard, kMountUsbStorage}) {
    if (std::strstr(m_name, root) != nullptr) {
      CopyField(m_mountRoot, sizeof m_mountRoot, root);
      return;
    }
  }
  m_mountRoot[0] = '\0';
}

uint32_t CGNSSMassStorage::GetVolumeType() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // "/Storage Disk" and an empty root both count as internal.
  if (std::strcmp(m_mountRoot, kMountStorageCard) == 0) return kVolumeSdCard;
  if (std::strcmp(m_mountRoot, kMountUsbStorage) == 0) return kVolumeUsb;
  return kVolumeInternal;
}

std::string CGNSSMassStorage::PresenceFolder() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // A volume without a mount root uses its own name as the folder to watch.
  return m_mountRoot[0] != '\0' ? m_mountRoot : m_name;
}

// ---------------------------------------------------------------------------
// Mounting

CGNSSStatus CGNSSMassStorage::WaitForMedium(uint32_t type, uint32_t maxTries) {
  CGNSSStorageManager* manager = ManagerOf(type);
  const std::string folder = PresenceFolder();
  // A MediumInserted result of 0 ends the loop as found.
  for (uint32_t tries = 0; MediumInserted(folder.c_str()) != 0; ++tries) {
    // When the manager no longer reports the medium present, the wait stops; the check after the
    // loop fails only when the state is absent.
    if (manager != nullptr && manager->MediumState() != CGNSSStorageManager::kMediumPresent) break;
    // The tries are counted after each 200 ms pause: 50 tries wait about 10 s, 16 tries about 3.2
    // s, before the manager is marked absent.
    if (tries == maxTries) {
      TracePrintf("Volume %d: %s never appeared\n", m_index, folder.c_str());
      if (manager != nullptr) manager->MarkAbsent();
      return CGNSSStatusFailed;
    }
    // The stop ends the wait: no medium is mounted then.
    if (runtime::Pause(runtime::StopOnlyWork(), kMountTryMs) != runtime::cWaitEnd::kTimeout) return CGNSSStatusFailed;
  }
  if (manager != nullptr && manager->MediumState() == CGNSSStorageManager::kMediumAbsent) return CGNSSStatusFailed;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSMassStorage::Mount(uint32_t /*flag*/) {
  // A removable volume whose manager reports no medium fails before the count is looked at.
  if ((m_index == kVolumeUsb || m_index == kVolumeSdCard) && !ManagerOf(static_cast<uint32_t>(m_index))->IsPresent()) {
    return CGNSSStatusFailed;
  }
  // The count only ever goes from 0 to 1, so a second mount changes nothing.
  if (GetMountCount() != 0) return CGNSSStatusOk;
  CGNSSStatus status = CGNSSStatusOk;
  switch (m_index) {
    case kVolumeUsb:
    case kVolumeSdCard: status = WaitForMedium(static_cast<uint32_t>(m_index), kMountTries); break;
    // ManagerOf(1) is null, so the log volume only polls its own folder.
    case kVolumeLog: status = WaitForMedium(kVolumeInternal, kMountTries); break;
    case kVolumeInternal: {
      // Volume 1 may lie on a removable medium.
      const uint32_t type = GetVolumeType();
      if (type != kVolumeInternal) {
        // Only the SD card and the USB stick have a manager; any other type
        // has no medium to wait for.
        const CGNSSStorageManager* manager = ManagerOf(type);
        // Returns 0 with the count left at 0, so the volume stays unmounted.
        if (manager == nullptr || !manager->IsPresent()) return CGNSSStatusOk;
        status = WaitForMedium(type, type == kVolumeSdCard ? kMountTriesMoved : kMountTries);
      }
      break;
    }
    default: break;
  }
  if (status != CGNSSStatusOk) return status;
  // A card or stick whose mount root is no folder (a link in its place,
  // which the files service refuses) is a medium that cannot be used.
  if (m_index == kVolumeUsb || m_index == kVolumeSdCard) {
    const std::string root = PresenceFolder();
    // A nonzero result means the root is not a folder.
    if (DirectoryExists(root.c_str()) != 0) {
      (void)platform::LinkBelowRoot(root);  // reported
      TracePrintf("Volume %d: %s cannot be used\n", m_index, root.c_str());
      runtime::RaiseAlarm(CGNSSAlarmMountError, 0);
      return CGNSSStatusFailed;
    }
  }
  // Once a medium: a remount (after a copy to the medium, another recording
  // memory) finds nothing new to tidy.
  if ((m_index == kVolumeInternal || m_index == kVolumeUsb || m_index == kVolumeSdCard) &&
      !m_tidied.exchange(true, std::memory_order_acq_rel)) {
    TidyMedium();
  }
  // The count is raised before UpdateFreeSpace, which gives zero sizes to an unmounted volume.
  m_mountCount.fetch_add(1, std::memory_order_acq_rel);
  UpdateFreeSpace();
  return CGNSSStatusOk;
}

void CGNSSMassStorage::ForgetMedium() { m_tidied.store(false, std::memory_order_release); }

CGNSSStatus CGNSSMassStorage::Unmount(uint32_t /*flag*/) {
  // Only the last mount checks for open files; with a count of 0 the sizes are simply zeroed.
  if (GetMountCount() == 1) {
    TracePrintf("unMount %d\r\n", m_index);
    uint32_t open = 0;
    if (const auto session = PortTransport(kSessionPort)) {
      // The session port counts its files that target this index, and the volume's own recording
      // port adds its open files.
      open += session->CountTargetFiles(static_cast<uint32_t>(m_index));
    }
    if (const auto own = PortTransport(RecordingPortOf(static_cast<uint32_t>(m_index)))) open += own->CountOpenFiles();
    if (open != 0) {
      TracePrintf("UnMount on %d Impossible: %d files opened\n", m_index, static_cast<int>(open));
      return CGNSSStatusFailed;
    }
    m_mountCount.store(0, std::memory_order_release);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  // Free and used go to zero while otherUsed and the reserve flag stay.
  m_free = 0.0;
  m_used = 0.0;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSMassStorage::Remount(const char* newName) {
  // A name of 260 characters or more is refused before anything changes, so the copy below never
  // cuts.
  if (newName == nullptr || strnlen(newName, kPathSize) >= kPathSize) {
    TracePrintf("Volume %d: new name refused\n", m_index);
    return CGNSSStatusFailed;
  }
  // Files still open on the old folder keep the volume where it is.
  if (Unmount() != CGNSSStatusOk) return CGNSSStatusFailed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    CopyField(m_name, sizeof m_name, newName);
  }
  // The mount root and the type are taken from the new name.
  SetMountRoot();
  const uint32_t type = GetVolumeType();
  // An absent new medium leaves the volume renamed but unmounted, with result 0.
  if (type != kVolumeInternal && !ManagerOf(type)->IsPresent()) return CGNSSStatusOk;
  return Mount();
}

// ---------------------------------------------------------------------------
// Sizes

void CGNSSMassStorage::SetSizes(double free, double used, double otherUsed, bool reserved) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_free = free;
  m_used = used;
  m_otherUsed = otherUsed;
  m_reserved = reserved;
}

double CGNSSMassStorage::GetTotalSize() const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Adds back the reserve that UpdateSizeUsed took off used, so the total stays constant across
  // its updates.
  return m_free + m_used + (m_reserved ? kReserveBytes : 0.0);
}

double CGNSSMassStorage::GetFree() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_free;
}

double CGNSSMassStorage::GetUsed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_used;
}

double CGNSSMassStorage::GetOtherUsed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_otherUsed;
}

bool CGNSSMassStorage::IsReserved() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reserved;
}

CGNSSStatus CGNSSMassStorage::ComputeUsedSize(double* sum, const char* folder, const char* name) const {
  std::string path;
  if (folder == nullptr && name == nullptr) {
    path = GetMountRoot();
    if (path.empty()) {
      // No medium of its own: the drive's used bytes.
      platform::DiskSpace space;
      // The drive's used bytes replace *sum rather than adding to it. A failed query leaves *sum
      // as it was and still returns 0.
      if (platform::DiskFreeSpace("/", &space)) *sum = static_cast<double>(space.totalBytes - space.totalFreeBytes);
      return CGNSSStatusOk;
    }
    *sum += GetOtherUsed();
  } else {
    path = folder != nullptr ? folder : "";
    // Folder "/a" and name "b" give "/a/b"; a null folder gives "/b".
    if (name != nullptr) path += std::string("/") + name;
  }
  return SumFolder(path, sum, 0);
}

CGNSSStatus CGNSSMassStorage::UpdateFreeSpace() {
  const uint32_t type = GetVolumeType();
  const CGNSSStorageManager* manager = ManagerOf(type);
  // Every path of this method returns 0. An unmounted volume or an absent removable medium gets
  // zero sizes.
  if (!IsMounted() || (manager != nullptr && !manager->IsPresent())) {
    SetSizes(0.0, 0.0, 0.0, false);
    return CGNSSStatusOk;
  }
  platform::DiskSpace space;
  if (!platform::DiskFreeSpace(PresenceFolder(), &space)) {
    SetSizes(0.0, 0.0, 0.0, false);
    return CGNSSStatusOk;
  }
  // Used is everything the caller cannot have, blocks held back from it included.
  const double free = static_cast<double>(space.freeBytesToCaller);
  const double used = static_cast<double>(space.totalBytes) - free;
  // Storing otherUsed as 0 first keeps ComputeUsedSize's sum to the files alone.
  SetSizes(free, used, 0.0, false);
  double sum = 0.0;
  ComputeUsedSize(&sum);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A 100 MB disk with 60 MB free gives used 40 MB. With 25 MB of files, otherUsed becomes 15 MB
    // and used 25 MB.
    m_otherUsed = used - sum;
    m_used = sum;
    // Records the root for which these sizes were taken.
    std::memcpy(m_mountedRoot, m_mountRoot, sizeof m_mountedRoot);
  }
  TracePrintf("Volume %d: free %.0f KB, used %.0f KB\r\n", m_index, free / 1024.0, sum / 1024.0);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSMassStorage::UpdateSizeUsed() {
  if (!IsMounted()) {
    // An unmounted volume keeps its reserve flag.
    SetSizes(0.0, 0.0, 0.0, IsReserved());
    return CGNSSStatusOk;
  }
  const double otherUsed = GetOtherUsed();
  TracePrintf("UpdateSizeUsed from %.0f KB (%.0f) to ", GetUsed() / 1024.0, otherUsed / 1024.0);
  double sum = 0.0;
  if (ComputeUsedSize(&sum) != CGNSSStatusOk) {
    SetSizes(0.0, 0.0, 0.0, false);
    return CGNSSStatusFailed;
  }
  // Only the volume's files count: the bytes used outside them are not in
  // the total, so taking them off again would shrink the free space twice.
  const double files = sum - otherUsed;
  // With free 60 MB, used 25 MB and no reserve, the total is 85 MB. Files of 26 MB then give used
  // 26 MB - 1 KB with the reserve set and free 59 MB, and the total stays 85 MB.
  const double total = GetTotalSize();
  double used = files - kReserveBytes;
  bool reserved = IsReserved();
  // Fewer files than the reserve leave used at 0 and the flag as it was.
  if (used < 0.0) {
    used = 0.0;
  } else {
    reserved = true;
  }
  SetSizes(total - files, used, otherUsed, reserved);
  TracePrintf(" %.0f KB (%.0f)\r\n", used / 1024.0, otherUsed / 1024.0);
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Folders and files

CGNSSStatus CGNSSMassStorage::CreateDirectory() {
  const std::string name = GetName();
  // Missing folders are made one '/' prefix at a time: "/Storage Disk" first, then the full name.
  // The loop starts at 1 so that the leading '/' gives no empty prefix.
  if (DirectoryExists(name.c_str()) != 0) {
    for (size_t at = 1; at <= name.size(); ++at) {
      if (at < name.size() && name[at] != '/') continue;
      const std::string prefix = name.substr(0, at);
      if (DirectoryExists(prefix.c_str()) == 0) continue;
      if (MakeDirectory(prefix.c_str(), 0700) != 0) {
        TracePrintf("Volume %d: cannot create %s\n", m_index, prefix.c_str());
        runtime::RaiseAlarm(CGNSSAlarmMountError, 0);
        return CGNSSStatusFailed;
      }
    }
  }
  // Sizes are taken again even when the folder already existed.
  UpdateFreeSpace();
  return CGNSSStatusOk;
}

int CGNSSMassStorage::HasOpenFiles() const {
  // Only volumes 1 to 3 have a recording port of their own to ask.
  if (m_index >= kVolumeInternal && m_index <= kVolumeSdCard) {
    const auto own = PortTransport(RecordingPortOf(static_cast<uint32_t>(m_index)));
    if (own && (own->IsMainFileOpen() || own->IsSecondFileOpen() || own->IsThirdFileOpen())) return 1;
  }
  const auto session = PortTransport(kSessionPort);
  // The session port counts when its target type equals this index and its main file is open.
  if (session && session->GetTargetType() == static_cast<uint32_t>(m_index) && session->IsMainFileOpen()) return 1;
  return 0;
}
