#include "gnss/BoardChannel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "runtime/Hooks.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"

namespace {

BoardPacer g_pacer = nullptr;

}  // namespace

void SetBoardPacer(BoardPacer pacer) { g_pacer = pacer; }

void BoardPause(uint32_t ms) {
  if (g_pacer != nullptr) {
    g_pacer(ms);
  } else {
    // Once the service stops, the board gets the stop's sentences only: a
    // pause of a run under way ends at once.
    runtime::PauseUnlessStopping(ms);
  }
}

bool SendBoardSentence(const char* sentence, uint32_t pauseMs) {
  CGNSSStream* board = GetStreamByPort('G');
  // Once the service stops, the board gets the stop's own sentences only:
  // a configuration run under way ends without waiting for the line.
  if (board == nullptr || runtime::WaitGivesWayToStop()) return false;
  board->WriteString(sentence, 0, 0);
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
