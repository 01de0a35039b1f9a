/*
 * Checks GNSS week-and-seconds time against the C library's gmtime_r and timegm over 1980 to 2099.
 * It then tests edge cases, calendar arithmetic, validation helpers and CGNSSTime's own
 * arithmetic. CheckInstant is the core: from one Unix instant it derives the expected week and
 * second of week by subtracting kGnssEpochUnix. Calendar conversion, the way back, a 15 s offset
 * round trip and the Unix-second helpers must then all agree. Landmarks cover week roll-overs and
 * leap days; a seeded random sweep and every day boundary of 2096 and 2097 cover the rest.
 */
#include "runtime/GnssTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

namespace {

constexpr int64_t kGnssEpochUnix = 315964800;  // 1980-01-06 00:00:00 UTC

// Breaks Unix seconds into UTC fields with the POSIX gmtime_r, which fills the caller's tm.
std::tm Gm(int64_t unixSeconds) {
  const time_t t = unixSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// timegm reads the fields as UTC; month is 1-based here but tm_mon is 0-based, and tm_year counts
// from 1900.
int64_t UnixOf(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  const int64_t t = timegm(&tm);
  return t;
}

// Fields go in day, month, year, seconds-of-day order.
CGNSSDateTime Date(int year, int month, int day, double secondsOfDay) {
  return {static_cast<int16_t>(day), static_cast<int16_t>(month), static_cast<int16_t>(year), secondsOfDay};
}

// Checks every conversion of one UTC instant (whole seconds plus a fraction)
// against the C library.
void CheckInstant(int64_t unixSeconds, double fraction) {
  SCOPED_TRACE(testing::Message() << "unix " << unixSeconds << " + " << fraction);
  const std::tm tm = Gm(unixSeconds);
  // For example, one week past the epoch, 315964800 + 604800, gives gnss 604800: week 1, second 0.
  const int64_t gnss = unixSeconds - kGnssEpochUnix;
  const auto week = static_cast<uint16_t>(gnss / 604800);
  const double sow = static_cast<double>(gnss % 604800) + fraction;
  const double sod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + fraction;

  const CGNSSDateTime date = CGNSSTime(week, sow).ToCalendarUtcOffset(0.0);
  ASSERT_EQ(date.m_year, tm.tm_year + 1900);
  ASSERT_EQ(date.m_month, tm.tm_mon + 1);
  ASSERT_EQ(date.m_day, tm.tm_mday);
  ASSERT_DOUBLE_EQ(date.m_secondsOfDay, sod);

  const CGNSSTime back = CalendarToGNSSTime(date, 0.0);
  ASSERT_EQ(back.m_week, week);
  ASSERT_DOUBLE_EQ(back.m_seconds, sow);

  // 15 leap seconds: GNSS time runs 15 s ahead of UTC.
  CGNSSTime ahead = CalendarToGNSSTime(date, 15.0);
  // Adding 15 s on the way in and -15 s on the way out must land back on the same day and second.
  const CGNSSDateTime utc = ahead.ToCalendarUtcOffset(-15.0);
  ASSERT_EQ(utc.m_day, tm.tm_mday);
  ASSERT_DOUBLE_EQ(utc.m_secondsOfDay, sod);

  // CalendarToSeconds drops the fraction, so it matches the whole Unix seconds.
  ASSERT_EQ(CalendarToSeconds(date), static_cast<uint32_t>(unixSeconds));
  std::tm mine{};
  // Sentinel values show that SecondsToCalendar does not write tm_wday or tm_isdst.
  mine.tm_wday = 77;
  mine.tm_isdst = 55;
  SecondsToCalendar(static_cast<uint32_t>(unixSeconds), mine);
  ASSERT_EQ(mine.tm_year, tm.tm_year);
  ASSERT_EQ(mine.tm_mon, tm.tm_mon);
  ASSERT_EQ(mine.tm_mday, tm.tm_mday);
  ASSERT_EQ(mine.tm_yday, tm.tm_yday);
  ASSERT_EQ(mine.tm_hour, tm.tm_hour);
  ASSERT_EQ(mine.tm_min, tm.tm_min);
  ASSERT_EQ(mine.tm_sec, tm.tm_sec);
  ASSERT_EQ(mine.tm_wday, 77);  // left as it was
  ASSERT_EQ(mine.tm_isdst, 55);
}

// Landmarks sit on week roll-overs (1023 to 1024, 2047 to 2048 and so on) and on leap days, 2000
// and 2096 among them. They also include 2038-01-19 03:14:08, the first second past the largest
// signed 32-bit Unix time, and the range's last second.
TEST(GnssCalendar, AgreesWithTheCLibraryAt1980To2099Landmarks) {
  struct Landmark {
    int y, mo, d, h, mi, s;
    int week;  // expected GNSS week, -1 when not checked
  };
  const Landmark landmarks[] = {
      {1980, 1, 6, 0, 0, 0, 0},        {1980, 1, 12, 23, 59, 59, 0},   {1980, 1, 13, 0, 0, 0, 1},
      {1980, 2, 29, 12, 0, 0, -1},     {1980, 12, 31, 23, 59, 59, -1}, {1999, 8, 21, 23, 59, 59, 1023},
      {1999, 8, 22, 0, 0, 0, 1024},    {2000, 2, 28, 0, 0, 0, -1},     {2000, 2, 29, 23, 59, 59, -1},
      {2000, 3, 1, 0, 0, 0, -1},       {2019, 4, 6, 23, 59, 59, 2047}, {2019, 4, 7, 0, 0, 0, 2048},
      {2038, 1, 19, 3, 14, 8, -1},     {2038, 11, 20, 23, 59, 59, 3071}, {2038, 11, 21, 0, 0, 0, 3072},
      {2058, 7, 6, 23, 59, 59, 4095},  {2058, 7, 7, 0, 0, 0, 4096},    {2096, 2, 29, 6, 30, 0, -1},
      {2099, 12, 31, 23, 59, 59, -1},
  };
  for (const auto& l : landmarks) {
    const int64_t t = UnixOf(l.y, l.mo, l.d, l.h, l.mi, l.s);
    CheckInstant(t, 0.0);
    CheckInstant(t, 0.25);
    // A week of -1 means the row only goes through CheckInstant.
    if (l.week >= 0) {
      EXPECT_EQ(CalendarToGNSSTime(Date(l.y, l.mo, l.d, l.h * 3600 + l.mi * 60 + l.s), 0.0).m_week, l.week)
          << l.y << "-" << l.mo << "-" << l.d;
    }
  }
}

TEST(GnssCalendar, AgreesWithTheCLibraryAcross1980To2099) {
  // A fixed seed gives the same instants on every run; fractions cycle through 0, 0.125, 0.25 and
  // 0.375, all exact in binary.
  std::mt19937_64 rng(1980);
  const int64_t first = kGnssEpochUnix;
  const int64_t last = UnixOf(2099, 12, 31, 23, 59, 59);
  std::uniform_int_distribution<int64_t> any(first, last);
  for (int i = 0; i < 20000; ++i) {
    CheckInstant(any(rng), (i % 4) * 0.125);
    // An ASSERT failure inside CheckInstant only leaves that helper, so the loop stops itself
    // rather than repeat the failure thousands of times.
    if (HasFatalFailure()) {
      return;
    }
  }
  // Every day boundary of one leap year and one common year.
  for (int64_t t = UnixOf(2096, 1, 1); t < UnixOf(2098, 1, 1); t += 86400) {
    CheckInstant(t, 0.0);
    CheckInstant(t - 1, 0.5);
    if (HasFatalFailure()) {
      return;
    }
  }
}

TEST(GnssCalendar, EdgeCases) {
  // Ten seconds into week 0 with -15 s lies 5 s before the epoch, which still converts, to
  // 1980-01-05 at 86395 s.
  CGNSSTime t(0, 10.0);
  const CGNSSDateTime before = t.ToCalendarUtcOffset(-15.0);
  EXPECT_EQ(before.m_year, 1980);
  EXPECT_EQ(before.m_month, 1);
  EXPECT_EQ(before.m_day, 5);
  EXPECT_DOUBLE_EQ(before.m_secondsOfDay, 86395.0);

  const CGNSSTime epoch = CalendarToGNSSTime(Date(1980, 1, 6, 0.0), 0.0);
  EXPECT_EQ(epoch.m_week, 0);
  EXPECT_EQ(epoch.m_seconds, 0.0);

  // Saturday 2009-01-10 23:59:50 UTC with 15 s: the next week, 5 s.
  const CGNSSTime sat = CalendarToGNSSTime(Date(2009, 1, 10, 86390.0), 15.0);
  const CGNSSTime sun = CalendarToGNSSTime(Date(2009, 1, 11, 0.0), 0.0);
  EXPECT_EQ(sat.m_week, sun.m_week);
  EXPECT_DOUBLE_EQ(sat.m_seconds, 5.0);

  // Before the GNSS epoch there is no GNSS time.
  const CGNSSTime early = CalendarToGNSSTime(Date(1975, 6, 1, 0.0), 0.0);
  EXPECT_EQ(early.m_week, 0);
  EXPECT_EQ(early.m_seconds, 0.0);

  // CalendarToSeconds returns 0 for a date before 1970 and for an impossible month or day such as
  // 2001-02-29; a fraction of a second is dropped.
  EXPECT_EQ(CalendarToSeconds(Date(1969, 12, 31, 0.0)), 0u);
  EXPECT_EQ(CalendarToSeconds(Date(2000, 13, 1, 0.0)), 0u);
  EXPECT_EQ(CalendarToSeconds(Date(2000, 0, 1, 0.0)), 0u);
  EXPECT_EQ(CalendarToSeconds(Date(2001, 2, 29, 0.0)), 0u);
  EXPECT_EQ(CalendarToSeconds(Date(1970, 1, 1, 59.9)), 59u);

  const uint32_t s = 951782400;  // 2000-02-29
  // tm_yday counts from 0, so 31 January days plus 28 give 59 for this day.
  std::tm* a = SecondsToCalendarStatic(&s);
  EXPECT_EQ(a->tm_mday, 29);
  EXPECT_EQ(a->tm_yday, 59);
  const uint32_t s2 = 0;
  EXPECT_EQ(SecondsToCalendarStatic(&s2), a);  // one record, overwritten
  EXPECT_EQ(a->tm_year, 70);

  EXPECT_NEAR(CalendarDaysBetween(Date(2009, 3, 1, 0), Date(2009, 2, 1, 0)), 30.6, 1e-6);
}

// CalendarAddSeconds moves a date forward or back across month, year and leap-day boundaries, by
// any number of days, and returns 1 only when the day changes.
TEST(GnssCalendar, CalendarAddSeconds) {
  struct Case {
    CGNSSDateTime from;
    double delta;
    CGNSSDateTime to;
    int changed;
  };
  // In the 40-day case, from 2009-01-30 it is 2 days to February 1, 28 more to March 1 and 10 more
  // to March 11, which ends at 5 s.
  const Case cases[] = {
      {Date(2008, 12, 31, 86000), 800, Date(2009, 1, 1, 400), 1},
      {Date(2008, 2, 28, 86000), 800, Date(2008, 2, 29, 400), 1},
      {Date(2009, 2, 28, 86000), 800, Date(2009, 3, 1, 400), 1},
      {Date(2009, 5, 10, 100), 500, Date(2009, 5, 10, 600), 0},
      {Date(2009, 5, 10, 100), -100, Date(2009, 5, 10, 0), 0},
      {Date(2009, 1, 1, 100), -200, Date(2008, 12, 31, 86300), 1},
      {Date(2008, 3, 1, 0), -1, Date(2008, 2, 29, 86399), 1},
      {Date(2009, 3, 1, 0), -1, Date(2009, 2, 28, 86399), 1},
      {Date(2009, 1, 30, 0), 86400 * 40.0 + 5, Date(2009, 3, 11, 5), 1},
      {Date(2009, 3, 2, 0), -86400 * 2.0 - 5, Date(2009, 2, 27, 86395), 1},  // more than a day back
  };
  for (const auto& c : cases) {
    CGNSSDateTime d = c.from;
    EXPECT_EQ(CalendarAddSeconds(d, c.delta), c.changed);
    EXPECT_EQ(d.m_year, c.to.m_year);
    EXPECT_EQ(d.m_month, c.to.m_month);
    EXPECT_EQ(d.m_day, c.to.m_day);
    EXPECT_DOUBLE_EQ(d.m_secondsOfDay, c.to.m_secondsOfDay) << c.from.m_year << "-" << c.from.m_month << "-"
                                                            << c.from.m_day << " " << c.delta;
  }
  // A month of 13 gives 0 and leaves the date as it was.
  CGNSSDateTime bad = Date(2009, 13, 1, 0);
  EXPECT_EQ(CalendarAddSeconds(bad, 86400 * 3.0), 0);
  EXPECT_EQ(bad.m_month, 13);
}

TEST(GnssCalendar, Validation) {
  struct Zone {
    int hours, minutes, ok;
    double offset;
  };
  // Hours run from -13 to 13, and minutes take the sign of the hours, so -3:30 gives -(3 × 3600 +
  // 30 × 60) = -12600. Fourteen hours, 20 minutes, and 15 minutes on ±13 are refused. A refused
  // zone leaves out at its 1234 sentinel.
  const Zone zones[] = {{-3, 30, 1, -12600}, {13, 0, 1, 46800},  {-13, 0, 1, -46800}, {13, 15, 0, 0},
                        {5, 20, 0, 0},       {5, 45, 1, 20700},  {0, 0, 1, 0},        {14, 0, 0, 0},
                        {-13, 15, 0, 0},     {2, 15, 1, 8100}};
  for (const auto& z : zones) {
    double out = 1234.0;
    EXPECT_EQ(ValidateZoneOffset(z.hours, z.minutes, out), z.ok) << z.hours << ":" << z.minutes;
    EXPECT_EQ(out, z.ok ? z.offset : 1234.0) << z.hours << ":" << z.minutes;
  }

  struct Day {
    int d, m, y, ok;
  };
  // Valid years run from 1990 to 2099, and month lengths and leap years are checked: 2000-02-29
  // passes, while 2001-02-29 and 31 April fail.
  const Day days[] = {{1, 1, 2100, 0},  {31, 12, 1989, 0}, {29, 2, 2000, 1}, {29, 2, 2001, 0}, {1, 1, 1990, 1},
                      {31, 12, 2099, 1}, {31, 4, 2010, 0},  {0, 5, 2010, 0},  {1, 0, 2010, 0},  {1, 13, 2010, 0}};
  for (const auto& d : days) {
    EXPECT_EQ(IsValidDate(d.d, d.m, d.y), d.ok) << d.y << "-" << d.m << "-" << d.d;
  }

  struct Hms {
    double s;
    int ok, h, m, sec;
  };
  // Seconds of day must lie in [0, 86400), and the fraction is dropped, so 3725.5 becomes 1 h 2
  // min 5 s and HmsRecordToSeconds gives back 3725.
  const Hms hms[] = {{0, 1, 0, 0, 0},       {86399.9, 1, 23, 59, 59}, {86400, 0, 0, 0, 0},
                     {-0.5, 0, 0, 0, 0},    {3725.5, 1, 1, 2, 5},     {43200, 1, 12, 0, 0}};
  for (const auto& c : hms) {
    // The 7s show that a refused value leaves out untouched and an accepted one zeroes m_reserved.
    CGNSSTimeOfDay out{7, 7, 7, 7};
    EXPECT_EQ(SecondsOfDayToHms(out, c.s), c.ok) << c.s;
    if (c.ok) {
      EXPECT_EQ(out.m_hours, c.h);
      EXPECT_EQ(out.m_minutes, c.m);
      EXPECT_EQ(out.m_seconds, c.sec);
      EXPECT_EQ(out.m_reserved, 0);
      EXPECT_EQ(HmsRecordToSeconds(out), static_cast<int>(c.s));
    } else {
      EXPECT_EQ(out.m_hours, 7);
    }
  }
  // HmsToSeconds takes seconds, minutes, hours: 5 + 2 × 60 + 1 × 3600 = 3725.
  EXPECT_EQ(HmsToSeconds(5, 2, 1), 3725);
}

TEST(GnssTimeValue, Arithmetic) {
  CGNSSTime t(100, 604000.0);
  t.AddSeconds(800.0);  // exactly 604800: no carry
  EXPECT_EQ(t.m_week, 100);
  EXPECT_EQ(t.m_seconds, 604800.0);
  t.AddSeconds(0.5);
  EXPECT_EQ(t.m_week, 101);
  EXPECT_EQ(t.m_seconds, 0.5);
  t.AddSeconds(-1.0);  // no borrow from the week
  EXPECT_EQ(t.m_week, 101);
  EXPECT_EQ(t.m_seconds, -0.5);
  t.Set(7, 10.0);
  // Several weeks carry at once: week 7 at 10 s plus 3 × 604800 + 1 s gives week 10 at 11 s.
  t.AddSeconds(3 * 604800.0 + 1.0);
  EXPECT_EQ(t.m_week, 10);
  EXPECT_EQ(t.m_seconds, 11.0);

  // Diff subtracts the second time from the first across weeks: week 6 at 1 s minus week 5 at
  // 604799 s is 2 s.
  EXPECT_DOUBLE_EQ(CGNSSTime::Diff(CGNSSTime(5, 10.26), CGNSSTime(5, 10.19)), 0.1);
  EXPECT_DOUBLE_EQ(CGNSSTime::Diff(CGNSSTime(6, 1.0), CGNSSTime(5, 604799.0)), 2.0);
  EXPECT_EQ(CGNSSTime::Equals(CGNSSTime(5, 1.0), CGNSSTime(5, 1.0)), 1);
  EXPECT_EQ(CGNSSTime::Equals(CGNSSTime(5, 1.0), CGNSSTime(6, 1.0)), 0);
  EXPECT_DOUBLE_EQ(CGNSSTime(6, 1.5).ToSeconds(), 6 * 604800.0 + 1.5);

  EXPECT_DOUBLE_EQ(CGNSSTime(1, 3601.26).SecondsModulo(1800.0), 1.3);
  EXPECT_DOUBLE_EQ(CGNSSTime(1, 10.0).SecondsModulo(0.5), 0.0);
  EXPECT_DOUBLE_EQ(CGNSSTime(1, 10.0).SecondsModulo(0.0), 0.0);  // no period: no division by zero
}

// ResolveModulo picks the time nearest now whose place in the period equals tag, stepping into the
// previous or next week when that is nearer; week numbers past 1023 stay as they are. For example,
// now at 5000 s lies in the period starting at 3600, so tag 1500 gives 5100. With no period, the
// tag is taken as seconds in now's week.
TEST(GnssTimeValue, ResolveModulo) {
  struct Case {
    const char* what;
    CGNSSTime now;
    double tag, period;
    CGNSSTime expected;
  };
  // The 4915.2 s period does not divide the week, and the expected 69.6 fits periods restarting
  // each week. The previous week's last period starts at 123 × 4915.2 = 604569.6 s, so its tag 300
  // falls 69.6 s into week 300, which is nearer to now at 10 s than 300 s is.
  const Case cases[] = {
      {"just before a period edge", {300, 1799.9}, 0.5, 1800.0, {300, 1800.5}},
      {"just after a period edge", {300, 1800.2}, 1799.8, 1800.0, {300, 1799.8}},
      {"same period", {300, 5000.0}, 1500.0, 1800.0, {300, 5100.0}},
      {"end of the previous week", {300, 10.0}, 1790.0, 1800.0, {299, 604790.0}},
      {"start of the next week", {300, 604795.0}, 5.0, 1800.0, {301, 5.0}},
      {"hour period", {300, 7300.0}, 3500.0, 3600.0, {300, 7100.0}},
      {"4915.2 s early in the week", {300, 10.0}, 300.0, 4915.2, {300, 69.6}},
      {"4915.2 s mid-week", {300, 100000.0}, 1000.0, 4915.2, {300, 20 * 4915.2 + 1000.0}},
      {"across the 1024-week roll-over", {1023, 604799.0}, 1.0, 1800.0, {1024, 1.0}},
      {"no period", {300, 10.0}, 5.0, 0.0, {300, 5.0}},
  };
  for (const auto& c : cases) {
    const CGNSSTime r = CGNSSTime::ResolveModulo(c.tag, c.period, c.now);
    EXPECT_EQ(r.m_week, c.expected.m_week) << c.what;
    EXPECT_NEAR(r.m_seconds, c.expected.m_seconds, 1e-6) << c.what;
  }
}

}  // namespace
