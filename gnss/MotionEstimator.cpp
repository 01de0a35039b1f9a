/*
 * Scores a static occupation by how well its carrier ambiguities could be resolved. Update adds
 * each epoch's line-of-sight products to per-satellite slots that count consecutive epochs. Once
 * enough updates and satellites exist, it forms a 3 x 3 position normal matrix with each
 * satellite's constant ambiguity eliminated, inverts it, derives the ambiguity covariance, and
 * turns its determinant into a geometric measure and a score. The running maximum of the score is
 * published atomically. The holder serializes creation, updates, deletion and reads under one
 * mutex.
 */
#include "gnss/MotionEstimator.h"

#include <cmath>
#include <new>
#include <numbers>

#include "gnss/EpochStoreRecords.h"
#include "runtime/Constants.h"

namespace {

// The store's SBAS numbers, and its use state of a satellite in the solution.
constexpr uint32_t kSbasFirstPrn = 33;
// Store numbers 33-64 are SBAS, which BuildMotionInput skips.
constexpr uint32_t kSbasLast = 64;
constexpr uint32_t kUsed = 2;

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSingularPivot = 1e-10;
// score = 0.12 / geometric - 4.9; a geometric measure of 0.01 m gives 12 - 4.9 = 7.1.
constexpr double kScoreScale = 0.12;   // m
constexpr double kScoreOffset = 4.9;
constexpr int kMaxKept = CGNSSMotionInput::kEntries;

using Matrix3 = double[3][3];

constexpr double Wide(float x) { return static_cast<double>(x); }

// Inverts a 3 x 3 matrix in place by Gauss-Jordan elimination with partial
// pivoting; false when a pivot is below 1e-10 in absolute value.
bool Invert3(Matrix3& a) {
  // Every row operation on a is repeated on this identity, so it holds the inverse once a has
  // become the identity.
  double inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 3; ++row) {
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    }
    // On failure a is left partly reduced and must not be used.
    if (std::fabs(a[pivot][col]) < kSingularPivot) return false;
    if (pivot != col) {
      for (int k = 0; k < 3; ++k) {
        std::swap(a[pivot][k], a[col][k]);
        std::swap(inv[pivot][k], inv[col][k]);
      }
    }
    const double scale = 1.0 / a[col][col];
    for (int k = 0; k < 3; ++k) {
      a[col][k] *= scale;
      inv[col][k] *= scale;
    }
    for (int row = 0; row < 3; ++row) {
      if (row == col) continue;
      const double factor = a[row][col];
      for (int k = 0; k < 3; ++k) {
        a[row][k] -= factor * a[col][k];
        inv[row][k] -= factor * inv[col][k];
      }
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a[r][c] = inv[r][c];
  }
  return true;
}

// Determinant of a symmetric m x m matrix (row stride kMaxKept) by an
// in-place LDL^T decomposition: the product of the pivots, 0 when a pivot is
// 0 or below.
double DeterminantLdl(double (*q)[kMaxKept], int m) {
  double det = 1.0;
  for (int j = 0; j < m; ++j) {
    double d = q[j][j];
    for (int k = 0; k < j; ++k) d -= q[j][k] * q[j][k] * q[k][k];
    // The negated test also rejects NaN pivots.
    if (!(d > 0)) return 0.0;
    q[j][j] = d;
    det *= d;
    for (int i = j + 1; i < m; ++i) {
      double l = q[i][j];
      for (int k = 0; k < j; ++k) l -= q[i][k] * q[j][k] * q[k][k];
      // Only the diagonal and the lower triangle are overwritten; the upper triangle is no longer
      // read.
      q[i][j] = l / d;
    }
  }
  return det;
}

}  // namespace

// m = 2 gives pi / 1 = pi; m = 3 gives pi^1.5 / (0.75 sqrt(pi)) = 4pi/3.
double UnitBallVolume(int m) {
  if (m < 0) return 0.0;
  double gamma;  // Gamma(m/2 + 1)
  if (m % 2 == 0) {
    gamma = 1.0;  // (m/2)!
    for (int k = 2; k <= m / 2; ++k) gamma *= k;
  } else {
    gamma = std::sqrt(std::numbers::pi);  // Gamma(1/2), then x (j + 1/2) up to m/2
    for (int j = 0; j <= (m - 1) / 2; ++j) gamma *= j + 0.5;
  }
  return std::pow(std::numbers::pi, m / 2.0) / gamma;
}

void CGNSSMotionEstimator::Reset() {
  for (Slot& slot : m_slots) slot.count = 0;
  // The value -2 makes the gap test fail for every sequence, so the first update after a reset
  // restarts and adopts the incoming sequence.
  m_updateCount = -2;
  m_maxScore = 0;
  m_geometric = 0;
  m_satsUsed = 0;
  m_elapsed = 0;
  m_value.store(0, std::memory_order_relaxed);
}

void CGNSSMotionEstimator::Configure(double distance) {
  Reset();
  // Integer division: a distance of 10 gives 270 / 30 = 9 updates.
  m_minUpdates = static_cast<int>(std::trunc(15.0 * distance + 120.0)) / m_interval;
}

int CGNSSMotionEstimator::Update(const CGNSSMotionInput& input) {
  // 1. A gap in the sequence restarts the accumulation.
  if (int64_t{m_updateCount} + 1 != int64_t{input.sequence}) Reset();
  m_updateCount = static_cast<int>(input.sequence);

  // 2. Usable satellites above the mask, in list order (each index once).
  struct Kept {
    uint32_t index;
    float elevation;
    float azimuth;
  };
  Kept kept[kMaxKept];
  bool isKept[kSlots] = {};
  int n = 0;
  for (const CGNSSMotionEntry& entry : input.entries) {
    // The negated comparison also drops NaN elevations.
    if (entry.usable == 0 || !(entry.elevation >= static_cast<float>(m_elevationMask))) continue;
    if (entry.satIndex >= kSlots || isKept[entry.satIndex]) continue;
    isKept[entry.satIndex] = true;
    kept[n++] = {entry.satIndex, entry.elevation, entry.azimuth};
  }

  // 3. Each kept satellite's slot takes the observation; the others start again.
  for (uint32_t i = 0; i < kSlots; ++i) {
    // A satellite missing from this epoch loses its sums, so each slot covers only consecutive
    // epochs.
    if (!isKept[i]) m_slots[i].count = 0;
  }
  for (int i = 0; i < n; ++i) {
    Slot& slot = m_slots[kept[i].index];
    if (slot.count == 0) slot = Slot{};
    // Running mean: a count of 2 with mean 20 and a new value of 26 gives (40 + 26) / 3 = 22.
    slot.meanElevation = (static_cast<float>(slot.count) * slot.meanElevation + kept[i].elevation) /
                         static_cast<float>(slot.count + 1);
    ++slot.count;
    const double el = static_cast<double>(kept[i].elevation) * kDegToRad;
    const double az = static_cast<double>(kept[i].azimuth) * kDegToRad;
    // North, east and up components of the unit vector, with the azimuth measured from north.
    const double en = std::cos(el) * std::cos(az);
    const double ee = std::cos(el) * std::sin(az);
    const double eu = std::sin(el);
    slot.nn += en * en;
    slot.ne += en * ee;
    slot.nu += en * eu;
    slot.ee += ee * ee;
    slot.eu += ee * eu;
    slot.uu += eu * eu;
    slot.n += en;
    slot.e += ee;
    slot.u += eu;
  }

  // 4.-5.
  m_satsUsed = n;
  // Sequence 3 at an interval of 30 s gives 120 s.
  m_elapsed = (m_updateCount + 1) * m_interval;
  m_flag = 1;
  // Scoring needs at least two updates, the configured minimum of updates and enough satellites.
  if (m_updateCount < 1 || m_updateCount < m_minUpdates || n < m_minSatellites) return m_elapsed;

  // 6.-7. Normal matrix of the n - 1 satellites after the reference one, each
  // satellite's constant carrier ambiguity removed.
  const double sp = static_cast<double>(static_cast<float>(Wide(m_phaseSigma) * LAMBDA_L1));  // phase sigma, m
  const double wp = 1.0 / (sp * sp);
  // Each observation carries the code and phase weights; subtracting (wp / k) s s^T below removes
  // a bias that is constant over the slot's k epochs.
  const double w = 1.0 / (Wide(m_codeSigma) * Wide(m_codeSigma)) + wp;
  const int m = n - 1;
  double s[kMaxKept][3];
  double k[kMaxKept];
  Matrix3 normal = {};
  // kept[0] is the reference satellite and contributes nothing to the matrix.
  for (int a = 0; a < m; ++a) {
    const Slot& slot = m_slots[kept[a + 1].index];
    const double p[3][3] = {{slot.nn, slot.ne, slot.nu}, {slot.ne, slot.ee, slot.eu}, {slot.nu, slot.eu, slot.uu}};
    s[a][0] = slot.n;
    s[a][1] = slot.e;
    s[a][2] = slot.u;
    k[a] = slot.count;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) normal[r][c] += w * p[r][c] - (wp / k[a]) * s[a][r] * s[a][c];
    }
  }
  // A singular geometry discards the whole accumulation.
  if (!Invert3(normal)) {
    Reset();
    return m_elapsed;
  }

  // 8. Ambiguity covariance.
  double q[kMaxKept][kMaxKept];
  for (int a = 0; a < m; ++a) {
    double ns[3];
    for (int r = 0; r < 3; ++r) ns[r] = normal[r][0] * s[a][0] + normal[r][1] * s[a][1] + normal[r][2] * s[a][2];
    for (int b = 0; b <= a; ++b) {
      // The position uncertainty propagated into ambiguities a and b; the diagonal then adds the
      // phase noise averaged over k epochs.
      q[a][b] = (s[b][0] * ns[0] + s[b][1] * ns[1] + s[b][2] * ns[2]) / (k[a] * k[b]);
      q[b][a] = q[a][b];
    }
    q[a][a] += sp * sp / k[a];
  }

  // 9.-11.
  const double det = DeterminantLdl(q, m);
  // A non-positive determinant leaves the score unchanged.
  if (!(det > 0)) return m_elapsed;
  // The m-th root of the volume of the unit-sigma ellipsoid of the covariance.
  m_geometric = std::pow(UnitBallVolume(m) * std::sqrt(det), 1.0 / m);
  const float score = static_cast<float>(kScoreScale / m_geometric - kScoreOffset);
  if (score > m_maxScore) m_maxScore = score;
  // A relaxed store is enough, because readers need only the latest value and no ordering with
  // other fields.
  m_value.store(Wide(m_maxScore), std::memory_order_relaxed);
  return m_elapsed;
}

CGNSSMotionEstimator* CreateMotionEstimator() { return new CGNSSMotionEstimator(); }

void DeleteMotionEstimator(CGNSSMotionEstimator* estimator) { delete estimator; }

void BuildMotionInput(const CGNSSPvtEpoch& epoch, uint32_t sequence, CGNSSMotionInput& input) {
  // Zeroing leaves every unfilled entry with usable 0.
  input = CGNSSMotionInput{};
  input.time = static_cast<uint32_t>(epoch.m_time.m_seconds);
  input.sequence = sequence;
  int n = 0;
  const uint32_t count = epoch.m_satCount < kPvtMaxSatellites ? epoch.m_satCount : kPvtMaxSatellites;
  for (uint32_t i = 0; i < count && n < CGNSSMotionInput::kEntries; ++i) {
    const CGNSSPvtSatellite& sat = epoch.m_sats[i];
    // Number 0 marks an empty satellite entry.
    if (sat.m_number == 0 || (sat.m_number >= kSbasFirstPrn && sat.m_number <= kSbasLast)) continue;
    CGNSSMotionEntry& entry = input.entries[n++];
    entry.satIndex = sat.m_number - 1;
    entry.elevation = static_cast<float>(sat.m_elevation);
    entry.azimuth = static_cast<float>(sat.m_azimuth);
    // A zero elevation or azimuth counts as unknown; such satellites are listed but not usable.
    entry.usable = entry.elevation != 0.0f && entry.azimuth != 0.0f && sat.m_useState == kUsed ? 1 : 0;
  }
}

int CGNSSMotionEstimatorHolder::Feed(const CGNSSMotionInput& input) {
  std::lock_guard<std::mutex> guard(m_lock);
  // With nothrow, a failed allocation yields -1 instead of throwing while the lock is held.
  if (m_estimator == nullptr) m_estimator = new (std::nothrow) CGNSSMotionEstimator();
  return m_estimator != nullptr ? m_estimator->Update(input) : -1;
}

void CGNSSMotionEstimatorHolder::Delete() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Deleting under the lock keeps GetValue from reading a freed estimator.
  DeleteMotionEstimator(m_estimator);
  m_estimator = nullptr;
}

double CGNSSMotionEstimatorHolder::GetValue() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_estimator != nullptr ? m_estimator->GetValue() : 0.0;
}
