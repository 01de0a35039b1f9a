// Speed of the DgpsOut1 task's per-block work:
//   - DistributeBlock: a 200-byte RT3 block to 3 serial ports and 9 network
//     streams, over fake streams that cost nothing (the streams' own cost
//     is not in it);
//   - WrapRadioFrame of 413 bytes;
//   - the transformation messages 1021, 1022 and 1023 built from parameters.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigKeys.h"
#include "corrections/Rtcm3TransformEncoder.h"
#include "corrections/dgps/DgpsOut1.h"
#include "tests/config/DefaultConfig.h"

namespace dgps_out1_bench {
namespace {

// Ports that cost nothing. Every port reports ready, and each write only hands its pointer, and
// its mask plus length, to DoNotOptimize so the compiler keeps it. The clock returns one fixed
// time, so each DistributeBlock call sees the same conditions.
class NullPorts : public CDgpsOut1Ports {
 public:
  bool IsPortReady(uint8_t) override { return true; }
  void Write(uint8_t, uint32_t mask, const uint8_t* data, size_t length) override {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(mask + length);
  }
  void Pause(uint32_t) override {}
  CGNSSTime Now() override { return CGNSSTime(1559, 515220.0); }
  void Log(const char*) override {}
};

void BM_DistributeBlock(benchmark::State& state) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  // The global is pointed at this configuration before any cfg::Set call, and it is cleared at the
  // end, before the unique_ptr frees the configuration.
  gl_Config = config.get();
  (void)cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "BAS");
  // RTCM 3 output entries 0, 1 and 2 are turned on here, and entries 12 to 20, nine in all, on the
  // next line.
  for (uint32_t e : {0u, 1u, 2u}) (void)cfg::Set(cfg::outputDIFMsg::enable, "ON", kDgpsOutRtcm3, e);
  for (uint32_t s = 0; s < 9; ++s) (void)cfg::Set(cfg::outputDIFMsg::enable, "ON", kDgpsOutRtcm3, 12 + s);
  CRtcInputStats stats;
  CRtcSettings settings;
  settings.base = true;
  // The stats get a single entry named RT3 on port B in base mode, and SetBaseOutputs runs only
  // after SetSettings has stored it.
  std::strcpy(settings.entries[0].name, "RT3");
  settings.entries[0].port = 'B';
  stats.SetSettings(settings);
  stats.SetBaseOutputs();
  NullPorts ports;
  CDgpsOut1 task(stats, ports);
  // The task is made after the configuration and the stats are set, and RefreshSettings reads
  // them, so the enables above must come first.
  task.RefreshSettings();
  // "$PQRVR,RT3," + length + a 1004 frame of 183 bytes + 2 bytes + CR LF = 200 bytes.
  std::vector<uint8_t> block(200, 0x5A);
  // The header is the 11 characters of "$PQRVR,RT3,", then the length 183 as two big-endian bytes
  // (0, 183), then the frame's first bytes; the 0x5A filler makes up the rest.
  const uint8_t header[] = {'$', 'P', 'Q', 'R', 'V', 'R', ',', 'R', 'T', '3', ',', 0, 183, 0xD3, 0, 177, 0x3E, 0xC0, 0x01};
  std::memcpy(block.data(), header, sizeof header);
  const uint8_t tail[] = {0, 0, 0x0D, 0x0A};
  // 11 + 2 + 183 = 196, so bytes 196 and 197 are the two zero bytes and 198 and 199 are CR LF,
  // which ends the block at exactly 200.
  std::memcpy(block.data() + 196, tail, sizeof tail);
  for (auto _ : state) task.DistributeBlock(kDgpsOutRtcm3, block.data(), block.size());
  // One block is handled per iteration, so the item rate is blocks per second.
  state.SetItemsProcessed(state.iterations());
  gl_Config = nullptr;
}

void BM_WrapRadioFrame413(benchmark::State& state) {
  std::vector<uint8_t> data(413, 0x77);
  uint8_t out[kRadioFrameBuffer];
  for (auto _ : state) {
    // The result goes to DoNotOptimize so the wrap of 413 bytes into the kRadioFrameBuffer-sized
    // output is not dropped.
    benchmark::DoNotOptimize(WrapRadioFrame(out, sizeof out, data.data(), data.size(), 'X', 1234, 1));
  }
  state.SetItemsProcessed(state.iterations());
}

// One fixed parameter set, shared by the 1021 and 1022 runs, so the two differ only in the flag
// passed to EncodeRtcm3Helmert.
Rtcm3HelmertParams Helmert() {
  Rtcm3HelmertParams p;
  p.sourceName = "ITRF2014";
  p.targetName = "JGD2011";
  p.systemId = 1;
  p.latitudeOrigin = 35.0;
  p.longitudeOrigin = 138.0;
  p.nsExtension = 5.0;
  p.ewExtension = 5.0;
  p.dx = 0.5;
  p.dy = -0.3;
  p.dz = 0.2;
  p.scale = 0.1;
  p.xp = -3869297.514;
  p.yp = 3436571.335;
  p.zp = 3717369.376;
  return p;
}

void BM_Build1021(benchmark::State& state) {
  const Rtcm3HelmertParams p = Helmert();
  uint8_t out[kRtcm1021Store];
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRtcm3Helmert(p, false, out, sizeof out));
  state.SetItemsProcessed(state.iterations());
}

void BM_Build1022(benchmark::State& state) {
  const Rtcm3HelmertParams p = Helmert();
  uint8_t out[kRtcm1022Store];
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRtcm3Helmert(p, true, out, sizeof out));
  state.SetItemsProcessed(state.iterations());
}

void BM_Build1023(benchmark::State& state) {
  Rtcm3GridParams p;
  p.latitudeOrigin = 35.0;
  p.longitudeOrigin = 138.0;
  p.nsGrid = 100.0;
  p.ewGrid = 100.0;
  // Each grid point gets its own height, n × 0.001: 0 at the first point and 0.005 at the sixth,
  // so the residuals are not all equal.
  for (int n = 0; n < kRtcm1023Points; ++n) p.residuals[n].height = n * 0.001;
  p.modifiedJulianDay = 55162;
  uint8_t out[kRtcm1023Store];
  for (auto _ : state) benchmark::DoNotOptimize(EncodeRtcm3Grid1023(p, out, sizeof out));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DistributeBlock);
BENCHMARK(BM_WrapRadioFrame413);
BENCHMARK(BM_Build1021);
BENCHMARK(BM_Build1022);
BENCHMARK(BM_Build1023);

}  // namespace
}  // namespace dgps_out1_bench
