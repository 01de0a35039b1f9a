// The mass-storage transport of the recording ports M (internal disk), S (SD
// card) and U (USB stick).
//
// Each port owns a storage volume (record/MassStorage.h) and its recording
// files. Two threads of its own do the work:
//   - the write thread takes the data mails (the bytes written to the port)
//     and writes them into the open file; only it writes files;
//   - the file thread carries out requests (PostControl): open the next raw
//     file, close it, close and reopen (a split), open and close the NRC
//     file (record/NrcFile.cpp). It answers the requesting task by an event
//     bit.
// Writers never wait on a file: Write queues the bytes as mails of at most
// the write mailbox's payload size, in order, and a full mailbox is waited
// out for a bounded time.
//
// Raw files are named "G" + site (4 characters) + file letter + year + "."
// + day of year, for example "G____A24.123": the file letters 'A'..'X' run
// through four sequences ('a', 'A', 'B', 'C'), 96 names per site and day.
//
// A close first stops taking the writers' bytes, then lets the write thread
// write out every mail queued before it (a flush handshake bounded by
// kFlushWaitMs of the service clock), so that a recording stopped by command
// or by the shutdown keeps every byte taken. A split (close and reopen) never
// stops taking them: the write thread stops at the split point while the
// file thread closes the file and opens the next, and the bytes queued
// meanwhile go into the next file. Every new raw file (a recording's first,
// a split's next, a ring's next) begins with the station blocks: the writes
// taken from its start until their writer began it wait behind them
// (record/FileStart.h). Bytes taken and lost all the same (the write queue
// stayed full, no file to write them to) are counted and logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"
#include "record/FileStart.h"
#include "record/RingFiles.h"
#include "record/RecordWrite.h"
#include "runtime/File.h"
#include "record/SideFile.h"
#include "runtime/GnssTime.h"

namespace runtime {
class cWork;
}

namespace platform {
class Semaphore;
}
class cMailBox;
class CGNSSQuadBuffer;
class cTask_input;
class cTask_output;
class CGNSSMassStorage;
class CGNSSScriptState;
struct CGNSSMail;
struct CGNSSCopyToPortRequest;
struct CGNSSCopyToUsbRequest;
struct CGNSSCopyForFtpRequest;

// Requests of PostControl (file thread) and their payloads.
inline constexpr uint32_t kStorageRequestOpen = 101;
inline constexpr uint32_t kStorageRequestClose = 102;
inline constexpr uint32_t kStorageRequestSplit = 114;
inline constexpr uint32_t kStorageRequestNrcOpen = 115;   // payload: the task id
inline constexpr uint32_t kStorageRequestNrcClose = 116;  // payload: the task id
inline constexpr uint32_t kStorageRequestLatency = 254;  // write thread
inline constexpr uint32_t kStorageRequestStop = 255;

// Event bits of the requesting task.
inline constexpr uint32_t kStorageEventOpenFailed = 3;
inline constexpr uint32_t kStorageEventOpened = 4;
inline constexpr uint32_t kStorageEventCloseFailed = 5;
inline constexpr uint32_t kStorageEventClosed = 6;
inline constexpr uint32_t kStorageEventMemoryFull = 18;
inline constexpr uint32_t kStorageEventSplit = 29;
inline constexpr uint32_t kStorageEventSizeLimit = 30;
inline constexpr uint32_t kStorageEventNrcOpenFailed = 31;
inline constexpr uint32_t kStorageEventNrcOpened = 32;
inline constexpr uint32_t kStorageEventNrcCloseFailed = 33;
inline constexpr uint32_t kStorageEventNrcClosed = 34;

// Alarms of the write path.
inline constexpr uint32_t CGNSSAlarmFileWrite = 6;      // "File write error"
inline constexpr uint32_t CGNSSAlarmTooManyFiles = 69;  // "Too many files"

// The state byte of a split (request 114) that the requesting task reads
// with its event 29: 5 after the close, 3 after the reopen.
inline constexpr uint8_t kSplitStateClosed = 5;
inline constexpr uint8_t kSplitStateOpened = 3;

// Payload of the open and split requests (36 bytes).
struct CGNSSStorageOpenRequest {
  char name[20] = {};      // empty: the next raw-data name
  uint32_t mode = 0;       // 384 when 0
  uint32_t openFlags = 0;  // CGNSSFile open flags; 0 opens nothing without a name
  uint32_t ring = 0;       // 1: ring recording
  uint32_t taskId = 0;     // signalled with the result
};
static_assert(sizeof(CGNSSStorageOpenRequest) == 36);

struct CGNSSMassStoragePortConfig : CGNSSPortConfig {
  CGNSSMassStoragePortConfig() { portType = kPortTypeMassStorage; }
  char mountRoot[80] = "/dev/mdblock2";
  char rootFolder[256] = "/mnt/nand";
  char fileSystem[12] = "ext3";
  uint32_t volumeIndex = 1;
  uint8_t quadBufferMode = 0;
  // A raw file on the internal disk is split past this many bytes; an NRC
  // file there is switched off past it.
  uint64_t rawFileLimit = 1073741824;
  // An ATL file on the internal disk past this many bytes stops the logging.
  uint64_t atlFileLimit = 1073741824;
  CGNSSMailBoxSettings fileMailBox{0, 2048, 35, 0};
  CGNSSMailBoxSettings writeMailBox{0, 2048, 50, 0};
  CGNSSTaskSettings fileTask{0, "InNand", 180.0, 0, 30000};
  CGNSSTaskSettings writeTask{0, "OutNand", 180.0, 0, 30000};
};

// The start-up settings of recording port 'M', 'S' or 'U' (others: M's).
CGNSSMassStoragePortConfig MassStoragePortSettings(uint8_t letter);

// The four characters of a raw-data name's site part: the site name's first
// four characters, '_' for each missing one.
void SiteNameField(const char* site, char out[5]);

class CGNSSStreamIOMassStorage : public CGNSSStreamIO {
 public:
  static constexpr const char* kTag = "IOMS";
  static constexpr const char* kSource = "..\\src\\MassStorage";
  // Names per site and day.
  static constexpr uint32_t kNamesPerDay = 96;
  // The bound of the flush handshake of a close (service clock).
  static constexpr uint32_t kFlushWaitMs = 30000;
  // The pause after a close before its result is signalled (service clock).
  static constexpr uint32_t kCloseSettleMs = 2000;

  CGNSSStreamIOMassStorage();
  ~CGNSSStreamIOMassStorage() override;

  // Creates and mounts the volume (the internal disk must mount; the SD card
  // and the USB stick may come later), the two threads and mailboxes, and
  // starts the threads: 0, or 37 with nothing left behind. A record that is
  // not a CGNSSMassStoragePortConfig takes the owner's start-up settings.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  // Ends the write thread after the mails queued before (the files get every
  // byte), then the file thread, which closes the open files; unmounts the
  // volume. 0.
  CGNSSStatus Close() override;
  // The bytes for the raw file: the length once queued, 0 when the mailbox
  // stayed full, -1 when the port, its volume or the file is not open.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  // Requests 101, 102, 114 (payload CGNSSStorageOpenRequest, or the task id
  // for 102) to the file thread and 254 (CGNSSLatencyRequest) to the write
  // thread: -1 posted, 0 refused; -1 when the port is not open; 33 for an
  // unknown code.
  int32_t PostControl(uint32_t code, const void* payload) override;
  // Sysstop's close: the file thread closes the open raw file after every
  // byte queued before; waits for that up to `waitMs` of the service clock.
  // No event bit is signalled. True when no raw file is open at the end.
  // The NRC file is closed the same way.
  bool CloseFiles(uint32_t waitMs);
  // The split point of the next split (request 114), placed by a writer in
  // order with its own bytes: every byte queued before goes into the open
  // raw file, every later one into the next. False when no raw file takes
  // bytes or the file thread has requests to carry out (the writer tries
  // again later). A point that no split takes holds the write thread back
  // until it is let go: by ReleaseSplitPoint, or by a close of the raw file.
  bool PlaceSplitPoint();
  void ReleaseSplitPoint();
  // Every new raw file begins with the station blocks (record/FileStart.h):
  // from the place where it starts in the write queue (a recording's open,
  // a split point, a ring rotation) until the thread that writes the blocks
  // began it, the raw-file writes are held, and they follow the blocks. The
  // begin: the new file's number, 0 when no file waits for its begin; the
  // calling thread's writes then pass, and the end lets the held ones follow.
  // The number of the raw file that the writes queued now go into tells a
  // writer whether the file it began is still the one written.
  uint32_t BeginRawFile();
  void EndRawFileBegin(uint32_t file);
  uint32_t RawFileNumber() const { return m_start.Number(); }
  // The number of the newest measurement epoch when the raw file began
  // taking the writers' bytes after none did (a recording's start; a split
  // or a ring's next file keeps it), from the source the program names.
  uint32_t RawStartEpoch() const { return m_rawStartEpoch.load(std::memory_order_acquire); }
  static void SetEpochNumberSource(uint32_t (*lastEpochNumber)());
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  // While a script runs, its commands run on the file task: a command that
  // waits for the board's answer, or for its start, waits there.
  cTask* GetTask() const override;
  bool IsMainFileOpen() const override { return m_rawOpen.load(std::memory_order_acquire); }
  // The ATL file is open.
  bool IsSecondFileOpen() const override { return m_atl.IsOpen(); }
  bool IsThirdFileOpen() const override { return m_nrcOpen.load(std::memory_order_acquire); }
  uint32_t CountOpenFiles() const override {
    return (IsMainFileOpen() ? 1U : 0U) + (m_dfile.IsOpen() ? 1U : 0U) + (m_atl.IsOpen() ? 1U : 0U) +
           (IsThirdFileOpen() ? 1U : 0U);
  }
  // The bytes for the D file (WriteAux), for the ATL file (WriteBlock, port
  // G's mirror) and the NMEA records for the NRC file (record/NrcFile.cpp):
  // as Write, -1 when that file is not open.
  int32_t WriteAux(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t WriteBlock(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t WriteNmeaRecord(const void* data, uint32_t length, int32_t a, int32_t b) override;
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;

  // ---- raw-data names ---------------------------------------------------------
  // A new site restarts the names at 'A', sequence 'a', and renames the open
  // raw file to carry it (record/SiteRename.cpp).
  void SetSiteName(const char* site);
  void RenameOpenRawFile(const char site[5]);
  // The next file letter, moving the sequence on after 'X'.
  char NextFileLetter();
  // The name for today (GNSS time + 2 s, UTC); a new day restarts at 'A',
  // sequence 'a', and uses 'A'.
  void BuildRawFileName(char out[13], char letter);
  void BuildRawFileNameFor(char out[13], char letter, int year, int dayOfYear);
  // The next name that does not exist in the volume's folder: 0, or 33 with
  // alarm 69 when every name of the day is taken.
  CGNSSStatus FindFreeRawFileName(char out[13], int year, int dayOfYear);

  // The name of the open raw file ("" when none), its byte count.
  std::string RawFileName() const;
  // The open raw file: its name, size and opening time; false when none is open.
  bool CurrentFile(std::string* name, uint64_t* size, CGNSSTime* start);
  uint64_t RawBytes() const { return m_rawBytes.load(std::memory_order_acquire); }
  // The bytes taken for a recording file and lost all the same.
  uint64_t LostBytes() const { return m_lostBytes.load(std::memory_order_acquire); }
  // The open D file's and ATL file's names ("" when closed); the D-file switch.
  std::string DFileName() const { return m_dfile.Name(); }
  std::string AtlFileName() const { return m_atl.Name(); }
  bool DFileSwitch() const { return m_dSwitch.load(std::memory_order_acquire); }
  // The open NRC file's path ("" when closed).
  std::string NrcFilePath() const;
  // The ATL file name for now (GNSS time as UTC).
  void BuildLogFileName(char out[32]) const;
  // The state byte of the last split.
  uint8_t SplitState() const { return m_splitState.load(std::memory_order_acquire); }
  // The split state for the task that asked for the split, once: both of a
  // split's signals may find the reopen done, and the second then finds 0.
  uint8_t TakeSplitState() { return m_splitState.exchange(0, std::memory_order_acq_rel); }
  CGNSSMassStorage* Volume() const { return m_volume.get(); }
  // Writing paused by memory full (cleared by the next open).
  bool WritingPaused() const { return m_paused.load(std::memory_order_acquire); }
  // The raw file's data go through 64-KiB quad buffers (the port setting).
  bool QuadBufferMode() const { return m_quad[0] != nullptr; }
  // The script runner's state (record/Script.h); answers of a running script.
  CGNSSScriptState& Script() { return *m_script; }
  int32_t WriteScriptLog(const void* data, uint32_t length, int32_t a, int32_t b) override;

  // ---- copies (record/FileCopies.cpp), in the file thread ------------------------
  // Request 103: every file of the volume's folder into the target port's
  // folder, a ring set as one raw-data file, ".last" and ".ante" left out;
  // the requesting task gets 8, 9 or 10.
  void CopyToPort(const CGNSSCopyToPortRequest& request);
  // Request 112: one file onto the USB stick, answered "$PQRVR,USB,OK" or
  // "$PQRVR,USB,FAIL" on the asking port; a success goes on with the queued
  // list.
  void CopyToUsb(const CGNSSCopyToUsbRequest& request);
  // Request 113: the file to send, or the raw-data file its ring set becomes
  // beside it; its name is kept for the sender (FtpFile, "" when none).
  void CopyForFtp(const CGNSSCopyForFtpRequest& request);
  std::string FtpFile() const;
  // The work of a copy or conversion of the volume (runtime/Wait.h): the
  // storage's, owned by its recording port, from the operation's first step,
  // also for those the storage starts on its own; the service's stop ends it
  // between two files or blocks.
  runtime::cWork StorageWork() const;
  // The ring set of `entry` (a ring ".current" name of this volume) as one
  // raw-data file in the destination's folder, named by the ring's last
  // write: 0 with its name in outName ("" when it failed), or 1 when the
  // entry is no ring file.
  // The join is `work`'s (runtime/Wait.h): it ends between blocks when the
  // work does, and no part of the raw file stays.
  CGNSSStatus CopyRingToRawFile(const char* entry, CGNSSStreamIOMassStorage& destination, char outName[13],
                                const runtime::cWork& work);

  // ---- ring files (record/RingFiles.cpp) ---------------------------------------
  // A ring is being recorded; the rotations since the transport was made.
  bool RingActive() const { return m_ring.active.load(std::memory_order_acquire); }
  uint32_t RingRotations() const { return m_ring.rotations.load(std::memory_order_acquire); }

 private:
  // File thread: the ring flags of an open (with `ring`: the six ring names
  // removed, the volume stamped, `name` set to the ring's file); the close's
  // conversion of a ring and clearing of its flags; request 106 and 107.
  void PrepareRingOpen(bool ring, char* name, size_t size);
  void EndRing();
  // The conversion of the ring files left on the volume into raw files, as
  // `work` (null: run whole, as the close's own conversion) lets it: ended
  // between blocks, a ring's files stay as they are for the next start.
  CGNSSStatus ConvertRingFiles(const runtime::cWork* work);
  // `rawName`: the raw ring's new name once converted ("" before), which
  // the D ring's file follows.
  CGNSSStatus ConvertRingFile(const char* baseName, char rawName[13], const runtime::cWork* work);
  void SendRingStatus(const CGNSSRingStatusRequest& request);
  // Writers (under m_postLock): the rotation mail once the switch is due.
  void PostRingSwitchIfDue();
  // Write thread: mail 107.
  void RotateRing();
  void RotateRingDFile();
  void Fail(const char* step);
  // Queues data mails of `code` (or puts the bytes into quad buffer `quad`)
  // while the file's flag `fileOpen` says its writers are taken.
  int32_t PostData(uint32_t code, uint32_t quad, const std::atomic<bool>& fileOpen, const void* data,
                   uint32_t length);
  // Under m_postLock, in this order at each start of a raw file: the held
  // writes of the start before go into the queue (ReleaseHeldLocked), then
  // what divides the files (a split point, a ring rotation; nothing at an
  // open), then the new file's start is marked: its writes are held for its
  // begin while a writer of the station blocks is there to begin it.
  void ReleaseHeldLocked();
  void MarkRawFileStartLocked();
  // The writers are taken from here on; a start after none were notes the
  // newest epoch's number (RawStartEpoch).
  void StartTaking();
  // A raw-file write (or the latency reply) taken into the hold of a new
  // file that waits for its station blocks: true when held. A hold out of
  // room lets the held writes go first (false: the write goes in behind them).
  bool HoldForStartLocked(uint32_t code, const void* data, uint32_t length);
  // Counts bytes taken and lost; the first of a run is logged with `why`.
  void NoteLost(uint32_t length, const char* why);
  // File thread: the requests of the D file and the ATL file (false: not one
  // of them), record/SideFiles.cpp.
  bool RunSideRequest(const CGNSSMail& mail, uint32_t length);
  void OpenDFile();
  // Stops taking the side file's writers and sends the partly filled block
  // of quad buffer `quad` ahead of a close.
  void PrepareSideClose(CGNSSSideFile& side, uint32_t quad);
  bool CloseAtl();
  // Write thread: a data mail of the D or ATL file; the bytes of quad
  // buffer k (0 raw, 1 D, 2 ATL).
  void WriteSideData(uint32_t code, const uint8_t* data, uint32_t length);
  void WriteBufferData(uint32_t k, const uint8_t* data, uint32_t length);
  void DeleteTasksAndMailBoxes();
  // File thread.
  // The new file's start is marked here unless a split point marked it
  // (`startMarked`).
  // `swap`, a split's hold of m_rawSwapLock, is let go once the next file is open.
  void OpenRaw(const CGNSSStorageOpenRequest& request, uint32_t successBit, bool startMarked = false,
               std::unique_lock<std::mutex>* swap = nullptr);
  // Closes the raw file and the D file. A split keeps their writers taken
  // and writes nothing out: the write thread is held at the split point.
  bool CloseRaw(bool split = false);
  // Request 114.
  void SplitRaw(const CGNSSStorageOpenRequest& request);
  // Posts the split point to the write thread and waits until it is there:
  // the hold's number for m_splitResume, 0 when no write thread holds.
  uint32_t HoldWrites();
  void AfterClose();
  void Signal(uint32_t taskId, uint32_t bit) const;
  // The pause after a close, then the result; nothing for task 0.
  void SettleAndSignal(uint32_t taskId, uint32_t bit) const;
  // Lets the write thread write out every mail queued before this call, and
  // the partly filled block of quad buffer `k` in quad-buffer mode.
  void FlushWrites(uint32_t k = 0);
  // The NRC file (record/NrcFile.cpp): requests 115 and 116.
  void OpenNrc(uint32_t taskId);
  void CloseNrcRequest(uint32_t taskId);
  bool CloseNrc();
  void RunFileMail(const CGNSSMail& mail, uint32_t length);
  // Write thread.
  void RunWriteMail(const CGNSSMail& mail, uint32_t length);
  // `origins`: the span origins of the mails the bytes came in (runtime/Span.h).
  void WriteData(const uint8_t* data, uint32_t length, std::span<const int64_t> origins = {});
  void WriteNrcData(const uint8_t* data, uint32_t length);
  // A short write raises alarm 6 and memory full; a whole one reserves its
  // length on the volume.
  void AfterWrite(RecordWriteResult result, uint32_t length);
  // A full block (param) of quad buffer `k`, or its partly filled one (timer).
  void WriteQuadBlock(uint32_t k, uint32_t block);
  void WriteQuadCurrent(uint32_t k);
  void OnFull(bool shortWrite);

  std::atomic<bool> m_open{false};
  std::unique_ptr<cTask_input> m_fileTask;
  std::unique_ptr<cTask_output> m_writeTask;
  std::unique_ptr<cMailBox> m_fileMailBox;
  std::unique_ptr<cMailBox> m_writeMailBox;
  CGNSSFlushHandshake m_flush;  // under m_postLock for the posts
  // A split: the write thread at the split point, the file thread done.
  CGNSSFlushHandshake m_splitReached;  // under m_postLock for the posts
  CGNSSFlushHandshake m_splitResume;
  std::atomic<uint32_t> m_placedSplit{0};  // a writer's split point not yet taken
  std::atomic<int32_t> m_fileRequests{0};  // requests posted to the file thread and not yet done
  std::atomic<uint64_t> m_lostBytes{0};
  std::atomic<bool> m_losing{false};  // the last bytes were lost: a run goes on
  std::unique_ptr<platform::Semaphore> m_filesClosed;  // released by each close request
  // Quad-buffer mode: buffer 0 carries the raw file's data (1 the D file's,
  // 2 the ATL file's, 3 the NRC file's); none in mailbox mode.
  std::unique_ptr<CGNSSQuadBuffer> m_quad[4];
  std::unique_ptr<CGNSSMassStorage> m_volume;
  std::unique_ptr<CGNSSScriptState> m_script;
  CGNSSMassStoragePortConfig m_settings;
  std::mutex m_postLock;  // mailbox pointers; one write's mails together

  // The raw file: opened and closed by the file thread, written by the
  // write thread, both under m_fileLock.
  mutable std::mutex m_fileLock;
  // A split's swap of the raw file: the file thread holds it from the old
  // file's close to the next file's open, the write thread around each write
  // into the raw file. A write thread that goes on before the split is done
  // (its wait at the split point ran out) writes into one of the two files
  // then, never between them into none. Taken before m_fileLock; whoever
  // holds it takes no m_postLock (a writer holds that while it waits for the
  // write thread).
  std::mutex m_rawSwapLock;
  CGNSSFile m_raw;
  char m_rawName[CGNSSFile::kMaxPath] = {};
  std::atomic<bool> m_rawOpen{false};    // the file is open (or being split)
  std::atomic<bool> m_rawTaking{false};  // the writers are taken: open, or being split, not closing
  std::atomic<uint32_t> m_rawStartEpoch{0};
  CGNSSFileStart m_start;  // the raw file's start and the writes held for its begin, under m_postLock
  std::atomic<uint64_t> m_rawBytes{0};
  uint64_t m_rawSize = 0;  // the file's size after its last whole mail
  CGNSSTime m_rawStart;
  std::atomic<bool> m_paused{false};
  std::atomic<uint8_t> m_splitState{0};
  uint32_t m_signalTask = 0;  // file thread: the task of the open file's request
  CGNSSSideFile m_dfile;
  CGNSSSideFile m_atl;
  std::atomic<bool> m_dSwitch{false};     // opening the raw file opens the D file too
  std::atomic<bool> m_atlStopFed{false};  // the ATL file's size limit stopped the logging
  CGNSSRingState m_ring;
  // The NRC file, like the raw file under m_fileLock.
  CGNSSFile m_nrc;
  std::atomic<bool> m_nrcOpen{false};
  uint64_t m_nrcSize = 0;
  uint64_t m_nrcBytes = 0;  // counted towards the size limit

  // Name state, under m_nameLock.
  mutable std::mutex m_nameLock;
  char m_site[5] = "____";
  char m_fileLetter = 'X';
  char m_sequence = 'C';
  uint16_t m_lastDay = 0;
  std::string m_ftpFile;  // the file request 113 made ready
};

// Sysstop's close of the recording files of ports M, U and S, each waited
// for up to `waitMs` of the service clock.
void CloseRecordingFiles(uint32_t waitMs);

// Makes port type 7 open the mass-storage transport.
void RegisterMassStorageTransport();
