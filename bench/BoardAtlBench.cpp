// Speed of the board simulator's internal logging: reading the ATL sentences
// (as they come from the receiver or from an "atl.ini" script) and writing
// the "$ATL," blocks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sim/board/BoardAtl.h"

namespace board_atl_bench {
namespace {

void BM_AtlSentencesRead(benchmark::State& state) {
  const std::vector<std::string> sentences = {
      "$PQRVS,ATL,A,0.50,SCN,1", "$PQRVS,ATL,ON,0.10*4F", "$PQRVS,ATL,OFF", "$PQRVS,ATL,A,0.05,SCN,0,EXTRA",
      "$PQRVS,KLP,PVT,A,ON,1",   "$PQRVS,ATL,A,x,SCN",
  };
  int64_t bytes = 0;
  for (const std::string& s : sentences) bytes += static_cast<int64_t>(s.size());
  for (auto _ : state) {
    for (const std::string& s : sentences) {
      sim::AtlCommand command;
      benchmark::DoNotOptimize(sim::ParseAtlCommand(s, command));
      benchmark::DoNotOptimize(command);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sentences.size()));
}
BENCHMARK(BM_AtlSentencesRead);

void BM_AtlBlocksWritten(benchmark::State& state) {
  std::string out;
  uint32_t counter = 0;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 20; ++i, ++counter) sim::AppendAtlBlock(counter, 100u * counter, 0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_AtlBlocksWritten);

}  // namespace
}  // namespace board_atl_bench
