// A powered simulated board with its data outputs over the real scenario,
// played in week kBoardWeek: what it answers to a line, what it sends over
// whole epochs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "sim/scenario/Gnss.h"
#include "tests/sim/SimTestData.h"

namespace sim::test {

inline constexpr int32_t kBoardWeek = 2400;

// The board's answers as text, to compare with what it said.
inline const std::string kAck(kBoardAck);
inline const std::string kNak(kBoardNak);

class BoardOutputTest : public ::testing::Test {
 protected:
  BoardOutputTest() : scenario(Options()), output(scenario) {}
  void SetUp() override {
    ASSERT_TRUE(scenario.LoadText(ObservationText(), NavigationText()).ok);
    responder.SetOutputs(&output);
    std::string start;
    responder.PowerOn(start);
  }
  static ScenarioOptions Options() {
    ScenarioOptions options;
    options.anchorWeeks = kBoardWeek - RealScenario().FileEpoch(0).fileTime.m_week;
    return options;
  }
  std::string Say(std::string_view line) {
    std::string out;
    responder.OnLine(line, out);
    return out;
  }
  // What the board sends over `seconds` epochs from the file's first one.
  std::string Play(int from, int seconds) {
    const double first = scenario.FileEpoch(0).fileTime.m_seconds;
    std::string out;
    for (int i = from; i < from + seconds; ++i) {
      output.Produce(ToServiceTime(GpsTime{kBoardWeek, first}.Plus(i + 0.01)), out);
    }
    return out;
  }

  Scenario scenario;
  BoardDataOutput output;
  BoardResponder responder;
};

}  // namespace sim::test
