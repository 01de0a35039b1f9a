#include "commands/GnssCommandSupport.h"

#include <cstdarg>
#include <cstdio>

#include "config/ReceiverHooks.h"
#include "gnss/BoardChannel.h"
#include "runtime/Trace.h"

namespace gnsscmd {

uint32_t Model() { return config::ReceiverModelCode(); }

bool IsForwardableText(const char* text) {
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == ',' || c == '"' || c == '*') return false;
  }
  return true;
}

bool SendToBoard(const char* format, ...) {
  char sentence[kBoardSentenceSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(sentence, sizeof sentence - 2, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof sentence - 2) return false;
  // The command path never waits for the board: no pause after the sentence.
  sentence[n] = '\r';
  sentence[n + 1] = '\n';
  sentence[n + 2] = '\0';
  if (!SendBoardSentence(sentence, 0)) return false;
  sentence[n] = '\0';
  TracePrintf("Send to GNSS : %s", sentence);
  return true;
}

}  // namespace gnsscmd
