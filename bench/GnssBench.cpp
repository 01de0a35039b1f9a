// MPC measurement decode and encode, navigation sentence parse and build.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gnss/Measurement.h"
#include "gnss/NavRecords.h"
#include "runtime/GnssTime.h"

namespace gnss_bench {
namespace {

// A filled-in measurement of satellite 17. The time reference is created and anchored at week
// 2100, 100000.0 s, which is half a second before the measurement's own time.
CGNSSMeasurement MakeMeasurement() {
  CreateTimeReference();
  gl_TimeReference->SetAnchor(CGNSSTime(2100, 100000.0));
  CGNSSMeasurement m;
  m.SetSatellite(17);
  m.m_time = CGNSSTime(2100, 100000.5);
  m.m_flags = CGNSSMeasValid | CGNSSMeasElevation | CGNSSMeasAzimuth | CGNSSMeasCaHeader | CGNSSMeasL1pHeader |
              CGNSSMeasL2pHeader;
  m.m_elevation = 40;
  m.m_azimuth = 200;
  // Each signal gets the same values except phase and range, which grow with its index i.
  for (int i = 0; i < CGNSSSignalCount; ++i) {
    CGNSSSignalData& s = m.m_signal[i];
    s.goodness = 5;
    s.snr = 45;
    s.phase = 1.1e8 + i;
    s.range = 0.0712345 + i * 1e-9;
    s.doppler = -1234.5678;
    s.smoothing = 0.42f;
    s.smoothingCount = 100;
  }
  return m;
}

void BM_MpcEncode(benchmark::State& state) {
  const CGNSSMeasurement m = MakeMeasurement();
  uint8_t out[CGNSSMeasurement::kMpcLength];
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.EncodeMPC(out, sizeof out, 3));
    // ClobberMemory makes the writes into out count as observed, so the encode is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof out));
}
BENCHMARK(BM_MpcEncode);

void BM_MpcDecode(benchmark::State& state) {
  uint8_t message[CGNSSMeasurement::kMpcLength];
  // The message is encoded once before timing, and each pass decodes the same bytes into the
  // reused m and tag.
  MakeMeasurement().EncodeMPC(message, sizeof message, 3);
  CGNSSMeasurement m;
  uint8_t tag = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.DecodeMPC(message, sizeof message, tag));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof message));
}
BENCHMARK(BM_MpcDecode);

// A GPS ephemeris sentence of varied bytes with its word sum.
std::vector<uint8_t> MakeSnvSentence() {
  // Length() must be at least 145: the prefix fills bytes 0 to 10, the data 11 to 140, the sum 141
  // to 142, and CR LF 143 to 144.
  std::vector<uint8_t> s(CGNSSRecordSNV::Length());
  std::memcpy(s.data(), "$PQRVR,SNV,", 11);
  uint32_t sum = 0;
  // Data byte i is i × 37 + 11, truncated to 8 bits: 11, 48, 85 and so on.
  for (size_t i = 0; i < 130; ++i) s[11 + i] = static_cast<uint8_t>(i * 37 + 11);
  // Byte 139 is overwritten before the sum is taken, so the sum covers the 4 and not the pattern
  // value.
  s[11 + 128] = 4;
  // The 65 big-endian 16-bit words are added, the first being 11 << 8 | 48 = 2864; only the low 16
  // bits of the sum are stored, high byte first.
  for (size_t i = 0; i < 130; i += 2) sum += static_cast<uint32_t>(s[11 + i] << 8 | s[12 + i]);
  s[141] = static_cast<uint8_t>(sum >> 8);
  s[142] = static_cast<uint8_t>(sum);
  s[143] = '\r';
  s[144] = '\n';
  return s;
}

void BM_SnvParse(benchmark::State& state) {
  const std::vector<uint8_t> sentence = MakeSnvSentence();
  CGNSSRecordSNV record;
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.Parse(sentence.data(), sentence.size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sentence.size()));
}
BENCHMARK(BM_SnvParse);

void BM_SnvBuild(benchmark::State& state) {
  const std::vector<uint8_t> sentence = MakeSnvSentence();
  CGNSSRecordSNV record;
  // The record is parsed once, so Build has content to write on each pass.
  record.Parse(sentence.data(), sentence.size());
  std::vector<uint8_t> out(sentence.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.Build(out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnvBuild);

}  // namespace
}  // namespace gnss_bench
