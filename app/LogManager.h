// The daily log: time-stamped lines of the whole service in one file per UTC
// day ("%04d%02d%02d.log") on the log volume (volume record 5 of the storage
// table). Lines written before that volume is ready go to "/Temp/trace.txt",
// which is copied into the day's log once the volume is there.
//
// Any task writes a line with CGNSSLogString::Write; the file itself is
// written by task "back", which receives the lines as mail 114 on the
// receiver mailbox (19) and hands that mail, and the log commands' mails
// 110 to 115, to CGNSSLogManager::OnMail. Every line, whoever writes it and
// whichever file it goes to, is stamped and queued in one step in the log's
// own queue (app/LogLineQueue.h), which keeps the time order of the lines;
// a mail 114 wakes task "back" to write the queued lines, and a writer whose
// line the receiver mailbox does not take (task "back" busy elsewhere, a
// full mailbox) writes them itself, in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/File.h"
#include "runtime/GnssTime.h"
#include "runtime/Status.h"

struct CGNSSMail;

// Mail codes of the log on the receiver mailbox.
inline constexpr uint32_t CGNSSMailLogSettings = 110;
inline constexpr uint32_t CGNSSMailLogStatus = 111;
inline constexpr uint32_t CGNSSMailLogList = 112;
inline constexpr uint32_t CGNSSMailLogDelete = 113;
inline constexpr uint32_t CGNSSMailLogLine = 114;
inline constexpr uint32_t CGNSSMailLogDate = 115;

// How the log reaches its volume. The storage layer installs it; without it
// there is no log volume and every line stays in "/Temp/trace.txt".
struct LogVolumeHooks {
  // Copies the volume's folder (a device path) into out and answers true when
  // the volume exists and reports itself ready.
  bool (*readyPath)(char* out, size_t size) = nullptr;
  // Takes n bytes of the volume's free space: 0, or 33 when the volume is
  // full. Without it the volume's space is not counted.
  CGNSSStatus (*reserveSpace)(uint32_t n) = nullptr;
};
// Not thread-safe: install before the tasks run.
void SetLogVolumeHooks(const LogVolumeHooks& hooks);

class CGNSSLogString {
 public:
  // The longest line, time stamp included.
  static constexpr size_t kMaxLine = 219;

  // Writes "hh:mm:ss: " and the text (cut to 219 characters in all). With
  // the log volume ready the line is posted to task "back" as mail 114, or
  // written at once, behind the lines stamped before it, when `direct` is
  // non-zero (only the last line of the power-off); before that it goes to
  // "/Temp/trace.txt".
  static void Write(const char* text, int direct);
  // The same for the run's last line (the power-off's, the reboot's): the
  // day's file takes no line after it in this run (later lines go to the
  // console). Posted behind the lines queued before it, or written at once
  // when `direct` is non-zero or it cannot be posted.
  static void WriteLast(const char* text, int direct);
};

class CGNSSLogManager {
 public:
  static constexpr const char* kTracePath = "/Temp/trace.txt";
  // A log file name: "yyyymmdd.log".
  static constexpr size_t kFileNameLength = 12;

  virtual ~CGNSSLogManager();
  CGNSSLogManager(const CGNSSLogManager&) = delete;
  CGNSSLogManager& operator=(const CGNSSLogManager&) = delete;

  // The manager; the first use (again after DestroyLogManager) runs Refresh.
  static CGNSSLogManager& Instance();

  // Runs the operation of a log mail (codes 110 to 115): true when the code
  // was one of them.
  bool OnMail(const CGNSSMail& mail);

  // Appends the line and CR LF to the day's file: 1, or 0 when there is no
  // day's file or no room left in it.
  int WriteLine(const char* line);

  // Rereads the settings and the log volume, and purges old logs.
  void Refresh();
  // Follows a change of the date and opens the day's file: 0, or 6 without
  // a log volume.
  CGNSSStatus CheckDayChange();
  // Mail 110: logging on or off, the maximum size of a day's file in bytes
  // and the days a log is kept.
  void SetSettings(bool enabled, uint32_t maxSizeBytes, uint32_t durationDays);
  // Mail 111: the status and contents of the day's file (n = 0) or of the
  // n-th log file, counted from 1, to the port: the lines the file held when
  // asked, 20 ms apart. The log's lock is not held while they go out.
  void SendStatus(char port, uint32_t n);
  // Mail 112: one "$PQRVR,LOG,LST,..." line per log file.
  void SendFileList(char port);
  // Mail 113: n = 0 deletes every log file but the open one, n > 0 the n-th:
  // 1, or 0 when anything failed.
  int DeleteFiles(uint32_t n);
  void SendAckNak(char port, int result);
  // Mail 115: the real-time clock's date has changed.
  void UpdateDate();
  // Copies "/Temp/trace.txt" into the day's file and closes it; called when
  // the log volume has become ready.
  void UpdateStartupLog();
  void PurgeOldLogs();

  // Year, month and day of a log file name; false when it is none.
  static bool ParseFileName(const char* name, int* year, int* month, int* day);
  static bool IsLogFileName(const char* name);

 private:
  friend void DestroyLogManager();
  CGNSSLogManager() = default;
};

// Ends the listings of the log commands (mails 111 and 112) after their
// current line, and refuses new ones until the manager is made again; the
// power-off calls it before its last line, so that task "back" is free to
// write that line.
void EndLogListings();

// Closes the day's file and the trace file and forgets the log volume (and
// ends the listings); the next use starts afresh. Called at power-off and by
// the receiver's clean-up.
void DestroyLogManager();
