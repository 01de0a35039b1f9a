// Speed of the command interpreter: one set command parsed, found in the
// keyword table, handled and acknowledged, without I/O. And the DSY copy
// path: received bytes handed on to the chained port.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "runtime/Kernel.h"
#include "runtime/Trace.h"

namespace ports_bench {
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

// A transport that hands out the same received chunk at every read (as much
// of it as the stream has room for) and counts what is written to it.
class ChunkTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig&) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t) override {
    const uint32_t count = maximum < chunk.size() ? maximum : static_cast<uint32_t>(chunk.size());
    std::memcpy(buffer, chunk.data(), count);
    delivered += count;
    return count;
  }
  int32_t Write(const void*, uint32_t length, int32_t, int32_t) override {
    written += length;
    return static_cast<int32_t>(length);
  }
  std::string chunk;
  uint64_t delivered = 0;  // what the reads handed out
  uint64_t written = 0;
};

std::unique_ptr<CGNSSStreamIO> MakeChunkTransport(const CGNSSPortConfig&) { return std::make_unique<ChunkTransport>(); }

// DSY A to F: one read of N bytes on port A (board sentences, as a chain to
// the board carries them back) goes whole to port F's transport; the chained
// port itself only looks for DSY and SPY lines.
void BM_DsyCopy(benchmark::State& state) {
  InitKernel(nullptr);
  CreateStreamTables();
  SetTransportFactory(kPortTypeRelay, MakeChunkTransport);
  CGNSSPortConfig settings;
  settings.portType = kPortTypeRelay;
  CGNSSPortStream from('A', CGNSSStream::kPortBufferSize, 1);
  CGNSSPortStream to('F', CGNSSStream::kPortBufferSize, 1);
  if (from.Open(settings) != CGNSSStatusOk || to.Open(settings) != CGNSSStatusOk) {
    state.SkipWithError("no transport");
    return;
  }
  auto* source = static_cast<ChunkTransport*>(from.Transport().get());
  auto* target = static_cast<ChunkTransport*>(to.Transport().get());
  // Whole 64-byte sentences: "*hh" and CR LF close each.
  std::string sentence = "$GPTXT,01,01,02,";
  sentence.resize(64 - 5, 'x');
  AppendNmeaChecksum(sentence);
  while (source->chunk.size() < static_cast<size_t>(state.range(0))) source->chunk += sentence;
  from.SetDecodeEnabled(false);
  from.SetSpyRawMode(true);
  from.SetSpyTarget(&to);
  for (auto _ : state) from.ProcessReceived();
  if (target->written != source->delivered) state.SkipWithError("bytes lost");
  state.SetBytesProcessed(static_cast<int64_t>(target->written));
  from.SetSpyTarget(nullptr);
  from.Close();
  to.Close();
  SetTransportFactory(kPortTypeRelay, nullptr);
  DeleteStreamTables();
  ExitKernel();
}
BENCHMARK(BM_DsyCopy)->Arg(64)->Arg(1024);

}  // namespace
}  // namespace ports_bench
