// Speed of the message 4095 station frames: every kind encoded from a full
// description (frames per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corrections/Msg4095StationEncoder.h"
#include "tests/corrections/Msg4095StationSample.h"

namespace msg4095_station_encoder_bench {
namespace {

// A fixed time source handed to the encoder, so that the clock it reads gives the same value on
// every encode.
double Clock() { return 345678.125; }

void BM_StationFrame(benchmark::State& state) {
  // Static, so the sample description is built once for all kinds. The encoder keeps pointers to
  // it and to the occupation, and both live longer than the encoder.
  static const CGNSSStationData description = SampleStationData();
  const CGNSSSiteOccupation occupation = SampleOccupation();
  CGNSSMsg4095Encoder encoder(&description, &Clock);
  encoder.SetOccupation(&occupation);
  std::vector<uint8_t> out(CGNSSMsg4095Encoder::kBufferSize);
  const auto kind = static_cast<uint32_t>(state.range(0));
  // A trial encode runs before timing. A kind the encoder refuses (returns 0) flags the run
  // instead of timing an encode that produces nothing.
  if (encoder.Encode(out.data(), out.size(), kind) == 0) state.SkipWithError("kind refused");
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.Encode(out.data(), out.size(), kind));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
// Each Arg is one station frame kind, reported under the name kind.
BENCHMARK(BM_StationFrame)->ArgName("kind")->Arg(1)->Arg(2)->Arg(3)->Arg(21)->Arg(22)->Arg(23)->Arg(24)->Arg(27);

}  // namespace
}  // namespace msg4095_station_encoder_bench
