// Test support: child processes. Every wait takes a time-out and returns as
// soon as the process ends (a pidfd). Each child leads a process group of its
// own, which takes in what it starts (a shell's commands, tq5's agents): when
// its Process object goes, the whole group is ended, so a test leaves nothing
// behind on any path, a failed assertion or a thrown exception included. A
// child started from the test's main thread also ends (SIGKILL) when the test
// binary dies without unwinding (killed on a time-out, aborted by a
// sanitizer); what it started in turn is then left to the test run's closing
// check (scripts/test), which finds it by the run's mark in its environment.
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

// How long a test waits for something that is due at once: a bound against
// a fault only (a wait that is met costs what the event takes), wide enough
// for a start of the sanitizer builds on a machine loaded far past its cores,
// where 10 s ran out before a configuration run or a simulator's link.
inline constexpr Millis kWait{30000};

// A child process in a process group of its own.
class Process {
 public:
  Process() = default;
  ~Process();  // ends it and its group (Stop)
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` with `args`; its stdout and stderr are appended to
  // `output` (made with its folder) when given, else shared with the test;
  // its input is /dev/null, never the test's own (a terminal nobody types
  // into would hold a child that reads it). False when it cannot
  // start or one is already running here.
  bool Start(const std::string& program, const std::vector<std::string>& args, const fs::path& output = {});
  // From the next Start on: the child runs on a network of its own (a
  // network namespace, with its loopback), so that the ports it listens on
  // are nobody else's and it reaches no port of the host; where the system
  // allows no user namespace, on the host's network as by default.
  void SetOwnNetwork(bool own) { ownNetwork_ = own; }

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }  // started and not yet seen to end
  bool Exited();                              // has ended (reaps it), without waiting
  int EndFd() const { return pidfd_.Get(); }  // readable once it has ended (-1 when none)
  bool Signal(int signal) const;  // to the process alone, not its group

  // Waits for its end: the wait status, or nothing after the time-out (the
  // process then runs on).
  [[nodiscard]] std::optional<int> WaitExit(Millis timeout = kWait);
  // Ends it with its group: SIGTERM to the group, then SIGKILL to the group
  // when the process has not ended after `grace`; whatever of the group
  // outlives the process is killed. The wait status (the last one when it had
  // already ended), -1 when it did not end.
  int Stop(Millis grace = kWait);

  // What it has written to its output file.
  std::string Output() const;

 private:
  // Kills what is left of the group of the last start, once.
  void EndGroup();

  pid_t pid_ = -1;
  pid_t group_ = -1;  // the group of the last start until it was ended
  UniqueFd pidfd_;
  int status_ = 0;
  fs::path output_;
  bool ownNetwork_ = false;
};

// Moves the calling process onto a network of its own, as SetOwnNetwork does
// for a child: from then on what it and the programs it starts listen on and
// connect to on 127.0.0.1 is that network's, nobody else's on the machine
// (port I's default 8888 among them), and the children given a network of
// their own get one inside it. Call it while the process has one thread (at
// the start of a test that runs in a process of its own). False where the
// system allows no user namespace, or the process has threads already: it
// then stays on the host's network.
bool TakeOwnNetworkForThisProcess();

// The exit code of a process that ended normally, -1 otherwise.
int ExitCode(int status);

}  // namespace testsupport
