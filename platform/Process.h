// Other programs of the device: start one from its device path (below the
// device root) with an argument text, and wait for its end.
//
// The argument text is split at spaces into the program's arguments; no shell
// sees it. The program writes to the service's standard output and error and
// reads an empty input (/dev/null), never the service's own.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct ProcessOutcome {
  bool started = false;
  uint32_t error = 0;      // the device error number when not started (2: no such program)
  bool exited = false;     // waited for, and it ended by itself
  uint32_t exitCode = 0;   // its exit code when it exited
};

// Starts the program. With `wait` the call returns once it has ended (no time
// limit); without, it returns at once and the program is reaped when it ends.
ProcessOutcome RunProgram(std::string_view devicePath, std::string_view arguments, bool wait);

// Runs this program again in the same process (same process id) with the
// given arguments: every open descriptor but the standard streams is closed
// on the way. Returns only when that failed.
void ReExecSelf(char** argv);

}  // namespace platform
