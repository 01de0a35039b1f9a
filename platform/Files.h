// Files and folders of the device.
//
// Every device path ("/Temp/trace.txt", "/Program Files/GNSS Ostrel/Config",
// "/Storage Card/...") lives below one host folder, the device root (--root DIR,
// default ./device). Device paths use forward slashes (a backslash is taken as
// a separator too); a path with a ".." component is refused, and no symbolic
// link below the root is followed, removed or replaced (platform/FileLinks.h:
// a call that meets one is refused, and the link reported). The primitives
// keep the device's file semantics: access and creation dispositions, files
// opened without sharing inside the process, a move that never replaces its
// target, and a per-thread last-error code with the device's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---- the device root ----------------------------------------------------
inline constexpr const char* kDefaultDeviceRoot = "./device";
inline constexpr const char* kProgramFilesFolder = "/Program Files";

// Makes hostDir the device root, creating it and the device's standing folders
// ("/Temp", "/Storage Disk", "/Program Files/GNSS Ostrel/Config") when missing.
// The storage volumes "/Storage Card" and "/USB Storage" are not created: they
// are present only while their folder exists. False when the root cannot be
// created or opened (the former root stays in force).
bool SetDeviceRoot(const std::string& hostDir);

// The absolute host path of the device root. The first use without
// SetDeviceRoot sets up the default root.
std::string DeviceRoot();

// The host path of a device path, or nothing when the path would leave the
// root (a ".." component or an embedded NUL) or no root could be set up. ""
// and "/" give the root itself.
std::optional<std::string> MapDevicePath(std::string_view devicePath);

// The device path in its normal form ("/Temp/a.txt" for "Temp//./a.txt"), or
// nothing when it would leave the root.
std::optional<std::string> NormalizeDevicePath(std::string_view devicePath);

// ---- last error -----------------------------------------------------------
// Error numbers of the device's file API, as GetLastError reports them.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;

// The error of the calling thread's last failed file call.
uint32_t LastError();
void SetLastError(uint32_t error);

// ---- files ----------------------------------------------------------------
using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Access bits.
inline constexpr uint32_t kFileAccessRead = 0x1;
inline constexpr uint32_t kFileAccessWrite = 0x2;

enum class FileCreation {
  kCreateNew,         // fails when the file exists
  kCreateAlways,      // creates or truncates
  kOpenExisting,      // fails when the file is missing
  kOpenAlways,        // opens or creates
  kTruncateExisting,  // truncates an existing file
};

// Attribute and flag words.
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeLink = 0x400;  // a symbolic link, not followed
inline constexpr uint32_t kFileFlagWriteThrough = 0x80000000;
inline constexpr uint32_t kFileFlagNoBuffering = 0x20000000;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Opens or creates a regular file. A file that is open already in this
// process is refused (sharing violation). Write-through flags make every
// write reach the medium before it returns.
FileHandle FileOpen(std::string_view devicePath, uint32_t access, FileCreation creation,
                    uint32_t flagsAndAttributes = kFileAttributeNormal);
bool FileClose(FileHandle file);

// Reads up to count bytes; *done is 0 at the end of the file.
bool FileRead(FileHandle file, void* buffer, size_t count, size_t* done);
// Writes count bytes; *done is short only when the medium is full.
bool FileWrite(FileHandle file, const void* data, size_t count, size_t* done);

inline constexpr int kSeekBegin = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;
// The new position, or -1.
int64_t FileSeek(FileHandle file, int64_t offset, int origin);
std::optional<uint64_t> FileSize(FileHandle file);
// Writes the file's data out to the medium.
bool FileFlush(FileHandle file);

// ---- paths ----------------------------------------------------------------
// Moves a file or folder; fails (kErrorAlreadyExists) when the target exists,
// which then stays as it was. A link as either is refused.
bool PathMove(std::string_view fromDevicePath, std::string_view toDevicePath);
// Moves a file over another in one step (the target is replaced atomically).
// A link as either is refused.
bool PathReplace(std::string_view fromDevicePath, std::string_view toDevicePath);
// Deletes a file. A symbolic link in its place is refused and stays.
bool FileDelete(std::string_view devicePath);
bool DirectoryCreate(std::string_view devicePath);
// Removes an empty folder.
bool DirectoryRemove(std::string_view devicePath);

// Time stamps are 100 ns steps since 1601-01-01 00:00 UTC.
struct PathInfo {
  uint32_t attributes = kInvalidFileAttributes;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;
};

// The attributes of a path; a symbolic link in the last place is reported as
// itself (kFileAttributeLink), not followed. kInvalidFileAttributes when missing.
uint32_t PathAttributes(std::string_view devicePath);
bool PathGetInfo(std::string_view devicePath, PathInfo* info);

// ---- folder listings ------------------------------------------------------
struct FindData {
  PathInfo info;
  std::string name;
};

struct FindState;
using FindHandle = FindState*;

// Lists the entries of a folder whose names match the last component of the
// pattern ("*" and "?" wildcards, letter case ignored, as on the device), for
// example "/Temp/*" or "/Temp/*.bin"; "." and ".." are never listed. nullptr
// with kErrorNoMoreFiles when nothing matches, another error when the folder
// cannot be listed.
FindHandle FindFirst(std::string_view devicePattern, FindData* data);
// False with kErrorNoMoreFiles at the end.
bool FindNext(FindHandle find, FindData* data);
void FindClose(FindHandle find);

// ---- volumes --------------------------------------------------------------
struct DiskSpace {
  uint64_t freeBytesToCaller = 0;
  uint64_t totalBytes = 0;
  uint64_t totalFreeBytes = 0;
};

// Free and total space of the volume that holds the path.
bool DiskFreeSpace(std::string_view devicePath, DiskSpace* space);

}  // namespace platform
