// The epoch store's rings: slots, commits, reset, and readers on other
// threads while the writer goes round.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gnss/EpochStore.h"

namespace {

TEST(EpochStore, RingsFillFourSlotsAndKeepWhatTheySkip) {
  CGNSSEpochRing<CGNSSEpochSummary> ring;
  for (uint32_t n = 1; n <= 5; ++n) {
    CGNSSEpochSummary& s = ring.BeginWrite();
    EXPECT_TRUE(ring.Writing());
    if (n != 5) s.m_b6Value1 = static_cast<float>(n);  // the fifth leaves it alone
    s.m_satsUsed = static_cast<uint16_t>(n);
    ring.Commit();
    EXPECT_FALSE(ring.Writing());
    EXPECT_EQ(ring.Newest(), n % 4);
  }
  CGNSSEpochSummary newest;
  ring.Read(0, newest);
  EXPECT_EQ(newest.m_satsUsed, 5);
  EXPECT_FLOAT_EQ(newest.m_b6Value1, 1.0f);  // what the slot held four messages earlier
  CGNSSEpochSummary oldest;
  ring.Read(3, oldest);
  EXPECT_EQ(oldest.m_satsUsed, 2);

  // Rewriting the newest slot in place does not advance the ring.
  ring.BeginWrite(true).m_satsUsed = 50;
  ring.Commit();
  EXPECT_EQ(ring.Newest(), 1);
  ring.Read(0, newest);
  EXPECT_EQ(newest.m_satsUsed, 50);
}

TEST(EpochStore, ResetRestoresTheNoValueDefaults) {
  auto store = std::make_unique<CGNSSEpochStore>();
  CGNSSPvtEpoch& epoch = store->m_pvt.BeginWrite();
  epoch.m_b4Value1 = 12.0;
  epoch.m_sats[0].m_number = 7;
  epoch.m_sats[0].m_elevation = 45.0;
  epoch.m_time = CGNSSTime(2300, 100.0);
  store->m_pvt.Commit();
  store->m_site.BeginWrite().m_b1Value3 = 5;
  store->m_site.Commit();
  store->m_pairs.BeginWrite().m_first = 3;
  store->m_pairs.Commit();
  EXPECT_DOUBLE_EQ(store->NewestEpochTime(), 2300 * 604800.0 + 100.0);

  store->Reset();
  for (uint8_t age = 0; age < 4; ++age) {
    CGNSSPvtEpoch pvt;
    store->m_pvt.Read(age, pvt);
    EXPECT_DOUBLE_EQ(pvt.m_b4Value1, -536870.911);
    EXPECT_DOUBLE_EQ(pvt.m_b4Value2, -2097.151);
    EXPECT_FLOAT_EQ(pvt.m_b4Value3, 102.3f);
    EXPECT_EQ(pvt.m_leapSeconds, 63);
    EXPECT_EQ(pvt.m_boardStatus, 3);
    EXPECT_DOUBLE_EQ(pvt.m_sats[0].m_elevation, 0.0);
    CGNSSSiteRecord site;
    store->m_site.Read(age, site);
    EXPECT_EQ(site.m_b1Value3, 1023);
    EXPECT_FLOAT_EQ(site.m_b2Values[0], 1048.575f);
    EXPECT_DOUBLE_EQ(site.m_b3Delta[2], -1677.7216);
    CGNSSEpochPair pair;
    store->m_pairs.Read(age, pair);
    EXPECT_EQ(pair.m_first, 1u);
    EXPECT_EQ(pair.m_second, 9999u);
  }
  EXPECT_EQ(store->CurrentEpochSlot(), 0);
  EXPECT_DOUBLE_EQ(store->NewestEpochTime(), 0.0);
}

TEST(EpochStore, EpochTimeWordsAreTheSecondsOfWeek) {
  auto store = std::make_unique<CGNSSEpochStore>();
  store->m_pvt.BeginWrite().m_time = CGNSSTime(2000, 345600.5);
  store->m_pvt.Commit();
  uint32_t words[2] = {};
  store->CurrentEpochTimeWords(words);
  double seconds = 0.0;
  std::memcpy(&seconds, words, sizeof seconds);
  EXPECT_DOUBLE_EQ(seconds, 345600.5);
  EXPECT_EQ(store->CurrentEpochSlot(), 1);
}

// One writer goes round the PVT ring while readers copy its newest slots and
// a third task resets the store now and then: every copy is one whole epoch
// (all its fields from one message, or the defaults of a reset).
TEST(EpochStore, ReadersNeverSeeAHalfWrittenSlot) {
  auto store = std::make_unique<CGNSSEpochStore>();
  constexpr uint32_t kMessages = 20000;      // at least
  constexpr uint32_t kReads = 20000;         // and until the readers have read this much
  constexpr uint32_t kMaxMessages = 5000000;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> torn{0};
  std::atomic<uint32_t> reads{0};

  auto check = [&](const CGNSSPvtEpoch& e) {
    const uint32_t n = e.m_satCount;
    if (n == 0) {  // the defaults
      if (e.m_b4Value1 != -536870.911 || e.m_sats[31].m_elevation != 0.0) torn.fetch_add(1);
      return;
    }
    const double value = static_cast<double>(n);
    bool whole = e.m_b4Value1 == value && e.m_time.m_seconds == value && e.m_satsUsed == static_cast<uint16_t>(n);
    for (const CGNSSPvtSatellite& sat : e.m_sats) whole = whole && sat.m_elevation == value;
    if (!whole) torn.fetch_add(1);
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      CGNSSPvtEpoch copy;
      while (!done.load(std::memory_order_acquire)) {
        store->m_pvt.Read(static_cast<uint8_t>(r), copy);
        check(copy);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::thread resetter([&] {
    for (int i = 0; i < 500 && !done.load(std::memory_order_acquire); ++i) {
      store->Reset();
      std::this_thread::yield();
    }
  });

  for (uint32_t n = 1; n <= kMaxMessages && (n <= kMessages || reads.load(std::memory_order_relaxed) < kReads); ++n) {
    CGNSSPvtEpoch& e = store->m_pvt.BeginWrite();
    const double value = static_cast<double>(n);
    e.m_satCount = n;
    e.m_satsUsed = static_cast<uint16_t>(n);
    e.m_b4Value1 = value;
    e.m_time = CGNSSTime(1, value);
    for (CGNSSPvtSatellite& sat : e.m_sats) sat.m_elevation = value;
    store->m_pvt.Commit();
  }
  done.store(true, std::memory_order_release);
  for (std::thread& t : readers) t.join();
  resetter.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GE(reads.load(), kReads);
}

}  // namespace
