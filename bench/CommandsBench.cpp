// Speed of the maintenance sentence's dispatch: "$ZUDO,DEBUG" with a form
// late in its order (SPI write, some forty formats tried before it), parsed,
// dispatched to the platform's stub operation and answered, without I/O.
#include <benchmark/benchmark.h>

#include <string>

#include "IO/src/Stream.h"
#include "commands/DebugCommands.h"
#include "runtime/Trace.h"

namespace commands_bench {
namespace {

void BM_ZudoDebugLateForm(benchmark::State& state) {
  RegisterCommandHandler(kCommandClassMaintenance, "DEBUG", OnZudoDEBUG);
  // A port without transport: the answers are built and dropped.
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  std::string line = "$ZUDO,DEBUG,SPI,1,2,1";
  AppendNmeaChecksum(line);
  for (auto _ : state) {
    benchmark::DoNotOptimize(port.ProcessCommand(line.c_str(), 1));
  }
  state.SetItemsProcessed(state.iterations());
  RegisterCommandHandler(kCommandClassMaintenance, "DEBUG", nullptr);
}
BENCHMARK(BM_ZudoDebugLateForm);

}  // namespace
}  // namespace commands_bench
