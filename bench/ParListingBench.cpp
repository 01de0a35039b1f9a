// The configuration listing built into memory without its pauses: the full
// listing of model 2 (the longest, about 19 KB) and of model 3, one section
// (RCV, the longest), and the line writer alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "commands/ParListing.h"
#include "config/ParamTable.h"
#include "tests/config/DefaultConfig.h"

namespace par_listing_bench {
namespace {

// Counts the bytes and pauses; keeps nothing.
class CountingSink final : public CParListSink {
 public:
  void WriteBlock(const char* /*text*/, size_t length) override { bytes += length; }
  void Pause(uint32_t /*ms*/) override { ++pauses; }
  size_t bytes = 0;
  size_t pauses = 0;
};

void EnsureStore() {
  static std::unique_ptr<CGNSSConfig> store = [] {
    std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
    gl_Config = config.get();
    return config;
  }();
}

CParListFacts Facts(uint32_t model) {
  CParListFacts facts;
  facts.model = model;
  facts.serial = "020021150001";
  facts.firmware = "143";
  facts.bluetoothName = "LV50001";
  facts.now = CGNSSTime(2400, 3 * 86400.0 + 45296.0);
  facts.internal = {true, 1e9, 2.5e8};
  return facts;
}

void BM_ParListAll(benchmark::State& state) {
  EnsureStore();
  const CParListFacts facts = Facts(static_cast<uint32_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    ParListAll(sink, facts);
    bytes = sink.bytes;
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.counters["listing_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParListAll)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_ParListSectionRcv(benchmark::State& state) {
  EnsureStore();
  const CParListFacts facts = Facts(2);
  for (auto _ : state) {
    CountingSink sink;
    ParListSection(sink, facts, "RCV");
    benchmark::DoNotOptimize(sink.bytes);
  }
}
BENCHMARK(BM_ParListSectionRcv)->Unit(benchmark::kMicrosecond);

void BM_ParListWriteLine(benchmark::State& state) {
  CountingSink sink;
  CParListBlock block(sink);
  for (auto _ : state) {
    ParListWriteLine(block, 0, " ANTENNA HEIGHT [m]           | %.3f\r\n", 1.234);
  }
  benchmark::DoNotOptimize(sink.bytes);
}
BENCHMARK(BM_ParListWriteLine);

}  // namespace
}  // namespace par_listing_bench
