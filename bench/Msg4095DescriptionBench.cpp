// Message 4095 from a reference station: the antenna (sub-type 4 kind 1) and
// receiver (kind 2) descriptions, as the differential-input tracker decodes
// each such frame, and a compact observation epoch (sub-type 2) of 12
// satellites with two signals each (frames per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "tests/corrections/Msg4095TestFrames.h"

namespace msg4095_description_bench {
namespace {

// Builds the antenna description frame with the test frame builder: the header carries the file's
// sub-type 4 and kind 1, and the three text fields with a zero 8-bit value after the first are
// what the decoder must walk through.
std::vector<uint8_t> AntennaFrame() {
  msg4095test::FrameBuilder b = msg4095test::Header(4, 1, 1, 1234);
  b.Text(8, "TRM59800.00     SCIS").U(8, 0).Text(8, "5000118105");
  return b.Frame();
}

// Builds the receiver description (kind 2), which has three text fields and no value between them.
std::vector<uint8_t> ReceiverFrame() {
  msg4095test::FrameBuilder b = msg4095test::Header(4, 1, 2, 1234);
  b.Text(8, "SEPT POLARX5TR").Text(8, "5.5.0").Text(8, "3053123");
  return b.Frame();
}

// This is the shared loop for every frame. Each iteration gets a fresh bit stream and codec, as
// the tracker builds one per frame, while the one large record is allocated before timing and
// decoded into every time.
void Decode(benchmark::State& state, const std::vector<uint8_t>& frame) {
  auto record = std::make_unique<CGNSSMsg4095Record>();
  uint32_t decoded = 0;
  for (auto _ : state) {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    decoded = codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  // Only the last result is checked, after the timed loop. A frame the codec refuses (Decode
  // returns 0) marks the whole run as an error rather than reporting a speed for a rejected frame.
  if (decoded == 0) state.SkipWithError("frame refused");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

// Writes the compact observation frame field by field: 4095 in 12 bits, sub-type 2 in 4 bits, then
// the header fields. Each of the 12 satellites gets its number and a 10-bit value of 70 plus that
// number, then two identical signals. Three signed 38-bit values close the frame.
std::vector<uint8_t> CompactFrame() {
  msg4095test::FrameBuilder b;
  b.U(12, 4095).U(4, 2).U(3, 1).U(12, 1234).U(1, 0).U(1, 0).U(1, 1).U(8, 0).U(1, 1).U(1, 0).U(1, 0).U(2, 0);
  b.U(12, 100).U(1, 0).U(5, 10).U(3, 2);  // epoch time
  b.U(5, 12).U(2, 2).U(2, 0).U(2, 0).U(8, 0).U(2, 1).U(1, 1).U(1, 1).U(1, 0);
  for (uint32_t sat = 1; sat <= 12; ++sat) {
    b.U(6, sat).U(10, 70 + sat);
    for (int signal = 0; signal < 2; ++signal) b.U(2, 1).S(15, -300).S(19, 1000).U(3, 1).U(1, 0).U(1, 0).U(7, 80).U(5, 20);
  }
  b.U(3, 0).U(3, 0).S(38, -38692975138).S(38, 34365713345).S(38, 37173693757);
  return b.Pad().Frame();
}

// Each frame is built once per run, outside the timed loop, and Decode only reads it by reference.
void BM_DecodeAntennaDescription(benchmark::State& state) { Decode(state, AntennaFrame()); }
void BM_DecodeReceiverDescription(benchmark::State& state) { Decode(state, ReceiverFrame()); }
void BM_DecodeCompactObservations(benchmark::State& state) { Decode(state, CompactFrame()); }

BENCHMARK(BM_DecodeAntennaDescription);
BENCHMARK(BM_DecodeReceiverDescription);
BENCHMARK(BM_DecodeCompactObservations);

}  // namespace
}  // namespace msg4095_description_bench
