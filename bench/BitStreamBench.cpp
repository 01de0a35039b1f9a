// Bit reader and writer throughput, and the GNSS time <-> calendar conversions.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "runtime/BitStream.h"
#include "runtime/GnssTime.h"

namespace bitstream_bench {
namespace {

std::vector<uint8_t> RandomBuffer(size_t size) {
  std::mt19937 rng(42);
  std::vector<uint8_t> buf(size);
  for (auto& b : buf) {
    b = static_cast<uint8_t>(rng());
  }
  return buf;
}

// Reads a 64 KiB message as consecutive fields of `width` bits.
void BM_ReadFields(benchmark::State& state) {
  // Same seed 42 in every call, so each benchmark reads the same bytes on every run; each byte is
  // the low 8 bits of one 32-bit draw.
  const auto width = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> buf = RandomBuffer(65536);
  // Only whole fields are read: for width 30, 524288 bits / 30 = 17476 fields (524280 bits), so
  // the buffer's last 8 bits stay unread.
  const size_t fields = buf.size() * 8 / width;
  for (auto _ : state) {
    // A new stream each round starts again at the buffer's first bit, so every round reads the
    // same fields.
    CGNSSBitStream bs(buf.data(), static_cast<int32_t>(buf.size()));
    uint32_t sum = 0;
    uint32_t v = 0;
    for (size_t i = 0; i < fields; ++i) {
      sum += bs.GetBits(v, width);
    }
    // Summing the results and passing the sum here keeps the reads from being optimized away.
    benchmark::DoNotOptimize(sum);
  }
  // Counts only the bits read: width 12 gives 43690 fields, 524280 bits, 65535 bytes per round.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fields * width / 8));
}
BENCHMARK(BM_ReadFields)->Arg(12)->Arg(1)->Arg(30);

void BM_ReadSignedScaled38(benchmark::State& state) {
  const std::vector<uint8_t> buf = RandomBuffer(65536);
  // 524288 / 38 = 13797 fields, 524286 bits; the last 2 bits stay unread.
  const size_t fields = buf.size() * 8 / 38;
  for (auto _ : state) {
    CGNSSBitStream bs(buf.data(), static_cast<int32_t>(buf.size()));
    double sum = 0;
    double v = 0;
    for (size_t i = 0; i < fields; ++i) {
      bs.GetScaledDoubleWide(v, 38, 0.0001);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fields * 38 / 8));
}
BENCHMARK(BM_ReadSignedScaled38);

// Writes 12-bit fields into a 64 KiB buffer.
void BM_WriteFields12(benchmark::State& state) {
  std::vector<uint8_t> buf(65536);
  const size_t fields = buf.size() * 8 / 12;
  for (auto _ : state) {
    // The cursor restarts at the buffer's start each round, so every round overwrites the same
    // bytes; ClobberMemory keeps those stores from being dropped.
    CGNSSBitCursor cursor(buf.data(), buf.size());
    for (size_t i = 0; i < fields; ++i) {
      PutBits(static_cast<uint32_t>(i), cursor, 12);
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fields * 12 / 8));
}
BENCHMARK(BM_WriteFields12);

void BM_WriteScaled38(benchmark::State& state) {
  std::vector<uint8_t> buf(65536);
  const size_t fields = buf.size() * 8 / 38;
  for (auto _ : state) {
    CGNSSBitCursor cursor(buf.data(), buf.size());
    for (size_t i = 0; i < fields; ++i) {
      // Values run from 0 down to about -5104.5 (13796 × -0.37).
      PutScaled(static_cast<double>(i) * -0.37, cursor, 38, 0.0001, true);
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  // Reports fields written, not bytes.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fields));
}
BENCHMARK(BM_WriteScaled38);

void BM_GnssTimeToCalendar(benchmark::State& state) {
  CGNSSTime t(2100, 0.0);
  for (auto _ : state) {
    // Steps 613.7 s and wraps to 0 once past 604000, so the seconds never reach 604613.7, inside
    // one 604800 s week.
    t.m_seconds = t.m_seconds < 604000.0 ? t.m_seconds + 613.7 : 0.0;
    benchmark::DoNotOptimize(t.ToCalendarUtcOffset(-18.0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GnssTimeToCalendar);

void BM_CalendarToGnssTime(benchmark::State& state) {
  CGNSSDateTime d{1, 1, 2020, 0.0};
  for (auto _ : state) {
    // Cycles the day through 1 to 28 (28 % 28 + 1 = 1), a day every month has.
    d.m_day = static_cast<int16_t>(d.m_day % 28 + 1);
    // Wraps to 0 once past 86000, so the seconds of day never reach 86311.3, below 86400.
    d.m_secondsOfDay = d.m_secondsOfDay < 86000.0 ? d.m_secondsOfDay + 311.3 : 0.0;
    benchmark::DoNotOptimize(CalendarToGNSSTime(d, 18.0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalendarToGnssTime);

}  // namespace
}  // namespace bitstream_bench
