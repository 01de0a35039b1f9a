// Storage volumes.
//
// The receiver stores raw data, logs and configuration on a few volumes: the
// internal disk ("/Storage Disk"), the SD card ("/Storage Card") and a USB
// stick ("/USB Storage"), plus technical volumes. Each is a CGNSSMassStorage
// record registered by index in the 10-slot volume table:
//
//   0  configuration folder           (receiver object)
//   1  "/Storage Disk/GNSS Raw Data"  (recording port M; may be moved onto SD or USB)
//   2  "/USB Storage/GNSS Raw Data"   (recording port U)
//   3  "/Storage Card/GNSS Raw Data"  (recording port S)
//   4  the web page files
//   5  "/Temp" at start-up, later the log volume on "/Storage Disk"
//  -1  an unregistered work record
//
// Every volume is a folder below the device root; the SD card and the USB
// stick are present while their folder exists (record/StorageManager.h).
// Mounting is bookkeeping (a count of 0 or 1) plus the free and used space:
// free is what the host file system leaves to the service, used the sum of
// the files under the volume's mount root.
//
// Concurrency. Mount, unmount and remount run in the recording task (and at
// start-up); the sizes, the mount count and the names are read from any task
// and are guarded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/GnssTime.h"
#include "runtime/Status.h"

namespace runtime {
class cWork;
}

// Volume indexes; 1, 2 and 3 are also the volume types.
inline constexpr int32_t kVolumeConfiguration = 0;
inline constexpr int32_t kVolumeInternal = 1;
inline constexpr int32_t kVolumeUsb = 2;
inline constexpr int32_t kVolumeSdCard = 3;
inline constexpr int32_t kVolumeWebPages = 4;
inline constexpr int32_t kVolumeLog = 5;
inline constexpr int32_t kVolumeWork = -1;
inline constexpr uint32_t kVolumeTableSize = 10;

// The root folder of the volumes 1 to 3 below their medium's mount root.
inline constexpr const char* kRawDataFolderName = "GNSS Raw Data";

// Mount roots of the three media.
inline constexpr const char* kMountStorageDisk = "/Storage Disk";
inline constexpr const char* kMountStorageCard = "/Storage Card";
inline constexpr const char* kMountUsbStorage = "/USB Storage";

// Alarms raised by the volumes and their presence managers.
inline constexpr uint32_t CGNSSAlarmMountError = 8;      // "File system mount error"
inline constexpr uint32_t CGNSSAlarmUsbRemoved = 21;     // "USB removed while file opened"
inline constexpr uint32_t CGNSSAlarmSdCardRemoved = 73;  // "SDCard removed while file opened"

// The ten oldest files of a volume (volumes 1 to 3), filled when storage runs
// full so that the oldest can be removed.
struct CGNSSOldestFiles {
  static constexpr uint32_t kSlots = 10;
  static constexpr size_t kPathSize = 260;
  struct Slot {
    uint32_t timeLow;  // FILETIME of the entry
    uint32_t timeHigh;
    char name[kPathSize];
    char folder[kPathSize];
  };
  Slot slots[kSlots];
  uint32_t oldest;   // slot of the oldest entry
  uint32_t replace;  // slot replaced next (the youngest kept, or a free one)
  uint32_t count;    // slots in use, at most 10
};

// Empties the ten slots and the three words.
void ClearFileSlots(CGNSSOldestFiles* table);

// Alarms of the directory layer.
inline constexpr uint32_t CGNSSAlarmFileOpen = 4;    // "File open error"
inline constexpr uint32_t CGNSSAlarmFileClose = 5;   // "File close error"
inline constexpr uint32_t CGNSSAlarmFileRead = 7;    // "File read error"
inline constexpr uint32_t CGNSSAlarmMemoryFull = 38;  // "Memory full"

// Statuses of the directory layer beside 0 and 33.
inline constexpr CGNSSStatus CGNSSStatusEndOfListing = 24;
inline constexpr CGNSSStatus CGNSSStatusDestinationFull = 8;

// One entry of a folder listing.
struct CGNSSDirEntry {
  static constexpr uint32_t kKindFolder = 1;
  static constexpr uint32_t kKindFile = 2;
  char name[260];
  uint64_t size;           // bytes
  uint32_t timeLow;        // last write, FILETIME
  uint32_t timeHigh;
  uint32_t kind;           // 1 folder, 2 file, 0 without details
};

struct DirectoryState;
using CGNSSDirHandle = DirectoryState*;

// The pattern rule of the listings: "*.*" matches every entry, "*.ext" the
// names whose first ".ext" is at their end, anything else the equal name;
// "." and ".." never match.
bool MatchesPattern(const char* name, const char* pattern);

// Counts the raw-data file names (12 characters, "G" or "g" first, "." ninth)
// in the folder: 0, or 33 when the folder cannot be listed.
CGNSSStatus CountRawDataFiles(const char* folder, uint32_t* count);
// 1 when folder/name has attributes, else 0.
int PathExists(const char* folder, const char* name);
// Creates a folder and its missing parents: 0 (also when it exists), 33 when
// something else stands at the path or a folder cannot be made (alarm 4).
CGNSSStatus CreateDirectoryTree(const char* path);

class CGNSSMassStorage {
 public:
  static constexpr size_t kPathSize = 260;
  static constexpr size_t kFileSystemSize = 12;
  // UpdateSizeUsed keeps this many bytes off the used size.
  static constexpr double kReserveBytes = 1024.0;
  // Mount waits for a medium's folder in tries this far apart.
  static constexpr uint32_t kMountTryMs = 200;
  static constexpr uint32_t kMountTries = 50;
  static constexpr uint32_t kMountTriesMoved = 16;  // volume 1 moved onto the SD card

  // Registers the record under `index` (below 10) unless that slot is taken,
  // in which case the record stays empty and unregistered. Volume 2 runs the
  // USB manager's Init and volume 3 the SD manager's; volumes 1 to 3 get an
  // oldest-files table. Null texts are empty; the file-system name defaults
  // to "ext3". Texts longer than their field are cut (and traced).
  CGNSSMassStorage(int32_t index, const char* name, const char* mountRoot, const char* fileSystem = nullptr);
  // Unregisters a registered record; the SD (3) and USB (2) volumes delete
  // their presence manager.
  ~CGNSSMassStorage();
  CGNSSMassStorage(const CGNSSMassStorage&) = delete;
  CGNSSMassStorage& operator=(const CGNSSMassStorage&) = delete;

  // ---- mounting ------------------------------------------------------------
  // 0 when mounted (or mounted already, or volume 1 on an absent medium),
  // 33 when the medium is absent or its folder does not appear in time.
  CGNSSStatus Mount(uint32_t flag = 0);
  // 0 when unmounted (sizes 0); 33 when files on the volume are open.
  CGNSSStatus Unmount(uint32_t flag = 0);
  // Moves the volume to another folder: unmount, rename, mount again. 33
  // when the unmount is refused or the name does not fit (nothing changes);
  // 0 without mounting when the new medium is absent; else Mount's result.
  CGNSSStatus Remount(const char* newName);
  // The mount root from the name: the first of "/Storage Disk",
  // "/Storage Card" and "/USB Storage" that the name holds, else empty.
  void SetMountRoot();

  // ---- sizes ---------------------------------------------------------------
  // Free space from the platform, used space from the volume's files: 0.
  CGNSSStatus UpdateFreeSpace();
  // Sums the files again and moves the difference between free and used: 0,
  // 33 when the files cannot be listed (sizes 0).
  CGNSSStatus UpdateSizeUsed();
  // free + used, plus the reserve when UpdateSizeUsed took it off.
  double GetTotalSize() const;
  double GetFree() const;
  double GetUsed() const;
  double GetOtherUsed() const;
  bool IsReserved() const;

  // Adds the sizes of every file under folder/name (or under the mount
  // root) to *sum, skipping the other volumes' folders: 0, 33 when a listing
  // fails. An empty mount root counts the whole drive's used bytes.
  CGNSSStatus ComputeUsedSize(double* sum, const char* folder = nullptr, const char* name = nullptr) const;

  // Creates the volume's folder and its missing parents: 0; 33 (alarm 8)
  // when a folder cannot be created.
  CGNSSStatus CreateDirectory();
  // 1 when a recording file on this volume is open, else 0.
  int HasOpenFiles() const;

  // ---- directory layer (record/Directory.cpp) --------------------------------
  // Copies pause this long after each block, leaving the processor to the
  // recording tasks (tests and benchmarks set 0).
  static void SetCopyPauseMs(uint32_t ms);
  static constexpr uint32_t kCopyBlock = 16384;
  static constexpr uint32_t kRingBlock = 4096;

  // A listing of the folder (the volume's name when null), or null.
  CGNSSDirHandle OpenDir(const char* folder = nullptr) const;
  // 0, or 30 (alarm 5) without a handle.
  CGNSSStatus CloseDir(CGNSSDirHandle handle) const;
  // 0 with the next entry, 24 at the end, 31 (alarm 7) on a read error.
  CGNSSStatus ReadDir(CGNSSDirHandle handle, CGNSSDirEntry* entry, const char* folder, bool details) const;
  CGNSSStatus ReadDirMatching(CGNSSDirHandle handle, CGNSSDirEntry* entry, const char* pattern, int* matched,
                              const char* folder, bool details) const;
  // 1 when folder/name (the mount root when folder is null) holds nothing.
  int IsDirectoryEmpty(const char* folder, const char* name) const;

  // Daily log files ("YYYYMMDD.log") in the volume's folder.
  CGNSSStatus CountLogFiles(uint32_t* count) const;
  // Matching entries of the folder (the volume's name when null), without
  // the post-processing folders: 0, or 33.
  CGNSSStatus CountFiles(const char* pattern, uint32_t* count, const char* folder = nullptr) const;
  // The first name holding `text` (empty when none): 0, or 33.
  CGNSSStatus FindFile(const char* text, std::string* name, const char* folder = nullptr) const;
  // The saved configurations of the folder (IsSavedConfigurationName), as the
  // listing shows them: their number and the first one's name (empty when
  // none). 0, or 33.
  CGNSSStatus FindSavedConfigurations(uint32_t* count, std::string* first, const char* folder = nullptr) const;
  // The lines beginning with "$" of a script in the volume's folder; kept.
  uint32_t CountScriptCommands(const char* fileName);

  // Space bookkeeping: 0, or 33 when the amount is not there (all moved).
  CGNSSStatus ReserveSpace(double bytes);
  CGNSSStatus ReleaseSpace(double bytes);

  // The copies below are `work`'s (null: runtime::StopOnlyWork(), which only
  // the service's stop ends): they ask it before each file and each block,
  // and their pause after a block gives way to its end. Ended, they stop
  // there with 33: a copy leaves no part of the file it was copying, a ring
  // join leaves what it joined to its caller (who joins under a temporary
  // name: WriteThroughCopyName).
  // Copies the matching files of the source folder (the volume's name when
  // null) into the destination folder of volume destIndex, through a "$$"
  // name renamed at the end; charging checks and reserves the space.
  // 0, 33, or 8 when the destination is full (alarm 38).
  CGNSSStatus Copy(const char* pattern, const char* sourceFolder, const char* destFolder, int32_t destIndex,
                   const char* destName, bool charge, const runtime::cWork* work = nullptr);
  // Joins the matching files into destFolder/destName (appending when
  // `append`). 0, 33 or 8.
  CGNSSStatus ComputRing(bool append, const char* pattern, const char* sourceFolder, const char* destFolder,
                         int32_t destIndex, const char* destName, const runtime::cWork* work = nullptr);
  // Moves the matching files: a rename on the same volume, else a charged
  // copy and a removal. 0, 33 or 8.
  CGNSSStatus Move(const char* pattern, const char* sourceFolder, const char* destFolder, int32_t destIndex,
                   const runtime::cWork* work = nullptr);
  // Deletes the matching files of the folder and releases their space. 0 or 33.
  CGNSSStatus Remove(const char* pattern, const char* folder = nullptr);
  // The two below remove what copies cut short by a power cut or a kill
  // left under their temporary names (CopyTemporaryName) in the folder (the
  // volume's name when null): only the service's own names, never a file
  // that a running copy writes, each removal written to the day's log. Any
  // other "$$" name may be a user's file and stays.
  // The temporary files of copies to saved configurations (".par" in
  // either case): the number removed.
  uint32_t RemoveSavedConfigurationLeftovers(const char* folder = nullptr);
  // The temporary file of a copy to `target`: true when removed.
  bool RemoveCopyLeftover(const char* target, const char* folder = nullptr);
  // Every copy to this volume's medium lists its temporary file in the
  // medium's list of running copies (kCopyListName at its mount root, at the
  // volume's folder when it has none) until it is renamed or removed, since
  // the name itself ("$$" for the target's first two characters) may be a
  // user's too. The files that list names after a cut (a power cut, a kill)
  // are the cut copies' own: RemoveCutCopies removes them, passing running
  // copies by, and keeps the list to what still runs. The number removed.
  // The list is the medium's, and a stick or a card is written on other
  // computers too: an entry is taken only when CopyListMayName says it is a
  // copy's; any other is left alone, logged and dropped from the list.
  static constexpr const char* kCopyListName = "RunningCopies.txt";
  static constexpr size_t kMaxCopyList = 64;
  uint32_t RemoveCutCopies();
  // Whether the medium's list may name `normalPath` (a normal device path):
  // a copy's temporary file, its name beginning with "$$", on the medium
  // that holds the list (below its mount root; right in the volume's folder
  // for a volume without one), reached through no symbolic link, and itself
  // no link or folder.
  bool CopyListMayName(const std::string& normalPath) const;
  // The device path of the medium's list of running copies.
  std::string CopyListPath() const;
  // The first mount of a medium, before its sizes are taken: the cut
  // copies of its list (RemoveCutCopies) and the saved configurations' copy
  // leftovers of the root folder go, and on a volume
  // in its medium's standard root folder (kRawDataFolderName) the saved
  // configurations (".par" in either case) that earlier versions wrote at
  // the mount root move into the root folder, beside the new ones, with
  // their copy leftovers removed. A name that the root folder holds
  // already stays where it is.
  void TidyMedium();
  // The medium went away: the next mount may find another one, which is
  // tidied then. A remount of the same medium is not tidied again.
  void ForgetMedium();
  // Fills the oldest-files table (cleared by the caller) from folder/name,
  // or from the volume's name. 0 or 33.
  CGNSSStatus FindOldestFile(const char* folder = nullptr, const char* name = nullptr);
  // Drops folder/name from the oldest-files table without removing the file.
  void SkipOldest(const char* folder, const char* name);
  // Keeps the files (device paths) out of the oldest-files searches for
  // good: the files a recording was writing when the storage check stopped
  // it are the newest data, never the check's to remove. The list goes with
  // the medium, as the text file kKeptListName at its mount root (at the
  // volume's folder when it has none), one device path a line, so that it
  // holds across restarts and wherever the medium goes; a list that cannot
  // be written is kept for this run. A removal of a file (Remove) lets its
  // path go, and a path whose file is gone leaves the list at its next use.
  // At most kMaxKeptFiles are kept, the earliest going first.
  static constexpr size_t kMaxKeptFiles = 256;
  static constexpr const char* kKeptListName = "KeptFiles.txt";
  void KeepFromOldest(const std::vector<std::string>& paths);
  bool IsKeptFromOldest(const std::string& path) const;
  // The device path of the medium's kept list.
  std::string KeptListPath() const;

  // ---- identity ------------------------------------------------------------
  int32_t Index() const { return m_index; }
  bool IsRegistered() const { return m_registered; }
  // 1 internal, 2 USB, 3 SD, from the mount root.
  uint32_t GetVolumeType() const;
  std::string GetName() const;
  std::string GetMountRoot() const;
  std::string GetMountedRoot() const;
  std::string GetFileSystem() const;
  uint32_t GetMountCount() const { return m_mountCount.load(std::memory_order_acquire); }
  bool IsMounted() const { return GetMountCount() > 0; }
  CGNSSTime GetTimeStamp() const;
  // Ring recording: the time stamp is taken at the ring's open and at each
  // rotation; the recording task sets the switch-due word once the ring's
  // period has passed since, and the rotation clears it. The period is
  // measured on the service's monotonic clock (GetTimeStampMs), which never
  // jumps when the receiver sets its time from the board.
  void StampTime();
  int64_t GetTimeStampMs() const { return m_stampMs.load(std::memory_order_acquire); }
  uint32_t RingSwitchDue() const { return m_ringSwitchDue.load(std::memory_order_acquire); }
  void SetRingSwitchDue(uint32_t due) { m_ringSwitchDue.store(due, std::memory_order_release); }
  uint32_t GetScriptCommandCount() const { return m_scriptCommands.load(std::memory_order_relaxed); }
  void SetScriptCommandCount(uint32_t count) { m_scriptCommands.store(count, std::memory_order_relaxed); }
  // The oldest-files table of volumes 1 to 3, else null.
  CGNSSOldestFiles* GetAttachedObject() const { return m_oldest.get(); }

 private:
  void Clear();
  // The folder that tells whether the volume's medium is there.
  std::string PresenceFolder() const;
  CGNSSStatus WaitForMedium(uint32_t type, uint32_t maxTries);
  void SetSizes(double free, double used, double otherUsed, bool reserved);
  // Runs `act` (folder, name) on each matching file of the folder (the
  // volume's name when null) until it fails; the media checks for destIndex
  // run after the listing opened when asked. 0, or the failure.
  CGNSSStatus ForEachMatchingFile(const char* pattern, const char* folder,
                                  const std::function<CGNSSStatus(const std::string&, const char*)>& act,
                                  bool checkMediaAfterOpen = false, int32_t destIndex = 0);
  // The media checks of Copy, ComputRing and Move: 0 or 33.
  CGNSSStatus CheckMedia(int32_t destIndex) const;
  // The volume whose space a copy charges.
  CGNSSMassStorage* Destination(int32_t destIndex);
  CGNSSStatus CopyOne(const std::string& folder, const char* name, const char* destFolder, int32_t destIndex,
                      const char* destName, bool charge, const runtime::cWork& work);
  CGNSSStatus RingOne(bool append, const std::string& folder, const char* name, const char* destFolder,
                      int32_t destIndex, const char* destName, const runtime::cWork& work);
  void ForgetOldest(const std::string& path);
  CGNSSStatus SearchOldest(const std::string& path, int depth, const std::vector<std::string>& kept);
  // The kept paths of the medium (its list, without the files gone since,
  // and this run's that could not be written), in their normal form.
  std::vector<std::string> KeptPaths() const;
  // Lets the paths (removed files) go from the kept list.
  void ForgetKept(const std::vector<std::string>& paths);

  int32_t m_index;
  bool m_registered = false;

  mutable std::mutex m_lock;  // names and sizes
  char m_name[kPathSize] = {};
  char m_mountRoot[kPathSize] = {};
  char m_mountedRoot[kPathSize] = {};
  char m_fileSystem[kFileSystemSize] = {};
  double m_free = 0.0;
  double m_used = 0.0;
  double m_otherUsed = 0.0;
  bool m_reserved = false;
  CGNSSTime m_stamp;

  std::atomic<uint32_t> m_mountCount{0};
  std::atomic<bool> m_tidied{false};  // TidyMedium ran for this medium (ForgetMedium clears it)
  std::atomic<uint32_t> m_scriptCommands{0};
  std::atomic<uint32_t> m_ringSwitchDue{0};
  std::atomic<int64_t> m_stampMs{0};
  std::unique_ptr<CGNSSOldestFiles> m_oldest;
};

// Writes the file `finalPath` of the medium of `destination` (null: a medium
// with no list of running copies) the way every copy does: `write` makes the
// file under its temporary name (CopyTemporaryName), listed as a running copy
// from before it is created until it is renamed or removed; on success it
// takes its final name, on any failure (its work's end among them) it goes.
// So the final name never holds a part, and what a power cut or a kill cut
// short is in the medium's list for the next start (RemoveCutCopies).
// `write`'s result, or 33 when the rename fails.
CGNSSStatus WriteThroughCopyName(CGNSSMassStorage* destination, const std::string& finalPath,
                                 const std::function<CGNSSStatus(const std::string& tempPath)>& write);

// The name a copy writes before it renames the file to `target`: "$$" in
// place of the target's first two characters, its length kept. Empty for a
// target shorter than two characters.
std::string CopyTemporaryName(const char* target);

// A saved configuration's name: one that ends in ".par" in either case, as
// the file listing (which ignores case) shows such files among "*.par".
bool IsSavedConfigurationName(const std::string& name);

// The registered volume of an index, or null (index 10 or more, free slot).
CGNSSMassStorage* GetMassStorage(uint32_t index);
// Empties the ten slots (start of the service, with the stream tables).
void ClearVolumeTable();

// The recording port of a volume type: 'U' for 2, 'S' for 3, 'M' otherwise.
uint8_t RecordingPortOf(uint32_t volumeType);
