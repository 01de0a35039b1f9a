// harlin: loads one firmware image into up to 16 GNSS boards.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "tools/upgrade/Harlin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Asked for its usage, it prints it and touches nothing: no report, no
  // device folders (-h keeps the loader's own way: the usage in the report).
  if (platform::AsksForUsage(args, {"--help", "--usage"})) {
    std::fputs(upgrade::UsageText().c_str(), stdout);
    return 0;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "harlin: %s\n", setup.error.c_str());
    return 1;
  }
  args.erase(args.begin());
  return upgrade::RunHarlin(args);
}
