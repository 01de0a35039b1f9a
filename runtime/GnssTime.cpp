// GNSS time, calendar conversions and the time reference.
#include "runtime/GnssTime.h"

#include <cmath>
#include <cstdlib>

#include "platform/Clock.h"

// Null until CreateTimeReference and again after DestroyTimeReference. Until then Now counts the
// tick count from week 0, ToCalendar uses the default leap seconds, ToLocalCalendar adds no zone
// offset, and the clock and anchor functions return 0 or do nothing.
CGNSSTimeReference* gl_TimeReference = nullptr;
CGNSSDateTime gl_ClockDateTime;

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Days from 1900-03-01 to 1980-01-06 (the GNSS epoch) and one more for the
// day count that starts at day 1 of the month.
constexpr int32_t kDaysTo1980 = 29165;
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// The day of the year, counted from 0, on which each month starts. The second row is for leap
// years: March starts on day 59, or on day 60 after a 29 February.
constexpr int kMonthStart[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

bool IsLeap(int year) { return year % 4 == 0; }

// Expects a month from 1 to 12, since it indexes kDaysInMonth by month - 1.
int MonthLength(int month, int year) { return month == 2 && IsLeap(year) ? 29 : kDaysInMonth[month - 1]; }

bool IsValidMonthDay(int day, int month, int year) {
  // The month is tested first, so MonthLength is never reached with a month out of range.
  return month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(month, year);
}

// Days from 1970-01-01 to the date (valid date, year >= 1970).
int64_t DaysSince1970(int day, int month, int year) {
  int64_t days = 0;
  // e.g. 1972-03-01 adds 365 + 365 for 1970 and 1971, then kMonthStart[1][2] = 60 for leap 1972,
  // plus day - 1 = 0, giving 790 days.
  for (int y = 1970; y < year; ++y) {
    days += IsLeap(y) ? 366 : 365;
  }
  return days + kMonthStart[IsLeap(year) ? 1 : 0][month - 1] + day - 1;
}

// Moves whole weeks between seconds and week so that 0 <= seconds < 604800.
void NormaliseWeek(double& seconds, int64_t& week) {
  // Floors negative seconds too: -10 s gives weeks = -1, so 604790 s and a week one lower.
  const double weeks = std::floor(seconds / kSecondsPerWeek);
  seconds -= weeks * kSecondsPerWeek;
  week += static_cast<int64_t>(weeks);
  // e.g. seconds -1e-12: weeks is -1, and -1e-12 + 604800 rounds to exactly 604800, which this
  // step turns into 0 s of the next week.
  if (seconds >= kSecondsPerWeek) {  // rounding of the subtraction
    seconds -= kSecondsPerWeek;
    ++week;
  }
}

// A week count as the 16-bit week of a time; out of range gives week 0, 0 s.
CGNSSTime MakeTime(int64_t week, double seconds) {
  // Negative weeks (times before 1980-01-06) and weeks past 65535 give the zero time instead of
  // wrapping in the 16-bit cast.
  if (week < 0 || week > 0xFFFF) {
    return {};
  }
  return {static_cast<uint16_t>(week), seconds};
}

}  // namespace

// ---------------------------------------------------------------------------
// CGNSSTime

double CGNSSTime::Diff(const CGNSSTime& a, const CGNSSTime& b) {
  // Both sides are floored to the tenth-second grid before subtracting, so 100.19 s against 100.11
  // s gives 0, and 100.21 s against 100.19 s gives 0.1.
  return (std::floor(10.0 * a.ToSeconds()) - std::floor(10.0 * b.ToSeconds())) * 0.1;
}

void CGNSSTime::AddSeconds(double delta) {
  m_seconds += delta;
  // The finiteness test keeps floor of an infinite or NaN sum away from the integer cast; such a
  // sum, like any negative one, stays in m_seconds as it is.
  if (m_seconds > kSecondsPerWeek && std::isfinite(m_seconds)) {
    // Whole weeks above 604800 go to the week; exactly 604800 stays.
    double weeks = std::floor(m_seconds / kSecondsPerWeek);
    // e.g. 604800 + 604800 = 1209600: weeks is 2, an exact multiple, so one week is carried and
    // 604800 s remain.
    if (weeks * kSecondsPerWeek == m_seconds) {
      weeks -= 1.0;
    }
    m_seconds -= weeks * kSecondsPerWeek;
    // The 16-bit cast adds the weeks modulo 65536.
    m_week = static_cast<uint16_t>(m_week + static_cast<int64_t>(weeks));
  }
}

double CGNSSTime::SecondsModulo(double period) const {
  // Rounds a non-negative value to the nearest tenth, halves up.
  const auto grid = [](double x) { return static_cast<int64_t>(x + 0.5); };
  const double tenths = 10.0 * period;
  // The bounds keep both int64 conversions in range and the divisor at least 1; NaN fails them as
  // well and gives 0.
  if (!(tenths >= 0.5 && tenths < 1e15) || !(std::fabs(m_seconds) < 1e15)) {
    return 0.0;
  }
  // e.g. 1234.56 s modulo 60 s: 12346 % 600 = 346, so 34.6 s.
  return static_cast<double>(grid(10.0 * m_seconds) % grid(tenths)) * 0.1;
}

CGNSSTime CGNSSTime::Now() {
  if (gl_TimeReference != nullptr) {
    // With a reference, the time comes from its anchor and is held at the latest time read in the
    // same set.
    return gl_TimeReference->AnchorNow();
  }
  // No reference yet: counted from week 0 at tick 0, as before any anchor.
  double seconds = platform::TickCount() * 0.001;
  int64_t week = 0;
  NormaliseWeek(seconds, week);
  return MakeTime(week, seconds);
}

CGNSSTime CGNSSTime::FromSecondsOfWeek(double seconds) { return {Now().m_week, seconds}; }

CGNSSTime CGNSSTime::ResolveModulo(double tag, double period) { return ResolveModulo(tag, period, Now()); }

CGNSSTime CGNSSTime::ResolveModulo(double tag, double period, const CGNSSTime& now) {
  if (!(period > 0.0) || !std::isfinite(period) || !std::isfinite(tag)) {
    // A period that is not positive or not finite, or a tag that is not finite, gives the tag
    // unchanged as the seconds of now's week.
    return {now.m_week, tag};
  }
  const double quotient = now.m_seconds / period;
  // n is the period that now lies in, rem is how far into it, and k is the number of whole periods
  // in a week.
  const double n = std::trunc(quotient);
  const double rem = (quotient - n) * period;
  const double k = std::trunc(kSecondsPerWeek / period);
  // The first and the last period of a week are taken together.
  const double span = (n != 0.0 && n != k) ? period : kSecondsPerWeek - k * period + period;
  const double d = rem - tag;
  // The tag moves a span forward or back when it lies more than half a span from now's place in
  // its period. e.g. period 3600, now 7190 s, tag 10: n is 1, rem 3590, d 3580 > 1800, so c is
  // 3600 and the seconds are 7210.
  const double c = d > span / 2 ? span : (d < -span / 2 ? -span : 0.0);
  double seconds = n * period + c + tag;
  // 604800 = 123 x 4915.2 + 230.4: early in a week a tag of the short last
  // period of the previous week is counted back from the week's start.
  if (period == 4915.2 && n == 0.0 && now.m_seconds < 115.2 && tag >= 230.35) {
    seconds = std::fabs(seconds - 230.4);
  }
  int64_t week = now.m_week;
  // At most one week is carried either way. Exactly 604800 stays in now's week, and -20 s becomes
  // 604780 s of the week before.
  if (seconds > kSecondsPerWeek) {
    seconds -= kSecondsPerWeek;
    ++week;
  } else if (seconds < 0.0) {
    seconds += kSecondsPerWeek;
    --week;
  }
  return MakeTime(week, seconds);
}

CGNSSDateTime CGNSSTime::ToCalendar() const {
  const double leap = gl_TimeReference != nullptr ? gl_TimeReference->GetLeapSeconds() : kDefaultLeapSeconds;
  return ToCalendarUtcOffset(-leap);
}

CGNSSDateTime CGNSSTime::ToCalendarUtcOffset(double offset) const {
  double s = m_seconds + offset;
  if (!std::isfinite(s)) {
    return {};
  }
  // The offset can take s below 0 or past a week, and NormaliseWeek carries that into w. e.g. week
  // 0 at 5 s with -15 s becomes week -1, 604790 s, which is 1980-01-05 23:59:50.
  int64_t w = static_cast<int16_t>(m_week);
  NormaliseWeek(s, w);
  const double d = std::floor(s / kSecondsPerDay);
  const double n = 7.0 * static_cast<double>(w) + d + kDaysTo1980;  // days since 1900-03-01
  // Years run from 1 March, so 29 February is a year's last day. y counts those years since 1900
  // and r is the day in year y. m is its month, 0 for March to 11 for February, starting floor(m x
  // 30.6 + 0.5) days in.
  const double y = std::trunc((n + 0.8) / 365.25);
  const double r = n - std::floor(y * 365.25);
  const double m = std::trunc((r + 0.5) / 30.6);
  CGNSSDateTime out;
  out.m_secondsOfDay = s - d * kSecondsPerDay;
  // e.g. week 0, 0 s: n is 29165, y 79, r = 29165 - 28854 = 311, m 10, day 311 - 306 + 1 = 6.
  // Since m > 9 means January or February of the next calendar year, the result is 1980-01-06.
  out.m_day = static_cast<int16_t>(std::floor(r) - std::floor(m * 30.6 + 0.5) + 1);
  if (m > 9) {
    out.m_year = static_cast<int16_t>(y + 1 + 1900);
    out.m_month = static_cast<int16_t>(m - 9);
  } else {
    out.m_year = static_cast<int16_t>(y + 1900);
    out.m_month = static_cast<int16_t>(m + 3);
  }
  return out;
}

CGNSSDateTime CGNSSTime::ToLocalCalendar() const {
  CGNSSDateTime out = ToCalendar();
  if (gl_TimeReference != nullptr) {
    CalendarAddSeconds(out, gl_TimeReference->GetTimeZoneOffset());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Calendar

CGNSSTime CalendarToGNSSTime(const CGNSSDateTime& date, double offset) {
  int y = date.m_year - 1900;
  // January and February count as months 10 and 11 of the year before, the same March-based count
  // ToCalendarUtcOffset uses.
  int m = date.m_month - 3;
  if (date.m_month < 3) {
    y = date.m_year - 1901;
    m = date.m_month + 9;
  }
  // e.g. 1980-01-06: y is 79 and m is 10, so 306 + 28854 + 6 - 29166 = 0.
  const auto n = static_cast<int64_t>(std::floor(m * 30.6 + 0.5) + std::floor(y * 365.25)) + date.m_day -
                 (kDaysTo1980 + 1);  // days since 1980-01-06
  // Whole weeks go to week below, and the leftover days go into the seconds with the offset.
  // NormaliseWeek then carries any overflow these cause.
  double s = static_cast<double>(n % 7) * kSecondsPerDay + date.m_secondsOfDay + offset;
  if (n < 0 || !std::isfinite(s)) {
    return {};
  }
  int64_t week = n / 7;
  NormaliseWeek(s, week);
  return MakeTime(week, s);
}

int CalendarAddSeconds(CGNSSDateTime& date, double delta) {
  double s = date.m_secondsOfDay + delta;
  // A month outside 1 to 12 is left alone, as MonthLength could not index it.
  if (!std::isfinite(s) || date.m_month < 1 || date.m_month > 12) {
    return 0;
  }
  if (delta > 0.0) {
    if (s < kSecondsPerDay) {
      date.m_secondsOfDay = s;
      return 0;
    }
    const double days = std::trunc(s / kSecondsPerDay);
    // The bound keeps the int cast and the month loop short; a larger step leaves the date as it
    // was.
    if (days > 1e6) {
      return 0;
    }
    s -= days * kSecondsPerDay;
    int day = date.m_day + static_cast<int>(days);
    int month = date.m_month;
    int year = date.m_year;
    // The days are added at once, then walked out month by month. e.g. 2020-02-28 at 80000 s plus
    // 20000 s: s is 100000, which is one day and 13600 s, giving day 29, which February 2020 has.
    while (day > MonthLength(month, year)) {
      day -= MonthLength(month, year);
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
    date = {static_cast<int16_t>(day), static_cast<int16_t>(month), static_cast<int16_t>(year), s};
    return 1;
  }
  // A zero delta, or a negative one that stays within the day, changes only the seconds.
  if (s >= 0.0) {
    date.m_secondsOfDay = s;
    return 0;
  }
  if (s < -1e6 * kSecondsPerDay) {
    return 0;
  }
  int day = date.m_day;
  int month = date.m_month;
  int year = date.m_year;
  // e.g. 2021-03-01 at 100 s minus 200 s: s -100 becomes 86300, and day 0 moves to 28 February
  // 2021.
  while (s < 0.0) {  // one day back at a time
    s += kSecondsPerDay;
    if (--day < 1) {
      if (--month < 1) {
        month = 12;
        --year;
      }
      day = MonthLength(month, year);
    }
  }
  date = {static_cast<int16_t>(day), static_cast<int16_t>(month), static_cast<int16_t>(year), s};
  return 1;
}

double CalendarDaysBetween(const CGNSSDateTime& a, const CGNSSDateTime& b) {
  // Only approximate: 31 January to 1 February gives 62.2 - 61.6 = 0.6, while two days of the same
  // month differ exactly.
  const auto days = [](const CGNSSDateTime& x) { return x.m_month * 30.6 + x.m_year * 365.25 + x.m_day; };
  return days(a) - days(b);
}

uint32_t CalendarToSeconds(const CGNSSDateTime& date) {
  if (date.m_year < 1970 || !IsValidMonthDay(date.m_day, date.m_month, date.m_year) ||
      !(date.m_secondsOfDay >= 0.0 && date.m_secondsOfDay < kSecondsPerDay)) {
    return 0;
  }
  const int64_t seconds = DaysSince1970(date.m_day, date.m_month, date.m_year) * 86400 +
                          static_cast<int64_t>(date.m_secondsOfDay);
  // e.g. 1970-01-02 00:00:01.9 gives 86401; a time past the 32-bit range gives 0.
  return seconds <= 0xFFFFFFFFll ? static_cast<uint32_t>(seconds) : 0u;
}

void SecondsToCalendar(uint32_t seconds, std::tm& out) {
  int year = 1970;
  // Whole years are peeled off; a 32-bit count ends the loop within about 136 years.
  for (;;) {
    const uint32_t yearLength = IsLeap(year) ? 31622400u : 31536000u;
    if (seconds < yearLength) {
      break;
    }
    seconds -= yearLength;
    ++year;
  }
  const int* starts = kMonthStart[IsLeap(year) ? 1 : 0];
  const int dayIndex = static_cast<int>(seconds / 86400);
  int month = 11;
  // Takes the last month whose start is not after the day. e.g. 5270400 s is day 61 of 1970, at or
  // past March's start of 59, so tm_mon is 2 and tm_mday is 3.
  while (starts[month] > dayIndex) {
    --month;
  }
  const uint32_t rest = seconds % 86400;
  out.tm_year = year - 1900;
  out.tm_mon = month;
  out.tm_mday = dayIndex - starts[month] + 1;
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest % 3600 / 60);
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_yday = dayIndex;
}

std::tm* SecondsToCalendarStatic(const uint32_t* seconds) {
  // thread_local gives each thread its own record, so tasks do not overwrite each other's result.
  // A null pointer gives 1970-01-01 00:00:00.
  thread_local std::tm record{};
  SecondsToCalendar(seconds != nullptr ? *seconds : 0u, record);
  return &record;
}

int IsValidDate(int day, int month, int year) {
  return year >= 1990 && year <= 2099 && IsValidMonthDay(day, month, year) ? 1 : 0;
}

int ValidateZoneOffset(int hours, int minutes, double& out) {
  // e.g. -5 h 30 min gives (-300 - 30) x 60 = -19800 s. With hours 0 the minutes are always added,
  // so 0 h 30 min gives +1800 s.
  const int offset = (hours < 0 ? hours * 60 - minutes : hours * 60 + minutes) * 60;
  const bool minutesOk = minutes == 0 || minutes == 15 || minutes == 30 || minutes == 45;
  // 13 h 45 min gives 49500 s, beyond 46800, and is refused even though the hours pass.
  if (offset < -46800 || offset > 46800 || hours < -13 || hours > 13 || !minutesOk) {
    return 0;
  }
  out = offset;
  return 1;
}

int HmsToSeconds(int seconds, int minutes, int hours) { return seconds + (minutes + hours * 60) * 60; }

int HmsRecordToSeconds(const CGNSSTimeOfDay& hms) { return HmsToSeconds(hms.m_seconds, hms.m_minutes, hms.m_hours); }

int SecondsOfDayToHms(CGNSSTimeOfDay& out, double secondsOfDay) {
  if (!(secondsOfDay >= 0.0) || secondsOfDay >= 24 * 3600.0) {
    return 0;
  }
  const int hours = static_cast<int>(secondsOfDay / 3600);
  const int minutes = static_cast<int>((secondsOfDay - hours * 3600) / 60);
  if (minutes > 59) {
    return 0;
  }
  out.m_hours = static_cast<int16_t>(hours);
  out.m_minutes = static_cast<int16_t>(minutes);
  // Fractions are truncated: 3661.7 s gives 1:01:01.
  out.m_seconds = static_cast<int16_t>(static_cast<int>(secondsOfDay) % 60);
  out.m_reserved = 0;
  return 1;
}

int GetSystemTimeZone(CGNSSTimeOfDay& out) {
  // e.g. a zone one hour east gives a bias of -60 and +1:00. Five hours west gives a bias of 300,
  // split as 5:00 and then negated to -5:00.
  const int bias = -platform::TimeZoneOffsetMinutes();  // UTC - local, in minutes
  CGNSSTimeOfDay hms;
  if (!SecondsOfDayToHms(hms, std::abs(bias) * 60.0)) {
    return 0;
  }
  if (bias >= 0) {
    hms.m_hours = static_cast<int16_t>(-hms.m_hours);
  }
  out = hms;
  return 1;
}

int SetSystemClock(const CGNSSDateTime& dateTime) {
  CGNSSTimeOfDay hms;
  // The time of day is checked first, and the fraction of a second is dropped, since the sum is
  // built from the whole-second record.
  if (!SecondsOfDayToHms(hms, dateTime.m_secondsOfDay) || dateTime.m_year < 1970 ||
      !IsValidMonthDay(dateTime.m_day, dateTime.m_month, dateTime.m_year)) {
    return 0;
  }
  const int64_t seconds =
      DaysSince1970(dateTime.m_day, dateTime.m_month, dateTime.m_year) * 86400 + HmsRecordToSeconds(hms);
  platform::SetUtcNowMs(seconds * 1000);
  return 1;
}

CGNSSDateTime GetSystemDateTime() {
  const int64_t ms = platform::UtcNowMs();
  // The range check keeps the 32-bit cast exact; a clock before 1970 or past that range gives the
  // zero record.
  if (ms < 0 || ms / 1000 > 0xFFFFFFFFll) {
    return {};
  }
  std::tm tm{};
  SecondsToCalendar(static_cast<uint32_t>(ms / 1000), tm);
  CGNSSDateTime out;
  out.m_day = static_cast<int16_t>(tm.tm_mday);
  out.m_month = static_cast<int16_t>(tm.tm_mon + 1);
  out.m_year = static_cast<int16_t>(tm.tm_year + 1900);
  // The milliseconds restore the fraction of the second that SecondsToCalendar dropped.
  out.m_secondsOfDay = HmsToSeconds(tm.tm_sec, tm.tm_min, tm.tm_hour) + static_cast<double>(ms % 1000) * 0.001;
  return out;
}

// ---------------------------------------------------------------------------
// Setting the reference and the clock

int SetClockFromGNSS(const CGNSSTime& time) {
  CGNSSTimeReference* ref = gl_TimeReference;
  if (ref == nullptr) {
    return 0;
  }
  CGNSSDateTime date;
  {
    // The flag test and the anchor happen under the writer lock; the service clock is set after
    // the lock is released.
    std::lock_guard<std::mutex> guard(ref->m_writerLock);
    if (ref->GetFlag() == 1) {
      return 0;
    }
    // false means the date command's time always starts a new set.
    date = ref->AnchorAtGnssTimeLocked(time, false);
  }
  SetSystemClock(date);
  return 1;
}

int SyncClockFromGNSS(const CGNSSTime& time) {
  CGNSSTimeReference* ref = gl_TimeReference;
  if (ref == nullptr) {
    return 0;
  }
  CGNSSDateTime date;
  {
    std::lock_guard<std::mutex> guard(ref->m_writerLock);
    // Every epoch re-anchors the reference, even when the clock is not set.
    date = ref->AnchorAtGnssTimeLocked(time, true);
    CGNSSTimeOfDay hms;
    // The seconds are truncated, so 12:34:00.4 passes. Setting the flag under the same lock as the
    // test lets only one caller set the clock.
    if (ref->GetFlag() != 0 || !SecondsOfDayToHms(hms, date.m_secondsOfDay) || hms.m_seconds != 0) {
      return 0;
    }
    ref->m_clockSet.store(1, std::memory_order_relaxed);
  }
  SetSystemClock(date);
  return 1;
}

void SetAnchorFromCalendar(const CGNSSDateTime& date) {
  CGNSSTimeReference* ref = gl_TimeReference;
  if (ref == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> guard(ref->m_writerLock);
  ref->SetLastClockDateLocked(date);
  // UTC plus the leap seconds is GNSS time. The flag set below lets SetLeapSeconds shift this
  // anchor later and makes the next epoch's anchor a set.
  ref->SetAnchorLocked(CalendarToGNSSTime(date, ref->GetLeapSeconds()), platform::TickCount(),
                       CGNSSTimeReference::AnchorKind::kSet);
  ref->m_calendarAnchor = true;
}

int SetTimeZoneOffset(int hours, int minutes) {
  double offset = 0.0;
  if (gl_TimeReference == nullptr || !ValidateZoneOffset(hours, minutes, offset)) {
    return 0;
  }
  gl_TimeReference->SetTimeZoneOffsetSeconds(offset);
  return 1;
}

// ---------------------------------------------------------------------------
// CGNSSTimeReference

void CGNSSTimeReference::Init() {
  {
    std::lock_guard<std::mutex> guard(m_referenceLock);
    for (CGNSSTime& t : m_reference) {
      t.Clear();
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_writerLock);
    // A new time line: the anchors of the one before are left behind.
    ++m_sets;
    // Both buffers get the new set number, so HoldLatest drops the latest time of the old time
    // line. Generation 0 makes m_anchor[0] current.
    for (Anchor& a : m_anchor) {
      a.week.store(0, std::memory_order_relaxed);
      a.seconds.store(0.0, std::memory_order_relaxed);
      a.tick.store(0, std::memory_order_relaxed);
      a.set.store(m_sets, std::memory_order_relaxed);
    }
    m_generation.store(0, std::memory_order_release);
    m_lastClockDate = {};
    m_calendarAnchor = false;
  }
  m_epochSeconds.store(0.0, std::memory_order_relaxed);
  m_leapSeconds.store(kDefaultLeapSeconds, std::memory_order_relaxed);
  m_zoneOffset.store(0.0, std::memory_order_relaxed);
  m_clockSet.store(0, std::memory_order_relaxed);
}

void CGNSSTimeReference::SetReference(uint32_t slot, const CGNSSTime& time) {
  if (slot < kReferenceSlots) {
    std::lock_guard<std::mutex> guard(m_referenceLock);
    m_reference[slot] = time;
  }
}

CGNSSTime CGNSSTimeReference::GetReference(uint32_t slot) const {
  if (slot >= kReferenceSlots) {
    return {};
  }
  std::lock_guard<std::mutex> guard(m_referenceLock);
  return m_reference[slot];
}

uint32_t CGNSSTimeReference::SetAnchor(const CGNSSTime& time) {
  std::lock_guard<std::mutex> guard(m_writerLock);
  return SetAnchorLocked(time, platform::TickCount(), AnchorKind::kSet);
}

uint32_t CGNSSTimeReference::SetAnchorLocked(const CGNSSTime& time, uint32_t tick, AnchorKind kind) {
  // Only a set moves the set count. A correction keeps it, so HoldLatest goes on holding the
  // latest time across the re-anchor.
  if (kind == AnchorKind::kSet) ++m_sets;
  const uint32_t generation = m_generation.load(std::memory_order_relaxed);
  // The buffer that is not current: readers see no change until the generation moves.
  Anchor& idle = m_anchor[(generation + 1) & 1];
  // Release stores: a reader that sees any of them also sees the generation
  // published before them, so it notices and retries.
  idle.week.store(time.m_week, std::memory_order_release);
  idle.seconds.store(time.m_seconds, std::memory_order_release);
  idle.tick.store(tick, std::memory_order_release);
  idle.set.store(m_sets, std::memory_order_release);
  // From this store on, readers take the new buffer.
  m_generation.store(generation + 1, std::memory_order_release);
  return tick;
}

CGNSSDateTime CGNSSTimeReference::AnchorAtGnssTimeLocked(const CGNSSTime& time, bool epoch) {
  const CGNSSDateTime date = time.ToCalendar();
  SetLastClockDateLocked(date);
  // The board's epochs follow one another on one time line; its time going
  // back (a board restarted on another time) or the first epoch after the
  // calendar's anchor starts a new one, as the date command does.
  const Anchor& current = m_anchor[m_generation.load(std::memory_order_relaxed) & 1];
  const CGNSSTime before = MakeTime(current.week.load(std::memory_order_relaxed),
                                    current.seconds.load(std::memory_order_relaxed));
  // An epoch corrects only when the anchor before came from a GNSS time and the new time is not
  // earlier on the tenth grid; a board time going back starts a set.
  const bool corrects = epoch && !m_calendarAnchor && CGNSSTime::Diff(time, before) >= 0.0;
  SetAnchorLocked(time, platform::TickCount(), corrects ? AnchorKind::kCorrection : AnchorKind::kSet);
  // The anchor now stands on a GNSS time, so later leap-second changes leave it in place.
  m_calendarAnchor = false;
  return date;
}

void CGNSSTimeReference::SetLeapSeconds(double seconds) {
  std::lock_guard<std::mutex> guard(m_writerLock);
  // The new value is stored in any case; only a calendar anchor moves.
  const double before = m_leapSeconds.exchange(seconds, std::memory_order_relaxed);
  if (!m_calendarAnchor || seconds == before) return;
  // The anchor is a UTC time (the service clock's at start-up) plus the leap
  // seconds it was taken with: GNSS time is UTC plus the leap seconds now in
  // force. Moved with them, at the same tick, the UTC time (the log's stamps
  // among others) goes on without a step until an epoch of the board
  // anchors the reference at its own GNSS time.
  const Anchor& current = m_anchor[m_generation.load(std::memory_order_relaxed) & 1];
  // e.g. a calendar anchor at week 2000, 604799 s, going from 15 to 18 leap seconds: 604802 s
  // normalises to week 2001, 2 s. It keeps the anchor's own tick, so the elapsed time runs on.
  double movedSeconds = current.seconds.load(std::memory_order_relaxed) + (seconds - before);
  int64_t movedWeek = current.week.load(std::memory_order_relaxed);
  NormaliseWeek(movedSeconds, movedWeek);
  SetAnchorLocked(MakeTime(movedWeek, movedSeconds), current.tick.load(std::memory_order_relaxed), AnchorKind::kSet);
}

void CGNSSTimeReference::SetLastClockDateLocked(const CGNSSDateTime& date) {
  m_lastClockDate = date;
  gl_ClockDateTime = date;
}

CGNSSDateTime CGNSSTimeReference::GetLastClockDate() const {
  std::lock_guard<std::mutex> guard(m_writerLock);
  return m_lastClockDate;
}

CGNSSTime CGNSSTimeReference::AnchorNow() {
  uint32_t generation = 0;
  uint32_t week = 0;
  double seconds = 0.0;
  uint32_t tick = 0;
  uint32_t set = 0;
  for (;;) {
    // Retries when a writer published during the copy, since the buffer copied may then be the one
    // being refilled.
    generation = m_generation.load(std::memory_order_acquire);
    const Anchor& a = m_anchor[generation & 1];
    // Acquire loads keep the generation check below after them.
    week = a.week.load(std::memory_order_acquire);
    seconds = a.seconds.load(std::memory_order_acquire);
    tick = a.tick.load(std::memory_order_acquire);
    set = a.set.load(std::memory_order_acquire);
    if (m_generation.load(std::memory_order_relaxed) == generation) {
      break;
    }
  }
  const uint32_t nowTick = platform::TickCount();
  // e.g. an anchor tick of 0xFFFFFF00 and a current tick of 0x100 give 0x200, which is 512 ms.
  const uint32_t elapsed = nowTick - tick;  // modulo 2^32: right across a wrap
  seconds += elapsed * 0.001;
  int64_t fullWeek = week;
  NormaliseWeek(seconds, fullWeek);
  const CGNSSTime now = MakeTime(fullWeek, seconds);
  // An anchor more than 2^31 ms old is renewed before the tick count comes
  // round to it again and the elapsed time would restart from 0.
  if (elapsed >= 0x80000000u && m_writerLock.try_lock()) {
    // Re-checked under the lock, so an anchor a writer published meanwhile is not replaced by this
    // older reading.
    if (m_generation.load(std::memory_order_relaxed) == generation) {
      SetAnchorLocked(now, nowTick, AnchorKind::kCorrection);
    }
    m_writerLock.unlock();
  }
  return HoldLatest(set, now);
}

CGNSSTime CGNSSTimeReference::HoldLatest(uint32_t set, const CGNSSTime& now) {
  std::lock_guard<std::mutex> guard(m_latestLock);
  // Sets are counted modulo 2^32: a later one is ahead by less than half.
  if (!m_latestRead || static_cast<int32_t>(set - m_latestSet) > 0) {
    m_latestRead = true;
    m_latestSet = set;
    m_latest = now;
    return now;
  }
  // A reading from an older set is returned as it is and not stored.
  if (set != m_latestSet) return now;  // read from an anchor a set has replaced meanwhile
  // e.g. latest 100.5 s, now 100.2 s: Diff is -0.3, so 100.5 is returned until the ticks pass it.
  if (CGNSSTime::Diff(now, m_latest) < 0.0) return m_latest;
  m_latest = now;
  return now;
}

// ---------------------------------------------------------------------------

void CreateTimeReference() {
  if (gl_TimeReference == nullptr) {
    gl_TimeReference = new CGNSSTimeReference();
  }
}

void DestroyTimeReference() {
  // Deleting null does nothing; resetting the pointer sends Now back to the tick-count fallback.
  delete gl_TimeReference;
  gl_TimeReference = nullptr;
}
