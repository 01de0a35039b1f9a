// The output a port holds back while its radio modem is being asked.
//
// While a radio request runs, the radio is in command mode on the port's own
// line: whatever else reached the line would be taken for a command. The
// stream then keeps the bytes of its normal writes here, in order, and writes
// them once the radio is back in data mode. The buffer is fixed (allocated
// the first time the port holds); when it is full, the oldest bytes go first,
// and what has been held too long to be of use is dropped when released.
//
// Concurrency: Keep runs on any writer's task, Pause and Resume on the radio
// driver's, TakeOldest on the task that releases; one lock covers the buffer
// and both flags, and none of them waits on anything but that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CGNSSOutputHold {
 public:
  // Room for a few seconds of what a radio link carries (a radio's air rate
  // is 19,200 bit/s at most).
  static constexpr uint32_t kCapacity = 32 * 1024;
  // The largest piece one record keeps; a longer write is kept in pieces.
  static constexpr uint32_t kPiece = 2048;
  // A record held this long is dropped when released: as late as a
  // correction block may leave the receiver (4.0 s).
  static constexpr int64_t kMaxAgeMs = 4000;

  struct Record {
    int64_t stampMs = 0;  // when it was kept
    int32_t a = 0;        // the write's words, passed on unchanged
    int32_t b = 0;
    uint32_t length = 0;
  };

  // The radio is being asked: writes are kept from now on.
  void Pause();
  // The radio is back in data mode: what is kept may be released.
  void Resume();
  // While holding, keeps a copy of the bytes stamped `nowMs` and answers
  // true; false (nothing kept) when the port does not hold.
  bool Keep(const void* data, uint32_t length, int32_t a, int32_t b, int64_t nowMs);
  // Takes the oldest record and its bytes (at most kPiece into `out`): true.
  // False while paused, and when nothing is left, which ends the holding.
  bool TakeOldest(Record& record, uint8_t* out);
  // Holding, without the lock (writers look here first).
  bool Holding() const { return m_holding.load(std::memory_order_acquire); }
  // Holding, and not paused: there is something to release.
  bool Releasable() const;
  // Bytes dropped because the buffer was full, since the last call.
  uint64_t TakeOverflowBytes();

 private:
  static constexpr uint32_t kHeader = sizeof(Record);

  void CopyIn(const void* data, uint32_t length);
  void CopyOut(uint32_t from, void* out, uint32_t length) const;
  void DropOldest();

  mutable std::mutex m_lock;
  std::unique_ptr<uint8_t[]> m_ring;  // kCapacity bytes of records {Record, bytes}
  uint32_t m_head = 0;                // the oldest record
  uint32_t m_used = 0;
  bool m_paused = false;
  std::atomic<bool> m_holding{false};
  uint64_t m_overflowBytes = 0;
};
