// A run stopped before its log volume was ready (a stop in its first seconds,
// or a volume that could not come up): its lines wait in the trace file, and
// the next run's day's log takes them, once and in order, ahead of its own.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5RestartLog : public Tq5BoardFixture {
 protected:
  bool HasDayFile() const {
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 12 && name.ends_with(".log")) return true;
    }
    return false;
  }
};

TEST_F(Tq5RestartLog, ARunStoppedBeforeItsLogVolumeReachesTheNextRunsDayLogFirst) {
  // The first run's log volume cannot come up: a file stands where its
  // folder would be made, as if the run were stopped before the volume.
  fs::create_directories(RawFolder().parent_path());
  ASSERT_TRUE(WriteFileText(RawFolder(), "not a folder"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<int> status = tq5_.WaitExit(kWait);
  ASSERT_TRUE(status) << "the first run did not end";
  EXPECT_TRUE(WIFEXITED(*status) && ExitCode(*status) == 0) << *status;
  // Its lines are in the trace file alone.
  ASSERT_TRUE(fs::is_regular_file(RawFolder()));
  const std::string firstRun = ReadFileText(root_ / "Temp/trace.txt");
  ASSERT_EQ(CountLinesWith(firstRun, ": Receiver Startup"), 1u) << firstRun;
  ASSERT_EQ(CountLinesWith(firstRun, ": Receiver Power Off"), 1u) << firstRun;

  fs::remove(RawFolder());
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& text) {
    return HasDayFile() && CountLinesWith(text, ": Receiver Startup") >= 2;
  })) << ReadDailyLog(root_.Path());
  const std::string day = ReadDailyLog(root_.Path());
  // The first run's lines, whole and in order, then the second run's.
  EXPECT_TRUE(day.starts_with(firstRun)) << "first run:\n" << firstRun << "day's log:\n" << day;
  EXPECT_EQ(CountLinesWith(day, ": Receiver Startup"), 2u) << day;
  EXPECT_EQ(CountLinesWith(day, ": Receiver Power Off"), 1u) << day;
  EXPECT_NE(day.find(": Receiver Startup", firstRun.size()), std::string::npos) << day;
}

}  // namespace
