// Speed of the receiver and engine setting keywords dispatched through a
// port's interpreter, the store write included: a port without transport
// builds its acknowledgement and drops it.
#include <benchmark/benchmark.h>

#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/GnssCommands.h"
#include "config/ParamTable.h"
#include "gnss/BoardChannel.h"
#include "runtime/Trace.h"
#include "tests/config/DefaultConfig.h"

namespace gnss_commands_bench {
namespace {

void Dispatch(benchmark::State& state, const char* body) {
  static CGNSSConfig* config = [] {
    CreateStreamTables();
    SetBoardPacer([](uint32_t) {});
    RegisterGnssCommands();
    return configtest::NewDefaultConfig();
  }();
  gl_Config = config;
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  std::string line = body;
  AppendNmeaChecksum(line);
  for (auto _ : state) benchmark::DoNotOptimize(port.ProcessCommand(line.c_str(), 1));
  state.SetItemsProcessed(state.iterations());
}

void BM_SetStationIdentifier(benchmark::State& state) { Dispatch(state, "$PQRVS,STI,100"); }
void BM_SetSnrMasks(benchmark::State& state) { Dispatch(state, "$PQRVS,SOM,SNR,45"); }
void BM_SetElevationMask(benchmark::State& state) { Dispatch(state, "$PQRVS,ELM,15"); }

BENCHMARK(BM_SetStationIdentifier);
BENCHMARK(BM_SetSnrMasks);
BENCHMARK(BM_SetElevationMask);

}  // namespace
}  // namespace gnss_commands_bench
