// Port I's lines in the day's log, through one limit so that a client that
// connects, is refused or overflows without end costs the log a few lines a
// minute:
//  - lines of a limited kind (each refusal's reason, a client closed for its
//    full send buffer, an answer the client did not take): the first of a
//    kind in full, then at most one line a minute with the count of the
//    others and the last one's text;
//  - connections: a few written in full (connect and disconnect), then one
//    more every 10 minutes; the others are counted, the count written at
//    most once a minute with the number of addresses they came from;
//  - any other line of port I is written at once, after the counts held, so
//    that the log keeps its order.
// Every call may come from any task: one lock guards it all.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/LineLimit.h"

class CGNSSServerLog {
 public:
  static constexpr int64_t kPeriodMs = CLineLimit::kMinuteMs;
  // Connections logged in full: this many at once, then one more every
  // kConnectionRefillMs.
  static constexpr uint32_t kConnectionsInFull = 3;
  static constexpr int64_t kConnectionRefillMs = 600000;
  // The count line says from how many addresses the connections came, up
  // to this many ("more than" beyond).
  static constexpr size_t kCountedAddresses = 64;
  static constexpr size_t kKinds = 6;

  // `listeningPort`: the port the connection lines name; `web`: the web
  // variant (no line for a connection, only for its end).
  CGNSSServerLog(const std::atomic<uint16_t>& listeningPort, const bool& web)
      : m_listeningPort(listeningPort), m_web(web) {}

  // A line of a limited kind (`kind` one of the fixed texts; a count reads
  // " (<n> more <countWord>)").
  void Limited(const char* kind, const char* countWord, const char* text);
  // A refused connection: "connect server failed, stream=I, ..., ERROR: <error>".
  void Refusal(uint32_t address, uint16_t localPort, const char* error);
  uint32_t Refused() const { return m_refused.load(std::memory_order_relaxed); }
  // A line written now, after the counts held.
  void InOrder(const char* text);
  // "<what> server, stream=I, port=<port>, IP=<address>", now.
  void Connection(const char* what, uint32_t address);
  // A new connection's line: true when it is written in full (its
  // disconnect is then written too), false when it is counted.
  bool NewConnection(uint32_t address, const char* greeting);
  // Writes the held counts (all, or those a period old).
  void Flush(bool dueOnly);
  // When the next count is due (-1: none held).
  int64_t NextDueMs() const;

  // The day's log and the console.
  static void Write(const char* text);

 private:
  struct Kind {
    const char* kind = nullptr;       // one of the fixed texts
    const char* countWord = nullptr;  // " (<n> more <countWord>)"
    CLineLimit limit;
    char text[200] = {};              // the last one's line
  };
  struct Connections {
    uint32_t tokens = kConnectionsInFull;  // connections that may still be written in full
    int64_t refilledMs = -1;               // when the last token came back
    CLineLimit count;                      // those not written in full
    uint32_t address = 0;                  // of the last one counted
    uint32_t addresses[kCountedAddresses] = {};  // the different ones counted
    uint32_t distinct = 0;
    bool moreAddresses = false;  // more than kCountedAddresses
  };
  std::string ConnectionText(const char* what, uint32_t address) const;
  void FlushLocked(bool dueOnly, int64_t nowMs);
  static void WriteKind(const Kind& kind, uint32_t more);
  void WriteConnectionCountLocked(int64_t nowMs);

  const std::atomic<uint16_t>& m_listeningPort;
  const bool& m_web;
  mutable std::mutex m_lock;
  Kind m_kinds[kKinds];
  Connections m_connections;
  std::atomic<uint32_t> m_refused{0};
};
