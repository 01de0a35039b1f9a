// The board simulator's raw outputs: one epoch of the real-data scenario with
// every output on (epochs per second), and the MPC encoder alone (messages
// per second).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/replay/BoardReplay.h"

namespace simreplay_bench {
namespace {

const sim::Scenario& RealScenario() {
  static const sim::Scenario scenario = [] {
    sim::Scenario s;
    const sim::RinexResult r =
        s.Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav");
    if (!r.ok) {
      std::fprintf(stderr, "%s\n", r.Describe().c_str());
      std::abort();
    }
    return s;
  }();
  return scenario;
}

// Each iteration plays the next epoch with MPC and every navigation sentence
// due (periodic at 1 s).
void BM_ReplayEpochAllOutputs(benchmark::State& state) {
  const sim::Scenario& scenario = RealScenario();
  sim::BoardReplay replay(scenario);
  for (const char* c : {"MPC,A,ON,1.0", "SNV,A,ON,1", "SNG,A,ON,1", "SNW,A,ON,1", "SAL,A,ON,1", "SAG,A,ON,1",
                        "SAW,A,ON,1", "ION,A,ON,1"}) {
    replay.Command(std::string("$PQRVS,RAW,") + c);
  }
  const CGNSSTime first = scenario.FileEpoch(0).fileTime;
  std::string out;
  out.reserve(16384);
  double t = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    replay.Produce(sim::ToServiceTime(sim::GpsTime{first.m_week, first.m_seconds}.Plus(t)), out);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
    t += scenario.Interval();
  }
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReplayEpochAllOutputs);

void BM_SimEncodeMpc(benchmark::State& state) {
  const sim::Scenario& scenario = RealScenario();
  std::array<sim::MpcMeasurement, sim::kMaxRinexEpochSatellites> mpc{};
  const std::size_t n = sim::BuildMpcEpoch(scenario, scenario.FileEpoch(50), mpc);
  uint8_t bytes[sim::kMpcMessageLength];
  std::size_t k = 0;
  for (auto _ : state) {
    sim::EncodeMpc(mpc[k], bytes);
    benchmark::DoNotOptimize(bytes);
    k = k + 1 < n ? k + 1 : 0;
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimEncodeMpc);

}  // namespace
}  // namespace simreplay_bench
