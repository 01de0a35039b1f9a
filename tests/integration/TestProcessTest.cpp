// The test support's child processes end with everything they started: on
// Stop, when their Process object goes after the child has already ended, and
// when the test binary itself is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;

// A process that is not ours to wait for, watched by a pidfd; killed at the
// end of the test when it still runs, so that a failing case leaves nothing.
class Watched {
 public:
  explicit Watched(pid_t pid) : pid_(pid), fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Watched() {
    if (fd_.Valid() && !EndsWithin(Millis{0})) ::kill(pid_, SIGKILL);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  bool Valid() const { return pid_ > 0 && fd_.Valid(); }
  bool EndsWithin(Millis timeout) const {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
  }

 private:
  pid_t pid_;
  UniqueFd fd_;
};

// The process id a shell wrote as the first line of its output.
pid_t FirstLinePid(const fs::path& output) {
  std::string text;
  if (!WaitForFile(output, [&text](const std::string& t) { return (text = t).find('\n') != std::string::npos; })) {
    return -1;
  }
  return static_cast<pid_t>(std::stol(text));
}

TEST(TestProcessTest, StopEndsWhatTheChildStarted) {
  TempRoot dir("process");
  Process shell;
  ASSERT_TRUE(shell.Start("/bin/sh", {"-c", "sleep 300 & echo $!; wait"}, dir / "out"));
  Watched sleeper(FirstLinePid(dir / "out"));
  ASSERT_TRUE(sleeper.Valid());
  shell.Stop();
  EXPECT_TRUE(sleeper.EndsWithin(kWait));
}

TEST(TestProcessTest, ItsEndEndsWhatOutlivedTheChild) {
  TempRoot dir("process");
  std::optional<Watched> sleeper;
  {
    Process shell;
    ASSERT_TRUE(shell.Start("/bin/sh", {"-c", "sleep 300 </dev/null >/dev/null 2>&1 & echo $!"}, dir / "out"));
    sleeper.emplace(FirstLinePid(dir / "out"));
    ASSERT_TRUE(sleeper->Valid());
    ASSERT_TRUE(shell.WaitExit().has_value());
    EXPECT_FALSE(sleeper->EndsWithin(Millis{0}));
  }
  EXPECT_TRUE(sleeper->EndsWithin(kWait));
}

// A test binary killed outright (a time-out, a sanitizer's abort) unwinds
// nothing: its children end by their death signal.
TEST(TestProcessTest, AChildEndsWhenTheTestIsKilled) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    Process sleeper;
    pid_t pid = sleeper.Start("/bin/sleep", {"300"}) ? sleeper.Pid() : -1;
    [[maybe_unused]] const ssize_t n = ::write(writeEnd.Get(), &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  writeEnd.Reset();
  pid_t pid = -1;
  const bool got = ::read(readEnd.Get(), &pid, sizeof pid) == sizeof pid;
  Watched sleeper(pid);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(got && sleeper.Valid());
  EXPECT_TRUE(sleeper.EndsWithin(kWait));
}

TEST(TestProcessTest, AMissingProgramDoesNotStart) {
  Process missing;
  EXPECT_FALSE(missing.Start("/nonexistent/program", {}));
  EXPECT_FALSE(missing.Running());
}

}  // namespace
