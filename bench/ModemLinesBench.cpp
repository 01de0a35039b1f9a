// The modem result-line reader: lines per second over a command-mode session
// of answers and unsolicited codes (the aim is at least 5 million a second).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/ModemLines.h"

namespace modem_lines_bench {
namespace {

void BM_ModemLineReader(benchmark::State& state) {
  std::string session;
  for (int i = 0; i < 100; ++i) {
    session += "\r\nOK\r\n\r\n+CREG: 1\r\n\r\n+CSQ: 17,99\r\n\r\nOK\r\n\r\n+COPS: 0,0,\"Ostrel Net\",2\r\n";
    session += "\r\nRING\r\n\r\nCONNECT 9600\r\n\r\nNO CARRIER\r\n\r\nSIM-FW 1.07.3\r\n\r\n+CFUN: 1\r\n";
  }
  platform::ModemLineReader reader;
  int64_t lines = 0;
  for (auto _ : state) {
    size_t used = 0;
    while (used < session.size()) {
      platform::ModemLine line;
      bool complete = false;
      used += reader.Feed(session.data() + used, session.size() - used, &line, &complete);
      if (complete) {
        benchmark::DoNotOptimize(line);
        ++lines;
      }
    }
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(session.size()));
}
BENCHMARK(BM_ModemLineReader);

}  // namespace
}  // namespace modem_lines_bench

