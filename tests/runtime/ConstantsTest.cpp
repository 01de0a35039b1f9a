/*
 * Checks Constants.h: values derived from others must equal their formulas bit for bit
 * (EXPECT_EQ), base values must agree with their physical relations within tight tolerances, and
 * InvalidValue compares by its stored integer.
 */
#include "runtime/Constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

TEST(GnssConstants, DerivedValuesFollowTheirRules) {
  EXPECT_EQ(WGS84_E, std::sqrt(WGS84_E2));
  EXPECT_EQ(PZ90_E, std::sqrt(PZ90_E2));
  EXPECT_EQ(WGS84_1_E2, 1.0 - WGS84_E2);
  EXPECT_EQ(PZ90_1_E2, 1.0 - PZ90_E2);
  EXPECT_EQ(WGS84_1_E2 + WGS84_E2, 1.0);
  // The relativistic clock factor must be exactly this product, and its 15-digit text is fixed as
  // well, so any change in how it is computed shows.
  EXPECT_EQ(REL_CLOCK_F, std::sqrt(GM_GPS) * -2.225300112107237e-17);
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", REL_CLOCK_F);
  EXPECT_STREQ(text, "-4.44280763339306e-10");
  EXPECT_EQ(MAX_SV_PER_SYSTEM, 32);
}

TEST(GnssConstants, BaseValuesAgreeWithTheirPhysics) {
  // Stored as given, but they must still be what their names say.
  EXPECT_NEAR(LAMBDA_L1, SPEED_OF_LIGHT / FREQ_L1, 1e-15);
  EXPECT_NEAR(LAMBDA_L2, SPEED_OF_LIGHT / 1227.60e6, 1e-15);
  EXPECT_NEAR(LAMBDA_WL, SPEED_OF_LIGHT / (FREQ_L1 - 1227.60e6), 1e-14);
  EXPECT_NEAR(OMEGA_E_DIV_C, OMEGA_E / SPEED_OF_LIGHT, 1e-27);
  // The flattenings are checked against one over their inverse flattening, and the squared
  // eccentricities against f(2 - f).
  EXPECT_NEAR(WGS84_F, 1.0 / 298.257223563, 1e-18);
  EXPECT_NEAR(PZ90_F, 1.0 / 298.257839303, 1e-18);
  EXPECT_NEAR(WGS84_E2, WGS84_F * (2.0 - WGS84_F), 1e-18);
  EXPECT_NEAR(PZ90_E2, PZ90_F * (2.0 - PZ90_F), 1e-18);
}

TEST(GnssConstants, InvalidValueComparesItsInteger) {
  EXPECT_TRUE(InvalidValue(0) != gl_InvalidValue);
  EXPECT_FALSE(InvalidValue(0) == gl_InvalidValue);
  // A value compares equal to gl_InvalidValue only when its integer is -1.
  EXPECT_TRUE(InvalidValue(-1) == gl_InvalidValue);
  EXPECT_FALSE(InvalidValue(-1) != gl_InvalidValue);
  EXPECT_EQ(InvalidValue().Value(), -1);  // a record's identifier starts as not set
  InvalidValue station;
  station = 1023;
  EXPECT_EQ(station.Value(), 1023);
  EXPECT_TRUE(station != gl_InvalidValue);
  // Value() can be used at compile time, so gl_InvalidValue is a constant expression.
  static_assert(gl_InvalidValue.Value() == -1);
}

}  // namespace
