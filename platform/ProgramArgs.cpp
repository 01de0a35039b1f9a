/*
 * Takes the device root and the clock speed out of a companion program's arguments or environment,
 * applies them, and writes them back into the environment for child programs. A library instance
 * builds a fake command line from the environment and then runs the same setup.
 */
#include "platform/ProgramArgs.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace platform {
namespace {

constexpr double kMaxSpeed = 1000.0;

// The whole text must be one number in (0, 1000]: "2.5" is accepted, while "2x", "0" and "1e4" are
// rejected.
bool ParseSpeed(const std::string& text, double* speed) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, *speed);
  return ec == std::errc() && stop == end && *speed > 0.0 && *speed <= kMaxSpeed;
}

}  // namespace

std::string FirstUnknownCompanionArgument(const std::vector<std::string>& args) {
  // The step is two because each accepted option takes its value with it. A trailing "--root" with
  // no value is returned as the unknown argument.
  for (size_t i = 1; i < args.size(); i += 2) {
    if ((args[i] != "--root" && args[i] != "--clock-speed") || i + 1 >= args.size()) return args[i];
  }
  return {};
}

bool AsksForUsage(const std::vector<std::string>& args, std::initializer_list<std::string_view> words) {
  for (size_t i = 1; i < args.size(); ++i) {
    // The value of a pair is skipped, so "--root --help" names a folder and does not ask for
    // usage.
    if ((args[i] == "--root" || args[i] == "--clock-speed") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    for (std::string_view word : words) {
      if (args[i] == word) return true;
    }
  }
  return false;
}

ProgramSetup SetUpCompanionProgram(std::vector<std::string>& args) {
  ProgramSetup setup;
  std::string root;
  std::string speedText;
  // The environment speed is read first, so a --clock-speed on the command line replaces it. When
  // a pair appears more than once, the last one wins.
  if (const char* env = std::getenv(kClockSpeedEnvironment)) speedText = env;
  for (size_t i = 1; i < args.size();) {
    if ((args[i] == "--root" || args[i] == "--clock-speed") && i + 1 < args.size()) {
      (args[i] == "--root" ? root : speedText) = args[i + 1];
      // After the erase, the next argument slides into index i, so i is not advanced.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else {
      ++i;
    }
  }
  if (root.empty()) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      setup.ok = false;
      setup.error = "cannot read the current folder";
      return setup;
    }
    root = cwd;
  }
  if (!SetDeviceRoot(root)) {
    setup.ok = false;
    setup.error = "cannot use " + root + " as the device root";
    return setup;
  }
  if (!speedText.empty()) {
    double speed = 1.0;
    if (!ParseSpeed(speedText, &speed)) {
      setup.ok = false;
      setup.error = "--clock-speed needs a number above 0 and at most 1000, not \"" + speedText + "\"";
      return setup;
    }
    ClockSetSpeed(speed);
    ::setenv(kClockSpeedEnvironment, speedText.c_str(), 1);
  }
  ::setenv(kDeviceRootEnvironment, DeviceRoot().c_str(), 1);
  return setup;
}

ProgramSetup SetUpFromEnvironment() {
  // "library" stands in as args[0]. An empty root variable counts as absent, so the current folder
  // is used.
  std::vector<std::string> args{"library"};
  if (const char* root = std::getenv(kDeviceRootEnvironment); root != nullptr && *root != '\0') {
    args.push_back("--root");
    args.push_back(root);
  }
  return SetUpCompanionProgram(args);
}

}  // namespace platform
