// kavlo: loads the firmware image waiting in "/Temp" into the GNSS board.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "platform/Shell.h"
#include "tools/upgrade/Kavlo.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // It takes no argument of its own: any other one gets the usage, and
  // nothing is done.
  if (!platform::FirstUnknownCompanionArgument(args).empty()) {
    std::fprintf(stderr, "usage: kavlo [--root DIR] [--clock-speed N]\n");
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "kavlo: %s\n", setup.error.c_str());
    return 1;
  }
  // Message boxes without a screen: each one a line on the error stream.
  platform::SetShellLogSink([](const char* line) { std::fprintf(stderr, "%s\n", line); });
  return upgrade::RunKavlo();
}
