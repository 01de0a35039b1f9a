// Pellin's work at the end of an installation, without its 3 s settling wait:
// the two Today-screen keys written into the registry and the shell's refresh
// call, on a temporary device root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Shell.h"
#include "tools/setup/TodayItems.h"

namespace setup_bench {
namespace {

constexpr unsigned kShellRefreshOrdinal = 2011;

std::string& TempRoot() {
  static std::string root;
  return root;
}

bool UseTempRoot() {
  static const bool ready = [] {
    char root[] = "/tmp/ostrel-setup-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr) return false;
    TempRoot() = root;
    std::atexit([] { std::filesystem::remove_all(TempRoot()); });
    platform::SetShellLogSink(nullptr);
    return platform::SetDeviceRoot(root);
  }();
  return ready;
}

void BM_InstallExitWithoutWait(benchmark::State& state) {
  if (!UseTempRoot()) {
    state.SkipWithError("no temporary device root");
    return;
  }
  const auto language = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    if (setup::SetTodayItemsByLanguage(language) != 1) {
      state.SkipWithError("the Today items were not written");
      break;
    }
    platform::ShellCallFunction(kShellRefreshOrdinal, 2, 0);
  }
}
// English, and Russian with its longer UTF-8 names.
BENCHMARK(BM_InstallExitWithoutWait)->Arg(1033)->Arg(1049)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace setup_bench
