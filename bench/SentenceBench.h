// What the sentence benchmarks share: a store filled once by the benchmark's
// own fill, and a context that emits one sentence from it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "output/OutputMessage.h"
#include "runtime/GnssTime.h"

namespace benchsupport {

// The same week and seconds stamp the PVT, attitude and differential records and the output
// context's epoch time, so every sentence built from this store sees one single epoch.
inline constexpr double kEpochSeconds = 304496.0;  // a Wednesday 12:34:56 of GPS week 2400

// One epoch with something for every sentence: a position with its accuracy
// and velocity, 32 satellites of four systems with their signals and
// residuals, an attitude record with a vector, and three differential
// streams of 64 items each.
inline void FillFullEpoch(CGNSSEpochStore& store) {
  // The PVT and site records are opened together and committed one after the other only once both
  // are filled, at the end of this block.
  CGNSSPvtEpoch& pvt = store.m_pvt.BeginWrite();
  CGNSSSiteRecord& site = store.m_site.BeginWrite();
  pvt.m_time = CGNSSTime(2400, kEpochSeconds);
  pvt.m_code6a = 1;
  pvt.m_satsUsed = 24;
  pvt.m_b4Value1 = 12.5;
  pvt.m_b4Value2 = -0.25;
  pvt.m_b4Value3 = 1.1f;
  for (uint32_t i = 0; i < 32; ++i) {
    CGNSSPvtSatellite& sat = pvt.m_sats[i];
    // Index ranges pick the system: 0 to 11 give system 1 (12 satellites), 12 to 19 system 2, 20
    // to 27 system 8 (8 each) and 28 to 31 system 3 (4). The numbers follow: i = 0 gives 1, i = 12
    // gives 77, i = 20 gives 117, i = 28 gives 61.
    const uint32_t system = i < 12 ? 1 : i < 20 ? 2 : i < 28 ? 8 : 3;
    sat.m_number = system == 1 ? i + 1 : system == 2 ? 65 + i : system == 8 ? 97 + i : 33 + i;
    sat.m_system = system;
    // Indices 4, 9, 14, 19, 24 and 29 take use state 1; the other 26 satellites take 2.
    sat.m_useState = i % 5 == 4 ? 1 : 2;
    // Elevations run from 5.0 to 82.5 degrees in 2.5 steps; azimuths run from 0 to 341 degrees in
    // 11 steps.
    sat.m_elevation = 5.0 + 2.5 * i;
    sat.m_azimuth = 11.0 * i;
    // Only signal slots 0, 6, 10 and 13 are filled. For i = 31 they hold 41, 29, 34 and 47.
    sat.m_signalA[0] = static_cast<uint8_t>(30 + i % 20);
    sat.m_signalA[6] = static_cast<uint8_t>(28 + i % 15);
    sat.m_signalA[10] = static_cast<uint8_t>(33 + i % 10);
    sat.m_signalA[13] = static_cast<uint8_t>(40 + i % 8);
    sat.m_status = 1;
    sat.m_further = 4;
    // Residual entry i is paired with satellite i and numbered i + 1, with system 1 for all 32
    // entries.
    CGNSSPvtListEntry& residual = pvt.m_b13List[i];
    residual.m_number = static_cast<uint8_t>(i + 1);
    residual.m_system = 1;
    residual.m_value1 = 0.01f * static_cast<float>(i);
  }
  pvt.m_satCount = 32;
  pvt.m_listCount = 32;
  site.SetEcef(-3869297.5138, 3436571.3345, 3717369.3757);
  site.m_b1Code4 = 4;
  site.m_b1Flags[0] = site.m_b1Flags[1] = 1;
  site.m_b1Code3a = 0;
  site.m_b1Value1 = 1.8f;
  site.m_b1Value2 = 0.9f;
  site.m_b1Value3 = 2;
  site.m_stationNumber = 21;
  const double velocity[3] = {0.1, -0.2, 0.05};
  // sizeof velocity is 24 bytes, three doubles, copied into both delta fields.
  std::memcpy(site.m_b3Delta, velocity, sizeof velocity);
  std::memcpy(site.m_b3DeltaCopy, velocity, sizeof velocity);
  const float accuracy[7] = {0.8f, 1.5f, 0.9f, 2.2f, 0.35f, 0.1f, -0.2f};
  for (int i = 0; i < 7; ++i) site.m_b2Values[i] = accuracy[i];
  store.m_pvt.Commit();
  store.m_site.Commit();

  CGNSSEpochSummary& attitude = store.m_summary.BeginWrite();
  attitude.m_time = CGNSSTime(2400, kEpochSeconds);
  attitude.m_b6Value1 = 123.45f;
  attitude.m_b6Value2 = 1.5f;
  attitude.m_b6Value3 = -0.5f;
  attitude.m_b6Value4 = 0.012f;
  attitude.m_b6Value5 = 0.02f;
  attitude.m_b7Code2a = 0;
  // The comma operator chains the three assignments in one statement.
  attitude.m_b7Delta[0] = 12.5, attitude.m_b7Delta[1] = -3.25, attitude.m_b7Delta[2] = 0.75;
  store.m_summary.Commit();

  CGNSSDiffStatusRecord& sta = store.m_diffStatus.BeginWrite();
  sta.m_time = CGNSSTime(2400, kEpochSeconds);
  sta.m_flags = 7;
  for (uint32_t s = 0; s < kDiffStatusStreams; ++s) {
    CGNSSDiffStream& stream = sta.m_streams[s];
    stream.m_streamNumber = s;
    stream.m_inputPort = 'C';
    // Exactly three bytes are copied, with no terminator.
    std::memcpy(stream.m_formatName, "RT3", 3);
    stream.m_value1 = 7, stream.m_value2 = 12, stream.m_value3 = 127, stream.m_value4 = 3;
    stream.m_value5 = 250, stream.m_value6 = 6, stream.m_value7 = 1500, stream.m_value8 = 2250;
    stream.m_entryCount = kDiffStatusEntries;
    for (uint32_t i = 0; i < kDiffStatusEntries; ++i) {
      // Entry i holds 1004 + i, 1000 and 1500 + i. For i = 63 that is 1067, 1000 and 1563.
      stream.m_entries[i] = {static_cast<uint16_t>(1004 + i), 1000u, 1500u + i};
    }
  }
  store.m_diffStatus.Commit();
}

struct SentenceBench {
  // The member initialisers run before this body, so store and context already exist here. The
  // time reference is created before fill runs, and the context keeps a raw pointer to the store,
  // which this same object owns.
  explicit SentenceBench(void (*fill)(CGNSSEpochStore&)) {
    CreateTimeReference();
    fill(*store);
    context->m_store = store.get();
    context->m_epochTime = kEpochSeconds;
  }
  void Emit(COutputMessage& sentence) {
    // The buffer is reset on each call, so every emit starts from an empty sentence. DoNotOptimize
    // on its first character keeps the emitted text alive.
    NmeaBufferReset(context->m_buffer);
    sentence.Emit(*context);
    benchmark::DoNotOptimize(context->m_buffer.m_text[0]);
  }
  std::unique_ptr<CGNSSEpochStore> store = std::make_unique<CGNSSEpochStore>();
  std::unique_ptr<CNmeaOutputContext> context = std::make_unique<CNmeaOutputContext>();
};

}  // namespace benchsupport
