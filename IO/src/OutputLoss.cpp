/*
 * Counts every lost block into running totals and groups losses into bursts, which end after more
 * than kBurstGapMs of real time with no loss. Count opens a burst, or closes a stale one and opens
 * a new one, and formats the lines that are due. The write task uses WaitMs to bound its wait and
 * then calls Tick, which closes a burst once its gap has passed. Lines are formatted under the
 * lock but logged, and the alarm raised, only after the lock is released.
 */
#include "IO/src/OutputLoss.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"

namespace {
constexpr uint32_t kAlarmMailBoxFull = 24;
constexpr size_t kLineSize = 160;
}  // namespace

int64_t CGNSSOutputLoss::NowMs() {
  // Real time: a burst is how the log reads, whatever the service's clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CGNSSOutputLoss::Describe(const Burst& burst, bool ended, char* line, size_t size) {
  // Rounded to the nearest second: a burst of 1499 ms reads 0 s, one of 1500 ms reads 2 s.
  const long long seconds = (burst.lastMs - burst.firstMs + 500) / 1000;
  std::snprintf(line, size, "Port %c: output lost, the line takes no more: %llu blocks, %llu bytes lost in %lld s%s",
                burst.letter != 0 ? static_cast<char>(burst.letter) : '?',
                static_cast<unsigned long long>(burst.blocks), static_cast<unsigned long long>(burst.bytes), seconds,
                ended ? "" : ", still losing");
}

void CGNSSOutputLoss::Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes, int64_t nowMs) {
  Count(letter, mailBoxId, bytes, nowMs, nowMs);
}

void CGNSSOutputLoss::Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes, int64_t nowMs, int64_t sinceMs) {
  m_blocks.fetch_add(1, std::memory_order_relaxed);
  m_bytes.fetch_add(bytes, std::memory_order_relaxed);
  char ended[kLineSize] = {};
  char lasting[kLineSize] = {};
  bool started = false;
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    // A burst whose end its write task has not yet seen ends here.
    if (m_open.load(std::memory_order_relaxed) && std::min(sinceMs, nowMs) - m_burst.lastMs > kBurstGapMs) {
      Describe(m_burst, true, ended, sizeof ended);
      m_open.store(false, std::memory_order_relaxed);
    }
    if (!m_open.load(std::memory_order_relaxed)) {
      m_burst = Burst{letter, nowMs, nowMs, 0, 0};
      m_report.Written(nowMs);  // its first line comes a period on
      m_open.store(true, std::memory_order_release);
      started = true;
    }
    m_burst.lastMs = nowMs;
    ++m_burst.blocks;
    m_burst.bytes += bytes;
    if (m_report.PeriodOver(nowMs)) {
      m_report.Written(nowMs);
      Describe(m_burst, false, lasting, sizeof lasting);
    }
  }
  if (ended[0] != '\0') runtime::LogLine(ended);
  // The alarm is raised once per burst, when it opens, not once per block.
  if (started) {
    m_bursts.fetch_add(1, std::memory_order_relaxed);
    if (MailBoxFullRaisesAlarm(mailBoxId)) runtime::RaiseAlarm(kAlarmMailBoxFull, mailBoxId);
  }
  if (lasting[0] != '\0') runtime::LogLine(lasting);
}

uint32_t CGNSSOutputLoss::WaitMs(int64_t nowMs) const {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSWaitInfinite;
  const std::lock_guard<std::mutex> guard(m_lock);
  if (!m_open.load(std::memory_order_relaxed)) return CGNSSWaitInfinite;
  // With lastMs 10000 and nowMs 11500, left is 500 and the wait is 501; once the gap has passed,
  // the wait is 1.
  const int64_t left = m_burst.lastMs + kBurstGapMs - nowMs;
  // One millisecond past the gap, so that the Tick after the wait ends it.
  return left < 0 ? 1u : static_cast<uint32_t>(left) + 1u;
}

uint32_t CGNSSOutputLoss::WaitMs() const {
  const uint32_t realMs = WaitMs(NowMs());
  if (realMs == CGNSSWaitInfinite) return realMs;
  // The gap runs on real time, a kernel wait on the service's clock.
  const double serviceMs = std::ceil(static_cast<double>(realMs) * platform::ClockSpeed());
  // The result stays below CGNSSWaitInfinite, so an open burst never turns into an endless wait,
  // and it is at least 1 ms.
  return serviceMs >= static_cast<double>(CGNSSWaitInfinite) ? CGNSSWaitInfinite - 1
                                                              : std::max(1u, static_cast<uint32_t>(serviceMs));
}

void CGNSSOutputLoss::Tick(int64_t nowMs) {
  if (!m_open.load(std::memory_order_acquire)) return;
  char line[kLineSize] = {};
  {
    const std::lock_guard<std::mutex> guard(m_lock);
    // A loss exactly kBurstGapMs ago still belongs to the burst; this is why WaitMs adds one
    // millisecond.
    if (!m_open.load(std::memory_order_relaxed) || nowMs - m_burst.lastMs <= kBurstGapMs) return;
    Describe(m_burst, true, line, sizeof line);
    m_open.store(false, std::memory_order_relaxed);
  }
  runtime::LogLine(line);
}
