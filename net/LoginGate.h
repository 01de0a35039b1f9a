// Port I's login: the filter of the bytes before a client has logged in,
// and the throttle of failed logins.
//
// The filter of port I's bytes before its client has logged in: only whole
// lines that begin "$PQRVS,TCP,UID" get through, each handed over with CR LF
// as one line; every other byte is dropped. A line longer than kLineMax is
// dropped whole. The partial line may hold a password: it is wiped once used
// and by Reset.
#pragma once

#include <cstddef>
#include <cstdint>

class CGNSSLoginGate {
 public:
  static constexpr size_t kLineMax = 256;  // with its CR LF and NUL
  static constexpr const char* kPrefix = "$PQRVS,TCP,UID";

  // Called with each login line (NUL-terminated, CR LF included); true ends
  // the gate's work on this call (the client is logged in now, or what it
  // sent next must wait).
  using LineHandler = bool (*)(void* context, const char* line, size_t length);

  CGNSSLoginGate() = default;
  ~CGNSSLoginGate() { Reset(); }
  CGNSSLoginGate(const CGNSSLoginGate&) = delete;
  CGNSSLoginGate& operator=(const CGNSSLoginGate&) = delete;

  // Takes bytes until all are taken or a handler ends the feed: the number
  // taken.
  size_t Feed(const uint8_t* data, size_t length, LineHandler onLine, void* context);
  // Forgets (and wipes) the partial line.
  void Reset();

 private:
  char m_line[kLineMax] = {};
  size_t m_length = 0;
  bool m_bad = false;  // too long, or holds a NUL
};

// The throttle of failed logins on port I: a failed login is answered after
// a delay that doubles with the failed logins in a row on the port, from
// whatever addresses and connections (1 s up to 30 s), forgotten at a right
// login or an hour after the last failure; nothing of a client that has not
// logged in is read before the last delay has passed, from whatever address.
// Guessing from many addresses is thus slowed as guessing from one. The
// read task's alone.
class CGNSSLoginThrottle {
 public:
  static constexpr int64_t kDelayFirstMs = 1000;
  static constexpr int64_t kDelayMaxMs = 30000;
  // Failures in a row are forgotten once the last is this old.
  static constexpr int64_t kForgetMs = 3600000;

  // A failed login at `nowMs` (a millisecond clock): when its answer is due.
  int64_t Failed(int64_t nowMs);
  // A right login: the port starts afresh.
  void Succeeded() { m_failuresInRow = 0; }
  // Nothing of a client that has not logged in is read before this; -1
  // while the port has had no failed login.
  int64_t QuietUntilMs() const { return m_quietUntilMs; }

 private:
  uint32_t m_failuresInRow = 0;
  int64_t m_failedMs = 0;  // when the last one failed
  int64_t m_quietUntilMs = -1;
};
