// Angle units, the heading guard, the local frame and course over ground.
#include "output/Angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "tests/output/AngleTestSupport.h"

namespace {

using outputtest::kDegree;

// One row of the conversion table: the value with its source and target units, the return
// ConvertAngle must give (1 accepted, 0 refused) and the result, which is checked only for an
// accepted row.
struct ConvertCase {
  const char* legend;
  double value;
  uint32_t from, to;
  int ok;
  double expected;
};

// First row worked: 4807.038 packed as degrees and minutes is 48 degrees plus 7.038 minutes,
// 48.1173 degrees, times pi/180 about 0.83981 radians. 60.5 minutes is refused between units but
// comes back untouched when both units are the same.
TEST(Angles, ConvertAngleBetweenUnits) {
  const ConvertCase cases[] = {
      {"NMEA to radians", 4807.038, kAnglePackedDm, kAngleRadians, 1, (48.0 + 7.038 / 60.0) * 0.0174532925199433},
      {"negative NMEA", -4807.038, kAnglePackedDm, kAngleRadians, 1, -(48.0 + 7.038 / 60.0) * 0.0174532925199433},
      {"60.5 minutes", 4860.5, kAnglePackedDm, kAngleRadians, 0, 0},
      {"radians to NMEA", 48.1173 * kDegree, kAngleRadians, kAnglePackedDm, 1, 4807.038},
      {"same unit, not looked at", 4860.5, kAnglePackedDm, kAnglePackedDm, 1, 4860.5},
      {"degrees to grads", 90.0, kAngleDegrees, kAngleGrads, 1, 100.0},
      {"radians to arc-seconds", 1.0, kAngleRadians, kAngleArcSeconds, 1, 206264.80624709628},
      {"packed DMS to degrees", 480702.28, kAnglePackedDms, kAngleDegrees, 1, 48.0 + 7.0 / 60.0 + 2.28 / 3600.0},
      {"degrees to packed DMS", 48.0 + 7.0 / 60.0 + 2.28 / 3600.0, kAngleDegrees, kAnglePackedDms, 1, 480702.28},
      {"unknown unit", 1.0, 96, kAngleRadians, 0, 0},
      {"unknown target", 1.0, kAngleRadians, 103, 0, 0},
      // Degrees that do not fit the 32-bit truncation, refused before it.
      {"huge NMEA", 1e12, kAnglePackedDm, kAngleRadians, 0, 0},
      {"huge radians to NMEA", 1e12, kAngleRadians, kAnglePackedDm, 0, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), kAnglePackedDm, kAngleRadians, 0, 0},
      {"infinity", std::numeric_limits<double>::infinity(), kAngleDegrees, kAnglePackedDm, 0, 0},
  };
  // ConvertAngle converts in place through its first argument, so each row works on a copy of its
  // value.
  for (const ConvertCase& c : cases) {
    double v = c.value;
    EXPECT_EQ(ConvertAngle(v, c.from, c.to), c.ok) << c.legend;
    if (c.ok != 0) {
      // The tolerance grows with the result, 1e-9 times the larger of 1 and the expected
      // magnitude: the 206264.8 arc-seconds row may be off by about 2e-4, radian results by 1e-9.
      EXPECT_NEAR(v, c.expected, 1e-9 * std::fmax(1.0, std::fabs(c.expected))) << c.legend;
    }
  }
}

TEST(Angles, HeadingsNear360) {
  const struct {
    double in;
    uint32_t decimals;
    double out;
  } cases[] = {{359.996, 2, 359.991}, {359.994, 2, 359.994}, {359.997, 2, 359.992}, {359.95, 1, 359.9}, {12.0, 2, 12.0}};
  for (const auto& c : cases) {
    double angle = c.in;
    AdjustAngleNear360(angle, c.decimals);
    EXPECT_NEAR(angle, c.out, 1e-9) << c.in;
  }
}

// The frame is invalid until SetOrigin; at the equator on the X axis the expected matrix only
// swaps the X and Z axes.
TEST(Angles, LocalFrameOnTheEquatorOfTheXAxis) {
  CLocalFrame frame(6378137.0, 6356752.3141);
  EXPECT_FALSE(frame.Valid());
  frame.SetOrigin(6378137.0, 0.0, 0.0);
  const double expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(frame.Matrix()[i][j], expected[i][j], 1e-15) << i << j;
  }
  EXPECT_DOUBLE_EQ(frame.N(), 6378137.0);
  EXPECT_DOUBLE_EQ(frame.Nh(), 6378137.0);
  EXPECT_TRUE(frame.Valid());
}

// slowMode picks the speed under which the course reads 0: 0.1 m/s for mode 0, 0.05 m/s for mode
// 1.
struct CourseCase {
  const char* legend;
  double velocity[3];  // ECEF at (a, 0, 0): north is +Z, east +Y
  uint32_t slowMode;
  double speed, course;
};

// 0.08 m/s east is under 0.1, so course 0, but over 0.05, so pi/2; west gives 3pi/2 and north-west
// 7pi/4, radians clockwise from north.
TEST(Angles, CourseAndSpeedWithBothThresholds) {
  const CourseCase cases[] = {
      {"slow east, 0.1 threshold", {0, 0.08, 0}, 0, 0.08, 0.0},
      {"slow east, 0.05 threshold", {0, 0.08, 0}, 1, 0.08, 1.5707963267949},
      {"west", {0, -2.0, 0}, 0, 2.0, 4.71238898038469},
      {"south", {0, 0, -1.0}, 0, 1.0, 3.14159265358979323846},
      {"north-west", {0, -1.0, 1.0}, 0, std::sqrt(2.0), 7.0 * 3.14159265358979323846 / 4.0},
  };
  for (const CourseCase& c : cases) {
    CGNSSCourseSpeed cs;
    cs.checkA = cs.checkB = 0.0;
    cs.slowMode = c.slowMode;
    for (int i = 0; i < 3; ++i) cs.velocity[i] = c.velocity[i];
    cs.Update(6378137.0, 0.0, 0.0);
    EXPECT_EQ(cs.computed, 1u);
    EXPECT_NEAR(cs.speed, c.speed, 1e-12) << c.legend;
    EXPECT_NEAR(cs.course, c.course, 1e-12) << c.legend;
  }
  // With checkA left at its default, Update sets course and speed to kNoValue yet still sets
  // computed.
  CGNSSCourseSpeed missing;
  missing.checkB = 0.0;
  missing.Update(6378137.0, 0.0, 0.0);
  EXPECT_EQ(missing.course, CGNSSCourseSpeed::kNoValue);
  EXPECT_EQ(missing.speed, CGNSSCourseSpeed::kNoValue);
  EXPECT_EQ(missing.computed, 1u);
}

}  // namespace
