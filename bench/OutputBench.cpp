// Speed of the position outputs: building one GGA into the output context,
// the number formats of one GGA alone, the fixed-point writer beside printf,
// building the nine position sentences of an epoch, and one epoch mail
// through the "Pvt out" task with the nine sentences due on four ports whose
// transports only count what they get.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "output/Sentences.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"

namespace {

constexpr double kSeconds = 304496.0;  // a Wednesday 12:34:56 of GPS week 2400

// One stand-alone epoch at the recording's station, moving east.
void FillStore(CGNSSEpochStore& store) {
  CGNSSPvtEpoch& pvt = store.m_pvt.BeginWrite();
  CGNSSSiteRecord& site = store.m_site.BeginWrite();
  pvt.m_time = CGNSSTime(2400, kSeconds);
  pvt.m_satsUsed = 12;
  pvt.m_code6a = 1;
  pvt.m_b4Value3 = 1.2f;
  pvt.m_b8Value2 = 36.7;
  pvt.m_weekOrDay = 2400;
  pvt.m_leapSeconds = 18;
  site.SetEcef(-3869297.5138, 3436571.3345, 3717369.3757);
  site.m_b1Code4 = 1;
  site.m_b1Flags[0] = 1;
  site.m_b1Code3a = 0;
  site.m_b1Value1 = 1.8f;
  site.m_b1Value2 = 0.9f;
  for (int i = 0; i < 3; ++i) site.m_b3Delta[i] = site.m_b3DeltaCopy[i] = i == 0 ? -0.66 : 0.75;
  store.m_pvt.Commit();
  store.m_site.Commit();
  CGNSSEpochSummary& summary = store.m_summary.BeginWrite();
  summary.m_time = CGNSSTime(2400, kSeconds);
  summary.m_b6Value1 = 123.45f;
  store.m_summary.Commit();
}

constexpr uint32_t kNine[] = {kOutDtm, kOutGga, kOutGll, kOutGns, kOutHdt, kOutRmc, kOutVtg, kOutZda, kOutPos};

void BM_BuildGga(benchmark::State& state) {
  CreateTimeReference();
  auto store = std::make_unique<CGNSSEpochStore>();
  FillStore(*store);
  auto context = std::make_unique<CNmeaOutputContext>();
  context->m_store = store.get();
  context->m_epochTime = kSeconds;
  std::unique_ptr<COutputMessage> gga = CreateSentence(kOutGga);
  for (auto _ : state) {
    NmeaBufferReset(context->m_buffer);
    gga->Emit(*context);
    benchmark::DoNotOptimize(context->m_buffer.m_text[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildGga);

// The number formats of one GGA alone (time, latitude, longitude, four
// numbers, checksum), without the epoch's records and geodesy.
void BM_GgaFieldFormats(benchmark::State& state) {
  auto buffer = std::make_unique<CNmeaBuffer>();
  for (auto _ : state) {
    CNmeaBuffer& b = *buffer;
    NmeaBufferReset(b);
    NmeaBufferAppendString(b, "$GPGGA,");
    b.m_checksumStart = 1;
    NmeaBufferAppendTime(b, 45278.0, 1, 2, 9, true);
    NmeaBufferAppendChar(b, ',');
    NmeaBufferAppendLatLon(b, kNmeaLatitude, 0.626103, 6);
    NmeaBufferAppendChar(b, ',');
    NmeaBufferAppendLatLon(b, kNmeaLongitude, 2.415330, 6);
    NmeaBufferAppendString(b, ",1,");
    NmeaBufferAppendNumber(b, 12.0, 0, 2, true);
    NmeaBufferAppendChar(b, ',');
    NmeaBufferAppendNumber(b, 0.9, 1, 0, false);
    NmeaBufferAppendChar(b, ',');
    NmeaBufferAppendNumber(b, 967.159919, 3, 0, false);
    NmeaBufferAppendString(b, ",M,");
    NmeaBufferAppendNumber(b, 36.7, 3, 0, false);
    NmeaBufferAppendString(b, ",M,,");
    NmeaBufferAppendChecksum(b);
    NmeaBufferAppendString(b, "\r\n");
    benchmark::DoNotOptimize(b.m_text[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GgaFieldFormats);

// The fixed-point writer beside printf, on a latitude's packed minutes.
void BM_FixedFormat(benchmark::State& state) {
  char text[32];
  double value = 3552.379331;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(NmeaFormatFixed(text, sizeof text, value, 6, 11, true));
    } else {
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%0*.*f", 11, 6, value));
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(state.range(0) == 0 ? "ours" : "printf");
}
BENCHMARK(BM_FixedFormat)->Arg(0)->Arg(1);

void BM_BuildNineSentences(benchmark::State& state) {
  CreateTimeReference();
  auto store = std::make_unique<CGNSSEpochStore>();
  FillStore(*store);
  auto context = std::make_unique<CNmeaOutputContext>();
  context->m_store = store.get();
  context->m_epochTime = kSeconds;
  std::unique_ptr<COutputMessage> sentences[std::size(kNine)];
  for (size_t i = 0; i < std::size(kNine); ++i) sentences[i] = CreateSentence(kNine[i]);
  for (auto _ : state) {
    for (auto& sentence : sentences) {
      NmeaBufferReset(context->m_buffer);
      sentence->Emit(*context);
      benchmark::DoNotOptimize(context->m_buffer.m_text[0]);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildNineSentences);

// A transport that takes every write and counts it.
class CountingTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig&) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void*, uint32_t length, int32_t, int32_t) override {
    ++writes;
    return static_cast<int32_t>(length);
  }
  uint64_t writes = 0;
};

std::unique_ptr<CGNSSStreamIO> MakeCounting(const CGNSSPortConfig&) { return std::make_unique<CountingTransport>(); }

void BM_EpochToFourPorts(benchmark::State& state) {
  InitKernel(nullptr);
  CreateStreamTables();
  CreateTimeReference();
  gl_TimeReference->SetLeapSeconds(18.0);
  SetTransportFactory(kPortTypeRelay, MakeCounting);
  std::unique_ptr<CGNSSConfig> config(new CGNSSConfig);
  AttachConfigSchema(*config);
  config->SetDefaults();
  gl_Config = config.get();
  auto store = std::make_unique<CGNSSEpochStore>();
  FillStore(*store);
  gl_EpochStore = store.get();
  std::unique_ptr<CGNSSPortStream> ports[4];
  const uint8_t letters[4] = {'A', 'B', 'C', 'E'};
  const uint32_t slots[4] = {0, 1, 2, 4};
  for (int p = 0; p < 4; ++p) {
    ports[p] = std::make_unique<CGNSSPortStream>(letters[p], CGNSSStream::kPortBufferSize, 1);
    CGNSSPortConfig settings;
    settings.portType = kPortTypeRelay;
    ports[p]->Open(settings);
    for (uint32_t kind : kNine) {
      cfg::Set(cfg::outputNMEAMsg::enable, "ON", kind, slots[p]);
      cfg::Set(cfg::outputNMEAMsg::outputRate, 1.0, kind, slots[p], false);
    }
  }
  auto output = std::make_unique<CPvtOutput>();
  auto mail = std::make_unique<CGNSSMail>();
  uint32_t payload[4] = {};
  double time = kSeconds;
  for (auto _ : state) {
    // A new whole second each round, so that every sentence is due.
    state.PauseTiming();
    time += 1.0;
    CGNSSPvtEpoch& pvt = store->m_pvt.BeginWrite(true);
    pvt.m_time.m_seconds = time;
    store->m_pvt.Commit();
    CGNSSEpochSummary& summary = store->m_summary.BeginWrite(true);
    summary.m_time.m_seconds = time;
    store->m_summary.Commit();
    std::memcpy(payload, &time, sizeof time);
    mail->InitData(kPvtOutEpoch, 0, sizeof payload, payload);
    state.ResumeTiming();
    output->HandleMail(*mail);
  }
  state.SetItemsProcessed(state.iterations());
  output.reset();
  for (auto& port : ports) port.reset();
  gl_EpochStore = nullptr;
  gl_Config = nullptr;
  SetTransportFactory(kPortTypeRelay, nullptr);
  DeleteStreamTables();
}
BENCHMARK(BM_EpochToFourPorts);

}  // namespace
