// Message 4095: decoding a PVT frame of the real-data scenario as the
// simulator writes it (frames per second; the target is over 2 million), the
// decode followed by the epoch intake, and the simulator's writing of the
// KELP PVT frame (once per epoch).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "gnss/EpochStoreIntake.h"
#include "sim/kelp/KelpEncoder.h"
#include "sim/scenario/Scenario.h"

namespace msg4095_bench {
namespace {

// The PVT frame (the body of the KELP frame) of one epoch of the scenario.
const std::vector<uint8_t>& PvtFrame() {
  static const std::vector<uint8_t> frame = [] {
    sim::Scenario scenario;
    const sim::RinexResult r =
        scenario.Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav");
    if (!r.ok) {
      std::fprintf(stderr, "%s\n", r.Describe().c_str());
      std::abort();
    }
    sim::kelp::PvtMessage pvt;
    sim::kelp::BuildPvt(scenario.FileEpoch(10), pvt);
    std::vector<uint8_t> out(sim::kelp::kMaxKelpFrame);
    out.resize(sim::kelp::EncodePvt(pvt, out.data(), out.size()));
    return out;
  }();
  return frame;
}

struct QuietHost final : CGNSSEpochIntakeHost {
  bool BoardResetPending() override { return false; }
  uint8_t ModelCode() override { return 1; }
  bool IsBoardTypeIn(uint8_t) override { return false; }
  const char* BoardCode() override { return "0100"; }
  void PostBoardStatus(uint8_t) override {}
  void SetBoardOutputAllowed() override {}
  bool GetWriteSafe(bool&) override { return false; }
  void SetWriteSafe(bool) override {}
  bool KelpOutputsChanged() override { return false; }
  bool KelpPvtOutputOn(uint32_t) override { return true; }
  void SendMail(uint32_t, uint32_t, uint32_t) override {}
};

void BM_DecodePvt(benchmark::State& state) {
  const std::vector<uint8_t>& frame = PvtFrame();
  auto record = std::make_unique<CGNSSMsg4095Record>();
  for (auto _ : state) {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    benchmark::DoNotOptimize(codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_DecodePvt);

void BM_DecodeAndTakePvt(benchmark::State& state) {
  const std::vector<uint8_t>& frame = PvtFrame();
  auto record = std::make_unique<CGNSSMsg4095Record>();
  auto store = std::make_unique<CGNSSEpochStore>();
  QuietHost host;
  CGNSSEpochIntake intake(*store, host);
  for (auto _ : state) {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    if (codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size())) != 0) {
      benchmark::DoNotOptimize(intake.OnEpochMessage(kEpochMessagePvt, *record));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndTakePvt);

const sim::Scenario& BenchScenario() {
  static const sim::Scenario scenario = [] {
    sim::Scenario s;
    if (!s.Load(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav").ok) std::abort();
    return s;
  }();
  return scenario;
}

// A stand-alone PVT (range 0), and an RTK fixed one in heading mode with its
// residual, accuracy, attitude and vector blocks and the second antenna's
// view (range 1).
void BM_SimulatorWritesKelpPvt(benchmark::State& state) {
  const sim::Scenario& scenario = BenchScenario();
  sim::kelp::BoardSolution solution;
  if (state.range(0) != 0) solution = {sim::kelp::kModeFixed, 42, 2, true};
  std::vector<uint8_t> out(sim::kelp::kMaxKelpFrame);
  size_t epoch = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sim::kelp::EncodeKelpPvt(scenario.FileEpoch(epoch), solution, out.data(), out.size()));
    epoch = (epoch + 1) % scenario.EpochCount();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatorWritesKelpPvt)->Arg(0)->Arg(1);

}  // namespace
}  // namespace msg4095_bench
