// The session transport (port type 13): it records the raw data of the
// recording sessions into a session file, with an optional "D" twin, on the
// internal disk (volume 1) or the USB stick (volume 2), and does the
// sessions' file work: moving or copying the finished files into a
// destination folder and back, removing them, and the sleep request at the
// end of a session.
//
// Like the mass-storage transport it has a write thread, the only writer of
// the files, and a session thread that carries out the requests
// (PostControl) and answers the requesting task by event bits. It shares the
// mass-storage transport's write pieces (record/RecordWrite.h).
//
// The receiver creates no session port; the transport is complete but
// unused by tq5. The RINEX converter (mailbox 50) and the task that takes
// the destination paths (53) are no part of this system: their posts are
// skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"
#include "record/RecordWrite.h"
#include "runtime/File.h"

class cMailBox;
class CGNSSQuadBuffer;
class cTask_input;
class cTask_output;
class CGNSSMassStorage;
struct CGNSSMail;

// Requests of PostControl.
inline constexpr uint32_t kSessionRequestOpen = 1;           // CGNSSSessionOpenRequest
inline constexpr uint32_t kSessionRequestClose = 2;          // the task id (u32)
inline constexpr uint32_t kSessionRequestReopen = 3;         // CGNSSSessionOpenRequest
inline constexpr uint32_t kSessionRequestToOriginal = 112;   // CGNSSSessionOriginalRequest
inline constexpr uint32_t kSessionRequestToDestination = 113;  // CGNSSSessionMoveRequest
inline constexpr uint32_t kSessionRequestRemove = 114;       // the pattern, char[15]
inline constexpr uint32_t kSessionRequestMovePattern = 115;  // CGNSSSessionMoveRequest
inline constexpr uint32_t kSessionRequestSleep = 116;        // one byte
inline constexpr uint32_t kSessionRequestStop = 255;

// Event bits of the requesting task.
inline constexpr uint32_t kSessionEventOpenFailed = 14;
inline constexpr uint32_t kSessionEventOpened = 15;
inline constexpr uint32_t kSessionEventCloseFailed = 16;
inline constexpr uint32_t kSessionEventClosed = 17;
inline constexpr uint32_t kSessionEventMemoryFull = 18;
inline constexpr uint32_t kSessionEventReopened = 29;

// The recording task's state byte after a close-and-reopen's close.
inline constexpr uint8_t kSessionStateReopenClosed = 2;

// Open and close-and-reopen (52 bytes): the file name in the volume's folder
// (empty: nothing is opened), the open flags (0: read only), the mode (384
// when 0), the copy-or-move flag of the conversion and the task to signal.
struct CGNSSSessionOpenRequest {
  char name[36] = {};
  uint32_t openFlags = 0;
  uint32_t mode = 0;
  uint32_t copy = 0;
  uint32_t taskId = 0;
};
static_assert(sizeof(CGNSSSessionOpenRequest) == 52);

// Back into the original folder (14 bytes): the folder in the volume's folder
// whose files go back, and the copy flag (0 moves).
struct CGNSSSessionOriginalRequest {
  char folder[13] = {};
  uint8_t copy = 0;
};
static_assert(sizeof(CGNSSSessionOriginalRequest) == 14);

// To the destination (284 bytes): the source folder (113) or the file
// pattern (115) in the volume's folder, the destination folder below the
// destination volume's folder, and the copy flag (0 moves).
struct CGNSSSessionMoveRequest {
  char source[20] = {};
  char destination[260] = {};
  uint32_t copy = 0;
};
static_assert(sizeof(CGNSSSessionMoveRequest) == 284);

struct CGNSSSessionPortConfig : CGNSSPortConfig {
  CGNSSSessionPortConfig() { portType = kPortTypeSession; }
  uint32_t words[6] = {1, 0, 0, 0, 0, 0};  // a sixth word of 1 selects the USB stick
  uint8_t quadBufferMode = 0;
  CGNSSMailBoxSettings sessionMailBox{0, 2048, 35, 0};
  CGNSSMailBoxSettings writeMailBox{0, 2048, 50, 0};
  CGNSSTaskSettings sessionTask{0, "InSession", 180.0, 0, 30000};
  CGNSSTaskSettings writeTask{0, "OutSession", 180.0, 0, 30000};
};

class CGNSSStreamIOSession : public CGNSSStreamIO {
 public:
  static constexpr const char* kTag = "IOSE";
  // The bound of the flush handshake of a close (service clock).
  static constexpr uint32_t kFlushWaitMs = 30000;

  CGNSSStreamIOSession();
  ~CGNSSStreamIOSession() override;

  // Takes the target volume (37 when it does not exist), creates the two
  // threads and mailboxes (37 on a failure, nothing left behind) and the two
  // quad buffers in quad-buffer mode, and starts the threads. A record that
  // is not a CGNSSSessionPortConfig takes the defaults.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  // Ends the write thread after the data queued before, then the session
  // thread, which closes the files. 0.
  CGNSSStatus Close() override;
  // The session file's bytes (slot 4) and the D file's (slot 5): the length
  // queued, 0 when refused or paused (quad buffers), -1 without the open
  // flag, a mounted volume or an open session file.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t WriteAux(const void* data, uint32_t length, int32_t a, int32_t b) override;
  // Requests 1, 2, 3, 112 to 116 and 255 to the session thread: -1 posted,
  // 0 refused; -1 when the port is not open; 33 for another code.
  int32_t PostControl(uint32_t code, const void* payload) override;
  // The target: the USB stick (2) when the settings' sixth word is set, else
  // the internal disk (1). 0, or 33 when that volume does not exist or (with
  // a trace) while a session file is open on another target.
  CGNSSStatus UpdateTarget(const CGNSSSessionPortConfig& settings);

  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  bool IsMainFileOpen() const override { return m_sessionOpen.load(std::memory_order_acquire); }
  uint32_t GetTargetType() const override { return m_target.load(std::memory_order_acquire); }
  uint32_t CountTargetFiles(uint32_t targetType) const override;
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;

  bool DFileOpen() const { return m_dOpen.load(std::memory_order_acquire); }
  // Opening the session file also opens its "D" twin while set.
  void SetDFile(bool on) { m_dSwitch.store(on, std::memory_order_release); }
  std::string SessionFileName() const;
  bool WritingPaused() const { return m_paused.load(std::memory_order_acquire); }
  bool QuadBufferMode() const { return m_quad[0] != nullptr; }
  CGNSSMassStorage* Volume() const { return m_volume.load(std::memory_order_acquire); }
  // The recording task's state byte that a close-and-reopen sets.
  uint8_t SessionState() const { return m_state.load(std::memory_order_acquire); }

 private:
  void DeleteTasksAndMailBoxes();
  void Signal(uint32_t taskId, uint32_t bit) const;
  // Session thread.
  void OpenFiles(const CGNSSSessionOpenRequest& request);
  bool CloseFiles();
  void UpdateSizes();
  void FlushWrites(uint32_t k);
  void ToOriginalFolder(const CGNSSSessionOriginalRequest& request);
  void ToDestination(const CGNSSSessionMoveRequest& request, bool pattern);
  void RemovePattern(const char* pattern);
  void GoToSleep();
  void RunRequest(const CGNSSMail& mail, uint32_t length);
  // Write thread.
  void WriteInto(uint32_t k, const uint8_t* data, uint32_t length, bool fromBuffer);

  std::atomic<bool> m_open{false};
  std::atomic<uint32_t> m_target{1};
  std::atomic<CGNSSMassStorage*> m_volume{nullptr};
  std::unique_ptr<cTask_input> m_sessionTask;
  std::unique_ptr<cTask_output> m_writeTask;
  std::unique_ptr<cMailBox> m_sessionMailBox;
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<CGNSSQuadBuffer> m_quad[2];  // the session file's, the D file's
  CGNSSFlushHandshake m_flush;
  CGNSSSessionPortConfig m_settings;
  std::mutex m_postLock;  // mailbox pointers; one write's mails together

  // The files: opened and closed by the session thread, written by the write
  // thread, under m_fileLock.
  mutable std::mutex m_fileLock;
  CGNSSFile m_files[2];  // the session file, the D file
  uint64_t m_sizes[2] = {};
  char m_name[CGNSSFile::kMaxPath] = {};
  std::atomic<bool> m_sessionOpen{false};
  std::atomic<bool> m_dOpen{false};
  std::atomic<bool> m_closedOnce{false};  // a close-and-reopen has begun
  std::atomic<bool> m_dSwitch{false};
  std::atomic<bool> m_paused{false};
  std::atomic<uint8_t> m_state{0};
};

// One entry of a session table (36 bytes): valid byte, state word (1
// running), and the rest of the session's record.
struct CGNSSSessionEntry {
  uint8_t valid = 0;
  uint8_t reserved[3] = {};
  uint32_t state = 0;
  uint8_t rest[28] = {};
};
static_assert(sizeof(CGNSSSessionEntry) == 36);
inline constexpr uint32_t kSessionStateRunning = 1;

// A session table as its owner keeps it: the entries and the current one.
struct CGNSSSessionTable {
  const CGNSSSessionEntry* entries = nullptr;
  uint32_t count = 0;
  uint32_t current = 0;
};

// For the recording listing: the index of the current session when sessions
// are on (group 69 item 179 'Y'), the current entry is valid and running;
// otherwise -1.
int32_t GetRunningSessionIndex(const CGNSSSessionTable& table);

// The session table of the session schedule, as its owner publishes it for
// the listing (an empty table until one is published). The owner keeps the
// entries alive until it publishes another table.
void PublishSessionTable(const CGNSSSessionTable& table);
CGNSSSessionTable PublishedSessionTable();

// Makes port type 13 open the session transport.
