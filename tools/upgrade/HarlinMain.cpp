// harlin: loads one firmware image into up to 16 GNSS boards.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "tools/upgrade/Harlin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Asked for its usage (-h, --help, --usage) or its version (-v,
  // --version), it prints it and touches nothing: no report, no device
  // folders, no lock. A word it does not take gets the usage as an error, and
  // nothing is done either.
  const upgrade::HarlinCommandLine line = upgrade::ScanHarlinCommandLine(args);
  if (line.asksForUsage) {
    std::fputs(upgrade::UsageText().c_str(), stdout);
    return 0;
  }
  if (line.asksForVersion) {
    std::fputs(upgrade::VersionText().c_str(), stdout);
    return 0;
  }
  if (!line.unknown.empty()) {
    std::fprintf(stderr, "harlin: unknown argument %s\n%s", line.unknown.c_str(), upgrade::UsageText().c_str());
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "harlin: %s\n", setup.error.c_str());
    return 1;
  }
  args.erase(args.begin());
  return upgrade::RunHarlin(args);
}
