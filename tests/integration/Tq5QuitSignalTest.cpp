// SIGTERM at any moment of tq5's start ends it as its quit request does, with
// status 0: from the first moments of the program's own code, during the
// ordered stop of a reboot and right after the reboot's exec.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// The ordered stop of a start that was asked to quit: its start-up first.
constexpr Millis kSignalQuitWait{60000};

std::string StatusText(const std::optional<int>& status) {
  if (!status) return "did not end";
  if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
  return "exit code " + std::to_string(ExitCode(*status));
}

// Whether the program's own code has begun to run in the process: its quit
// signals are blocked, or a sanitizer's runtime has set its handlers up (the
// first code of a sanitized build). What the dynamic loader does before
// (loading and relocating the libraries) no program can shield itself from;
// a starter that must cover it starts tq5 with the signals blocked, as the
// reboot's exec does.
bool OwnCodeRuns(pid_t pid) {
  const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
  const auto mask = [&](const char* field) {
    const size_t at = status.find(field);
    return at == std::string::npos ? 0ull : std::stoull(status.substr(at + std::strlen(field)), nullptr, 16);
  };
  constexpr unsigned long long kQuitSignals = 1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1);
  return (mask("SigBlk:") & kQuitSignals) == kQuitSignals || mask("SigCgt:") != 0;
}

// One start per delay, each on a root of its own, the signal sent that long
// after the program's own code began; the starts then stop side by side.
TEST(Tq5QuitSignal, SigtermAtAnyMomentOfTheStartEndsItWithStatusZero) {
  const std::vector<std::chrono::microseconds> delays = {
      std::chrono::microseconds(0),    std::chrono::microseconds(100),  std::chrono::microseconds(300),
      std::chrono::microseconds(700),  std::chrono::microseconds(1500), std::chrono::microseconds(3000),
      std::chrono::microseconds(5000), std::chrono::microseconds(8000)};
  std::vector<std::unique_ptr<TempRoot>> roots;
  std::vector<std::unique_ptr<Process>> starts;
  for (const std::chrono::microseconds delay : delays) {
    roots.push_back(std::make_unique<TempRoot>());
    starts.push_back(std::make_unique<Process>());
    Process& tq5 = *starts.back();
    const fs::path root = roots.back()->Path();
    ASSERT_TRUE(harness::StartReceiver(tq5, OSTREL_TQ5, {"--root", root.string(), "--clock-speed", std::to_string(kClockSpeed)},
                          root / "run/tq5.out"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return OwnCodeRuns(tq5.Pid()); }, kWait, Millis(0)));
    std::this_thread::sleep_for(delay);
    ASSERT_TRUE(tq5.Signal(SIGTERM));
  }
  for (size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE("SIGTERM " + std::to_string(delays[i].count()) + " us after the program's own code began");
    const std::optional<int> status = starts[i]->WaitExit(kSignalQuitWait);
    EXPECT_TRUE(status && WIFEXITED(*status) && ExitCode(*status) == 0) << StatusText(status) << "\n"
                                                                         << starts[i]->Output();
  }
}

class Tq5RebootQuitSignal : public Tq5BoardFixture {
 protected:
  // Starts the board and tq5 on model 1 and asks for the reboot of INI,0.
  void StartAndReboot() {
    SetModel(1);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,INI,0"));
    ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,ACK*32", Match::kExact, kSignalQuitWait)) << "INI,0 not taken";
  }
  std::string Auxv() const { return ReadFileText("/proc/" + std::to_string(tq5_.Pid()) + "/auxv"); }
  void ExpectQuitWithZero() {
    const std::optional<int> status = tq5_.WaitExit(kSignalQuitWait);
    EXPECT_TRUE(status && WIFEXITED(*status) && ExitCode(*status) == 0) << StatusText(status);
  }
};

// The signal comes while the reboot's ordered stop runs: the service ends
// there, as asked, instead of starting again and running on.
TEST_F(Tq5RebootQuitSignal, SigtermDuringTheRebootsStopEndsTheServiceWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(StartAndReboot());
  // The stop task prints the reboot's line as it begins the stop.
  ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out", [](const std::string& text) {
    return text.find("Receiver Reboot") != std::string::npos;
  }, kSignalQuitWait));
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ExpectQuitWithZero();
}

// The signal comes right after the reboot's exec, as soon as the process's
// new image shows (its auxiliary vector is new).
TEST_F(Tq5RebootQuitSignal, SigtermRightAfterTheRebootsExecEndsTheServiceWithStatusZero) {
  const std::string before = [&] {
    StartAndReboot();
    return Auxv();
  }();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return tq5_.Exited() || Auxv() != before; }, kSignalQuitWait,
                                     std::chrono::milliseconds(0)))
      << "no exec";
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ExpectQuitWithZero();
}

}  // namespace
