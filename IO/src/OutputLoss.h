// What a port loses of its output when its line takes no more.
//
// A periodic output (raw and KELP blocks, NMEA sentences, correction blocks,
// relays and taps) never waits for a port: a block that the port's write
// mailbox has no room for, or that the line does not carry in the time its
// rate needs, is lost for that port alone. Losses come in bursts while a
// line stays full; each burst raises alarm 24 with the port's write mailbox
// and writes one log line, however many blocks it loses.
#pragma once

#include <atomic>
#include <cstdint>

class CGNSSOutputLoss {
 public:
  // Losses closer together than this (real time) belong to one burst.
  static constexpr int64_t kBurstGapMs = 2000;

  // Counts one lost block of `bytes` bytes of port `letter`, whose write
  // mailbox is `mailBoxId`.
  void Count(uint8_t letter, uint32_t mailBoxId, uint32_t bytes);

  uint64_t Blocks() const { return m_blocks.load(std::memory_order_relaxed); }
  uint64_t Bytes() const { return m_bytes.load(std::memory_order_relaxed); }
  uint64_t Bursts() const { return m_bursts.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_blocks{0};
  std::atomic<uint64_t> m_bytes{0};
  std::atomic<uint64_t> m_bursts{0};
  std::atomic<int64_t> m_lastLossMs{INT64_MIN / 2};
};
