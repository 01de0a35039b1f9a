/*
 * Sorts decoded measurements into one pending epoch per constellation. When an epoch's count of
 * measurements still to follow reaches zero, it pushes each non-empty one into that
 * constellation's ring queue, all under a single number. Push compares each satellite with the
 * previous entry of the same queue to count cycle slips, fold them into the lock bytes, and derive
 * continuity and lock time. It then narrows the sets of satellites usable on L1 and on L1/L2 P
 * code. Pushes and reads share one mutex, and the number is stored after its pushes, so a reader
 * can fetch that exact epoch.
 */
#include "gnss/ObservationBuffer.h"

#include <cmath>

#include "runtime/Constants.h"
#include "runtime/Trace.h"

namespace {

constexpr uint8_t kWarningSlipBits = 0xC0;  // C/A, L1P or L2P warning bits 6 and 7
constexpr uint8_t kLockSlipBits = 0x1F;     // the slip counter's low 5 bits in a lock byte
constexpr uint8_t kLockUnusable = 0xE0;     // top three bits of the L1 lock byte all set
// Slip count of a signal that is incomplete in its epoch.
constexpr uint8_t kAbsent = 255;

// Counts a slip of one signal of cur against prev. `value` is the signal's
// code-minus-carrier (m) when it could be computed.
void CountSlips(CGNSSSignalData& cur, const CGNSSSignalData& prev, bool curComplete, bool prevComplete,
                bool hasValue, double value) {
  // An incomplete signal gets no count, and when the previous signal was incomplete the next
  // complete one starts again from 0.
  if (!curComplete) {
    cur.slips = kAbsent;
    return;
  }
  uint8_t counter = prevComplete ? prev.slips : 0;
  // A slip is warning bit 6 or 7, a smoothing count that went down, a code-minus-carrier jump over
  // 100 m from the previous value, or no value at all. E.g. a previous count of 3 and a jump of
  // 150 m give 4.
  bool slip = (cur.warning & kWarningSlipBits) != 0 || cur.smoothingCount < prev.smoothingCount;
  if (hasValue) {
    if (std::fabs(value - prev.codeMinusCarrier) > CGNSSEpochQueue::kMaxCodeCarrierJump) slip = true;
    // Stored for the next epoch's comparison only when it could be computed.
    cur.codeMinusCarrier = value;
  } else {
    slip = true;
  }
  if (slip) ++counter;
  cur.slips = counter;
}

// The continuity indicator and lock time of one frequency.
struct Continuity {
  // References, so MarkContinuity writes straight into the measurement's L1 or L2 fields.
  uint8_t& indicator;
  uint32_t& lockTime;
};

void MarkContinuity(Continuity cur, bool curUsable, bool prevUsable, uint8_t prevIndicator, uint8_t curLock,
                    uint8_t prevLock, uint32_t prevLockTime, uint32_t stepMs) {
  // Lock time stays 0 in every case but the continuous one.
  cur.lockTime = 0;
  // Checked in this order: either epoch unusable; then a previous no-signal, giving after-gap;
  // then a change in the low 5 slip bits of the lock bytes.
  if (!curUsable || !prevUsable) {
    cur.indicator = CGNSSContinuityNoSignal;
  } else if (prevIndicator == CGNSSContinuityNoSignal) {
    cur.indicator = CGNSSContinuityAfterGap;
  } else if ((curLock & kLockSlipBits) != (prevLock & kLockSlipBits)) {
    cur.indicator = CGNSSContinuitySlip;
  } else {
    cur.indicator = CGNSSContinuous;
    cur.lockTime = prevLockTime;
    // Grows by the epoch step while the previous lock time is at most 1,000,000 ms, then freezes;
    // the add saturates at UINT32_MAX. E.g. 900 ms plus a 100 ms step gives 1000 ms.
    if (prevLockTime <= CGNSSEpochQueue::kMaxLockTimeGrowth) {
      cur.lockTime = stepMs > UINT32_MAX - prevLockTime ? UINT32_MAX : prevLockTime + stepMs;
    }
  }
}

// Milliseconds from one epoch to the next on the 0.1 s grid; a step back counts 0.
uint32_t StepMs(const CGNSSTime& from, const CGNSSTime& to) {
  // A NaN or non-positive difference gives 0; 0.1 s rounds to 100 ms.
  const double ms = CGNSSTime::Diff(to, from) * 1000.0;
  if (!(ms > 0)) return 0;
  return ms >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(std::lround(ms));
}

// Marks slips, lock bytes and continuity of one satellite.
void MarkSatellite(CGNSSMeasurement& cur, const CGNSSMeasurement& prev, uint32_t stepMs) {
  CGNSSSignalData& ca = cur.m_signal[CGNSSSignalCA];
  CGNSSSignalData& l1p = cur.m_signal[CGNSSSignalL1P];
  CGNSSSignalData& l2p = cur.m_signal[CGNSSSignalL2P];
  const bool caComplete = cur.IsCaComplete();
  const bool l1pComplete = cur.IsL1pComplete();
  const bool l2Complete = cur.IsL2Complete();

  // C/A always has a value. L1P uses the C/A phase and needs the CaPhase flag, and L2P needs both
  // the L2P range flag and the L2 announced flag.
  CountSlips(ca, prev.m_signal[CGNSSSignalCA], caComplete, prev.IsCaComplete(), true,
             ca.range * SPEED_OF_LIGHT - ca.phase * LAMBDA_L1);
  CountSlips(l1p, prev.m_signal[CGNSSSignalL1P], l1pComplete, prev.IsL1pComplete(),
             (cur.m_flags & CGNSSMeasCaPhase) != 0, l1p.range * SPEED_OF_LIGHT - ca.phase * LAMBDA_L1);
  CountSlips(l2p, prev.m_signal[CGNSSSignalL2P], l2Complete, prev.IsL2Complete(),
             (cur.m_flags & (CGNSSMeasL2pRange | CGNSSMeasL2Announced)) ==
                 (CGNSSMeasL2pRange | CGNSSMeasL2Announced),
             l2p.range * SPEED_OF_LIGHT - l2p.phase * LAMBDA_L2);

  // Slip counts go into the low 5 bits of the lock bytes before MarkContinuity compares them with
  // the previous epoch's; L1 takes the C/A count, or L1P's when C/A is incomplete.
  if (caComplete) {
    cur.m_l1Lock |= ca.slips & kLockSlipBits;
  } else if (l1pComplete) {
    cur.m_l1Lock |= l1p.slips & kLockSlipBits;
  }
  cur.m_l2Lock |= l2p.slips & kLockSlipBits;

  MarkContinuity({cur.m_l1Continuity, cur.m_l1LockTime}, cur.IsL1Usable(), prev.IsL1Usable(), prev.m_l1Continuity,
                 cur.m_l1Lock, prev.m_l1Lock, prev.m_l1LockTime, stepMs);
  MarkContinuity({cur.m_l2Continuity, cur.m_l2LockTime}, l2Complete, prev.IsL2Complete(), prev.m_l2Continuity,
                 cur.m_l2Lock, prev.m_l2Lock, prev.m_l2LockTime, stepMs);
}

}  // namespace

uint8_t CGNSSSatSet::Next(uint32_t index) const {
  // Starts after index, or at 0 for kNone, and shifts each word so bit 0 is index i. An empty rest
  // of the word sets i to the word's last index, which ++ moves to the next word: from 5 with no
  // more bits in word 0, i becomes 31, then 32. The loop stops before 255.
  for (uint32_t i = index == kNone ? 0 : index + 1; i < kNone; ++i) {
    const uint32_t word = m_words[i / 32] >> (i % 32);
    if (word == 0) {
      i |= 31;  // nothing more in this word
      continue;
    }
    if (word & 1u) return static_cast<uint8_t>(i);
  }
  return kNone;
}

// ---- epoch queue --------------------------------------------------------------

CGNSSEpochQueue::CGNSSEpochQueue(uint32_t size)
    : m_entries(std::make_unique<CGNSSEpochQueueEntry[]>(size < 2 ? 2 : size)), m_size(size < 2 ? 2 : size) {
  Clear(0);
}

void CGNSSEpochQueue::Clear(uint8_t system) {
  for (uint32_t i = 0; i < m_size; ++i) {
    CGNSSEpochQueueEntry& entry = m_entries[i];
    entry.m_epoch.Init(system);
    // The spare sets are cleared here only; Push leaves them as they were.
    entry.m_present.Clear();
    entry.m_l1.Clear();
    entry.m_spare1.Clear();
    entry.m_spare2.Clear();
    entry.m_p.Clear();
    entry.m_counter = 0;
    entry.m_number = 0;
  }
  m_empty = true;
  m_newest = 0;
  m_count = 0;
}

CGNSSStatus CGNSSEpochQueue::Get(uint32_t age, const CGNSSEpochQueueEntry*& entry) const {
  // Ages 0 to Count() - 1 are held; Pop and EpochTime scan ages upward until this fails.
  if (age >= m_count) return CGNSSStatusBadRecord;
  entry = &At(age);
  return CGNSSStatusOk;
}

const CGNSSEpochQueueEntry& CGNSSEpochQueue::At(uint32_t age) const {
  // Adding m_size keeps the unsigned subtraction from wrapping: size 4, newest 1 and age 2 give
  // slot 3.
  return m_entries[(m_newest + m_size - age % m_size) % m_size];
}

CGNSSStatus CGNSSEpochQueue::Push(const CGNSSMeasurementEpoch& epoch, uint32_t number) {
  // Taken before m_newest advances. Once the queue is full, the count stays at m_size and the
  // oldest slot is overwritten.
  const CGNSSEpochQueueEntry& previous = m_entries[m_newest];
  m_newest = (m_newest + 1) % m_size;
  if (m_count < m_size) ++m_count;
  CGNSSEpochQueueEntry& entry = m_entries[m_newest];
  const CGNSSMeasurementEpoch& prevEpoch = previous.m_epoch;

  entry.m_counter = 0;
  entry.m_number = number;
  entry.m_present.Clear();
  entry.m_l1.Clear();
  entry.m_p.Clear();
  entry.m_epoch = epoch;
  CGNSSMeasurementEpoch& cur = entry.m_epoch;
  for (uint8_t i = 0; i < cur.m_count && i < CGNSSMeasurementEpoch::kCapacity; ++i) {
    const CGNSSMeasurement& m = cur.m_meas[i];
    if (!m.IsValid()) continue;
    entry.m_present.Add(m.m_satIndex);
    // m_l1 also excludes satellites whose L1 lock byte has its top three bits all set.
    if (!m.IsL1Usable() || (m.m_l1Lock & kLockUnusable) == kLockUnusable) continue;
    entry.m_l1.Add(m.m_satIndex);
    const double ca = m.m_signal[CGNSSSignalCA].range;
    // Ranges are in seconds, so 8e-8 s is about 24 m; both P ranges must lie within it of C/A.
    if (m.IsL2Complete() && std::fabs(ca - m.m_signal[CGNSSSignalL1P].range) < kMaxPRangeOffset &&
        std::fabs(ca - m.m_signal[CGNSSSignalL2P].range) < kMaxPRangeOffset) {
      entry.m_p.Add(m.m_satIndex);
    }
  }
  m_empty = false;

  const uint32_t stepMs = StepMs(prevEpoch.m_time, cur.m_time);
  // A default measurement stands for a satellite missing from the previous epoch.
  const CGNSSMeasurement absent;
  for (uint8_t s = entry.m_present.First(); s != CGNSSSatSet::kNone; s = entry.m_present.Next(s)) {
    CGNSSMeasurement* m = cur.Find(s);
    if (m == nullptr) continue;
    const CGNSSMeasurement* prev = prevEpoch.Find(s);
    MarkSatellite(*m, prev != nullptr ? *prev : absent, stepMs);
    // Satellites that are not continuous on a frequency leave its set, so m_l1 and m_p end up
    // holding only usable and continuous satellites.
    if (m->m_l1Continuity != CGNSSContinuous) entry.m_l1.Remove(s);
    if (m->m_l2Continuity != CGNSSContinuous) entry.m_p.Remove(s);
  }

  // Checked after storing: an out-of-range step is reported, but the epoch stays in the queue.
  const double step = cur.m_time.ToSeconds() - prevEpoch.m_time.ToSeconds();
  return (step < kMinStep || step > kMaxStep) ? CGNSSStatusRefused : CGNSSStatusOk;
}

// ---- observation buffer ---------------------------------------------------------

CGNSSObservationBuffer::CGNSSObservationBuffer(uint32_t input) : m_input(input) { Reset(); }

void CGNSSObservationBuffer::Reset() {
  // The pending epochs belong to the decoding task and are reset outside the lock. m_lastNumber is
  // left as it is, so numbers keep rising after a reset.
  m_remaining = kNoEpoch;
  m_gps.Init(kSvSystemGps);
  m_glonass.Init(kSvSystemGlonass);
  m_sbas.Init(kSvSystemSbas);
  std::lock_guard<std::mutex> guard(m_lock);
  m_gpsQueue.Clear(kSvSystemGps);
  m_glonassQueue.Clear(kSvSystemGlonass);
  m_sbasQueue.Clear(kSvSystemSbas);
}

void CGNSSObservationBuffer::PushPending() {
  // Numbers wrap past 0, which means "the newest".
  uint32_t number = m_lastNumber.load(std::memory_order_relaxed) + 1;
  if (number == 0) number = 1;
  // Held for all three pushes and for the store of the number, so no Pop or EpochTime sees one
  // queue with the new number while another still lacks it; the release store pairs with the
  // acquire in LastEpochNumber.
  std::lock_guard<std::mutex> guard(m_lock);
  struct Pending {
    CGNSSMeasurementEpoch& epoch;
    CGNSSEpochQueue& queue;
    uint8_t system;
  };
  for (const Pending& p : {Pending{m_gps, m_gpsQueue, kSvSystemGps}, Pending{m_sbas, m_sbasQueue, kSvSystemSbas},
                           Pending{m_glonass, m_glonassQueue, kSvSystemGlonass}}) {
    // An empty epoch is not pushed, so that queue never holds this number and a Pop for it fails.
    if (p.epoch.m_count == 0) continue;
    // The Push status for an out-of-range step is not passed on.
    p.queue.Push(p.epoch, number);
    p.epoch.Init(p.system);
  }
  // Counted complete once its queues hold it.
  m_lastNumber.store(number, std::memory_order_release);
}

CGNSSStatus CGNSSObservationBuffer::AddMeasurement(const CGNSSMeasurement& measurement, uint8_t remaining) {
  // A count above the last one means a new epoch began before the old one reached 0, e.g. 2
  // followed by 5; 255 while idle accepts any count. The pending epochs are pushed as they are and
  // this measurement is not added.
  if (remaining > m_remaining) {
    PushPending();
    m_remaining = remaining;
    TracePrintf("nbRemainingStruct == 0 lost !!!!!!!!!!!!!!!!!\n");
    return CGNSSStatusEpochLost;
  }
  // If Add fails on a count of 0, the epoch stays pending, and the next measurement with a count
  // above 0 takes the lost-epoch path.
  m_remaining = remaining;
  CGNSSStatus status = CGNSSStatusOk;
  switch (SvSystem(measurement.m_satIndex)) {
    case kSvSystemGps: status = m_gps.Add(measurement); break;
    case kSvSystemGlonass: status = m_glonass.Add(measurement); break;
    case kSvSystemSbas: status = m_sbas.Add(measurement); break;
    default: break;  // a satellite of no queue is carried no further
  }
  // Only a successful last measurement completes the epoch; 255 then marks that no epoch is in
  // progress.
  if (status == CGNSSStatusOk && remaining == 0) {
    PushPending();
    m_remaining = kNoEpoch;
  }
  return status;
}

CGNSSStatus CGNSSObservationBuffer::Pop(const CGNSSEpochQueue& queue, CGNSSMeasurementEpoch& epoch,
                                        uint32_t number) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const CGNSSEpochQueueEntry* entry = nullptr;
  // Scans from newest to oldest, and number 0 takes the newest. The copy is made under the lock,
  // so a concurrent push cannot change it mid-copy.
  for (uint32_t age = 0; queue.Get(age, entry) == CGNSSStatusOk; ++age) {
    if (number != 0 && entry->m_number != number) continue;
    epoch = entry->m_epoch;
    return CGNSSStatusOk;
  }
  return CGNSSStatusFailed;
}

CGNSSStatus CGNSSObservationBuffer::PopGps(CGNSSMeasurementEpoch& epoch) const { return Pop(m_gpsQueue, epoch); }
CGNSSStatus CGNSSObservationBuffer::PopGlonass(CGNSSMeasurementEpoch& epoch) const {
  return Pop(m_glonassQueue, epoch);
}
CGNSSStatus CGNSSObservationBuffer::PopSbas(CGNSSMeasurementEpoch& epoch) const { return Pop(m_sbasQueue, epoch); }
CGNSSStatus CGNSSObservationBuffer::EpochTime(uint32_t number, CGNSSTime& time) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Searched in GPS, SBAS, GLONASS order, the order in which PushPending fills them.
  for (const CGNSSEpochQueue* queue : {&m_gpsQueue, &m_sbasQueue, &m_glonassQueue}) {
    const CGNSSEpochQueueEntry* entry = nullptr;
    for (uint32_t age = 0; queue->Get(age, entry) == CGNSSStatusOk; ++age) {
      if (entry->m_number != number) continue;
      time = entry->m_epoch.GetTime();
      return CGNSSStatusOk;
    }
  }
  return CGNSSStatusFailed;
}

CGNSSStatus CGNSSObservationBuffer::PopGps(CGNSSMeasurementEpoch& epoch, uint32_t number) const {
  return Pop(m_gpsQueue, epoch, number);
}
CGNSSStatus CGNSSObservationBuffer::PopGlonass(CGNSSMeasurementEpoch& epoch, uint32_t number) const {
  return Pop(m_glonassQueue, epoch, number);
}
CGNSSStatus CGNSSObservationBuffer::PopSbas(CGNSSMeasurementEpoch& epoch, uint32_t number) const {
  return Pop(m_sbasQueue, epoch, number);
}
