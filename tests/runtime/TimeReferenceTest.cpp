#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "runtime/GnssTime.h"

namespace {

// The service clock nearly stands still (real time passes a billion times
// slower), so ClockAdvance alone moves it and expectations are exact.
class TimeReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClockSetSpeed(1e-9);
    CreateTimeReference();
  }
  void TearDown() override {
    DestroyTimeReference();
    platform::ClockReset();
  }

  // Moves the tick count forward to `tick` (modulo 2^32).
  static void AdvanceTickTo(uint32_t tick) {
    const uint32_t ahead = tick - platform::TickCount();  // modulo 2^32
    platform::ClockAdvance(ahead);
  }
};

TEST_F(TimeReferenceTest, CreateInitialisesAndIsIdempotent) {
  CGNSSTimeReference* ref = gl_TimeReference;
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetLeapSeconds(), 15.0);
  EXPECT_EQ(ref->GetTimeZoneOffset(), 0.0);
  EXPECT_EQ(ref->GetEpochSeconds(), 0.0);
  EXPECT_EQ(ref->GetFlag(), 0);
  CreateTimeReference();
  EXPECT_EQ(gl_TimeReference, ref);

  ref->SetReference(0, CGNSSTime(2000, 12.5));
  ref->SetReference(4, CGNSSTime(1, 1.0));  // no such slot
  EXPECT_EQ(ref->GetReference(0).m_week, 2000);
  EXPECT_EQ(ref->GetReference(0).m_seconds, 12.5);
  EXPECT_EQ(ref->GetReference(4).m_week, 0);
  ref->SetLeapSeconds(18.0);
  EXPECT_EQ(ref->GetLeapSeconds(), 18.0);
  ref->Init();
  EXPECT_EQ(ref->GetLeapSeconds(), 15.0);
  EXPECT_EQ(ref->GetReference(0).m_week, 0);

  DestroyTimeReference();
  EXPECT_EQ(gl_TimeReference, nullptr);
  DestroyTimeReference();  // a second time does nothing
}

TEST_F(TimeReferenceTest, NowBeforeAnyAnchorCountsFromTickZero) {
  AdvanceTickTo(123456789u);
  const CGNSSTime now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, 0);
  EXPECT_DOUBLE_EQ(now.m_seconds, 123456.789);

  DestroyTimeReference();  // no reference at all: the same
  EXPECT_DOUBLE_EQ(CGNSSTime::Now().m_seconds, 123456.789);
}

TEST_F(TimeReferenceTest, NowFollowsTheAnchorAcrossWeekEndAndTickWrap) {
  struct Case {
    const char* what;
    uint32_t anchorTick;
    CGNSSTime anchor;
    int64_t advanceMs;
    CGNSSTime expected;
  };
  const Case cases[] = {
      {"across the end of a week", 5000u, {1500, 604799.5}, 700, {1501, 0.2}},
      {"across the tick wrap", 0xFFFFFF00u, {1500, 100.0}, 1000, {1500, 101.0}},
      {"tick wrap and week end", 0xFFFFFFFFu, {2047, 604799.0}, 2500, {2048, 1.5}},
      {"a whole day", 42u, {1500, 0.0}, 86400000, {1500, 86400.0}},
      {"more than a week", 42u, {1500, 604000.0}, 604800000 + 900000, {1502, 100.0}},
  };
  for (const auto& c : cases) {
    AdvanceTickTo(c.anchorTick);
    EXPECT_EQ(gl_TimeReference->SetAnchor(c.anchor), c.anchorTick) << c.what;
    platform::ClockAdvance(c.advanceMs);
    const CGNSSTime now = CGNSSTime::Now();
    EXPECT_EQ(now.m_week, c.expected.m_week) << c.what;
    EXPECT_NEAR(now.m_seconds, c.expected.m_seconds, 1e-9) << c.what;
    EXPECT_EQ(CGNSSTime::FromSecondsOfWeek(7.0).m_week, c.expected.m_week) << c.what;
  }
}

TEST_F(TimeReferenceTest, AnOldAnchorIsRenewedBeforeTheTickComesRoundAgain) {
  gl_TimeReference->SetAnchor(CGNSSTime(1500, 0.0));
  const int64_t thirtyDays = int64_t{30} * 86400000;  // more than 2^31 ms
  platform::ClockAdvance(thirtyDays);
  CGNSSTime now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, 1504);
  EXPECT_NEAR(now.m_seconds, 2 * 86400.0, 1e-6);
  platform::ClockAdvance(thirtyDays);  // 60 days: beyond 2^32 ms since the first anchor
  now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, 1508);
  EXPECT_NEAR(now.m_seconds, 4 * 86400.0, 1e-6);
}

TEST_F(TimeReferenceTest, ResolveModuloAgainstNow) {
  AdvanceTickTo(0xFFFFFFF0u);
  gl_TimeReference->SetAnchor(CGNSSTime(2100, 1799.0));
  platform::ClockAdvance(900);  // 1799.9 s, the tick has wrapped
  const CGNSSTime r = CGNSSTime::ResolveModulo(0.5, 1800.0);
  EXPECT_EQ(r.m_week, 2100);
  EXPECT_NEAR(r.m_seconds, 1800.5, 1e-9);
}

TEST_F(TimeReferenceTest, CalendarFormsUseLeapSecondsAndZone) {
  const CGNSSTime t = CalendarToGNSSTime({15, 6, 2020, 43200.0}, 18.0);
  gl_TimeReference->SetLeapSeconds(18.0);
  CGNSSDateTime utc = t.ToCalendar();
  EXPECT_EQ(utc.m_day, 15);
  EXPECT_DOUBLE_EQ(utc.m_secondsOfDay, 43200.0);

  ASSERT_EQ(SetTimeZoneOffset(-3, 30), 1);
  EXPECT_EQ(gl_TimeReference->GetTimeZoneOffset(), -12600.0);
  EXPECT_EQ(SetTimeZoneOffset(5, 20), 0);
  EXPECT_EQ(gl_TimeReference->GetTimeZoneOffset(), -12600.0);
  CGNSSDateTime local = t.ToLocalCalendar();
  EXPECT_EQ(local.m_day, 15);
  EXPECT_DOUBLE_EQ(local.m_secondsOfDay, 43200.0 - 12600.0);
  ASSERT_EQ(SetTimeZoneOffset(13, 0), 1);
  local = t.ToLocalCalendar();
  EXPECT_EQ(local.m_day, 16);
  EXPECT_DOUBLE_EQ(local.m_secondsOfDay, 43200.0 + 46800.0 - 86400.0);
}

TEST_F(TimeReferenceTest, SystemTimeZone) {
  struct Case {
    int32_t localMinusUtc;
    int ok, hours, minutes;
  };
  const Case cases[] = {{120, 1, 2, 0}, {-210, 1, -3, 30}, {0, 1, 0, 0}, {345, 1, 5, 45}, {-24 * 60, 0, 0, 0}};
  for (const auto& c : cases) {
    platform::SetTimeZoneOffsetMinutes(c.localMinusUtc);
    CGNSSTimeOfDay zone{9, 9, 9, 9};
    ASSERT_EQ(GetSystemTimeZone(zone), c.ok) << c.localMinusUtc;
    if (c.ok) {
      EXPECT_EQ(zone.m_hours, c.hours) << c.localMinusUtc;
      EXPECT_EQ(zone.m_minutes, c.minutes) << c.localMinusUtc;
      double offset = 0;
      ASSERT_EQ(ValidateZoneOffset(zone.m_hours, zone.m_minutes, offset), 1);
      EXPECT_EQ(offset, c.localMinusUtc * 60.0);
    }
  }
}

TEST_F(TimeReferenceTest, AnchorFromTheServiceClockAtStartUp) {
  platform::SetUtcNowMs(int64_t{1592222400} * 1000 + 250);  // 2020-06-15 12:00:00.250 UTC
  const CGNSSDateTime date = GetSystemDateTime();
  EXPECT_EQ(date.m_year, 2020);
  EXPECT_EQ(date.m_month, 6);
  EXPECT_EQ(date.m_day, 15);
  EXPECT_DOUBLE_EQ(date.m_secondsOfDay, 43200.25);

  const int64_t utcBefore = platform::UtcNowMs();
  SetAnchorFromCalendar(date);
  EXPECT_EQ(platform::UtcNowMs(), utcBefore);  // the clock is not touched
  platform::ClockAdvance(1000);
  const CGNSSTime now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, 2110);
  EXPECT_NEAR(now.m_seconds, 86400.0 + 43200.25 + 15.0 + 1.0, 1e-6);
  const CGNSSDateTime back = now.ToCalendar();
  EXPECT_EQ(back.m_day, 15);
  EXPECT_NEAR(back.m_secondsOfDay, 43201.25, 1e-9);
  EXPECT_EQ(gl_TimeReference->GetLastClockDate().m_day, 15);
  EXPECT_EQ(gl_ClockDateTime.m_year, 2020);
}

// The board gives its leap seconds (18) while the reference still runs on the
// service clock's UTC, taken with the default 15: the UTC time (the log's
// stamps) goes on without a step, and the GNSS time moves by the difference.
// Once an epoch's GNSS time anchors the reference, a change of the leap
// seconds leaves the GNSS time as it is.
TEST_F(TimeReferenceTest, LeapSecondsFromTheBoardKeepTheUtcOfACalendarAnchor) {
  platform::SetUtcNowMs(int64_t{1592222400} * 1000 + 250);  // 2020-06-15 12:00:00.250 UTC
  SetAnchorFromCalendar(GetSystemDateTime());
  platform::ClockAdvance(1000);
  gl_TimeReference->SetLeapSeconds(18.0);
  platform::ClockAdvance(1000);
  CGNSSTime now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, 2110);
  EXPECT_NEAR(now.m_seconds, 86400.0 + 43200.25 + 18.0 + 2.0, 1e-6);
  EXPECT_NEAR(now.ToCalendar().m_secondsOfDay, 43202.25, 1e-6);

  // Anchored at the calendar again, with the leap seconds now known.
  SetAnchorFromCalendar(GetSystemDateTime());
  now = CGNSSTime::Now();
  EXPECT_NEAR(now.m_seconds, 86400.0 + 43200.25 + 18.0 + 2.0, 1e-6);
  EXPECT_NEAR(now.ToCalendar().m_secondsOfDay, 43202.25, 1e-6);

  const CGNSSTime epoch = CalendarToGNSSTime({15, 6, 2020, 43210.5}, 18.0);
  ASSERT_EQ(SyncClockFromGNSS(epoch), 0);  // off the minute: anchors only
  gl_TimeReference->SetLeapSeconds(17.0);
  now = CGNSSTime::Now();
  EXPECT_EQ(now.m_week, epoch.m_week);
  EXPECT_NEAR(now.m_seconds, epoch.m_seconds, 1e-6);
  EXPECT_NEAR(now.ToCalendar().m_secondsOfDay, 43211.5, 1e-6);
}

TEST_F(TimeReferenceTest, SetClockFromGnssUnlessTheClockWasSet) {
  const CGNSSTime t = CalendarToGNSSTime({1, 3, 2024, 3600.5}, 15.0);
  ASSERT_EQ(SetClockFromGNSS(t), 1);
  EXPECT_EQ(platform::UtcNowMs(), int64_t{1709254800} * 1000);  // 2024-03-01 01:00:00, whole seconds
  EXPECT_EQ(CGNSSTime::Now().m_week, t.m_week);
  EXPECT_NEAR(CGNSSTime::Now().m_seconds, t.m_seconds, 1e-9);
  EXPECT_EQ(gl_TimeReference->GetFlag(), 0);  // the flag is left as it was
  EXPECT_EQ(gl_ClockDateTime.m_month, 3);

  // A per-epoch sync off the minute re-anchors only.
  const CGNSSTime offMinute = CalendarToGNSSTime({1, 3, 2024, 7230.0}, 15.0);
  EXPECT_EQ(SyncClockFromGNSS(offMinute), 0);
  EXPECT_EQ(gl_TimeReference->GetFlag(), 0);
  EXPECT_NEAR(CGNSSTime::Now().m_seconds, offMinute.m_seconds, 1e-9);
  EXPECT_EQ(platform::UtcNowMs(), int64_t{1709254800} * 1000);

  // The first epoch in second 0 of a minute sets the clock and the flag.
  const CGNSSTime onMinute = CalendarToGNSSTime({1, 3, 2024, 7260.2}, 15.0);
  EXPECT_EQ(SyncClockFromGNSS(onMinute), 1);
  EXPECT_EQ(gl_TimeReference->GetFlag(), 1);
  EXPECT_EQ(platform::UtcNowMs(), (int64_t{1709251200} + 7260) * 1000);
  EXPECT_EQ(SyncClockFromGNSS(onMinute), 0);

  // While the flag is set the date command changes nothing.
  EXPECT_EQ(SetClockFromGNSS(t), 0);
  EXPECT_NEAR(CGNSSTime::Now().m_seconds, onMinute.m_seconds, 1e-9);
  gl_TimeReference->ClearFlag();
  EXPECT_EQ(SetClockFromGNSS(t), 1);

  EXPECT_EQ(SetSystemClock({30, 2, 2024, 0.0}), 0);
  EXPECT_EQ(SetSystemClock({1, 1, 2024, 86400.0}), 0);
}

// The board's epochs re-anchor the reference at their own times, which may
// lie behind the time the ticks gave since the epoch before (the intake's
// latency varies; a sped-up service clock runs ahead of a board at real
// time): the time read never goes back, and runs on from the new anchor once
// that passes it. A set (the date command, the calendar, an epoch earlier
// than the one before: a board restarted on another time) moves it anywhere.
TEST_F(TimeReferenceTest, AnEpochBehindTheTimeReadHoldsItButASetMovesIt) {
  const CGNSSTime t0 = CalendarToGNSSTime({1, 3, 2024, 7210.0}, 15.0);
  const auto at = [&t0](double s) { return CGNSSTime(t0.m_week, t0.m_seconds + s); };
  struct Step {
    const char* what;
    int64_t advanceMs;
    double epoch;  // an epoch at t0 + this (NaN: none)
    double set;    // the date command at t0 + this (NaN: none)
    double read;   // the time read, t0 + this
  };
  const double none = std::nan("");
  const Step steps[] = {
      {"the first epoch", 0, 0.0, none, 0.0},
      {"the ticks run on", 900, none, none, 0.9},
      {"an epoch behind them", 0, 0.5, none, 0.9},
      {"ticks from it still behind", 300, none, none, 0.9},
      {"ticks from it past the time read", 200, none, none, 1.0},
      {"an epoch ahead", 0, 3.0, none, 3.0},
      {"an epoch earlier than the one before", 0, -100.0, none, -100.0},
      {"the ticks run on from it", 100, none, none, -99.9},
      {"the date command", 0, none, -3600.0, -3600.0},
      {"the ticks run on from the set", 200, none, none, -3599.8},
      {"an epoch behind the time read after the set", 0, -3599.9, none, -3599.8},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    platform::ClockAdvance(s.advanceMs);
    if (!std::isnan(s.epoch)) SyncClockFromGNSS(at(s.epoch));
    if (!std::isnan(s.set)) {
      gl_TimeReference->ClearFlag();
      ASSERT_EQ(SetClockFromGNSS(at(s.set)), 1);
    }
    const CGNSSTime now = CGNSSTime::Now();
    EXPECT_NEAR(CGNSSTime::Diff(now, t0), s.read, 1e-6);
  }
  // The calendar's anchor, as at start-up, before any epoch: a set too.
  SetAnchorFromCalendar({1, 3, 2024, 3600.0});
  EXPECT_NEAR(CGNSSTime::Diff(CGNSSTime::Now(), t0), -3610.0, 1e-6);
}

TEST_F(TimeReferenceTest, ReadersNeverSeeAHalfWrittenAnchor) {
  // Each anchor's seconds encode its week; with the clock standing still a
  // reader must always find that pair whole.
  gl_TimeReference->SetAnchor(CGNSSTime(0, 0.0));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const CGNSSTime now = CGNSSTime::Now();
        if (now.m_seconds != now.m_week * 10.0) {
          torn.fetch_add(1);
        }
      }
    });
  }
  for (uint16_t week = 1; week < 20000; ++week) {
    gl_TimeReference->SetAnchor(CGNSSTime(week, week * 10.0));
  }
  stop = true;
  for (auto& r : readers) {
    r.join();
  }
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
