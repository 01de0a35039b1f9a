// Occupation quality estimator: from the satellite geometry accumulated over
// a static occupation, a score of how well the carrier-phase ambiguities
// could be resolved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct CGNSSPvtEpoch;

// One entry of the estimator's input list.
struct CGNSSMotionEntry {
  uint32_t satIndex = 0;  // internal satellite index
  uint32_t usable = 0;    // non-zero when the satellite may be used
  float elevation = 0;    // degrees
  float azimuth = 0;      // degrees
};

// The input of one update (392 bytes): the epoch's time, 24 entries and a
// sequence number that grows by one per call.
struct CGNSSMotionInput {
  static constexpr int kEntries = 24;
  uint32_t time = 0;  // whole seconds
  CGNSSMotionEntry entries[kEntries];
  uint32_t sequence = 0;
};
static_assert(sizeof(CGNSSMotionInput) == 392);

// The volume of the unit ball of dimension m (pi^(m/2) / Gamma(m/2 + 1)).
double UnitBallVolume(int m);

class CGNSSMotionEstimator {
 public:
  static constexpr int kSlots = 96;  // internal satellite indexes 0-95

  CGNSSMotionEstimator() { Reset(); }
  virtual ~CGNSSMotionEstimator() = default;

  // Reset, then the minimum number of updates := (15 x distance + 120) / interval.
  virtual void Configure(double distance);
  // Takes one epoch's satellites; returns the elapsed time in seconds.
  virtual int Update(const CGNSSMotionInput& input);
  // The running maximum of the score since the last reset; may be read from
  // any task while the background task updates the estimator.
  virtual double GetValue() const { return m_value.load(std::memory_order_relaxed); }

  void Reset();

  int GetUpdateCount() const { return m_updateCount; }
  int GetSatellitesUsed() const { return m_satsUsed; }
  double GetGeometricMeasure() const { return m_geometric; }
  int GetSlotCount(uint32_t index) const { return index < kSlots ? m_slots[index].count : 0; }

 private:
  struct Slot {
    int count = 0;           // consecutive updates
    float meanElevation = 0; // degrees
    // Sums of the products of the line-of-sight unit vector with itself and of
    // its components. Kept in double: the ambiguity term removed from them
    // carries a weight of 1 / (0.0095 m)^2, and f32 sums would leave a residue
    // that makes a singular geometry look regular.
    double nn = 0, ne = 0, nu = 0, ee = 0, eu = 0, uu = 0;
    double n = 0, e = 0, u = 0;
  };

  int m_interval = 30;         // s
  float m_codeSigma = 3.0f;    // m
  float m_phaseSigma = 0.05f;  // cycles
  int m_elevationMask = 10;    // degrees
  int m_minUpdates = 1;
  int m_minSatellites = 5;
  double m_geometric = 0;      // m
  int m_satsUsed = 0;
  int m_elapsed = 0;           // s
  std::atomic<double> m_value{0};
  int m_flag = 0;
  Slot m_slots[kSlots];
  int m_updateCount = -2;
  float m_maxScore = 0;
};

// The one estimator of the receiver: created on the first feed of a
// recording, deleted when the record timer stops.
CGNSSMotionEstimator* CreateMotionEstimator();
void DeleteMotionEstimator(CGNSSMotionEstimator* estimator);

// The estimator's input from a PVT epoch of the epoch store: its satellites
// outside the SBAS range (at most 24, in epoch order), usable when the
// elevation and the azimuth are non-zero and the satellite is used in the
// solution. The store numbers GPS 1-32, GLONASS 65-96 and the fourth system
// from 97, that is the internal index + 1.
void BuildMotionInput(const CGNSSPvtEpoch& epoch, uint32_t sequence, CGNSSMotionInput& input);

// Where the receiver keeps its estimator: the background loop creates it on
// the first feed, updates and deletes it; any task may read its value. Every
// access holds the lock, so that a reader never sees it being deleted.
class CGNSSMotionEstimatorHolder {
 public:
  CGNSSMotionEstimatorHolder() = default;
  ~CGNSSMotionEstimatorHolder() { Delete(); }
  CGNSSMotionEstimatorHolder(const CGNSSMotionEstimatorHolder&) = delete;
  CGNSSMotionEstimatorHolder& operator=(const CGNSSMotionEstimatorHolder&) = delete;

  // Creates the estimator when none exists, then updates it; the elapsed
  // time, or -1 when no estimator could be made.
  int Feed(const CGNSSMotionInput& input);
  void Delete();
  // The estimator's value, 0 while none exists.
  double GetValue() const;
  // Runs f on the estimator (null while none exists) under the lock.
  template <class F>
  void Inspect(F&& f) const {
    std::lock_guard<std::mutex> guard(m_lock);
    f(static_cast<const CGNSSMotionEstimator*>(m_estimator));
  }

 private:
  mutable std::mutex m_lock;
  CGNSSMotionEstimator* m_estimator = nullptr;
};
