// The NMEA checksum over a typical sentence, and the 16-bit checksums over
// the alarm history body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/Trace.h"

namespace utilities_bench {
namespace {

void CountBytes(benchmark::State& state, size_t perIteration) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(perIteration));
}

// A full GGA sentence: 80 characters, 85 with its checksum and CR LF.
constexpr char kSentence[] =
    "$GPGGA,123519.00,4807.03801,N,01131.00012,E,4,12,0.9,545.412,M,46.900,M,1.0,0001";

void BM_AppendNmeaChecksum(benchmark::State& state) {
  const size_t length = std::strlen(kSentence);
  char buffer[96];
  for (auto _ : state) {
    std::memcpy(buffer, kSentence, length + 1);
    benchmark::DoNotOptimize(AppendNmeaChecksum(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
  CountBytes(state, length);
}
BENCHMARK(BM_AppendNmeaChecksum);

void BM_XorBytes(benchmark::State& state) {
  const size_t length = std::strlen(kSentence);
  for (auto _ : state) {
    benchmark::DoNotOptimize(XorBytes(kSentence + 1, length - 1));
  }
  CountBytes(state, length - 1);
}
BENCHMARK(BM_XorBytes);

// The alarm history body: 18,900 bytes.
std::vector<uint8_t> HistoryBody() {
  std::vector<uint8_t> body(18900);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  return body;
}

template <uint16_t (*Sum)(const void*, size_t)>
void BM_HistoryBodySum(benchmark::State& state) {
  const std::vector<uint8_t> body = HistoryBody();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Sum(body.data(), body.size()));
  }
  CountBytes(state, body.size());
}
BENCHMARK_TEMPLATE(BM_HistoryBodySum, Checksum16);
BENCHMARK_TEMPLATE(BM_HistoryBodySum, Checksum16BigEndian);

}  // namespace
}  // namespace utilities_bench
