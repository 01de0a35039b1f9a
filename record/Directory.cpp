// The directory layer of a volume: listings, counts, space bookkeeping,
// copies, ring joins, moves, removals and the search for the oldest files.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "record/FileRequests.h"
#include "record/MassStorage.h"
#include "record/RecordSupport.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/File.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

using record_support::NormalPath;

// Milliseconds that each copy or ring join waits after every block it writes. SetCopyPauseMs
// changes it, and the change applies from the next block. 0 skips the pause. Only the value is
// shared, so relaxed ordering is enough.
std::atomic<uint32_t> g_copyPauseMs{100};

// Deeper folders than this are not searched (a loop through links cannot recur).
constexpr int kMaxSearchDepth = 64;
// CountScriptCommands starts a new line when the column would reach this value. Columns run 0 to
// 254, so character 256 of a long line counts as the start of a line, and a '$' there is counted.
constexpr size_t kScriptLineMax = 255;
// CountRawDataFiles counts only names exactly this long that begin with 'G' or 'g' and have '.' at
// index 8: eight characters, the dot, then three more.
constexpr size_t kRawDataNameLength = 12;
// CountLogFiles counts only names exactly this long that end in ".log" (exact case): eight
// characters before the suffix.
constexpr size_t kLogNameLength = 12;

// The length test comes first, so a name shorter than the suffix is never read before its start.
// The comparison is case-sensitive.
bool EndsWith(const char* name, const char* suffix) {
  const size_t length = std::strlen(name);
  const size_t tail = std::strlen(suffix);
  return length >= tail && std::strcmp(name + length - tail, suffix) == 0;
}

// Always inserts a '/', so an empty folder gives "/name".
std::string Join(const std::string& folder, const char* name) { return folder + "/" + name; }

// Joins the two 32-bit halves into one 64-bit time, so that times compare as single numbers.
uint64_t TimeOf(const CGNSSDirEntry& entry) { return (static_cast<uint64_t>(entry.timeHigh) << 32) | entry.timeLow; }

uint64_t TimeOf(const CGNSSOldestFiles::Slot& slot) {
  return (static_cast<uint64_t>(slot.timeHigh) << 32) | slot.timeLow;
}

// A slot counts as used only when it has a name and a nonzero time. A file whose time is 0 never
// occupies a slot for long.
bool IsUsed(const CGNSSOldestFiles::Slot& slot) { return slot.name[0] != '\0' && TimeOf(slot) != 0; }

// Keeps at most size - 1 bytes and always terminates the field, so size must be at least 1.
// Example: size 8 and text "abcdefghij" store "abcdefg".
void CopyText(char* field, size_t size, const char* text) {
  const size_t kept = std::min(strnlen(text, size), size - 1);
  std::memcpy(field, text, kept);
  field[kept] = '\0';
}

// The oldest used slot becomes `oldest`; the replace index is a free slot
// when there is one, else the youngest used slot.
void ScanSlots(CGNSSOldestFiles* table) {
  // When no slot is used, `oldest` is not written and keeps its earlier value.
  bool haveOldest = false;
  bool haveFree = false;
  bool haveYoungest = false;
  uint64_t oldestTime = 0;
  uint64_t youngestTime = 0;
  // Example with slot times 5, free, 9, 3. Slot 0 first sets oldest and replace to 0. Slot 1 is
  // free, so replace becomes 1 and stays 1. Slot 3 (time 3) becomes the oldest. Result: oldest 3,
  // replace 1.
  for (uint32_t i = 0; i < CGNSSOldestFiles::kSlots; ++i) {
    const CGNSSOldestFiles::Slot& slot = table->slots[i];
    if (!IsUsed(slot)) {
      if (!haveFree) table->replace = i;
      haveFree = true;
      continue;
    }
    const uint64_t time = TimeOf(slot);
    if (!haveOldest || time < oldestTime) {
      table->oldest = i;
      oldestTime = time;
      haveOldest = true;
    }
    // The youngest is followed only until a free slot is met. After that, replace stays on the
    // first free slot.
    if (!haveFree && (!haveYoungest || time > youngestTime)) {
      table->replace = i;
      youngestTime = time;
      haveYoungest = true;
    }
  }
}

// The size of a file that opens for reading; traces `failure` when it does not.
bool SizeOf(const std::string& path, const char* failure, uint64_t* size) {
  // Opens the file only to read its size and closes it at once. A file that will not open for
  // reading gives false and leaves *size unchanged.
  CGNSSFile file;
  if (file.Open(path.c_str(), "rb") != CGNSSStatusOk) {
    TracePrintf("%s", failure);
    return false;
  }
  *size = file.GetSize();
  file.Close();
  return true;
}

// Waits after a copied block; the pause gives way to the end of the copy's
// work, which the copy asks before its next block.
void PauseAfterBlock(const runtime::cWork& work) {
  const uint32_t pause = g_copyPauseMs.load(std::memory_order_relaxed);
  // The result of Pause is ignored. Whether the work ended is asked separately by CopyWorkEnded
  // right after.
  if (pause != 0) (void)runtime::Pause(work, pause);
}

// Whether the copy of `work` ends before its next file or block (traced once
// by the caller with `what`).
bool CopyWorkEnded(const runtime::cWork& work, const std::string& what) {
  // Only an end of kind kEvent lets the copy go on. Every other end reason stops it, and that
  // reason's name is traced.
  const runtime::cWaitEnd end = work.End();
  if (end == runtime::cWaitEnd::kEvent) return false;
  TracePrintf("Copy to %s ended (%s)\n", what.c_str(), runtime::WaitEndName(end));
  return true;
}

// A null work becomes the stop-only work, so copies called without one still have an end to ask.
const runtime::cWork& WorkOrStop(const runtime::cWork* work) {
  return work != nullptr ? *work : runtime::StopOnlyWork();
}

// The temporary names of the copies running now, as normal device paths: a
// removal of what cut copies left passes them by. One lock covers the list
// and each such removal, so a copy either is listed before the removal
// looks or creates its file after it.
std::mutex g_runningLock;
// One entry is pushed per RunningCopy and one entry is erased in its destructor, so two copies
// into the same temporary path leave two entries.
std::vector<std::string> g_runningCopies;

// Compares exact normal paths. Callers pass NormalPath output or paths taken from the copy list.
bool IsRunningCopy(const std::string& normalPath) {
  std::lock_guard<std::mutex> guard(g_runningLock);
  return std::find(g_runningCopies.begin(), g_runningCopies.end(), normalPath) != g_runningCopies.end();
}

// The running copies' list of a medium (CGNSSMassStorage::kCopyListName):
// what tells the temporary file of a copy that a power cut or a kill ended
// from a user's file of the same "$$" name. One lock guards every medium's
// list, as the kept files' lists.
std::mutex g_copyListLock;

// Adds (true) or takes out a copy's temporary file in the list `listFile`.
void ListCopy(const std::string& listFile, const std::string& normalPath, bool add) {
  // The whole list is read, changed and written back under the one lock, so concurrent adds and
  // removals never lose each other's entries.
  std::lock_guard<std::mutex> guard(g_copyListLock);
  std::vector<std::string> list = record_support::ReadPathList(listFile, CGNSSMassStorage::kMaxCopyList);
  const auto at = std::find(list.begin(), list.end(), normalPath);
  // Adding a path already listed, or taking out one that is absent, changes nothing and skips the
  // write.
  if (add == (at != list.end())) return;
  if (add) {
    list.push_back(normalPath);
  } else {
    list.erase(at);
  }
  if (!record_support::WritePathList(listFile, list)) TracePrintf("Copy list %s not written\n", listFile.c_str());
}

// Lists a copy's temporary name from before its file is created until the
// file is renamed or removed: in this run's list of running copies, and in
// the destination medium's list (`listFile`, none when empty), where the
// next start finds what a cut copy left. A copy whose temporary name is its
// target's own (a target that begins with "$$") is not in the medium's list:
// a cut could not be told from the finished file.
class RunningCopy {
 public:
  RunningCopy(const std::string& tempPath, const std::string& finalPath, std::string listFile)
      : m_path(NormalPath(tempPath)), m_listFile(std::move(listFile)) {
    {
      // Entered in this run's list before the medium's list is touched and before any file exists.
      // A RemoveLeftover running meanwhile therefore already sees the copy.
      std::lock_guard<std::mutex> guard(g_runningLock);
      g_runningCopies.push_back(m_path);
    }
    // CopyTemporaryName swaps the first two characters for "$$", so a target such as "$$ab.par" is
    // its own temporary name. Clearing the list path also keeps the destructor off the medium's
    // list.
    if (m_path == NormalPath(finalPath)) m_listFile.clear();
    if (!m_listFile.empty()) ListCopy(m_listFile, m_path, true);
  }
  // `running` is a local in WriteThroughCopyName, so this runs only after the rename or the
  // removal of the temporary file. Entries therefore vanish only once the file is final or gone.
  ~RunningCopy() {
    if (!m_listFile.empty()) ListCopy(m_listFile, m_path, false);
    std::lock_guard<std::mutex> guard(g_runningLock);
    const auto at = std::find(g_runningCopies.begin(), g_runningCopies.end(), m_path);
    if (at != g_runningCopies.end()) g_runningCopies.erase(at);
  }
  // Copying is deleted because each object removes its entries once; a copy would take out another
  // copy's entry.
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

 private:
  std::string m_path;
  std::string m_listFile;
};

// Removes folder/name, a copy's temporary file, unless a running copy
// writes it; a removal is written to the day's log.
bool RemoveLeftover(const std::string& folder, const std::string& name) {
  const std::string file = Join(folder, name.c_str());
  bool removed = false;
  {
    // The check and the deletion happen under the same lock that RunningCopy takes to register, so
    // a copy cannot list itself between the two.
    std::lock_guard<std::mutex> guard(g_runningLock);
    if (std::find(g_runningCopies.begin(), g_runningCopies.end(), NormalPath(file)) != g_runningCopies.end()) {
      TracePrintf("Copy running into %s, kept\n", file.c_str());
      return false;
    }
    removed = platform::FileDelete(file);
  }
  if (!removed) {
    TracePrintf("Copy left %s, not removed\n", file.c_str());
    return false;
  }
  // snprintf cuts a longer line to the buffer, which is the path size plus room for the fixed
  // words.
  char line[CGNSSMassStorage::kPathSize + 64];
  std::snprintf(line, sizeof line, "Cut copy %s removed", file.c_str());
  runtime::LogLine(line);
  return true;
}

// The day's log line of a list entry that names no copy's file: the entry
// as the medium has it, its control bytes shown as "?".
void LogIgnoredCopyListEntry(const std::string& listFile, const std::string& entry) {
  std::string shown = entry;
  for (char& c : shown) {
    // Bytes below 0x20 and DEL become '?', so a damaged entry cannot break the day's log into
    // several lines.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  char line[2 * CGNSSMassStorage::kPathSize + 64];
  std::snprintf(line, sizeof line, "Copy list %s : entry %s ignored", listFile.c_str(), shown.c_str());
  runtime::LogLine(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and patterns

bool MatchesPattern(const char* name, const char* pattern) {
  // "." and ".." never match, not even "*.*".
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (std::strcmp(pattern, "*.*") == 0) return true;
  // A pattern "*.ext" matches when the first ".ext" in the name is its tail. Example with "*.txt":
  // "data.txt" leaves ".txt" (4 characters), a match; "data.txt.bak" leaves ".txt.bak" (8), no
  // match. Any other pattern must equal the name exactly, with case.
  if (pattern[0] == '*' && pattern[1] == '.') {
    const char* suffix = pattern + 1;
    const char* first = std::strstr(name, suffix);
    return first != nullptr && std::strlen(first) == std::strlen(suffix);
  }
  return std::strcmp(name, pattern) == 0;
}

// The count is zeroed first, so an unreadable folder reports 0 with the failure.
CGNSSStatus CountRawDataFiles(const char* folder, uint32_t* count) {
  *count = 0;
  DirectoryState* listing = OpenDirectory(folder);
  if (listing == nullptr) {
    TracePrintf("OpenDir Failed on %s\n", folder != nullptr ? folder : "");
    return CGNSSStatusFailed;
  }
  while (const char* name = ReadDirectory(listing)) {
    if (std::strlen(name) == kRawDataNameLength && (name[0] == 'G' || name[0] == 'g') && name[8] == '.') ++*count;
  }
  // A failed close reports failure, but *count still holds what was counted.
  return CloseDirectory(listing) == 0 ? CGNSSStatusOk : CGNSSStatusFailed;
}

int PathExists(const char* folder, const char* name) {
  // Null parts become empty strings; a null folder gives "/name". The result is 1 when the path
  // has any attributes, file or folder.
  const std::string path = Join(folder != nullptr ? folder : "", name != nullptr ? name : "");
  return platform::PathAttributes(path) != platform::kInvalidFileAttributes ? 1 : 0;
}

// Creates the missing folders one level at a time. Example "/a/b/c" with "/a" missing: "/a/b/c"
// fails as path-not-found, then "/a/b" fails the same way, then "/a" is made, "/a/b" after it, and
// last "/a/b/c".
CGNSSStatus CreateDirectoryTree(const char* path) {
  if (path == nullptr || path[0] == '\0') return CGNSSStatusFailed;
  const uint32_t kind = GetPathKind(path);
  if (kind == kPathKindDirectory) return CGNSSStatusOk;
  // A path that exists but is not a folder always fails. The MakeDirectory call there only lets
  // the files service report the conflict.
  if (kind != kPathKindMissing) {
    // A file in the folder's place fails the tree; so does a link, which the
    // files service refuses and reports.
    MakeDirectory(path, 0700);
    return CGNSSStatusFailed;
  }
  // The folder itself is tried first, so the common case of an existing parent needs no walk up.
  if (MakeDirectory(path, 0700) == 0) return CGNSSStatusOk;
  if (platform::LastError() != platform::kErrorPathNotFound) {
    // Made meanwhile by another caller, or refused.
    return GetPathKind(path) == kPathKindDirectory ? CGNSSStatusOk : CGNSSStatusFailed;
  }
  // Cuts at the last '/'. With no slash, or a slash only at index 0, there is no parent to make,
  // and the final attempt below decides.
  const std::string text(path);
  const size_t slash = text.find_last_of('/');
  if (slash != std::string::npos && slash != 0) {
    const CGNSSStatus parent = CreateDirectoryTree(text.substr(0, slash).c_str());
    if (parent != CGNSSStatusOk) return parent;
  }
  // The second kind check accepts a folder made by another caller after this one's attempt. The
  // alarm is raised only by the level whose own folder could not be made.
  if (MakeDirectory(path, 0700) == 0 || GetPathKind(path) == kPathKindDirectory) return CGNSSStatusOk;
  runtime::RaiseAlarm(CGNSSAlarmFileOpen, 1);
  return CGNSSStatusFailed;
}

void CGNSSMassStorage::SetCopyPauseMs(uint32_t ms) { g_copyPauseMs.store(ms, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Listings

CGNSSDirHandle CGNSSMassStorage::OpenDir(const char* folder) const {
  // A null folder lists the volume's own folder, GetName.
  const std::string path = folder != nullptr ? folder : GetName();
  DirectoryState* listing = OpenDirectory(path.c_str());
  if (listing == nullptr) {
    TracePrintf("OpenDir Failed on %s\n", path.c_str());
    // The alarm, carrying the low 16 bits of the platform error, is raised only for an explicit
    // folder; listing the volume's own folder only traces.
    if (folder != nullptr) runtime::RaiseAlarm(CGNSSAlarmFileOpen, platform::LastError() & 0xFFFFU);
  }
  return listing;
}

CGNSSStatus CGNSSMassStorage::CloseDir(CGNSSDirHandle handle) const {
  // A null handle counts as a failed close and raises the same alarm.
  if (handle == nullptr || CloseDirectory(handle) != 0) {
    TracePrintf("CloseDir Failed on %s\n", GetName().c_str());
    runtime::RaiseAlarm(CGNSSAlarmFileClose, 1);
    return CGNSSStatusCloseFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSMassStorage::ReadDir(CGNSSDirHandle handle, CGNSSDirEntry* entry, const char* folder,
                                      bool details) const {
  // The entry is zeroed, so size, time and kind stay 0 whenever details are not asked for or
  // cannot be read.
  std::memset(entry, 0, sizeof *entry);
  // The global error is cleared before the read, so a null name can be told apart: a real read
  // error versus the end of the listing. kDirErrorSearchFailed counts as an end.
  gl_DirError = 0;
  const char* name = ReadDirectory(handle);
  if (name == nullptr) {
    if (gl_DirError != 0 && gl_DirError != kDirErrorSearchFailed) {
      runtime::RaiseAlarm(CGNSSAlarmFileRead, 1);
      return CGNSSStatusShortRead;
    }
    return CGNSSStatusEndOfListing;
  }
  // A name longer than the field is cut to fit.
  CopyText(entry->name, sizeof entry->name, name);
  if (details) {
    FileInfo info;
    // Details come from the listing's current entry first and from a lookup by path second. A null
    // folder joins the name to the volume's folder. When both fail the kind stays 0, and
    // SearchOldest skips such entries.
    if (CurrentEntryInfo(handle, &info) == 0 ||
        GetFileInfo(Join(folder != nullptr ? folder : GetName(), entry->name).c_str(), &info) == 0) {
      entry->size = info.size;
      entry->timeLow = static_cast<uint32_t>(info.lastWriteTime);
      entry->timeHigh = static_cast<uint32_t>(info.lastWriteTime >> 32);
      entry->kind = info.kind == kPathKindDirectory ? CGNSSDirEntry::kKindFolder : CGNSSDirEntry::kKindFile;
    }
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSMassStorage::ReadDirMatching(CGNSSDirHandle handle, CGNSSDirEntry* entry, const char* pattern,
                                              int* matched, const char* folder, bool details) const {
  // matched is 0 whenever the read itself failed, so callers loop on the status alone.
  const CGNSSStatus status = ReadDir(handle, entry, folder, details);
  *matched = status == CGNSSStatusOk && MatchesPattern(entry->name, pattern) ? 1 : 0;
  return status;
}

int CGNSSMassStorage::IsDirectoryEmpty(const char* folder, const char* name) const {
  // A null folder checks the mount root, not GetName. name is joined only when folder is given
  // too.
  std::string path = folder != nullptr ? folder : GetMountRoot();
  if (folder != nullptr && name != nullptr) path = Join(path, name);
  DirectoryState* listing = OpenDirectory(path.c_str());
  // A folder that cannot be opened or closed counts as not empty (0).
  if (listing == nullptr) return 0;
  const bool empty = ReadDirectory(listing) == nullptr;
  if (CloseDirectory(listing) != 0) return 0;
  return empty ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Counts and searches

bool IsSavedConfigurationName(const std::string& name) {
  // The ".par" suffix is checked without case, and the name must be longer than it. "A.PAR"
  // qualifies; ".par" alone does not.
  static constexpr char kSuffix[] = ".par";
  const size_t tail = sizeof kSuffix - 1;
  if (name.size() <= tail) return false;
  for (size_t i = 0; i < tail; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - tail + i])) != kSuffix[i]) return false;
  }
  return true;
}

CGNSSStatus CGNSSMassStorage::FindSavedConfigurations(uint32_t* count, std::string* first, const char* folder) const {
  *count = 0;
  first->clear();
  CGNSSDirHandle listing = OpenDir(folder);
  if (listing == nullptr) return CGNSSStatusFailed;
  CGNSSDirEntry entry;
  while (ReadDir(listing, &entry, folder, false) == CGNSSStatusOk) {
    // first gets the name only when the count reaches 1, that is, the first match in listing
    // order.
    if (IsSavedConfigurationName(entry.name) && ++*count == 1) *first = entry.name;
  }
  return CloseDir(listing) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed;
}

CGNSSStatus CGNSSMassStorage::CountLogFiles(uint32_t* count) const {
  // The daily logs lie in the volume's own folder (the log volume is a
  // second record of the raw-data folder), not in its mount root.
  *count = 0;
  const std::string folder = GetName();
  DirectoryState* listing = OpenDirectory(folder.c_str());
  if (listing == nullptr) return CGNSSStatusFailed;
  while (const char* name = ReadDirectory(listing)) {
    // The suffix test is case-sensitive, unlike IsSavedConfigurationName.
    if (std::strlen(name) == kLogNameLength && EndsWith(name, ".log")) ++*count;
  }
  return CloseDirectory(listing) == 0 ? CGNSSStatusOk : CGNSSStatusFailed;
}

CGNSSStatus CGNSSMassStorage::CountFiles(const char* pattern, uint32_t* count, const char* folder) const {
  *count = 0;
  CGNSSDirHandle listing = OpenDir(folder);
  if (listing == nullptr) return CGNSSStatusFailed;
  CGNSSDirEntry entry;
  int matched = 0;
  while (ReadDirMatching(listing, &entry, pattern, &matched, folder, false) == CGNSSStatusOk) {
    // Entries are read without details, so folders that match count as well, except
    // post-processing folders.
    if (matched != 0 && !IsPostProcessingFolder(entry.name)) ++*count;
  }
  return CloseDir(listing) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed;
}

CGNSSStatus CGNSSMassStorage::FindFile(const char* text, std::string* name, const char* folder) const {
  name->clear();
  CGNSSDirHandle listing = OpenDir(folder);
  if (listing == nullptr) return CGNSSStatusFailed;
  CGNSSDirEntry entry;
  while (ReadDir(listing, &entry, folder, false) == CGNSSStatusOk) {
    // Takes the first name in listing order that contains text anywhere, with case. No match
    // leaves name empty and still returns Ok.
    if (std::strstr(entry.name, text) != nullptr) {
      *name = entry.name;
      break;
    }
  }
  return CloseDir(listing) == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusFailed;
}

// Counts lines that begin with '$'. The count is stored through SetScriptCommandCount even when
// the file is missing or unreadable; it is 0 then.
uint32_t CGNSSMassStorage::CountScriptCommands(const char* fileName) {
  uint32_t count = 0;
  CGNSSFile script;
  if (fileName != nullptr && script.Open(Join(GetName(), fileName).c_str(), "rb") == CGNSSStatusOk) {
    // Lines of up to 255 characters: a longer one goes on as a new line.
    char block[4096];
    size_t column = 0;
    // Reading stops at the first read that returns 0 or a negative value.
    for (int32_t got; (got = script.Read(block, sizeof block)) > 0;) {
      for (int32_t i = 0; i < got; ++i) {
        if (column == 0 && block[i] == '$') ++count;
        // A '\n' resets the column, so in "$A\r\n$B" both '$' count. '\r' is an ordinary character
        // that only moves the column on.
        column = block[i] == '\n' || column + 1 == kScriptLineMax ? 0 : column + 1;
      }
    }
    script.Close();
  }
  SetScriptCommandCount(count);
  return count;
}

// ---------------------------------------------------------------------------
// Space

CGNSSStatus CGNSSMassStorage::ReserveSpace(double bytes) {
  // m_lock keeps the two counters consistent for concurrent callers.
  std::lock_guard<std::mutex> guard(m_lock);
  // Example with 100 free: reserving 40 leaves 60 free and adds 40 to used, and succeeds.
  // Reserving 150 moves all 100 to used, leaves 0 free, and fails. Because the test is strict,
  // reserving exactly the free amount also takes the failing branch; zero bytes always succeeds.
  if (m_free > bytes || bytes == 0.0) {
    m_free -= bytes;
    m_used += bytes;
    return CGNSSStatusOk;
  }
  m_used += m_free;
  m_free = 0.0;
  return CGNSSStatusFailed;
}

CGNSSStatus CGNSSMassStorage::ReleaseSpace(double bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The mirror of ReserveSpace. Example with 30 used: releasing 50 moves the 30 to free, leaves 0
  // used, and fails.
  if (m_used > bytes) {
    m_used -= bytes;
    m_free += bytes;
    return CGNSSStatusOk;
  }
  m_free += m_used;
  m_used = 0.0;
  return CGNSSStatusFailed;
}

// ---------------------------------------------------------------------------
// Copies, rings, moves and removals

CGNSSStatus CGNSSMassStorage::CheckMedia(int32_t destIndex) const {
  // Another medium's index must be non-negative and name an existing volume; the own index needs
  // no lookup.
  if (destIndex != m_index && (destIndex < 0 || GetMassStorage(static_cast<uint32_t>(destIndex)) == nullptr)) {
    return CGNSSStatusFailed;
  }
  // Both source and destination must be present. A missing USB or SD medium raises its removal
  // alarm and fails the request.
  for (const int32_t index : {m_index, destIndex}) {
    if (index == kVolumeUsb && !GetUsbManager()->IsPresent()) {
      runtime::RaiseAlarm(CGNSSAlarmUsbRemoved, 0);
      return CGNSSStatusFailed;
    }
    if (index == kVolumeSdCard && !GetSdCardManager()->IsPresent()) {
      runtime::RaiseAlarm(CGNSSAlarmSdCardRemoved, 0);
      return CGNSSStatusFailed;
    }
  }
  return CGNSSStatusOk;
}

// The own index returns this without a lookup. Callers check the index with CheckMedia first.
CGNSSMassStorage* CGNSSMassStorage::Destination(int32_t destIndex) {
  return destIndex == m_index ? this : GetMassStorage(static_cast<uint32_t>(destIndex));
}

CGNSSStatus CGNSSMassStorage::CopyOne(const std::string& folder, const char* name, const char* destFolder,
                                      int32_t destIndex, const char* destName, bool charge,
                                      const runtime::cWork& work) {
  const std::string source = Join(folder, name);
  // The work is asked before the source opens, so an ended copy touches no file.
  if (CopyWorkEnded(work, Join(destFolder, name))) return CGNSSStatusFailed;
  CGNSSFile in;
  if (in.Open(source.c_str(), "rb") != CGNSSStatusOk) {
    TracePrintf("Copy: Open Source file failed\n");
    return CGNSSStatusFailed;
  }
  CGNSSMassStorage* destination = Destination(destIndex);
  const uint64_t size = in.GetSize();
  // Free space is checked, and later charged, only when `charge` is set.
  if (charge && static_cast<double>(size) > destination->GetFree()) {
    TracePrintf("!!! CGNSSAlarmMemoryFull Directory Copy from %s to %s !!!\r\n", source.c_str(), destFolder);
    runtime::RaiseAlarm(CGNSSAlarmMemoryFull, static_cast<uint32_t>(destIndex));
    return CGNSSStatusDestinationFull;
  }
  const std::string target = destName != nullptr ? destName : name;
  // A target of fewer than 2 characters is refused, because CopyTemporaryName cannot form a
  // temporary name from it.
  if (target.size() < 2) {
    TracePrintf("Copy: target name %s too short\n", target.c_str());
    return CGNSSStatusFailed;
  }
  const std::string finalPath = Join(destFolder, target.c_str());
  // The data go to the "$$" temporary file and are renamed to finalPath only after a complete
  // write. A failure removes the temporary file.
  const CGNSSStatus status = WriteThroughCopyName(destination, finalPath, [&](const std::string& tempPath) {
    CGNSSFile out;
    if (out.Open(tempPath.c_str(), "wb") != CGNSSStatusOk) {
      TracePrintf("Copy: Destination Source file failed\n");
      return CGNSSStatusFailed;
    }
    CGNSSStatus result = CGNSSStatusOk;
    char block[kCopyBlock];
    // A read of 0 ends the copy. A negative read, or a write shorter than the block, fails it.
    for (int32_t got; result == CGNSSStatusOk && (got = in.Read(block, sizeof block)) != 0;) {
      if (got < 0 || out.Write(block, static_cast<uint32_t>(got)) != got) {
        TracePrintf("Copy: Destination Source file write failed\n");
        result = CGNSSStatusFailed;
        break;
      }
      PauseAfterBlock(work);
      // An end of the work after a block fails the copy, so the partial temporary file is removed
      // rather than renamed.
      if (CopyWorkEnded(work, finalPath)) result = CGNSSStatusFailed;
    }
    in.Close();
    if (out.Close() != CGNSSStatusOk) result = CGNSSStatusFailed;
    return result;
  });
  // Only a finished copy is charged to the destination.
  if (status == CGNSSStatusOk && charge) destination->ReserveSpace(static_cast<double>(size));
  return status;
}

CGNSSStatus CGNSSMassStorage::ForEachMatchingFile(const char* pattern, const char* folder,
                                                  const std::function<CGNSSStatus(const std::string&, const char*)>& act,
                                                  bool checkMediaAfterOpen, int32_t destIndex) {
  // path names the folder for joins and details; OpenDir gets the raw folder, which resolves a
  // null folder to the same GetName.
  const std::string path = folder != nullptr ? folder : GetName();
  CGNSSDirHandle listing = OpenDir(folder);
  if (listing == nullptr) return CGNSSStatusFailed;
  // Media are checked only after the listing opens; Move asks for this and reports the medium's
  // state as it is at that point.
  if (checkMediaAfterOpen && CheckMedia(destIndex) != CGNSSStatusOk) {
    CloseDir(listing);
    return CGNSSStatusFailed;
  }
  CGNSSStatus status = CGNSSStatusOk;
  CGNSSDirEntry entry;
  int matched = 0;
  CGNSSStatus read;
  while ((read = ReadDirMatching(listing, &entry, pattern, &matched, path.c_str(), true)) == CGNSSStatusOk) {
    // Only regular files are handed to act. Folders, and entries whose details could not be read
    // (kind 0), are skipped.
    if (matched == 0 || entry.kind != CGNSSDirEntry::kKindFile) continue;
    status = act(path, entry.name);
    // The first failing file stops the walk, and its status is returned.
    if (status != CGNSSStatusOk) break;
  }
  // A listing read error overrides the status, even when every act succeeded.
  if (read == CGNSSStatusShortRead) status = CGNSSStatusFailed;
  if (CloseDir(listing) != CGNSSStatusOk) status = CGNSSStatusFailed;
  return status;
}

CGNSSStatus CGNSSMassStorage::Copy(const char* pattern, const char* sourceFolder, const char* destFolder,
                                   int32_t destIndex, const char* destName, bool charge, const runtime::cWork* work) {
  if (CheckMedia(destIndex) != CGNSSStatusOk) return CGNSSStatusFailed;
  // When destName is given, every matched file is copied to that one name.
  return ForEachMatchingFile(pattern, sourceFolder, [&](const std::string& folder, const char* name) {
    return CopyOne(folder, name, destFolder, destIndex, destName, charge, WorkOrStop(work));
  });
}

CGNSSStatus CGNSSMassStorage::RingOne(bool append, const std::string& folder, const char* name,
                                      const char* destFolder, int32_t destIndex, const char* destName,
                                      const runtime::cWork& work) {
  // The flag is only traced: 1 for append, 0 for overwrite.
  const int flag = append ? 1 : 0;
  TracePrintf("ComputRing %d %s destIdentifier %d\n", flag, name, destIndex);
  const std::string target = Join(destFolder, destName != nullptr ? destName : name);
  if (CopyWorkEnded(work, target)) return CGNSSStatusFailed;
  const std::string source = Join(folder, name);
  CGNSSFile in;
  if (in.Open(source.c_str(), "rb") != CGNSSStatusOk) {
    TracePrintf("ComputRing %d: Open Source file failed\n", flag);
    return CGNSSStatusFailed;
  }
  CGNSSMassStorage* destination = Destination(destIndex);
  const uint64_t size = in.GetSize();
  TracePrintf("length %llu %.2lf\n", static_cast<unsigned long long>(size), destination->GetFree());
  // Unlike CopyOne, the free space is always checked here.
  if (static_cast<double>(size) > destination->GetFree()) {
    TracePrintf("!!! CGNSSAlarmMemoryFull Directory Copy from %s to %s !!!\r\n", source.c_str(), destFolder);
    runtime::RaiseAlarm(CGNSSAlarmMemoryFull, static_cast<uint32_t>(destIndex));
    return CGNSSStatusDestinationFull;
  }
  CGNSSFile out;
  // The target is written directly, without a temporary name. "ab" adds onto an existing target;
  // "wb" replaces it.
  if (out.Open(target.c_str(), append ? "ab" : "wb") != CGNSSStatusOk) {
    TracePrintf("ComputRing %d: Destination Source file failed\n", flag);
    return CGNSSStatusFailed;
  }
  CGNSSStatus status = CGNSSStatusOk;
  uint64_t written = 0;
  char block[kRingBlock];
  for (int32_t got; (got = in.Read(block, sizeof block)) != 0;) {
    // put is -1 when the read failed, so the mismatch test below catches both read and write
    // failures.
    const int32_t put = got < 0 ? -1 : out.Write(block, static_cast<uint32_t>(got));
    // Bytes are counted even from a short write, because they now lie on the medium.
    if (put > 0) written += static_cast<uint64_t>(put);
    if (got < 0 || put != got) {
      TracePrintf("ComputRing %d: Destination Source file write failed\n", flag);
      status = CGNSSStatusFailed;
      break;
    }
    PauseAfterBlock(work);
    if (CopyWorkEnded(work, target)) {
      status = CGNSSStatusFailed;
      break;
    }
  }
  // What was written is charged even on failure. Example: one full 4096-byte block plus a second
  // write that puts 1000 of its 4096 charges 5096 and returns failure.
  destination->ReserveSpace(static_cast<double>(written));
  in.Close();
  if (out.Close() != CGNSSStatusOk) status = CGNSSStatusFailed;
  return status;
}

CGNSSStatus CGNSSMassStorage::ComputRing(bool append, const char* pattern, const char* sourceFolder,
                                         const char* destFolder, int32_t destIndex, const char* destName,
                                         const runtime::cWork* work) {
  // Checked before the listing opens, unlike Move, which checks after it.
  if (CheckMedia(destIndex) != CGNSSStatusOk) return CGNSSStatusFailed;
  const CGNSSStatus status = ForEachMatchingFile(pattern, sourceFolder, [&](const std::string& folder, const char* name) {
    return RingOne(append, folder, name, destFolder, destIndex, destName, WorkOrStop(work));
  });
  TracePrintf("End ComputRing %d\n", append ? 1 : 0);
  return status;
}

CGNSSStatus CGNSSMassStorage::Move(const char* pattern, const char* sourceFolder, const char* destFolder,
                                   int32_t destIndex, const runtime::cWork* work) {
  const auto moveOne = [&](const std::string& folder, const char* name) -> CGNSSStatus {
    const std::string source = Join(folder, name);
    uint64_t size = 0;
    // The source size is read first; it is released from this volume after a move between volumes.
    if (!SizeOf(source, "Move: Open Source file failed\n", &size)) return CGNSSStatusFailed;
    // Inside one volume a rename costs no space, so neither counter changes.
    if (destIndex == m_index) {
      // Inside one volume a move is a rename.
      if (RenamePath(source.c_str(), Join(destFolder, name).c_str()) == CGNSSStatusOk) return CGNSSStatusOk;
      TracePrintf("Move: rename of %s failed\n", source.c_str());
      return CGNSSStatusFailed;
    }
    if (static_cast<double>(size) > Destination(destIndex)->GetFree()) {
      TracePrintf("!!! CGNSSAlarmMemoryFull Directory Move from %s to %s !!!\r\n", source.c_str(), destFolder);
      runtime::RaiseAlarm(CGNSSAlarmMemoryFull, static_cast<uint32_t>(destIndex));
      return CGNSSStatusDestinationFull;
    }
    // A null destName keeps the source's name, and CopyOne charges the destination.
    const CGNSSStatus copied = CopyOne(folder, name, destFolder, destIndex, nullptr, true, WorkOrStop(work));
    if (copied != CGNSSStatusOk) return copied;
    // The source is removed only after a successful copy, so a failed copy leaves the original in
    // place.
    if (!platform::FileDelete(source)) {
      TracePrintf("Move: removal of %s failed\n", source.c_str());
      return CGNSSStatusFailed;
    }
    ReleaseSpace(static_cast<double>(size));
    return CGNSSStatusOk;
  };
  // The true flag checks both media after the listing opens.
  return ForEachMatchingFile(pattern, sourceFolder, moveOne, true, destIndex);
}

// Clears only the first slot whose folder joined with its name equals path exactly.
void CGNSSMassStorage::ForgetOldest(const std::string& path) {
  CGNSSOldestFiles* table = m_oldest.get();
  if (table == nullptr) return;
  for (uint32_t i = 0; i < CGNSSOldestFiles::kSlots; ++i) {
    CGNSSOldestFiles::Slot& slot = table->slots[i];
    if (Join(slot.folder, slot.name) != path) continue;
    slot.timeLow = slot.timeHigh = 0;
    slot.name[0] = slot.folder[0] = '\0';
    // oldest is first set to replace and then moved to the oldest used slot, so with no used slot
    // left it points at replace. replace itself is not recomputed.
    table->oldest = table->replace;
    bool found = false;
    uint64_t oldestTime = 0;
    for (uint32_t k = 0; k < CGNSSOldestFiles::kSlots; ++k) {
      if (!IsUsed(table->slots[k])) continue;
      if (!found || TimeOf(table->slots[k]) < oldestTime) {
        table->oldest = k;
        oldestTime = TimeOf(table->slots[k]);
        found = true;
      }
    }
    // The count never goes below 0.
    if (table->count != 0) --table->count;
    return;
  }
}

void CGNSSMassStorage::SkipOldest(const char* folder, const char* name) { ForgetOldest(Join(folder, name)); }

CGNSSStatus CGNSSMassStorage::Remove(const char* pattern, const char* folder) {
  // Only this volume's medium is checked.
  if (CheckMedia(m_index) != CGNSSStatusOk) return CGNSSStatusFailed;
  double removed = 0.0;
  std::vector<std::string> gone;
  const CGNSSStatus status = ForEachMatchingFile(pattern, folder, [&](const std::string& path, const char* name) {
    const std::string file = Join(path, name);
    uint64_t size = 0;
    // A file open here (a recording) does not open again, and is kept.
    if (!SizeOf(file, "Remove: Open Source file failed\n", &size)) return CGNSSStatusFailed;
    if (!platform::FileDelete(file)) {
      TracePrintf("Remove: %s not removed\n", file.c_str());
      return CGNSSStatusFailed;
    }
    // A removed file leaves the oldest table, so it is no longer offered as a candidate.
    ForgetOldest(file);
    gone.push_back(file);
    removed += static_cast<double>(size);
    return CGNSSStatusOk;
  });
  // The space of every file removed so far is released once, even when a later file stopped the
  // walk.
  ReleaseSpace(removed);
  // The removed paths are handed to ForgetKept.
  ForgetKept(gone);
  return status;
}

// ---------------------------------------------------------------------------
// What cut copies and earlier versions left

namespace {

// The regular files of the folder whose names match the pattern (case
// ignored, as the platform's listing does).
std::vector<std::string> FilesMatching(const std::string& folder, const char* pattern) {
  std::vector<std::string> names;
  platform::FindData data;
  // The platform search takes the whole "folder/pattern" string. No handle means no match, and the
  // result is empty.
  platform::FindHandle find = platform::FindFirst(folder + "/" + pattern, &data);
  if (find == nullptr) return names;
  do {
    // Folders and links are left out; only regular files are returned.
    if ((data.info.attributes & (platform::kFileAttributeDirectory | platform::kFileAttributeLink)) == 0) {
      names.push_back(data.name);
    }
  } while (platform::FindNext(find, &data));
  platform::FindClose(find);
  return names;
}

// The temporary name of a copy to a saved configuration: "$$" exactly (the
// listing ignores case, "$" has none).
bool IsSavedConfigurationLeftover(const std::string& name) {
  // The platform listing ignores case, so the "$$" prefix is checked here byte by byte; the ".par"
  // tail is checked without case.
  return name.size() > 2 && name[0] == '$' && name[1] == '$' && IsSavedConfigurationName(name);
}

}  // namespace

CGNSSStatus WriteThroughCopyName(CGNSSMassStorage* destination, const std::string& finalPath,
                                 const std::function<CGNSSStatus(const std::string& tempPath)>& write) {
  // finalPath must contain a '/'. The part before the last one is the folder that holds the
  // temporary file.
  const size_t slash = finalPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash);
  // Example: "F/cfg1.par" gives the temporary name "$$g1.par" in folder F.
  const std::string temporary = CopyTemporaryName(finalPath.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  // A path without a slash, or a name of fewer than 2 characters, fails before write is called, so
  // nothing is created.
  if (slash == std::string::npos || temporary.empty()) return CGNSSStatusFailed;
  const std::string tempPath = Join(folder, temporary.c_str());
  // Until the rename, no removal of cut copies' leftovers takes this file;
  // a cut leaves it in the destination medium's list. A temporary file that
  // the list may not name (reached through a link) is not listed: the next
  // start would not take it.
  const bool listed = destination != nullptr && destination->CopyListMayName(NormalPath(tempPath));
  // `running` lives until the return, so the copy stays listed through the rename or the deletion
  // below.
  const RunningCopy running(tempPath, finalPath, listed ? destination->CopyListPath() : std::string());
  CGNSSStatus status = write(tempPath);
  // Only a successful write is renamed. A failed rename turns the result into a failure, and the
  // temporary file is removed below.
  if (status == CGNSSStatusOk && RenamePath(tempPath.c_str(), finalPath.c_str()) != CGNSSStatusOk) {
    TracePrintf("Copy: rename to %s failed\n", finalPath.c_str());
    status = CGNSSStatusFailed;
  }
  // A failed copy leaves no partial file behind (a link in its place was
  // refused and reported when the copy met it, and stays).
  const uint32_t left = status != CGNSSStatusOk ? platform::PathAttributes(tempPath) : platform::kInvalidFileAttributes;
  if (left != platform::kInvalidFileAttributes &&
      (left & (platform::kFileAttributeLink | platform::kFileAttributeDirectory)) == 0) {
    // The result of the deletion is not checked.
    platform::FileDelete(tempPath);
  }
  return status;
}

std::string CopyTemporaryName(const char* target) {
  const std::string name = target != nullptr ? target : "";
  // The first two characters are replaced, so the length stays the same. Example: "G1234567.abc"
  // becomes "$$234567.abc". A null or one-character target gives an empty string.
  return name.size() < 2 ? std::string() : "$$" + name.substr(2);
}

uint32_t CGNSSMassStorage::RemoveSavedConfigurationLeftovers(const char* folder) {
  const std::string path = folder != nullptr ? folder : GetName();
  uint32_t removed = 0;
  // The "$$*" listing ignores case; IsSavedConfigurationLeftover then demands the exact prefix and
  // ".par".
  for (const std::string& name : FilesMatching(path, "$$*")) {
    if (IsSavedConfigurationLeftover(name) && RemoveLeftover(path, name)) ++removed;
  }
  return removed;
}

bool CGNSSMassStorage::RemoveCopyLeftover(const char* target, const char* folder) {
  // An empty temporary name means the target was too short to have had a copy.
  const std::string name = CopyTemporaryName(target);
  if (name.empty()) return false;
  const std::string path = folder != nullptr ? folder : GetName();
  for (const std::string& found : FilesMatching(path, name.c_str())) {
    // The listing ignores case; the name is exact.
    if (found == name) return RemoveLeftover(path, found);
  }
  return false;
}

std::string CGNSSMassStorage::CopyListPath() const {
  const std::string root = GetMountRoot();
  // The list lies in the mount root when the volume has one, else in its own folder.
  return (root.empty() ? GetName() : root) + "/" + kCopyListName;
}

bool CGNSSMassStorage::CopyListMayName(const std::string& normalPath) const {
  const std::string mountRoot = GetMountRoot();
  // The folder is normalised, so it compares with normal paths.
  const std::string folder = NormalPath(mountRoot.empty() ? GetName() : mountRoot);
  const size_t slash = normalPath.find_last_of('/');
  // The file part must begin with "$$"; any other name is no copy's temporary file.
  if (slash == std::string::npos || normalPath.compare(slash + 1, 2, "$$") != 0) return false;
  // On the list's medium: anywhere below its mount root, or right in the
  // volume's folder.
  if (normalPath.size() <= folder.size() + 1 || normalPath.compare(0, folder.size(), folder) != 0 ||
      normalPath[folder.size()] != '/' || (mountRoot.empty() && slash != folder.size())) {
    return false;
  }
  // No folder on the way below the list's folder, nor the file, is a link
  // (one would lead to another medium's files), and a folder is no copy.
  for (size_t at = normalPath.find('/', folder.size() + 1);; at = normalPath.find('/', at + 1)) {
    const std::string step = at == std::string::npos ? normalPath : normalPath.substr(0, at);
    const uint32_t attributes = platform::PathAttributes(step);
    if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeLink) != 0) {
      return false;
    }
    if (at == std::string::npos) {
      // At the last step, a file that is missing or is not a folder may be listed.
      return attributes == platform::kInvalidFileAttributes || (attributes & platform::kFileAttributeDirectory) == 0;
    }
  }
}

uint32_t CGNSSMassStorage::RemoveCutCopies() {
  // The list lock is held for the whole pass. ListCopy from copies that start now waits until the
  // list is written back.
  std::lock_guard<std::mutex> guard(g_copyListLock);
  const std::string listFile = CopyListPath();
  const std::vector<std::string> listed = record_support::ReadPathList(listFile, kMaxCopyList);
  std::vector<std::string> kept;
  uint32_t removed = 0;
  for (const std::string& path : listed) {
    // Entries that fail the check are logged and left out of the rewritten list.
    if (!CopyListMayName(path)) {
      LogIgnoredCopyListEntry(listFile, path);
      continue;
    }
    // A copy that runs now keeps its file and its line.
    if (IsRunningCopy(path)) {
      kept.push_back(path);
      continue;
    }
    // The entry is dropped from the list as well.
    if (platform::PathAttributes(path) == platform::kInvalidFileAttributes) continue;  // cut before its file
    const size_t slash = path.find_last_of('/');
    if (RemoveLeftover(path.substr(0, slash), path.substr(slash + 1))) {
      ++removed;
    } else if (platform::PathAttributes(path) != platform::kInvalidFileAttributes) {
      kept.push_back(path);  // tried again at the next start
    }
  }
  // The list is rewritten only when an entry was dropped.
  if (kept.size() != listed.size() && !record_support::WritePathList(listFile, kept)) {
    TracePrintf("Copy list %s not written\n", listFile.c_str());
  }
  return removed;
}

void CGNSSMassStorage::TidyMedium() {
  const std::string root = GetName();
  const std::string mountRoot = GetMountRoot();
  // Cut copies go first; then the leftovers of saved configurations in the volume's folder.
  RemoveCutCopies();
  RemoveSavedConfigurationLeftovers(root.c_str());
  // The rest runs only when the volume's folder is the raw-data folder right under the mount root.
  if (mountRoot.empty() || root != mountRoot + "/" + kRawDataFolderName) return;
  RemoveSavedConfigurationLeftovers(mountRoot.c_str());
  std::vector<std::string> saved;
  // Finished saved configurations in the mount root are gathered; "$$" leftovers are left out.
  for (const std::string& name : FilesMatching(mountRoot, "*.par")) {
    if (IsSavedConfigurationName(name) && !IsSavedConfigurationLeftover(name)) saved.push_back(name);
  }
  // The target folder is made before any move, and nothing is moved if it cannot be.
  if (saved.empty() || CreateDirectoryTree(root.c_str()) != CGNSSStatusOk) return;
  for (const std::string& name : saved) {
    const std::string from = Join(mountRoot, name.c_str());
    const std::string to = Join(root, name.c_str());
    char line[2 * kPathSize + 64];
    // Each result, moved or left, is written to the day's log.
    if (platform::PathMove(from, to)) {
      std::snprintf(line, sizeof line, "Saved configuration %s moved into %s", name.c_str(), root.c_str());
    } else {
      // The root folder has one of that name: both stay.
      std::snprintf(line, sizeof line, "Saved configuration %s left in %s", name.c_str(), mountRoot.c_str());
    }
    runtime::LogLine(line);
  }
}

// ---------------------------------------------------------------------------
// The oldest files

CGNSSStatus CGNSSMassStorage::SearchOldest(const std::string& path, int depth, const std::vector<std::string>& kept) {
  CGNSSOldestFiles* table = m_oldest.get();
  // Below kMaxSearchDepth the search fails; a table that is not allocated fails it too.
  if (table == nullptr || depth > kMaxSearchDepth) return CGNSSStatusFailed;
  CGNSSDirHandle listing = OpenDir(path.c_str());
  if (listing == nullptr) return CGNSSStatusFailed;
  CGNSSStatus status = CGNSSStatusOk;
  CGNSSDirEntry entry;
  while (ReadDir(listing, &entry, path.c_str(), true) == CGNSSStatusOk) {
    // Logs, post-processing folders and entries whose kind is unknown are never candidates and are
    // not descended into.
    if (EndsWith(entry.name, ".log") || IsPostProcessingFolder(entry.name) || entry.kind == 0) continue;
    const std::string entryPath = Join(path, entry.name);
    const std::optional<std::string> normal = platform::NormalizeDevicePath(entryPath);
    const std::string& where = normal ? *normal : entryPath;
    // Kept paths are compared in their normalised device form.
    if (std::find(kept.begin(), kept.end(), where) != kept.end()) continue;
    const bool isFolder = entry.kind == CGNSSDirEntry::kKindFolder;
    // An entry competes only with the slot at replace, which is a free slot or else the youngest
    // used one.
    CGNSSOldestFiles::Slot& slot = table->slots[table->replace];
    // Example: if every slot is used, holding times 10, 20 and 30, replace is the 30 slot. An
    // entry of time 15 takes it, and ScanSlots then moves replace to the 20 slot.
    const bool candidate = !IsUsed(slot) || TimeOf(entry) < TimeOf(slot);
    // A folder is a candidate only when it is empty. A non-empty folder is still searched below.
    if (candidate && (!isFolder || IsDirectoryEmpty(path.c_str(), entry.name) == 1)) {
      slot.timeLow = entry.timeLow;
      slot.timeHigh = entry.timeHigh;
      CopyText(slot.name, sizeof slot.name, entry.name);
      CopyText(slot.folder, sizeof slot.folder, path.c_str());
      // The count stops at the number of slots, since a full table replaces a slot instead.
      if (table->count < CGNSSOldestFiles::kSlots) ++table->count;
      ScanSlots(table);
    }
    // A failure anywhere deeper closes this listing and fails the whole search.
    if (isFolder && SearchOldest(entryPath, depth + 1, kept) != CGNSSStatusOk) {
      CloseDir(listing);
      return CGNSSStatusFailed;
    }
  }
  if (CloseDir(listing) != CGNSSStatusOk) status = CGNSSStatusFailed;
  return status;
}

CGNSSStatus CGNSSMassStorage::FindOldestFile(const char* folder, const char* name) {
  // The table is not cleared here, so results add to what earlier searches left in it.
  std::string path = folder != nullptr ? folder : GetName();
  if (folder != nullptr && name != nullptr) path = Join(path, name);
  // The kept files, and their list with its next version, are never the check's.
  std::vector<std::string> kept = KeptPaths();
  const std::string list = KeptListPath();
  // The kept list and its ".new" file are added in normalised form, like the kept paths they are
  // compared with.
  for (const std::string& file : {list, list + ".new"}) {
    const std::optional<std::string> normal = platform::NormalizeDevicePath(file);
    kept.push_back(normal ? *normal : file);
  }
  return SearchOldest(path, 0, kept);
}
