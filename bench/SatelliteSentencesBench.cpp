// Speed of the satellite and accuracy sentences: GSA and GSV together for a
// full view (16 GPS and 12 GLONASS satellites, every one used), and GST with
// its error ellipse.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/SentenceBench.h"
#include "output/OutputMessage.h"
#include "output/Sentences.h"

namespace satellite_sentences_bench {
namespace {

constexpr double kSeconds = benchsupport::kEpochSeconds;

// Both records are opened with BeginWrite, filled, and committed together only at the end.
void FillStore(CGNSSEpochStore& store) {
  CGNSSPvtEpoch& pvt = store.m_pvt.BeginWrite();
  CGNSSSiteRecord& site = store.m_site.BeginWrite();
  pvt.m_time = CGNSSTime(2400, kSeconds);
  pvt.m_code6a = 1;
  pvt.m_weekOrDay = 2400;
  pvt.m_leapSeconds = 18;
  for (uint32_t i = 0; i < 28; ++i) {
    CGNSSPvtSatellite& sat = pvt.m_sats[i];
    // The first 16 entries are GPS satellites 1 to 16 on system 1. The other 12 are numbered 65 to
    // 76 on system 2; i = 27 gives 65 + 11 = 76.
    const bool gps = i < 16;
    sat.m_number = gps ? i + 1 : 65 + (i - 16);
    sat.m_system = gps ? 1 : 2;
    sat.m_useState = 2;
    // Elevations run from 5 to 86 degrees, azimuths from 0 to 324, and signal values from 30 to
    // 57, so every satellite differs.
    sat.m_elevation = 5.0 + 3.0 * i;
    sat.m_azimuth = 12.0 * i;
    sat.m_signalA[0] = static_cast<uint8_t>(30 + i);
  }
  // This must equal the 28 entries filled above.
  pvt.m_satCount = 28;
  site.SetEcef(-3869297.5138, 3436571.3345, 3717369.3757);
  site.m_b1Code4 = 1;
  site.m_b1Flags[0] = site.m_b1Flags[1] = 1;
  site.m_b1Code3a = 0;
  site.m_b1Value1 = 1.8f;
  site.m_b1Value2 = 0.9f;
  const float accuracy[7] = {0.8f, 1.5f, 0.9f, 2.2f, 0.35f, 0.0f, 0.0f};
  for (int i = 0; i < 7; ++i) site.m_b2Values[i] = accuracy[i];
  store.m_pvt.Commit();
  store.m_site.Commit();
}

using Bench = benchsupport::SentenceBench;

void BM_GsaAndGsvFullView(benchmark::State& state) {
  Bench b(FillStore);
  // The sentences are created once, outside the timed loop. Each iteration emits GSA then GSV and
  // counts as one item.
  std::unique_ptr<COutputMessage> gsa = CreateSentence(kOutGsa), gsv = CreateSentence(kOutGsv);
  for (auto _ : state) {
    b.Emit(*gsa);
    b.Emit(*gsv);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GsaAndGsvFullView);

void BM_GstWithEllipse(benchmark::State& state) {
  Bench b(FillStore);
  std::unique_ptr<COutputMessage> gst = CreateSentence(kOutGst);
  for (auto _ : state) b.Emit(*gst);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GstWithEllipse);

}  // namespace
}  // namespace satellite_sentences_bench
