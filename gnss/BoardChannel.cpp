#include "gnss/BoardChannel.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "gnss/BoardControl.h"
#include "runtime/Hooks.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

BoardPacer g_pacer = nullptr;

// The board line's turn and the settings under way, under g_turnLock; the
// depth of the calling thread's nested turns.
std::mutex g_turnLock;
std::condition_variable g_turnChanged;
bool g_turnTaken = false;
std::thread::id g_turnHolder;
uint32_t g_settingsUnderWay = 0;
thread_local uint32_t t_turnDepth = 0;

// A turn or a settling lasts at most an answered command's wait and a few
// sentences; past this bound something holds it that never gives it up,
// and the writer goes on without it rather than hang.
constexpr uint32_t kTurnWaitMs = 5 * kGnssAnswerTimeoutMs;

// Takes the turn for this thread (a nested one at once). False when the
// wait gave way to the stop or ran out.
bool TakeTurn() {
  if (t_turnDepth > 0) {
    ++t_turnDepth;
    return true;
  }
  const std::thread::id self = std::this_thread::get_id();
  // Taken in the ready test, under the lock, as soon as it is free.
  const runtime::cWaitEnd end =
      runtime::WaitCondition(runtime::StopOnlyWork(), g_turnLock, g_turnChanged, kTurnWaitMs, [self] {
        if (!g_turnTaken) {
          g_turnTaken = true;
          g_turnHolder = self;
        }
        return g_turnHolder == self;
      });
  if (end != runtime::cWaitEnd::kEvent) {
    if (end == runtime::cWaitEnd::kTimeout) {
      // In the daily log: what the caller writes without the turn may come
      // out of order (the callers that carry stored values refuse instead).
      char line[80];
      std::snprintf(line, sizeof line, "Board line turn not given in %u ms", kTurnWaitMs);
      runtime::LogLine(line);
      TracePrintf("%s\n", line);
    }
    return false;
  }
  t_turnDepth = 1;
  return true;
}

void ReleaseTurn() {
  {
    const std::lock_guard<std::mutex> guard(g_turnLock);
    g_turnTaken = false;
    g_turnHolder = std::thread::id();
  }
  g_turnChanged.notify_all();
}

// One nesting of this thread's turn given up (a turn lost to the stop while
// its holder paused is given up no more).
void GiveTurnUp() {
  if (t_turnDepth == 0) return;
  if (--t_turnDepth == 0) ReleaseTurn();
}

}  // namespace

CGNSSBoardTurn::CGNSSBoardTurn() : m_held(TakeTurn()) {}

CGNSSBoardTurn::~CGNSSBoardTurn() { Release(); }

void CGNSSBoardTurn::Release() {
  if (!m_held) return;
  m_held = false;
  GiveTurnUp();
}

CGNSSBoardSettingUnderWay::CGNSSBoardSettingUnderWay() {
  const std::lock_guard<std::mutex> guard(g_turnLock);
  ++g_settingsUnderWay;
}

CGNSSBoardSettingUnderWay::~CGNSSBoardSettingUnderWay() {
  {
    const std::lock_guard<std::mutex> guard(g_turnLock);
    --g_settingsUnderWay;
  }
  g_turnChanged.notify_all();
}

bool WaitBoardSettingsSettled() {
  const runtime::cWaitEnd end = runtime::WaitCondition(runtime::StopOnlyWork(), g_turnLock, g_turnChanged, kTurnWaitMs,
                                                       [] { return g_settingsUnderWay == 0; });
  if (end == runtime::cWaitEnd::kTimeout) {
    char line[80];
    std::snprintf(line, sizeof line, "Board settings still under way after %u ms", kTurnWaitMs);
    runtime::LogLine(line);
    TracePrintf("%s\n", line);
  }
  return end == runtime::cWaitEnd::kEvent;
}

void SetBoardPacer(BoardPacer pacer) { g_pacer = pacer; }

void BoardPause(uint32_t ms) {
  // The turn is given up for the pause: the other writers' sentences go
  // between two of its holder's, which reads its next values after it.
  const uint32_t depth = ms != 0 ? t_turnDepth : 0;
  if (depth != 0) {
    t_turnDepth = 0;
    ReleaseTurn();
  }
  if (g_pacer != nullptr) {
    g_pacer(ms);
  } else {
    // Once the service stops, the board gets the stop's sentences only: a
    // pause of a run under way ends at once.
    runtime::PauseUnlessStopping(ms);
  }
  if (depth != 0 && TakeTurn()) t_turnDepth = depth;
}

bool SendBoardSentence(const char* sentence, uint32_t pauseMs) {
  CGNSSStream* board = GetStreamByPort('G');
  // Once the service stops, the board gets the stop's own sentences only:
  // a configuration run under way ends without waiting for the line.
  if (board == nullptr || runtime::WaitGivesWayToStop()) return false;
  {
    const CGNSSBoardTurn turn;
    if (!turn.Held() && runtime::WaitGivesWayToStop()) return false;
    board->WriteString(sentence, 0, 0);
  }
  BoardPause(pauseMs);
  return true;
}

namespace {

__attribute__((format(printf, 3, 0))) bool FormatSentenceV(char* out, size_t size, const char* format, va_list args) {
  const int n = std::vsnprintf(out, size - 2, format, args);
  if (n < 0 || static_cast<size_t>(n) >= size - 2) {
    TracePrintf("Board sentence too long, not sent\n");
    return false;
  }
  std::memcpy(out + n, "\r\n", 3);
  return true;
}

}  // namespace

bool FormatBoardSentence(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = FormatSentenceV(out, size, format, args);
  va_end(args);
  return ok;
}

bool SendBoardFormat(const char* format, ...) {
  char sentence[kBoardSentenceSize];
  va_list args;
  va_start(args, format);
  const bool ok = FormatSentenceV(sentence, sizeof sentence, format, args);
  va_end(args);
  return ok && SendBoardSentence(sentence);
}

bool SendBoardFormatPause(uint32_t pauseMs, const char* format, ...) {
  char sentence[kBoardSentenceSize];
  va_list args;
  va_start(args, format);
  const bool ok = FormatSentenceV(sentence, sizeof sentence, format, args);
  va_end(args);
  return ok && SendBoardSentence(sentence, pauseMs);
}

bool IsBoardFieldText(const char* text) {
  return text == nullptr || std::strpbrk(text, ",\"*\r\n") == nullptr;
}

bool CheckBoardFields(const char* keyword, std::initializer_list<BoardFieldText> texts) {
  for (const BoardFieldText& field : texts) {
    if (IsBoardFieldText(field.text)) continue;
    char line[128];
    std::snprintf(line, sizeof line, "Board command %s not sent: %s holds a separator", keyword, field.what);
    runtime::LogLine(line);
    TracePrintf("%s\n", line);
    return false;
  }
  return true;
}
