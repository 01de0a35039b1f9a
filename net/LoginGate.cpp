#include "net/LoginGate.h"

#include <algorithm>

#include <cstring>

size_t CGNSSLoginGate::Feed(const uint8_t* data, size_t length, LineHandler onLine, void* context) {
  static const size_t prefixLength = std::strlen(kPrefix);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = data[i];
    if (c != '\r' && c != '\n') {
      // Room kept for CR, LF and NUL; a NUL makes no sentence.
      if (m_length + 3 >= sizeof m_line || c == 0) {
        m_bad = true;
      } else {
        m_line[m_length++] = static_cast<char>(c);
      }
      continue;
    }
    const bool login = !m_bad && m_length >= prefixLength && std::memcmp(m_line, kPrefix, prefixLength) == 0;
    bool loggedIn = false;
    if (login) {
      m_line[m_length++] = '\r';
      m_line[m_length++] = '\n';
      m_line[m_length] = '\0';
      loggedIn = onLine(context, m_line, m_length);
    }
    Reset();
    if (loggedIn) {
      // The LF of a CR LF belongs to the line.
      if (c == '\r' && i + 1 < length && data[i + 1] == '\n') ++i;
      return i + 1;
    }
  }
  return length;
}

void CGNSSLoginGate::Reset() {
  // volatile: the wipe of a secret must not be optimised away.
  volatile char* p = m_line;
  for (size_t i = 0; i < sizeof m_line; ++i) p[i] = 0;
  m_length = 0;
  m_bad = false;
}

int64_t CGNSSLoginThrottle::Failed(int64_t nowMs) {
  // One count for the port: guesses spread over many addresses (and
  // connections) wait as long as guesses from one.
  if (m_failuresInRow > 0 && nowMs - m_failedMs >= kForgetMs) m_failuresInRow = 0;
  if (m_failuresInRow < 32) ++m_failuresInRow;
  m_failedMs = nowMs;
  int64_t delay = kDelayFirstMs;
  for (uint32_t i = 1; i < m_failuresInRow && delay < kDelayMaxMs; ++i) delay *= 2;
  delay = std::min(delay, kDelayMaxMs);
  m_quietUntilMs = std::max(m_quietUntilMs, nowMs + delay);
  return nowMs + delay;
}
