// The recording task (task 34, "Record"): it owns the recording decisions.
// It has no mailbox; everything reaches it as an event bit.
//
// At its start it brings up the media: the SD card's change handler in full,
// a settling wait of 8 s (cut short by a stop), the USB change handler, then
// volume 1 is mounted and volume 5, the log volume, is created as a second
// record of "/Storage Disk/GNSS Raw Data" and mounted. The daily log is then
// told (RecordTaskHooks::logVolumeReady) so that it moves its start-up trace
// into the day's file. Afterwards the task follows the presence managers'
// events 27 (SD card) and 28 (USB stick) until it is stopped (event 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Status.h"
#include "runtime/Task.h"

inline constexpr uint32_t kRecordTaskId = 34;
// The settling wait after the SD card's change handler.
inline constexpr uint32_t kRecordStartWaitMs = 8000;
inline constexpr const char* kLogVolumeName = "/Storage Disk/GNSS Raw Data";

struct RecordTaskHooks {
  // The log volume is mounted: the daily log rereads its volume and copies
  // its start-up trace. Called on the recording task's thread.
  void (*logVolumeReady)() = nullptr;
};
// Not thread-safe: install before the task starts.
void SetRecordTaskHooks(const RecordTaskHooks& hooks);

// The log volume for the daily log (app/LogManager.h, LogVolumeHooks): its
// folder while it is mounted, and its space bookkeeping.
bool LogVolumeReadyPath(char* out, size_t size);
CGNSSStatus LogVolumeReserveSpace(uint32_t bytes);

class CGNSSMassStorage;

class cTask_record : public cTask {
 public:
  cTask_record();
  ~cTask_record() override;
  cTask_record(const cTask_record&) = delete;
  cTask_record& operator=(const cTask_record&) = delete;

  uint32_t Run() override;

 private:
  // The start: media, volume 1, the log volume. False when stopped meanwhile.
  bool StartMedia();
  void DropLogVolume();
};

// The factory of task 34 (SetWorkerTaskFactory).
cTask* CreateRecordTask();
