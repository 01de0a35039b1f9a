// pellin-installer: a stand-in for the device's package installer. It loads
// libpellin.so and calls its exports in the installer's order (Install_Init
// before the files are copied, Install_Exit after), on a device root.
//
//   pellin-installer --root DIR [--library PATH] [--clock-speed N]
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProgramArgs.h"
#include "platform/Shell.h"
#include "tools/setup/PellinApi.h"

namespace {

constexpr const char* kInstallerUsage =
    "usage: pellin-installer --root DIR [--library PATH] [--clock-speed N] | pellin-installer -h|--help\n"
    "  loads libpellin.so (or PATH) and calls Install_Init and Install_Exit on the device root\n";

// The first argument that is none of "--root DIR", "--library PATH" and
// "--clock-speed N" (a pair whose value is missing included), or "".
std::string FirstUnknownInstallerArgument(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& arg = args[i];
    if ((arg != "--root" && arg != "--library" && arg != "--clock-speed") || i + 1 >= args.size()) return arg;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (platform::AsksForUsage(args, {"--help", "-h"})) {
    std::fputs(kInstallerUsage, stdout);
    return 0;
  }
  // A word it does not take gets the usage as an error, and nothing is
  // installed.
  if (const std::string unknown = FirstUnknownInstallerArgument(args); !unknown.empty()) {
    std::fprintf(stderr, "pellin-installer: unknown argument %s\n%s", unknown.c_str(), kInstallerUsage);
    return 2;
  }
  const platform::ProgramSetup setup = platform::SetUpCompanionProgram(args);
  if (!setup.ok) {
    std::fprintf(stderr, "pellin-installer: %s\n", setup.error.c_str());
    return 1;
  }
  std::string library = OSTREL_PELLIN_LIBRARY;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--library") library = args[i + 1];
  }
  platform::SetShellLogSink([](const char* line) { std::printf("%s\n", line); });
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "pellin-installer: %s\n", ::dlerror());
    return 1;
  }
  auto init = reinterpret_cast<decltype(&Install_Init)>(::dlsym(handle, "Install_Init"));
  auto exit = reinterpret_cast<decltype(&Install_Exit)>(::dlsym(handle, "Install_Exit"));
  if (init == nullptr || exit == nullptr || ::dlsym(handle, "Uninstall_Init") == nullptr ||
      ::dlsym(handle, "Uninstall_Exit") == nullptr) {
    std::fprintf(stderr, "pellin-installer: %s lacks an export\n", library.c_str());
    return 1;
  }
  const std::string folder = "/Program Files/GNSS Ostrel";
  int result = init(nullptr, 1, 0, folder.c_str());
  std::printf("Install_Init: %d\n", result);
  result = exit(nullptr, folder.c_str(), 0, 0, 0, 0, 0);
  std::printf("Install_Exit: %d\n", result);
  ::dlclose(handle);
  return 0;
}
