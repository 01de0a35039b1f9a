// Speed of the command interpreter: one set command parsed, found in the
// keyword table, handled and acknowledged, without I/O.
#include <benchmark/benchmark.h>

#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/Stream.h"
#include "runtime/Trace.h"

namespace {

// A handler as the output commands have it: its arguments through the
// argument parser.
CommandStatus OnSetOutput(CGNSSPortStream& /*port*/, CommandRecord& record) {
  CGNSSValue values[4];
  return ParseArgs(record, "%s08,%c08,%s08", values);
}

void BM_DispatchSetCommand(benchmark::State& state) {
  RegisterCommandHandler(kCommandClassProprietary, "NME", OnSetOutput);
  // A port without transport: the acknowledgement is built and dropped.
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  std::string line = "$PQRVS,NME,GGA,A,ON";
  AppendNmeaChecksum(line);
  for (auto _ : state) {
    benchmark::DoNotOptimize(port.ProcessCommand(line.c_str(), 1));
  }
  state.SetItemsProcessed(state.iterations());
  RegisterCommandHandler(kCommandClassProprietary, "NME", nullptr);
}
BENCHMARK(BM_DispatchSetCommand);

// The same line as a stream would see it: framed out of the received bytes
// first, then decoded and dispatched.
void BM_ReceiveSetCommand(benchmark::State& state) {
  RegisterCommandHandler(kCommandClassProprietary, "NME", OnSetOutput);
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  std::string line = "$PQRVS,NME,GGA,A,ON";
  AppendNmeaChecksum(line);
  DecodedMessage message;
  for (auto _ : state) {
    port.Feed(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()));
    port.GetMessage(message);
    port.Decode(message);
  }
  state.SetItemsProcessed(state.iterations());
  RegisterCommandHandler(kCommandClassProprietary, "NME", nullptr);
}
BENCHMARK(BM_ReceiveSetCommand);

}  // namespace
