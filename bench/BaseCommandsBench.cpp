// Speed of the base commands through a port's interpreter: an RTC rate set
// on a base with RTCM 3 output (parsed, checked, stored and its board
// sentence formatted and written; the 50 ms pause replaced by nothing), and
// the RTC status listing built and written.
#include <benchmark/benchmark.h>

#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "commands/ReceiverCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardChannel.h"
#include "runtime/Trace.h"
#include "tests/config/DefaultConfig.h"

namespace base_commands_bench {
namespace {

struct Base {
  Base() {
    CreateStreamTables();
    SetBoardPacer([](uint32_t) {});
    config::ReceiverHooks hooks;
    hooks.modelCode = [] { return 2u; };
    config::SetReceiverHooks(hooks);
    RegisterBaseOutputCommands();
    RegisterRtcCommand();
    RegisterBasePositionCommands();
    config = configtest::NewDefaultConfig();
    gl_Config = config;
    (void)cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
    (void)cfg::Set(cfg::outputDIFMsg::enable, "ON", 1, 1);
  }
  CGNSSConfig* config;
  CGNSSPortStream board{'G', CGNSSStream::kPortBufferSize, 1};
};

void Dispatch(benchmark::State& state, const char* body) {
  static Base base;
  gl_Config = base.config;
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  std::string line = body;
  AppendNmeaChecksum(line);
  for (auto _ : state) benchmark::DoNotOptimize(port.ProcessCommand(line.c_str(), 1));
  state.SetItemsProcessed(state.iterations());
}

void BM_RtcRateOnABase(benchmark::State& state) { Dispatch(state, "$PQRVS,RTC,TYP,1004,1"); }
void BM_RtcStatusListing(benchmark::State& state) { Dispatch(state, "$PQRVQ,RTC"); }
void BM_RtcMsiReply(benchmark::State& state) { Dispatch(state, "$PQRVQ,RTC,MSI"); }

BENCHMARK(BM_RtcRateOnABase);
BENCHMARK(BM_RtcStatusListing);
BENCHMARK(BM_RtcMsiReply);

}  // namespace
}  // namespace base_commands_bench
