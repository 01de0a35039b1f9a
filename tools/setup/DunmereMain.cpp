// dunmere: edits the dial-up string of the Bluetooth dial-up profile.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "tools/setup/DialupString.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // It takes no argument of its own: any other one gets the usage, and
  // nothing is done.
  if (!platform::FirstUnknownCompanionArgument(args).empty()) {
    std::fprintf(stderr, "usage: dunmere [--root DIR] [--clock-speed N]\n");
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "dunmere: %s\n", setup.error.c_str());
    return 1;
  }
  return setup::RunDunmere();
}
