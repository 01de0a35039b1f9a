// The board simulator's own RTCM 3 encoder: the observation messages of one
// epoch of the real recording (1004, 1012, 1074 and 1084), and for scale
// RTKLIB's input_rtcm3 (Debian librtklib-dev) decoding those same frames
// byte by byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "sim/board/BaseRtcm3.h"
#include "bench/SimRecording.h"
#include "sim/scenario/Scenario.h"

#if OSTREL_HAVE_RTKLIB
#include "bench/Rtklib.h"
#endif

namespace sim_base_rtcm3_bench {
namespace {

// The four messages are encoded in this order for each epoch. Here 1084 is the last one.
constexpr uint16_t kEpochMessages[] = {1004, 1012, 1074, 1084};

using benchsim::Recording;

void BM_SimEncodeObservationEpoch(benchmark::State& state) {
  const sim::Scenario& scenario = Recording();
  if (scenario.EpochCount() == 0) {
    state.SkipWithError("the recording is missing");
    return;
  }
  const sim::EpochRecord& epoch = scenario.FileEpoch(10);
  sim::BaseStationInfo station;
  sim::BaseRtcm3Encoder encoder;
  std::string out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    // The flag argument is false only for 1084, the last message of the list.
    for (uint16_t n : kEpochMessages) benchmark::DoNotOptimize(encoder.Encode(n, epoch, station, n != 1084, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

#if OSTREL_HAVE_RTKLIB
void BM_RtklibDecodeObservationEpoch(benchmark::State& state) {
  const sim::Scenario& scenario = Recording();
  if (scenario.EpochCount() == 0) {
    state.SkipWithError("the recording is missing");
    return;
  }
  sim::BaseStationInfo station;
  sim::BaseRtcm3Encoder encoder;
  std::string frames;
  // The frames are built once, outside the timed loop, with the same flags used by the encoder
  // benchmark.
  for (uint16_t n : kEpochMessages) (void)encoder.Encode(n, scenario.FileEpoch(10), station, n != 1084, frames);
  // A zeroed block is allocated with calloc and freed with std::free when rtcm leaves scope. This
  // happens after the free_rtcm call below.
  std::unique_ptr<void, decltype(&std::free)> rtcm(std::calloc(1, kRtklibBlockSize), &std::free);
  if (!rtcm || init_rtcm(rtcm.get()) == 0) {
    state.SkipWithError("init_rtcm failed");
    return;
  }
  int decoded = 0;
  for (auto _ : state) {
    // input_rtcm3 returns a positive value when a message completes, so decoded counts whole
    // messages, not bytes.
    for (const char c : frames) decoded += input_rtcm3(rtcm.get(), static_cast<unsigned char>(c)) > 0 ? 1 : 0;
  }
  free_rtcm(rtcm.get());
  benchmark::DoNotOptimize(decoded);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_RtklibDecodeObservationEpoch);
#endif

BENCHMARK(BM_SimEncodeObservationEpoch);

}  // namespace
}  // namespace sim_base_rtcm3_bench
