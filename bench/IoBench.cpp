// Speed of the command parsers and of the framing of received bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "IO/command/ArgParser.h"
#include "IO/command/CommandRecord.h"
#include "IO/src/OwedAnswers.h"
#include "IO/src/StreamFramer.h"
#include "runtime/Trace.h"
#include "tests/IO/FramerTestUtil.h"

namespace io_bench {
namespace {

// One set command through the sentence parser and the argument parser.
void BM_ParseSetCommand(benchmark::State& state) {
  std::string line = "$PQRVS,NME,GGA,A,ON,0.5";
  AppendNmeaChecksum(line);
  CommandRecord record;
  CGNSSValue values[4];
  for (auto _ : state) {
    InitCommandRecord(record);
    CommandStatus status = ParseSentence(record, line.c_str(), 'A');
    status |= ParseArgs(record, "%s08,%c08,%s08,%f64", values);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(values);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSetCommand);

// About 1 MB of commands, real RTCM 3 frames and board messages.
std::string MixedStream() {
  const std::vector<std::string> rtcm3 = iotest::Rtcm3Frames(OSTREL_TESTDATA "/rtcm3/msm7-mixed.rtcm3", 2000);
  const std::string mes = iotest::BoardLengthPrefixed("MES", std::string(600, '\x5A'));
  const std::string mpc = iotest::BoardFixed("MPC", 95);
  std::string stream;
  for (size_t i = 0; stream.size() < (1u << 20); ++i) {
    stream += "$PQRVS,NME,GGA,A,ON*3C\r\n";
    stream += rtcm3[i % rtcm3.size()];
    stream += i % 2 ? mes : mpc;
  }
  return stream;
}

// Framing in reads of the given size, as a port's read task does it.
void BM_FrameMixedStream(benchmark::State& state) {
  const std::string stream = MixedStream();
  const size_t piece = static_cast<size_t>(state.range(0));
  auto msg = std::make_unique<DecodedMessage>();
  size_t messages = 0;
  for (auto _ : state) {
    CGNSSStreamFramer framer('A', 4096);
    const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
    size_t left = stream.size();
    while (left > 0) {
      const uint32_t taken = framer.Feed(data, static_cast<uint32_t>(std::min(piece, left)));
      data += taken;
      left -= taken;
      for (MessageKind k = framer.GetMessage(*msg); !iotest::IsWaiting(k); k = framer.GetMessage(*msg)) {
        ++messages;
      }
    }
  }
  benchmark::DoNotOptimize(messages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameMixedStream)->Arg(64)->Arg(1024)->Arg(4095);

// What a board's line reads of its writers, in writes of the given size
// (a daisy chain's pieces, a command's whole sentence): the same mixed
// stream of sentences and corrections, each sentence's ACK taken as soon as
// it was written whole.
void BM_BoardLineRecord(benchmark::State& state) {
  const std::string stream = MixedStream();
  const auto piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    CGNSSOwedAnswers owed;
    for (size_t at = 0; at < stream.size(); at += piece) {
      owed.Record(std::string_view(stream).substr(at, piece), 0);
      while (owed.OwedCount() != 0) owed.TakeLine("$PQRVR,ACK*32", 0);
    }
    benchmark::DoNotOptimize(owed.OwedCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_BoardLineRecord)->Arg(64)->Arg(2048);

}  // namespace
}  // namespace io_bench
