// Angle constants shared by the output tests.
#pragma once

namespace outputtest {

inline constexpr double kDegree = 3.14159265358979323846 / 180.0;  // radians

}  // namespace outputtest
