// The board simulator's base encoders, each over one epoch of the real
// recording: 1019 and 1020, RTCM 2 types 22 to 24, CMR types 0 to 3, a CMR+
// page, the QBN block of an epoch, the RPC body and the BPS sentence.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/board/BaseCmr.h"
#include "sim/board/BaseDbn.h"
#include "sim/board/BaseEphemeris.h"
#include "sim/board/BaseQbn.h"
#include "sim/board/BaseRtcm2.h"
#include "bench/SimRecording.h"
#include "sim/scenario/Scenario.h"

namespace sim_base_formats_bench {
namespace {

using benchsim::Recording;

// These fixed station values feed every encoder below. The antenna string keeps its inner spaces
// exactly as written.
sim::BaseStationInfo Station() {
  sim::BaseStationInfo station;
  station.stationId = 17;
  station.site = "0017";
  station.antenna = "TRM41249.00     NONE";
  station.antennaSerial = "12345";
  station.antennaHeight = 1.5;
  return station;
}

// Runs `encode(out)` per iteration, once the recording is there.
template <class F>
void Run(benchmark::State& state, F&& encode) {
  // The GLONASS check guards the front() call in the GLONASS ephemeris benchmark. When either is
  // missing, the benchmark is skipped with no iterations.
  if (Recording().EpochCount() == 0 || Recording().Ephemerides().Glonass().empty()) {
    state.SkipWithError("the recording is missing");
    return;
  }
  // The single string is reused: clear() keeps its reserved capacity, so iterations after the
  // first one do not reallocate.
  std::string out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    encode(out);
    benchmark::DoNotOptimize(out.data());
  }
  // Bytes are counted as iterations times the size of the last output, which assumes each
  // iteration writes the same length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_SimEncodeGpsEphemeris(benchmark::State& state) {
  Run(state, [](std::string& out) { (void)sim::EncodeGpsEphemeris(Recording().Ephemerides().Gps().front(), out); });
}

void BM_SimEncodeGlonassEphemeris(benchmark::State& state) {
  Run(state, [](std::string& out) {
    (void)sim::EncodeGlonassEphemeris(Recording().Ephemerides().Glonass().front(), out);
  });
}

void BM_SimEncodeRtcm2Station(benchmark::State& state) {
  const sim::BaseStationInfo station = Station();
  sim::BaseRtcm2Encoder encoder;
  Run(state, [&](std::string& out) {
    // Types 22, 23 and 24 are appended to one output per iteration, all from the same epoch
    // (FileEpoch(10)) with empty text.
    for (uint16_t type : {22, 23, 24}) (void)encoder.Encode(type, Recording().FileEpoch(10), station, "", false, out);
  });
}

void BM_SimEncodeCmrEpoch(benchmark::State& state) {
  const sim::BaseStationInfo station = Station();
  sim::BaseCmrEncoder encoder;
  Run(state, [&](std::string& out) {
    // The four CMR types 0 to 3 are appended in order, all from the same epoch.
    for (uint8_t type : {0, 1, 2, 3}) (void)encoder.Encode(type, Recording().FileEpoch(10), station, "TEXT", out);
  });
}

void BM_SimEncodeCmrPlusPage(benchmark::State& state) {
  const sim::BaseStationInfo station = Station();
  sim::BaseCmrEncoder encoder;
  // The encoder is built once outside the loop, so any state it keeps carries from one iteration
  // to the next.
  Run(state, [&](std::string& out) { encoder.EncodeNextPage(station, "TEXT", out); });
}

void BM_SimEncodeQbnBlock(benchmark::State& state) {
  const sim::BaseStationInfo station = Station();
  sim::BaseQbnEncoder encoder;
  Run(state, [&](std::string& out) { (void)encoder.EncodeBlock(Recording().FileEpoch(10), station, out); });
}

void BM_SimEncodeRpcAndBps(benchmark::State& state) {
  const sim::BaseStationInfo station = Station();
  Run(state, [&](std::string& out) {
    // The RPC body comes first, then the BPS sentence is appended to the same string.
    sim::EncodeRpcBody(Recording().FileEpoch(10), out);
    out += sim::BasePositionSentence(station);
  });
}

BENCHMARK(BM_SimEncodeGpsEphemeris);
BENCHMARK(BM_SimEncodeGlonassEphemeris);
BENCHMARK(BM_SimEncodeRtcm2Station);
BENCHMARK(BM_SimEncodeCmrEpoch);
BENCHMARK(BM_SimEncodeCmrPlusPage);
BENCHMARK(BM_SimEncodeQbnBlock);
BENCHMARK(BM_SimEncodeRpcAndBps);

}  // namespace
}  // namespace sim_base_formats_bench
