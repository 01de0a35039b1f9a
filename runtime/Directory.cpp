/*
 * Carries out path operations for the platform files service: recursive removal and copy, append,
 * rename, and a directory enumeration layer. The public entry points check for null paths, and
 * those that remove, copy or append pass their paths through Normal first. Removal and copy walk a
 * folder by reading all of its child names with ListNames and then recursing into each name.
 * Copies check the optional cWork before each file and each block. An enumeration is a heap
 * DirectoryState from OpenDirectory; its search handle starts on the first ReadDirectory and is
 * released by CloseDirectory, which also frees the state.
 */
#include "runtime/Directory.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "runtime/File.h"
#include "runtime/Hooks.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"


// One enumeration. open is 1 while the state is live, find stays null until the first
// ReadDirectory, and finished stays set once the search has stopped.
struct DirectoryState {
  int open = 1;
  std::string path;
  platform::FindHandle find = nullptr;
  bool finished = false;
  platform::FindData data;  // the current entry
};

namespace {

// Alarm code for a folder that cannot be listed or created; the second RaiseAlarm argument carries
// the detail.
constexpr uint32_t kAlarmFileOpenError = 4;
// Size of the stack buffer CopyContent moves per Read/Write pair.
constexpr size_t kCopyBlock = 512;

bool IsDirectory(uint32_t attributes) {
  // The invalid-attributes value is excluded first, so a missing path never counts as a folder.
  return attributes != platform::kInvalidFileAttributes &&
         (attributes & platform::kFileAttributeDirectory) != 0;
}

// The names in a folder, or nothing when it cannot be listed. Read in full
// before the caller changes the folder.
std::optional<std::vector<std::string>> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  platform::FindData data;
  platform::FindHandle find = platform::FindFirst(folder + "/*", &data);
  if (find == nullptr) {
    // A first search that finds nothing with "no more files" is an empty folder, not a failure.
    if (platform::LastError() == platform::kErrorNoMoreFiles) return names;
    return std::nullopt;
  }
  do {
    names.push_back(data.name);
  } while (platform::FindNext(find, &data));
  // Only a search that ended with "no more files" counts as a full listing. Any other error drops
  // the names already gathered.
  const bool atEnd = platform::LastError() == platform::kErrorNoMoreFiles;
  platform::FindClose(find);
  if (!atEnd) return std::nullopt;
  return names;
}

// Depth-first: each child is removed before its folder. The first failing child ends the walk, and
// the entries not yet visited stay in place.
CGNSSStatus RemoveNormal(const std::string& path) {
  const uint32_t attributes = platform::PathAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return CGNSSStatusFailed;
  if (!IsDirectory(attributes)) return platform::FileDelete(path) ? CGNSSStatusOk : CGNSSStatusFailed;
  const std::optional<std::vector<std::string>> names = ListNames(path);
  if (!names) {
    TracePrintf("OpenDir Failed on %s\n", path.c_str());
    // The alarm detail keeps only the low 16 bits of the platform error.
    runtime::RaiseAlarm(kAlarmFileOpenError, platform::LastError() & 0xFFFF);
    return CGNSSStatusFailed;
  }
  for (const std::string& name : *names) {
    const CGNSSStatus status = RemoveNormal(path + '/' + name);
    if (status != CGNSSStatusOk) return status;
  }
  return platform::DirectoryRemove(path) ? CGNSSStatusOk : CGNSSStatusFailed;
}

// Creates the folder and any missing parents; an existing folder is fine.
CGNSSStatus MakeDirectoryTree(const std::string& path) {
  // Each pass checks a longer prefix ending before the next slash. For "/a/b" the search starts
  // after index 0, so the prefixes are "/a" and then "/a/b", when find returns npos and the loop
  // stops.
  size_t slash = 0;
  while (slash != std::string::npos) {
    slash = path.find('/', slash + 1);
    const std::string prefix = path.substr(0, slash);
    const uint32_t attributes = platform::PathAttributes(prefix);
    // continue re-tests the loop condition, so an existing last prefix ends the loop with Ok.
    if (IsDirectory(attributes)) continue;
    if (attributes != platform::kInvalidFileAttributes) {
      // A file in the folder's place fails the tree; so does a link, which
      // the files service refuses and reports.
      platform::DirectoryCreate(prefix);
      return CGNSSStatusFailed;
    }
    if (!platform::DirectoryCreate(prefix)) {
      runtime::RaiseAlarm(kAlarmFileOpenError, 1);
      return CGNSSStatusFailed;
    }
  }
  return CGNSSStatusOk;
}

// Whether a copy of `work` is to end before its next piece.
bool CopyEnded(const runtime::cWork* work) { return work != nullptr && work->Ended(); }

// Copies the rest of `in` to `out` in blocks; 33 on a failed read or a short
// write, or when the work ends before a block.
CGNSSStatus CopyContent(CGNSSFile& in, CGNSSFile& out, const runtime::cWork* work) {
  char block[kCopyBlock];
  for (;;) {
    if (CopyEnded(work)) return CGNSSStatusFailed;
    const int32_t got = in.Read(block, sizeof block);
    if (got < 0) return CGNSSStatusFailed;
    if (got == 0) return CGNSSStatusOk;
    if (out.Write(block, static_cast<uint32_t>(got)) != got) return CGNSSStatusFailed;
  }
}

// Opens both files, copies and closes them; the first failure is the result.
CGNSSStatus CopyFileContent(const std::string& source, const std::string& destination,
                            uint32_t destinationFlags, const runtime::cWork* work) {
  // An ended work fails before either file is touched.
  if (CopyEnded(work)) return CGNSSStatusFailed;
  CGNSSFile in;
  CGNSSFile out;
  // An open failure returns 37 rather than 33. On the second return, in is still open and its
  // destructor closes it.
  if (in.OpenFlags(source.c_str(), CGNSSFile::kRead) != CGNSSStatusOk) return CGNSSStatusOpenFailed;
  if (out.OpenFlags(destination.c_str(), destinationFlags) != CGNSSStatusOk) {
    return CGNSSStatusOpenFailed;
  }
  CGNSSStatus status = CopyContent(in, out, work);
  // A failed close of the destination counts only when the copy itself succeeded, so the first
  // failure stays the result.
  if (out.Close() != CGNSSStatusOk && status == CGNSSStatusOk) status = CGNSSStatusFailed;
  in.Close();
  return status;
}

CGNSSStatus CopyNormal(const std::string& source, const std::string& destination,
                       CopyStatistics* statistics, const runtime::cWork* work) {
  if (CopyEnded(work)) return CGNSSStatusFailed;
  // Over-long paths are refused here with 33, before OpenFlags could refuse them with 37.
  if (source.size() >= CGNSSFile::kMaxPath || destination.size() >= CGNSSFile::kMaxPath) {
    return CGNSSStatusFailed;
  }
  const uint32_t attributes = platform::PathAttributes(source);
  if (attributes == platform::kInvalidFileAttributes) return CGNSSStatusFailed;
  if (!IsDirectory(attributes)) {
    const CGNSSStatus status = CopyFileContent(
        source, destination, CGNSSFile::kWrite | CGNSSFile::kOpenAlways | CGNSSFile::kCreateAlways, work);
    // Only files that copied fully are counted, and folders are never counted.
    if (status == CGNSSStatusOk && statistics != nullptr) ++statistics->files;
    return status;
  }
  // The destination folder is made before the source is listed, so an empty source folder still
  // yields an empty destination folder.
  const CGNSSStatus made = MakeDirectoryTree(destination);
  if (made != CGNSSStatusOk) return made;
  const std::optional<std::vector<std::string>> names = ListNames(source);
  if (!names) return CGNSSStatusFailed;
  for (const std::string& name : *names) {
    const CGNSSStatus status = CopyNormal(source + '/' + name, destination + '/' + name, statistics, work);
    if (status != CGNSSStatusOk) return status;
  }
  return CGNSSStatusOk;
}

// Maps a null path to nothing; any other path goes through the platform's device-path
// normalisation.
std::optional<std::string> Normal(const char* path) {
  if (path == nullptr) return std::nullopt;
  return platform::NormalizeDevicePath(path);
}

}  // namespace

CGNSSStatus RenamePath(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return CGNSSStatusFailed;
  return platform::PathMove(oldPath, newPath) ? CGNSSStatusOk : CGNSSStatusFailed;
}

uint32_t GetPathKind(const char* path) {
  if (path == nullptr) return kPathKindMissing;
  const uint32_t attributes = platform::PathAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return kPathKindMissing;
  return IsDirectory(attributes) ? kPathKindDirectory : kPathKindFile;
}

CGNSSStatus RemovePath(const char* path) {
  const std::optional<std::string> normal = Normal(path);
  // The root itself is refused, so a whole device is never removed.
  if (!normal || *normal == "/") return CGNSSStatusFailed;
  return RemoveNormal(*normal);
}

CGNSSStatus CopyTree(const char* source, const char* destination, CopyStatistics* statistics,
                     const runtime::cWork* work) {
  const std::optional<std::string> from = Normal(source);
  const std::optional<std::string> to = Normal(destination);
  if (!from || !to) return CGNSSStatusFailed;
  // Equal paths succeed without copying anything.
  if (*from == *to) return CGNSSStatusOk;
  // A copy into its own tree would never end.
  if (*from == "/" || to->compare(0, from->size() + 1, *from + '/') == 0) return CGNSSStatusFailed;
  return CopyNormal(*from, *to, statistics, work);
}

CGNSSStatus AppendFile(const char* source, const char* destination, const runtime::cWork* work) {
  const std::optional<std::string> from = Normal(source);
  const std::optional<std::string> to = Normal(destination);
  if (!from || !to) return CGNSSStatusFailed;
  if (*from == *to) return CGNSSStatusOk;
  // Only a regular file can be appended. kAppend makes OpenFlags open or create the destination
  // and seek to its end.
  if (GetPathKind(from->c_str()) != kPathKindFile) return CGNSSStatusFailed;
  return CopyFileContent(*from, *to, CGNSSFile::kWrite | CGNSSFile::kAppend, work);
}

// Creates a single level only; missing parents make it fail, unlike MakeDirectoryTree.
int MakeDirectory(const char* path, uint32_t /*mode*/) {
  if (path == nullptr) return -1;
  return platform::DirectoryCreate(path) ? 0 : -1;
}

int GetFileInfo(const char* path, FileInfo* info) {
  platform::PathInfo pathInfo;
  if (path == nullptr || info == nullptr || !platform::PathGetInfo(path, &pathInfo)) return -1;
  info->kind = IsDirectory(pathInfo.attributes) ? kPathKindDirectory : kPathKindFile;
  info->size = pathInfo.size;
  info->lastWriteTime = pathInfo.lastWriteTime;
  return 0;
}

DirectoryState* OpenDirectory(const char* path) {
  if (path == nullptr || !IsDirectory(platform::PathAttributes(path))) return nullptr;
  // The state keeps its own copy of the path, and the search begins only on the first read.
  auto* state = new DirectoryState;
  state->path = path;
  return state;
}

const char* ReadDirectory(DirectoryState* state) {
  if (state == nullptr || state->open != 1) {
    gl_DirError = kDirErrorNotOpen;
    return nullptr;
  }
  // Once finished, reads keep returning nullptr without touching gl_DirError again.
  if (state->finished) return nullptr;
  bool found = false;
  if (state->find == nullptr) {
    // The first read starts the search and later reads continue it, both writing the entry into
    // state->data.
    state->find = platform::FindFirst(state->path + "/*", &state->data);
    found = state->find != nullptr;
  } else {
    found = platform::FindNext(state->find, &state->data);
  }
  if (!found) {
    state->finished = true;
    // A normal end of the listing leaves gl_DirError as it was.
    if (platform::LastError() != platform::kErrorNoMoreFiles) gl_DirError = kDirErrorSearchFailed;
    return nullptr;
  }
  // The name points into state->data, which the next read overwrites.
  return state->data.name.c_str();
}

int CurrentEntryInfo(const DirectoryState* state, FileInfo* info) {
  // Needs a current entry: a search that has started and has not finished.
  if (state == nullptr || info == nullptr || state->open != 1 || state->find == nullptr || state->finished) return -1;
  info->kind = IsDirectory(state->data.info.attributes) ? kPathKindDirectory : kPathKindFile;
  info->size = state->data.info.size;
  info->lastWriteTime = state->data.info.lastWriteTime;
  return 0;
}

int CloseDirectory(DirectoryState* state) {
  if (state == nullptr || state->open != 1) return -1;
  // The state is freed below, so the pointer must not be used after this call, even for a second
  // close.
  platform::FindClose(state->find);
  state->open = 0;
  delete state;
  return 0;
}

int DirectoryExists(const char* path) {
  DirectoryState* state = OpenDirectory(path);
  if (state == nullptr) return -1;
  // DirectoryExists only tests that the path is a folder through OpenDirectory; no search is
  // started.
  CloseDirectory(state);
  return 0;
}

int MediumInserted(const char* mountRoot) {
  if (mountRoot == nullptr) return -1;
  const uint32_t attributes = platform::PathAttributes(mountRoot);
  // A symbolic link at the mount root also counts as inserted.
  return IsDirectory(attributes) || attributes == platform::kFileAttributeLink ? 0 : -1;
}
