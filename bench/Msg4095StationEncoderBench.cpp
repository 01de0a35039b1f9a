// Speed of the message 4095 station frames: every kind encoded from a full
// description (frames per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corrections/Msg4095StationEncoder.h"

namespace {

double Clock() { return 345678.125; }

CGNSSStationData FullDescription() {
  CGNSSStationData d;
  d.stationId = 1234;
  d.antennaNameFlag = 1;
  std::snprintf(d.antennaName, sizeof d.antennaName, "TRM55971.00     NONE");
  std::snprintf(d.receiverAntennaName, sizeof d.receiverAntennaName, "TRM57971.00     TZGD");
  std::snprintf(d.receiverAntennaSerial, sizeof d.receiverAntennaSerial, "5000112233");
  std::snprintf(d.receiverName, sizeof d.receiverName, "Vardine800");
  std::snprintf(d.firmware, sizeof d.firmware, "S143QX-4.12.7");
  std::snprintf(d.serialNumber, sizeof d.serialNumber, "020621150042");
  d.slantHeight = 1.5f;
  d.radius = 0.12f;
  d.verticalHeight = 1.45f;
  d.azimuth = 3.14f;
  d.distance = 0.2f;
  d.heightsValid = 1;
  for (size_t i = 0; i < 3; ++i) {
    CGNSSMsg4095Transducer& t = d.transducers[i];
    t.type = "PCH"[i];
    t.value = 1013.25 - 100.0 * static_cast<double>(i);
    t.unit = "BCP"[i];
    std::snprintf(t.name, sizeof t.name, "MET4A-%zu", i);
  }
  d.sensors.state = 2;
  d.sensors.timeMs = 345678125;
  std::snprintf(d.sensors.model, sizeof d.sensors.model, "MET4A");
  std::snprintf(d.sensors.type, sizeof d.sensors.type, "PTU");
  for (size_t i = 0; i < 3; ++i) {
    d.sensors.entries[i] = {"PCH"[i], 0.1, 4201234.5678, 178123.4567, 4779876.5432, 123.4567};
  }
  return d;
}

void BM_StationFrame(benchmark::State& state) {
  static const CGNSSStationData description = FullDescription();
  CGNSSMsg4095Occupation occupation;
  occupation.type = 1;
  occupation.state = 0;
  std::snprintf(occupation.siteName, sizeof occupation.siteName, "PILLAR-17");
  std::snprintf(occupation.description, sizeof occupation.description, "north pillar, forced centring");
  CGNSSMsg4095Encoder encoder(&description, &Clock);
  encoder.SetOccupation(&occupation);
  std::vector<uint8_t> out(CGNSSMsg4095Encoder::kBufferSize);
  const auto kind = static_cast<uint32_t>(state.range(0));
  if (encoder.Encode(out.data(), out.size(), kind) == 0) state.SkipWithError("kind refused");
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.Encode(out.data(), out.size(), kind));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StationFrame)->ArgName("kind")->Arg(1)->Arg(2)->Arg(3)->Arg(21)->Arg(22)->Arg(23)->Arg(24)->Arg(27);

}  // namespace
