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
