#include "net/ServerLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "runtime/Hooks.h"

void CGNSSServerLog::Write(const char* text) {
  runtime::LogLine(text);
  std::printf("%s\r\n", text);
}

void CGNSSServerLog::Limited(const char* kind, const char* countWord, const char* text) {
  // The first line of a kind is written, then at most one line a minute
  // with the count of the others. Each kind keeps its own count.
  std::lock_guard<std::mutex> guard(m_lock);
  const int64_t now = platform::MonotonicMs();
  Kind* line = nullptr;
  for (Kind& k : m_kinds) {
    if (k.kind != nullptr && std::strcmp(k.kind, kind) == 0) {
      line = &k;
      break;
    }
  }
  if (line == nullptr) {
    for (Kind& k : m_kinds) {
      if (k.kind == nullptr) {
        line = &k;
        break;
      }
    }
    if (line == nullptr) line = &m_kinds[kKinds - 1];  // no more than the fixed kinds
    *line = Kind{};
    line->kind = kind;
  }
  line->countWord = countWord;
  std::snprintf(line->text, sizeof line->text, "%s", text);
  if (!line->limit.Occur(now)) return;
  // The other kinds' counts first: the log keeps its order.
  for (Kind& k : m_kinds) {
    if (&k != line && k.limit.Held() > 0) {
      WriteKind(k, k.limit.Held());
      k.limit.Written(now);
    }
  }
  WriteKind(*line, line->limit.Held());
  line->limit.Written(now);
}

void CGNSSServerLog::WriteKind(const Kind& kind, uint32_t more) {
  char text[sizeof kind.text + 48];
  int n = std::snprintf(text, sizeof text, "%s", kind.text);
  if (more > 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%u more %s)", more, kind.countWord);
  }
  Write(text);
}

void CGNSSServerLog::Refusal(uint32_t address, uint16_t localPort, const char* error) {
  m_refused.fetch_add(1, std::memory_order_relaxed);
  // A storm of connections must not fill the daily log: each reason is a
  // kind of its own.
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  char text[200];
  std::snprintf(text, sizeof text, "connect server failed, stream=I, port=%d, IP=%d.%d.%d.%d, ERROR: %s",
                static_cast<int>(localPort), o[0], o[1], o[2], o[3], error);
  Limited(error, "refused", text);
}

void CGNSSServerLog::InOrder(const char* text) {
  std::lock_guard<std::mutex> guard(m_lock);
  FlushLocked(false, platform::MonotonicMs());  // the counts so far come before it
  Write(text);
}

std::string CGNSSServerLog::ConnectionText(const char* what, uint32_t address) const {
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  char text[128];
  std::snprintf(text, sizeof text, "%s server, stream=I, port=%d, IP=%d.%d.%d.%d", what,
                static_cast<int>(m_listeningPort.load(std::memory_order_acquire)), o[0], o[1], o[2], o[3]);
  return text;
}

void CGNSSServerLog::Connection(const char* what, uint32_t address) { InOrder(ConnectionText(what, address).c_str()); }

bool CGNSSServerLog::NewConnection(uint32_t address, const char* greeting) {
  // A client that connects and closes without end must not fill the day's
  // log: a few connections are written in full, then one more every few
  // minutes; the others are counted, the count written once a minute.
  std::lock_guard<std::mutex> guard(m_lock);
  Connections& c = m_connections;
  const int64_t now = platform::MonotonicMs();
  if (c.refilledMs < 0 || c.tokens >= kConnectionsInFull) {
    c.refilledMs = now;
  } else if (const int64_t back = (now - c.refilledMs) / kConnectionRefillMs; back > 0) {
    c.tokens = static_cast<uint32_t>(std::min<int64_t>(kConnectionsInFull, c.tokens + back));
    c.refilledMs += back * kConnectionRefillMs;
  }
  if (c.tokens > 0) {
    --c.tokens;
    // The web variant writes no line for a connection, only for its end.
    if (!m_web) {
      FlushLocked(false, now);  // the counts so far come before it
      Write(ConnectionText("connect", address).c_str());
      std::printf("OnStreamConnect: %s\r\n", greeting);
    }
    return true;
  }
  c.count.Hold(now);
  c.address = address;
  if (std::find(c.addresses, c.addresses + c.distinct, address) == c.addresses + c.distinct) {
    if (c.distinct < kCountedAddresses) {
      c.addresses[c.distinct++] = address;
    } else {
      c.moreAddresses = true;
    }
  }
  return false;
}

void CGNSSServerLog::WriteConnectionCountLocked(int64_t nowMs) {
  Connections& c = m_connections;
  if (c.count.Held() == 0) return;
  // The last one's address, and how many sent them: a client that connects
  // from many addresses shows as such.
  char addresses[48];
  if (c.moreAddresses) {
    std::snprintf(addresses, sizeof addresses, "more than %u addresses", static_cast<unsigned>(kCountedAddresses));
  } else {
    std::snprintf(addresses, sizeof addresses, "%u address%s", c.distinct, c.distinct == 1 ? "" : "es");
  }
  char text[200];
  std::snprintf(text, sizeof text, "%s (connections not logged: %u from %s)", ConnectionText("connect", c.address).c_str(),
                c.count.Held(), addresses);
  Write(text);
  c.count.Written(nowMs);
  c.distinct = 0;
  c.moreAddresses = false;
}

void CGNSSServerLog::Flush(bool dueOnly) {
  std::lock_guard<std::mutex> guard(m_lock);
  FlushLocked(dueOnly, platform::MonotonicMs());
}

void CGNSSServerLog::FlushLocked(bool dueOnly, int64_t nowMs) {
  if (m_connections.count.Held() > 0 && (!dueOnly || m_connections.count.PeriodOver(nowMs))) {
    WriteConnectionCountLocked(nowMs);
  }
  for (Kind& k : m_kinds) {
    if (k.limit.Held() == 0 || (dueOnly && !k.limit.PeriodOver(nowMs))) continue;
    // The last one, with the count of those before it.
    WriteKind(k, k.limit.Held());
    k.limit.Written(nowMs);
  }
}

int64_t CGNSSServerLog::NextDueMs() const {
  int64_t due = -1;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const Kind& k : m_kinds) {
    if (const int64_t at = k.limit.NextDueMs(); at >= 0 && (due < 0 || at < due)) due = at;
  }
  if (const int64_t at = m_connections.count.NextDueMs(); at >= 0 && (due < 0 || at < due)) due = at;
  return due;
}
