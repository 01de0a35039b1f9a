// tq5 with the board simulator on a fresh device root, driven through port
// A's pseudo-terminal as a person or a controller would:
//   - WakRoundTrip: "$PQRVS,WAK" to its "$PQRVR,ACK", 10,000 times; the
//     median and the 99th percentile in microseconds;
//   - StartupToFirstAnswer: from starting tq5 to its first answered command;
//   - Idle: CPU share of one core and resident memory of an idle tq5 over 10 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ProcessCpu.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using benchsupport::CpuSeconds;
using Clock = std::chrono::steady_clock;

class Receiver {
 public:
  // Starts the simulator and tq5; the time until tq5 answered on port A.
  double Start() {
    if (!StartBoardSim(sim_, root_.Path()) || !portA_.Create(root_ / "dev/GPS5")) return -1.0;
    const auto start = Clock::now();
    if (!tq5_.Start(OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out")) return -1.0;
    while (Clock::now() - start < kWait) {
      portA_.Channel().SendLine("$PQRVQ,WARN");
      if (portA_.Channel().WaitLine("$PQRVR,WARN", Match::kPrefix, Millis{20})) {
        return std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    return -1.0;
  }
  LineChannel& PortA() { return portA_.Channel(); }
  pid_t Pid() const { return tq5_.Pid(); }

 private:
  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
};

void WakRoundTrip(benchmark::State& state) {
  Receiver receiver;
  if (receiver.Start() < 0) {
    state.SkipWithError("tq5 did not start");
    return;
  }
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    const auto sent = Clock::now();
    receiver.PortA().SendLine("$PQRVS,WAK");
    if (!receiver.PortA().WaitLine("$PQRVR,ACK*32")) {
      state.SkipWithError("no ACK");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(WakRoundTrip)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void StartupToFirstAnswer(benchmark::State& state) {
  double worst = 0.0;
  for (auto _ : state) {
    Receiver receiver;
    const double seconds = receiver.Start();
    if (seconds < 0) {
      state.SkipWithError("tq5 did not start");
      return;
    }
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
  }
  state.counters["worst_ms"] = worst * 1e3;
}
BENCHMARK(StartupToFirstAnswer)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

double ResidentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

void Idle(benchmark::State& state) {
  Receiver receiver;
  if (receiver.Start() < 0) {
    state.SkipWithError("tq5 did not start");
    return;
  }
  constexpr auto kPeriod = std::chrono::seconds(10);
  for (auto _ : state) {
    const double cpu = CpuSeconds(receiver.Pid());
    const auto start = Clock::now();
    // Nothing to wait for: the receiver runs on its own for the period.
    receiver.PortA().ReadLine(std::chrono::duration_cast<Millis>(kPeriod));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds(receiver.Pid()) - cpu) / wall;
    state.counters["rss_mb"] = ResidentMegabytes(receiver.Pid());
  }
}
BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
