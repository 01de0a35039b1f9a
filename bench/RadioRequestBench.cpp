// Whole radio requests: tq5 with the board simulator and a radio simulator
// of each type on port A, driven through port F. One iteration chooses the
// type again ("$PQRVS,RDP,TYP,A,<type>", which marks the settings unread)
// and asks "$PQRVQ,RDP,PAR,A", which reads the whole radio before the
// parameter reply comes. Reported, not targeted: the pauses the drivers
// make around "+++" dominate, and they run on tq5's clock, sped up here by
// kClockSpeed (the counter "service_ms" gives the time on that clock).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/integration/harness/Harness.h"

namespace radio_request_bench {
namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

constexpr int kClockSpeed = 20;
constexpr Millis kRequestWait{30000};

class RadioReceiver {
 public:
  // The board, the radio on port A, then tq5 answering on port F.
  bool Start(int model, const std::string& type) {
    fs::create_directories(root_ / "device");
    if (!WriteFileText(root_ / "device/model", std::to_string(model) + "\n")) return false;
    if (!StartBoardSim(sim_, root_.Path())) return false;
    const std::vector<std::string> radioArgs = {"--root", root_.Path().string(), "--device", "GPS5", "--type", type};
    if (!radio_.Start(OSTREL_RADIO_SIM, radioArgs, root_ / "run/radio-sim.out")) return false;
    if (!WaitForPath(root_ / "dev/GPS5") || !portF_.Create(root_ / "dev/GPS4")) return false;
    const std::vector<std::string> args = {"--root", root_.Path().string(), "--clock-speed",
                                           std::to_string(kClockSpeed)};
    if (!tq5_.Start(OSTREL_TQ5, args, root_ / "run/tq5.out")) return false;
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      portF_.Channel().SendLine("$PQRVQ,WARN");
      if (portF_.Channel().WaitLine("$PQRVR,WARN", Match::kPrefix, Millis{500})) return true;
    }
    return false;
  }
  LineChannel& PortF() { return portF_.Channel(); }

 private:
  TempRoot root_;
  Process sim_;
  Process radio_;
  Process tq5_;
  PseudoTerminal portF_;
};

void RdpParRequest(benchmark::State& state, int model, const std::string& type) {
  RadioReceiver receiver;
  if (!receiver.Start(model, type)) {
    state.SkipWithError("tq5 or a simulator did not start");
    return;
  }
  LineChannel& f = receiver.PortF();
  const std::string choose = "$PQRVS,RDP,TYP,A," + type;
  const std::string reply = "$PQRVR,RDP,PAR,A," + type + ",";
  double total = 0.0;
  for (auto _ : state) {
    if (!f.SendLine(choose) || !f.WaitLine("$PQRVR,ACK*32", Match::kExact, kRequestWait)) {
      state.SkipWithError("the type was not taken");
      return;
    }
    const auto sent = Clock::now();
    f.SendLine("$PQRVQ,RDP,PAR,A");
    if (!f.WaitLine(reply, Match::kPrefix, kRequestWait)) {
      state.SkipWithError("no parameter reply");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["service_ms"] = n > 0 ? total / n * 1000.0 * kClockSpeed : 0.0;
}

// Model 2 takes every type but KVL on port A; KVL is model 1's.
BENCHMARK_CAPTURE(RdpParRequest, PDL, 2, std::string("PDL"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RdpParRequest, ADL, 2, std::string("ADL"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RdpParRequest, KDL, 2, std::string("KDL"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RdpParRequest, LFE, 2, std::string("LFE"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RdpParRequest, LFA, 2, std::string("LFA"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RdpParRequest, KVL, 1, std::string("KVL"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace radio_request_bench
