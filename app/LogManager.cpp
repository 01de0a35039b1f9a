#include "app/LogManager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AlarmManager.h"
#include "app/ApplicationHooks.h"
#include "app/LogLineQueue.h"
#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "runtime/Directory.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr uint32_t kReceiverMailBox = 19;
constexpr char kNoPort = 'N';
constexpr uint32_t kMegabyte = 1048576;
constexpr size_t kPathSize = 1024;
// Room for "yyyymmdd.log" of any date the calendar gives.
constexpr size_t kNameSize = 40;
// The log_info settings when they cannot be read.
constexpr uint8_t kDefaultMaxSizeMb = 1;
constexpr uint8_t kDefaultDuration = 5;
// Pauses between the lines of the listings.
constexpr uint32_t kStatusLinePauseMs = 20;
constexpr uint32_t kLogListLinePauseMs = 50;
constexpr uint32_t kStatusReadSize = 1024;
constexpr uint32_t kTraceReadSize = 255;

LogVolumeHooks g_volumeHooks;

// A calendar day.
struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const Day&) const = default;
};

// The state of the day's file and the log volume, under g_logLock.
struct LogState {
  bool created = false;
  bool hasVolume = false;
  char volumePath[CGNSSFile::kMaxPath] = {};
  bool enabled = true;
  uint32_t maxSize = kDefaultMaxSizeMb * kMegabyte;
  uint8_t duration = kDefaultDuration;
  Day today;
  bool dateUpdated = false;
  char fileName[kNameSize] = {};
  char filePath[kPathSize] = {};
  // The time's offset (ClockOffsetMs) when the file took its name.
  double nameClockOffsetMs = 0.0;
  double size = 0.0;
  CGNSSFile logFile;
};

std::mutex g_logLock;
LogState g_state;

// Set once the run's last line (the power-off's, the reboot's) is in the
// day's file, which then takes no more lines in this run: a line that a task
// still writes during the shutdown goes to the console only. Cleared when a
// run's log begins (the volume hooks installed); a copy of the trace file
// later in the run (a volume that became ready during the stop) leaves it.
std::atomic<bool> g_lastLineWritten{false};

// Set by EndLogListings (the power-off) and DestroyLogManager: a running
// listing stops after its current line, and none starts, until the manager
// is made again.
std::atomic<bool> g_listingsEnded{false};

// The early-line file, under g_traceLock. The copy into the log holds the
// lock for its whole run, so writers wait for it instead of losing lines.
std::mutex g_traceLock;
CGNSSFile g_traceFile;
// The trace file stays in "/Temp" after its copy. Beside it, kTraceCopiedPath
// holds its size when it was copied into a day's log (none when it is
// missing): a run that stops before its copy (a quit, a reboot in the first
// seconds) leaves its lines to the next run, which keeps them, adds its own
// behind them and copies them all, in order. A trace file whose lines are
// all copied is emptied before it takes new ones, so a copy takes the whole
// file.
constexpr const char* kTraceCopiedPath = "/Temp/trace.copied";
constexpr const char* kTraceCopiedNewPath = "/Temp/trace.copied.new";
// Set once this run has looked for lines that earlier runs left uncopied in
// the trace file (LookForLeftTraceLines).
std::atomic<bool> g_traceLooked{false};
// Mirrors g_traceFile.IsOpen() for readers outside g_traceLock. While the
// trace file holds lines not yet copied into the day's log, later lines join
// it even once the volume is ready, so the day's log keeps their order.
std::atomic<bool> g_tracePending{false};
// Set when the run's last line went to the trace file: once it is copied,
// the day's file takes no more lines in this run.
std::atomic<bool> g_lastLineInTrace{false};

// Set while this thread is inside the log manager (holding g_logLock or
// g_traceLock): a line it writes then (an alarm, a refused link of a file
// the log opens) is only posted, never written in place, so the manager's
// locks are never taken twice.
thread_local bool t_inLog = false;

// Holds a lock of the log with t_inLog set, as it was again afterwards.
class InLogLock {
 public:
  explicit InLogLock(std::mutex& lock) : m_lock(lock), m_wasInLog(t_inLog) { t_inLog = true; }
  ~InLogLock() { t_inLog = m_wasInLog; }
  InLogLock(const InLogLock&) = delete;
  InLogLock& operator=(const InLogLock&) = delete;

 private:
  std::lock_guard<std::mutex> m_lock;
  bool m_wasInLog;
};

class LogGuard : public InLogLock {
 public:
  LogGuard() : InLogLock(g_logLock) {}
};

class TraceGuard : public InLogLock {
 public:
  TraceGuard() : InLogLock(g_traceLock) {}
};

// The current UTC day and time of day, through the same conversions as the
// line prefix.
std::tm NowBrokenDown() {
  const CGNSSDateTime date = CGNSSTime::Now().ToCalendar();
  const uint32_t seconds = CalendarToSeconds(date);
  return *SecondsToCalendarStatic(&seconds);
}

Day Today() {
  const std::tm tm = NowBrokenDown();
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

CGNSSDateTime ToDateTime(const Day& day) {
  CGNSSDateTime date;
  date.m_day = static_cast<int16_t>(day.day);
  date.m_month = static_cast<int16_t>(day.month);
  date.m_year = static_cast<int16_t>(day.year);
  return date;
}

void FileNameOf(const Day& day, char (&out)[kNameSize]) {
  std::snprintf(out, sizeof out, "%04d%02d%02d.log", day.year, day.month, day.day);
}

template <size_t N>
void CopyLogText(char (&out)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool VolumeReadyPath(char* out, size_t size) {
  return g_volumeHooks.readyPath != nullptr && g_volumeHooks.readyPath(out, size);
}

bool VolumeReady() {
  char path[CGNSSFile::kMaxPath];
  return VolumeReadyPath(path, sizeof path);
}

// "hh:mm:ss: <text>" of now into `line` (kMaxLine + 1 bytes), cut to size.
void StampLine(char* line, const char* text) {
  const std::tm now = NowBrokenDown();
  std::snprintf(line, CGNSSLogString::kMaxLine + 1, "%02d:%02d:%02d: %s", now.tm_hour, now.tm_min, now.tm_sec,
                text != nullptr ? text : "");
}

// ---- the trace file, with g_traceLock held --------------------------------

uint64_t ReadTraceCopiedLocked() {
  CGNSSFile marker;
  if (marker.Open(kTraceCopiedPath, "r") != CGNSSStatusOk) return 0;
  char text[24] = {};
  const int32_t got = marker.Read(text, sizeof text - 1);
  marker.Close();
  if (got <= 0) return 0;
  return std::strtoull(text, nullptr, 10);
}

// Written whole or not at all (a new file put in the old one's place).
void WriteTraceCopiedLocked(uint64_t copied) {
  CGNSSFile marker;
  if (marker.Open(kTraceCopiedNewPath, "w") != CGNSSStatusOk) return;
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(copied));
  const bool written = marker.Write(text, static_cast<uint32_t>(length)) == length;
  marker.Close();
  if (written) RenamePath(kTraceCopiedNewPath, kTraceCopiedPath);
}

// Opens the trace file on the lines that earlier runs left uncopied, to go on
// behind them: true when there are any.
bool OpenLeftTraceLocked() {
  const uint64_t copied = ReadTraceCopiedLocked();
  CGNSSFile left;
  if (left.Open(CGNSSLogManager::kTracePath, "r") != CGNSSStatusOk) return false;
  const uint64_t size = left.GetSize();
  left.Close();
  if (size <= copied || g_traceFile.Open(CGNSSLogManager::kTracePath, "a+") != CGNSSStatusOk) return false;
  g_tracePending.store(true, std::memory_order_release);
  return true;
}

// Opens the trace file for this run's first early line: behind the lines
// left uncopied, else empty. False when it cannot be opened.
bool OpenTraceLocked() {
  if (OpenLeftTraceLocked()) return true;
  // Cleared before the file is emptied: a stop in between copies old lines
  // twice rather than losing new ones.
  RemovePath(kTraceCopiedPath);
  if (g_traceFile.Open(CGNSSLogManager::kTracePath, "w+") != CGNSSStatusOk) return false;
  g_tracePending.store(true, std::memory_order_release);
  return true;
}

// Once a run (again after DestroyLogManager): lines that an earlier run left
// uncopied in the trace file come before any line of this one, so they keep
// the trace file open and this run's lines join it until the copy.
void LookForLeftTraceLines() {
  if (g_traceLooked.load(std::memory_order_acquire)) return;
  TraceGuard guard;
  if (g_traceLooked.load(std::memory_order_relaxed)) return;
  if (!g_traceFile.IsOpen()) OpenLeftTraceLocked();
  g_traceLooked.store(true, std::memory_order_release);
}

// Set by a writing thread for the line it adds: the thread writes the line
// itself, as a `direct` line or one for the early-line file (the log volume
// not ready, or that file's lines not yet copied), which the writing task
// writes itself.
thread_local bool t_lineWrittenHere = false;

static_assert(CLogLineQueue::kTextSize == CGNSSLogString::kMaxLine + 1, "a queued line holds a whole log line");
void StampQueuedLine(char* out, const char* text) { StampLine(out, text); }
bool OnLineQueued(const CLogLineQueue::Line& line);
void WriteQueuedLine(const CLogLineQueue::Line& line);

// Every line of the log, in the order of its stamp.
CLogLineQueue g_lines({StampQueuedLine, OnLineQueued, WriteQueuedLine});

// Under the queue's lock, for the line just queued: posts it to task "back",
// which writes the queued lines at its mail. True when the adding thread is
// to write them now: a line it writes itself, or one that the receiver
// mailbox does not take (no mailbox before task "back" starts or after it
// ends, or a full one: task "back" is busy elsewhere, a log listing, and the
// lines would wait for it).
// Lines come from any thread, also while the shutdown deletes the mailbox:
// the post goes by id.
bool OnLineQueued(const CLogLineQueue::Line& line) {
  if (t_lineWrittenHere) return true;
  const auto length = static_cast<uint32_t>(std::strlen(line.text) + 1);
  return SendMailAuxTo(kReceiverMailBox, CGNSSMailLogLine, kNoPort, 0, length, line.text) != CGNSSStatusOk;
}

struct LogFileEntry {
  std::string name;
  uint64_t size = 0;
};

// The log files of the folder in name order (oldest first), or nothing when
// the folder cannot be listed.
std::optional<std::vector<LogFileEntry>> ListLogFiles(const char* folder) {
  std::vector<LogFileEntry> files;
  platform::FindData data;
  platform::FindHandle find = platform::FindFirst(std::string(folder) + "/*", &data);
  if (find == nullptr) {
    if (platform::LastError() == platform::kErrorNoMoreFiles) return files;
    return std::nullopt;
  }
  do {
    if ((data.info.attributes & platform::kFileAttributeDirectory) == 0 &&
        CGNSSLogManager::IsLogFileName(data.name.c_str())) {
      files.push_back({data.name, data.info.size});
    }
  } while (platform::FindNext(find, &data));
  platform::FindClose(find);
  std::sort(files.begin(), files.end(),
            [](const LogFileEntry& a, const LogFileEntry& b) { return a.name < b.name; });
  return files;
}

std::string PathIn(const char* folder, const std::string& name) { return std::string(folder) + "/" + name; }

// The time of the lines (GNSS time, which the board's epochs and the date
// command set) minus the service's time line: it stays put while time
// passes and moves only when that time is set.
double ClockOffsetMs() {
  return CGNSSTime::Now().ToSeconds() * 1000.0 - static_cast<double>(platform::MonotonicMs());
}

// A set by less than this is one of the time's own small corrections.
constexpr double kClockSetMs = 60000.0;

// The pause after a listing's line; false once the listings were ended.
bool ListingPause(uint32_t ms) {
  if (g_listingsEnded.load(std::memory_order_acquire)) return false;
  // The pause gives way to the service's stop, which ends the listing too.
  if (runtime::Pause(runtime::StopOnlyWork(), ms) != runtime::cWaitEnd::kTimeout) return false;
  return !g_listingsEnded.load(std::memory_order_acquire);
}

// ---- with g_logLock held ----------------------------------------------------

void ReadSettingsLocked() {
  LogState& s = g_state;
  s.enabled = cfg::Get(cfg::log_info::state, 0, 0, "ON") != "OFF";
  s.maxSize = cfg::Get(cfg::log_info::max_size, 0, 0, kDefaultMaxSizeMb) * kMegabyte;
  s.duration = cfg::Get(cfg::log_info::duration, 0, 0, kDefaultDuration);
}

bool IsOpenLogPath(const std::string& path) {
  return g_state.logFile.IsOpen() && path == g_state.logFile.Path();
}

void PurgeOldLogsLocked() {
  LogState& s = g_state;
  if (!s.hasVolume) return;
  const std::optional<std::vector<LogFileEntry>> files = ListLogFiles(s.volumePath);
  if (!files) return;
  const CGNSSDateTime today = ToDateTime(s.today);
  for (const LogFileEntry& file : *files) {
    Day day;
    CGNSSLogManager::ParseFileName(file.name.c_str(), &day.year, &day.month, &day.day);
    if (CalendarDaysBetween(today, ToDateTime(day)) < s.duration) continue;
    const std::string path = PathIn(s.volumePath, file.name);
    if (!IsOpenLogPath(path)) RemovePath(path.c_str());
  }
}

void TakeFileNameLocked(const Day& day) {
  LogState& s = g_state;
  FileNameOf(day, s.fileName);
  CopyLogText(s.filePath, std::string(s.volumePath) + "/" + s.fileName);
  s.nameClockOffsetMs = ClockOffsetMs();
}

// Opens the current path for appending and takes its length as the size.
void OpenDayFileLocked() {
  LogState& s = g_state;
  if (s.logFile.Open(s.filePath, "+a") != CGNSSStatusOk) return;
  s.logFile.Seek(0, 2);
  s.size = static_cast<double>(s.logFile.GetSize());
}

// The day's file of the corrected date was there already (an earlier run on
// that date): the lines written so far go on at its end instead.
void AppendToDayFileLocked(const std::string& from) {
  LogState& s = g_state;
  CGNSSFile old;
  if (!s.logFile.IsOpen() || old.Open(from.c_str(), "r") != CGNSSStatusOk) return;
  char buffer[1024];
  int32_t got = 0;
  bool whole = true;
  while ((got = old.Read(buffer, sizeof buffer)) > 0) {
    if (s.logFile.Write(buffer, static_cast<uint32_t>(got)) != got) {
      whole = false;
      break;
    }
    s.size += got;
  }
  old.Close();
  if (whole && got == 0) RemovePath(from.c_str());
}

void CloseDayFileLocked() {
  if (g_state.logFile.IsOpen()) g_state.logFile.Close();
}

// True when the day's file must take the name of `today` rather than give
// way to a new file: the clock was set since the file took its name, and by
// the new date the file is old enough for the purge. Its lines were stamped
// by a clock that was wrong; they belong to the day the clock now shows.
// A day that passed, or a set that leaves the file young enough, opens a new
// file and keeps this one.
bool DayFileMustMoveLocked(const Day& today) {
  const LogState& s = g_state;
  if (!s.logFile.IsOpen()) return false;
  const double set = ClockOffsetMs() - s.nameClockOffsetMs;
  if (set > -kClockSetMs && set < kClockSetMs) return false;
  Day named;
  if (!CGNSSLogManager::ParseFileName(s.fileName, &named.year, &named.month, &named.day)) return false;
  return CalendarDaysBetween(ToDateTime(today), ToDateTime(named)) >= s.duration;
}

// Moves the open day's file to the name of `today` and opens it there; where
// that day's file exists already (an earlier run on that date), the lines go
// on at its end. The caller purges afterwards: the moved file, open, is kept.
void MoveDayFileLocked(const Day& today) {
  LogState& s = g_state;
  char name[kNameSize];
  FileNameOf(today, name);
  ConsolePrintf("Need to update Log file name from %s to %s\r\n", s.fileName, name);
  const std::string oldPath = s.filePath;
  CloseDayFileLocked();
  TakeFileNameLocked(today);
  const bool moved = RenamePath(oldPath.c_str(), s.filePath) == CGNSSStatusOk;
  OpenDayFileLocked();
  if (!moved) AppendToDayFileLocked(oldPath);
}

void RefreshLocked() {
  LogState& s = g_state;
  ReadSettingsLocked();
  const Day today = Today();
  char path[CGNSSFile::kMaxPath];
  if (VolumeReadyPath(path, sizeof path)) {
    ConsolePrintf("CGNSSLogManager: Directory USER is now available !!!\r\n");
    s.hasVolume = true;
    CopyLogText(s.volumePath, path);
    TakeFileNameLocked(today);
  }
  s.today = today;
  // Before the board has set the clock, the host's date may make the logs of
  // the board's days look old: the first date update purges instead.
  if (s.dateUpdated) PurgeOldLogsLocked();
}

CGNSSStatus CheckDayChangeLocked() {
  LogState& s = g_state;
  if (!s.hasVolume) {
    RefreshLocked();
    if (!s.hasVolume) return CGNSSStatusRefused;
  }
  bool dayChanged = false;
  if (s.dateUpdated) {
    const Day today = Today();
    if (!(today == s.today)) {
      s.today = today;
      ConsolePrintf("CGNSSLogManager: Change of day\n");
      // The purge runs with the day's file open, so it keeps that file.
      if (s.enabled && DayFileMustMoveLocked(today)) {
        MoveDayFileLocked(today);
      } else {
        dayChanged = true;
      }
      PurgeOldLogsLocked();
    }
  }
  if (!s.enabled) {
    CloseDayFileLocked();
    s.fileName[0] = '\0';
    s.filePath[0] = '\0';
    s.size = 0.0;
    return CGNSSStatusOk;
  }
  if (s.logFile.IsOpen() && !dayChanged) return CGNSSStatusOk;
  CloseDayFileLocked();
  TakeFileNameLocked(Today());
  OpenDayFileLocked();
  return CGNSSStatusOk;
}

bool HasRoomLocked(uint32_t n) {
  LogState& s = g_state;
  if (!s.hasVolume) return false;
  if (g_volumeHooks.reserveSpace != nullptr && g_volumeHooks.reserveSpace(n) != CGNSSStatusOk) return false;
  if (s.size + n >= s.maxSize) return false;
  s.size += n;
  return true;
}

int WriteLineLocked(const char* line) {
  if (g_lastLineWritten.load(std::memory_order_acquire)) {
    ConsolePrintf("After the last log line: %s\r\n", line);
    return 0;
  }
  if (CheckDayChangeLocked() != CGNSSStatusOk || !g_state.logFile.IsOpen()) return 0;
  if (!HasRoomLocked(static_cast<uint32_t>(std::strlen(line) + 2))) return 0;
  return g_state.logFile.WriteLine(line) == CGNSSStatusOk ? 1 : 0;
}

void SendNak(char port) { PortSendAnswer(port, "$PQRVR,NAK", 1); }

// One line of a listed log file from byte `offset`, read under the lock: the
// day's file through its handle, which is put back at its end for the
// writer (a file is open once only); any other file is opened for the one
// line. The line's length, or 0 at the end or when the file is gone.
uint32_t ReadListedLine(const std::string& path, uint64_t offset, char* text, uint32_t size) {
  if (offset > static_cast<uint64_t>(INT32_MAX)) return 0;
  const auto at = static_cast<int32_t>(offset);
  LogGuard guard;
  if (IsOpenLogPath(path)) {
    CGNSSFile& file = g_state.logFile;
    const uint32_t got = file.Seek(at, 0) >= 0 ? file.ReadLine(text, size, '\n') : 0;
    file.Seek(0, 2);
    return got;
  }
  CGNSSFile file;
  if (file.Open(path.c_str(), "r") != CGNSSStatusOk || file.Seek(at, 0) < 0) return 0;
  return file.ReadLine(text, size, '\n');
}

}  // namespace

void SetLogVolumeHooks(const LogVolumeHooks& hooks) {
  g_volumeHooks = hooks;
  // A run's log begins.
  g_lastLineWritten.store(false, std::memory_order_release);
  g_lastLineInTrace.store(false, std::memory_order_release);
}

// ---- CGNSSLogString -----------------------------------------------------------

namespace {

// Writes the run's last line and closes the day's file to later lines.
int WriteLastLine(const char* line) {
  LogGuard guard;
  const int written = WriteLineLocked(line);
  g_lastLineWritten.store(true, std::memory_order_release);
  return written;
}

// A queued line into the early-line file, while the log volume is not ready
// or that file's lines wait for their copy: true when it went there (or
// nowhere: the mailbox-full alarm, which writing could only raise again, and
// a line after the run's last one, which the next run's copy would bring).
bool WriteEarlyLine(const CLogLineQueue::Line& line) {
  bool afterLast = false;
  bool written = false;
  {
    TraceGuard guard;
    if (VolumeReady() && !g_traceFile.IsOpen()) return false;
    if (g_lastLineInTrace.load(std::memory_order_acquire) || g_lastLineWritten.load(std::memory_order_acquire)) {
      afterLast = true;
    } else if (std::strstr(line.text, "WARN,24") == nullptr && (g_traceFile.IsOpen() || OpenTraceLocked())) {
      g_traceFile.WriteLine(line.text);
      if (line.last) g_lastLineInTrace.store(true, std::memory_order_release);
      written = true;
    }
  }
  if (afterLast) ConsolePrintf("After the last log line: %s\r\n", line.text);
  if (written) TracePrintf("CGNSSLogString : Write in temporary file %s \n", line.text);
  return true;
}

// The queue's writer: each line where it belongs, in the queue's order.
void WriteQueuedLine(const CLogLineQueue::Line& line) {
  if (WriteEarlyLine(line)) return;
  if (line.last) {
    WriteLastLine(line.text);
  } else {
    CGNSSLogManager::Instance().WriteLine(line.text);
  }
}

// Queues the line. Lines from inside the log itself (its lock held) are
// written by the queue's writer; a `direct` line is in its file on return.
void AddLine(const char* text, bool last, int direct) {
  if (!t_inLog) LookForLeftTraceLines();
  // A line from inside the log is posted, whatever its file: task "back"
  // (or the writer at work) writes it.
  t_lineWrittenHere =
      !t_inLog && (direct != 0 || !VolumeReady() || g_tracePending.load(std::memory_order_acquire));
  const CLogLineQueue::Writing writing = t_inLog       ? CLogLineQueue::Writing::kNever
                                         : direct != 0 ? CLogLineQueue::Writing::kAtOnce
                                                       : CLogLineQueue::Writing::kMay;
  if (!g_lines.Add(text, last, writing)) {
    ConsolePrintf("Log line lost (%zu lines wait for the log): %s\r\n", CLogLineQueue::kCapacity,
                  text != nullptr ? text : "");
  }
}

}  // namespace

void CGNSSLogString::WriteLast(const char* text, int direct) { AddLine(text, true, direct); }

void CGNSSLogString::Write(const char* text, int direct) { AddLine(text, false, direct); }

// ---- CGNSSLogManager ---------------------------------------------------------

CGNSSLogManager::~CGNSSLogManager() = default;

CGNSSLogManager& CGNSSLogManager::Instance() {
  static CGNSSLogManager manager;
  LogGuard guard;
  if (!g_state.created) {
    g_state.created = true;
    g_listingsEnded.store(false, std::memory_order_release);
    RefreshLocked();
  }
  return manager;
}

bool CGNSSLogManager::IsLogFileName(const char* name) {
  if (name == nullptr || std::strlen(name) != kFileNameLength) return false;
  if (std::strcmp(name + 8, ".log") != 0) return false;
  // Only the names the manager gives its files: other files on the volume are
  // never listed, counted or purged.
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool CGNSSLogManager::ParseFileName(const char* name, int* year, int* month, int* day) {
  if (!IsLogFileName(name)) return false;
  auto number = [name](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + (name[i] - '0');
    return value;
  };
  *year = number(0, 4);
  *month = number(4, 2);
  *day = number(6, 2);
  return true;
}

bool CGNSSLogManager::OnMail(const CGNSSMail& mail) {
  const char port = static_cast<char>(mail.param & 0xFF);
  const uint32_t first = mail.length >= 1 ? mail.data[0] : 0;
  switch (mail.code) {
    case CGNSSMailLogSettings: {
      uint32_t words[3] = {1, kDefaultMaxSizeMb * kMegabyte, kDefaultDuration};
      std::memcpy(words, mail.data, std::min<size_t>(mail.length, sizeof words));
      SetSettings(words[0] != 0, words[1], words[2]);
      break;
    }
    case CGNSSMailLogStatus:
      SendStatus(port, first);
      break;
    case CGNSSMailLogList:
      SendFileList(port);
      break;
    case CGNSSMailLogDelete:
      SendAckNak(port, DeleteFiles(first));
      break;
    case CGNSSMailLogLine:
      // The mail carries its line; the log's queue holds it with every line
      // queued before and after it, written below in order.
      break;
    case CGNSSMailLogDate:
      UpdateDate();
      break;
    default:
      return false;
  }
  // The queued lines, those that the operation raised with the log's lock
  // held among them.
  g_lines.Write(false);
  return true;
}

int CGNSSLogManager::WriteLine(const char* line) {
  if (line == nullptr) return 0;
  LogGuard guard;
  return WriteLineLocked(line);
}

void CGNSSLogManager::Refresh() {
  LogGuard guard;
  RefreshLocked();
}

CGNSSStatus CGNSSLogManager::CheckDayChange() {
  LogGuard guard;
  return CheckDayChangeLocked();
}

void CGNSSLogManager::PurgeOldLogs() {
  LogGuard guard;
  PurgeOldLogsLocked();
}

void CGNSSLogManager::SetSettings(bool enabled, uint32_t maxSizeBytes, uint32_t durationDays) {
  LogGuard guard;
  g_state.enabled = enabled;
  g_state.maxSize = maxSizeBytes;
  g_state.duration = static_cast<uint8_t>(durationDays);
  CheckDayChangeLocked();
}

void CGNSSLogManager::SendStatus(char port, uint32_t n) {
  // The file and the heading are taken under the lock; the lines go out
  // without it, so that the log goes on being written during the listing's
  // pauses. Each line is read under the lock by ReadListedLine, up to the
  // file's length when asked: the lines written meanwhile are not listed.
  std::string path;
  std::string name;
  uint64_t length = 0;
  int maxSizeMb = 0;
  int duration = 0;
  {
    LogGuard guard;
    LogState& s = g_state;
    if (!s.hasVolume) RefreshLocked();
    if (!s.hasVolume || !PortHasStream(port)) return;
    if (n > 0) {
      const std::optional<std::vector<LogFileEntry>> files = ListLogFiles(s.volumePath);
      if (files && n <= files->size()) {
        name = (*files)[n - 1].name;
        path = PathIn(s.volumePath, name);
      }
    } else {
      if (!s.logFile.IsOpen()) CheckDayChangeLocked();
      name = s.fileName;
      path = s.filePath;
    }
    if (!path.empty() && IsOpenLogPath(path)) {
      length = s.logFile.GetSize();
    } else if (CGNSSFile file; !path.empty() && file.Open(path.c_str(), "r") == CGNSSStatusOk) {
      length = file.GetSize();
    } else {
      path.clear();
    }
    maxSizeMb = static_cast<int>(s.maxSize / kMegabyte % 256);
    duration = s.duration;
  }
  if (path.empty()) {
    SendNak(port);
    return;
  }

  Day day;
  ParseFileName(name.c_str(), &day.year, &day.month, &day.day);
  char text[kStatusReadSize + 1];
  std::snprintf(text, sizeof text, "Date: %04d-%02d-%02d\r\n", day.year, day.month, day.day);
  PortWriteString(port, text);
  std::snprintf(text, sizeof text, "Maximum size: %d Mb Duration: %d days\r\n", maxSizeMb, duration);
  PortWriteString(port, text);
  uint64_t listed = 0;
  while (!g_listingsEnded.load(std::memory_order_acquire) && listed < length) {
    const uint32_t got = ReadListedLine(path, listed, text, sizeof text);
    listed += got;
    if (got == 0 || listed > length) break;
    PortWriteString(port, text);
    if (!ListingPause(kStatusLinePauseMs)) break;
  }
}

void CGNSSLogManager::SendFileList(char port) {
  std::optional<std::vector<LogFileEntry>> files;
  {
    LogGuard guard;
    LogState& s = g_state;
    if (!PortHasStream(port)) return;
    if (!s.hasVolume) RefreshLocked();
    if (!s.hasVolume) return;
    files = ListLogFiles(s.volumePath);
  }
  if (!files) return;
  if (files->empty()) {
    PortSendAnswer(port, "$PQRVR,LOG,LST,0", 1);
    return;
  }
  char line[kPathSize];
  for (size_t i = 0; i < files->size(); ++i) {
    if (i != 0 && !ListingPause(kLogListLinePauseMs)) return;
    std::snprintf(line, sizeof line, "$PQRVR,LOG,LST,%d,%d,%s,%d", static_cast<int>(files->size()),
                  static_cast<int>(i), (*files)[i].name.c_str(), static_cast<int>((*files)[i].size));
    PortSendAnswer(port, line, 1);
  }
}

int CGNSSLogManager::DeleteFiles(uint32_t n) {
  LogGuard guard;
  LogState& s = g_state;
  if (!s.hasVolume) return 0;
  const std::optional<std::vector<LogFileEntry>> files = ListLogFiles(s.volumePath);
  if (!files) return 0;
  if (n == 0) {
    int result = 1;
    for (const LogFileEntry& file : *files) {
      const std::string path = PathIn(s.volumePath, file.name);
      if (!IsOpenLogPath(path) && RemovePath(path.c_str()) != CGNSSStatusOk) result = 0;
    }
    return result;
  }
  if (n > files->size()) return 0;
  const std::string path = PathIn(s.volumePath, (*files)[n - 1].name);
  if (IsOpenLogPath(path)) return 0;
  return RemovePath(path.c_str()) == CGNSSStatusOk ? 1 : 0;
}

void CGNSSLogManager::SendAckNak(char port, int result) {
  if (port == kNoPort) return;
  PortSendAnswer(port, result == 1 ? "$PQRVR,ACK" : "$PQRVR,NAK", 1);
  if (result != 1) RaiseAlarm(kAlarmBadParameter, 0);
}

void CGNSSLogManager::UpdateDate() {
  LogGuard guard;
  LogState& s = g_state;
  const Day today = Today();
  char name[kNameSize];
  FileNameOf(today, name);
  if (s.logFile.IsOpen() && std::strcmp(name, s.fileName) != 0) {
    s.today = today;
    // The first date since start-up, or a set of the clock that would leave
    // the day's file to the purge: the clock was not right before, so the
    // lines so far belong to today's file. The purge comes after the move.
    if (!s.dateUpdated || DayFileMustMoveLocked(today)) {
      CGNSSLogString::Write("RTC Date updated", 0);
      MoveDayFileLocked(today);
      PurgeOldLogsLocked();
    } else {
      // A later change, such as midnight after a clock correction. The purge
      // runs while the day's file is still open, so it keeps that file.
      ConsolePrintf("Need to create new Log file name from %s to %s\r\n", s.fileName, name);
      PurgeOldLogsLocked();
      CloseDayFileLocked();
      TakeFileNameLocked(today);
      OpenDayFileLocked();
    }
  } else if (!s.dateUpdated) {
    // The first date agrees with the clock: the start-up purge is due now.
    PurgeOldLogsLocked();
  }
  s.dateUpdated = true;
}

void CGNSSLogManager::UpdateStartupLog() {
  ConsolePrintf("CGNSSLogManager::UpdateStartupLog\r\n");
  LookForLeftTraceLines();
  // Without a log volume (its folder could not be made) the lines stay in
  // the trace file for a later run's copy; so do they once this run's last
  // line is in the day's file (a volume that became ready during the stop).
  // The copy is the log's one writer while it runs: the lines written
  // meanwhile follow it.
  if (VolumeReady() && !g_lastLineWritten.load(std::memory_order_acquire)) {
    g_lines.WriteAlone([this] {
      TraceGuard traceGuard;
      if (!g_traceFile.IsOpen() && !OpenLeftTraceLocked()) return;
      g_traceFile.Rewind();
      char line[kTraceReadSize + 1];
      while (g_traceFile.ReadLine(line, sizeof line, '\n') > 0) {
        size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        WriteLine(line);
      }
      g_traceFile.Seek(0, 2);
      WriteTraceCopiedLocked(g_traceFile.GetSize());
      g_traceFile.Close();
      g_tracePending.store(false, std::memory_order_release);
      if (g_lastLineInTrace.exchange(false)) g_lastLineWritten.store(true, std::memory_order_release);
    });
  }
  ConsolePrintf("CGNSSLogManager::UpdateStartupLog Done\r\n");
}

void EndLogListings() { g_listingsEnded.store(true, std::memory_order_release); }

void DestroyLogManager() {
  EndLogListings();
  // Lines still queued go now, behind what was written so far; their mails
  // in the receiver mailbox are no longer waited for.
  g_lines.Write(true);
  {
    LogGuard guard;
    CloseDayFileLocked();
    LogState& s = g_state;
    s.created = false;
    s.hasVolume = false;
    s.volumePath[0] = '\0';
    s.dateUpdated = false;
    s.fileName[0] = '\0';
    s.filePath[0] = '\0';
    s.size = 0.0;
  }
  TraceGuard traceGuard;
  // Lines left in the trace file stay there, uncopied, for the next look.
  if (g_traceFile.IsOpen()) g_traceFile.Close();
  g_traceLooked.store(false, std::memory_order_release);
  g_tracePending.store(false, std::memory_order_release);
}
