// The test recording as the board simulator's scenario, loaded once per
// benchmark program (empty when the test data is missing).
#pragma once

#include "sim/scenario/Scenario.h"

namespace benchsim {

inline const sim::Scenario& Recording() {
  static const sim::Scenario scenario = [] {
    sim::Scenario s;
    (void)s.Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav");
    return s;
  }();
  return scenario;
}

}  // namespace benchsim
