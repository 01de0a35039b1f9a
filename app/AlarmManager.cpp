/*
 * Keeps one state record per alarm code and a singly linked list of the active codes, most
 * recently raised first. The list starts at m_head, is threaded through m_links and ends at 255.
 * Raise compares the code's table level with the activation level, moves the code to the front of
 * the list and, for codes that keep a history, appends or updates a gl_AlarmHistory entry while
 * m_lock is held. Clears unlink the code and close its history entries. Logging, the task signal
 * and the e-mail notice run after the lock is released, from a copy of the record. Before
 * CreateAlarmObjects the free functions do nothing or return a default.
 */
#include "app/AlarmManager.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/ApplicationHooks.h"
#include "app/LogManager.h"
#include "net/Email.h"
#include "platform/Clock.h"
#include "runtime/GnssTime.h"
#include "runtime/Task.h"
#include "runtime/Wait.h"

CGNSSAlarmManager* gl_AlarmManager = nullptr;

namespace {

// The task told of every newly active alarm, and the event bit it gets.
constexpr uint32_t kAlarmWatchTaskId = 30;
// Event bit sent with SignalTask to task 30, only when a code newly enters the active list; repeat
// raises of a code already listed send nothing.
constexpr uint32_t kAlarmWatchEvent = 11;
// The pause between two lines of the alarm list.
constexpr uint32_t kListLinePauseMs = 1;
// Size of every line built here; snprintf cuts longer output, so a long table text shortens the
// line rather than overflowing it.
constexpr size_t kLineSize = 160;

// Set by SetAlarmNoticeSender; while it is null, SendAlarmNotice returns before formatting
// anything.
AlarmNoticeSender g_noticeSender = nullptr;

// Maps any code outside 0..kAlarmCount-1 to 0, which keeps every AlarmTable and m_states index in
// this file in range; for example, -4 and kAlarmCount both become 0, the "Software error" row.
uint8_t ValidCode(int32_t code) { return code < 0 || code >= kAlarmCount ? 0 : static_cast<uint8_t>(code); }

bool IsCommandAlarm(uint8_t code) {
  return code == kAlarmUnknownCommand || code == kAlarmBadParameter || code == kAlarmBadChecksum;
}

// The day of the month and the seconds of the day (UTC) of now, and now as
// GNSS seconds.
struct Moment {
  uint8_t day;
  int32_t secondsOfDay;
  double gnssSeconds;
};

// Reads the clock once, so the day, the seconds of the day and the GNSS seconds of one raise all
// describe the same instant; callers take it before locking, which keeps the clock read out of the
// locked section.
Moment Now() {
  const CGNSSTime now = CGNSSTime::Now();
  const CGNSSDateTime date = now.ToCalendar();
  return {static_cast<uint8_t>(date.m_day), static_cast<int32_t>(date.m_secondsOfDay), now.ToSeconds()};
}

// "hhmmss" of seconds of the day; an unset time reads as midnight.
void FormatHms(int32_t seconds, char (&out)[16]) {
  // An unset time (-1) prints as 000000. Example: 3725 seconds gives 3725 / 3600 = 1, 3725 / 60 %
  // 60 = 2, 3725 % 60 = 5, so "010205".
  if (seconds < 0) seconds = 0;
  std::snprintf(out, sizeof out, "%02d%02d%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// No notice when the notice level is kNoNotices or the sender is missing. None either for the
// e-mail-failure code itself, so a failed notice does not set off another one. A row whose level
// is below the notice level is also skipped; for example, a level-2 row sends nothing when the
// notice level is 3.
void SendAlarmNotice(const CGNSSAlarmState& state, int32_t noticeLevel, char noticePort) {
  const CGNSSAlarmDef& def = AlarmTable[state.m_code];
  if (noticeLevel == CGNSSAlarmManager::kNoNotices || state.m_code == kAlarmEmailFailed) return;
  if (def.m_level < noticeLevel || g_noticeSender == nullptr) return;
  char text[kLineSize];
  std::snprintf(text, sizeof text, "Alarm: %s,%i,%i", def.m_text, state.m_code, state.m_subCode);
  g_noticeSender(noticePort, text);
}

}  // namespace

// ---- CGNSSAlarmManager -------------------------------------------------------

CGNSSAlarmManager::CGNSSAlarmManager() {
  // Every code starts inactive with kFlagHistory set and no link; its times stay unset, so the
  // first raise stamps the first occurrence.
  for (int32_t code = 0; code < kAlarmCount; ++code) {
    CGNSSAlarmState& s = m_states[code];
    s = CGNSSAlarmState{};
    s.m_flags = CGNSSAlarmState::kFlagHistory;
    s.m_code = static_cast<uint8_t>(code);
    m_links[code] = kEndOfList;
  }
}

// Walks from m_head for at most kAlarmCount steps, so a list that loops ends the walk instead of
// hanging. On a hit it splices the code out (through m_head when it was first) and reports its
// predecessor, 255 for the head. When the code is not found, *previous is left as the caller set
// it.
bool CGNSSAlarmManager::UnlinkLocked(uint8_t code, uint8_t* previous) {
  uint8_t before = kEndOfList;
  uint8_t current = m_head;
  for (int32_t n = 0; current != kEndOfList && n < kAlarmCount; ++n) {
    if (current == code) {
      if (before == kEndOfList) {
        m_head = m_links[current];
      } else {
        m_links[before] = m_links[current];
      }
      m_links[current] = kEndOfList;
      *previous = before;
      return true;
    }
    before = current;
    current = m_links[current];
  }
  return false;
}

void CGNSSAlarmManager::Raise(int32_t rawCode, uint16_t subCode) {
  const Moment now = Now();
  const uint8_t code = ValidCode(rawCode);
  // The boards' refusals come back as command alarms of their ports; they
  // are not the user's.
  if (IsCommandAlarm(code) && (subCode == 'G' || subCode == 'H')) return;

  bool newlyActive = false;
  CGNSSAlarmState raised;
  int32_t noticeLevel = kNoNotices;
  char noticePort = kDefaultNoticePort;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    CGNSSAlarmState& s = m_states[code];
    // A code turns active only when its table level reaches the activation level. At the default
    // 2, a level-1 row such as code 24 is only logged, while level-2 and level-3 rows are listed
    // and kept in the history. The flag is only set here, so a later raise below the level leaves
    // an already active code active.
    const bool active = AlarmTable[code].m_level >= m_activationLevel;
    if (active) s.m_flags |= CGNSSAlarmState::kFlagActive;
    // The first occurrence is stamped only while it is unset; ClearLocked unsets it, so the first
    // raise after a clear starts a new occurrence.
    if (s.m_firstTime < 0) {
      s.m_day = now.day;
      s.m_firstTime = now.secondsOfDay;
    }
    s.m_lastTime = now.secondsOfDay;
    s.m_gnssTime = now.gnssSeconds;

    if (active) {
      uint8_t previous = kEndOfList;
      // Unlinking and relinking at m_head moves a listed code to the front, which keeps the list
      // ordered by last raise; wasListed tells a fresh activation from a repeat.
      const bool wasListed = UnlinkLocked(code, &previous);
      m_links[code] = m_head;
      m_head = code;
      // A fresh activation is a new occurrence: its sub-code is recorded and a history entry is
      // appended. Append takes the history's own lock while m_lock is still held.
      if (!wasListed) {
        newlyActive = true;
        if (s.KeepsHistory()) {
          s.m_subCode = subCode;
          if (gl_AlarmHistory != nullptr) gl_AlarmHistory->Append(s);
        }
      } else if (s.KeepsHistory()) {
        const bool otherSubCode = s.m_subCode != subCode;
        s.m_subCode = subCode;
        // On a repeat with another sub-code, the first time restarts and a separate entry is
        // appended. With the same sub-code, Update rewrites the newest matching entry and makes it
        // the newest. Example: code 12 raised with 'E' and then 'P' gives two entries, and raising
        // 'P' again rewrites the second.
        if (otherSubCode) {
          // Another cause of the same alarm: a new occurrence.
          s.m_day = now.day;
          s.m_firstTime = now.secondsOfDay;
          if (gl_AlarmHistory != nullptr) gl_AlarmHistory->Append(s);
        } else if (gl_AlarmHistory != nullptr) {
          gl_AlarmHistory->Update(s);
        }
      }
    } else {
      // A raise below the activation level still records the sub-code and times in the state
      // record, but the list and the history are left alone.
      s.m_subCode = subCode;
    }
    // The copies are taken under the lock, so the log line and the notice below see one consistent
    // record without holding m_lock.
    raised = s;
    noticeLevel = m_noticeLevel;
    noticePort = m_noticePort;
  }

  if (newlyActive) SignalTask(kAlarmWatchTaskId, kAlarmWatchEvent);
  // The log line names this raise's sub-code even where the record keeps an
  // older one (a code whose history is switched off).
  CGNSSAlarmState logged = raised;
  logged.m_subCode = subCode;
  char line[kLineSize];
  FormatAlarmShort(logged, line, sizeof line);
  CGNSSLogString::Write(line, 0);
  SendAlarmNotice(logged, noticeLevel, noticePort);
}

// Returns the code's predecessor in the active list (255 when it was the head). An inactive code
// returns itself and nothing changes. Clearing closes every history entry of the code, which the
// listing then shows as PENDING, and unsets both times.
uint8_t CGNSSAlarmManager::ClearLocked(uint8_t code) {
  CGNSSAlarmState& s = m_states[code];
  if (!s.IsActive()) return code;
  s.m_flags = static_cast<uint8_t>(s.m_flags & ~CGNSSAlarmState::kFlagActive);
  if (s.KeepsHistory() && gl_AlarmHistory != nullptr) gl_AlarmHistory->CloseCode(code);
  s.m_firstTime = CGNSSAlarmState::kTimeUnset;
  s.m_lastTime = CGNSSAlarmState::kTimeUnset;
  uint8_t previous = kEndOfList;
  UnlinkLocked(code, &previous);
  return previous;
}

uint8_t CGNSSAlarmManager::Clear(int32_t code) {
  std::lock_guard<std::mutex> guard(m_lock);
  return ClearLocked(ValidCode(code));
}

void CGNSSAlarmManager::ClearAll() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Each pass clears the current head, so the list shrinks by one per pass; kAlarmCount passes
  // bound the loop should the list loop.
  for (int32_t n = 0; m_head != kEndOfList && n < kAlarmCount; ++n) {
    const uint8_t head = m_head;
    ClearLocked(head);
    // A listed code is always active; should one not be, unlink it all the same.
    if (m_head == head) {
      uint8_t previous = kEndOfList;
      UnlinkLocked(head, &previous);
    }
  }
}

// 999 and -999 set or drop kFlagHistory for every code, 0 included. 1..kAlarmCount-1 and their
// negatives change one code, so code 0 can only change through 999 and -999; every other n is
// refused. Entries already in the history stay where they are.
CGNSSStatus CGNSSAlarmManager::SetLogging(int32_t n) {
  constexpr int32_t kAllCodes = 999;
  std::lock_guard<std::mutex> guard(m_lock);
  if (n == kAllCodes || n == -kAllCodes) {
    for (CGNSSAlarmState& s : m_states) {
      s.m_flags = n > 0 ? static_cast<uint8_t>(s.m_flags | CGNSSAlarmState::kFlagHistory)
                        : static_cast<uint8_t>(s.m_flags & ~CGNSSAlarmState::kFlagHistory);
    }
    return CGNSSStatusOk;
  }
  if (n >= 1 && n < kAlarmCount) {
    m_states[n].m_flags |= CGNSSAlarmState::kFlagHistory;
    return CGNSSStatusOk;
  }
  if (n <= -1 && n > -kAlarmCount) {
    m_states[-n].m_flags = static_cast<uint8_t>(m_states[-n].m_flags & ~CGNSSAlarmState::kFlagHistory);
    return CGNSSStatusOk;
  }
  return CGNSSStatusRefused;
}

void CGNSSAlarmManager::SetActivationLevel(int32_t level) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_activationLevel = level;
}

int32_t CGNSSAlarmManager::ActivationLevel() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_activationLevel;
}

CGNSSAlarmState CGNSSAlarmManager::State(int32_t code) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_states[ValidCode(code)];
}

uint8_t CGNSSAlarmManager::FirstActive() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_head;
}

size_t CGNSSAlarmManager::ActiveCodes(uint8_t* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  // Stops after kAlarmCount codes, which is the room out must have.
  for (uint8_t code = m_head; code != kEndOfList && n < kAlarmCount; code = m_links[code]) out[n++] = code;
  return n;
}

// For each listed code: an unset first time becomes now with today's day; otherwise the day is
// overwritten with today's even when the first occurrence was earlier, and an unset last time
// becomes now.
void CGNSSAlarmManager::RefreshDates() {
  const Moment now = Now();
  std::lock_guard<std::mutex> guard(m_lock);
  int32_t n = 0;
  for (uint8_t code = m_head; code != kEndOfList && n < kAlarmCount; code = m_links[code], ++n) {
    CGNSSAlarmState& s = m_states[code];
    if (s.m_firstTime < 0) {
      s.m_firstTime = now.secondsOfDay;
      s.m_day = now.day;
    } else {
      s.m_day = now.day;
      if (s.m_lastTime < 0) s.m_lastTime = now.secondsOfDay;
    }
  }
}

void CGNSSAlarmManager::SendList(char port) const {
  // Build the lines under the lock, send them without it: a slow port must
  // not hold up the tasks that raise alarms.
  std::vector<std::array<char, kLineSize>> lines;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (gl_AlarmHistory != nullptr) {
      // Room for the full capacity, since CopyOldestFirst may copy up to 900 entries. m_lock is
      // still held, so the m_states compared below match this snapshot.
      std::vector<CGNSSAlarmState> entries(CGNSSAlarmHistory::kCapacity);
      const uint16_t count = gl_AlarmHistory->CopyOldestFirst(entries.data());
      lines.resize(count);
      for (uint16_t n = 0; n < count; ++n) {
        const CGNSSAlarmState& e = entries[n];
        const uint8_t code = ValidCode(e.m_code);
        // Example: code 12 with entries 'E' then 'P', both active and the record's sub-code 'P':
        // the 'E' entry shows OCCURED and the 'P' entry CURRENT; after a clear both show PENDING.
        const char* word = !e.IsActive()                             ? "PENDING"
                           : m_states[code].m_subCode == e.m_subCode ? "CURRENT"
                                                                     : "OCCURED";
        std::snprintf(lines[n].data(), kLineSize, "$PQRVR,WARN,%s,%s", AlarmTable[code].m_text, word);
      }
    }
  }
  // Also reached when there is no history object or it is empty.
  if (lines.empty()) {
    SendNoAlarm(port);
    return;
  }
  // The list's pacing gives way to the service's stop, which ends it.
  const runtime::cWork paced;
  for (size_t n = 0; n < lines.size(); ++n) {
    // The pause sits between lines, never before the first; any result other than a timeout ends
    // the listing and drops the remaining lines.
    if (n != 0 && runtime::Pause(paced, kListLinePauseMs) != runtime::cWaitEnd::kTimeout) break;
    PortSendAnswer(port, lines[n].data(), 1);
  }
}

// ---- module functions -------------------------------------------------------

void CreateAlarmObjects() {
  // Creates only what is missing, so a second call keeps the existing objects and their state.
  if (gl_AlarmManager == nullptr) gl_AlarmManager = new CGNSSAlarmManager;
  if (gl_AlarmHistory == nullptr) gl_AlarmHistory = new CGNSSAlarmHistory;
}

// Resets both pointers to null, so every later free function does nothing or returns its default.
void DeleteAlarmObjects() {
  delete gl_AlarmManager;
  gl_AlarmManager = nullptr;
  delete gl_AlarmHistory;
  gl_AlarmHistory = nullptr;
}

void RaiseAlarm(int32_t code, uint16_t subCode) {
  if (gl_AlarmManager != nullptr) gl_AlarmManager->Raise(code, subCode);
}

uint8_t ClearAlarm(int32_t code) {
  // Without a manager, gives what Clear gives for an inactive code: the code itself, after range
  // mapping.
  return gl_AlarmManager != nullptr ? gl_AlarmManager->Clear(code) : ValidCode(code);
}

void ClearAllAlarms() {
  if (gl_AlarmManager != nullptr) gl_AlarmManager->ClearAll();
}

CGNSSStatus SetAlarmLogging(int32_t n) {
  return gl_AlarmManager != nullptr ? gl_AlarmManager->SetLogging(n) : CGNSSStatusRefused;
}

void SetAlarmLevel(int32_t level) {
  if (gl_AlarmManager != nullptr) gl_AlarmManager->SetActivationLevel(level);
}

int32_t GetAlarmLevel() {
  return gl_AlarmManager != nullptr ? gl_AlarmManager->ActivationLevel()
                                    : CGNSSAlarmManager::kDefaultActivationLevel;
}

CGNSSAlarmState GetAlarmState(int32_t code) {
  if (gl_AlarmManager != nullptr) return gl_AlarmManager->State(code);
  // A default record: flags 0 (inactive and not kept in the history), times unset and day 255,
  // with the range-mapped code.
  CGNSSAlarmState state;
  state.m_code = ValidCode(code);
  return state;
}

// An out-of-range code gets row 0's text.
const char* GetAlarmText(int32_t code) { return AlarmTable[ValidCode(code)].m_text; }

uint8_t GetFirstActiveAlarm() {
  return gl_AlarmManager != nullptr ? gl_AlarmManager->FirstActive() : CGNSSAlarmManager::kEndOfList;
}

void RefreshAlarmDates() {
  if (gl_AlarmManager != nullptr) gl_AlarmManager->RefreshDates();
}

void SendAlarmList(char port) {
  if (gl_AlarmManager != nullptr) {
    gl_AlarmManager->SendList(port);
  } else {
    SendNoAlarm(port);
  }
}

void SendNoAlarm(char port) { PortSendAnswer(port, "$PQRVR,WARN,NONE", 1); }

void FormatAlarmShort(const CGNSSAlarmState& state, char* buffer, size_t size) {
  std::snprintf(buffer, size, "WARN,%i,%i,%s", state.m_code, state.m_subCode, GetAlarmText(state.m_code));
}

void FormatAlarmReply(const CGNSSAlarmState& state, char* buffer, size_t size) {
  // The class name is looked up through the range-mapped code, but the code printed is the
  // record's own.
  const char* className = AlarmClassNames[AlarmTable[ValidCode(state.m_code)].m_class];
  const int code = state.m_code;
  const int subCode = state.m_subCode;
  const int day = state.m_day;
  char first[16];
  char last[16];
  FormatHms(state.m_firstTime, first);
  FormatHms(state.m_lastTime, last);
  // Trailing fields are dropped: with a last time, both times print; with only a first time, only
  // that one; with neither, the line ends at the day. Example: day 3, first 3725 and last 7200 end
  // in ",3,010205,020000".
  if (state.m_lastTime >= 0) {
    std::snprintf(buffer, size, "$PQRVR,WARN,%i,%i,%s,%i,%s,%s", code, subCode, className, day, first, last);
  } else if (state.m_firstTime >= 0) {
    std::snprintf(buffer, size, "$PQRVR,WARN,%i,%i,%s,%i,%s", code, subCode, className, day, first);
  } else {
    std::snprintf(buffer, size, "$PQRVR,WARN,%i,%i,%s,%i", code, subCode, className, day);
  }
}

void SendAlarmReply(const CGNSSAlarmState& state, char port) {
  char line[kLineSize];
  FormatAlarmReply(state, line, sizeof line);
  PortSendAnswer(port, line, 1);
}

// Written without m_lock, while SendAlarmNotice reads it outside the lock.
void SetAlarmNoticeSender(AlarmNoticeSender sender) { g_noticeSender = sender; }
