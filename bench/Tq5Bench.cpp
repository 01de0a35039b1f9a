// tq5 with the board simulator on a fresh device root, driven through port
// A's pseudo-terminal as a person or a controller would:
//   - WakRoundTrip: "$PQRVS,WAK" to its "$PQRVR,ACK", 10,000 times; the
//     median and the 99th percentile in microseconds;
//   - StartupToFirstAnswer: from starting tq5 to its first answered command;
//   - Idle: CPU share of one core and resident memory of an idle tq5 over 10 s;
//   - IdleModemRegistered: the same over 20 s for a model 2 receiver whose
//     modem (the modem simulator) is switched on and registered, no call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ProcessCpu.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/ModemSim.h"

namespace tq5_bench {
namespace {

using namespace harness;
using benchsupport::CpuSeconds;
using Clock = std::chrono::steady_clock;

class Receiver {
 public:
  // Starts the simulator and tq5; the time until tq5 answered on port A.
  // With `modem`, a model 2 receiver with the modem simulator on port E.
  double Start(bool modem = false) {
    if (modem) {
      std::filesystem::create_directories(root_ / "device");
      if (!WriteFileText(root_ / "device/model", "2\n") || !modem_.Start(OSTREL_MODEM_SIM, (root_ / "").string())) {
        return -1.0;
      }
    }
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
  testsupport::ModemSim& Modem() { return modem_; }

 private:
  TempRoot root_;
  testsupport::ModemSim modem_;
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

// The CPU share of one core and the resident memory of `receiver` over `period`.
void MeasureIdle(benchmark::State& state, Receiver& receiver, std::chrono::seconds kPeriod) {
  for (auto _ : state) {
    const double cpu = CpuSeconds(receiver.Pid());
    const auto start = Clock::now();
    // Nothing to wait for: the receiver runs on its own for the period
    // (whatever port A still says is read meanwhile).
    for (auto now = Clock::now(); now - start < kPeriod; now = Clock::now()) {
      (void)receiver.PortA().ReadLine(std::chrono::duration_cast<Millis>(kPeriod - (now - start)));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * (CpuSeconds(receiver.Pid()) - cpu) / wall;
    state.counters["rss_mb"] = ResidentMegabytes(receiver.Pid());
  }
}

void Idle(benchmark::State& state) {
  Receiver receiver;
  if (receiver.Start() < 0) {
    state.SkipWithError("tq5 did not start");
    return;
  }
  MeasureIdle(state, receiver, std::chrono::seconds(10));
}
BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Idle with port E's modem switched on and registered, no call: the aim is
// under 1 % of a core over 20 s (the modem's events come as events, nothing
// polls it).
void IdleModemRegistered(benchmark::State& state) {
  Receiver receiver;
  if (receiver.Start(true) < 0) {
    state.SkipWithError("tq5 or the modem simulator did not start");
    return;
  }
  // tq5 switches a radio it finds on off at its start (manual power): on by command.
  bool on = false;
  for (int i = 0; i < 50 && !on; ++i) {
    receiver.PortA().SendLine("$PQRVS,MDM,ON");
    on = receiver.PortA().WaitLine("$PQRVR,ACK*32", Match::kExact, Millis{200}).has_value();
  }
  const auto registered = [&] {
    const std::string transcript = receiver.Modem().Transcript();
    const size_t switched = transcript.rfind("rx AT+CFUN=1");
    return switched != std::string::npos && transcript.find("registration 1", switched) != std::string::npos;
  };
  const auto end = Clock::now() + kWait;
  while (on && !registered() && Clock::now() < end) (void)receiver.PortA().ReadLine(Millis{50});
  if (!on || !registered()) {
    state.SkipWithError("the modem did not register");
    return;
  }
  // Let the start-up's work and the first periodic checks pass.
  (void)receiver.PortA().ReadLine(Millis{3000});
  MeasureIdle(state, receiver, std::chrono::seconds(20));
}
BENCHMARK(IdleModemRegistered)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tq5_bench
