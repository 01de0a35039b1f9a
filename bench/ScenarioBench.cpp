// The real-data scenario: the position solution of one epoch (epochs per
// second), reading the RINEX observation file, and picking the epoch to play.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

#include "sim/scenario/Scenario.h"

namespace scenario_bench {
namespace {

struct Files {
  std::string obs;
  std::string nav;
};

// The two RINEX texts are read into memory once, on first use, and all three benchmarks share
// them. A failure prints both results to stderr and aborts the whole run.
const Files& RealFiles() {
  static const Files files = [] {
    Files f;
    const sim::RinexResult a = sim::LoadTextFile(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", f.obs);
    const sim::RinexResult b = sim::LoadTextFile(OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav", f.nav);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "%s / %s\n", a.Describe().c_str(), b.Describe().c_str());
      std::abort();
    }
    return f;
  }();
  return files;
}

void BM_EpochSolution(benchmark::State& state) {
  sim::RinexObservationFile obs;
  sim::RinexNavigationFile nav;
  // The files are parsed before timing starts. A parse failure skips this benchmark instead of
  // aborting.
  if (!sim::ReadRinexObservations(RealFiles().obs, obs).ok || !sim::ReadRinexNavigation(RealFiles().nav, nav).ok) {
    state.SkipWithError("cannot read the RINEX files");
    return;
  }
  sim::EphemerisSet set;
  for (const auto& e : nav.gps) {
    set.Add(e);
  }
  for (const auto& e : nav.glonass) {
    set.Add(e);
  }
  sim::PointSolverOptions options;
  options.knownPosition = sim::kScenarioStation;
  // Channels are copied for slots 1 to kMaxSatNumber; slot 0 is left as it is.
  for (int slot = 1; slot <= sim::kMaxSatNumber; ++slot) {
    options.glonassChannel[slot] = obs.glonassChannel[static_cast<std::size_t>(slot)];
  }
  const sim::PointSolver solver(options);
  // The same views buffer is passed to every Solve call.
  std::array<sim::SatelliteView, sim::kMaxRinexEpochSatellites> views{};
  std::size_t i = 0;
  for (auto _ : state) {
    const sim::PointSolution s = solver.Solve(obs.epochs[i], set, views);
    benchmark::DoNotOptimize(s.position);
    // The index walks through the epochs and wraps to 0 after the last, so a long run replays the
    // same data.
    i = (i + 1) % obs.epochs.size();
  }
  // kIsRate divides the iteration count by the elapsed time, which gives epochs per second.
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EpochSolution);

void BM_ReadObservationFile(benchmark::State& state) {
  sim::RinexObservationFile obs;
  for (auto _ : state) {
    // The text is already in memory, so only parsing is timed. The same obs is refilled on each
    // pass.
    benchmark::DoNotOptimize(sim::ReadRinexObservations(RealFiles().obs, obs).ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(RealFiles().obs.size()));
}
BENCHMARK(BM_ReadObservationFile);

void BM_EpochAt(benchmark::State& state) {
  sim::Scenario scenario;
  if (!scenario.LoadText(RealFiles().obs, RealFiles().nav).ok) {
    state.SkipWithError("cannot load the scenario");
    return;
  }
  sim::EpochRecord record;
  double seconds = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scenario.EpochAt(CGNSSTime(2390, seconds), record));
    // Stepping one second and wrapping after 604799 keeps the time inside one 604800-second week,
    // week 2390.
    seconds = seconds >= 604799.0 ? 0.0 : seconds + 1.0;
  }
}
BENCHMARK(BM_EpochAt);

}  // namespace
}  // namespace scenario_bench
