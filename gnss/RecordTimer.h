// The record timer of the receiver: it counts the seconds of an occupation
// while it is recorded (the board supervision ticks it once a second), and
// every 30 counts asks the receiver's background loop (mailbox 19) to feed
// the motion estimator (mail 108); stopping it asks the loop to reset it
// (mail 109).
// The recording task starts and stops it, the OBI command restarts it, and
// the supervision task ticks it; the OBI reply and the supervision read it.
#pragma once

#include <atomic>
#include <cstdint>

class CGNSSMotionEstimator;
class CGNSSMotionEstimatorHolder;

class CGNSSRecordTimer {
 public:
  static constexpr uint32_t kMailBox = 19;
  static constexpr uint32_t kMailFeed = 108;
  static constexpr uint32_t kMailStopped = 109;
  static constexpr uint32_t kFeedEvery = 30;

  // On; the count keeps its value (0 after a stop).
  void Start() { m_on.store(true); }
  // While on: mail 108 when the count is a multiple of 30 (0 included),
  // then one more count.
  void Tick();
  // Off, count 0, mail 109.
  void Stop();
  // The count while on, else 0.
  uint32_t Get() const { return m_on.load() ? m_count.load() : 0; }
  bool IsOn() const { return m_on.load(); }

  // The estimator's value while the timer runs and an estimator exists, else 0.
  double GetMotionValue(const CGNSSMotionEstimator* estimator) const;
  double GetMotionValue(const CGNSSMotionEstimatorHolder* holder) const;

 private:
  std::atomic<uint32_t> m_count{0};
  std::atomic<bool> m_on{false};
};
