// The registry file's reading (a fresh process's first call), a query, and a
// change, which writes the whole file through to the medium.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace registry_bench {
namespace {

using platform::RegistryKey;
using platform::RegistryRoot;

// Two device roots: the first holds a registry of `values` values under
// twenty keys, the second is empty; switching roots makes the next call read
// the file again.
struct Roots {
  explicit Roots(int values) {
    for (std::string* root : {&full, &empty}) {
      char pattern[] = "/tmp/ostrel-registry-bench-XXXXXX";
      *root = mkdtemp(pattern);
    }
    platform::SetDeviceRoot(full);
    for (int k = 0; k < 20; ++k) {
      RegistryKey key;
      key.Create(RegistryRoot::kLocalMachine, "Software\\Bench\\Key" + std::to_string(k));
      for (int v = 0; v < values / 20; ++v) {
        key.SetString("Value" + std::to_string(v), "a text of some thirty characters");
      }
    }
  }
  ~Roots() {
    std::filesystem::remove_all(full);
    std::filesystem::remove_all(empty);
  }
  std::string full;
  std::string empty;
};

void BM_RegistryRead(benchmark::State& state) {
  Roots roots(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::SetDeviceRoot(roots.empty);
    benchmark::DoNotOptimize(platform::RegistryLoadProblem());
    platform::SetDeviceRoot(roots.full);
    benchmark::DoNotOptimize(platform::RegistryLoadProblem());
  }
}
BENCHMARK(BM_RegistryRead)->Arg(100)->Arg(1000);

void BM_RegistryQuery(benchmark::State& state) {
  Roots roots(200);
  RegistryKey key;
  key.Open(RegistryRoot::kLocalMachine, "Software\\Bench\\Key7");
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(key.QueryString("Value5", &text));
}
BENCHMARK(BM_RegistryQuery);

void BM_RegistrySet(benchmark::State& state) {
  Roots roots(200);
  RegistryKey key;
  key.Open(RegistryRoot::kLocalMachine, "Software\\Bench\\Key7");
  uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(key.SetDword("Counter", ++n));
}
BENCHMARK(BM_RegistrySet);

}  // namespace
}  // namespace registry_bench
