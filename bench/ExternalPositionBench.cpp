// Speed of the external position sentence parser: one good line per
// iteration, converted into a reference position.
#include <benchmark/benchmark.h>

#include <cstring>

#include "output/ExternalPosition.h"

namespace external_position_bench {
namespace {

constexpr char kLine[] = "$GPEXT,REFPOS,4807.038,S,01131.000,W,545.4,1.5,0.2,0.05,4530.0,2.5,1F*04\r\n";

void BM_ParseExternalPosition(benchmark::State& state) {
  CExternalPosition record;
  const auto* bytes = reinterpret_cast<const uint8_t*>(kLine);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseExternalPositionSentence(record, bytes, std::strlen(kLine)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseExternalPosition);

}  // namespace
}  // namespace external_position_bench
