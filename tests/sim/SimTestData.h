// The scenario's real RINEX files, read once per test binary.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "sim/scenario/Rinex.h"
#include "sim/scenario/Scenario.h"

namespace sim::test {

inline const std::string& ReadOnce(const char* path) {
  static std::string obs;
  static std::string nav;
  std::string& text = std::string(path).ends_with(".obs") ? obs : nav;
  if (text.empty()) {
    const RinexResult r = LoadTextFile(path, text);
    EXPECT_TRUE(r.ok) << r.Describe();
  }
  return text;
}

inline const std::string& ObservationText() { return ReadOnce(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs"); }
inline const std::string& NavigationText() { return ReadOnce(OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav"); }

// The scenario of the real files, built once.
inline const Scenario& RealScenario() {
  static const Scenario scenario = [] {
    Scenario s;
    const RinexResult r = s.LoadText(ObservationText(), NavigationText());
    EXPECT_TRUE(r.ok) << r.Describe();
    return s;
  }();
  return scenario;
}

}  // namespace sim::test
