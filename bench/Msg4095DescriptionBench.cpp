// Message 4095 sub-type 4: decoding the antenna (kind 1) and receiver (kind 2)
// descriptions a reference station sends, as the differential-input tracker
// does for each such frame (frames per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "tests/corrections/Msg4095TestFrames.h"

namespace {

std::vector<uint8_t> AntennaFrame() {
  msg4095test::FrameBuilder b = msg4095test::Header(4, 1, 1, 1234);
  b.Text(8, "TRM59800.00     SCIS").U(8, 0).Text(8, "5000118105");
  return b.Frame();
}

std::vector<uint8_t> ReceiverFrame() {
  msg4095test::FrameBuilder b = msg4095test::Header(4, 1, 2, 1234);
  b.Text(8, "SEPT POLARX5TR").Text(8, "5.5.0").Text(8, "3053123");
  return b.Frame();
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& frame) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  for (auto _ : state) {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    benchmark::DoNotOptimize(codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size())));
    benchmark::ClobberMemory();
  }
  if (record->subType != 4) state.SkipWithError("frame refused");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

void BM_DecodeAntennaDescription(benchmark::State& state) { Decode(state, AntennaFrame()); }
void BM_DecodeReceiverDescription(benchmark::State& state) { Decode(state, ReceiverFrame()); }

}  // namespace

BENCHMARK(BM_DecodeAntennaDescription);
BENCHMARK(BM_DecodeReceiverDescription);
