#include "IO/src/OutputLoss.h"

#include <chrono>
#include <cstdio>

#include "runtime/Hooks.h"

namespace {
constexpr uint32_t kAlarmMailBoxFull = 24;
}  // namespace

void CGNSSOutputLoss::Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes) {
  const uint64_t blocks = m_blocks.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t lostBytes = m_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  // Real time: a burst is how the log reads, whatever the service's clock.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t last = m_lastLossMs.exchange(now, std::memory_order_relaxed);
  if (now - last <= kBurstGapMs) return;
  m_bursts.fetch_add(1, std::memory_order_relaxed);
  runtime::RaiseAlarm(kAlarmMailBoxFull, mailBoxId);
  char line[128];
  std::snprintf(line, sizeof line, "Port %c: output lost, the line takes no more (%llu blocks, %llu bytes lost so far)",
                letter != 0 ? static_cast<char>(letter) : '?', static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(lostBytes));
  runtime::LogLine(line);
}
