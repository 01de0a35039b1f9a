// The epoch store: five rings of four slots that the board's PVT, status and
// SBAS messages fill (see EpochStoreIntake.h) and that the position outputs,
// the recording task and the board supervision read.
//
// One writer (the task that decodes port G) fills the slot after the newest
// while readers read the newest committed slots. Each ring has a
// write-in-progress flag, set while the writer fills a slot and cleared when
// it commits, and the index of its newest slot, published with release
// ordering after the slot is written and read with acquire ordering. Each slot
// also has its own lock, held by the writer while it fills the slot and by a
// reader while it copies it, so that a reader never sees a half-written slot
// even when the writer has gone round the ring meanwhile.
//
// A slot is not cleared when it is taken for writing: a field that the
// current message does not write keeps what the slot held four messages
// earlier (or its default after `Reset`).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "gnss/EpochStoreRecords.h"

template <class Record>
class CGNSSEpochRing {
 public:
  static constexpr uint8_t kSlots = 4;

  CGNSSEpochRing() = default;
  CGNSSEpochRing(const CGNSSEpochRing&) = delete;
  CGNSSEpochRing& operator=(const CGNSSEpochRing&) = delete;

  // ---- writer (one task) ------------------------------------------------------
  // Takes the slot after the newest for writing (its contents kept) and sets
  // the write flag. With `rewriteNewest` the newest slot itself is rewritten
  // in place instead. Every BeginWrite is followed by one Commit.
  Record& BeginWrite(bool rewriteNewest = false) {
    const uint8_t newest = m_newest.load(std::memory_order_relaxed);
    m_writeSlot = rewriteNewest ? newest : static_cast<uint8_t>((newest + 1) % kSlots);
    m_writing.store(1, std::memory_order_release);
    m_locks[m_writeSlot].lock();
    return m_slots[m_writeSlot];
  }
  // Makes the slot being written the newest and clears the write flag.
  void Commit() {
    m_locks[m_writeSlot].unlock();
    m_newest.store(m_writeSlot, std::memory_order_release);
    m_writing.store(0, std::memory_order_release);
  }

  // ---- readers ----------------------------------------------------------------
  uint8_t Newest() const { return m_newest.load(std::memory_order_acquire); }
  // True while the writer fills a slot of the ring.
  bool Writing() const { return m_writing.load(std::memory_order_acquire) != 0; }
  // Copies the record `age` commits before the newest (0: the newest).
  void Read(uint8_t age, Record& out) const {
    Inspect(age, [&out](const Record& record) { out = record; });
  }
  // Runs f on the record `age` commits before the newest while holding its
  // slot; f must not block.
  template <class F>
  void Inspect(uint8_t age, F&& f) const {
    const uint8_t slot = static_cast<uint8_t>((Newest() + kSlots - age % kSlots) % kSlots);
    std::lock_guard<std::mutex> guard(m_locks[slot]);
    f(static_cast<const Record&>(m_slots[slot]));
  }

  // Runs f on slot `slot` (0-3) while holding it; f must not block, except
  // to read the same slot of a ring that the writer commits after this one.
  template <class F>
  void InspectSlot(uint8_t slot, F&& f) const {
    std::lock_guard<std::mutex> guard(m_locks[slot % kSlots]);
    f(static_cast<const Record&>(m_slots[slot % kSlots]));
  }
  // Copies slot `slot` (0-3).
  void ReadSlot(uint8_t slot, Record& out) const {
    InspectSlot(slot, [&out](const Record& record) { out = record; });
  }

  // ---- reset (any task) --------------------------------------------------------
  // Runs reset on every slot, each under its lock, then makes slot 0 the newest.
  template <class F>
  void ResetSlots(F&& reset) {
    for (uint8_t i = 0; i < kSlots; ++i) {
      std::lock_guard<std::mutex> guard(m_locks[i]);
      reset(m_slots[i]);
    }
    m_newest.store(0, std::memory_order_release);
  }

 private:
  std::array<Record, kSlots> m_slots{};
  mutable std::array<std::mutex, kSlots> m_locks;
  std::atomic<uint8_t> m_newest{0};
  std::atomic<uint8_t> m_writing{0};
  uint8_t m_writeSlot = 0;  // the writer's own
};

class CGNSSEpochStore {
 public:
  CGNSSEpochStore() { Reset(); }
  CGNSSEpochStore(const CGNSSEpochStore&) = delete;
  CGNSSEpochStore& operator=(const CGNSSEpochStore&) = delete;

  // Newest indexes 0; PVT epochs, summaries and differential-status records
  // cleared, pairs {1, 9999}, site positions reset. Called at receiver start,
  // by the initialisation and reset commands and by the board supervision.
  void Reset();

  // ---- what the other subsystems read --------------------------------------------
  // What NewestEpochTime reports while no PVT epoch came since the last
  // Reset (a cleared epoch's time).
  static constexpr double kNoEpochTime = 0.0;
  // The newest PVT epoch's GNSS time as week x 604800 + seconds (the board
  // supervision watches it change), or kNoEpochTime.
  double NewestEpochTime() const;
  // The newest PVT epoch's seconds of week, as the two 32-bit words of its
  // f64 (the position-output mails carry them).
  void CurrentEpochTimeWords(uint32_t words[2]) const;
  // The newest PVT slot (0-3).
  uint8_t CurrentEpochSlot() const { return m_pvt.Newest(); }

  CGNSSEpochRing<CGNSSPvtEpoch> m_pvt;
  CGNSSEpochRing<CGNSSSiteRecord> m_site;
  CGNSSEpochRing<CGNSSEpochPair> m_pairs;
  CGNSSEpochRing<CGNSSEpochSummary> m_summary;
  CGNSSEpochRing<CGNSSDiffStatusRecord> m_diffStatus;
};

// The one epoch store, created by the receiver object before its tasks start
// and deleted after they end.
extern CGNSSEpochStore* gl_EpochStore;
