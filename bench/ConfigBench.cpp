// The configuration store: GetValue and SetValue of a 32-bit item, and whole
// saves and loads of the configuration files, with and without the writer's
// 1 ms pauses between groups.
//
// The files go below OSTREL_BENCH_ROOT (default: a new folder in /dev/shm,
// where writing out to the medium costs nothing, so the figures leave fsync
// out; point it at a disk folder to include it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "platform/Files.h"

namespace config_bench {
namespace {

// ses_aut start_time, a u32 with the range "[0,235959]".
constexpr uint32_t kGroup = cfg::ses_aut::start_time.group, kItem = cfg::ses_aut::start_time.item;

struct BenchRoot {
  BenchRoot() {
    const char* base = std::getenv("OSTREL_BENCH_ROOT");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/ostrel-config-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || !platform::SetDeviceRoot(pattern)) std::abort();
    path = pattern;
    CGNSSConfigFiles files;
    LoadConfiguration(files);
  }
  ~BenchRoot() {
    delete gl_Config;
    gl_Config = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

void BM_GetValue32(benchmark::State& state) {
  Root();
  CGNSSValue v;
  for (auto _ : state) {
    gl_Config->GetValue(&v, kGroup, 0, kItem, 0);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetValue32);

// Every write changes the value (counter, no mailbox to notify).
void BM_SetValue32(benchmark::State& state) {
  Root();
  uint32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gl_Config->SetValue(kGroup, 0, kItem, 0, CGNSSValue::UInt(n++ % 200000), true));
  }
}
BENCHMARK(BM_SetValue32);

// The same value again: checks, comparison, no write.
void BM_SetValue32Unchanged(benchmark::State& state) {
  Root();
  for (auto _ : state) {
    benchmark::DoNotOptimize(gl_Config->SetValue(kGroup, 0, kItem, 0, CGNSSValue::UInt(1234), true));
  }
}
BENCHMARK(BM_SetValue32Unchanged);

// A whole save: slot file, check, trailer and save index. Argument 1: no pauses.
void BM_SaveConfiguration(benchmark::State& state) {
  Root();
  CGNSSConfigFiles files;
  gl_Config->SetNoYield(state.range(0) != 0);
  for (auto _ : state) {
    if (SaveConfiguration(files) != CGNSSStatusOk) state.SkipWithError("save failed");
  }
  gl_Config->SetNoYield(false);
}
BENCHMARK(BM_SaveConfiguration)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A whole start-up load of the current slot: trailer test, read and integrity test.
void BM_LoadConfiguration(benchmark::State& state) {
  Root();
  for (auto _ : state) {
    CGNSSConfigFiles files;
    LoadConfiguration(files);
    if ((files.LoadStatus() & kLoadCurrentSlot) == 0) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace config_bench
