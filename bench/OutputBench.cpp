// Speed of the position outputs: building one GGA into the output context,
// the number formats of one GGA alone, the fixed-point writer beside printf,
// building the nine position sentences of an epoch, and one epoch mail
// through the "Pvt out" task with the nine sentences due on four ports whose
// transports only count what they get; the same with every scheduled
// sentence due (the whole epoch), and one almanac series relayed to four
// ports.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "bench/SentenceBench.h"
#include "config/ConfigKeys.h"
#include "output/OutputMessage.h"
#include "output/PvtOutTask.h"
#include "output/Sentences.h"
#include "runtime/GnssTime.h"
#include "runtime/Kernel.h"

namespace output_bench {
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

// Four ports (A, B, C and E) with counting transports, the default
// configuration with `kinds` switched on at 1 s on each, a store filled by
// `fill`, and the "Pvt out" task's handler.
class FourPorts {
 public:
  template <size_t N>
  FourPorts(void (*fill)(CGNSSEpochStore&), const uint32_t (&kinds)[N]) {
    InitKernel(nullptr);
    CreateStreamTables();
    CreateTimeReference();
    gl_TimeReference->SetLeapSeconds(18.0);
    SetTransportFactory(kPortTypeRelay, MakeCounting);
    config_.reset(new CGNSSConfig);
    AttachConfigSchema(*config_);
    config_->SetDefaults();
    gl_Config = config_.get();
    fill(*store);
    gl_EpochStore = store.get();
    const uint8_t letters[4] = {'A', 'B', 'C', 'E'};
    const uint32_t slots[4] = {0, 1, 2, 4};
    for (int p = 0; p < 4; ++p) {
      ports_[p] = std::make_unique<CGNSSPortStream>(letters[p], CGNSSStream::kPortBufferSize, 1);
      CGNSSPortConfig settings;
      settings.portType = kPortTypeRelay;
      ports_[p]->Open(settings);
      for (uint32_t kind : kinds) {
        cfg::Set(cfg::outputNMEAMsg::enable, "ON", kind, slots[p]);
        cfg::Set(cfg::outputNMEAMsg::outputRate, 1.0, kind, slots[p], false);
      }
    }
    output = std::make_unique<CPvtOutput>();
  }
  ~FourPorts() {
    output.reset();
    for (auto& port : ports_) port.reset();
    gl_EpochStore = nullptr;
    gl_Config = nullptr;
    SetTransportFactory(kPortTypeRelay, nullptr);
    DeleteStreamTables();
  }
  FourPorts(const FourPorts&) = delete;
  FourPorts& operator=(const FourPorts&) = delete;

  // The mail of `code` announcing `time`, with a new whole second in the
  // store's PVT and summary rings and differential-status record.
  const CGNSSMail& Announce(uint32_t code, double time) {
    if (code == kPvtOutEpoch) {
      CGNSSPvtEpoch& pvt = store->m_pvt.BeginWrite(true);
      pvt.m_time.m_seconds = time;
      store->m_pvt.Commit();
    } else if (code == kPvtOutAttitude) {
      CGNSSEpochSummary& summary = store->m_summary.BeginWrite(true);
      summary.m_time.m_seconds = time;
      store->m_summary.Commit();
    } else {
      CGNSSDiffStatusRecord& sta = store->m_diffStatus.BeginWrite(true);
      sta.m_time.m_seconds = time;
      store->m_diffStatus.Commit();
    }
    uint32_t payload[4] = {};
    std::memcpy(payload, &time, sizeof time);
    mail_->InitData(code, 0, sizeof payload, payload);
    return *mail_;
  }

  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  std::unique_ptr<CPvtOutput> output;

 private:
  std::unique_ptr<CGNSSConfig> config_;
  std::unique_ptr<CGNSSPortStream> ports_[4];
  std::unique_ptr<CGNSSMail> mail_ = std::make_unique<CGNSSMail>();
};

void BM_EpochToFourPorts(benchmark::State& state) {
  FourPorts bench(FillStore, kNine);
  double time = kSeconds;
  for (auto _ : state) {
    // A new whole second each round, so that every sentence is due.
    state.PauseTiming();
    time += 1.0;
    {
      CGNSSEpochSummary& summary = bench.store->m_summary.BeginWrite(true);
      summary.m_time.m_seconds = time;
      bench.store->m_summary.Commit();
    }
    const CGNSSMail& mail = bench.Announce(kPvtOutEpoch, time);
    state.ResumeTiming();
    bench.output->HandleMail(mail);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EpochToFourPorts);

// Every sentence of the position outputs that goes out by period (all but
// the almanac and PBN), due on four ports: one epoch is the PVT mail, the
// attitude mail and the differential-status mail of one second.
constexpr uint32_t kEveryScheduled[] = {kOutDtm, kOutGga, kOutGll, kOutGns, kOutGrs, kOutGsa, kOutGst, kOutGsv,
                                        kOutHdt, kOutRmc, kOutVtg, kOutZda, kOutA2d, kOutAtt, kOutCrt, kOutDcr,
                                        kOutDds, kOutDpo, kOutObi, kOutPos, kOutRre, kOutSat, kOutSga, kOutSgl,
                                        kOutSgp, kOutVec, kOutWti};

void BM_WholeEpochToFourPorts(benchmark::State& state) {
  FourPorts bench(benchsupport::FillFullEpoch, kEveryScheduled);
  double time = kSeconds;
  for (auto _ : state) {
    state.PauseTiming();
    time += 1.0;
    state.ResumeTiming();
    for (uint32_t code : {kPvtOutEpoch, kPvtOutAttitude, kPvtOutSta}) {
      state.PauseTiming();
      const CGNSSMail& mail = bench.Announce(code, time);
      state.ResumeTiming();
      bench.output->HandleMail(mail);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeEpochToFourPorts);

// One almanac series of 31 sentences relayed to the four ports that asked
// for the almanac.
void BM_AlmanacRelayToFourPorts(benchmark::State& state) {
  static constexpr uint32_t kAlmanac[] = {kOutAlm};
  FourPorts bench(FillStore, kAlmanac);
  std::vector<std::unique_ptr<CGNSSMail>> series;
  for (int n = 1; n <= 31; ++n) {
    char text[100];
    std::snprintf(text, sizeof text, "$GPALM,31,%d,%02d,0960,00,4A2E,90,0C3D,FD4F,A10D0F,4B3E8C,3F4C9A,1B58D2,0FF,000*",
                  n, n);
    uint8_t sum = 0;
    for (const char* c = text + 1; *c != '*'; ++c) sum ^= static_cast<uint8_t>(*c);
    std::snprintf(text + std::strlen(text), 8, "%02X\r\n", sum);
    auto mail = std::make_unique<CGNSSMail>();
    mail->InitData(kPvtOutAlmanac, 'A', static_cast<uint32_t>(std::strlen(text) + 1), text);
    series.push_back(std::move(mail));
  }
  for (auto _ : state) {
    for (const auto& mail : series) bench.output->HandleMail(*mail);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlmanacRelayToFourPorts);

}  // namespace
}  // namespace output_bench
