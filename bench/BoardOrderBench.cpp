// What the board line's order costs, through a tq5 base with the board
// simulator answering every sentence 10 ms after it read it, while port F
// passes a setting to the board every 50 ms ("$PQRVS,DSY,F,G"):
//   - ConfigurationRun: a power cycle's configuration run, from the answer
//     of "$ZUDO,DEBUG,GNSS,RESET,LOW" to the run's last sentence in the
//     simulator's log (the run holds the line but for its pauses);
//   - PositionAnswer: a base position from port A to its "$PQRVR,ACK"
//     (written in the line's turn, answered by the board), 50 times; the
//     median and the 99th percentile in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/harness/Harness.h"

namespace board_order_bench {
namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

class PassThroughBase {
 public:
  ~PassThroughBase() {
    stop_ = true;
    if (passer_.joinable()) passer_.join();
  }

  bool Start() {
    if (!WriteFileText(root_ / "board.script", "$PQRVS late 10\n$PQRVQ late 10\n")) return false;
    std::error_code ec;
    std::filesystem::create_directories(root_ / "device", ec);
    if (!WriteFileText(root_ / "device/model", "2\n")) return false;
    if (!StartBoardSim(sim_, root_.Path(), {"--script", (root_ / "board.script").string()})) return false;
    if (!portA_.Create(root_ / "dev/GPS5") || !portF_.Create(root_ / "dev/GPS4")) return false;
    if (!tq5_.Start(OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out")) return false;
    if (!AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_).starts_with("$PQRVR,WARN")) return false;
    if (!WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,ATL,OFF", Match::kExact, Millis{90000})) return false;
    for (const char* line : {"$PQRVS,ANR,OFF", "$PQRVS,BAS,C,RT3", "$PQRVS,CPD,MOD,BAS", "$PQRVS,DSY,F,G"}) {
      if (!Ack(line)) return false;
    }
    passer_ = std::thread([this] {
      for (unsigned n = 0; !stop_; ++n) {
        portF_.Channel().SendLine("$PQRVS,ELM," + std::to_string(5 + n % 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    return true;
  }

  // Sends a line on A: true once its ACK came.
  bool Ack(const std::string& line) {
    portA_.Channel().SendLine(line);
    return portA_.Channel().WaitLine("$PQRVR,ACK*32", Match::kExact, Millis{10000}).has_value();
  }
  LineChannel& PortA() { return portA_.Channel(); }
  std::filesystem::path BoardLog() const { return BoardLogPath(root_.Path()); }

 private:
  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  PseudoTerminal portF_;
  std::thread passer_;
  std::atomic<bool> stop_{false};
};

void ConfigurationRun(benchmark::State& state) {
  PassThroughBase base;
  if (!base.Start()) {
    state.SkipWithError("tq5 or the board simulator did not start");
    return;
  }
  for (auto _ : state) {
    const size_t runs = Occurrences(ReadFileText(base.BoardLog()), "$PQRVS,ATL,OFF");
    base.PortA().SendLine("$ZUDO,DEBUG,GNSS,RESET,LOW");
    if (!base.PortA().WaitLine("$ZUDO,ACK", Match::kPrefix, Millis{20000})) {
      state.SkipWithError("no answer to the power cycle");
      return;
    }
    const auto begun = Clock::now();
    if (!WaitForFile(base.BoardLog(), [runs](const std::string& log) {
          return Occurrences(log, "$PQRVS,ATL,OFF") > runs;
        }, Millis{60000})) {
      state.SkipWithError("no configuration run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begun).count());
  }
}
BENCHMARK(ConfigurationRun)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void PositionAnswer(benchmark::State& state) {
  PassThroughBase base;
  if (!base.Start()) {
    state.SkipWithError("tq5 or the board simulator did not start");
    return;
  }
  std::vector<double> ms;
  unsigned n = 0;
  for (auto _ : state) {
    char line[96];
    std::snprintf(line, sizeof line, "$PQRVS,POS,4600.%06u,N,01000.000000,E,100.0000", 540 * (n++ % 1000));
    const auto sent = Clock::now();
    if (!base.Ack(line)) {
      state.SkipWithError("a position was not ACKed");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    ms.push_back(seconds * 1000.0);
    state.SetIterationTime(seconds);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(PositionAnswer)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace board_order_bench
