// Decoded measurements sorted into one epoch per constellation, and the
// per-constellation queues of recent epochs with cycle slips, continuity and
// lock times.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gnss/Measurement.h"

// A set of satellite indexes 0-254 (bit n = index n).
class CGNSSSatSet {
 public:
  static constexpr uint8_t kNone = 255;

  void Clear() {
    for (uint32_t& w : m_words) w = 0;
  }
  void Add(uint32_t index) {
    if (index < kNone) m_words[index / 32] |= 1u << (index % 32);
  }
  void Remove(uint32_t index) {
    if (index < kNone) m_words[index / 32] &= ~(1u << (index % 32));
  }
  bool Contains(uint32_t index) const { return index < kNone && (m_words[index / 32] >> (index % 32)) & 1u; }
  // The first member, 255 when empty.
  uint8_t First() const { return Next(kNone); }
  // The next member after an index (kNone: from the start), 255 at the end.
  uint8_t Next(uint32_t index) const;

 private:
  uint32_t m_words[8] = {};
};

// One entry of an epoch queue: the epoch and its satellite sets.
struct CGNSSEpochQueueEntry {
  CGNSSMeasurementEpoch m_epoch;
  CGNSSSatSet m_present;  // every valid measurement
  CGNSSSatSet m_l1;       // L1 usable and continuous
  CGNSSSatSet m_spare1;   // cleared with the entry, not used by the queue
  CGNSSSatSet m_spare2;
  CGNSSSatSet m_p;        // L1 and L2 P code usable and continuous
  uint32_t m_counter = 0;
  uint32_t m_number = 0;  // the observation buffer's number of the completed epoch (0: none)
};

// A ring of the latest epochs of one constellation.
class CGNSSEpochQueue {
 public:
  static constexpr double kMinStep = 0.001;  // s between epochs
  static constexpr double kMaxStep = 3600.0;
  static constexpr double kMaxCodeCarrierJump = 100.0;  // m
  static constexpr double kMaxPRangeOffset = 8e-8;      // s, P code against C/A
  static constexpr uint32_t kMaxLockTimeGrowth = 1000000;  // ms; longer lock times stop growing

  // A queue of `size` entries (at least 2).
  explicit CGNSSEpochQueue(uint32_t size);

  // Every entry initialised with the system code, the queue empty.
  void Clear(uint8_t system);
  // The entry of an age (0 newest): 8 when fewer entries are held.
  CGNSSStatus Get(uint32_t age, const CGNSSEpochQueueEntry*& entry) const;
  const CGNSSEpochQueueEntry& At(uint32_t age) const;
  // Stores an epoch as the newest entry and marks slips, continuity and lock
  // times against the previous one: 0, or 6 when the time step from the
  // previous entry is out of range (the epoch is stored all the same).
  // `number` identifies the completed epoch it belongs to.
  CGNSSStatus Push(const CGNSSMeasurementEpoch& epoch, uint32_t number = 0);

  uint32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_empty; }

 private:
  std::unique_ptr<CGNSSEpochQueueEntry[]> m_entries;
  uint32_t m_newest = 0;
  uint32_t m_count = 0;
  uint32_t m_size;
  bool m_empty = true;
};

// Sorts measurements into the GPS, GLONASS and SBAS epochs and pushes them
// into their queues when an epoch is complete. Fed by the task that decodes
// the board's data and read by the output tasks: the queues are guarded by
// one lock, taken for each push and each copy of an epoch out.
//
// Every completed epoch gets a number (1, 2, ..., never 0), the same in each
// queue it went to. A reader that runs behind the decoding task (a busy
// output task) reads the epoch it was told of by its number, not the newest
// one: an epoch read as the newest after the next one came in would be sent
// twice and the one it stands for never.
class CGNSSObservationBuffer {
 public:
  static constexpr uint32_t kQueueSize = 4;
  static constexpr uint8_t kNoEpoch = 255;  // remaining count while no epoch is in progress

  explicit CGNSSObservationBuffer(uint32_t input);

  void Reset();
  // Adds a measurement with the number of measurements of the same epoch
  // still to follow: 0, 8 or 21 (from the epoch), or 25 when a new epoch
  // began before the last one ended (the pending epochs are pushed, the
  // measurement is not added; add it again).
  CGNSSStatus AddMeasurement(const CGNSSMeasurement& measurement, uint8_t remaining);
  // Copy the newest epoch of a queue: 33 when the queue holds none.
  CGNSSStatus PopGps(CGNSSMeasurementEpoch& epoch) const;
  CGNSSStatus PopGlonass(CGNSSMeasurementEpoch& epoch) const;
  CGNSSStatus PopSbas(CGNSSMeasurementEpoch& epoch) const;
  // Copy the epoch of that number from a queue: 33 when the queue does not
  // hold it (it had no measurement of that constellation, or later epochs
  // have taken its place). Number 0 reads the newest, as above.
  CGNSSStatus PopGps(CGNSSMeasurementEpoch& epoch, uint32_t number) const;
  CGNSSStatus PopGlonass(CGNSSMeasurementEpoch& epoch, uint32_t number) const;
  CGNSSStatus PopSbas(CGNSSMeasurementEpoch& epoch, uint32_t number) const;
  // The time of the completed epoch of that number, from the first queue
  // that holds it: 33 when none does.
  CGNSSStatus EpochTime(uint32_t number, CGNSSTime& time) const;
  // The number of the last completed epoch (0 before the first one): written
  // by the decoding task, which completes them, and read by any thread.
  uint32_t LastEpochNumber() const { return m_lastNumber.load(std::memory_order_acquire); }

  uint32_t GetInput() const { return m_input; }
  uint8_t GetRemaining() const { return m_remaining; }

 private:
  void PushPending();
  CGNSSStatus Pop(const CGNSSEpochQueue& queue, CGNSSMeasurementEpoch& epoch, uint32_t number = 0) const;

  uint32_t m_input;
  CGNSSMeasurementEpoch m_gps, m_glonass, m_sbas;  // being filled (decoding task only)
  uint8_t m_remaining = kNoEpoch;
  std::atomic<uint32_t> m_lastNumber{0};  // written by the decoding task only
  mutable std::mutex m_lock;  // the queues
  CGNSSEpochQueue m_gpsQueue{kQueueSize}, m_glonassQueue{kQueueSize}, m_sbasQueue{kQueueSize};
};
