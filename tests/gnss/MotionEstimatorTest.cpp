/*
 * Tests the motion estimator, which is fed satellite sky positions once per update and reports a
 * value, the satellites used and a count per slot. The fixture feeds numbered updates in order,
 * and the tests check that the value grows and then keeps its maximum, and that a satellite
 * dropped for usability, elevation or lack of a slot starts its count over. They also check that a
 * skipped sequence number restarts the estimator and that Configure raises the number of updates
 * needed. The unit-ball volume is checked against two independent formulas.
 */
#include "gnss/MotionEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

// The unit-ball volume by the recurrence V(m) = 2 pi / m x V(m - 2), V(0) = 1,
// V(1) = 2, and by the C library's Gamma function.
TEST(UnitBallVolume, MatchesTheRecurrenceAndTheGammaFunction) {
  double byRecurrence[24] = {1.0, 2.0};
  // V(2) = 2π/2 × 1 = π and V(3) = 2π/3 × 2 = 4π/3, matching the exact checks below.
  for (int m = 2; m < 24; ++m) byRecurrence[m] = 2.0 * std::numbers::pi / m * byRecurrence[m - 2];
  for (int m = 0; m < 24; ++m) {
    SCOPED_TRACE(m);
    // The tolerance is relative, 1e-12 of the expected volume, because the volumes shrink towards
    // zero as m grows.
    EXPECT_NEAR(UnitBallVolume(m), byRecurrence[m], 1e-12 * byRecurrence[m]);
    EXPECT_NEAR(UnitBallVolume(m), std::pow(std::numbers::pi, m / 2.0) / std::tgamma(m / 2.0 + 1.0),
                1e-12 * byRecurrence[m]);
  }
  EXPECT_DOUBLE_EQ(UnitBallVolume(2), std::numbers::pi);
  EXPECT_DOUBLE_EQ(UnitBallVolume(3), 4.0 / 3.0 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(UnitBallVolume(4), std::numbers::pi * std::numbers::pi / 2.0);
}

// Satellites spread over the sky; each update moves them a little.
CGNSSMotionInput MakeInput(uint32_t sequence, int satellites, double drift = 0.0) {
  CGNSSMotionInput input;
  input.time = 1000 + 30 * sequence;
  input.sequence = sequence;
  for (int i = 0; i < satellites && i < CGNSSMotionInput::kEntries; ++i) {
    CGNSSMotionEntry& e = input.entries[i];
    // Slots are 0, 3, 6 and so on; with 12 satellites the last is 33.
    e.satIndex = static_cast<uint32_t>(i * 3);
    e.usable = 1;
    // (i × 37) mod 70 keeps elevations within 15 to 84 degrees.
    e.elevation = static_cast<float>(15 + (i * 37) % 70);
    // The azimuth moves by drift degrees per sequence number, wrapped into 0 to 360.
    e.azimuth = static_cast<float>(std::fmod(i * 47.0 + drift * sequence, 360.0));
  }
  return input;
}

class MotionEstimatorTest : public ::testing::Test {
 protected:
  // Feeds updates first..last with n satellites drifting 1 degree in azimuth per update.
  void Feed(uint32_t first, uint32_t last, int n) {
    // Update s carries time 1000 + 30 s, and its return value is expected to be (s + 1) × 30.
    for (uint32_t s = first; s <= last; ++s) EXPECT_EQ(estimator->Update(MakeInput(s, n, 1.0)), int(s + 1) * 30);
  }
  // Each fixture creates its own estimator and releases it through DeleteMotionEstimator.
  std::unique_ptr<CGNSSMotionEstimator, void (*)(CGNSSMotionEstimator*)> estimator{CreateMotionEstimator(),
                                                                                   DeleteMotionEstimator};
};

TEST_F(MotionEstimatorTest, ScoreGrowsWithSatellitesAndTime) {
  Feed(1, 8, 12);
  const double early = estimator->GetValue();
  EXPECT_GT(early, 0.0);
  EXPECT_EQ(estimator->GetSatellitesUsed(), 12);
  Feed(9, 16, 12);
  EXPECT_GT(estimator->GetValue(), early);
  // Fewer satellites score lower, and the value keeps its maximum.
  const double best = estimator->GetValue();
  // Updates with only 5 satellites score lower, so GetValue keeps the best value from the 16
  // updates with 12.
  Feed(17, 20, 5);
  EXPECT_EQ(estimator->GetValue(), best);
  EXPECT_EQ(estimator->GetSatellitesUsed(), 5);
}

TEST_F(MotionEstimatorTest, FourUsableSatellitesNeverGiveAValue) {
  for (uint32_t s = 1; s <= 40; ++s) {
    CGNSSMotionInput input = MakeInput(s, 7, 1.0);
    input.entries[1].usable = 0;
    input.entries[2].elevation = 9.5f;  // below the mask
    input.entries[3].satIndex = 96;     // no slot
    estimator->Update(input);
  }
  // Of the 7 entries, entry 1 is unusable, entry 2 is below the mask and entry 3 has no slot,
  // which leaves 4.
  EXPECT_EQ(estimator->GetSatellitesUsed(), 4);
  EXPECT_EQ(estimator->GetValue(), 0.0);
  // Slot 3 belongs to entry 1, which was never usable.
  EXPECT_EQ(estimator->GetSlotCount(3), 0);
  EXPECT_EQ(estimator->GetSlotCount(0), 40);
}

TEST_F(MotionEstimatorTest, AGapInTheSequenceRestarts) {
  Feed(1, 16, 12);
  ASSERT_GT(estimator->GetValue(), 0.0);
  EXPECT_EQ(estimator->GetSlotCount(0), 16);
  estimator->Update(MakeInput(18, 12, 1.0));
  // Sequence 17 is skipped: slot 0 starts over at 1 and the value drops to 0, while the update
  // count still follows the sequence number, 18.
  EXPECT_EQ(estimator->GetSlotCount(0), 1);
  EXPECT_EQ(estimator->GetValue(), 0.0);
  EXPECT_EQ(estimator->GetUpdateCount(), 18);
}

TEST_F(MotionEstimatorTest, ASatelliteThatDropsOutStartsAgain) {
  Feed(1, 5, 12);
  CGNSSMotionInput input = MakeInput(6, 12, 1.0);
  input.entries[4].usable = 0;
  estimator->Update(input);
  // Entry 4 holds slot 12; missing a single update clears its count, while slot 0 keeps counting
  // to 7.
  EXPECT_EQ(estimator->GetSlotCount(12), 0);
  Feed(7, 7, 12);
  EXPECT_EQ(estimator->GetSlotCount(12), 1);
  EXPECT_EQ(estimator->GetSlotCount(0), 7);
}

TEST_F(MotionEstimatorTest, AllSatellitesInOnePlaceResetTheEstimator) {
  Feed(1, 8, 12);
  ASSERT_GT(estimator->GetValue(), 0.0);
  estimator->Reset();
  for (uint32_t s = 1; s <= 3; ++s) {
    CGNSSMotionInput input = MakeInput(s, 8);
    // Every entry, filled or not, gets the same elevation and azimuth.
    for (CGNSSMotionEntry& e : input.entries) {
      e.elevation = 40;
      e.azimuth = 120;
    }
    estimator->Update(input);
    // With every position equal, the update count reads -2 after each of the three updates, and no
    // slot counts.
    EXPECT_EQ(estimator->GetUpdateCount(), -2);
    EXPECT_EQ(estimator->GetSlotCount(0), 0);
    EXPECT_EQ(estimator->GetValue(), 0.0);
  }
}

TEST_F(MotionEstimatorTest, ConfigureAsksForMoreUpdates) {
  estimator->Configure(10.0);  // 120 s + 15 s x 10 = 270 s: 9 updates of 30 s
  Feed(1, 8, 12);
  EXPECT_EQ(estimator->GetValue(), 0.0);
  Feed(9, 9, 12);
  EXPECT_GT(estimator->GetValue(), 0.0);
}

}  // namespace
