// Readers and writers of one store on many threads: no reader may see a
// half-written value or a half-applied set of defaults. Runs under
// ThreadSanitizer too.
//
// The reads must overlap the writes, however a loaded machine schedules the
// threads: all start together (a latch), and the writers go on writing until
// every reader has read a number of times, so that those reads all ran while
// the writes did.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ParamTable.h"

namespace {

using configtest::ConfigTest;

// Two values per item whose every byte differs, so that a torn read shows.
const std::string kTextA(100, 'a');
const char* const kTextB = "b";
constexpr double kRealA = 1.0;
constexpr double kRealB = -2.5e300;

// The reads each reader makes while the writers run, at least.
constexpr long kReadsWhileWriting = 200;

// Whether every reader has made that many reads (`reads`: each one's count).
template <size_t N>
bool EveryReaderRead(const std::array<std::atomic<long>, N>& reads) {
  return std::all_of(reads.begin(), reads.end(),
                     [](const std::atomic<long>& r) { return r.load(std::memory_order_relaxed) >= kReadsWhileWriting; });
}

class ConcurrencyTest : public ConfigTest {};

TEST_F(ConcurrencyTest, ReadersNeverSeeAHalfWrittenValue) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<long> bad{0};
  constexpr size_t kReaders = 4;
  std::array<std::atomic<long>, kReaders> readsOf{};
  std::latch start(2 + kReaders);

  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int n = 0; n < 4000 || !EveryReaderRead(readsOf); ++n) {
        const bool a = (n + w) % 2 == 0;
        // psd_mode mountpoint (s101), rtc_1022 X_coor (f64), channelsTD receive_frq (u32).
        config->SetValue(34, 1, 90, 0, CGNSSValue::String(a ? kTextA.c_str() : kTextB), true);
        config->SetValue(103, 0, 287, 0, CGNSSValue::Double(a ? kRealA : kRealB), false);
        config->SetValue(39, 0, 122, 7, CGNSSValue::UInt(a ? 0x01010101u : 0x37373737u), true);
      }
    });
  }
  for (size_t r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      start.arrive_and_wait();
      while (!stop.load(std::memory_order_relaxed)) {
        CGNSSValue text, real, word;
        config->GetValue(&text, 34, 1, 90, 0);
        config->GetValue(&real, 103, 0, 287, 0);
        config->GetValue(&word, 39, 0, 122, 7);
        const char* s = text.AsString();
        const bool textOk = std::strcmp(s, "") == 0 || kTextA == s || std::strcmp(s, kTextB) == 0;
        const bool realOk = real.value.f == 0.0 || real.value.f == kRealA || real.value.f == kRealB;
        const bool wordOk = word.value.u == 0 || word.value.u == 0x01010101u || word.value.u == 0x37373737u;
        if (!textOk || !realOk || !wordOk) bad.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
        readsOf[r].fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  threads[0].join();
  threads[1].join();
  stop.store(true);
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST_F(ConcurrencyTest, ReadersNeverSeeAHalfAppliedDefaultSet) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::atomic<long> reads{0};
  constexpr size_t kReaders = 3;
  std::array<std::atomic<long>, kReaders> readsOf{};
  std::latch start(1 + kReaders);
  // Every default run zeroes the blocks first: a reader that could look into
  // the run would find year 0 or an empty user message.
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int n = 0; n < 150 || !EveryReaderRead(readsOf); ++n) {
      config->SetValue(10, 0, 31, 0, CGNSSValue::UInt(2000), true);   // annee
      config->SetValue(27, 0, 67, 0, CGNSSValue::String("mine"), true);  // userMsg
      config->SetDefaults();
    }
  });
  std::vector<std::thread> readers;
  for (size_t r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      while (!stop.load(std::memory_order_relaxed)) {
        CGNSSValue year, message;
        config->GetValue(&year, 10, 0, 31, 0);
        config->GetValue(&message, 27, 0, 67, 0);
        if (year.value.u != 1998 && year.value.u != 2000) bad.fetch_add(1);
        const std::string text = message.AsString();
        if (text != "No User Message" && text != "mine") bad.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
        readsOf[r].fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  writer.join();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST_F(ConcurrencyTest, ConcurrentWritersLoseNoChangeCount) {
  std::unique_ptr<CGNSSConfig> config(configtest::NewDefaultConfig());
  const CGNSSChangeCount start = config->GetChangeCount(61);
  std::vector<std::thread> writers;
  constexpr int kWrites = 500;
  for (uint32_t k = 0; k < 8; ++k) {
    writers.emplace_back([&, k] {
      // Every write changes the value of its own instance (port 1000..1499).
      for (int n = 0; n < kWrites; ++n) {
        config->SetValue(61, k, 27, 0, CGNSSValue::UInt(static_cast<uint32_t>(1000 + n)), true);
        if (n % 50 == 0) config->MarkChanged(61, k);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(config->GetChangeCount(61).count - start.count, 8u * (kWrites + kWrites / 50));
  const uint32_t updated = config->UpdateChecksum();
  EXPECT_EQ(updated, config->Checksum());
}

}  // namespace
