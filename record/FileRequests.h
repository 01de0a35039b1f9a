// The file requests of a recording volume: the raw-file list "$PQRVR,FLS",
// removal of one file or of the matching files of a folder, and the checks
// that keep names and folders from commands inside their volume.
//
// The file list runs in the transport's file thread (request 104); the
// removals run at once in the caller's thread (requests 0 and 1). Every call
// lists the folder into its own table, so that a list on one port and a
// removal by index on another never share one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/MassStorage.h"
#include "runtime/Status.h"

class CGNSSStreamIOMassStorage;
struct CGNSSMail;

// Requests of the mass-storage transport beside the open and close ones.
inline constexpr uint32_t kStorageRequestRemoveFile = 0;   // at once, CGNSSRemoveRequest
inline constexpr uint32_t kStorageRequestRemoveAll = 1;    // at once, CGNSSRemoveRequest
inline constexpr uint32_t kStorageRequestFileList = 104;   // file thread, CGNSSFileListRequest
inline constexpr uint32_t kStorageRequestScript = 105;     // file thread, CGNSSScriptRequest

// The answer of a file list whose first index is beyond the list.
inline constexpr CGNSSStatus CGNSSStatusBadIndex = 40;
// A removal that found no such file, or a protected folder.
inline constexpr CGNSSStatus CGNSSStatusNoSuchFile = CGNSSStatusOutOfRange;

// Code 0: one file by its index in the time-sorted raw-file list (index
// 0..99, empty name) or by name; code 1: the files of the folder that match
// the pattern in `name` ("*.*" when empty). The folder is relative to the
// volume's folder (empty: the volume's folder).
struct CGNSSRemoveRequest {
  int32_t index = -1;
  char folder[CGNSSMassStorage::kPathSize] = {};
  char name[CGNSSMassStorage::kPathSize] = {};
};

// Code 104: the first index and the letter of the asking port (8 bytes).
struct CGNSSFileListRequest {
  uint32_t first = 0;
  uint32_t port = 0;
};
static_assert(sizeof(CGNSSFileListRequest) == 8);

// ---- names from commands ---------------------------------------------------------
// True for one path component: not empty, not "." or "..", no '/' or '\\',
// no byte below 0x20.
bool IsPlainFileName(const char* name);
// True for a folder below a volume's folder: one or more plain components
// joined by '/', without leading or trailing '/' (empty is the volume's own).
bool IsVolumeSubfolder(const char* folder);
// True when the path lies strictly below "/Storage Disk/", "/Storage Card/"
// or "/USB Storage/" and every component after the mount root is plain.
bool IsStorageVolumePath(const char* path);

// True for the post-processing folders, which listings and removals leave out.
bool IsPostProcessingFolder(const char* name);

// ---- listings ----------------------------------------------------------------------
// The raw-data files of the folder (12-character names, 'G' or 'g' first, '.'
// ninth), oldest first by last write, at most `limit`: 0, or 33.
CGNSSStatus ListRawFilesOldestFirst(const char* folder, uint32_t limit, std::vector<CGNSSDirEntry>* files);
// The date of a last-write time (100 ns steps since 1601-01-01 UTC) in UTC.
struct CGNSSFileDate {
  int year, month, day, hour, minute, second;
  int gnssWeek;
};
CGNSSFileDate FileDateOf(uint64_t lastWriteTime);

// The "$PQRVR,FLS" text (without checksum) of the volume's folder from the
// first index: 0, or 40 when the first index is at or beyond a non-zero
// count. An unmounted volume gives "$PQRVR,FLS,0,0,0".
CGNSSStatus FormatFileList(const CGNSSMassStorage& volume, uint32_t first, std::string* text);

// ---- memory 9 --------------------------------------------------------------------
// The folder of volume 1 for a recording memory: memory 9 moves it to the
// handheld's path (only a path below a storage medium), memory 0 back to the
// internal disk's raw-data folder; other memories leave it. A volume with
// files open stays where it is (traced) until the next call.
void PlaceRecordingVolume(uint32_t memory);

// True for a file of `folder` that a removal of every file leaves out: a
// daily log ("YYYYMMDD.log" in the log volume's folder), the transport's open raw file and D file, the ring being
// recorded, the open ATL and NRC files of the recording ports and the
// session port's open files.
bool InUseByRecording(const CGNSSStreamIOMassStorage& io, const std::string& folder, const char* name);

// ---- the transport's requests ------------------------------------------------------
// Codes 0 and 1, at once: 0 done; 24 no such file (or a protected folder);
// 6 for an index beyond the list; 33 when a file could not be removed.
CGNSSStatus RunRemoveRequest(CGNSSStreamIOMassStorage& io, uint32_t code, const CGNSSRemoveRequest& request);
// Requests 104 and 105 of the file thread.
void RunFileThreadRequest(CGNSSStreamIOMassStorage& io, const CGNSSMail& mail, uint32_t length);
