// dunmere: edits the dial-up string of the Bluetooth dial-up profile.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "tools/setup/DialupString.h"

namespace {

constexpr const char* kUsage = "usage: dunmere [--root DIR] [--clock-speed N] | dunmere -h|--help\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // It takes no argument of its own: --help gets the usage, any other one
  // the usage as an error, and nothing is done.
  if (platform::AsksForUsage(args, {"--help", "-h"})) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (const std::string unknown = platform::FirstUnknownCompanionArgument(args); !unknown.empty()) {
    std::fprintf(stderr, "dunmere: unknown argument %s\n%s", unknown.c_str(), kUsage);
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "dunmere: %s\n", setup.error.c_str());
    return 1;
  }
  return setup::RunDunmere();
}
