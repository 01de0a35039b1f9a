// What a port loses of its output when its line takes no more.
//
// A periodic output (raw and KELP blocks, NMEA sentences, correction blocks,
// relays and taps) never waits for a port: a block that the port's write
// mailbox has no room for, or that the line does not carry in the time its
// rate needs, is lost for that port alone. Losses come in bursts while a
// line stays full. A burst raises alarm 24 with the port's write mailbox
// where a full post to that mailbox would (never for mailboxes 0, 1, 2 and
// 19), and writes one log line with the blocks and bytes it lost when it
// ends, and one a minute while it lasts, however many blocks it loses.
//
// The end of a burst is seen by the port's own write task: it waits on its
// mailbox no longer than WaitMs() and calls Tick() after each wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/LineLimit.h"

class CGNSSOutputLoss {
 public:
  // Losses closer together than this (real time) belong to one burst.
  static constexpr int64_t kBurstGapMs = 2000;
  // A burst that lasts is reported this often.
  static constexpr int64_t kReportEveryMs = CLineLimit::kMinuteMs;

  // Counts one lost block of `bytes` bytes of port `letter`, whose write
  // mailbox is `mailBoxId`.
  void Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes) { Count(letter, mailBoxId, bytes, NowMs()); }
  // The same for a block that the line held from `sinceMs` (NowMs) until it
  // was lost: a write that waited its whole time-out for a reader that took
  // nothing. The burst goes on when that wait began within the gap, however
  // long the line's time-out is.
  void CountSince(uint8_t letter, uint32_t mailBoxId, uint32_t bytes, int64_t sinceMs) {
    Count(letter, mailBoxId, bytes, NowMs(), sinceMs);
  }
  // How long, in the service's milliseconds (its kernel waits), the write
  // task may wait before an open burst is due to end (CGNSSWaitInfinite when
  // none is open).
  uint32_t WaitMs() const;
  // Writes the log line of a burst that has ended.
  void Tick() { Tick(NowMs()); }

  // The same at a given time of the real-time clock (milliseconds; WaitMs
  // in real milliseconds).
  void Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes, int64_t nowMs);
  void Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes, int64_t nowMs, int64_t sinceMs);
  uint32_t WaitMs(int64_t nowMs) const;
  void Tick(int64_t nowMs);

  uint64_t Blocks() const { return m_blocks.load(std::memory_order_relaxed); }
  uint64_t Bytes() const { return m_bytes.load(std::memory_order_relaxed); }
  uint64_t Bursts() const { return m_bursts.load(std::memory_order_relaxed); }

  static int64_t NowMs();

 private:
  // The burst being lost, under m_lock.
  struct Burst {
    uint8_t letter = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
  };
  // Formats the burst's line into `line` (`ended`: the burst is over).
  static void Describe(const Burst& burst, bool ended, char* line, size_t size);

  std::atomic<uint64_t> m_blocks{0};
  std::atomic<uint64_t> m_bytes{0};
  std::atomic<uint64_t> m_bursts{0};
  std::atomic<bool> m_open{false};  // a burst is open: Tick has work
  mutable std::mutex m_lock;
  Burst m_burst;
  CLineLimit m_report{kReportEveryMs};  // the burst's lines while it lasts
};
