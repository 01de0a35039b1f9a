// Recording and storage through tq5 and the board simulator: the log volume
// that the recording task brings up at its start.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class Tq5RecordingTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  // The day's log files in the raw-data folder.
  std::vector<fs::path> DayLogs() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 12 && name.ends_with(".log")) logs.push_back(it->path());
    }
    return logs;
  }
};

TEST_F(Tq5RecordingTest, TheDaysLogTakesTheStartupTraceAndEveryLaterLine) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [this](const std::string& text) {
    return !DayLogs().empty() && text.find("Receiver Startup") != std::string::npos;
  }));
  const std::vector<fs::path> logs = DayLogs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  EXPECT_TRUE(name.find_first_not_of("0123456789") == 8 && name.starts_with("20")) << name;

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{30000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);

  // The day's file begins with the start-up trace, which stays in "/Temp",
  // and receives the lines after it up to the power-off.
  const std::vector<std::string> trace = Lines(ReadFileText(root_ / "Temp/trace.txt"));
  const std::vector<std::string> day = Lines(ReadFileText(logs[0]));
  ASSERT_FALSE(trace.empty());
  ASSERT_GT(day.size(), trace.size());
  EXPECT_TRUE(std::equal(trace.begin(), trace.end(), day.begin()));
  bool startup = false;
  for (const std::string& line : trace) startup = startup || line.find("Receiver Startup") != std::string::npos;
  EXPECT_TRUE(startup);
  EXPECT_TRUE(day.back().ends_with("Receiver Power Off")) << day.back();
  for (const std::string& line : trace) EXPECT_EQ(line.find("Receiver Power Off"), std::string::npos);
}

}  // namespace
