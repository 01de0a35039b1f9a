// Copies of a recording volume's files: every file to another recording port
// (request 103), one file to the USB stick (request 112), one file made ready
// for an FTP transfer (request 113), and the raw-data file that a ring set
// becomes on the way (CopyRingToRawFile).
//
// All of them run in the source transport's file thread. The copy to another
// port answers the requesting task by event bits (8 done, 9 failed, 10 no
// room); the copy to the USB stick answers the requesting port with
// "$PQRVR,USB,OK" or "$PQRVR,USB,FAIL".
#pragma once

#include <cstdint>
#include <string>

#include "record/MassStorage.h"

// Requests of the file thread (PostControl).
inline constexpr uint32_t kStorageRequestCopyToPort = 103;  // CGNSSCopyToPortRequest
inline constexpr uint32_t kStorageRequestCopyToUsb = 112;   // CGNSSCopyToUsbRequest
inline constexpr uint32_t kStorageRequestCopyForFtp = 113;  // CGNSSCopyForFtpRequest

// Event bits of the task that asked for a copy to another port.
inline constexpr uint32_t kStorageEventCopyDone = 8;
inline constexpr uint32_t kStorageEventCopyFailed = 9;
inline constexpr uint32_t kStorageEventCopyNoSpace = 10;

// The result of CopyRingToRawFile for an entry that is no ring file: the
// caller copies it as it is.
inline constexpr CGNSSStatus CGNSSStatusNotARing = 1;

// Request 103 (8 bytes): the target recording port, named by its letter (the
// stream itself does not fit the request's word), and the task to signal.
struct CGNSSCopyToPortRequest {
  uint32_t port = 'U';
  uint32_t taskId = 0;
};
static_assert(sizeof(CGNSSCopyToPortRequest) == 8);

// Request 112 (288 bytes): the asking port, the source folder below the
// volume's folder (empty: the volume's folder) and the file's name.
struct CGNSSCopyToUsbRequest {
  uint32_t port = 0;
  char folder[260] = {};
  char name[24] = {};
};
static_assert(sizeof(CGNSSCopyToUsbRequest) == 288);

// Request 113 (278 bytes): the file of the volume's folder to send; a ring
// set is first made into a raw-data file beside it.
struct CGNSSCopyForFtpRequest {
  char name[278] = {};
};
static_assert(sizeof(CGNSSCopyForFtpRequest) == 278);

// The list of queued copies to the USB stick: each successful copy feeds the
// next file of the list as "$PQRVS,USB,PUT" into port W. The header (264
// bytes) is followed by one file name a line.
inline constexpr const char* kUsbCopyListPath = "/usr/local/bin/USBFiles.bin";
struct CGNSSUsbCopyListHeader {
  uint32_t count = 0;  // names in the list
  uint32_t total = 0;  // bytes to copy in all
  char destination[252] = {};
  uint32_t next = 0;   // index of the next name to copy
};
static_assert(sizeof(CGNSSUsbCopyListHeader) == 264);

// The copy state that the receiver shows: a copy to the USB stick runs; a
// queued list is being worked through, and the name of its file last fed.
bool UsbCopyInProgress();
bool UsbCopyQueued();
void SetUsbCopyQueued(bool queued);
std::string UsbCopyQueuedName();

// True for a ring file's name ("GRing.current", "DRing.last", ...).
bool IsRingFileName(const char* name);
