// Test support: child processes. Every wait takes a time-out and returns as
// soon as the process ends (a pidfd); every process started is ended by its
// id when its Process object goes, so a failing test leaves none behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace testsupport {

using Millis = std::chrono::milliseconds;

// How long a test waits for something that is due at once.
inline constexpr Millis kWait{10000};

// A child process started with posix_spawn.
class Process {
 public:
  Process() = default;
  ~Process();  // ends it (Stop) when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` with `args`; its stdout and stderr are appended to
  // `output` (made with its folder) when given, else shared with the test.
  // False when it cannot start or one is already running here.
  bool Start(const std::string& program, const std::vector<std::string>& args, const fs::path& output = {});

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }  // started and not yet seen to end
  bool Exited();                              // has ended (reaps it), without waiting
  int EndFd() const { return pidfd_.Get(); }  // readable once it has ended (-1 when none)
  bool Signal(int signal) const;

  // Waits for its end: the wait status, or nothing after the time-out (the
  // process then runs on).
  std::optional<int> WaitExit(Millis timeout = kWait);
  // Ends it by its id: SIGTERM, then SIGKILL when it has not ended after
  // `grace`; the wait status (the last one when it had already ended).
  int Stop(Millis grace = kWait);

  // What it has written to its output file.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  int status_ = 0;
  fs::path output_;
};

// The exit code of a process that ended normally, -1 otherwise.
int ExitCode(int status);

}  // namespace testsupport
