// Path-level operations (rename, kind, recursive remove and copy, append) and
// the small directory layer (make, inspect, enumerate) of the runtime core.
// Paths are device paths with forward slashes (platform/Files.h).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Status.h"

namespace runtime {
class cWork;
}

// Kinds of GetPathKind and of FileInfo::kind.
inline constexpr uint32_t kPathKindDirectory = 1;
inline constexpr uint32_t kPathKindFile = 2;
inline constexpr uint32_t kPathKindMissing = 6;

// The directory layer's last error, per thread: 15 for a read on a missing or
// closed enumeration, 5 for a failed search. The normal end of a listing
// leaves it as it was.
inline constexpr uint32_t kDirErrorSearchFailed = 5;
inline constexpr uint32_t kDirErrorNotOpen = 15;
inline thread_local uint32_t gl_DirError = 0;

// Moves a file or folder the way the platform's move does: onto an existing
// target it fails and the target stays. 0, or 33.
CGNSSStatus RenamePath(const char* oldPath, const char* newPath);

// 1 directory, 2 file, 6 missing. A symbolic link counts as a file.
uint32_t GetPathKind(const char* path);

// Deletes a file, or a directory with everything in it. A symbolic link,
// named or met inside, is neither followed nor removed: the removal stops
// there with 33. 0, or 33.
CGNSSStatus RemovePath(const char* path);

struct CopyStatistics {
  uint32_t files = 0;  // files copied
};

// The copies below ask `work` before each file and each block: once it has
// ended (runtime/Wait.h: the service's stop, or a newer command on its
// owner) the copy ends there with 33, what it wrote so far left as it is for
// its caller to remove. Null: the copy runs whole (a step of the stop itself).

// Copies a file, or a directory tree (missing destination folders are
// created). Equal paths give 0 at once. A destination inside the source tree
// and paths longer than CGNSSFile::kMaxPath are refused with 33. 0, 33, or the
// first failure of a nested step (37 when a file cannot be opened).
CGNSSStatus CopyTree(const char* source, const char* destination, CopyStatistics* statistics,
                     const runtime::cWork* work);

// Appends the source file to the destination file (created when missing).
// Equal paths give 0. 0, 33, or 37 when a file cannot be opened.
CGNSSStatus AppendFile(const char* source, const char* destination, const runtime::cWork* work);

// Creates one folder; the mode is ignored. 0, or -1.
int MakeDirectory(const char* path, uint32_t mode);

struct FileInfo {
  uint32_t kind = 0;           // 1 directory, 2 file
  uint64_t size = 0;           // 0 for a directory
  uint64_t lastWriteTime = 0;  // 100 ns steps since 1601-01-01 UTC
};

// 0, or -1 when the path has no attributes.
int GetFileInfo(const char* path, FileInfo* info);

// Enumeration state of one directory listing.
struct DirectoryState;

// A listing of the folder, or nullptr when it is missing or no folder.
DirectoryState* OpenDirectory(const char* path);
// The next entry's name ("." and ".." never), or nullptr at the end or on a
// failure; the name stays valid until the next read or the close.
const char* ReadDirectory(DirectoryState* state);
// The details of the entry ReadDirectory gave last, as the listing found
// them (a symbolic link is a file of its own): 0, or -1 without one.
int CurrentEntryInfo(const DirectoryState* state, FileInfo* info);
// Ends the listing and frees it. 0, or -1 for a missing state.
int CloseDirectory(DirectoryState* state);

// 0 when the path opens as a folder, else -1.
int DirectoryExists(const char* path);

// Whether a removable medium is inserted at its mount root ("/USB Storage"):
// 0 when a folder stands there, and when a symbolic link does (a medium that
// cannot be used: the volume's first use meets the link, which the files
// service refuses and reports, and the volume's mount alarm follows); -1
// when nothing does.
int MediumInserted(const char* mountRoot);
