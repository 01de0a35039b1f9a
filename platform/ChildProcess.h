// A program of the device started with an argument list and watched until it
// ends.
//
// Unlike RunProgram's argument text, every argument goes to the program as it
// is given (a name with spaces or a leading '-' stays one argument). The
// program runs in the device root as its working folder and inherits the
// environment (the test clock's speed with it), never the service's standard
// input.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where a child's standard output goes: the starter's own, or nowhere (a
// program with no window of its own whose terminal output would cut into
// its starter's).
enum class ChildOutput { kShared, kDiscarded };

class ChildProcess {
 public:
  // Starts the program at a device path; null with *error (a device error
  // number, 2 for a missing program) when it cannot be started. A non-empty
  // `input` (at most a pipe's buffer, 4096 bytes) is the program's standard
  // input, which then ends; an empty one is an empty input (/dev/null),
  // never the service's own.
  static std::unique_ptr<ChildProcess> Start(std::string_view devicePath, const std::vector<std::string>& args,
                                             uint32_t* error, std::string_view input = {},
                                             ChildOutput output = ChildOutput::kShared);

  // Ends nothing: a program still running is reaped in the background.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once the program has ended, with *exitCode (259 while it runs,
  // as the device reports a running process).
  bool Ended(uint32_t* exitCode);
  // Waits for its end without limit; its exit code.
  uint32_t Wait();
  // A descriptor that becomes readable when the program ends (its pidfd),
  // for a wait that also waits on something else; -1 when the host gives
  // none. Ended still reaps the program.
  int EndFd() const { return m_endFd; }

 private:
  ChildProcess(pid_t pid, int endFd) : m_pid(pid), m_endFd(endFd) {}
  pid_t m_pid;
  int m_endFd;
  bool m_ended = false;
  uint32_t m_exitCode = 0;
};

}  // namespace platform
