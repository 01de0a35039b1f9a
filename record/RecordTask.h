// The recording task (task 34, "Record"): it owns the recording decisions.
// It has no mailbox; everything reaches it as an event bit.
//
// Raw recording: the REC command sets the record state letter and signals
// event 11; 'R' and 'Y' start a recording on the port of the recording memory
// (M internal disk, S SD card, U USB stick), 'S' and 'N' stop it. The task
// asks the port's mass-storage transport (record/MassStorageIO.h) to open or
// close the raw file and learns the result by event bits 3 to 6. While a
// raw file is open the board is asked for the recording ports' data (the
// recording-ports flag, RecordTaskHooks::recordingPorts); a split (bit 29)
// leaves it set. Memory full (bit 18) stops the recording on the full
// volume; the 1 GiB limit (bit 30) and the recording duration (bit 13, the
// epoch tick) close the file and open the next one.
//
// At its start it brings up the media: the SD card's change handler in full,
// a settling wait of 8 s (cut short by a stop), the USB change handler, then
// volume 1 is mounted and volume 5, the log volume, is created as a second
// record of "/Storage Disk/GNSS Raw Data" and mounted. The daily log is then
// told (RecordTaskHooks::logVolumeReady) so that it moves its start-up trace
// into the day's file. Afterwards the task follows the presence managers'
// events 27 (SD card) and 28 (USB stick) until it is stopped (event 0).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "config/ParamTable.h"
#include "record/AtlRecording.h"
#include "record/NrcRecording.h"

#include "runtime/Status.h"
#include "runtime/EventMask.h"
#include "runtime/Task.h"

inline constexpr uint32_t kRecordTaskId = 34;
// The settling wait after the SD card's change handler.
inline constexpr uint32_t kRecordStartWaitMs = 8000;
inline constexpr const char* kLogVolumeName = "/Storage Disk/GNSS Raw Data";

// Event bits of the recording task (besides the transports' results of
// record/MassStorageIO.h and the media changes 27 and 28).
inline constexpr uint32_t kRecordEventToggle = 1;       // toggle the record state letter
inline constexpr uint32_t kRecordEventSwitch = 11;      // the record state letter changed
inline constexpr uint32_t kRecordEventSetup = 12;       // recording set-up changed
inline constexpr uint32_t kRecordEventEpoch = 13;       // a PVT epoch was stored
inline constexpr uint32_t kRecordEventRequest = 23;     // record on the current port again
inline constexpr uint32_t kRecordEventCopy = 7;         // copy the record port's files to port U
inline constexpr uint32_t kRecordEventConfigLoad = 26;  // load the kept configuration file

// Alarms of the copies and of the sessions.
inline constexpr uint32_t CGNSSAlarmFileTransfer = 22;   // "File transfer error"
inline constexpr uint32_t CGNSSAlarmUsbTransfer = 23;    // "Transfer to USB failed"
inline constexpr uint32_t CGNSSAlarmSessionStart = 99;   // "Session Start failed"
inline constexpr uint32_t CGNSSAlarmSessionStop = 100;   // "Session Stop failed"

// The front end's task and mailbox, told of the end of a copy when the task exists.
inline constexpr uint32_t kFrontEndTaskId = 30;
inline constexpr uint32_t kFrontEndMailBox = 20;
inline constexpr uint32_t kFrontEndMailCopyDone = 65;

struct RecordTaskHooks {
  // The log volume is mounted: the daily log rereads its volume and copies
  // its start-up trace. Called on the recording task's thread.
  void (*logVolumeReady)() = nullptr;
  // Asks the board for the recording ports' data (on) or stops asking.
  void (*recordingPorts)(bool on) = nullptr;
  // Starts or stops the receiver's record timer.
  void (*recordTimer)(bool on) = nullptr;
  // The record interval in seconds (0.05 at 20 Hz).
  double (*recordInterval)() = nullptr;
};
// Not thread-safe: install before the task starts.
void SetRecordTaskHooks(const RecordTaskHooks& hooks);

// The log volume for the daily log (app/LogManager.h, LogVolumeHooks): its
// folder while it is mounted, and its space bookkeeping.
bool LogVolumeReadyPath(char* out, size_t size);
CGNSSStatus LogVolumeReserveSpace(uint32_t bytes);

// Whether task 34 runs and has a raw file open (any task).
bool RecordTaskRecording();

// The record state letter: 'N', 'R' (running), 'S' (stopped), 'Y'. Set by
// REC, read by the REC query; any task.
char RecordStateLetter();
void SetRecordStateLetter(char letter);

// The user's switches of the recordings (REC, ATL) and the recording task's
// start: the start takes the stored switches once the ports already answer
// commands, so that a switch given while it runs must neither be overwritten
// by the stored one nor switched off. A switch stores its state, sets the
// letter and signals the task under this lock; the start takes the stored
// switches under it. Any task; never held while waiting for another task.
std::unique_lock<std::mutex> LockRecordingSwitches();
// The REC command's letter (under LockRecordingSwitches): the task's start
// keeps it instead of the stored one.
void SetRecordStateLetterOfUser(char letter);

// The ports A..Y that asked for file reports: after the next open that a
// record request (event 23) asks a report for, "$PQRVQ,FIL,CUR" is fed into
// the command operation of each of them. Any task.
void AskFileReports(uint8_t port, bool asked);
bool AsksFileReports(uint8_t port);

// The epoch tick: the seconds of week of the PVT epoch just stored go into
// the time reference's epoch seconds, and the recording task is told (bit 13;
// at the end of the thread's notice hold, runtime/NoticeHold.h, when it has one).
void NoteRecordEpoch(double secondsOfWeek);

// Called by the thread that writes the measurement epochs to the recording
// ports, with an epoch's own time, before any of its bytes: the first epoch
// at or after the open raw file's split time (a whole multiple of the
// recording duration within the week) begins the next file, every earlier
// one stays in the file before. True when the split point was placed before
// this epoch: that thread, which also writes the station blocks, writes them
// at once, so that the next file begins with them.
bool NoteRecordEpochBytes(double secondsOfWeek);

// The param of the station blocks' mail (4 to mailbox 13) with which the
// recording task asks for a split that no epoch's writer places (a split
// time seen by the epoch tick alone, the size limit): the task that writes
// the station blocks places the split point in order with its own bytes
// (PlaceRecordSplitForStationBlocks), then writes the blocks right behind
// it. Asked after the reopen instead, the blocks would come behind whatever
// that task wrote meanwhile, and the next file would not begin with them.
inline constexpr uint32_t kStationBlocksAtSplit = 1;

// On that mail, in the thread that writes the station blocks: places the
// split point that the recording task asked for and wakes the task, which
// then splits the file there. True when placed: the caller writes the
// station blocks at once. False when nothing was asked any more (the task
// split or stopped meanwhile), or the point could not be placed: the task
// then splits without it, and asks for the blocks after the reopen.
bool PlaceRecordSplitForStationBlocks();

// Every new raw file of a storage port (M, S or U: a recording's first file,
// a split's next, a ring's next) begins with the station blocks, which the
// thread that writes them begins it with: the raw-file writes taken from the
// file's start on are held until that thread began it, wrote the blocks and
// ended the begin, and follow them (record/FileStart.h). The begin: the new
// file's number, 0 when no file of the port waits for its begin; the calling
// thread's writes go into the file from there on. The end lets the held
// writes follow. The number of the port's raw file that the writes go into
// now, 0 before any: a file begun here is still the one written while the
// number stays. Whether the port's raw file is open.
uint32_t BeginRecordFile(uint8_t port);
void EndRecordFileBegin(uint8_t port, uint32_t file);
uint32_t RecordFileNumber(uint8_t port);
bool RecordFileOpen(uint8_t port);
// Whether the port's recording takes the measurement epoch of that number:
// its raw file is open and the epoch was completed after the recording's
// file began taking the writers' bytes. An epoch completed before went into
// no file, however late its writer came to it. The numbers are those of the
// board data's observation buffer, which the program names here.
bool RecordTakesEpoch(uint8_t port, uint32_t number);
void SetRecordEpochNumberSource(uint32_t (*lastEpochNumber)());

// The split decision of a recording of `durationMinutes` that started at
// `start` (seconds of week), at the epoch tick t (seconds of week, already
// moved on by the record interval) that follows the tick `last` (the file's
// start, or t itself at the first tick of a file whose start it gives): true
// when the file is to be closed and the next one opened.
bool RecordDurationDue(double t, double last, double start, uint32_t durationMinutes);

class CGNSSMassStorage;
class CGNSSStreamIOMassStorage;

class cTask_record : public cTask {
 public:
  cTask_record();
  ~cTask_record() override;
  cTask_record(const cTask_record&) = delete;
  cTask_record& operator=(const cTask_record&) = delete;

  uint32_t Run() override;

  // ---- raw recording (the task's own thread) ---------------------------------
  bool Recording() const { return m_recording; }
  bool Opening() const { return m_opening; }
  uint8_t RecordPort() const { return m_port; }
  // The ATL file (record/AtlRecording.h).
  const CGNSSAtlRecorder& Atl() const { return m_atl; }
  const CGNSSNrcRecording& Nrc() const { return m_nrc; }
  // The sleep flag: the sleep request (PWR,SLP) sets it before the receiver
  // goes off to wake up later.
  void SetSleepFlag() { m_sleep.store(true, std::memory_order_release); }
  bool SleepFlag() const { return m_sleep.load(std::memory_order_acquire); }

 private:
  // The start: media, volume 1, the log volume. False when stopped meanwhile.
  bool StartMedia();
  void DropLogVolume();
  // Reads the stored switches and starts what they ask for.
  void InitRecording();
  // Reacts to the configuration groups that changed since the last look.
  void Refresh(bool force);
  void HandleBits(const CGNSSEventMask& got);
  void ApplySwitch();
  void ToggleRecording();
  void StartRecording();
  void StopRecording();
  void SplitRecording();
  // A split: asked of the station blocks' writer (kStationBlocksAtSplit),
  // or at once when there is none to ask.
  void AskSplit();
  void ManageRecordDuration();
  // Arms the writer's split (NoteRecordEpochBytes) with the open file's next
  // split time, or disarms it while no file records or one opens or closes.
  void ArmSplitWatch();
  void OnOpened(bool split);
  void OnClosed(bool split);
  void OnMemoryFull();
  // The copy request and results (7 to 10), the session errors (14, 16), the
  // report request of event 23 and its drop by an open failure, and the
  // configuration load (26): record/RecordTaskRequests.cpp.
  void HandleRequestBits(const CGNSSEventMask& got);
  // After an open that a record request asked a report for.
  void SendFileReports();
  // The transport of a recording port letter ('-' is M's), or null.
  std::shared_ptr<CGNSSStreamIOMassStorage> Storage(uint8_t port) const;

  uint8_t m_port = 'M';       // the port of the recording memory
  uint8_t m_openPort = 'M';   // the port whose raw file is open
  // Read by other threads (Recording, Opening); changed by the task only.
  std::atomic<bool> m_recording{false};
  std::atomic<bool> m_opening{false};
  std::atomic<bool> m_sleep{false};
  bool m_requested = false;   // a record request waits for the current open or close
  bool m_switchPending = false;  // the record state letter waits to be applied
  uint32_t m_ring = 0;
  bool m_fileReport = false; // a file report is asked for after the next open
  bool m_splitBlocksSent = false;  // the split in flight has the station blocks behind its point
  double m_startTime = 0.0;   // seconds of week of the open file
  bool m_startKnown = false;  // false until an epoch has given the start
  double m_lastTick = 0.0;    // the last epoch tick of the open file, or its start
  CGNSSChangeCount m_memoryCount{};
  CGNSSChangeCount m_siteCount{};
  CGNSSChangeCount m_ringCount{};
  CGNSSAtlRecorder m_atl;
  CGNSSNrcRecording m_nrc;  // the NRC file (record/NrcRecording.h)
};

// The factory of task 34 (SetWorkerTaskFactory).
cTask* CreateRecordTask();
