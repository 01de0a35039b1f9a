// The files of a recording port beside the raw file: the D file (a second
// raw file, beside the raw file and named like it with 'D' first) and the
// ATL file (the board's internal logging, "ATL_yymmdd_hhmmss.log").
//
// As the raw file, each is opened and closed by the transport's file thread
// and written only by its write thread, both under the file's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "record/RecordWrite.h"
#include "runtime/File.h"
#include "runtime/Status.h"

// Requests of the file thread (PostControl).
inline constexpr uint32_t kStorageRequestAtlOpen = 108;   // payload: the task id
inline constexpr uint32_t kStorageRequestAtlClose = 109;  // payload: the task id
inline constexpr uint32_t kStorageRequestDFileOn = 110;   // no payload
inline constexpr uint32_t kStorageRequestDFileOff = 111;  // no payload

// Event bits of the requesting task.
inline constexpr uint32_t kStorageEventAtlOpenFailed = 19;
inline constexpr uint32_t kStorageEventAtlOpened = 20;
inline constexpr uint32_t kStorageEventAtlCloseFailed = 21;
inline constexpr uint32_t kStorageEventAtlClosed = 22;

// Write-thread data mails of the D file and the ATL file.
inline constexpr uint32_t kMailDFileData = 99;
inline constexpr uint32_t kMailAtlData = 100;

// The quad buffers of the D, ATL and NRC files, and the flush timer codes of
// the four buffers (raw, D, ATL, NRC).
inline constexpr uint32_t kQuadDFile = 1;
inline constexpr uint32_t kQuadAtl = 2;
inline constexpr uint32_t kQuadNrc = 3;
inline constexpr uint32_t kQuadTimerCodes[4] = {104, 105, 106, 140};

// "ATL_yymmdd_hhmmss.log" for a UTC calendar time, e.g. ATL_240502_134501.log.
void FormatAtlFileName(char out[32], int year, int month, int day, double secondsOfDay);

struct CGNSSSideFile {
  // Opens `folder`/`name` with the flags; the byte count starts at 0.
  CGNSSStatus Open(const std::string& folder, const char* name, uint32_t flags);
  // Closes an open file: true when it closed (or none was open). With
  // `keepTaking` (a split) its writers are still taken, for the next file.
  bool Close(bool keepTaking = false);
  // The file itself is open (during a split it is not, while IsOpen is).
  bool HasFile() const {
    std::lock_guard<std::mutex> guard(lock);
    return file.IsOpen();
  }
  // Writes the bytes whole, or cuts the file back to its last whole write.
  // `total`: the bytes written since the open, this write included.
  RecordWriteResult Write(const uint8_t* data, uint32_t length, uint64_t* total);
  // Its writers are taken: the file is open, or being split.
  bool IsOpen() const { return open.load(std::memory_order_acquire); }
  std::string Name() const {
    std::lock_guard<std::mutex> guard(lock);
    return name;
  }

  mutable std::mutex lock;
  CGNSSFile file;
  char name[CGNSSFile::kMaxPath] = {};
  std::atomic<bool> open{false};
  uint64_t bytes = 0;  // since the open, under lock
  uint64_t size = 0;   // the file's size after its last whole write, under lock
};
