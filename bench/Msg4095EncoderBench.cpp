// Speed of the message 4095 data wrapper: 999-byte blocks framed with their
// CRC-24Q, in each transform mode (bytes of data per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corrections/Msg4095Encoder.h"

namespace msg4095_encoder_bench {
namespace {

void BM_WrapBlock(benchmark::State& state) {
  std::vector<uint8_t> data(CGNSSMsg4095DataRecord::kMaxData);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(2048);
  CGNSSMsg4095DataRecord r;
  r.dataLength = static_cast<uint16_t>(data.size());
  r.data = data.data();
  r.transformMode = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    r.sequence = NextMsg4095DataSequence();
    benchmark::DoNotOptimize(EncodeMsg4095DataMessage(r, out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_WrapBlock)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace msg4095_encoder_bench
