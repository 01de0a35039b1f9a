// kavlo: loads the firmware image waiting in "/Temp" into the GNSS board.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "platform/Shell.h"
#include "tools/upgrade/Kavlo.h"

namespace {

constexpr const char* kUsage = "usage: kavlo [--root DIR] [--clock-speed N] | kavlo -h|--help\n";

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
    std::fprintf(stderr, "kavlo: unknown argument %s\n%s", unknown.c_str(), kUsage);
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "kavlo: %s\n", setup.error.c_str());
    return 1;
  }
  // Message boxes without a screen: each one a line on the error stream,
  // once, on a terminal or not.
  platform::SetShellEcho(platform::ShellEcho::kStandardError);
  return upgrade::RunKavlo();
}
